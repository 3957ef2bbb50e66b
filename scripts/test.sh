#!/usr/bin/env bash
# Installs what is missing, builds every target with AddressSanitizer and UndefinedBehaviorSanitizer,
# builds the shipped Release configuration with warnings as errors, runs README.md's command lines as
# a user would (tests/e2e/readme_commands.py), then runs every test. Any sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

# Layout is decided by .clang-format and checked here, before anything is built.
mapfile -t sources < <(git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests bench -name '*.cpp' -o -name '*.h')
clang-format --dry-run --Werror "${sources[@]}"

# One compiler cache for every build folder and every clone: paths are hashed relative to here.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
jobs=$(nproc)

build=${VELMO_TEST_BUILD_DIR:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMO_SANITIZE=ON -DVELMO_WERROR=ON -DVELMO_BUILD_TESTS=ON
cmake --build "$build" -j "$jobs"

# The configuration scripts/serve.sh ships (Release, hardened, in build/), with the tests, and
# warnings as errors: what the optimiser's deeper analysis reports fails here, not on a user's
# machine. serve.sh then finds its program built and only re-configures.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMO_WERROR=ON -DVELMO_BUILD_TESTS=ON
cmake --build build -j "$jobs"

# README.md's command lines, as written, against a mock upstream with a private HOME.
python3 tests/e2e/readme_commands.py

export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j "$jobs"
