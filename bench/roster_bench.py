#!/usr/bin/env python3
"""The same work as POST /api/table/parse on a delimited text, with Python's
standard library: decode (strict UTF-8 without one mark, strict GB18030,
UTF-16, else UTF-8 with replacement), sniff the dialect on the first 4096
characters among , tab ; |, read every record with the csv module, trim,
drop empty records, pad, test the header keywords, keep 5000 rows and encode
the reply as compact JSON.

    python3 bench/roster_bench.py FILE [REPEATS]

Prints one line: best wall seconds, best CPU seconds, peak resident KiB, rows
counted, reply bytes.
"""
import csv
import io
import json
import re
import resource
import sys
import time

KEYWORDS = re.compile("公司|单位|姓名|名字|职位|职务|部门|company|name|title", re.IGNORECASE)


def decode(data):
    try:
        return data.decode("utf-8-sig" if data.startswith(b"\xef\xbb\xbf") else "utf-8")
    except UnicodeDecodeError:
        pass
    try:
        return data.decode("gb18030")
    except UnicodeDecodeError:
        pass
    try:
        if data.startswith(b"\xff\xfe") or data.startswith(b"\xfe\xff"):
            return data.decode("utf-16")
        return data.decode("utf-16-le")
    except UnicodeDecodeError:
        return data.decode("utf-8", errors="replace")


def parse(data):
    text = decode(data)
    try:
        dialect = csv.Sniffer().sniff(text[:4096], delimiters=",\t;|")
    except csv.Error:
        dialect = csv.excel
    rows = []
    for record in csv.reader(io.StringIO(text, newline=""), dialect):
        cells = [cell.strip() for cell in record]
        if any(cells):
            rows.append(cells)
    if not rows:
        return {"headers": [], "rows": [], "count": 0}
    width = max(len(r) for r in rows)
    shown = []
    has_header = any(KEYWORDS.search(c) for c in rows[0])
    headers = rows[0] + [""] * (width - len(rows[0])) if has_header else [f"第{n}列" for n in range(1, width + 1)]
    data_rows = rows[1:] if has_header else rows
    for r in data_rows[:5000]:
        shown.append(r + [""] * (width - len(r)))
    return {"headers": headers, "rows": shown, "count": len(data_rows), "has_header": has_header}


def main():
    path = sys.argv[1]
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    with open(path, "rb") as f:
        data = f.read()
    best = best_cpu = None
    for _ in range(repeats):
        start, start_cpu = time.perf_counter(), time.process_time()
        table = parse(data)
        reply = json.dumps({"ok": True, **table}, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
        elapsed, cpu = time.perf_counter() - start, time.process_time() - start_cpu
        best = elapsed if best is None else min(best, elapsed)
        best_cpu = cpu if best_cpu is None else min(best_cpu, cpu)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(f"{best:.4f} {best_cpu:.4f} {peak} {table['count']} {len(reply)}")


if __name__ == "__main__":
    main()
