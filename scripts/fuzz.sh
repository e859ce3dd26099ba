#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (installed from Debian if
# missing) into build/fuzz, seeds each one's corpus, and runs each for the
# given time. Fails when a target crashes, leaks, hangs or runs out of
# memory; the input that did it is left in build/fuzz/artifacts/.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET]       default 60
#
# Seeds: the sample files and pydicom's bundled test files (from the project
# virtual environment, $VENV or .venv) for the DICOM targets, the example
# profile for the profile target. The corpora grow across runs.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build/fuzz
clang=clang++-19

debs=(clang-19 libclang-rt-19-dev)
bash scripts/apt_install.sh fuzz "${debs[@]}"

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$clang" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKIV_FUZZ=ON -DKIV_BUILD_PYTHON=OFF -DKIV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"

# Seeds are copied in once; what the fuzzer adds stays beside them.
dicom_targets=(reader header_scan parse_header parse_header_full deid)
seeds=$build/seeds
mkdir -p "$seeds/dicom" "$seeds/profile"
cp samples/*.dcm "$seeds/dicom/"
python=${VENV:-.venv}/bin/python
if "$python" -c 'import pydicom' 2>/dev/null; then
  "$python" - "$seeds/dicom" <<'EOF'
import os, shutil, sys
import pydicom.data
# Small files only: a seed is run whole at every start.
root = os.path.dirname(pydicom.data.__file__)
for path in pydicom.data.get_testdata_files():
    if os.path.isfile(path) and os.path.getsize(path) <= 1 << 20:
        name = "pydicom_" + os.path.relpath(path, root).replace(os.sep, "_")
        shutil.copy(path, os.path.join(sys.argv[1], name))
EOF
else
  echo "fuzz: no pydicom in $python; seeding from samples/ alone"
fi
cp examples/profile.yaml "$seeds/profile/"
for t in "${dicom_targets[@]}" profile; do
  corpus=$build/corpus/$t
  mkdir -p "$corpus"
  [ "$t" = profile ] && from=$seeds/profile || from=$seeds/dicom
  for f in "$from"/*; do
    [ -e "$corpus/${f##*/}" ] || cp "$f" "$corpus/"
  done
done

artifacts=$build/artifacts
mkdir -p "$artifacts"
failed=()
for t in "${dicom_targets[@]}" profile; do
  [ "$t" = profile ] && dict=fuzz/profile.dict || dict=fuzz/dicom.dict
  echo "== $t: ${seconds}s"
  if ! "$build/fuzz/${t}_fuzz" "$build/corpus/$t" -dict="$dict" -max_total_time="$seconds" \
       -max_len=262144 -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
       -artifact_prefix="$artifacts/${t}-" 2>"$build/$t.log"; then
    failed+=("$t")
  fi
  grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)' \
    "$build/$t.log" || true
done
if ((${#failed[@]})); then
  for t in "${failed[@]}"; do
    echo "== $t failed; its log, $build/$t.log, ends:"
    tail -n 60 "$build/$t.log"
  done
  echo "fuzz: failing inputs are in $artifacts/"
  exit 1
fi
