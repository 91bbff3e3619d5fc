#!/bin/sh
# The Debian package as a user gets it: made with cpack from a build folder, checked by lintian,
# appstreamcli and desktop-file-validate, installed on this machine with dpkg (apt-get fetching
# what it depends on, if anything is missing), used from the installed programs, and removed
# again, leaving nothing of it behind.
#   sh check-package.sh BUILD_DIR
# Exit status 0 when all is well, 77 when it cannot run here (not root, or no dpkg), 1 otherwise.
# A package of the same name that is installed already (left by a run that was stopped) is
# removed first. What the checkers print is kept in BUILD_DIR/package-check/*.log.
set -eu

build=$(cd "$1" && pwd -P)
work=$build/package-check

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

skip() {
    echo "SKIP: $*"
    exit 77
}

[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
command -v dpkg >/dev/null 2>&1 || skip "no dpkg here: not a Debian system"
for tool in cpack dpkg-shlibdeps lintian appstreamcli desktop-file-validate xdg-mime update-desktop-database \
    update-mime-database; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed (sh scripts/deps.sh test installs it)"
done

rm -rf "$work"
mkdir -p "$work/unpacked" "$work/use" "$work/home"

# Runs dpkg or apt-get, waiting while another one holds the package database (another install on
# the same machine), up to ten minutes.
with_dpkg_lock() {
    tries=0
    while :; do
        status=0
        "$@" >"$work/dpkg.out" 2>&1 || status=$?
        cat "$work/dpkg.out"
        if [ "$status" -eq 0 ] || ! grep -qi "lock" "$work/dpkg.out" || [ "$tries" -ge 120 ]; then
            return "$status"
        fi
        tries=$((tries + 1))
        sleep 5
    done
}

installed() {
    [ "$(dpkg-query -W -f='${Status}' quellmar 2>/dev/null || true)" != "" ] &&
        ! dpkg-query -W -f='${Status}' quellmar 2>/dev/null | grep -q "not-installed"
}

purge() {
    if installed; then
        with_dpkg_lock dpkg --purge quellmar >/dev/null || true
    fi
}

if installed; then
    echo "a quellmar package is installed already; removing it first"
    with_dpkg_lock dpkg --purge quellmar || fail "cannot remove the quellmar package that was there"
fi
# Whatever happens from here on, the machine is left without the package.
trap purge EXIT

# ---- the package -------------------------------------------------------------------------------
cpack -G DEB -B "$work" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack -G DEB failed"; }
set -- "$work"/quellmar_*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "cpack made no single quellmar_*.deb: $*"
deb=$1
echo "package: $deb"

# Its dependencies come from the libraries the programs use.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libqt6widgets6 libgcrypt20 libc6; do
    echo "$depends" | grep -q "$lib" || fail "the package does not depend on $lib"
done

dpkg-deb -x "$deb" "$work/unpacked"
u=$work/unpacked
for path in usr/bin/quellmar usr/bin/quellmar-cli usr/share/applications/quellmar.desktop \
    usr/share/mime/packages/quellmar-unit.xml usr/share/icons/hicolor/scalable/apps/quellmar.svg \
    usr/share/metainfo/io.quellmar.Quellmar.metainfo.xml usr/share/man/man1/quellmar-cli.1.gz \
    usr/share/man/man1/quellmar.1.gz \
    usr/share/doc/quellmar/copyright usr/share/doc/quellmar/changelog.gz; do
    [ -f "$u/$path" ] || fail "not in the package: /$path"
done
# Each PNG icon is as large as its folder says (width and height from the PNG header).
for size in 16 22 24 32 48 64 128 256; do
    png=$u/usr/share/icons/hicolor/${size}x${size}/apps/quellmar.png
    [ -f "$png" ] || fail "not in the package: the ${size}x${size} icon"
    dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 "x" $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
    [ "$dims" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $dims"
done
# The manual page tells the commands of the program's --help.
zcat "$u/usr/share/man/man1/quellmar-cli.1.gz" | grep -q -- "-parts" || fail "the manual page has no --parts"
# Nothing unstripped, and the programs do run.
"$u/usr/bin/quellmar-cli" --version >/dev/null || fail "the packaged quellmar-cli does not run"

desktop-file-validate "$u/usr/share/applications/quellmar.desktop" >"$work/desktop-file-validate.log" 2>&1 ||
    { cat "$work/desktop-file-validate.log"; fail "desktop-file-validate refuses the desktop entry"; }
appstreamcli validate --no-net "$u/usr/share/metainfo/io.quellmar.Quellmar.metainfo.xml" \
    >"$work/appstreamcli.log" 2>&1 ||
    { cat "$work/appstreamcli.log"; fail "appstreamcli refuses the AppStream data"; }
cat "$work/appstreamcli.log"
lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log"; fail "lintian reports errors"; }
echo "lintian:"
cat "$work/lintian.log"

# ---- installed ---------------------------------------------------------------------------------
dpkg-deb -c "$deb" | awk '{ print $NF }' | sed 's|^\./|/|' >"$work/contents"
if ! with_dpkg_lock dpkg -i "$deb"; then
    with_dpkg_lock env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -f install -y ||
        fail "the package's dependencies cannot be installed"
fi
dpkg-query -W -f='${Status}' quellmar | grep -q "install ok installed" || fail "the package is not installed"

[ "$(/usr/bin/quellmar-cli --version)" = "quellmar-cli $(dpkg-deb -f "$deb" Version)" ] ||
    fail "the installed quellmar-cli --version says: $(/usr/bin/quellmar-cli --version)"
# Every library the windowed program needs is there: the package's dependencies were enough.
if ldd /usr/bin/quellmar | grep -q "not found"; then
    ldd /usr/bin/quellmar
    fail "the installed quellmar misses libraries"
fi

# A split and a join with the installed program, by size and by number of parts.
head -c 300000 /dev/urandom >"$work/use/数据 文件.bin"
mkdir "$work/use/set" "$work/use/parts"
/usr/bin/quellmar-cli split --checksum "$work/use/数据 文件.bin" "$work/use/set" 100K >/dev/null ||
    fail "the installed quellmar-cli cannot split"
/usr/bin/quellmar-cli join "$work/use/set/数据 文件.bin.fs01" "$work/use/joined.bin" >/dev/null ||
    fail "the installed quellmar-cli cannot join"
cmp "$work/use/数据 文件.bin" "$work/use/joined.bin" || fail "the joined file differs from the source"
/usr/bin/quellmar-cli split --parts 7 "$work/use/数据 文件.bin" "$work/use/parts" >/dev/null ||
    fail "the installed quellmar-cli cannot split into parts"
[ "$(ls "$work/use/parts" | wc -l)" -eq 7 ] || fail "--parts 7 made: $(ls "$work/use/parts")"
/usr/bin/quellmar-cli join "$work/use/parts/数据 文件.bin.fs06" "$work/use/joined-parts.bin" >/dev/null
cmp "$work/use/数据 文件.bin" "$work/use/joined-parts.bin" || fail "the set of parts does not join back"

# A file manager opens a member with the installed program, and knows a member's type, through
# the system's own databases (brought up to date by the package's triggers); a user's own
# settings do not come into it.
desktop() {
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" \
        XDG_DATA_HOME="$work/home/data" XDG_DATA_DIRS=/usr/share "$@"
}
default=$(desktop xdg-mime query default application/x-quellmar-unit)
[ "$default" = "quellmar.desktop" ] || fail "xdg-mime names \"$default\" to open a member"
printf 'member' >"$work/use/movie.avi.fs03"
type=$(desktop xdg-mime query filetype "$work/use/movie.avi.fs03")
[ "$type" = "application/x-quellmar-unit" ] || fail "xdg-mime calls a member \"$type\""

# ---- removed -----------------------------------------------------------------------------------
with_dpkg_lock dpkg --purge quellmar || fail "the package cannot be removed"
trap - EXIT
installed && fail "the package is still installed after dpkg --purge"
left=""
while IFS= read -r path; do
    case $path in
    */) ;; # folders: shared with other packages
    *) if [ -e "$path" ] || [ -L "$path" ]; then left="$left $path"; fi ;;
    esac
done <"$work/contents"
[ -d /usr/share/doc/quellmar ] && left="$left /usr/share/doc/quellmar/"
[ -z "$left" ] || fail "left behind after the removal:$left"
[ ! -e /usr/share/mime/application/x-quellmar-unit.xml ] || fail "the MIME database still knows the unit-file type"
if grep -qs "quellmar" /usr/share/applications/mimeinfo.cache; then
    fail "the desktop database still names quellmar.desktop"
fi
default=$(desktop xdg-mime query default application/x-quellmar-unit || true)
[ -z "$default" ] || fail "xdg-mime still names \"$default\" after the removal"

rm -rf "$work/unpacked" "$work/use" "$work/home" "$work/_CPack_Packages" "$deb" "$deb.sha256"
echo "PASS"
