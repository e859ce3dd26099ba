#!/usr/bin/env bash
# Makes (or brings up to date) a virtual environment from an interpreter and
# installs the build and test tools of requirements-dev.txt into it. Does
# nothing when the environment was made from the same interpreter and the
# requirements have not changed since.
#
#   scripts/venv.sh PYTHON VENV
set -euo pipefail
cd "$(dirname "$0")/.."
python=$1
venv=$2

interpreter=$(command -v "$python" || true)
[ -n "$interpreter" ] || { echo "venv: no interpreter '$python'" >&2; exit 1; }
# The interpreter itself, not a pyenv shim or a venv's link to it.
base=$("$interpreter" -c 'import sys; print(getattr(sys, "_base_executable", sys.executable))')
stamp="$base $(sha256sum requirements-dev.txt | cut -d' ' -f1)"
if [ -x "$venv/bin/python" ] && [ "$(cat "$venv/.bootstrap-stamp" 2>/dev/null)" = "$stamp" ]; then
  exit 0
fi

echo "venv: $venv from $base"
rm -rf "$venv"
"$base" -m venv "$venv"
"$venv/bin/python" -m pip install -q --disable-pip-version-check -r requirements-dev.txt
echo "$stamp" > "$venv/.bootstrap-stamp"
