#!/usr/bin/env python3
"""Runs the command lines of README.md as a user pastes them, on loopback, with a private HOME.

    python3 tests/e2e/readme_commands.py

1. `./scripts/serve.sh --serve PORT` with no display: it builds what is missing, then GET /health
   must answer 200 and GET /v1/models must list the catalog; SIGTERM must end it with status 0.
2. The README's `--load-vault` line, exactly as written (its placeholder keys are the keys), stores
   the keys from the environment in the vault; the README's `--serve 8787` line then serves with them
   against a mock upstream standing in for every provider, and the README's curl example streams an
   answer through it. The mock accepts only the keys the `--load-vault` line stored.

The only change made to a README line is its port: 8787 becomes a free port, so that a gateway the
user runs does not interfere. Prints "N passed, N failed" and exits non-zero on any failure.
"""

import http.client
import http.server
import json
import os
import re
import shlex
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
README = os.path.join(ROOT, "README.md")
# Building Release from nothing on a 2-core machine takes a while; serve.sh builds before it serves.
SERVE_START_LIMIT = float(os.environ.get("VELMO_README_SERVE_LIMIT", "1800"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def readme_command_lines():
    """The lines of README.md's indented code blocks, with continuation lines joined."""
    lines, pending = [], ""
    for raw in open(README, encoding="utf-8").read().splitlines():
        if not raw.startswith("    "):
            pending = ""
            continue
        text = raw.strip()
        if text.endswith("\\"):
            pending += text[:-1] + " "
            continue
        lines.append(pending + text)
        pending = ""
    return lines


def readme_line(predicate, what):
    for line in readme_command_lines():
        if predicate(line):
            return line
    raise SystemExit(f"README.md has no {what} line")


def clean_env(home, **extra):
    """An environment with no display, no provider keys and no upstream overrides of the caller's."""
    env = {k: v for k, v in os.environ.items()
           if not k.endswith("_API_KEY") and not k.startswith("VELMO_") and not k.startswith("XDG_")
           and k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
    env["HOME"] = home
    # The build that serve.sh may run keeps using the caller's compiler cache, not one in the new HOME.
    env.setdefault("CCACHE_DIR", os.environ.get("CCACHE_DIR") or os.path.expanduser("~/.cache/ccache"))
    env.update(extra)
    return env


def get(port, path, timeout=5):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        c.request("GET", path)
        r = c.getresponse()
        return r.status, r.read()
    finally:
        c.close()


def wait_for_health(port, proc, limit):
    deadline = time.time() + limit
    while time.time() < deadline:
        if proc.poll() is not None:
            return False
        try:
            if get(port, "/health", timeout=2)[0] == 200:
                return True
        except OSError:
            pass
        time.sleep(0.25)
    return False


def stop(proc, limit=15):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    try:
        return proc.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return None


class MockUpstream(http.server.ThreadingHTTPServer):
    """Answers OpenAI chat completions and Anthropic messages, streamed or whole, to the right key."""

    def __init__(self, keys):
        self.keys = keys  # provider -> the key it accepts
        self.seen = []  # (provider, path, authorised)
        super().__init__(("127.0.0.1", 0), MockHandler)


class MockHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))) or b"{}")
        if self.path.endswith("/messages"):
            provider, key = "anthropic", self.headers.get("x-api-key", "")
        else:
            provider, key = "openai", self.headers.get("Authorization", "").removeprefix("Bearer ")
        authorised = key == self.server.keys.get(provider)
        self.server.seen.append((provider, self.path, authorised))
        if not authorised:
            return self.send(401, "application/json", b'{"error":{"message":"invalid x-api-key"}}')
        if provider == "anthropic" and body.get("stream"):
            events = [
                ("message_start", {"type": "message_start", "message": {
                    "id": "msg_1", "type": "message", "role": "assistant", "model": body.get("model"),
                    "content": [], "usage": {"input_tokens": 9, "output_tokens": 1}}}),
                ("content_block_start", {"type": "content_block_start", "index": 0,
                                         "content_block": {"type": "text", "text": ""}}),
                ("content_block_delta", {"type": "content_block_delta", "index": 0,
                                         "delta": {"type": "text_delta", "text": "Hello from the mock"}}),
                ("content_block_stop", {"type": "content_block_stop", "index": 0}),
                ("message_delta", {"type": "message_delta", "delta": {"stop_reason": "end_turn"},
                                   "usage": {"output_tokens": 4}}),
                ("message_stop", {"type": "message_stop"}),
            ]
            data = "".join(f"event: {e}\ndata: {json.dumps(d)}\n\n" for e, d in events).encode()
            return self.send(200, "text/event-stream", data)
        if provider == "anthropic":
            return self.send(200, "application/json", json.dumps({
                "id": "msg_1", "type": "message", "role": "assistant", "model": body.get("model"),
                "content": [{"type": "text", "text": "Hello from the mock"}], "stop_reason": "end_turn",
                "usage": {"input_tokens": 9, "output_tokens": 4}}).encode())
        return self.send(200, "application/json", json.dumps({
            "id": "chatcmpl-1", "object": "chat.completion", "created": 1, "model": body.get("model"),
            "choices": [{"index": 0, "message": {"role": "assistant", "content": "Hello from the mock"},
                         "finish_reason": "stop"}],
            "usage": {"prompt_tokens": 9, "completion_tokens": 4, "total_tokens": 13}}).encode())

    def send(self, status, content_type, data):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, ok, what, detail=""):
        if ok:
            self.passed += 1
            print(f"ok    {what}")
        else:
            self.failed += 1
            print(f"FAIL  {what}" + (f": {detail}" if detail else ""))
        return ok


def run_serve_script(checks, home):
    port = free_port()
    print(f"-- ./scripts/serve.sh --serve {port} (no display; builds Release first when needed)")
    proc = subprocess.Popen(["./scripts/serve.sh", "--serve", str(port)], cwd=ROOT, env=clean_env(home),
                            stdin=subprocess.DEVNULL)
    try:
        if not checks.check(wait_for_health(port, proc, SERVE_START_LIMIT), "serve.sh answers GET /health with 200",
                            f"exit status {proc.poll()}"):
            return
        status, body = get(port, "/v1/models")
        ids = [m.get("id") for m in json.loads(body).get("data", [])] if status == 200 else []
        checks.check(status == 200 and len(ids) >= 100 and "anthropic/claude-sonnet-5" in ids,
                     "GET /v1/models lists the catalog", f"status {status}, {len(ids)} models")
    finally:
        code = stop(proc)
        checks.check(code == 0, "SIGTERM ends serve.sh with status 0", f"status {code}")


def run_readme_lines(checks, home):
    load_line = readme_line(lambda l: "--load-vault" in l and "velmo-router" in l, "--load-vault")
    serve_line = readme_line(lambda l: re.search(r"velmo-router --serve \d+$", l), "--serve PORT")
    curl_line = readme_line(lambda l: l.startswith("curl ") and "/v1/chat/completions" in l, "curl example")
    keys = dict(re.findall(r"\b([A-Z]+)_API_KEY=(\S+)", load_line))
    checks.check("OPENAI" in keys and "ANTHROPIC" in keys, "the --load-vault line sets OpenAI and Anthropic keys")

    print(f"-- {load_line}")
    done = subprocess.run(["bash", "-c", load_line], cwd=ROOT, env=clean_env(home), stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=60)
    vault = os.path.join(home, ".local", "share", "VelmoRouter", "vault.vl")
    checks.check(done.returncode == 0 and os.path.isfile(vault), "--load-vault stores the keys in the vault",
                 f"status {done.returncode}: {done.stderr.strip()}")

    mock = MockUpstream({"openai": keys.get("OPENAI"), "anthropic": keys.get("ANTHROPIC")})
    threading.Thread(target=mock.serve_forever, daemon=True).start()
    origin = f"http://127.0.0.1:{mock.server_address[1]}"
    port = free_port()
    serve = serve_line.replace("8787", str(port))
    print(f"-- {serve}  (every provider at {origin})")
    proc = subprocess.Popen(["bash", "-c", "exec " + serve], cwd=ROOT, stdin=subprocess.DEVNULL,
                            env=clean_env(home, VELMO_UPSTREAM_OPENAI=origin, VELMO_UPSTREAM_ANTHROPIC=origin))
    try:
        if not checks.check(wait_for_health(port, proc, 60), "the --serve line answers GET /health"):
            return
        curl = curl_line.replace("8787", str(port))
        print(f"-- {curl}")
        out = subprocess.run(["bash", "-c", curl + " --silent --show-error --max-time 30"], cwd=ROOT,
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        text = "".join(json.loads(l[6:])["choices"][0]["delta"].get("content") or ""
                       for l in out.stdout.splitlines() if l.startswith("data: {"))
        checks.check(out.returncode == 0 and text == "Hello from the mock" and "data: [DONE]" in out.stdout,
                     "the curl example streams the answer", f"status {out.returncode}: {out.stdout[:300]}")
        checks.check(("anthropic", "/v1/messages", True) in mock.seen,
                     "the gateway called the provider with the key from the vault", str(mock.seen))
        status, body = post_json(port, {"model": "openai/gpt-4o-mini",
                                        "messages": [{"role": "user", "content": "Hello"}]})
        checks.check(status == 200 and b"Hello from the mock" in body, "a whole answer with the OpenAI key",
                     f"status {status}: {body[:300]!r}")
    finally:
        code = stop(proc)
        checks.check(code == 0, "SIGTERM ends --serve with status 0", f"status {code}")
        mock.shutdown()


def post_json(port, body):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        c.request("POST", "/v1/chat/completions", json.dumps(body), {"Content-Type": "application/json"})
        r = c.getresponse()
        return r.status, r.read()
    finally:
        c.close()


def main():
    checks = Checks()
    with tempfile.TemporaryDirectory(prefix="velmo-readme-") as home:
        run_serve_script(checks, home)
    with tempfile.TemporaryDirectory(prefix="velmo-readme-") as home:
        run_readme_lines(checks, home)
    print(f"readme-commands: {checks.passed} passed, {checks.failed} failed")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
