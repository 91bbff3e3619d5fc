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
#   lock       a run of the Linux program (slowed down by the injection library's rate) and a run of
#              the .exe in one folder, each way round: the one that starts second sees the first
#              one's journal locked, leaves it alone and says so, and both sets are whole
#   winnames   names Windows cannot take (device names, characters, a trailing dot) and a folder
#              holding two names that differ only in case: refused before anything is written,
#              with the reason, or (a trailing dot) made and told under the name the file got
# Exit status 0 when the case passes, 77 when it cannot run here (the reason is printed), 1 when
# it fails. Needs wine; WINEPREFIX and WINEDEBUG come from the environment.
#   sh wine_cli_test.sh lock EXE WORKDIR NATIVE_CLI FAULT_LIBRARY
set -eu

case_name=$1
exe=$2
work=$3
native=${4:-}
shim=${5:-}

# printf, not echo: what is quoted holds Windows paths, whose "\t" dash's echo would expand.
fail() {
    printf 'FAIL: %s\n' "$*" >&2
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
    # The checksum file's lines name the source and the members as sha256sum does: checked by
    # sha256sum itself, beside the source and beside the set.
    cp "$work/$set/$name.sha256" "$work/$src/" || fail "cannot copy the checksum file"
    (cd "$work/$src" && sha256sum -c --ignore-missing "$name.sha256" >/dev/null) ||
        fail "sha256sum -c refuses the checksum file's line for the source"
    rm -f "$work/$src/$name.sha256"
    members_ok=$(cd "$work/$set" && sha256sum -c --ignore-missing "$name.sha256") ||
        fail "sha256sum -c refuses the checksum file's member lines: $members_ok"
    [ "$members_ok" = "$(printf '%s: OK\n' "$name.fs00" "$name.fs01" "$name.fs02")" ] ||
        fail "sha256sum -c checked: $members_ok"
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

lock)
    if [ -z "$native" ] || [ ! -x "$native" ]; then
        skip "no Linux quellmar-cli given (configure with -DQUELLMAR_NATIVE_CLI=path)"
    fi
    if [ -z "$shim" ] || [ ! -f "$shim" ]; then
        skip "no injection library given to slow a run down (configure with -DQUELLMAR_NATIVE_FAULTSHIM=path)"
    fi
    # Runs $@ with every read and write under $work slowed to $rate bytes a second, in the
    # background; its pid in $pid.
    slowed() {
        rate=$1
        shift
        QUELLMAR_FAULT_DIR="$work" QUELLMAR_FAULT_RATE="$rate" LD_PRELOAD="$shim" "$@" &
        pid=$!
    }
    # A run still going when the case fails is ended with it.
    pid=
    trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null || true' EXIT
    # Waits until a run writes a temporary in $1 (a file of its own beside its journal).
    await_temporary() {
        tries=0
        while ! ls -A "$1" | grep '^\.quellmar-' | grep -qv '\.journal$'; do
            tries=$((tries + 1))
            if [ "$tries" -gt 1200 ] || ! kill -0 "$pid" 2>/dev/null; then
                kill "$pid" 2>/dev/null || true
                fail "no temporary appeared in $1"
            fi
            sleep 0.1
        done
    }
    # The note a run gives about another run's journal that it leaves alone because its lock is
    # held: "另一个操作（进程 <pid>）正在进行".
    live_note="另一个操作（进程 [0-9]*）正在进行"
    random_file "$work/linux.bin" 6000000
    random_file "$work/windows.bin" 6000000
    random_file "$work/small.bin" 300000

    # A split of a big file by one program ("linux" or "exe": $1), slowed down, into $work/$2, and
    # one of small.bin by the other program beside it: the second sees the first's lock and leaves
    # its journal alone, both succeed, and both sets join (each from a member other than the first).
    beside() {
        dir=$work/$2
        mkdir "$dir"
        if [ "$1" = linux ]; then
            first="the Linux run" second="the .exe" big=linux.bin
            slowed 500000 "$native" split "$work/$big" "$dir" 1M >"$work/first.out" 2>"$work/first.err"
        else
            first="the .exe" second="the Linux run" big=windows.bin
            slowed 500000 wine "$exe" split "$wwork\\$big" "$wwork\\$2" 1M >"$work/first.out" 2>"$work/first.err" </dev/null
        fi
        await_temporary "$dir"
        if [ "$1" = linux ]; then
            run_exe split "$wwork\\small.bin" "$wwork\\$2" 100K
        else
            status=0
            "$native" split "$work/small.bin" "$dir" 100K >"$work/out" 2>"$work/err" || status=$?
        fi
        expect_status 0
        grep -q "$live_note" "$work/err" || fail "$second did not see the lock of $first: $(cat "$work/err")"
        kill -0 "$pid" 2>/dev/null || fail "$first ended before $second had run; slow it down more"
        first_status=0
        wait "$pid" || first_status=$?
        pid=
        [ "$first_status" -eq 0 ] || fail "$first failed beside $second: $(cat "$work/first.err")"
        "$native" join "$dir/$big.fs05" "$dir/big.joined" >/dev/null || fail "the set of $first does not join"
        same "$work/$big" "$dir/big.joined"
        "$native" join "$dir/small.bin.fs01" "$dir/small.joined" >/dev/null || fail "the set of $second does not join"
        same "$work/small.bin" "$dir/small.joined"
    }
    beside linux one
    beside exe two
    leftover=$(ls -A "$work/one" "$work/two" | grep '^\.quellmar-' || true)
    [ -z "$leftover" ] || fail "the runs left: $leftover"
    ;;

winnames)
    random_file "$work/data.bin" 3000
    mkdir "$work/set" "$work/dest"
    run_exe split "$wwork\\data.bin" "$wwork\\set" 1000
    expect_status 0
    # Nothing at all may be written for a refused name: no file, no journal, no temporary.
    expect_nothing_in() {
        [ -z "$(ls -A "$1")" ] || fail "a refused run left in $1: $(ls -A "$1")"
    }
    # A join into a name Windows refuses, with -f and without: the reason, and nothing written.
    for row in "NUL.bin@设备名" "con.txt@设备名" "Com1.tar.gz@设备名" "out?.bin@字符“?”" "a<b@字符“<”" \
        "data.bin:stream@字符“:”" 'a"b@字符“"”' "a|b@字符“|”" "new*.bin@字符“*”" \
        "tab$(printf '\t')name@U+0009"; do
        name=${row%@*}
        reason=${row##*@}
        for force in -f ""; do
            run_exe join $force "$wwork\\set\\data.bin.fs01" "$wwork\\dest\\$name"
            expect_status 1
            grep -qF "$reason" "$work/err" ||
                fail "joined into $name ($force): not refused with '$reason': $(cat "$work/err")"
            expect_nothing_in "$work/dest"
        done
    done
    # A source the .exe reaches by the long form (no device names there) whose members would
    # be device names: refused before the first member is written.
    printf 'a file the Linux side may call so' >"$work/con.txt"
    run_exe split "\\\\?\\$wwork\\con.txt" "$wwork\\dest" 10
    expect_status 1
    grep -qF "设备名" "$work/err" || fail "members named after a device were not refused: $(cat "$work/err")"
    expect_nothing_in "$work/dest"
    # A trailing dot: Windows makes the file without it, and that is the name told.
    run_exe join "$wwork\\set\\data.bin.fs00" "$wwork\\dest\\joined."
    expect_status 0
    same "$work/data.bin" "$work/dest/joined"
    grep -qF "$wwork\\dest\\joined（" "$work/out" || fail "not told under the name the file got: $(cat "$work/out")"
    [ "$(ls -A "$work/dest")" = "joined" ] || fail "the folder holds: $(ls -A "$work/dest")"
    # Two names that differ only in case, as only the Linux side can make them: a split -f over
    # them is refused before anything is written, and both stay as they were.
    mkdir "$work/cases"
    printf 'the upper-case one' >"$work/cases/Movie.avi.fs00"
    printf 'the lower-case one' >"$work/cases/movie.avi.fs00"
    cp "$work/cases/Movie.avi.fs00" "$work/upper.copy"
    cp "$work/cases/movie.avi.fs00" "$work/lower.copy"
    random_file "$work/movie.avi" 3000
    run_exe split -f "$wwork\\movie.avi" "$wwork\\cases" 2000
    expect_status 1
    grep -qF "大小写" "$work/err" || fail "the names differing in case were not refused: $(cat "$work/err")"
    same "$work/upper.copy" "$work/cases/Movie.avi.fs00"
    same "$work/lower.copy" "$work/cases/movie.avi.fs00"
    [ "$(ls -A "$work/cases" | tr '\n' ' ')" = "Movie.avi.fs00 movie.avi.fs00 " ] ||
        fail "the folder holds: $(ls -A "$work/cases")"
    ;;

*)
    echo "wine_cli_test.sh: unknown case '$case_name'" >&2
    exit 2
    ;;
esac
echo "PASS: $case_name"
