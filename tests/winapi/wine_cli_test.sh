#!/bin/sh
# quellmar-cli.exe under Wine, judged from the Linux side: the files it writes are compared with
# cmp and sha256sum here, not by the program itself.
#   sh wine_cli_test.sh CASE EXE WORKDIR [NATIVE_CLI]
# CASE is one of
#   names      Chinese characters and spaces in the names of the source, the set's folder, the
#              members, the checksum file and the joined file
#   large      a source of more than 4 GiB (sparse), split and joined
#   cross      a set split by the Linux program joined by the .exe, and the other way round
#   interrupt  Ctrl-C (Wine turns SIGINT into the console's CTRL_C_EVENT) during a split and
#              during a join over an older file: the run ends as a console program ended by
#              Ctrl-C and leaves the folder as it was
# Exit status 0 when the case passes, 77 when it cannot run here (the reason is printed), 1 when
# it fails. Needs wine; WINEPREFIX and WINEDEBUG come from the environment.
set -eu

case_name=$1
exe=$2
work=$3
native=${4:-}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

skip() {
    echo "SKIP: $*"
    exit 77
}

# Wine turns the Unix command line into UTF-16 with the locale's character set: a UTF-8 locale
# passes the Chinese names through as they are.
LC_ALL=C.UTF-8
export LC_ALL

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd -P)
# The work folder as the Windows program names it (drive Z: is the Linux root in a Wine prefix).
wwork="Z:$(printf '%s' "$work" | tr / '\\')"

# Runs the .exe; its exit status in $status, its standard output and error in $work/out, $work/err.
run_exe() {
    status=0
    wine "$exe" "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
}

expect_status() {
    [ "$status" -eq "$1" ] || fail "exit status $status, expected $1; stdout: $(cat "$work/out"); stderr: $(cat "$work/err")"
}

# A file of $2 random bytes at $1.
random_file() {
    head -c "$2" /dev/urandom >"$1"
}

same() {
    cmp "$1" "$2" || fail "$2 differs from $1"
}

case $case_name in
names)
    src="源 文件夹"
    set="输出 的 单元文件"
    name="数据 文件 2024.bin"
    joined="合并 后 的 文件.bin"
    mkdir -p "$work/$src" "$work/$set" "$work/joined here"
    random_file "$work/$src/$name" 2500000
    run_exe split --checksum "$wwork\\$src\\$name" "$wwork\\$set" 1M
    expect_status 0
    # The members and the checksum file carry the name as UTF-8 on Linux, not a mangled form.
    listing=$(cd "$work/$set" && ls)
    expected_listing=$(printf '%s\n' "$name.fs00" "$name.fs01" "$name.fs02" "$name.sha256")
    [ "$listing" = "$expected_listing" ] || fail "the set's folder holds: $listing"
    # The checksum file's line names the source as sha256sum does: checked by sha256sum itself.
    (cd "$work/$src" && sha256sum -c "../$set/$name.sha256") || fail "sha256sum -c refuses the checksum file"
    # Joined from the middle member, the "/" separator, into a folder with a blank in its name.
    run_exe join "$wwork/$set/$name.fs01" "$wwork/joined here/$joined"
    expect_status 0
    grep -q "与校验和文件相符" "$work/out" || fail "the join did not check the checksum file: $(cat "$work/out")"
    same "$work/$src/$name" "$work/joined here/$joined"
    # The default output name: the member's name without its last extension.
    run_exe join "$wwork\\$set\\$name.fs02"
    expect_status 0
    same "$work/$src/$name" "$work/$set/$name"
    ;;

large)
    # A source of 4 GiB + 3000 bytes: the members and the joined file are real data.
    size=$((4294967296 + 3000))
    need_kib=$((9 * 1024 * 1024))
    free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
    if [ "$free_kib" -lt "$need_kib" ]; then
        skip "needs 9 GiB free in $work for the members and the joined file, has $((free_kib / 1024)) MiB"
    fi
    truncate -s "$size" "$work/big.img"
    # Markers at the start, across the first member boundary, across 4 GiB and at the end.
    for marker in "0 start" "734003198 boundary" "4294967291 across-4-GiB" "$((size - 4)) end!"; do
        offset=${marker%% *}
        printf '%s' "${marker#* }" | dd of="$work/big.img" bs=1 seek="$offset" conv=notrunc status=none
    done
    mkdir "$work/set"
    run_exe split "$wwork\\big.img" "$wwork\\set" 700M
    expect_status 0
    [ "$(ls "$work/set" | wc -l)" -eq 6 ] || fail "not 6 members: $(ls "$work/set")"
    [ "$(stat -c %s "$work/set/big.img.fs05")" -eq $((size - 5 * 734003200 + 4)) ] ||
        fail "the last member has the wrong length"
    run_exe join "$wwork\\set\\big.img.fs03" "$wwork\\joined.img"
    expect_status 0
    rm -rf "$work/set" # room for reading back
    [ "$(stat -c %s "$work/joined.img")" -eq "$size" ] || fail "the joined file has the wrong length"
    same "$work/big.img" "$work/joined.img"
    rm -f "$work/big.img" "$work/joined.img"
    ;;

cross)
    if [ -z "$native" ] || [ ! -x "$native" ]; then
        skip "no Linux quellmar-cli given (configure with -DQUELLMAR_NATIVE_CLI=path)"
    fi
    mkdir -p "$work/linux set" "$work/windows set"
    random_file "$work/source.bin" 5300000
    # Split here, joined by the .exe.
    "$native" split --checksum "$work/source.bin" "$work/linux set" 1M >/dev/null
    run_exe join "$wwork\\linux set\\source.bin.fs04" "$wwork\\by windows.bin"
    expect_status 0
    grep -q "与校验和文件相符" "$work/out" || fail "the .exe did not check the Linux checksum file"
    same "$work/source.bin" "$work/by windows.bin"
    # Split by the .exe, joined here.
    run_exe split --checksum "$wwork\\source.bin" "$wwork\\windows set" 1M
    expect_status 0
    "$native" join "$work/windows set/source.bin.fs00" "$work/by linux.bin" >"$work/out" ||
        fail "the Linux program cannot join the .exe's set"
    grep -q "与校验和文件相符" "$work/out" || fail "the Linux program did not check the .exe's checksum file"
    same "$work/source.bin" "$work/by linux.bin"
    # The same unit files and checksum file, byte for byte, from either system.
    for f in "$work/linux set"/*; do
        same "$f" "$work/windows set/$(basename "$f")"
    done
    [ "$(ls "$work/linux set")" = "$(ls "$work/windows set")" ] || fail "the two sets hold other names"
    ;;

interrupt)
    # The exit status of a console program ended by Ctrl-C is STATUS_CONTROL_C_EXIT (0xC000013A);
    # Wine hands its low byte to Linux.
    ctrl_c_exit=$((0x3A))
    truncate -s 2G "$work/big.img"
    # Sends SIGINT to the .exe once the run has written a temporary in $1, then waits for it.
    interrupt_when_writing() {
        folder=$1
        shift
        wine "$exe" "$@" >"$work/out" 2>"$work/err" </dev/null &
        pid=$!
        tries=0
        while ! ls -A "$folder" | grep '^\.quellmar-' | grep -Eqv '\.(journal|new)$'; do
            tries=$((tries + 1))
            if [ "$tries" -gt 600 ] || ! kill -0 "$pid" 2>/dev/null; then
                kill "$pid" 2>/dev/null || true
                fail "no temporary appeared in $folder: $(cat "$work/err")"
            fi
            sleep 0.1
        done
        kill -INT "$pid"
        status=0
        wait "$pid" || status=$?
    }

    mkdir "$work/set"
    interrupt_when_writing "$work/set" split --verify "$wwork\\big.img" "$wwork\\set" 100M
    expect_status "$ctrl_c_exit"
    grep -q "操作已中断" "$work/err" || fail "no message of the interruption: $(cat "$work/err")"
    [ -z "$(ls -A "$work/set")" ] || fail "the interrupted split left: $(ls -A "$work/set")"

    # A join over an older file: interrupted, the older file stays as it was.
    truncate -s 1G "$work/big.img"
    run_exe split "$wwork\\big.img" "$wwork\\set" 256M
    expect_status 0
    printf 'the older file\n' >"$work/older.img"
    cp "$work/older.img" "$work/older.copy"
    interrupt_when_writing "$work" join -f --verify "$wwork\\set\\big.img.fs00" "$wwork\\older.img"
    expect_status "$ctrl_c_exit"
    same "$work/older.copy" "$work/older.img"
    leftover=$(ls -A "$work" | grep '^\.quellmar-' || true)
    [ -z "$leftover" ] || fail "the interrupted join left: $leftover"
    rm -rf "$work/set" "$work/big.img"
    ;;

*)
    echo "wine_cli_test.sh: unknown case '$case_name'" >&2
    exit 2
    ;;
esac
echo "PASS: $case_name"
