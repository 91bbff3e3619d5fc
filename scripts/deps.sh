#!/bin/sh
# Installs the Debian 12 packages that Quellmar needs, by role, but only those that are missing; the
# package lists are read once, and only when something is missing.
#   sh scripts/deps.sh                   run: build and start the program (the default)
#   sh scripts/deps.sh test              also what the tests need (GoogleTest, clang-format, MIME tools,
#                                        an X server, a window manager and the accessibility bus, the
#                                        linker the test run links with)
#                                        and what makes and checks the Debian package (cpack -G DEB)
#   sh scripts/deps.sh fuzz              also clang and its fuzzing runtime
#   sh scripts/deps.sh windows           also the mingw-w64 cross compiler, Wine and the Windows libraries
#   sh scripts/deps.sh bench             also the benchmark's tools
# Roles combine: sh scripts/deps.sh test fuzz windows
set -eu

run="cmake g++ make pkg-config libcli11-dev libgcrypt20-dev libicu-dev libisal-dev libopencc-dev libopencc-data qt6-base-dev qt6-base-dev-tools qt6-svg-dev
     qt6-translations-l10n fonts-arphic-uming fonts-noto-cjk help2man"
test="libgtest-dev ninja-build lld clang-format e2fsprogs dosfstools shared-mime-info libfile-mimeinfo-perl xdg-utils
      dpkg-dev lintian appstream desktop-file-utils xvfb openbox xdotool x11-utils dbus at-spi2-core
      python3-pyatspi"
fuzz="clang libclang-rt-14-dev"
windows="g++-mingw-w64-x86-64-posix wine wine64 libgcrypt-mingw-w64-dev googletest"
bench="time rename par2 openssl"

packages=$run
for role in "$@"; do
    case $role in
    run) ;;
    test) packages="$packages $test" ;;
    fuzz) packages="$packages $fuzz" ;;
    windows) packages="$packages $windows" ;;
    bench) packages="$packages $bench" ;;
    *)
        echo "deps.sh: unknown role '$role' (run, test, fuzz, windows, bench)" >&2
        exit 2
        ;;
    esac
done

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
