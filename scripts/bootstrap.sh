#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian machine:
# the C++ libraries and DCMTK from Debian, the Python tools from PyPI.
set -euo pipefail
cd "$(dirname "$0")/.."

debs=(build-essential pkg-config libfmt-dev libpcre2-dev libyaml-cpp-dev
      nlohmann-json3-dev libssl-dev zlib1g-dev libgtest-dev dcmtk)
missing=()
for p in "${debs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

python3 -m pip install -q --disable-pip-version-check -r requirements-dev.txt
