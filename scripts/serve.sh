#!/usr/bin/env bash
# Installs what is missing, builds Release and runs the headless gateway (extra arguments, such as a
# port, are passed after --serve).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMO_BUILD_TESTS=OFF
cmake --build build -j "$(nproc)"
exec ./build/velmo-router --serve "$@"
