#!/usr/bin/env bash
# Installs the Debian 12 packages Velmo Router builds and tests with. Idempotent: asks apt only for
# what is missing, and runs `apt-get update` only when something is.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkg-config clang-format
  node-llhttp
  libboost1.81-dev libboost-json1.81-dev
  libcurl4-openssl-dev libssl-dev libmimalloc-dev
  qt6-base-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 curl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
