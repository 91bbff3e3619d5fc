#!/bin/sh
# Recovery files exchanged between the Linux build (ISA-L) and the Windows build (the portable
# code) under Wine: each writes a table of sets with recovery files, and the other checks that they
# are byte for byte the files it writes itself and rebuilds lost members from them.
#   sh wine_recovery_test.sh EXE WORKDIR NATIVE
# EXE is recovery_exchange.exe, NATIVE the Linux recovery_exchange. Exit status 0 when both ways
# pass, 77 when the Linux program was not given (the reason is printed), 1 when a way fails.
set -eu

exe=$1
work=$2
native=${3:-}

if [ -z "$native" ] || [ ! -x "$native" ]; then
    echo "SKIP: the Linux recovery_exchange is not given (configure with -DQUELLMAR_NATIVE_RECOVERY_EXCHANGE=...)"
    exit 77
fi

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

rm -rf "$work"
mkdir -p "$work/linux" "$work/windows"
work=$(cd "$work" && pwd -P)
# The work folder as the Windows program names it (drive Z: is the Linux root in a Wine prefix).
wwork="Z:$(printf '%s' "$work" | tr / '\\')"

"$native" write "$work/linux" || fail "the Linux program could not write its sets"
wine "$exe" check "$wwork\\linux" </dev/null || fail "the Windows program refuses the Linux program's recovery files"
wine "$exe" write "$wwork\\windows" </dev/null || fail "the Windows program could not write its sets"
"$native" check "$work/windows" || fail "the Linux program refuses the Windows program's recovery files"
echo "recovery files exchanged both ways"
