#!/usr/bin/env bash
# Installs what is missing, builds Release and runs Velmo Router:
#   scripts/serve.sh                 the desktop application when a display is available (X11 or
#                                    Wayland), else the headless gateway on port 8787;
#   scripts/serve.sh --serve [PORT]  always the headless gateway (also: scripts/serve.sh PORT);
#   scripts/serve.sh --desktop       always the desktop application.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMO_BUILD_TESTS=OFF
cmake --build build -j "$(nproc)"

mode=auto
case "${1:-}" in
  --desktop) mode=desktop; shift ;;
  --serve) mode=serve; shift ;;
  "") ;;
  *) mode=serve ;;
esac
if [ "$mode" = auto ]; then
  if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then mode=desktop; else mode=serve; fi
fi
if [ "$mode" = desktop ]; then
  exec ./build/velmo-router
fi
exec ./build/velmo-router --serve "$@"
