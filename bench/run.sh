#!/usr/bin/env bash
# Builds Release in build-bench (tests off, benchmarks on), runs the translation micro-benchmarks,
# then the end-to-end measurements of `velmo-router --serve` against the mock upstream, and prints
# one table. Extra arguments go to bench/driver.py (e.g. --seconds 5 --memory-requests 50000).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
missing=()
command -v wrk >/dev/null 2>&1 || missing+=(wrk)
command -v socat >/dev/null 2>&1 || missing+=(socat)  # the plain-relay reference row
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMO_BUILD_TESTS=OFF -DVELMO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target velmo-router velmo_mock_upstream velmo_bench_client velmo_translation_bench

echo "== Translation micro-benchmarks"
"$build/bench/velmo_translation_bench" --benchmark_min_time=0.5

echo "== Gateway against the mock upstream"
exec python3 bench/driver.py --build "$build" --json "$build/bench-results.json" "$@"
