#!/usr/bin/env bash
# Prints the interpreters of the Python versions we support (3.11, 3.12,
# 3.13) that this machine has, one path per version: from PATH, else from
# pyenv (whose bare python3.12 shim refuses until a version is selected),
# else from /usr/bin or /usr/local/bin.
#
#   scripts/pythons.sh            e.g. /usr/bin/python3.11 /root/.pyenv/versions/3.12.1/bin/python3.12
set -uo pipefail

pyenv_root=$(pyenv root 2>/dev/null || true)
for version in 3.11 3.12 3.13; do
  candidates=("python$version")
  if [ -n "$pyenv_root" ]; then
    while read -r dir; do
      [ -n "$dir" ] && candidates+=("$dir/bin/python$version")
    done < <(ls -d "$pyenv_root/versions/$version".* 2>/dev/null | sort -rV)
  fi
  candidates+=("/usr/local/bin/python$version" "/usr/bin/python$version")
  for candidate in "${candidates[@]}"; do
    if found=$("$candidate" -c "import sys
if '%d.%d' % sys.version_info[:2] != '$version': sys.exit(1)
print(sys.executable)" 2>/dev/null); then
      echo "$found"
      break
    fi
  done
done
