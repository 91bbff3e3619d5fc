#!/bin/sh
# Installs the Debian 12 packages that Quellmar needs to build, run and test, but only those
# that are missing; the package lists are read once, and only when something is missing.
#   sh scripts/deps.sh          build, run and test
#   sh scripts/deps.sh bench    also the benchmark's tools
set -eu

packages="cmake g++ make libgtest-dev libcli11-dev qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-translations-l10n
          fonts-arphic-uming fonts-noto-cjk clang-format clang libclang-rt-14-dev"
if [ "${1:-}" = bench ]; then
    packages="$packages hyperfine time"
fi

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

as_root=""
if [ "$(id -u)" -ne 0 ]; then
    as_root="sudo"
fi
echo "Installing:$missing"
$as_root apt-get update
# shellcheck disable=SC2086
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
