#!/usr/bin/env bash
# Every test: the C++ tests through CTest, then pytest under the Python the
# project environment is made from and under every other supported Python
# this machine has (scripts/pythons.sh), each with its own build of the
# module: a version-specific one on 3.11, the stable-ABI one from 3.12 on.
# Every run goes to the end; the summary names what failed.
#
#   scripts/test.sh          PYTHON, VENV, BUILD and JOBS as in the Makefile
set -uo pipefail
cd "$(dirname "$0")/.."
python=${PYTHON:-python3}
venv=${VENV:-.venv}
build=${BUILD:-build/dev}

set -e
bash scripts/bootstrap.sh "$python" "$venv"
bash scripts/build.sh "$venv/bin/python" "$build" --tests
set +e

failed=()
summary=()
ctest --test-dir "$build" --output-on-failure -j "${JOBS:-$(nproc)}" | tee "$build/ctest.log"
if [ "${PIPESTATUS[0]}" -ne 0 ]; then failed+=("C++ tests"); fi
summary+=("C++ tests: $(grep -E 'tests passed|tests failed' "$build/ctest.log" | tail -1)")

# pytest under one interpreter with the module built in `dir`.
run_pytest() {
  local label=$1 py=$2 dir=$3
  echo "== pytest, Python $label ($py)"
  PYTHONPATH="$dir" "$py" -m pytest -q -ra -p no:cacheprovider tests/python | tee "$dir/pytest.log"
  if [ "${PIPESTATUS[0]}" -ne 0 ]; then failed+=("pytest on Python $label"); fi
  summary+=("Python $label: $(tail -1 "$dir/pytest.log")")
}

main_version=$("$venv/bin/python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
run_pytest "$main_version" "$venv/bin/python" "$build"

for interpreter in $(bash scripts/pythons.sh); do
  version=$("$interpreter" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
  [ "$version" = "$main_version" ] && continue
  if bash scripts/venv.sh "$interpreter" ".venvs/$version" &&
     bash scripts/build.sh ".venvs/$version/bin/python" "build/py$version"; then
    run_pytest "$version" ".venvs/$version/bin/python" "build/py$version"
  else
    failed+=("build on Python $version")
    summary+=("Python $version: build failed")
  fi
done

echo
echo "== summary"
printf '  %s\n' "${summary[@]}"
if ((${#failed[@]})); then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
