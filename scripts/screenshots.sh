#!/usr/bin/env bash
# Renders every window and screen of the desktop application, offscreen, in the light and the dark
# appearance, at the default and the largest text size, into PNG files:
# scripts/screenshots.sh OUTDIR [--scale N] [--only NAME] [--font-size PT].
# Builds what it needs first (in VELMO_SCREENSHOT_BUILD_DIR, default build-screens). The scenes are
# listed in tests/ui/screenshots/Scenes.cpp.
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: scripts/screenshots.sh OUTDIR [--scale N] [--only NAME] [--font-size PT]" >&2
  exit 2
fi
out=$(realpath -m "$1")
shift
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

build=${VELMO_SCREENSHOT_BUILD_DIR:-build-screens}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMO_BUILD_TESTS=ON >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target velmo_screenshots

QT_QPA_PLATFORM=offscreen "$build/tests/velmo_screenshots" "$out" "$@"
