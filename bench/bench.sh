#!/usr/bin/env bash
# Compares quellmar-cli with the standard tools on a file of random bytes:
#   split: quellmar-cli split SRC DIR 100M    against  split -b 100M SRC DIR/x
#   join:  quellmar-cli join DIR/SRC.fs00 OUT  against  cat of the same members > OUT
# Runs alternate between the tools; between runs, outside the timing, the outputs are removed and
# dirty data is written back (sync). One warm-up of each command comes first. Caches are not
# dropped (that needs privileges).
#
# Usage: bench/bench.sh [path/to/quellmar-cli]     (default: build/cli/quellmar-cli)
# Environment:
#   QUELLMAR_BENCH_DIR   where the work directory is made (default /var/tmp); a fresh directory
#                        is created inside it and removed at the end
#   QUELLMAR_BENCH_RUNS  measured runs of each command (default 5)
#   QUELLMAR_BENCH_MIB   size of the source in MiB (default 1024)
#   QUELLMAR_BENCH_UNIT  unit size for both tools (default 100M)
set -euo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cli=${1:-$script_dir/../build/cli/quellmar-cli}
runs=${QUELLMAR_BENCH_RUNS:-5}
mib=${QUELLMAR_BENCH_MIB:-1024}
unit=${QUELLMAR_BENCH_UNIT:-100M}
parent=${QUELLMAR_BENCH_DIR:-/var/tmp}
timer=/usr/bin/time

die() {
    echo "bench: $*" >&2
    exit 1
}

[[ -x $cli ]] || die "no quellmar-cli at '$cli' (build it, or give its path as the first argument)"
[[ -x $timer ]] || die "$timer is missing (Debian package 'time')"
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "QUELLMAR_BENCH_RUNS must be a positive number, not '$runs'"
[[ $mib =~ ^[1-9][0-9]*$ ]] || die "QUELLMAR_BENCH_MIB must be a positive number, not '$mib'"
[[ -d $parent ]] || die "QUELLMAR_BENCH_DIR '$parent' is not a directory"
((runs >= 5)) || echo "bench: note: $runs runs each; medians of fewer than 5 runs are rough" >&2
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")

work=$(mktemp -d "$parent/quellmar-bench.XXXXXX")
cleanup() { rm -rf -- "$work"; }
trap cleanup EXIT
trap 'exit 130' INT TERM

src=$work/src.bin
times=$work/times # one line per measured run: label wall_seconds cpu_seconds maxrss_kib
: >"$times"

# Runs a command under GNU time: wall time from the shell's clock (nanoseconds), CPU time
# (user + system) and peak resident memory (KiB) from time's report. Appends
# "label wall cpu kib" to $times unless label is "-" (a warm-up). Standard output of the
# command goes to $measure_stdout (default /dev/null).
measure_stdout=/dev/null
measure() {
    local label=$1
    shift
    local report=$work/time.report start end status=0
    start=$(date +%s%N)
    "$timer" -f '%U %S %M' -o "$report" "$@" >"$measure_stdout" || status=$?
    end=$(date +%s%N)
    ((status == 0)) || die "failed (status $status): $*"
    local user sys kib wall cpu
    read -r user sys kib < <(tail -n 1 "$report")
    wall=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }')
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
    if [[ $label != - ]]; then
        echo "$label $wall $cpu $kib" >>"$times"
    fi
    local shown=$label
    [[ $label != - ]] || shown=warm-up
    printf '  %-10s %-12s %8.3f s wall %6.2f s cpu %8d KiB max RSS\n' "$shown" "${1##*/}" "$wall" "$cpu" "$kib"
}

# Removes the previous run's output and writes back what earlier runs left dirty, so that no
# run pays for the writeback of another (outside the timing; this drops no cache).
settle() {
    rm -rf -- "$@"
    sync
}

fresh_dir() {
    settle "$1"
    mkdir -- "$1"
}

# --- split -----------------------------------------------------------------------------------
qsplit() { # $1: label
    fresh_dir "$work/q"
    measure "$1" "$cli" split "$src" "$work/q" "$unit"
}
ssplit() {
    fresh_dir "$work/s"
    measure "$1" split -b "$unit" "$src" "$work/s/x"
}

# --- join ------------------------------------------------------------------------------------
qjoin() {
    settle "$work/out.q"
    measure "$1" "$cli" join "$work/qset/src.bin.fs00" "$work/out.q"
}
cjoin() {
    settle "$work/out.c"
    measure_stdout=$work/out.c
    measure "$1" cat "${std_members[@]}"
    measure_stdout=/dev/null
}

echo "quellmar-cli: $cli"
echo "work directory: $work"
echo "making a source of $mib MiB of random bytes ..."
head -c $((mib * 1048576)) /dev/urandom >"$src"
sync

echo "split warm-up:"
qsplit -
ssplit -
echo "split, $runs runs each, alternating:"
for ((r = 1; r <= runs; r++)); do
    if ((r % 2)); then
        qsplit q-split
        ssplit std-split
    else
        ssplit std-split
        qsplit q-split
    fi
done

# The sets to join, made once and kept for every join run.
mv -- "$work/q" "$work/qset"
mv -- "$work/s" "$work/sset"
sync
# cat reads the very members quellmar-cli joins, in index order: the same files, the same bytes
# read (plus each 4-byte header, which cat copies and the join skips).
std_members=()
for ((i = 0; ; i++)); do
    [[ -e "$work/qset/src.bin.fs0$i" ]] || break
    std_members+=("$work/qset/src.bin.fs0$i")
done

echo "join warm-up:"
qjoin -
cjoin -
cmp -s "$src" "$work/out.q" || die "quellmar-cli join did not reproduce the source"
[[ $(stat -c %s "$work/out.c") -eq $(($(stat -c %s "$src") + 4 * ${#std_members[@]})) ]] ||
    die "cat did not copy every member"
echo "join, $runs runs each, alternating:"
for ((r = 1; r <= runs; r++)); do
    if ((r % 2)); then
        qjoin q-join
        cjoin std-join
    else
        cjoin std-join
        qjoin q-join
    fi
done
rm -f -- "$work/out.q" "$work/out.c"

# --- summary ---------------------------------------------------------------------------------
median() { # numbers on stdin -> their median
    sort -g | awk '{ v[NR] = $1 }
        END { if (NR % 2) printf "%.3f", v[(NR + 1) / 2]; else printf "%.3f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
column_of() { # label column -> that column of the label's runs, in run order
    awk -v l="$1" -v c="$2" '$1 == l { print $c }' "$times"
}
# Median over the runs of quellmar time / standard time, the runs paired in order.
median_ratio() { # quellmar-label standard-label column
    paste <(column_of "$1" "$3") <(column_of "$2" "$3") | awk '{ print ($2 > 0 ? $1 / $2 : 0) }' | median
}
verdict() { # value limit
    awk -v v="$1" -v l="$2" 'BEGIN { print (v <= l ? "meets target" : "ABOVE target") }'
}

qs=$(column_of q-split 2 | median)
ss=$(column_of std-split 2 | median)
qj=$(column_of q-join 2 | median)
cj=$(column_of std-join 2 | median)
rs=$(median_ratio q-split std-split 2)
rj=$(median_ratio q-join std-join 2)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }
rs_of_medians=$(ratio "$qs" "$ss")
rj_of_medians=$(ratio "$qj" "$cj")
qs_cpu=$(column_of q-split 3 | median)
ss_cpu=$(column_of std-split 3 | median)
qj_cpu=$(column_of q-join 3 | median)
cj_cpu=$(column_of std-join 3 | median)
peak=$(awk '$1 ~ /^q-/ && $4 > m { m = $4 } END { print m + 0 }' "$times")
peak_mib=$(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')

echo
echo "======================== quellmar-cli benchmark ========================"
echo "source   $mib MiB of random bytes, unit size $unit, under $parent"
echo "runs     $runs measured runs of each command, alternating, after one warm-up"
echo "         (page cache not dropped: every run reads a warm source)"
echo "                                 median wall    median cpu (user+sys)"
printf '%-33s%8s s %13s s\n' "split    quellmar-cli split" "$qs" "$qs_cpu"
printf '%-33s%8s s %13s s\n' "         split -b" "$ss" "$ss_cpu"
echo "         ratio quellmar/split    $rs  ($(verdict "$rs" 1.0): <= 1.0; median of the paired runs' ratios)"
echo "                                 $rs_of_medians  (ratio of the median times)"
printf '%-33s%8s s %13s s\n' "join     quellmar-cli join" "$qj" "$qj_cpu"
printf '%-33s%8s s %13s s\n' "         cat" "$cj" "$cj_cpu"
echo "         ratio quellmar/cat      $rj  ($(verdict "$rj" 1.0): <= 1.0; median of the paired runs' ratios)"
echo "                                 $rj_of_medians  (ratio of the median times)"
echo "memory   quellmar-cli peak RSS over all measured runs: $peak KiB ($peak_mib MiB)"
echo "         ($(verdict "$peak" 16383): < 16 MiB)"
echo "========================================================================="
