#!/usr/bin/env bash
# Installs the Debian 12 packages Velmo Router builds and tests with. Idempotent: asks apt only for
# what is missing, and runs `apt-get update` only when something is. The desktop tests need the
# offscreen Qt platform, fonts that every machine has (DejaVu, Inter) and the de_DE.UTF-8 and
# de_DE.ISO-8859-1 locales.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkg-config clang-format
  node-llhttp
  libboost1.81-dev libboost-json1.81-dev
  libcurl4-openssl-dev libssl-dev libmimalloc-dev
  qt6-base-dev qt6-qpa-plugins
  fonts-dejavu-core fonts-inter locales
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 curl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The number-format tests run under a German LC_NUMERIC (decimal comma) to prove that shown
# numbers ignore it; make that locale when it is missing.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  echo "Generating the de_DE.UTF-8 locale"
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
# The text tests run under a Latin-1 LC_CTYPE, where <cctype> calls bytes above 0x7F letters, to
# prove that wire text is classed in ASCII whatever the locale.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.iso88591'; then
  echo "Generating the de_DE.ISO-8859-1 locale"
  $sudo localedef -i de_DE -f ISO-8859-1 de_DE.ISO-8859-1
fi
