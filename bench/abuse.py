#!/usr/bin/env python3
"""Attacks the built `velmo-router --serve` as a hostile local client and a broken upstream would,
and reports what each attack cost the process: peak RSS, descriptors, and how long `/health` and
unrelated requests took meanwhile. Everything runs on loopback in a temporary HOME and stops by
itself. Not run in CI (the bounded versions of these attacks are end-to-end tests).

    python3 bench/abuse.py --build build-bench            # every case
    python3 bench/abuse.py --build build-bench --case preview --case idle
"""

import argparse
import os
import signal
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402  (the mock, the temporary HOME, the gateway start)

CHAT = "/v1/chat/completions"
MODEL = "openai/" + driver.OPENAI_MODEL


def log(msg):
    print(f"[abuse] {msg}", file=sys.stderr, flush=True)


def status_kb(pid, field):
    """The field of /proc/PID/status in kB; -1 when it is missing or the process has ended."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


def fd_count(pid):
    """The process's open descriptors; -1 when it has ended."""
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return -1


def request(port, method, path, body=b"", headers=None, timeout=60):
    """One request on a fresh connection; (status, body bytes, seconds)."""
    import http.client
    t = time.time()
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        c.request(method, path, body, dict({"Content-Type": "application/json"}, **(headers or {})))
        r = c.getresponse()
        data = r.read()
        return r.status, data, time.time() - t
    except OSError as e:
        return None, str(e).encode(), time.time() - t
    finally:
        c.close()


def chat_body(extra=""):
    return ('{"model":"%s","messages":[{"role":"user","content":"hi"}]%s}' % (MODEL, extra)).encode()


def read_request(conn):
    """Reads one request with a Content-Length body from `conn`; its body, or None if the peer
    hung up first."""
    request = read_request_target(conn)
    return None if request is None else request[1]


def loopback_listener(backlog=64):
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(backlog)
    return srv


def serve_each(srv, serve):
    """Calls `serve(conn)` on a thread of its own for every connection `srv` accepts, until it is
    closed."""
    def accept():
        while True:
            try:
                conn, _ = srv.accept()
            except OSError:
                return
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()


def read_request_target(conn):
    """Reads one request with a Content-Length body from `conn`; (request target, body), or None if
    the peer hung up first."""
    data = b""
    while b"\r\n\r\n" not in data:
        more = conn.recv(65536)
        if not more:
            return None
        data += more
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    while len(body) < length:
        more = conn.recv(65536)
        if not more:
            return None
        body += more
    return head.split(b"\r\n")[0].split(b" ")[1].decode(), body


def timed_stream(port, body, timeout):
    """Sends one chat on a raw connection and reads its answer to the end, timing each arrival.
    Returns (status, the body as sent, seconds to the first byte, the longest silence from the request
    to the first data line, seconds to the first data line, seconds in all); a time is None when
    it never came."""
    t0 = time.time()
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    data, first, content, last, gap = b"", None, None, t0, 0.0
    try:
        # The connection closes after the answer, whole or streamed: its end is the answer's end.
        s.sendall((f"POST {CHAT} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                   f"Connection: close\r\nContent-Length: {len(body)}\r\n\r\n").encode() + body)
        while True:
            more = s.recv(65536)
            now = time.time()
            if not more:
                break
            if first is None:
                first = now - t0
            if content is None:
                gap = max(gap, now - last)
            last = now
            data += more
            if content is None and b"data: " in data:
                content = now - t0
    except OSError:
        pass
    finally:
        s.close()
    if content is None:
        gap = max(gap, time.time() - last)
    status = None
    if data.startswith(b"HTTP/1.1 "):
        status = int(data[9:12])
    return status, data.partition(b"\r\n\r\n")[2].decode(errors="replace"), first, gap, content, time.time() - t0


def secs(t):
    return "never" if t is None else f"{t:.1f} s"


def chat_2mb(port):
    """An ordinary chat with a 2 MB body (one large message); its status and seconds."""
    body = chat_body().replace(b'"content":"hi"', b'"content":"' + b"z" * (2 << 20) + b'"')
    status, _, took = request(port, "POST", CHAT, body, timeout=60)
    return f"2 MB chat {status} in {took:.2f} s"


def watch_main(port, pid, chat_after):
    """The watcher process: polls /health every 50 ms and samples RSS until its standard input
    closes, sends the 2 MB chat after `chat_after` seconds (when not negative), then prints one
    JSON line of results. A process of its own, so that no attacker's work in this interpreter
    (thousands of sockets served by one thread) delays a poll."""
    import json
    done = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
    result = {"worst": 0.0, "failures": 0, "slow": 0, "polls": 0, "peak_rss": 0, "chat": None, "why": {},
              "slow_at": []}
    started = time.time()

    def chat():
        if not done.wait(chat_after):
            result["chat"] = chat_2mb(port)

    chatter = threading.Thread(target=chat, daemon=True)
    if chat_after >= 0:
        chatter.start()
    while True:  # at least one poll, however short the case
        status, data, took = request(port, "GET", "/health", timeout=30)
        result["polls"] += 1
        result["worst"] = max(result["worst"], took)
        if took > 0.1:
            result["slow"] += 1
            result["slow_at"].append(f"{took:.3f} s at {time.time() - took - started:.1f} s")
        if status != 200:
            result["failures"] += 1
            why = str(status) if status else data.decode(errors="replace")[:60]
            result["why"][why] = result["why"].get(why, 0) + 1
        result["peak_rss"] = max(result["peak_rss"], status_kb(pid, "VmRSS"))
        if done.wait(0.05):
            break
    if chatter.is_alive():
        chatter.join()
    print(json.dumps(result), flush=True)


class Watch:
    """Runs the watcher (`watch_main`) in a separate process for the length of a case: the slowest
    /health poll, the polls over 100 ms, failures, peak RSS and the 2 MB chat's outcome."""

    def __init__(self, port, pid, chat_after=-1.0):
        self.args = [sys.executable, os.path.abspath(__file__), "--watch", str(port), str(pid), str(chat_after)]
        self.worst, self.failures, self.slow, self.polls, self.peak_rss, self.chat = 0.0, 0, 0, 0, 0, None

    def __enter__(self):
        import subprocess
        self.proc = subprocess.Popen(self.args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        return self

    def __exit__(self, *exc):
        import json
        out, _ = self.proc.communicate("", timeout=120)
        r = json.loads(out.strip().splitlines()[-1])
        self.worst, self.failures, self.slow = r["worst"], r["failures"], r["slow"]
        self.polls, self.peak_rss, self.chat = r["polls"], r["peak_rss"], r["chat"]
        if r["why"]:
            log(f"  /health failures: {r['why']}")
        if r["slow_at"]:
            log(f"  /health polls over 100 ms (into the case): {', '.join(r['slow_at'])}")


class Abuse:
    def __init__(self, args):
        self.args = args
        self.rows = []

    def setup(self):
        ns = argparse.Namespace(build=self.args.build, mock_threads=4, wrk_threads=1, connections=1,
                                gateway_prefix=None)
        self.b = driver.Bench(ns)
        router = os.path.join(self.b.build, "velmo-router")
        if os.path.exists(router):
            self.b.router = router
        self.b.setup()
        self.port = self.b.gw_port
        self.pid = self.b.gw.pid

    def run_case(self, name, what, fn, chat_after=-1.0):
        """Runs the attack `fn` while the watcher polls; with `chat_after` >= 0 the watcher also
        sends the 2 MB chat that many seconds into the attack."""
        log(f"{name}: {what}")
        rss0, fd0 = status_kb(self.pid, "VmRSS"), fd_count(self.pid)
        with Watch(self.port, self.pid, chat_after) as w:
            t = time.time()
            outcome = fn()
            took = time.time() - t
        if w.chat:
            outcome += f"; {w.chat}"
        time.sleep(0.5)
        row = {"case": name, "what": what, "outcome": outcome, "seconds": round(took, 2),
               "rss_before_mb": round(rss0 / 1024, 1), "rss_peak_mb": round(w.peak_rss / 1024, 1),
               "rss_after_mb": round(status_kb(self.pid, "VmRSS") / 1024, 1),
               "fds_before": fd0, "fds_after": fd_count(self.pid),
               "health_worst_s": round(w.worst, 3), "health_failures": w.failures,
               "health_slow": f"{w.slow} of {w.polls}"}
        log(f"  {row}")
        self.rows.append(row)

    # --- the cases ---------------------------------------------------------------------------

    def case_preview(self):
        deep = "[" * 500 + ",".join(["1"] * 1_950_000) + "]" * 500
        body = chat_body(',"junk":' + deep)
        self.run_case("preview", f"{len(body) / 1e6:.1f} MB body nested 500 deep",
                      lambda: request(self.port, "POST", CHAT, body)[::2])
        deep = "[" * 500 + ",".join(["1"] * 990_000) + "]" * 500
        body = chat_body(',"junk":' + deep)
        self.run_case("preview", f"{len(body) / 1e6:.1f} MB body nested 500 deep, 990,000 values",
                      lambda: request(self.port, "POST", CHAT, body)[::2])
        strings = chat_body(',"junk":[' + ",".join(['"' + "y" * 60 + '"'] * 300_000) + "]")
        self.run_case("preview", f"{len(strings) / 1e6:.1f} MB array of 300,000 strings",
                      lambda: request(self.port, "POST", CHAT, strings)[::2])
        flat = chat_body(',"junk":[' + ",".join(["1"] * 9_500_000) + "]")
        self.run_case("preview", f"{len(flat) / 1e6:.1f} MB flat array",
                      lambda: request(self.port, "POST", CHAT, flat)[::2])

    def case_idle(self):
        def attack():
            socks = []
            for _ in range(5000):
                try:
                    socks.append(socket.create_connection(("127.0.0.1", self.port), timeout=5))
                except OSError:
                    break
            time.sleep(1.0)
            status, _, took = request(self.port, "GET", "/health", timeout=30)
            alive = 0
            for s in socks:
                s.setblocking(False)
                try:
                    alive += s.recv(1) != b""
                except BlockingIOError:
                    alive += 1
                except OSError:
                    pass
            fds = fd_count(self.pid)
            for s in socks:
                s.close()
            return f"{len(socks)} opened, {alive} still open, {fds} gateway fds; /health {status} in {took:.3f} s"
        self.run_case("idle", "5,000 idle sockets held open", attack)

    def case_bodies(self):
        def attack():
            socks = []
            head = (f"POST {CHAT} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                    f"Content-Length: {30 << 20}\r\n\r\n").encode()
            half = b"x" * (15 << 20)
            refused = 0
            for _ in range(24):
                s = socket.create_connection(("127.0.0.1", self.port), timeout=30)
                s.sendall(head)
                try:
                    s.sendall(half)
                except OSError:
                    pass
                socks.append(s)
            time.sleep(1.0)
            peak = status_kb(self.pid, "VmRSS")
            for s in socks:
                s.setblocking(False)
                try:
                    refused += s.recv(4096).startswith(b"HTTP/1.1 503")
                except OSError:
                    pass
                s.close()
            return f"{refused} of 24 answered 503, RSS while held {peak / 1024:.0f} MB"
        self.run_case("bodies", "24 half-sent 30 MiB bodies, no key", attack)

    # --- announced lengths, trickles and half-closes -----------------------------------------

    def case_announced(self):
        def attack():
            head = (f"POST {CHAT} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                    f"Content-Length: {32 << 20}\r\n\r\n").encode()
            socks = []
            for _ in range(8):
                s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
                s.sendall(head)
                socks.append(s)
            time.sleep(1.0)
            chat = chat_2mb(self.port)
            held = 0
            for s in socks:
                s.setblocking(False)
                try:
                    held += s.recv(1) == b""
                except BlockingIOError:
                    held += 1
                except OSError:
                    pass
                s.close()
            return f"{held} of 8 still held after 1 s; {chat}"
        self.run_case("announced", "8 heads announcing 32 MiB, no byte sent", attack)

        def oversized():
            s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
            t = time.time()
            s.sendall((f"POST {CHAT} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: {40 << 20}\r\n\r\n").encode())
            try:
                first = s.recv(4096)
            except TimeoutError:
                first = b"no answer"
            took = time.time() - t
            s.close()
            line = first.split(b"\r\n")[0].decode(errors="replace") or "nothing"
            return f"{line} after {took:.2f} s, no body sent"
        self.run_case("announced", "Content-Length 40 MiB (over the limit), no body", oversized)

    def trickle(self, kind, seconds=20.0, count=4200):
        """Opens up to `count` connections (past the gateway's cap of 4,096), each sending a
        partial head (`kind` "head") or a complete POST head and then its body (`kind` "body") one
        byte every 2 s, reopening any that is closed, for `seconds`. The watcher sends the 2 MB
        chat halfway through."""
        partial = b"GET /health HTTP/1.1\r\nX-Slow: "
        post = (f"POST {CHAT} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                f"Content-Length: 100000\r\n\r\n").encode()

        def open_one():
            try:
                s = socket.create_connection(("127.0.0.1", self.port), timeout=2)
                s.sendall(partial if kind == "head" else post)
                s.setblocking(False)
                return s
            except OSError:
                return None

        socks = [s for s in (open_one() for _ in range(count)) if s]
        opened, reopened = len(socks), 0
        end = time.time() + seconds
        while time.time() < end:
            for i, s in enumerate(socks):
                try:
                    if s is not None:
                        s.send(b"a")
                        continue
                except OSError:
                    s.close()
                if time.time() < end:
                    socks[i] = open_one()
                    reopened += 1
            time.sleep(2.0)
        for s in socks:
            if s is not None:
                s.close()
        return f"{opened} opened, {reopened} reopened"

    def case_trickle(self):
        self.run_case("trickle", "heads trickled 1 byte / 2 s on 4,200 connections (past the cap)",
                      lambda: self.trickle("head"), chat_after=10.0)
        self.run_case("trickle", "complete POST heads, bodies trickled 1 byte / 2 s, 4,200 connections",
                      lambda: self.trickle("body"), chat_after=10.0)

    def case_halfclose(self):
        def attack():
            answered = 0
            for _ in range(10):
                s = socket.create_connection(("127.0.0.1", self.port), timeout=30)
                body = chat_body()
                s.sendall((f"POST {CHAT} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                           f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode() + body)
                s.shutdown(socket.SHUT_WR)
                data = b""
                try:
                    while True:
                        more = s.recv(65536)
                        if not more:
                            break
                        data += more
                except OSError:
                    pass
                s.close()
                # The probe that tells the half-close from a hang-up may come first.
                data = data.removeprefix(b"HTTP/1.1 100 Continue\r\n\r\n")
                answered += data.startswith(b"HTTP/1.1 200")
            return f"{answered} of 10 answered 200"
        self.run_case("halfclose", "10 chats, each client shuts down its sending side after the request", attack)

    # --- fair room at the cap, slow honest uploads ---------------------------------------------

    def paced_upload(self, size, rate, burst, results):
        """Sends a chat whose body is `size` bytes at `rate` bytes per second, `burst` bytes at a
        time (as `curl --limit-rate` does with its 64 KiB bursts), stopping early if the gateway
        answers first; puts the status line and the bytes of the body sent before the answer in
        `results`."""
        import select
        body = chat_body().replace(b'"content":"hi"', b'"content":"' + b"z" * (size - len(chat_body())) + b'"')
        s = socket.create_connection(("127.0.0.1", self.port), timeout=120)
        s.sendall((f"POST {CHAT} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                   f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode())
        sent, start, answered = 0, time.time(), False
        while sent < len(body):
            if select.select([s], [], [], 0)[0]:
                answered = True
                break
            try:
                s.sendall(body[sent:sent + burst])
            except OSError:
                answered = True
                break
            sent = min(len(body), sent + burst)
            delay = start + sent / rate - time.time()
            if delay > 0:
                time.sleep(delay)
        data = b""
        try:
            while b"\r\n" not in data:
                more = s.recv(65536)
                if not more:
                    break
                data += more
        except OSError:
            pass
        s.close()
        line = data.split(b"\r\n")[0].decode(errors="replace") or "no answer"
        results["upload"] = (line, sent, time.time() - start, answered)

    def trickle_heads_beside(self, upload, count, interval):
        """Holds `count` connections that each trickle a request head, one byte every `interval`
        seconds, reopening any that is closed, while `upload` runs on a thread of its own."""
        partial = b"GET /health HTTP/1.1\r\nX-Slow: "

        def open_one():
            try:
                s = socket.create_connection(("127.0.0.1", self.port), timeout=2)
                s.sendall(partial)
                s.setblocking(False)
                return s
            except OSError:
                return None

        socks = [open_one() for _ in range(count)]
        worker = threading.Thread(target=upload)
        worker.start()
        reopened = 0
        while worker.is_alive():
            for i, s in enumerate(socks):
                try:
                    if s is not None:
                        s.send(b"a")
                        continue
                except OSError:
                    s.close()
                socks[i] = open_one()
                reopened += 1
            time.sleep(interval)
        worker.join()
        for s in socks:
            if s is not None:
                s.close()
        return reopened

    def case_fair(self):
        """Issue: a trickler pushing out a slow honest upload at the cap. The gateway runs with a
        descriptor limit of 1,024 (so its cap is 480) and 500 connections trickle heads at 20 B/s
        while a 6 MB chat body is sent at 200 KB/s, smoothly and in 64 KiB bursts; then, with no
        attack, a 20 MB body at 200 KB/s."""
        prefix = self.b.args.gateway_prefix
        self.b.args.gateway_prefix = "prlimit --nofile=1024:1024"
        self.restart_gateway()
        for what, burst in [("smoothly (10 KB every 50 ms)", 10_000), ("in 64 KiB bursts like curl --limit-rate", 65_536)]:
            def attack(burst=burst):
                results = {}
                reopened = self.trickle_heads_beside(
                    lambda: self.paced_upload(6_000_000, 200_000, burst, results), 500, 0.05)
                line, sent, took, early = results["upload"]
                return (f"6 MB upload {'answered early' if early else 'sent whole'}: {line} after "
                        f"{sent / 1e6:.2f} MB, {took:.1f} s; {reopened} trickled heads reopened")
            self.run_case("fair", f"500 heads trickled at 20 B/s past the cap of 480, beside a 6 MB upload at 200 KB/s {what}", attack)
        self.b.args.gateway_prefix = prefix
        self.restart_gateway()

        def slow():
            results = {}
            self.paced_upload(20_000_000, 200_000, 10_000, results)
            line, sent, took, early = results["upload"]
            return f"{line} after {sent / 1e6:.2f} MB, {took:.1f} s{' (answered before the body was whole)' if early else ''}"
        self.run_case("fair", "a 20 MB chat body sent at 200 KB/s, no attack", slow)

    # --- many bodies of 1 MiB or less at once ---------------------------------------------------

    def many_bodies(self, count, size, whole, hold):
        """Opens `count` connections and sends on each a chat of `size` body bytes (a long message),
        all at once: whole, or without its last byte and then held `hold` seconds. Sends an ordinary
        small chat while they are held, and returns (answers by status, the small chat's outcome,
        peak RSS in KB over the attack, from VmHWM reset before it)."""
        import select
        body = chat_body()
        body = body.replace(b'"content":"hi"', b'"content":"' + b"z" * (size - len(body) + 2) + b'"')
        assert len(body) == size
        head = (f"POST {CHAT} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                f"Content-Length: {size}\r\nConnection: close\r\n\r\n").encode()
        payload = memoryview(head + (body if whole else body[:-1]))
        with open(f"/proc/{self.pid}/clear_refs", "w") as f:
            f.write("5")  # VmHWM from here on
        socks, sent, answers = [], {}, {}
        for _ in range(count):
            s = socket.create_connection(("127.0.0.1", self.port), timeout=30)
            s.setblocking(False)
            socks.append(s)
            sent[s.fileno()], answers[s.fileno()] = 0, b""
        by_fd = {s.fileno(): s for s in socks}
        poller = select.poll()
        for s in socks:
            poller.register(s, select.POLLIN | select.POLLOUT)
        open_fds, deadline = set(by_fd), time.time() + 120
        small = None
        held_until = None
        while open_fds and time.time() < deadline:
            if held_until is None and all(sent[fd] == len(payload) for fd in open_fds):
                held_until = time.time() + (0 if whole else hold)
                if not whole:  # every body is in (or refused): an ordinary chat meanwhile
                    status, _, took = request(self.port, "POST", CHAT, chat_body(), timeout=30)
                    small = f"small chat {status} in {took:.3f} s"
            if held_until is not None and not whole and time.time() >= held_until:
                break
            for fd, ev in poller.poll(100):
                s = by_fd[fd]
                try:
                    if ev & (select.POLLIN | select.POLLERR | select.POLLHUP):
                        more = s.recv(65536)
                        answers[fd] += more
                        if not more:
                            raise OSError("closed")
                    if ev & select.POLLOUT and sent[fd] < len(payload):
                        sent[fd] += s.send(payload[sent[fd]:sent[fd] + 262144])
                        if sent[fd] == len(payload):
                            poller.modify(s, select.POLLIN)
                except (BlockingIOError, InterruptedError):
                    pass
                except OSError:
                    poller.unregister(s)
                    open_fds.discard(fd)
                    sent[fd] = len(payload)  # nothing more goes out on it
        peak = status_kb(self.pid, "VmHWM")
        for fd in open_fds:  # answers that came while the small chat was on its way
            try:
                while more := by_fd[fd].recv(65536):
                    answers[fd] += more
            except OSError:
                pass
        statuses = {}
        for fd, s in by_fd.items():
            line = answers[fd].split(b"\r\n")[0].decode(errors="replace")
            key = " ".join(line.split()[1:2]) or ("held, no answer" if fd in open_fds else "closed, no answer")
            statuses[key] = statuses.get(key, 0) + 1
            s.close()
        return statuses, small, peak

    def case_smallbodies(self):
        """Bodies of 1 MiB or less used to be outside the body budget. 1,500 connections each send a
        chat body of 1 MiB − 1 at once: held with the last byte missing (5 s), then whole."""
        size = (1 << 20) - 1
        for whole, what in [(False, "without its last byte, held 5 s"), (True, "whole, forwarded to the mock")]:
            def attack(whole=whole):
                statuses, small, peak = self.many_bodies(1500, size, whole, 5.0)
                answers = ", ".join(f"{n} {k}" for k, n in sorted(statuses.items()))
                return f"{answers}; peak RSS {peak / 1024:.0f} MB" + (f"; {small}" if small else "")
            self.run_case("smallbodies", f"1,500 connections, each a chat body of 1 MiB − 1 {what}", attack)

    # --- a broken upstream ------------------------------------------------------------------

    def start_broken_upstream(self):
        """A loopback upstream that answers every request with the bytes of `self.broken_mode`
        and never ends them (until the gateway hangs up, or 120 s)."""
        srv = loopback_listener()
        self.broken_mode = "line"

        def serve(conn):
            with conn:
                body = read_request(conn)
                if body is None:
                    return
                status, ctype, first, piece = {
                    "line": (200, "text/event-stream", b"data: ", b"x" * 65536),
                    "body": (200, "application/json", b'{"id":"', b"x" * 65536),
                    "error": (503, "application/json", b'{"error":"', b"x" * 65536),
                    "error500": (500, "application/json", b'{"error":{"message":"boom"}}', None),
                    "silent": (None, None, None, None),
                }[self.broken_mode]
                if status is None:  # holds the request unanswered until the gateway hangs up
                    conn.settimeout(60)
                    try:
                        conn.recv(1)
                    except OSError:
                        pass
                    return
                if piece is None:  # a whole answer
                    conn.sendall(f"HTTP/1.1 {status} X\r\nContent-Type: {ctype}\r\nContent-Length: {len(first)}\r\n"
                                 f"Connection: close\r\n\r\n".encode() + first)
                    return
                conn.sendall(f"HTTP/1.1 {status} X\r\nContent-Type: {ctype}\r\nConnection: close\r\n\r\n".encode())
                deadline = time.time() + 120
                try:
                    conn.sendall(first)
                    while time.time() < deadline:
                        conn.sendall(piece)
                except OSError:
                    pass

        serve_each(srv, serve)
        self.broken = srv
        return srv.getsockname()[1]

    def restart_gateway(self, **env):
        self.b.stop(self.b.gw)
        self.b.procs.remove(self.b.gw)
        self.b.env.update(env)
        self.b.start_gateway()
        self.port, self.pid = self.b.gw_port, self.b.gw.pid

    def case_upstream(self):
        port = self.start_broken_upstream()
        self.restart_gateway(VELMO_UPSTREAM_OPENAI=f"http://127.0.0.1:{port}")
        cases = [("line", True, "a data line that never ends"),
                 ("body", False, "a 2xx body that never ends"),
                 ("error", False, "a 503 error body that never ends")]
        for mode, stream, what in cases:
            self.broken_mode = mode
            body = ('{"model":"%s","stream":%s,"messages":[{"role":"user","content":"hi"}]}'
                    % (MODEL, "true" if stream else "false")).encode()

            def attack():
                status, data, took = request(self.port, "POST", CHAT, body, timeout=120)
                text = data.decode(errors="replace")
                tail = text.strip().splitlines()[-3:] if stream else [text[:160]]
                return f"{status} in {took:.1f} s: {' | '.join(tail)[:200]}"
            self.run_case("upstream", what, attack)
        self.broken.close()
        self.restart_gateway(VELMO_UPSTREAM_OPENAI=f"http://127.0.0.1:{self.b.mock_port}")

    # --- a wide upstream answer beside live streams; an event stream of non-JSON events ------

    def start_scripted_upstream(self):
        """A loopback upstream for the `wide` and `nonjson` cases. A streamed request gets
        `self.stream_junk` when set, else one chunk every 20 ms for `self.live_seconds`; a whole
        request gets `self.whole_answer` as its JSON body."""
        srv = loopback_listener()
        self.live_seconds, self.whole_answer, self.stream_junk = 5.0, b"{}", None
        chunk = b'data: {"choices":[{"index":0,"delta":{"content":"x"}}]}\n\n'

        def serve(conn):
            with conn:
                body = read_request(conn)
                if body is None:
                    return
                try:
                    if b'"stream":true' in body:
                        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                                     b"Connection: close\r\n\r\n")
                        if self.stream_junk is not None:
                            conn.sendall(self.stream_junk)
                            return
                        end = time.time() + self.live_seconds
                        while time.time() < end:
                            conn.sendall(chunk)
                            time.sleep(0.02)
                        conn.sendall(b"data: [DONE]\n\n")
                    else:
                        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                                     + str(len(self.whole_answer)).encode() + b"\r\nConnection: close\r\n\r\n")
                        conn.sendall(self.whole_answer)
                except OSError:
                    pass

        serve_each(srv, serve)
        return srv

    def case_wide(self):
        srv = self.start_scripted_upstream()
        self.restart_gateway(VELMO_UPSTREAM_OPENAI=f"http://127.0.0.1:{srv.getsockname()[1]}")
        values = 30_000_000  # 60 MB of small values
        self.whole_answer = (b'{"id":"wide","object":"chat.completion","choices":[{"index":0,"message":'
                             b'{"role":"assistant","content":"hi"},"finish_reason":"stop"}],"junk":['
                             + b"1," * (values - 1) + b"1]}")

        def attack():
            wides, gap = self.beside_live_streams(3, lambda: request(self.port, "POST", CHAT, chat_body()))
            answers = ", ".join(f"{st} in {took:.1f} s" for st, _, took in wides)
            return f"3 wide answers: {answers}; 8 live streams, longest gap between frames {gap:.3f} s"
        self.live_seconds = 6.0
        self.run_case("wide", f"3 upstream answers of {len(self.whole_answer) / 1e6:.0f} MB "
                              f"({values:,} values) beside 8 live streams", attack)
        srv.close()
        self.restart_gateway(VELMO_UPSTREAM_OPENAI=f"http://127.0.0.1:{self.b.mock_port}")

    def beside_live_streams(self, count, call):
        """Makes `count` calls of `call` at once, 1 s after 8 live streams began, and returns the
        calls' results and the longest wait between two frames of any stream."""
        gaps, results = [], []
        streams = [threading.Thread(target=self.live_stream, args=(gaps,)) for _ in range(8)]
        for t in streams:
            t.start()
        time.sleep(1.0)
        calls = [threading.Thread(target=lambda: results.append(call())) for _ in range(count)]
        for t in calls:
            t.start()
        for t in calls + streams:
            t.join()
        return results, max(gaps)

    def live_stream(self, gaps):
        """One streamed chat read frame by frame; appends the longest wait between two frames."""
        body = ('{"model":"%s","stream":true,"messages":[{"role":"user","content":"hi"}]}' % MODEL).encode()
        s = socket.create_connection(("127.0.0.1", self.port), timeout=60)
        s.sendall((f"POST {CHAT} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                   f"Content-Length: {len(body)}\r\n\r\n").encode() + body)
        worst, last = 0.0, None
        try:
            while True:
                data = s.recv(65536)
                if not data:
                    break
                now = time.time()
                if last is not None:
                    worst = max(worst, now - last)
                last = now
                if b"[DONE]" in data:
                    break
        except OSError:
            pass
        s.close()
        gaps.append(worst)

    def case_bigwhole(self):
        """Four whole Anthropic answers of 60 MB of text (valid, within every cap) at once, beside
        8 live streams: what translating, writing and previewing them costs the workers."""
        import json
        srv = self.start_scripted_upstream()
        origin = f"http://127.0.0.1:{srv.getsockname()[1]}"
        self.restart_gateway(VELMO_UPSTREAM_OPENAI=origin, VELMO_UPSTREAM_ANTHROPIC=origin)
        line = 'A line of an answer, with "quotes", a tab\tand an accent: caf\u00e9.\n'
        text = line * (60_000_000 // (len(json.dumps(line)) - 2))  # 60 MB once written as JSON
        self.whole_answer = json.dumps({
            "id": "msg_big", "type": "message", "role": "assistant", "model": "claude-haiku-4-5",
            "content": [{"type": "text", "text": text}], "stop_reason": "end_turn", "stop_sequence": None,
            "usage": {"input_tokens": 10, "output_tokens": 15_000_000}}).encode()
        whole_body = (b'{"model":"anthropic/claude-haiku-4-5-20251001","max_tokens":64000,'
                      b'"messages":[{"role":"user","content":"hi"}]}')

        def whole():
            status, data, took = request(self.port, "POST", CHAT, whole_body, timeout=120)
            return status, len(data), took  # the 60 MB answer itself is not kept

        def attack():
            answers, gap = self.beside_live_streams(4, whole)
            done = ", ".join(f"{st} ({n / 1e6:.0f} MB) in {took:.1f} s" for st, n, took in answers)
            return f"4 answers: {done}; 8 live streams, longest gap between frames {gap:.3f} s"
        self.live_seconds = 12.0
        self.run_case("bigwhole", f"4 Anthropic answers of {len(self.whole_answer) / 1e6:.0f} MB of text "
                                  f"beside 8 live streams", attack)
        srv.close()
        self.restart_gateway(VELMO_UPSTREAM_OPENAI=f"http://127.0.0.1:{self.b.mock_port}",
                             VELMO_UPSTREAM_ANTHROPIC=f"http://127.0.0.1:{self.b.mock_port}")

    def case_forward(self):
        """A 32 MiB chat body (one long message) forwarded to the mock, one and three at once, and
        the same body for a model that does not exist (read and parsed, then 404): the process's
        peak RSS over its RSS before (VmHWM, reset before each run) and the seconds each took."""
        filler = 32 * 1024 * 1024 - 200
        forwarded = chat_body().replace(b'"content":"hi"', b'"content":"' + b"z" * filler + b'"')
        unknown = forwarded.replace(MODEL.encode(), b"openai/no-such-model")

        def reset_peak():
            with open(f"/proc/{self.pid}/clear_refs", "w") as f:
                f.write("5")

        def run(body, count):
            def attack():
                time.sleep(0.5)
                rss0 = status_kb(self.pid, "VmRSS")
                reset_peak()
                results = []
                threads = [threading.Thread(target=lambda: results.append(
                    request(self.port, "POST", CHAT, body, timeout=120)[::2])) for _ in range(count)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                peak = status_kb(self.pid, "VmHWM")
                done = ", ".join(f"{st} in {took:.2f} s" for st, took in results)
                return (f"{done}; peak RSS {peak / 1024:.0f} MB over {rss0 / 1024:.0f} MB before "
                        f"(+{(peak - rss0) / 1024:.0f} MB, {(peak - rss0) / 1024 / count:.0f} MB per body)")
            return attack
        mib = len(forwarded) / (1 << 20)
        self.run_case("forward", f"{mib:.1f} MiB body, unknown model (404)", run(unknown, 1))
        self.run_case("forward", f"{mib:.1f} MiB body forwarded", run(forwarded, 1))
        self.run_case("forward", f"three {mib:.1f} MiB bodies forwarded at once", run(forwarded, 3))

    def case_nonjson(self):
        srv = self.start_scripted_upstream()
        self.restart_gateway(VELMO_UPSTREAM_OPENAI=f"http://127.0.0.1:{srv.getsockname()[1]}")
        self.stream_junk = b"".join(b"data: <html>busy %d</html>\n\n" % i for i in range(100))
        body = ('{"model":"%s","stream":true,"messages":[{"role":"user","content":"hi"}]}' % MODEL).encode()

        def attack():
            status, data, took = request(self.port, "POST", CHAT, body, timeout=60)
            frames = [l for l in data.decode(errors="replace").splitlines() if l.startswith("data: ")]
            return f"{status} in {took:.2f} s, {len(frames)} frames: {' | '.join(frames[-2:])[:220]}"
        self.run_case("nonjson", "a 2xx event stream of 100 non-JSON events, streamed request", attack)
        self.stream_junk = None
        srv.close()
        self.restart_gateway(VELMO_UPSTREAM_OPENAI=f"http://127.0.0.1:{self.b.mock_port}")

    # --- fallback chains: entries that resolve to nothing, targets that fail or never answer ---

    def start_chain_upstream(self):
        """A loopback upstream for the chain cases: every request is counted (by the model its body
        names) and answered 500 at once (`self.chain_mode` "500") or held unanswered until the
        gateway hangs up ("silent")."""
        import json
        srv = loopback_listener()
        self.chain_mode, self.chain_requests = "500", []

        def serve(conn):
            with conn:
                body = read_request(conn)
                if body is None:
                    return
                try:
                    self.chain_requests.append(json.loads(body).get("model"))
                except ValueError:
                    self.chain_requests.append(None)
                try:
                    if self.chain_mode == "silent":
                        conn.settimeout(3600)
                        conn.recv(1)
                        return
                    error = b'{"error":{"message":"down","type":"server_error"}}'
                    conn.sendall(b"HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\n"
                                 b"Content-Length: " + str(len(error)).encode() + b"\r\nConnection: close\r\n\r\n"
                                 + error)
                except OSError:
                    pass

        serve_each(srv, serve)
        return srv

    def with_chain(self, chain, **env):
        """Restarts the gateway with `chain` as the fallback chain of MODEL."""
        import json
        folder = os.path.join(self.b.tmp, "data", "VelmoRouter")
        with open(os.path.join(folder, "router-config.json"), "w") as f:
            json.dump({"aliases": {}, "disabledIDs": [], "favoriteIDs": [], "fallbackChains": {MODEL: chain} if chain else {}}, f)
        self.restart_gateway(**env)

    def openai_models(self):
        """The catalog's OpenAI models other than MODEL, as namespaced ids."""
        import json
        _, data, _ = request(self.port, "GET", "/v1/models")
        return [m["id"] for m in json.loads(data)["data"] if m["owned_by"] == "openai" and m["id"] != MODEL]

    def chain_attack(self, stream):
        """One chat for MODEL, whole or streamed; its outcome as a table cell."""
        import json
        self.chain_requests.clear()
        body = ('{"model":"%s","stream":%s,"messages":[{"role":"user","content":"hi"}]}'
                % (MODEL, "true" if stream else "false")).encode()
        timing = ""
        if stream:
            status, text, first, gap, _, took = timed_stream(self.port, body, 4000)
            timing = f" (first byte {secs(first)}, longest silence {gap:.1f} s)"
        else:
            status, data, took = request(self.port, "POST", CHAT, body, timeout=4000)
            text = data.decode(errors="replace")
        answer = text
        if status == 200 and not stream:
            answer = "answered by " + json.loads(text).get("model", "?")
        elif status == 200:
            frames = [l for l in text.splitlines() if l.startswith("data: ")]
            answer = " | ".join(frames[-2:])
        models = sorted(set(m for m in self.chain_requests if m))
        return (f"{status} in {took:.1f} s{timing}; {len(self.chain_requests)} upstream requests for "
                f"{len(models)} models; {answer[:400]}")

    def case_chainskip(self):
        """The requested model answers 500; its chain is 16 unknown ids, then a model that answers."""
        srv = self.start_chain_upstream()
        upstream = f"http://127.0.0.1:{srv.getsockname()[1]}"
        self.with_chain([f"openai/no-such-model-{i}" for i in range(16)] + ["anthropic/claude-haiku-4-5-20251001"],
                        VELMO_UPSTREAM_OPENAI=upstream)
        self.run_case("chainskip", "requested model answers 500; chain: 16 unknown ids, then a working model",
                      lambda: self.chain_attack(False))
        srv.close()
        self.with_chain([], VELMO_UPSTREAM_OPENAI=f"http://127.0.0.1:{self.b.mock_port}")

    def chain_of_failing(self, name, mode, stream):
        srv = self.start_chain_upstream()
        upstream = f"http://127.0.0.1:{srv.getsockname()[1]}"
        self.with_chain(self.openai_models()[:16], VELMO_UPSTREAM_OPENAI=upstream)
        self.chain_mode = mode
        what = {"500": "answering 500", "silent": "never answering"}[mode]
        self.run_case(name, f"{'streamed' if stream else 'whole'} chat, the requested model and 16 fallbacks "
                            f"all {what}", lambda: self.chain_attack(stream))
        srv.close()
        self.with_chain([], VELMO_UPSTREAM_OPENAI=f"http://127.0.0.1:{self.b.mock_port}")

    def case_chain500(self):
        self.chain_of_failing("chain500", "500", False)

    def case_chainsilent(self):
        self.chain_of_failing("chainsilent", "silent", False)

    def case_chainsilentstream(self):
        self.chain_of_failing("chainsilentstream", "silent", True)

    # --- stream openings: answers that fail before any content, and slow first content --------

    # Each family's path, its plain streamed answer ("ok"), and the model the cases ask for.
    FAMILIES = {
        "openai": ("/chat/completions", MODEL,
                   b'data: {"choices":[{"index":0,"delta":{"role":"assistant","content":"ok"},'
                   b'"finish_reason":"stop"}]}\n\ndata: [DONE]\n\n'),
        "anthropic": ("/messages", "anthropic/claude-haiku-4-5-20251001",
                      b'event: message_start\ndata: {"type":"message_start","message":{"usage":{"input_tokens":3}}}\n\n'
                      b'event: content_block_delta\ndata: {"type":"content_block_delta","index":0,'
                      b'"delta":{"type":"text_delta","text":"ok"}}\n\n'
                      b'event: message_delta\ndata: {"type":"message_delta","delta":{"stop_reason":"end_turn"},'
                      b'"usage":{"output_tokens":1}}\n\n'
                      b'event: message_stop\ndata: {"type":"message_stop"}\n\n'),
        "gemini": ("streamGenerateContent", "gemini/gemini-2.5-flash",
                   b'data: {"candidates":[{"content":{"parts":[{"text":"ok"}]},"finishReason":"STOP"}]}\n\n'),
    }

    def start_family_upstream(self):
        """A loopback upstream for the stream-opening cases. A request is told apart by its path
        (FAMILIES) and counted in `self.family_requests`; it gets an event stream made of
        `self.family_script[family]`, a list of (seconds to wait, bytes to send), or the family's
        plain answer when there is none, and then the connection closes. With `self.family_end` set
        ("reset" or "hold") the body is chunked, and after the script the connection is reset
        before the body's last chunk, or held open with nothing more sent (75 s at most, past the
        60 s stream time-out)."""
        srv = loopback_listener()
        self.family_script, self.family_requests, self.family_end = {}, [], None

        def serve(conn):
            with conn:
                got = read_request_target(conn)
                if got is None:
                    return
                family = next((f for f, (path, _, _) in self.FAMILIES.items() if path in got[0]), None)
                self.family_requests.append(family)
                script = self.family_script.get(family) or [(0, self.FAMILIES[family][2] if family else b"")]
                end = self.family_end
                try:
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n" +
                                 (b"Transfer-Encoding: chunked\r\n\r\n" if end else b"Connection: close\r\n\r\n"))
                    for wait, piece in script:
                        time.sleep(wait)
                        conn.sendall(b"%x\r\n%s\r\n" % (len(piece), piece) if end else piece)
                    if end == "reset":
                        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    elif end == "hold":
                        conn.settimeout(75)
                        conn.recv(1)  # returns when the client lets go
                except OSError:
                    pass

        serve_each(srv, serve)
        origin = f"http://127.0.0.1:{srv.getsockname()[1]}"
        env = {"VELMO_UPSTREAM_OPENAI": origin, "VELMO_UPSTREAM_ANTHROPIC": origin,
               "VELMO_UPSTREAM_GEMINI_NATIVE": origin}
        return srv, env

    def with_chains(self, chains, **env):
        """Restarts the gateway with `chains` (model id to its fallback chain)."""
        import json
        folder = os.path.join(self.b.tmp, "data", "VelmoRouter")
        with open(os.path.join(folder, "router-config.json"), "w") as f:
            json.dump({"aliases": {}, "disabledIDs": [], "favoriteIDs": [], "fallbackChains": chains}, f)
        self.restart_gateway(**env)

    def end_family_cases(self, srv):
        srv.close()
        mock = f"http://127.0.0.1:{self.b.mock_port}"
        self.with_chains({}, VELMO_UPSTREAM_OPENAI=mock, VELMO_UPSTREAM_ANTHROPIC=mock,
                         VELMO_UPSTREAM_GEMINI_NATIVE=mock)

    def opening_attack(self, model, timeout):
        """One streamed chat for `model`, timed; its outcome as a table cell."""
        body = ('{"model":"%s","stream":true,"max_tokens":16,"messages":[{"role":"user","content":"hi"}]}'
                % model).encode()
        self.family_requests.clear()
        status, text, first, gap, content, took = timed_stream(self.port, body, timeout)
        frames = [l for l in text.splitlines() if l.startswith("data: ")]
        asked = ", ".join(f"{n} {f}" for f, n in sorted(
            ((f, self.family_requests.count(f)) for f in set(self.family_requests)), key=str))
        return (f"{status}; first byte {secs(first)}, longest silence before content {gap:.1f} s, first data "
                f"{secs(content)}, end {took:.1f} s; upstream requests: {asked}; "
                f"{' | '.join(frames[-2:])[:240]}")

    def case_openings(self):
        """Streams that end before any content with no answer in them, with a fallback chain:
        events of another form, empty objects, no JSON, an Anthropic message start and a clean end."""
        srv, env = self.start_family_upstream()
        haiku = self.FAMILIES["anthropic"][1]
        junk = {
            "wrongshape": b'data: {"choices":{"delta":{"content":"x"}}}\n\ndata: [DONE]\n\n',
            "emptyobj": b"data: {}\n\ndata: {}\n\ndata: [DONE]\n\n",
            "malformed": b"data: <html>busy</html>\n\n",
        }
        self.with_chains({MODEL: [haiku], haiku: [MODEL]}, **env)
        for name, events in junk.items():
            self.family_script = {"openai": [(0, events)]}
            self.run_case("openings", f"streamed, chain openai -> anthropic, openai opens with {name}",
                          lambda: self.opening_attack(MODEL, 60))
        self.family_script = {"anthropic": [(0, b'event: message_start\ndata: {"type":"message_start",'
                                                 b'"message":{"usage":{"input_tokens":3}}}\n\n')]}
        self.run_case("openings", "streamed, chain anthropic -> openai, anthropic sends message_start and ends",
                      lambda: self.opening_attack(haiku, 60))
        self.end_family_cases(srv)

    def case_slowfirst(self):
        """What each family sends before its content, then 20 s without content (SSE comments,
        Anthropic pings or nothing), then the answer."""
        import subprocess
        r = subprocess.run([self.b.router, "--load-vault"], capture_output=True, text=True, timeout=60,
                           env=dict(self.b.env, GEMINI_API_KEY="bench-gemini"))
        if r.returncode != 0:
            log(f"  --load-vault for Gemini failed: {r.stdout.strip()} {r.stderr.strip()}")
        srv, env = self.start_family_upstream()
        self.with_chains({}, **env)
        openings = {
            "openai": (b'data: {"choices":[{"index":0,"delta":{"role":"assistant","content":""}}]}\n\n',
                       b": keep-alive\n\n", "a role chunk, then SSE comments"),
            "anthropic": (b'event: message_start\ndata: {"type":"message_start","message":{"usage":{"input_tokens":3}}}\n\n',
                          b'event: ping\ndata: {"type":"ping"}\n\n', "message_start, then pings"),
            "gemini": (b'data: {"usageMetadata":{"promptTokenCount":3}}\n\n', b"", "a usage-only chunk, then silence"),
        }
        for family, (opening, filler, what) in openings.items():
            rest = self.FAMILIES[family][2]
            if family == "anthropic":
                rest = rest[rest.index(b"event: content_block_delta"):]
            self.family_script = {family: [(0, opening)] + [(5, filler)] * 4 + [(0, rest)]}
            self.run_case("slowfirst", f"streamed {family}: {what} for 20 s, then the answer",
                          lambda: self.opening_attack(self.FAMILIES[family][1], 60))
        self.end_family_cases(srv)

    def case_stall(self):
        """A role chunk, then silence past the 60 s stream time-out, at every try (three)."""
        srv, env = self.start_family_upstream()
        self.with_chains({}, **env)
        self.family_script = {"openai": [(0, b'data: {"choices":[{"index":0,"delta":{"role":"assistant",'
                                               b'"content":""}}]}\n\n'), (70, b"")]}
        self.run_case("stall", "streamed openai: a role chunk, then 70 s of silence, at each of its 3 tries",
                      lambda: self.opening_attack(MODEL, 400))
        self.end_family_cases(srv)

    def case_afterend(self):
        """Each family's whole answer, its end included ([DONE], message_stop, the chunk with the
        finish reason), then the connection reset before the chunked body's last chunk, or held
        open: streamed, and whole where the model is streamed upstream and folded."""
        import subprocess
        r = subprocess.run([self.b.router, "--load-vault"], capture_output=True, text=True, timeout=60,
                           env=dict(self.b.env, GEMINI_API_KEY="bench-gemini", TOGETHER_API_KEY="bench-together"))
        if r.returncode != 0:
            log(f"  --load-vault for Gemini and Together failed: {r.stdout.strip()} {r.stderr.strip()}")
        srv, env = self.start_family_upstream()
        self.with_chains({}, VELMO_UPSTREAM_TOGETHER=env["VELMO_UPSTREAM_OPENAI"], **env)
        openai = (b'data: {"choices":[{"index":0,"delta":{"role":"assistant","content":"ok"},"finish_reason":"stop"}]}\n\n'
                  b'data: {"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":1,"total_tokens":4}}\n\n'
                  b"data: [DONE]\n\n")
        answers = {"openai": openai, "anthropic": self.FAMILIES["anthropic"][2],
                   "gemini": b'data: {"candidates":[{"content":{"parts":[{"text":"ok"}]},"finishReason":"STOP"}],'
                             b'"usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":1}}\n\n'}
        folded = {"openai": "together/Qwen/Qwen3.5-9B", "gemini": "gemini/gemini-3.1-pro-preview"}
        for end in ("reset", "hold"):
            self.family_end = end
            for family, answer in answers.items():
                self.family_script = {family: [(0, answer)]}
                self.run_case("afterend", f"streamed {family}: the whole answer, then the connection {end}",
                              lambda: self.ended_stream(self.FAMILIES[family][1]))
                self.run_case("afterend", f"streamed {family}: the same, the client resetting at its first data",
                              lambda: self.ended_stream(self.FAMILIES[family][1], client_reset=True))
                if family in folded:
                    self.run_case("afterend", f"whole {folded[family]}: the whole answer, then the connection {end}",
                                  lambda: self.ended_whole(folded[family]))
        self.family_end = None
        self.end_family_cases(srv)
        self.restart_gateway(VELMO_UPSTREAM_TOGETHER=f"http://127.0.0.1:{self.b.mock_port}")

    def ended_stream(self, model, client_reset=False):
        body = ('{"model":"%s","stream":true,"messages":[{"role":"user","content":"hi"}]}' % model).encode()
        if client_reset:
            t = time.time()
            s = socket.create_connection(("127.0.0.1", self.port), timeout=60)
            s.sendall((f"POST {CHAT} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       f"Content-Length: {len(body)}\r\n\r\n").encode() + body)
            data = b""
            while b"data: " not in data:
                more = s.recv(65536)
                if not more:
                    break
                data += more
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()
            status, _, _ = request(self.port, "GET", "/health")
            return f"reset after {len(data)} bytes, {time.time() - t:.2f} s in; /health then {status}"
        status, text, _, _, _, took = timed_stream(self.port, body, 120)
        frames = [line for line in text.splitlines() if line.startswith("data: ")]
        errors = sum('"error"' in f for f in frames)
        return f"{status} in {took:.2f} s; {errors} error frames; last: {' | '.join(frames[-2:])[:200]}"

    def ended_whole(self, model):
        body = ('{"model":"%s","messages":[{"role":"user","content":"hi"}]}' % model).encode()
        status, data, took = request(self.port, "POST", CHAT, body, timeout=120)
        return f"{status} in {took:.2f} s: {data.decode(errors='replace')[:160]}"

    # --- a stop while answers are in flight -----------------------------------------------

    def case_stop(self):
        results = {}

        def stream():
            body = (b'{"model":"anthropic/claude-haiku-4-5-20251001","stream":true,"max_tokens":16,'
                    b'"messages":[{"role":"user","content":"mock-hold"}]}')
            results["stream"] = request(self.port, "POST", CHAT, body, timeout=60)

        def attack():
            code, exited = self.sigterm_during(stream)
            status, data, _ = results["stream"]
            lines = [l for l in data.decode(errors="replace").splitlines() if l.startswith("data: ")]
            return f"exit {code} after {exited:.2f} s; stream {status}, last frames: {' | '.join(lines[-2:])[:200]}"

        log("stop: SIGTERM while a stream is open")
        rss0 = status_kb(self.pid, "VmRSS")
        outcome = attack()
        row = {"case": "stop", "what": "SIGTERM with a stream open", "outcome": outcome, "seconds": "-",
               "rss_before_mb": round(rss0 / 1024, 1), "rss_peak_mb": "-", "rss_after_mb": "-",
               "fds_before": "-", "fds_after": "-", "health_worst_s": "-", "health_failures": "-"}
        log(f"  {row}")
        self.rows.append(row)
        self.start_after_stop()

    def sigterm_during(self, request_fn):
        """Runs `request_fn` on a thread, sends SIGTERM to the gateway 1 s later and waits for both;
        the gateway's exit code and how long it took to exit."""
        t = threading.Thread(target=request_fn)
        t.start()
        time.sleep(1.0)
        started = time.time()
        self.b.gw.send_signal(signal.SIGTERM)
        code = self.b.gw.wait(timeout=30)
        exited = time.time() - started
        t.join()
        return code, exited

    def start_after_stop(self, **env):
        self.b.procs.remove(self.b.gw)
        self.b.env.update(env)
        self.b.start_gateway()
        self.port, self.pid = self.b.gw_port, self.b.gw.pid

    def case_grace(self):
        """SIGTERM while a whole (not streamed) chat waits on an upstream that never answers."""
        port = self.start_broken_upstream()
        self.broken_mode = "silent"
        self.restart_gateway(VELMO_UPSTREAM_OPENAI=f"http://127.0.0.1:{port}")
        results = {}

        def chat():
            results["chat"] = request(self.port, "POST", CHAT, chat_body(), timeout=60)

        code, exited = self.sigterm_during(chat)
        status, data, took = results["chat"]
        outcome = (f"exit {code} after {exited:.2f} s; chat {status}: "
                   f"{data.decode(errors='replace')[:120]}")
        log(f"grace: {outcome}")
        self.rows.append({"case": "grace", "what": "SIGTERM with a whole chat waiting past the 3 s grace",
                          "outcome": outcome, "seconds": round(took, 2), "rss_before_mb": "-",
                          "rss_peak_mb": "-", "rss_after_mb": "-", "fds_before": "-", "fds_after": "-",
                          "health_worst_s": "-", "health_failures": "-"})
        self.broken.close()
        self.start_after_stop(VELMO_UPSTREAM_OPENAI=f"http://127.0.0.1:{self.b.mock_port}")

    def reset_after(self, body, delay):
        """Sends one chat with `body` on a raw connection and resets it `delay` seconds after its
        last byte; True when the gateway process is still alive a moment later."""
        import struct
        s = socket.create_connection(("127.0.0.1", self.port), timeout=60)
        try:
            s.sendall((f"POST {CHAT} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       f"Content-Length: {len(body)}\r\n\r\n").encode() + body)
            time.sleep(delay)
        except OSError:
            pass
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
        time.sleep(0.3)
        return self.b.gw.poll() is None

    def resets(self, what, body, delays):
        """Resets one chat per delay, restarting the gateway whenever a reset ended it, and adds a
        row: how many of them ended the process. Not watched from outside (the watcher follows one
        process, and these may end it)."""
        log(f"resets: {what}")
        deaths, started = 0, time.time()
        for delay in delays:
            if not self.reset_after(body, delay):
                deaths += 1
                log(f"  the gateway ended (exit {self.b.gw.returncode}) after a reset at {delay:.2f} s")
                self.start_after_stop()
        row = {"case": "resets", "what": what, "outcome": f"{deaths} of {len(delays)} ended the process",
               "seconds": round(time.time() - started, 2), "rss_before_mb": "-", "rss_peak_mb": "-",
               "rss_after_mb": round(status_kb(self.pid, "VmRSS") / 1024, 1), "fds_before": "-",
               "fds_after": fd_count(self.pid), "health_worst_s": "-", "health_failures": "-"}
        log(f"  {row}")
        self.rows.append(row)

    def case_resets(self):
        """Clients that reset while their request's work runs off the worker: a 28 MB body (one
        string, or 280 messages of 100 KB; whole and streamed) through retries and a fallback, reset
        0.3 s after its last byte, and a 60 MB whole answer reset while it is shaped."""
        import json
        failing = self.start_broken_upstream()
        self.broken_mode = "error500"
        self.with_chain(["anthropic/claude-haiku-4-5-20251001"], VELMO_UPSTREAM_OPENAI=f"http://127.0.0.1:{failing}")
        one = chat_body().replace(b'"content":"hi"', b'"content":"' + b"z" * (28 << 20) + b'"')
        message = b'{"role":"user","content":"' + b"m" * (100 << 10) + b'"}'
        many = ('{"model":"%s","messages":[' % MODEL).encode() + b",".join([message] * 280) + b"]}"
        streamed = many[:-1] + b',"stream":true}'
        rounds = 8
        for body, what in [(one, "28 MB body (one string), whole"), (many, "28 MB body (280 messages), whole"),
                           (streamed, "28 MB body (280 messages), streamed")]:
            self.resets(f"{what}, retries and a fallback, reset 0.3 s after the last byte x{rounds}", body,
                        [0.3] * rounds)
        self.broken.close()

        srv = self.start_scripted_upstream()
        self.restart_gateway(VELMO_UPSTREAM_ANTHROPIC=f"http://127.0.0.1:{srv.getsockname()[1]}")
        text = "An answer line.\n" * (60_000_000 // 17)
        self.whole_answer = json.dumps({
            "id": "msg_big", "type": "message", "role": "assistant", "model": "claude-haiku-4-5",
            "content": [{"type": "text", "text": text}], "stop_reason": "end_turn", "stop_sequence": None,
            "usage": {"input_tokens": 10, "output_tokens": 15_000_000}}).encode()
        whole_body = (b'{"model":"anthropic/claude-haiku-4-5-20251001","max_tokens":64000,'
                      b'"messages":[{"role":"user","content":"hi"}]}')
        delays = [0.2 + 0.1 * i for i in range(16)]
        self.resets(f"60 MB whole answer, reset while it is shaped (0.2 to 1.7 s) x{len(delays)}", whole_body,
                    delays)
        srv.close()
        # The cases after this one expect no fallback chain.
        self.with_chain([], VELMO_UPSTREAM_OPENAI=f"http://127.0.0.1:{self.b.mock_port}",
                        VELMO_UPSTREAM_ANTHROPIC=f"http://127.0.0.1:{self.b.mock_port}")

    # --- upstream errors carrying megabytes of message ---------------------------------------

    def start_error_upstream(self):
        """A loopback upstream for the `errors` case: every request is answered with an error whose
        message is `self.error_text`, in the form `self.error_mode` names: "stream" (an event
        stream with one chunk of content, then the error event), "whole" (a 200 JSON body holding
        the error) or "status" (a 400 whose body is the error)."""
        srv = loopback_listener()
        self.error_mode, self.error_text = "stream", b""

        def serve(conn):
            with conn:
                if read_request(conn) is None:
                    return
                error = b'{"error":{"message":"' + self.error_text + b'","type":"server_error"}}'
                try:
                    if self.error_mode == "stream":
                        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n"
                                     b'data: {"choices":[{"index":0,"delta":{"role":"assistant","content":"x"}}]}\n\n'
                                     b"data: " + error + b"\n\n")
                    else:
                        status = b"200 OK" if self.error_mode == "whole" else b"400 Bad Request"
                        conn.sendall(b"HTTP/1.1 " + status + b"\r\nContent-Type: application/json\r\nContent-Length: "
                                     + str(len(error)).encode() + b"\r\nConnection: close\r\n\r\n" + error)
                except OSError:
                    pass

        serve_each(srv, serve)
        return srv

    def case_errors(self):
        """600 answers (8 clients at once), each an upstream error with a message of megabytes: the
        request log keeps its last 500 entries, so what it keeps of each message is what the
        process keeps. Each form runs in a gateway of its own (an empty log)."""
        srv = self.start_error_upstream()
        origin = f"http://127.0.0.1:{srv.getsockname()[1]}"
        forms = [("stream", True, 2 << 20, "streamed: one chunk, then an in-stream error"),
                 ("whole", False, 2 << 20, "whole: a 200 body holding the error"),
                 ("status", False, (1 << 20) - 100, "whole: a 400 error body (under the 1 MiB cap)")]
        for mode, stream, size, what in forms:
            self.restart_gateway(VELMO_UPSTREAM_OPENAI=origin)
            self.error_mode, self.error_text = mode, b"e" * size
            body = ('{"model":"%s","stream":%s,"messages":[{"role":"user","content":"hi"}]}'
                    % (MODEL, "true" if stream else "false")).encode()

            def attack():
                lock, statuses, largest = threading.Lock(), {}, [0]

                def client():
                    for _ in range(75):
                        status, data, _ = request(self.port, "POST", CHAT, body, timeout=60)
                        with lock:
                            statuses[status] = statuses.get(status, 0) + 1
                            largest[0] = max(largest[0], len(data))
                threads = [threading.Thread(target=client) for _ in range(8)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                counts = ", ".join(f"{n} x {st}" for st, n in sorted(statuses.items(), key=lambda i: str(i[0])))
                return f"{counts}; largest answer {largest[0] / 1e3:.1f} kB"
            self.run_case("errors", f"600 errors of a {size / (1 << 20):.1f} MiB message, {what}", attack)
        srv.close()
        self.restart_gateway(VELMO_UPSTREAM_OPENAI=f"http://127.0.0.1:{self.b.mock_port}")

    def case_drainclose(self):
        """Clients refused at their head (an announced 40 MB body) that read the 413 and close
        about when the 2 s drain of their body ends, 300 at a time, 6 rounds. Run it against the
        sanitizer build (`--build build-test`): a drain's handler left running after its connection
        is freed aborts the process there."""
        head = (f"POST {CHAT} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                f"Content-Length: {40 << 20}\r\n\r\n").encode()

        def client(i, answered):
            try:
                s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
                s.sendall(head)
                if s.recv(4096).startswith(b"HTTP/1.1 413"):
                    answered.append(1)
                time.sleep(1.95 + (i % 11) * 0.01)
                if i % 2:
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
                s.close()
            except OSError:
                pass

        def attack():
            rounds, answered = 0, []
            for _ in range(6):
                threads = [threading.Thread(target=client, args=(i, answered)) for i in range(300)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                rounds += 1
                if self.b.gw.poll() is not None:
                    break
            alive = self.b.gw.poll() is None
            return (f"{len(answered)} answered 413 over {rounds} rounds; gateway "
                    f"{'alive' if alive else f'ended with {self.b.gw.returncode}'}")
        self.run_case("drainclose", "300 clients refused at the head close as their drain ends, x6", attack)

    # --- a whole answer folded from an upstream stream ---------------------------------------

    def start_fold_upstream(self):
        """A loopback upstream for the fold cases: every request gets an event stream of
        `self.fold_head`, then `self.fold_piece` over and over, `self.fold_count` times (None: until
        the gateway hangs up, `self.fold_most` bytes or 120 s), then `self.fold_tail`; a callable
        `self.fold_piece` makes the n-th piece. The bytes sent to each request are appended to
        `self.fold_sent`."""
        import subprocess
        r = subprocess.run([self.b.router, "--load-vault"], capture_output=True, text=True, timeout=60,
                           env=dict(self.b.env, TOGETHER_API_KEY="sk-bench-together"))
        if r.returncode != 0:
            raise SystemExit(f"--load-vault failed ({r.returncode}): {r.stdout.strip()} {r.stderr.strip()}")
        srv = loopback_listener()
        self.fold_sent = []

        def serve(conn):
            with conn:
                if read_request(conn) is None:
                    return
                sent = 0
                try:
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n")
                    conn.sendall(self.fold_head)
                    deadline, n = time.time() + 120, 0
                    while time.time() < deadline and sent < self.fold_most and (
                            self.fold_count is None or n < self.fold_count):
                        if callable(self.fold_piece):
                            # Pieces that differ (the n-th of them), sent in batches.
                            last = n + 4096 if self.fold_count is None else min(n + 4096, self.fold_count)
                            batch = b"".join(self.fold_piece(i) for i in range(n, last))
                            conn.sendall(batch)
                            sent += len(batch)
                            n = last
                            continue
                        conn.sendall(self.fold_piece)
                        sent += len(self.fold_piece)
                        n += 1
                    conn.sendall(self.fold_tail)
                except OSError:
                    pass
                self.fold_sent.append(sent)

        serve_each(srv, serve)
        return srv

    def fold_chat(self):
        """One whole chat for a model that is always streamed upstream and folded; its outcome as
        a table cell, with the process's peak RSS over its RSS before (VmHWM, reset first)."""
        body = b'{"model":"together/Qwen/Qwen3.5-9B","messages":[{"role":"user","content":"hi"}]}'
        time.sleep(0.5)
        rss0 = status_kb(self.pid, "VmRSS")
        with open(f"/proc/{self.pid}/clear_refs", "w") as f:
            f.write("5")
        status, data, took = request(self.port, "POST", CHAT, body, timeout=300)
        peak = status_kb(self.pid, "VmHWM")
        text = data.decode(errors="replace")
        detail = text[:140] if status != 200 else f"{len(data) / 1e6:.1f} MB answer"
        sent = self.fold_sent[-1] / 1e6 if self.fold_sent else 0
        return (f"{status} in {took:.2f} s ({detail}); upstream sent {sent:.0f} MB; peak RSS "
                f"{peak / 1024:.0f} MB over {rss0 / 1024:.0f} MB before (+{(peak - rss0) / 1024:.0f} MB)")

    def fold_chats(self, count):
        """`count` whole chats at once, as `fold_chat` makes them; their outcomes, with the process's
        peak RSS over its RSS before (VmHWM, reset first)."""
        body = b'{"model":"together/Qwen/Qwen3.5-9B","messages":[{"role":"user","content":"hi"}]}'
        time.sleep(0.5)
        rss0 = status_kb(self.pid, "VmRSS")
        with open(f"/proc/{self.pid}/clear_refs", "w") as f:
            f.write("5")
        outcomes = [None] * count

        def one(i):
            status, data, took = request(self.port, "POST", CHAT, body, timeout=300)
            detail = data.decode(errors="replace")[:140] if status != 200 else f"{len(data) / 1e6:.1f} MB answer"
            outcomes[i] = f"{status} in {took:.2f} s ({detail})"
        threads = [threading.Thread(target=one, args=(i,)) for i in range(count)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        peak = status_kb(self.pid, "VmHWM")
        sent = ", ".join(f"{s / 1e6:.0f}" for s in self.fold_sent[-count:])
        return (f"{'; '.join(outcomes)}; upstream sent {sent} MB; peak RSS {peak / 1024:.0f} MB over "
                f"{rss0 / 1024:.0f} MB before (+{(peak - rss0) / 1024:.0f} MB)")

    def case_foldendless(self):
        """A folded whole answer whose upstream stream never ends: 64 KiB of text per event, until the
        gateway hangs up (or 512 MB were sent, then a finish and [DONE])."""
        srv = self.start_fold_upstream()
        self.restart_gateway(VELMO_UPSTREAM_TOGETHER=f"http://127.0.0.1:{srv.getsockname()[1]}")
        self.fold_head = b'data: {"choices":[{"index":0,"delta":{"role":"assistant","content":""}}]}\n\n'
        self.fold_piece = (b'data: {"choices":[{"index":0,"delta":{"content":"' + b"x" * 65536 + b'"}}]}\n\n')
        self.fold_tail = b'data: {"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]}\n\ndata: [DONE]\n\n'
        self.fold_count, self.fold_most = None, 512 << 20
        self.run_case("foldendless", "whole chat folded from an endless stream of 64 KiB text events",
                      self.fold_chat)
        srv.close()
        self.restart_gateway(VELMO_UPSTREAM_TOGETHER=f"http://127.0.0.1:{self.b.mock_port}")

    def case_foldtools(self):
        """A folded whole answer with one tool call whose arguments arrive in pieces of 100 bytes:
        20,000 and 40,000 pieces (2 and 4 MB of arguments)."""
        srv = self.start_fold_upstream()
        self.restart_gateway(VELMO_UPSTREAM_TOGETHER=f"http://127.0.0.1:{srv.getsockname()[1]}")
        self.fold_head = (b'data: {"choices":[{"index":0,"delta":{"role":"assistant","tool_calls":[{"index":0,'
                          b'"id":"call_1","type":"function","function":{"name":"write","arguments":""}}]}}]}\n\n')
        self.fold_piece = (b'data: {"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":'
                           b'{"arguments":"' + b"a" * 100 + b'"}}]}}]}\n\n')
        self.fold_tail = (b'data: {"choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}]}\n\n'
                          b'data: [DONE]\n\n')
        self.fold_most = 1 << 40
        for count in (20_000, 40_000):
            self.fold_count = count
            self.run_case("foldtools", f"whole chat folded from a tool call streamed in {count:,} argument pieces "
                                       f"of 100 bytes", self.fold_chat)
        srv.close()
        self.restart_gateway(VELMO_UPSTREAM_TOGETHER=f"http://127.0.0.1:{self.b.mock_port}")

    # --- an "error" member that says there is none; a large 2xx error body in place of a stream --

    # Each family's path marker, model, whole answer and streamed answer, "error": false beside the
    # answer and in every event.
    SHAPE = {
        "openai": ("/chat/completions", MODEL,
                   b'{"id":"c","object":"chat.completion","created":1,"model":"m","choices":[{"index":0,"message":'
                   b'{"role":"assistant","content":"ok"},"finish_reason":"stop"}],"usage":{"prompt_tokens":3,'
                   b'"completion_tokens":1,"total_tokens":4},"error":false}',
                   b'data: {"choices":[{"index":0,"delta":{"role":"assistant","content":"ok"}}],"error":false}\n\n'
                   b'data: {"choices":[{"index":0,"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":3,'
                   b'"completion_tokens":1,"total_tokens":4},"error":false}\n\ndata: [DONE]\n\n'),
        "anthropic": ("/messages", "anthropic/claude-haiku-4-5-20251001",
                      b'{"id":"m","type":"message","role":"assistant","content":[{"type":"text","text":"ok"}],'
                      b'"stop_reason":"end_turn","usage":{"input_tokens":3,"output_tokens":1},"error":false}',
                      b'event: message_start\ndata: {"type":"message_start","message":{"usage":{"input_tokens":3}},'
                      b'"error":false}\n\n'
                      b'event: ping\ndata: {"type":"ping","error":false}\n\n'
                      b'event: content_block_start\ndata: {"type":"content_block_start","index":0,'
                      b'"content_block":{"type":"text","text":""},"error":false}\n\n'
                      b'event: content_block_delta\ndata: {"type":"content_block_delta","index":0,'
                      b'"delta":{"type":"text_delta","text":"ok"},"error":false}\n\n'
                      b'event: content_block_stop\ndata: {"type":"content_block_stop","index":0,"error":false}\n\n'
                      b'event: message_delta\ndata: {"type":"message_delta","delta":{"stop_reason":"end_turn"},'
                      b'"usage":{"output_tokens":1},"error":false}\n\n'
                      b'event: message_stop\ndata: {"type":"message_stop","error":false}\n\n'),
        "gemini": ("enerateContent", "gemini/gemini-2.5-flash",
                   b'{"candidates":[{"content":{"role":"model","parts":[{"text":"ok"}]},"finishReason":"STOP"}],'
                   b'"usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":1},"error":false}',
                   b'data: {"candidates":[{"content":{"role":"model","parts":[{"text":"ok"}]},"finishReason":"STOP"}],'
                   b'"usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":1},"error":false}\n\n'),
    }
    # A rate limit answered with 200: its error object, then spaces to 300 KiB.
    BIG_429 = b'{"error":{"message":"Slow down","type":"requests","code":429}}'.ljust(300 << 10)

    def start_shape_upstream(self):
        """A loopback upstream for the `shape` case. With `self.shape_big` unset, a request gets its
        family's answer (SHAPE), whole or streamed as it asked; with it set, BIG_429 as a 200
        application/json body. Requests are counted by family in `self.shape_requests`."""
        srv = loopback_listener(backlog=1024)
        self.shape_big, self.shape_requests = False, []

        def serve(conn):
            with conn:
                got = read_request_target(conn)
                if got is None:
                    return
                target, body = got
                family = next((f for f, (marker, *_) in self.SHAPE.items() if marker in target), "openai")
                self.shape_requests.append(family)
                streamed = b'"stream":true' in body or "streamGenerateContent" in target
                if self.shape_big:
                    ctype, answer = b"application/json", self.BIG_429
                elif streamed:
                    ctype, answer = b"text/event-stream", self.SHAPE[family][3]
                else:
                    ctype, answer = b"application/json", self.SHAPE[family][2]
                try:
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: " + ctype + b"\r\nContent-Length: "
                                 + str(len(answer)).encode() + b"\r\nConnection: close\r\n\r\n" + answer)
                except OSError:
                    pass

        serve_each(srv, serve)
        return srv

    def shape_chat(self, model, stream):
        """One chat for `model`; its outcome as a table cell."""
        body = ('{"model":"%s","stream":%s,"max_tokens":16,"messages":[{"role":"user","content":"hi"}]}'
                % (model, "true" if stream else "false")).encode()
        self.shape_requests.clear()
        status, data, took = request(self.port, "POST", CHAT, body, timeout=120)
        text = data.decode(errors="replace")
        if stream and status == 200:
            said = " | ".join(l for l in text.splitlines() if l.startswith("data: "))[-160:]
        else:
            said = text[:160]
        return f"{status}, {len(self.shape_requests)} upstream tries, {took:.1f} s: {said}"

    def shape_resets(self, count):
        """`count` streamed chats at once, each answered BIG_429 at every try; every other client
        resets its connection at a moment spread over the 0 to 2 s the retries take."""
        import random
        import struct
        body = ('{"model":"%s","stream":true,"messages":[{"role":"user","content":"hi"}]}' % MODEL).encode()
        lock, statuses = threading.Lock(), {}
        self.shape_requests.clear()

        def client(i):
            status = "reset"
            try:
                s = socket.create_connection(("127.0.0.1", self.port), timeout=60)
                s.sendall((f"POST {CHAT} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                           f"Connection: close\r\nContent-Length: {len(body)}\r\n\r\n").encode() + body)
                if i % 2:
                    time.sleep(random.uniform(0.0, 2.0))
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                else:
                    data = b""
                    while True:
                        more = s.recv(65536)
                        if not more:
                            break
                        data += more
                    status = int(data[9:12]) if data.startswith(b"HTTP/1.1 ") else None
                s.close()
            except OSError as e:
                status = f"error {e.__class__.__name__}"
            with lock:
                statuses[status] = statuses.get(status, 0) + 1

        threads = [threading.Thread(target=client, args=(i,)) for i in range(count)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        alive = self.b.gw.poll() is None
        counts = ", ".join(f"{n} x {st}" for st, n in sorted(statuses.items(), key=lambda i: str(i[0])))
        return (f"{counts}; {len(self.shape_requests)} upstream tries; gateway "
                f"{'alive' if alive else f'ended with {self.b.gw.returncode}'}")

    def case_shape(self):
        """Answers of every family beside an "error" member of false, whole and streamed; a
        streamed chat answered by a 300 KiB 200 JSON body holding a 429, alone and 400 at once
        with every other client resetting. Run it against the sanitizer build too
        (`--build build-test`): a read of such a body that outlives its request aborts there."""
        import subprocess
        r = subprocess.run([self.b.router, "--load-vault"], capture_output=True, text=True, timeout=60,
                           env=dict(self.b.env, GEMINI_API_KEY="bench-gemini"))
        if r.returncode != 0:
            log(f"  --load-vault for Gemini failed: {r.stdout.strip()} {r.stderr.strip()}")
        srv = self.start_shape_upstream()
        origin = f"http://127.0.0.1:{srv.getsockname()[1]}"
        self.with_chains({}, VELMO_UPSTREAM_OPENAI=origin, VELMO_UPSTREAM_ANTHROPIC=origin,
                         VELMO_UPSTREAM_GEMINI_NATIVE=origin)
        for family, (_, model, _, _) in self.SHAPE.items():
            for stream in (False, True):
                self.run_case("shape", f'{family} {"streamed" if stream else "whole"}, "error": false beside the answer',
                              lambda: self.shape_chat(model, stream))
        self.shape_big = True
        self.run_case("shape", "streamed, a 300 KiB 200 JSON body holding a 429 at every try",
                      lambda: self.shape_chat(MODEL, True))
        self.run_case("shape", "400 such streamed chats at once, every other one reset within 2 s",
                      lambda: self.shape_resets(400))
        srv.close()
        self.end_family_cases(srv)

    def case_foldcalls(self):
        """Four folded whole answers at once, each of 400,000 tool calls of one character apiece (past
        the bound), then of 112,000 (just within it); then one answer whose single tool call repeats
        its id, name and provider member in each of 200,000 chunks (the repeats add nothing to what
        is held). Each on a fresh gateway."""
        srv = self.start_fold_upstream()
        self.fold_head = b'data: {"choices":[{"index":0,"delta":{"role":"assistant","content":""}}]}\n\n'
        self.fold_piece = lambda n: (b'data: {"choices":[{"index":0,"delta":{"tool_calls":[{"index":%d,"id":"c",'
                                     b'"type":"function","function":{"name":"f","arguments":"a"}}]}}]}\n\n' % n)
        self.fold_tail = (b'data: {"choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}]}\n\n'
                          b'data: [DONE]\n\n')
        self.fold_most = 1 << 40
        for count in (400_000, 112_000):
            self.fold_count = count
            self.restart_gateway(VELMO_UPSTREAM_TOGETHER=f"http://127.0.0.1:{srv.getsockname()[1]}")
            self.run_case("foldcalls", f"4 whole chats at once, each folded from {count:,} one-character tool calls",
                          lambda: self.fold_chats(4))
        signature = b"s" * 300
        self.fold_piece = (b'data: {"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"call_0123456789abcdef0123",'
                           b'"type":"function","function":{"name":"get_the_weather_of_a_city","arguments":"a"},'
                           b'"extra_content":{"google":{"thought_signature":"' + signature + b'"}}}]}}]}\n\n')
        self.fold_count = 200_000
        self.restart_gateway(VELMO_UPSTREAM_TOGETHER=f"http://127.0.0.1:{srv.getsockname()[1]}")
        self.run_case("foldcalls", "whole chat of one tool call whose 200,000 chunks repeat its id, name "
                                   "and a 300-byte extra_content", self.fold_chat)
        srv.close()
        self.restart_gateway(VELMO_UPSTREAM_TOGETHER=f"http://127.0.0.1:{self.b.mock_port}")

    CASES = ["preview", "idle", "bodies", "announced", "trickle", "halfclose", "fair", "upstream", "wide", "bigwhole",
             "forward", "nonjson", "stop", "grace", "smallbodies", "resets", "errors", "drainclose"]

    def table(self):
        print("| case | attack | outcome | s | RSS before → peak → after (MB) | fds before → after "
              "| slowest /health (s) | /health over 100 ms | /health failures |")
        print("|---|---|---|---|---|---|---|---|---|")
        for r in self.rows:
            print(f"| {r['case']} | {r['what']} | {r['outcome']} | {r['seconds']} | {r['rss_before_mb']} → "
                  f"{r['rss_peak_mb']} → {r['rss_after_mb']} | {r['fds_before']} → {r['fds_after']} | "
                  f"{r['health_worst_s']} | {r.get('health_slow', '-')} | {r['health_failures']} |")

    # The fallback-chain cases: chain500 takes about 3.5 minutes, each of the two silent ones 10.
    CASES += ["chainskip", "chain500", "chainsilent", "chainsilentstream"]
    CASES += ["foldendless", "foldtools", "foldcalls"]
    # The stream-opening cases: openings and slowfirst take about 1.5 minutes together, stall 3.
    CASES += ["openings", "slowfirst", "stall"]
    # Answers whose connection is reset or held open after their end: under a minute (about 6
    # minutes on a gateway that reads past the end).
    CASES += ["afterend"]
    CASES += ["shape"]


def raise_own_nofile():
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--watch":
        return watch_main(int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]))
    raise_own_nofile()
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--build", required=True, help="the Release build folder")
    ap.add_argument("--case", action="append", choices=Abuse.CASES, help="run only these cases")
    args = ap.parse_args()
    a = Abuse(args)
    try:
        a.setup()
        for name in args.case or Abuse.CASES:
            getattr(a, "case_" + name)()
    finally:
        a.b.stop_all()
    a.table()


if __name__ == "__main__":
    main()
