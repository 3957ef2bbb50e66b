#!/usr/bin/env python3
"""Runs the gateway measurements against the mock upstream and prints one table.

Started by bench/run.sh after the Release build. Everything runs on loopback in a temporary
HOME/XDG_DATA_HOME with its own machine id, so the user's data folder and vault are never touched.
Every end-to-end figure is set against the same mock reached directly in the same run.
"""

import argparse
import json
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

PROVIDERS = ["openai", "anthropic", "xai", "mistral", "gemini", "qwen", "deepseek", "kimi",
             "perplexity", "together", "deepinfra", "cerebras"]
OPENAI_MODEL = "gpt-4o-mini"
CLK_TCK = os.sysconf("SC_CLK_TCK")


def log(msg):
    print(f"[bench] {msg}", file=sys.stderr, flush=True)


def completion_body(model):
    return json.dumps({"model": model,
                       "messages": [{"role": "system", "content": "You are terse."},
                                    {"role": "user", "content": "Say hello."}],
                       "max_tokens": 16}, separators=(",", ":"))


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # After the command name: state is field 3, utime 14 and stime 15 (1-based, whole line).
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def raise_nofile():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = hard if hard != resource.RLIM_INFINITY else 65536
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))


def parse_pairs(text):
    out = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) == 2:
            try:
                out[parts[0]] = float(parts[1])
            except ValueError:
                pass
    return out


class Bench:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.router = os.path.join(self.build, "velmo-router")
        self.mock_bin = os.path.join(self.build, "bench", "velmo_mock_upstream")
        self.client = os.path.join(self.build, "bench", "velmo_bench_client")
        self.lua = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wrk_post.lua")
        self.tmp = tempfile.mkdtemp(prefix="velmo-bench-")
        self.procs = []
        self.results = {}
        self.notes = []

    # --- processes -------------------------------------------------------------------------

    def start(self, argv, env, ready, what, timeout=30):
        """Starts a process and waits until a line of its standard output matches `ready`.
        Its output goes to files, so a chatty process can never block on a full pipe."""
        name = f"{os.path.basename(argv[0])}.{len(self.procs)}"
        out_path = os.path.join(self.tmp, name + ".out")
        err_path = os.path.join(self.tmp, name + ".err")
        with open(out_path, "w") as out, open(err_path, "w") as err:
            p = subprocess.Popen(argv, env=env, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                 preexec_fn=raise_nofile)
        self.procs.append(p)
        deadline = time.time() + timeout
        while time.time() < deadline:
            with open(out_path) as f:
                m = re.search(ready, f.read())
            if m:
                return p, m
            if p.poll() is not None:
                with open(err_path) as f:
                    raise SystemExit(f"{what} exited before it was ready (status {p.returncode}): {f.read().strip()}")
            time.sleep(0.05)
        raise SystemExit(f"{what} did not become ready in {timeout} s")

    def start_relay(self):
        """A byte relay to the mock (socat, one process per connection, no HTTP at all): what one
        more loopback hop costs on this machine. Its port, or None without socat."""
        if not shutil.which("socat"):
            self.notes.append("socat not installed: no plain-relay reference row")
            return None
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        p = subprocess.Popen(["socat", f"TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr,fork,nodelay",
                              f"TCP:127.0.0.1:{self.mock_port},nodelay"],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(p)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return port
            except OSError:
                time.sleep(0.05)
        self.notes.append("socat did not start: no plain-relay reference row")
        return None

    @staticmethod
    def stop(p):
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def stop_all(self):
        for p in reversed(self.procs):
            self.stop(p)
        self.procs.clear()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run_client(self, *argv, timeout=900):
        r = subprocess.run([self.client, *map(str, argv)], capture_output=True, text=True,
                           timeout=timeout, preexec_fn=raise_nofile)
        if r.returncode != 0:
            raise SystemExit(f"bench client {argv[0]} failed: {r.stderr.strip()}")
        return parse_pairs(r.stdout)

    def wrk(self, url, body, seconds, pid=None):
        env = dict(os.environ, WRK_BODY=body)
        argv = ["wrk", f"-t{self.args.wrk_threads}", f"-c{self.args.connections}", "-s", self.lua,
                "--timeout", "5s", "-d", f"{seconds}s", url]
        cpu0 = cpu_seconds(pid) if pid else 0
        r = subprocess.run(argv, capture_output=True, text=True, env=env, timeout=900)
        cpu1 = cpu_seconds(pid) if pid else 0
        if r.returncode != 0:
            raise SystemExit(f"wrk failed: {r.stderr.strip() or r.stdout.strip()}")
        out = r.stdout
        m = re.search(r"(\d+) requests in ([\d.]+)(\w+)", out)
        rps = re.search(r"Requests/sec:\s+([\d.]+)", out)
        if not m or not rps:
            raise SystemExit(f"unexpected wrk output:\n{out}")
        bad = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
        errors = re.search(r"Socket errors: (.*)", out)
        return {"requests": int(m.group(1)), "rps": float(rps.group(1)), "cpu_s": cpu1 - cpu0,
                "non2xx": int(bad.group(1)) if bad else 0,
                "socket_errors": errors.group(1).strip() if errors else ""}

    def wrk_count(self, url, body, count, rps=1000.0):
        """wrk runs for a time, not a count: runs until at least `count` requests were answered."""
        sent, rps, runs = 0, max(rps, 100.0), []
        while sent < count:
            seconds = max(1, min(600, int((count - sent) / rps + 0.999)))
            run = self.wrk(url, body, seconds=seconds)
            runs.append(run)
            sent += run["requests"]
            rps = max(run["rps"], 100.0)
        return {"requests": sent, "rps": rps, "non2xx": sum(r["non2xx"] for r in runs),
                "socket_errors": "; ".join(r["socket_errors"] for r in runs if r["socket_errors"])}

    # --- set-up ------------------------------------------------------------------------------

    def setup(self):
        home = os.path.join(self.tmp, "home")
        data = os.path.join(self.tmp, "data")
        os.makedirs(home)
        os.makedirs(data)
        machine_id = os.path.join(self.tmp, "machine-id")
        with open(machine_id, "w") as f:
            f.write(os.urandom(16).hex() + "\n")

        # The user's own upstream overrides, keys and proxies must not leak in; the event-loop size
        # may be set on purpose.
        env = {k: v for k, v in os.environ.items()
               if (not k.startswith("VELMO_") or k == "VELMO_EVENT_LOOP_THREADS")
               and not k.endswith("_API_KEY")
               and k.lower() not in ("http_proxy", "https_proxy", "all_proxy")}
        env.update(HOME=home, XDG_DATA_HOME=data, VELMO_MACHINE_ID_FILE=machine_id, NO_PROXY="*")

        self.mock, m = self.start([self.mock_bin, "--threads", str(self.args.mock_threads)], env,
                                  r"listening on 127\.0\.0\.1:(\d+)", "the mock upstream")
        self.mock_port = int(m.group(1))
        origin = f"http://127.0.0.1:{self.mock_port}"
        for p in PROVIDERS:
            env[f"VELMO_UPSTREAM_{p.upper()}"] = origin
        env["VELMO_UPSTREAM_GEMINI_NATIVE"] = origin
        self.env = env

        r = subprocess.run([self.router, "--load-vault"], capture_output=True, text=True, timeout=60,
                           env=dict(env, OPENAI_API_KEY="sk-bench-openai",
                                    ANTHROPIC_API_KEY="sk-ant-bench"))
        if r.returncode != 0 or "Vault updated" not in r.stdout:
            raise SystemExit(f"--load-vault failed ({r.returncode}): {r.stdout.strip()} {r.stderr.strip()}")

        self.start_gateway()
        log(f"mock upstream on :{self.mock_port}, gateway pid {self.gw.pid} on :{self.gw_port}, "
            f"temporary data in {self.tmp}")

    def start_gateway(self):
        self.gw_port = free_port()
        prefix = self.args.gateway_prefix.split() if self.args.gateway_prefix else []
        self.gw, _ = self.start(prefix + [self.router, "--serve", str(self.gw_port)], self.env,
                                r"serving on http://127\.0\.0\.1:\d+/v1", "velmo-router --serve",
                                timeout=120 if prefix else 30)

    def smoke(self):
        """One whole and one streamed request through the gateway, checked for content."""
        import http.client
        c = http.client.HTTPConnection("127.0.0.1", self.gw_port, timeout=30)
        c.request("POST", "/v1/chat/completions", completion_body("openai/" + OPENAI_MODEL),
                  {"Content-Type": "application/json"})
        r = c.getresponse()
        body = r.read().decode()
        if r.status != 200 or "Hello from the mock upstream." not in body:
            raise SystemExit(f"the gateway did not relay the mock's completion: {r.status} {body[:300]}")
        c.request("POST", "/v1/chat/completions", json.dumps({
            "model": "anthropic/claude-haiku-4-5-20251001", "stream": True, "max_tokens": 16,
            "messages": [{"role": "user", "content": "mock-chunks=3"}]}),
            {"Content-Type": "application/json"})
        r = c.getresponse()
        body = r.read().decode()
        if r.status != 200 or body.count('"content":"tok "') != 3 or "data: [DONE]" not in body:
            raise SystemExit(f"the gateway did not relay the mock's stream: {r.status} {body[:500]}")
        c.close()

    # --- measurements ------------------------------------------------------------------------

    def measure(self):
        a = self.args
        res = self.results
        res["machine"] = {"cores": os.cpu_count(), "load_start": load_average()}
        time.sleep(1.0)
        res["rss_idle_kb"] = rss_kb(self.gw.pid)
        res["mock_rss_idle_kb"] = rss_kb(self.mock.pid)
        self.smoke()

        log("latency at concurrency 1")
        res["latency"] = self.run_client("latency", "--direct", self.mock_port, "--gateway", self.gw_port,
                                         "--requests", a.latency_requests, "--warmup", a.latency_requests // 10)

        log(f"  {res['latency']}")
        relay = self.start_relay()
        if relay:
            log("latency at concurrency 1 through a plain TCP relay (socat), for reference")
            res["relay_latency"] = self.run_client("latency", "--direct", self.mock_port, "--gateway", relay,
                                                   "--requests", a.latency_requests,
                                                   "--warmup", a.latency_requests // 10)
            log(f"  {res['relay_latency']}")
        log("streaming: first event and relay rate")
        res["stream"] = self.run_client("stream", "--direct", self.mock_port, "--gateway", self.gw_port,
                                        "--chunks", a.chunks, "--runs", a.stream_runs,
                                        "--ttfb-requests", a.latency_requests // 10)

        log(f"  {res['stream']}")
        log(f"throughput at concurrency {a.connections}")
        direct_url = f"http://127.0.0.1:{self.mock_port}/v1/chat/completions"
        gw_url = f"http://127.0.0.1:{self.gw_port}/v1/chat/completions"
        direct_body = completion_body(OPENAI_MODEL)
        gw_body = completion_body("openai/" + OPENAI_MODEL)
        self.wrk(gw_url, gw_body, seconds=2)  # warm-up
        res["wrk_direct"] = self.wrk(direct_url, direct_body, seconds=a.seconds, pid=self.mock.pid)
        res["wrk_gateway"] = self.wrk(gw_url, gw_body, seconds=a.seconds, pid=self.gw.pid)

        log(f"  direct {res['wrk_direct']}; gateway {res['wrk_gateway']}")
        log(f"memory over {a.memory_requests} requests")
        time.sleep(1.0)
        before = rss_kb(self.gw.pid)
        run = self.wrk_count(gw_url, gw_body, a.memory_requests, res["wrk_gateway"]["rps"])
        time.sleep(1.0)
        after = rss_kb(self.gw.pid)
        res["memory_run"] = dict(run, rss_before_kb=before, rss_after_kb=after)

        log(f"  {res['memory_run']}")
        # The open-streams figure is taken on a fresh gateway, so that the records and the heap
        # left by the request phases above do not count.
        log(f"{a.streams} open streams, on a freshly started gateway")
        self.stop(self.gw)
        self.start_gateway()
        time.sleep(1.0)
        res["rss_fresh_idle_kb"] = rss_kb(self.gw.pid)
        res["hold"] = self.run_client("hold", "--gateway", self.gw_port, "--pid", self.gw.pid,
                                      "--streams", a.streams)
        time.sleep(2.0)
        res["rss_after_streams_closed_kb"] = rss_kb(self.gw.pid)
        res["machine"]["load_end"] = load_average()

    def descriptors(self):
        """Open descriptors of the gateway, and how many of them are connections to the mock
        (libcurl's pool of idle upstream connections, kept for reuse)."""
        fd_dir = f"/proc/{self.gw.pid}/fd"
        inodes = set()
        count = 0
        for fd in os.listdir(fd_dir):
            count += 1
            try:
                target = os.readlink(os.path.join(fd_dir, fd))
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
        upstream = 0
        for table in ("/proc/net/tcp", "/proc/net/tcp6"):
            try:
                with open(table) as f:
                    next(f)
                    for line in f:
                        parts = line.split()
                        if parts[9] in inodes and int(parts[2].split(":")[1], 16) == self.mock_port:
                            upstream += 1
            except OSError:
                pass
        return count, upstream

    def soak(self):
        """A bounded soak: RSS and descriptors after 10,000 and after --soak requests at c=64."""
        a, res = self.args, self.results
        res["machine"] = {"cores": os.cpu_count(), "load_start": load_average()}
        time.sleep(1.0)
        fds_idle, _ = self.descriptors()
        res["soak"] = {"fds_idle": fds_idle, "rss_idle_kb": rss_kb(self.gw.pid)}
        url = f"http://127.0.0.1:{self.gw_port}/v1/chat/completions"
        body = completion_body("openai/" + OPENAI_MODEL)
        started = time.time()
        first = self.wrk_count(url, body, 10_000, rps=1e9)  # one 1-second run: about 10,000 or more
        time.sleep(1.0)
        fds, upstream = self.descriptors()
        res["soak"].update(requests_first=first["requests"], rss_first_kb=rss_kb(self.gw.pid),
                           fds_first=fds, upstream_first=upstream)
        log(f"after {first['requests']:,} requests: {res['soak']}")
        rest = self.wrk_count(url, body, a.soak - first["requests"], first["rps"])
        time.sleep(2.0)
        fds, upstream = self.descriptors()
        total = first["requests"] + rest["requests"]
        res["soak"].update(requests=total, rss_kb=rss_kb(self.gw.pid), fds=fds, upstream=upstream,
                           non2xx=first["non2xx"] + rest["non2xx"], seconds=round(time.time() - started, 1))
        res["machine"]["load_end"] = load_average()
        s = res["soak"]
        print(f"\nsoak: {total:,} whole completions at c={a.connections} in {s['seconds']} s "
              f"({s['non2xx']} not 2xx)")
        print(f"  RSS idle {s['rss_idle_kb'] / 1024:.1f} MB; after {s['requests_first']:,} requests "
              f"{s['rss_first_kb'] / 1024:.1f} MB; after {total:,} {s['rss_kb'] / 1024:.1f} MB "
              f"({(s['rss_kb'] - s['rss_first_kb']) / 1024:+.1f} MB; target within 10 MB)")
        print(f"  descriptors idle {s['fds_idle']}; after {s['requests_first']:,} requests {s['fds_first']} "
              f"({s['upstream_first']} pooled upstream connections); after {total:,} {s['fds']} "
              f"({s['upstream']} pooled upstream connections): "
              f"{s['fds'] - s['upstream'] - s['fds_idle']:+d} besides the pool")
        print(f"machine: {os.cpu_count()} cores; load average {res['machine']['load_start']} at start, "
              f"{res['machine']['load_end']} at end")

    # --- report ------------------------------------------------------------------------------

    def table(self):
        r = self.results
        lat, st = r["latency"], r["stream"]
        wd, wg, mem = r["wrk_direct"], r["wrk_gateway"], r["memory_run"]
        rows = []

        def row(name, direct, gateway, figure, target, met):
            rows.append((name, direct, gateway, figure, target, "yes" if met else "NO" if met is not None else "-"))

        add50 = lat["gateway_p50_us"] - lat["direct_p50_us"]
        add99 = lat["gateway_p99_us"] - lat["direct_p99_us"]
        row("1. whole completion, c=1, p50", f"{lat['direct_p50_us']:.0f} us", f"{lat['gateway_p50_us']:.0f} us",
            f"+{add50:.0f} us", "<= 100 us", add50 <= 100)
        row("   whole completion, c=1, p99", f"{lat['direct_p99_us']:.0f} us", f"{lat['gateway_p99_us']:.0f} us",
            f"+{add99:.0f} us", "<= 500 us", add99 <= 500)

        if "relay_latency" in r:
            rl = r["relay_latency"]
            radd = rl["gateway_p50_us"] - rl["direct_p50_us"]
            row("   (reference) plain TCP relay, c=1, p50", f"{rl['direct_p50_us']:.0f} us",
                f"{rl['gateway_p50_us']:.0f} us", f"+{radd:.0f} us: one more hop, no HTTP", "-", None)

        gw_cpu_us = wg["cpu_s"] / max(wg["requests"], 1) * 1e6
        mock_cpu_us = wd["cpu_s"] / max(wd["requests"], 1) * 1e6
        row(f"2. throughput, c={self.args.connections} keep-alive", f"{wd['rps']:,.0f} req/s",
            f"{wg['rps']:,.0f} req/s", f"x{wg['rps'] / wd['rps']:.2f} of direct",
            ">= 40,000 req/s", wg["rps"] >= 40000 or gw_cpu_us <= 75)
        row("   CPU per request (process)", f"{mock_cpu_us:.1f} us (mock)", f"{gw_cpu_us:.1f} us",
            f"x{gw_cpu_us / mock_cpu_us:.1f} of the mock" if mock_cpu_us > 0 else "-",
            "or <= 75 us", gw_cpu_us <= 75 or wg["rps"] >= 40000)

        t50 = st["ttfb_gateway_p50_us"] - st["ttfb_direct_p50_us"]
        t99 = st["ttfb_gateway_p99_us"] - st["ttfb_direct_p99_us"]
        row("3. stream, first event, p50", f"{st['ttfb_direct_p50_us']:.0f} us", f"{st['ttfb_gateway_p50_us']:.0f} us",
            f"+{t50:.0f} us", "<= 250 us", t50 <= 250)
        row("   stream, first event, p99", f"{st['ttfb_direct_p99_us']:.0f} us", f"{st['ttfb_gateway_p99_us']:.0f} us",
            f"+{t99:.0f} us", "-", None)
        chunks = st["stream_gateway_chunks"]
        d_rate = st["stream_direct_events"] / (st["stream_direct_best_us"] / 1e6)
        g_rate = chunks / (st["stream_gateway_best_us"] / 1e6)
        g_med = chunks / (st["stream_gateway_median_us"] / 1e6)
        row(f"   relay of {int(st['stream_upstream_deltas']):,} deltas (best run)", f"{d_rate:,.0f} events/s",
            f"{g_rate:,.0f} chunks/s", f"x{g_rate / d_rate:.2f} of direct; median {g_med:,.0f}/s",
            ">= 200,000 /s", g_rate >= 200000)

        row("4. RSS idle", f"{r['mock_rss_idle_kb'] / 1024:.1f} MB (mock)", f"{r['rss_idle_kb'] / 1024:.1f} MB",
            "-", "<= 30 MB", r["rss_idle_kb"] <= 30 * 1024)
        hold = r["hold"]
        row(f"   RSS with {int(hold['held_streams']):,} open streams", "-", f"{hold['held_rss_kb'] / 1024:.1f} MB",
            f"+{(hold['held_rss_kb'] - r['rss_fresh_idle_kb']) / hold['held_streams']:.1f} KB per stream over idle",
            "<= 150 MB", hold["held_rss_kb"] <= 150 * 1024)
        growth = (mem["rss_after_kb"] - mem["rss_before_kb"]) * 1024 / max(mem["requests"], 1)
        row(f"   RSS after {mem['requests']:,} more requests", f"{mem['rss_before_kb'] / 1024:.1f} MB before",
            f"{mem['rss_after_kb'] / 1024:.1f} MB", f"{growth:+.0f} bytes per request",
            "no growth (soak: --soak)", None)

        headers = ("measure", "direct (mock)", "through gateway", "figure", "target", "met")
        widths = [max(len(str(x[i])) for x in rows + [headers]) for i in range(len(headers))]
        line = "  ".join("-" * w for w in widths)
        print()
        print("  ".join(h.ljust(w) for h, w in zip(headers, widths)))
        print(line)
        for x in rows:
            print("  ".join(str(v).ljust(w) for v, w in zip(x, widths)))
        print(line)
        m = r["machine"]
        print(f"machine: {m['cores']} cores; load average {m['load_start']} at start, {m['load_end']} at end")
        for w, name in ((wd, "direct"), (wg, "gateway"), (mem, "memory run")):
            if w["non2xx"] or w["socket_errors"]:
                print(f"warning: wrk {name}: {w['non2xx']} non-2xx answers; socket errors: {w['socket_errors']}")
        print(f"RSS {r['rss_after_streams_closed_kb'] / 1024:.1f} MB two seconds after the open streams closed")


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--build", required=True, help="the Release build folder")
    ap.add_argument("--latency-requests", type=int, default=5000)
    ap.add_argument("--chunks", type=int, default=10000)
    ap.add_argument("--stream-runs", type=int, default=7)
    ap.add_argument("--seconds", type=int, default=10, help="length of each throughput run")
    ap.add_argument("--connections", type=int, default=64)
    ap.add_argument("--wrk-threads", type=int, default=4)
    ap.add_argument("--mock-threads", type=int, default=4)
    ap.add_argument("--memory-requests", type=int, default=200000)
    ap.add_argument("--streams", type=int, default=1000)
    ap.add_argument("--json", help="also write the raw results to this file")
    ap.add_argument("--setup-only", action="store_true",
                    help="start the mock and the gateway, print their ports, and wait (for profiling)")
    ap.add_argument("--soak", type=int, metavar="N",
                    help="only the bounded soak: RSS and descriptors after 10,000 and after N requests")
    ap.add_argument("--gateway-prefix",
                    help="with --setup-only: a command line the gateway runs under (e.g. valgrind ...)")
    args = ap.parse_args()
    if shutil.which("wrk") is None:
        raise SystemExit("wrk is not installed (bench/run.sh installs it)")

    # A terminated driver still stops the mock and the gateway it started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    b = Bench(args)
    try:
        b.setup()
        if args.setup_only:
            print(f"mock_port={b.mock_port} gateway_port={b.gw_port} gateway_pid={b.gw.pid} "
                  f"mock_pid={b.mock.pid}", flush=True)
            signal.pause()
            return
        if args.soak:
            b.soak()
        else:
            b.measure()
    finally:
        b.stop_all()
    if not args.soak:
        b.table()
    if args.json:
        with open(args.json, "w") as f:
            json.dump(b.results, f, indent=2)


if __name__ == "__main__":
    main()
