#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz harnesses (fuzz/corpus/<harness>/), a few
small inputs each, deterministic byte for byte.

    python3 fuzz/make_seeds.py
"""
import io
import os
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))

NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"


def workbook(parts, compression=zipfile.ZIP_DEFLATED):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression) as z:
        for name, text in parts:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = compression
            z.writestr(info, text.encode("utf-8") if isinstance(text, str) else text)
    return out.getvalue()


def sized(body):
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


def sheet(rows):
    return f'<worksheet xmlns="{NS}"><sheetData>{rows}</sheetData></worksheet>'


XLSX_SHARED = workbook([
    ("xl/sharedStrings.xml",
     f'<sst xmlns="{NS}"><si><t>姓名</t></si><si><t>公司</t></si>'
     '<si><r><t>张</t></r><r><t>三</t></r></si><si><t xml:space="preserve"> 星河 </t></si></sst>'),
    ("xl/worksheets/sheet1.xml",
     sheet('<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>'
           '<row r="2"><c r="A2" t="s"><v>2</v></c><c r="C2" t="s"><v>3</v></c></row>'
           '<row r="3"><c r="B3"><v>42</v></c><c r="A3" t="str"><v>x</v></c></row>')),
])
XLSX_INLINE = workbook([
    ("xl/worksheets/sheet2.xml",
     '<x:worksheet xmlns:x="' + NS + '"><x:sheetData><x:row><x:c t="inlineStr"><x:is><x:t>名字'
     '</x:t></x:is></x:c><x:c r="AA1" t="inlineStr"><x:is><x:t>职务</x:t></x:is></x:c></x:row>'
     '</x:sheetData></x:worksheet>'),
], zipfile.ZIP_STORED)
XLSX_UTF16 = workbook([
    ("xl/worksheets/sheet1.xml",
     ('<?xml version="1.0" encoding="UTF-16"?>' +
      sheet('<row><c t="inlineStr"><is><t>Name</t></is></c></row>')).encode("utf-16")),
])

SEEDS = {
    "request_head": [
        b"GET / HTTP/1.1\r\nHost: 127.0.0.1:8765\r\n\r\n",
        b"GET /api/device/status?id=&device_id=txva7-0a1b2c3d4e5f&ip=1.2.3.4#x HTTP/1.0\r\n\r\n",
        b"POST /api/device/update HTTP/1.1\r\nHost: 127.0.0.1:8765\r\n"
        b"Origin: http://127.0.0.1:8765\r\nContent-Type: text/plain\r\n"
        b"Content-Length: 16\r\n\r\n{\"ip\":\"1.2.3.4\"}",
        b"POST /api/table/parse?filename=%E5%90%8D%E5%8D%95+1.csv&slot=2&slot=5 HTTP/1.1\r\n"
        b"Host: LOCALHOST\r\nOrigin: null\r\nOrigin: http://localhost:80\r\n"
        b"Transfer-Encoding: chunked\r\n\r\n",
        b"\r\n\nPUT /x HTTP/2.0\r\n\r\n",
        b"GET /a\x1b[31m HTTP/1.1\r\n\r\n",
        b"POST / HTTP/1.1\nHost: [::1]:8765\nOrigin: http://[::1]:8765\n folded\n\n",
    ],
    "json_body": [
        b"",
        b'{"ip":"192.168.1.20","name":"\xe5\xbc\xa0\xe4\xb8\x89","group":null,"x":[1,2.5,-0.0,1e3]}',
        b'{"a":{"b":{"c":[[[]]]}},"a":true,"\\u00e9\\ud83d\\ude00":"\\n\\t"}',
        b' [1,2] ',
        b'{"battery_percent":NaN,"v":Infinity,"w":-Infinity,"s":"NaN","n":null}',
        b"\xef\xbb\xbf{}",
        b'{"big":123456789012345678901234567890,"u":18446744073709551615,"neg":-9223372036854775808}',
    ],
    "xlsx": [
        XLSX_SHARED, XLSX_INLINE, XLSX_UTF16,
        # Unpacked form: shared strings, NUL, sheet.
        (f'<sst xmlns="{NS}"><si><t>部门</t></si><si><t>a</t><r><t>b</t></r></si></sst>\0'
         '<?xml version="1.0"?>' +
         sheet('<row><c r="B1" t="s"><v>1</v></c><c r="A1" t="s"><v> 0</v></c>'
               '<c r="A1" t="s"><v>0</v></c></row><row r="5"><c r="XFD5"><v>&#x4e2d;</v></c></row>'
               '<row><c t="inlineStr"><is><t><![CDATA[x]]></t>y</is></c></row>')).encode("utf-8"),
        ('\0' + sheet('<row><c r="a1" t="e"><v>#N/A</v></c><c t="s"><v>7</v></c></row>')).encode("utf-8"),
    ],
    "xml_part": [
        ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
         f'<worksheet xmlns="{NS}" xmlns:x14ac="urn:x14ac"><sheetData>'
         '<row r="1" spans="1:2" x14ac:dyDescent="0.25"><c r="A1" t="s"><v>0</v></c>'
         '<c r="B1" t="inlineStr"><is><t xml:space="preserve"> a &amp; &#x4e2d; </t></is></c></row>'
         '</sheetData></worksheet>').encode("utf-8"),
        f'<x:sst xmlns:x="{NS}"><x:si><x:t>名</x:t><x:r><x:t>字</x:t></x:r></x:si></x:sst>'.encode("utf-8"),
        b'<a><!-- c --><![CDATA[x]]>\r\n&lt;<b x=\'1\' y="&amp;"/></a>',
    ],
    "table": [
        b"\x00\xe5\xa7\x93\xe5\x90\x8d,\xe5\x85\xac\xe5\x8f\xb8\r\n\xe5\xbc\xa0\xe4\xb8\x89,\"A, \"\"B\"\"\"\r\n",
        b"\x01name\ttitle\tcompany\n\"a\nb\"\tx\n\n \t \n",
        b"\x04" + "姓名;公司\n王五;东方\r李四;远航".encode("gb18030"),
        b"\x05" + "\ufeffName|Title\nA|B\n".encode("utf-16-le"),
        b"\x00" + "部门,职务\n".encode("utf-16-be"),
        b"\x02" + XLSX_SHARED,
        b"\x06" + XLSX_INLINE,
    ],
    "device_reply": [
        b"\x00HTTP/1.1 200 OK\r\nContent-Type: Application/JSON; charset=utf-8\r\n"
        + sized(b'{"device":"TXVA7-0A1B2C3D4E5F","x":1}'),
        b"\x07HTTP/1.1 200\r\nTransfer-Encoding: chunked\r\n\r\n"
        b"5;ext=1\r\nBRIGH\r\n9\r\nTNESS=128\r\n0\r\nTrailer: x\r\n\r\n",
        b"\x03HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\n<h1>Not Found</h1>",
        b"\x01HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
        b"\x02garbage that is not HTTP",
        b"\x05HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort",
        b"\x00HTTP/1.1 200 OK\r\nContent-Type: nonsense\r\n" + sized(b"[NaN,1e999]"),
    ],
}


def main():
    for harness, seeds in SEEDS.items():
        folder = os.path.join(HERE, "corpus", harness)
        os.makedirs(folder, exist_ok=True)
        for n, data in enumerate(seeds, 1):
            with open(os.path.join(folder, f"seed-{n:02d}"), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
