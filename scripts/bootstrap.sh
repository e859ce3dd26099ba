#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian machine:
# the compiler, CMake, Ninja, the C++ libraries and DCMTK from Debian, then a
# project virtual environment with the Python tools from PyPI. Nothing goes
# into the interpreter it starts from, so an externally managed python3
# (Debian's own) serves as well as any other.
#
#   scripts/bootstrap.sh [PYTHON [VENV]]     defaults: python3, .venv
set -euo pipefail
cd "$(dirname "$0")/.."
python=${1:-python3}
venv=${2:-.venv}

# g++ 12 is the first with the C++23 library we use (std::expected);
# python3-dev and python3-venv serve Debian's own python3.
debs=(build-essential g++ cmake ninja-build pkg-config python3-dev python3-venv
      libfmt-dev libpcre2-dev libyaml-cpp-dev nlohmann-json3-dev libssl-dev zlib1g-dev
      libgtest-dev dcmtk)
bash scripts/apt_install.sh bootstrap "${debs[@]}"

bash scripts/venv.sh "$python" "$venv"
