#!/bin/sh
# The Windows zip as a user gets it: made with cpack -G ZIP from the cross build, unpacked, and
# quellmar-cli.exe run from the unpacked folder under Wine for a split and a join, checked from the
# Linux side with cmp.
#   sh wine_zip_test.sh BUILD_DIR WORKDIR VERSION
# Exit status 0 when all is well, 1 when it fails. Needs wine; WINEPREFIX and WINEDEBUG come from
# the environment.
set -eu

build=$1
work=$2
version=$3

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

LC_ALL=C.UTF-8
export LC_ALL

rm -rf "$work"
mkdir -p "$work/package"
work=$(cd "$work" && pwd -P)

cpack -G ZIP -B "$work/package" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack -G ZIP failed"; }
zip=$work/package/quellmar-cli-$version-win64.zip
[ -f "$zip" ] || fail "no $(basename "$zip"): $(ls "$work/package")"

mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip") || fail "cannot unpack $zip"
folder=$work/unpacked/quellmar-cli-$version-win64
listing=$(cd "$folder" && ls)
expected=$(printf '%s\n' LICENSE.txt README.txt quellmar-cli.exe)
[ "$listing" = "$expected" ] || fail "the zip's folder holds: $listing"

# The texts read as text on Windows: UTF-8 with its byte order mark, every line ended by CR LF.
for text in README.txt LICENSE.txt; do
    [ "$(head -c 3 "$folder/$text" | od -An -tx1 | tr -d ' ')" = "efbbbf" ] ||
        fail "$text does not begin with the UTF-8 byte order mark"
    lines=$(tr -cd '\n' <"$folder/$text" | wc -c)
    crlf=$(tr -cd '\r' <"$folder/$text" | wc -c)
    [ "$lines" -gt 0 ] && [ "$lines" -eq "$crlf" ] || fail "$text has $lines lines and $crlf CR"
done
grep -q "quellmar-cli" "$folder/README.txt" || fail "README.txt is not the README"

# The program alone in its folder: no DLL beside it.
wfolder="Z:$(printf '%s' "$folder" | tr / '\\')"
wwork="Z:$(printf '%s' "$work" | tr / '\\')"
head -c 2500000 /dev/urandom >"$work/source.bin"
mkdir "$work/set"
(cd "$folder" && wine quellmar-cli.exe --version) >"$work/out" 2>"$work/err" </dev/null ||
    fail "quellmar-cli.exe --version failed: $(cat "$work/err")"
grep -q "quellmar-cli $version" "$work/out" || fail "--version says: $(cat "$work/out")"
wine "$wfolder\\quellmar-cli.exe" split --checksum "$wwork\\source.bin" "$wwork\\set" 1M >"$work/out" 2>"$work/err" \
    </dev/null || fail "the split failed: $(cat "$work/err")"
wine "$wfolder\\quellmar-cli.exe" join "$wwork\\set\\source.bin.fs02" "$wwork\\joined.bin" >"$work/out" \
    2>"$work/err" </dev/null || fail "the join failed: $(cat "$work/err")"
cmp "$work/source.bin" "$work/joined.bin" || fail "the joined file differs from the source"
rm -rf "$work"
echo "PASS"
