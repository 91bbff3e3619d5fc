#!/usr/bin/env bash
# The benchmark of Quellmar (see bench/README.md for the method):
#   1. quellmar-cli split and join against cp of the same bytes (the practical limit: one copy) and
#      against split -b and cat, on a file of random bytes, in paired runs that alternate the tools;
#   2. the cost of --verify and --checksum;
#   3. the windowed program's split and join against the CLI's (gui_bench, offscreen);
#   4. the longest the windowed program's event loop waits during a copy slowed to about 10 MB/s.
#
# Usage: bench/bench.sh [build-folder]      (default: build-bench)
# The build folder must hold quellmar-cli, gui_bench and the fault library:
#   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-bench --target quellmar-cli gui_bench quellmar_faultshim
# Environment:
#   QUELLMAR_BENCH_DIR    where the work folder is made (default /var/tmp); removed at the end
#   QUELLMAR_BENCH_RUNS   paired runs of each comparison (default 7)
#   QUELLMAR_BENCH_MIB    size of the source in MiB (default 1024)
#   QUELLMAR_BENCH_UNIT   unit size for the CLI and split -b (default 100M; the window uses " 100 MB")
set -euo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$script_dir/../build-bench}
runs=${QUELLMAR_BENCH_RUNS:-7}
mib=${QUELLMAR_BENCH_MIB:-1024}
unit=${QUELLMAR_BENCH_UNIT:-100M}
parent=${QUELLMAR_BENCH_DIR:-/var/tmp}

# shellcheck source=bench/common.sh
source "$script_dir/common.sh"
build=$(cd "$build" 2>/dev/null && pwd) || die "no build folder '${1:-build-bench}' (see the usage at the top)"
cli=$build/cli/quellmar-cli
gui=$build/bench/gui_bench
shim=$build/tests/fault/libquellmar_faultshim.so
[[ -x $cli ]] || die "no quellmar-cli in $build (cmake --build $build --target quellmar-cli)"
bench_start
src=$work/src.bin

# The commands compared. Each makes its output anew.
q_split() { fresh_dir "$work/q" && measure "$1" "$cli" split "$src" "$work/q" "$unit"; }
q_split_verify() { fresh_dir "$work/q" && measure "$1" "$cli" split --verify "$src" "$work/q" "$unit"; }
q_split_checksum() { fresh_dir "$work/q" && measure "$1" "$cli" split --checksum "$src" "$work/q" "$unit"; }
std_split() { fresh_dir "$work/s" && measure "$1" split -b "$unit" "$src" "$work/s/x"; }
cp_copy() { settle "$work/copy" && measure "$1" cp "$src" "$work/copy"; }
q_join() { settle "$work/out.q" && measure "$1" "$cli" join "$work/qset/src.bin.fs00" "$work/out.q"; }
q_join_verify() { settle "$work/out.q" && measure "$1" "$cli" join --verify "$work/qset/src.bin.fs00" "$work/out.q"; }
cat_join() {
    settle "$work/out.c"
    measure_stdout=$work/out.c
    measure "$1" cat "${members[@]}"
    measure_stdout=/dev/null
}
# The window's runs count from the click on the page's button to the end of the operation, as
# gui_bench reports it (what a user waits for; the program's start-up is not part of it).
measure_gui() {
    local label=$1
    shift
    measure_stdout=$work/gui.out
    measure "$label" env QT_QPA_PLATFORM=offscreen "$gui" "$@"
    measure_stdout=/dev/null
    if [[ $label != - ]]; then
        local seconds
        seconds=$(awk '$1 == "seconds" { print $2 }' "$work/gui.out")
        [[ -n $seconds ]] || die "gui_bench printed no time"
        sed -i '$ s/^\([^ ]*\) [^ ]*/\1 '"$seconds"'/' "$times"
        echo "    (from the click: $seconds s)"
    fi
}
gui_split() { fresh_dir "$work/g" && measure_gui "$1" split "$src" "$work/g" " 100 MB"; }
gui_join() { settle "$work/out.g" && measure_gui "$1" join "$work/qset/src.bin.fs00" "$work/out.g"; }
q_split_100m() { fresh_dir "$work/q" && measure "$1" "$cli" split "$src" "$work/q" 100M; }

echo "build:  $build"
echo "work:   $work"
make_source "$src"

compare split "split" q_split cp_copy std_split
settle "$work/copy" "$work/s"
mv -- "$work/q" "$work/qset"
sync
# cat reads the very members quellmar-cli joins, in index order.
members=()
for ((i = 0; ; i++)); do
    [[ -e "$work/qset/src.bin.fs0$i" ]] || break
    members+=("$work/qset/src.bin.fs0$i")
done
compare join "join" q_join cp_copy cat_join
cmp -s "$src" "$work/out.q" || die "quellmar-cli join did not reproduce the source"
settle "$work/out.q" "$work/out.c" "$work/copy"

compare checks "split with verification and checksum" q_split q_split_verify q_split_checksum
compare jchecks "join with verification" q_join q_join_verify
settle "$work/q" "$work/out.q"

have_gui=0
if [[ -x $gui ]]; then
    have_gui=1
    compare window "window against command line" gui_split q_split_100m gui_join q_join
    cmp -s "$src" "$work/out.g" || die "the window's join did not reproduce the source"
    settle "$work/g" "$work/q" "$work/out.g" "$work/out.q"
fi

# The interface while the copy crawls: 100 MiB at about 10 MB/s through the fault library's rate.
gap_line="(no gui_bench or fault library in the build folder: not measured)"
if ((have_gui)) && [[ -f $shim ]]; then
    slow=$work/slow
    mkdir -p "$slow/out"
    head -c $((100 * 1048576)) "$src" >"$slow/src.bin"
    sync
    echo "event loop during a copy slowed to 10 MB/s (100 MiB) ..."
    gap_out=$(env QT_QPA_PLATFORM=offscreen LD_PRELOAD="$shim" QUELLMAR_FAULT_DIR="$slow" \
        QUELLMAR_FAULT_RATE=10000000 "$gui" split "$slow/src.bin" "$slow/out" " 10 MB")
    gap=$(awk '$1 == "max_gap_ms" { print $2 }' <<<"$gap_out")
    secs=$(awk '$1 == "seconds" { print $2 }' <<<"$gap_out")
    gap_line="largest gap between 10 ms ticks: $gap ms over a $secs s split (target <= 100 ms: $(verdict "$gap" 100))"
fi

peak=$(awk '$1 ~ /\/q_/ && $1 !~ /verify|checksum/ && $4 > m { m = $4 } END { print m + 0 }' "$times")

echo
echo "=========================== Quellmar benchmark ==========================="
echo "source $mib MiB of random bytes, unit $unit, in $parent; $runs paired runs after a warm-up;"
echo "outputs removed and synced between runs (every run meets the same page cache)."
report_medians
echo "ratios (median of the paired runs' ratios, with their spread):"
report_ratio "split / cp" split/q_split split/cp_copy 1.10
report_ratio "join / cp" join/q_join join/cp_copy 1.10
report_ratio "split / split -b" split/q_split split/std_split
report_ratio "join / cat" join/q_join join/cat_join
report_ratio "split --verify / split" checks/q_split_verify checks/q_split
report_ratio "split --checksum / split" checks/q_split_checksum checks/q_split
report_ratio "join --verify / join" jchecks/q_join_verify jchecks/q_join
if ((have_gui)); then
    report_ratio "window split / CLI split" window/gui_split window/q_split_100m 1.10
    report_ratio "window join / CLI join" window/gui_join window/q_join 1.10
fi
echo "interface: $gap_line"
echo "memory: quellmar-cli peak RSS without verification: $peak KiB (target < 16384: $(verdict "$peak" 16383))"
echo "=========================================================================="
