#!/usr/bin/env bash
# Builds the core, the module and the C++ tests with AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs the C++ tests and the Python tests
# under them (the sanitizer runtime preloaded into the interpreter, whose
# own allocations are not ours to report as leaks).
#
#   scripts/sanitize.sh PYTHON [BUILD_DIR]      default build/asan
set -euo pipefail
cd "$(dirname "$0")/.."
python=$(realpath -s "$(command -v "$1")")
build=${2:-build/asan}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_BUILD_TESTS=ON -DKIV_BUILD_PYTHON=ON -DKIV_SANITIZE=ON \
      -DKIV_WERROR=ON -DPython_EXECUTABLE="$python" >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
echo "== C++ tests under ASan and UBSan"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir "$build" --output-on-failure -j "${JOBS:-$(nproc)}"
echo "== pytest under ASan and UBSan"
runtime="$(c++ -print-file-name=libasan.so):$(c++ -print-file-name=libubsan.so)"
LD_PRELOAD="$runtime" ASAN_OPTIONS=detect_leaks=0 PYTHONPATH="$build" \
  "$python" -m pytest -q -ra -p no:cacheprovider tests/python
