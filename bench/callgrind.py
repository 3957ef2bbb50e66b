#!/usr/bin/env python3
"""Instructions the gateway executes per whole completion, counted by callgrind.

User-space instructions only (the kernel's share is not counted), but the same from run to run
however busy the machine is, so a change of a few percent shows where wall-clock figures drown in
noise. Needs valgrind and the Release build of bench/run.sh:

    python3 bench/callgrind.py --build build-bench [--requests 2000] [--stream] [--keep]

With --stream each request is a streamed Anthropic answer of three chunks instead (a connection
each, as a stream answer closes its connection).

Starts the mock and the gateway (under callgrind, instrumentation off) through bench/driver.py
--setup-only, warms up, counts the instructions of --requests keep-alive requests taken in turn,
prints the count per request (total and the largest inclusive functions), and stops everything.
"""

import argparse
import http.client
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BODY = json.dumps({"model": "openai/gpt-4o-mini",
                   "messages": [{"role": "system", "content": "You are terse."},
                                {"role": "user", "content": "Say hello."}],
                   "max_tokens": 16}, separators=(",", ":"))
STREAM_BODY = json.dumps({"model": "anthropic/claude-haiku-4-5-20251001", "stream": True, "max_tokens": 16,
                          "messages": [{"role": "user", "content": "mock-chunks=3"}]}, separators=(",", ":"))


def requests(port, n, body=BODY):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    for _ in range(n):
        c.request("POST", "/v1/chat/completions", body, {"Content-Type": "application/json"})
        r = c.getresponse()
        r.read()
        if r.status != 200:
            raise SystemExit(f"the gateway answered {r.status}")
    c.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True)
    ap.add_argument("--requests", type=int, default=2000)
    ap.add_argument("--stream", action="store_true", help="streamed requests instead of whole ones")
    ap.add_argument("--keep", action="store_true", help="keep the callgrind output file")
    args = ap.parse_args()
    body = STREAM_BODY if args.stream else BODY

    out = os.path.join(tempfile.mkdtemp(prefix="velmo-callgrind-"), "callgrind.out")
    prefix = f"valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file={out}"
    log = open(out + ".driver", "w+")
    driver = subprocess.Popen([sys.executable, os.path.join(HERE, "driver.py"), "--build", args.build,
                               "--setup-only", "--gateway-prefix", prefix], stdout=log, stderr=subprocess.STDOUT)
    try:
        deadline = time.time() + 180
        m = None
        while time.time() < deadline and m is None:
            time.sleep(0.5)
            log.seek(0)
            m = re.search(r"gateway_port=(\d+) gateway_pid=(\d+)", log.read())
            if driver.poll() is not None:
                log.seek(0)
                raise SystemExit("the driver stopped: " + log.read())
        if m is None:
            raise SystemExit("the gateway did not start under callgrind")
        port, pid = int(m.group(1)), m.group(2)
        requests(port, 200, body)  # warm-up: connections, pools, caches
        subprocess.run(["callgrind_control", "-i", "on", pid], check=True, capture_output=True)
        requests(port, args.requests, body)
        subprocess.run(["callgrind_control", "-i", "off", pid], check=True, capture_output=True)
        subprocess.run(["callgrind_control", "-d", pid], check=True, capture_output=True)
    finally:
        driver.send_signal(signal.SIGTERM)
        driver.wait(timeout=60)

    dumps = sorted(f for f in os.listdir(os.path.dirname(out)) if f.startswith("callgrind.out") and
                   not f.endswith(".driver"))
    total = 0
    counted = []
    for f in dumps:
        with open(os.path.join(os.path.dirname(out), f)) as fh:
            n = sum(int(line.split()[1]) for line in fh if line.startswith("totals:"))
        if n:
            total += n
            counted.append(os.path.join(os.path.dirname(out), f))
    print(f"instructions per request: {total / args.requests:,.0f} ({args.requests} requests)")
    annotated = subprocess.run(["callgrind_annotate", "--inclusive=yes"] + counted,
                               capture_output=True, text=True).stdout
    shown = 0
    for line in annotated.splitlines():
        m = re.match(r"\s*([\d,]+) \(\s*([\d.]+)%\)\s+(?:\?\?\?:)?(.*)", line)
        if m and shown < 60 and "boost::asio::" not in m.group(3):
            print(f"{int(m.group(1).replace(',', '')) / args.requests:>12,.0f}  {m.group(2):>6}%  {m.group(3)[:150]}")
            shown += 1
    if args.keep:
        print("callgrind output:", " ".join(dumps), "in", os.path.dirname(out))


if __name__ == "__main__":
    main()
