#!/usr/bin/env bash
# The checksums and recovery files of quellmar-cli against what the tools beside them cost (see
# bench/README.md, "Checksums and recovery files"):
#   1. split --checksum, and a join that checks the checksum file, against openssl's SHA-256 of
#      the same source alone (the hash is the limit: the copy runs beside it);
#   2. split --verify against dd writing the same bytes with fsync and reading them back with
#      O_DIRECT, in one command;
#   3. split --recovery 2 against a plain split, and a repair of 2 lost members against a plain
#      join of the whole set;
#   4. the same recovery files and the same repair against par2 on the same members, at par2's
#      fastest block size among those that can rebuild the same 2 members.
#
# Usage: bench/recovery.sh [build-folder]      (default: build-bench)
#   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-bench --target quellmar-cli
# Needs openssl, par2 (Debian package par2) and /usr/bin/time (package time).
# Environment:
#   QUELLMAR_BENCH_DIR        where the work folder is made (default /var/tmp); removed at the end
#   QUELLMAR_BENCH_RUNS       paired runs of each comparison (default 7)
#   QUELLMAR_BENCH_PAR2_RUNS  paired runs of the comparisons with par2 (default 3: par2 is slow)
#   QUELLMAR_BENCH_MIB        size of the source in MiB (default 1024)
#   QUELLMAR_BENCH_PARTS      members of the set (default 10)
set -euo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=bench/common.sh
source "$script_dir/common.sh"
build=${1:-$script_dir/../build-bench}
runs=${QUELLMAR_BENCH_RUNS:-7}
par2_runs=${QUELLMAR_BENCH_PAR2_RUNS:-3}
mib=${QUELLMAR_BENCH_MIB:-1024}
parts=${QUELLMAR_BENCH_PARTS:-10}
parent=${QUELLMAR_BENCH_DIR:-/var/tmp}
lose=2 # members lost, and recovery files made to rebuild them

build=$(cd "$build" 2>/dev/null && pwd) || die "no build folder '${1:-build-bench}' (see the usage at the top)"
cli=$build/cli/quellmar-cli
[[ -x $cli ]] || die "no quellmar-cli in $build (cmake --build $build --target quellmar-cli)"
command -v openssl >/dev/null || die "openssl is missing (Debian package openssl)"
command -v par2 >/dev/null || die "par2 is missing (Debian package par2)"
[[ $par2_runs =~ ^[1-9][0-9]*$ ]] || die "QUELLMAR_BENCH_PAR2_RUNS must be a positive number"
if ! [[ $parts =~ ^[1-9][0-9]*$ ]] || ((parts <= lose)); then
    die "QUELLMAR_BENCH_PARTS must be a number over $lose, not '$parts'"
fi
bench_start
src=$work/src.bin

# The members lost in the repairs: the second and the second last (neither is the short last one).
lost_members() { # folder
    printf '%s\n' "$1/src.bin.fs$(printf '%02d' 1)" "$1/src.bin.fs$(printf '%02d' $((parts - 2)))"
}
lose_members() { # folder
    local m
    while read -r m; do rm -f -- "$m"; done < <(lost_members "$1")
    sync
}

# --- the commands compared; each makes its output anew ------------------------------------------
q_split() { fresh_dir "$work/q" && measure "$1" "$cli" split --parts "$parts" "$src" "$work/q"; }
q_checksum() { fresh_dir "$work/q" && measure "$1" "$cli" split --checksum --parts "$parts" "$src" "$work/q"; }
q_verify() { fresh_dir "$work/q" && measure "$1" "$cli" split --verify --parts "$parts" "$src" "$work/q"; }
q_recovery() {
    fresh_dir "$work/q" && measure "$1" "$cli" split --recovery "$lose" --parts "$parts" "$src" "$work/q"
}
sha_alone() { measure "$1" openssl dgst -sha256 "$src"; }
dd_verify() {
    settle "$work/dd.out"
    # shellcheck disable=SC2016 # the inner shell expands them
    measure "$1" sh -c 'dd if="$1" of="$2" bs=4M conv=fsync status=none &&
        dd if="$2" of=/dev/null bs=4M iflag=direct status=none' sh "$src" "$work/dd.out"
}
# A join of the set with its checksum file (the join checks the joined data against it).
q_join_checked() { settle "$work/out" && measure "$1" "$cli" join "$work/cset/src.bin.fs00" "$work/out"; }
q_join() { settle "$work/out" && measure "$1" "$cli" join "$work/rset/src.bin.fs00" "$work/out"; }
q_repair() { lose_members "$work/rset" && measure "$1" "$cli" repair "$work/rset/src.bin.fs00"; }

# par2 on a copy of the same members, with block size $par2_block and $par2_count recovery blocks.
par2_create() {
    settle "$work/pset"/*.par2
    measure "$1" par2 create -q -q -m"$par2_memory" -s"$par2_block" -c"$par2_count" -n1 \
        "$work/pset/set.par2" "${par2_members[@]}"
}
par2_repair() { lose_members "$work/pset" && measure "$1" par2 repair -q -q -m"$par2_memory" "$work/pset/set.par2"; }

same_members() { # folder: the set's lost members are back, byte for byte
    local m
    while read -r m; do
        cmp -s -- "$m" "$work/qset/${m##*/}" || die "${m##*/} in $1 was not rebuilt byte for byte"
    done < <(lost_members "$1")
}

echo "build:  $build"
echo "work:   $work"
make_source "$src"

compare hash "split --checksum against SHA-256 alone" q_checksum sha_alone
mv -- "$work/q" "$work/cset"
sync
compare jhash "join with a checksum file against SHA-256 alone" q_join_checked sha_alone
cmp -s "$src" "$work/out" || die "the join did not reproduce the source"
settle "$work/out"

compare verify "split --verify against dd with fsync and O_DIRECT read-back" q_verify dd_verify
settle "$work/dd.out"

compare recovery "split --recovery $lose against a plain split" q_recovery q_split
# The recovery set for the repairs; its plain members (no recovery files) are par2's.
settle "$work/q"
mkdir -- "$work/rset"
"$cli" split --recovery "$lose" --parts "$parts" "$src" "$work/rset" >/dev/null
mkdir -p "$work/qset" "$work/pset"
cp -- "$work/rset"/src.bin.fs[0-9]* "$work/qset/"
cp -- "$work/rset"/src.bin.fs[0-9]* "$work/pset/"
settle "$work/cset"
par2_members=("$work/pset"/src.bin.fs[0-9]*)

compare repair "repair of $lose lost members against a plain join" q_repair q_join
same_members "$work/rset"
settle "$work/out"

# par2's block size: a member in k blocks, 2k recovery blocks (any $lose members rebuilt), for
# the k that creates fastest in one trial each. Memory enough for every recovery block at once.
member_bytes=$(stat -c %s "$work/pset/src.bin.fs00")
par2_memory=$((2 * lose * member_bytes / 1048576 + 256))
best_k=''
best_ns=''
echo "par2: trying block sizes (a member in k blocks, $lose × k recovery blocks)"
for k in 1 2 4 8 16 32; do
    par2_block=$(((member_bytes + k - 1) / k))
    par2_block=$(((par2_block + 3) / 4 * 4)) # par2 wants a multiple of 4
    par2_count=$((lose * k))
    settle "$work/pset"/*.par2
    t0=$(date +%s%N)
    par2 create -q -q -m"$par2_memory" -s"$par2_block" -c"$par2_count" -n1 "$work/pset/set.par2" \
        "${par2_members[@]}" >/dev/null
    t1=$(date +%s%N)
    printf '  k = %-3d block %10d bytes: %6.2f s\n' "$k" "$par2_block" "$(awk -v n=$((t1 - t0)) 'BEGIN { print n / 1e9 }')"
    if [[ -z $best_ns ]] || ((t1 - t0 < best_ns)); then best_ns=$((t1 - t0)) best_k=$k; fi
done
par2_block=$(((member_bytes + best_k - 1) / best_k))
par2_block=$(((par2_block + 3) / 4 * 4))
par2_count=$((lose * best_k))
echo "par2: block size $par2_block ($best_k per member), $par2_count recovery blocks, -m$par2_memory"

compare_runs=$par2_runs
compare par2c "recovery files: quellmar-cli split --recovery $lose against par2 create" q_recovery par2_create
settle "$work/q"
compare par2r "repair of $lose lost members: quellmar-cli against par2" q_repair par2_repair
same_members "$work/rset"
same_members "$work/pset"
unset compare_runs

echo
echo "====================== Quellmar benchmark: checksums and recovery ======================"
echo "source $mib MiB of random bytes in $parts members, in $parent; $runs paired runs after a"
echo "warm-up ($par2_runs with par2); outputs removed and synced between runs."
report_medians
echo "ratios (median of the paired runs' ratios, with their spread):"
report_ratio "split --checksum / sha256 of the source" hash/q_checksum hash/sha_alone 1.10
report_ratio "join with checksum file / sha256" jhash/q_join_checked jhash/sha_alone 1.10
report_ratio "split --verify / dd fsync + direct read" verify/q_verify verify/dd_verify 1.15
report_ratio "split --recovery $lose / split" recovery/q_recovery recovery/q_split 1.3
report_ratio "repair of $lose members / join" repair/q_repair repair/q_join 1.5
report_speedup "par2 create / split --recovery $lose" par2c/par2_create par2c/q_recovery 20
report_speedup "par2 repair / quellmar-cli repair" par2r/par2_repair par2r/q_repair 10
echo "par2: block size $par2_block bytes ($best_k per member), $par2_count recovery blocks, -m$par2_memory"
echo "========================================================================================"
