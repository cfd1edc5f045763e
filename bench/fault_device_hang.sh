#!/bin/sh
# Devices that hang where the waits are long: the upload itself (180 s per
# wait) and the transfer polls (3 s each, skipped, until the 120 s limit).
# Measures when each upload gives up and with what reply, checks that the
# server answers others meanwhile, and that its threads are gone afterwards.
# Takes about four minutes.
#
#   bench/fault_device_hang.sh BUILD_DIR
#
# BUILD_DIR holds local_server and device_simulator (any build type).
# Everything runs in a private network namespace that this script creates;
# only loopback exists in it.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
bench_enter_netns "$@"

build=$(cd "${1:?usage: fault_device_hang.sh BUILD_DIR}" && pwd)
src=$(cd "$here/.." && pwd)
work=$(mktemp -d)
trap 'bench_stop_all; rm -rf "$work"' EXIT INT TERM

cat >"$work/devices.json" <<'EOF'
{"devices":[
  {"ip":"127.0.0.31","device_id":"TXVA7-000000000031","routes":{"POST /upload":{"hang":true}}},
  {"ip":"127.0.0.32","device_id":"TXVA7-000000000032","routes":{"GET /api/transfer_status":{"hang":true}}},
  {"ip":"127.0.0.33","device_id":"TXVA7-000000000033",
   "transfer":[{"state":"busy","phase":"decoding"}]}
]}
EOF
bench_start_simulator "$build/device_simulator" "$work" --config "$work/devices.json"
mkdir -p "$work/app"
cp "$build/local_server" "$work/app/"
cp -r "$src/web" "$work/app/web"
bench_start_server "$work/app/local_server" 18765 "$work/server.log"

export WORK="$work" SERVER_PID="$bench_server_pid"
python3 - <<'EOF'
import http.client, json, os, threading, time

PORT = 18765
server_pid = os.environ["SERVER_PID"]

def threads():
    with open(f"/proc/{server_pid}/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])

def request(method, target, body=b"", timeout=400):
    for _ in range(200):
        try:
            c = http.client.HTTPConnection("127.0.0.1", PORT, timeout=timeout)
            c.request(method, target, body)
            r = c.getresponse()
            return r.status, r.read().decode()
        except ConnectionRefusedError:
            time.sleep(0.05)
    raise SystemExit("server did not start")

for n in (31, 32, 33):
    request("POST", "/api/device/update",
            json.dumps({"ip": f"127.0.0.{n}", "device_id": f"TXVA7-0000000000{n}"}).encode())
time.sleep(0.3)
idle = threads()

cases = [
    ("127.0.0.31", "upload hangs (180 s per wait)"),
    ("127.0.0.32", "transfer polls hang (skipped until 120 s)"),
    ("127.0.0.33", "transfer stays busy (120 s)"),
]
results = {}
def upload(ip):
    start = time.monotonic()
    status, body = request("POST", f"/api/device/upload?ip={ip}", b"j" * 4096)
    results[ip] = (time.monotonic() - start, status, body)

workers = [threading.Thread(target=upload, args=(ip,)) for ip, _ in cases]
for w in workers:
    w.start()

slowest, asked = 0.0, 0
while any(w.is_alive() for w in workers):
    start = time.monotonic()
    status, _ = request("GET", "/api/devices")
    assert status == 200, status
    slowest = max(slowest, time.monotonic() - start)
    asked += 1
    time.sleep(1)

for ip, label in cases:
    took, status, body = results[ip]
    print(f"{label:45s} {took:7.1f} s  {status}  {body}")
print(f"meanwhile: {asked} requests to /api/devices, slowest {slowest * 1000:.0f} ms")
deadline = time.monotonic() + 10
while threads() > idle and time.monotonic() < deadline:
    time.sleep(0.1)
print(f"server threads: {idle} idle, {threads()} after the uploads ended")
EOF
