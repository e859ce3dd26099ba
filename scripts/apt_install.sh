#!/usr/bin/env bash
# Installs with apt-get the Debian packages of the list that are missing,
# with sudo when not root; installed ones cost nothing.
#
#   scripts/apt_install.sh LABEL PACKAGE...      LABEL prefixes what it says
set -euo pipefail
label=$1
shift
missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
echo "$label: apt-get install ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
