#!/usr/bin/env bash
# Configures and builds the module for one interpreter with CMake and Ninja;
# with --tests, the C++ tests as well.
#
#   scripts/build.sh PYTHON BUILD_DIR [--tests]
set -euo pipefail
cd "$(dirname "$0")/.."
python=$(realpath -s "$(command -v "$1")")
build=$2
tests=OFF
[ "${3:-}" = "--tests" ] && tests=ON

cmake -S . -B "$build" -G Ninja -DKIV_BUILD_TESTS="$tests" -DKIV_WERROR=ON -DPython_EXECUTABLE="$python" >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"
