#!/usr/bin/env bash
# Desktop application figures, Release build: time from process start to the first painted main
# window (median of several launches), and the CPU the process uses while its window sits idle on
# the Dashboard, with the server stopped and with it running (the Dashboard then reads the usage
# meter every second and counts the uptime). Runs on a virtual X display when xvfb-run is installed, else on Qt's offscreen
# platform. Uses a private HOME, so it never touches your settings or data folder.
# With TRAFFIC_SECONDS, a third idle period follows that many seconds of chats (about 80 a minute,
# relayed to velmo_mock_upstream), so the Dashboard's chart is full of traffic while it sits idle.
#   bench/desktop.sh [LAUNCHES] [IDLE_SECONDS] [TRAFFIC_SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
launches=${1:-7}
idle=${2:-20}
traffic=${3:-0}

build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMO_BUILD_TESTS=OFF -DVELMO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target velmo-router velmo_mock_upstream >/dev/null
binary=$PWD/$build/velmo-router
mock=$PWD/$build/bench/velmo_mock_upstream

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/runtime"
export HOME=$home XDG_RUNTIME_DIR=$home/runtime XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data
export DBUS_SESSION_BUS_ADDRESS=unix:path=$home/no-bus
if command -v xvfb-run >/dev/null 2>&1; then
  platform="xvfb"
  run() { xvfb-run -a -s "-screen 0 1600x1000x24" "$@"; }
else
  platform="offscreen"
  export QT_QPA_PLATFORM=offscreen
  run() { "$@"; }
fi

# Each launch prints "first-paint-ms N" once its window has painted, and is then ended (SIGTERM
# quits it as the Quit command does).
measure_once() {
  VELMO_STARTUP_PROBE=1 run bash -c '
    "$0" 2>"$HOME/probe.log" & app=$!
    for _ in $(seq 200); do grep -q first-paint-ms "$HOME/probe.log" 2>/dev/null && break; sleep 0.05; done
    kill -TERM $app; wait $app || true
    sed -n "s/^first-paint-ms //p" "$HOME/probe.log"' "$binary"
}
measure_once >/dev/null  # warm the file cache
times=()
for _ in $(seq "$launches"); do times+=("$(measure_once)"); done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')

# Idle: the window on the Dashboard (the default section); CPU time over the window. $1 names a
# settings file to start from and $2 the port the server it starts must answer on (both optional);
# $3 the seconds of chats sent to that server before the idle period (optional), with $4 the model.
idle_cpu() {
  run bash -c '
    rm -rf "$XDG_CONFIG_HOME"
    if [ -n "$2" ]; then mkdir -p "$XDG_CONFIG_HOME/VelmoRouter"; cp "$2" "$XDG_CONFIG_HOME/VelmoRouter/VelmoRouter.conf"; fi
    "$0" 2>/dev/null & app=$!
    sleep 3
    if [ -n "$3" ] && ! curl -fsS -o /dev/null "http://127.0.0.1:$3/v1/models"; then
      echo "the server does not answer on :$3" >&2; kill -TERM $app; exit 1
    fi
    if [ "${4:-0}" -gt 0 ]; then
      end=$((SECONDS + $4))
      while [ $SECONDS -lt $end ]; do
        curl -fsS -o /dev/null "http://127.0.0.1:$3/v1/chat/completions" -H "content-type: application/json" \
          -d "{\"model\":\"$5\",\"messages\":[{\"role\":\"user\",\"content\":\"hi\"}]}" ||
          { echo "a chat failed" >&2; kill -TERM $app; exit 1; }
        sleep 0.73
      done
      sleep 2
    fi
    ticks() { awk "{print \$14 + \$15}" /proc/$app/stat; }
    before=$(ticks); sleep "$1"; after=$(ticks)
    kill -TERM $app; wait $app || true
    awk -v b="$before" -v a="$after" -v s="$1" -v hz="$(getconf CLK_TCK)" "BEGIN {printf \"%.2f\", (a - b) / hz / s * 100}"' \
    "$binary" "$idle" "${1:-}" "${2:-}" "${3:-0}" "${4:-}"
}
cpu=$(idle_cpu)

# The same with the server started at launch on a free loopback port.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '[General]\nautoStartServer=true\nserverPort=%s\n' "$port" >"$home/running.conf"
cpu_running=$(idle_cpu "$home/running.conf" "$port")

# The same after TRAFFIC_SECONDS of chats through the mock upstream (a provider key in the vault).
if [ "$traffic" -gt 0 ]; then
  export VELMO_MACHINE_ID_FILE=$home/machine-id
  od -An -tx1 -N16 /dev/urandom | tr -d ' \n' >"$VELMO_MACHINE_ID_FILE"
  "$mock" >"$home/mock.log" 2>&1 & mockpid=$!
  trap 'kill $mockpid 2>/dev/null; rm -rf "$home"' EXIT
  for _ in $(seq 100); do grep -q listening "$home/mock.log" 2>/dev/null && break; sleep 0.1; done
  mockport=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$home/mock.log" | head -1)
  export VELMO_UPSTREAM_OPENAI=http://127.0.0.1:$mockport NO_PROXY='*'
  OPENAI_API_KEY=sk-bench-openai "$binary" --load-vault >/dev/null
  cpu_traffic=$(idle_cpu "$home/running.conf" "$port" "$traffic" openai/gpt-4o-mini)
fi

echo "platform: $platform"
echo "first painted main window: median ${median} ms over ${launches} launches (${times[*]})"
echo "idle on the Dashboard, server stopped: ${cpu} % of one core over ${idle} s"
echo "idle on the Dashboard, server running: ${cpu_running} % of one core over ${idle} s"
if [ "$traffic" -gt 0 ]; then
  echo "idle on the Dashboard after ${traffic} s of chats (about 80 a minute): ${cpu_traffic} % of one core over ${idle} s"
fi
