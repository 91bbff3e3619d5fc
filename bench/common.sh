# shellcheck shell=bash disable=SC2154 # runs, mib and parent are the sourcing script's
# The parts that bench.sh and recovery.sh share: the work folder, the timing of one command,
# paired runs and their statistics. Sourced (bash) after the script has set build, runs, mib and
# parent; bench_start then checks them and makes the work folder.

timer=/usr/bin/time

die() {
    echo "bench: $*" >&2
    exit 1
}

# Checks the settings, makes $work (removed at the end, also on Ctrl-C) and the record of runs.
bench_start() {
    [[ -x $timer ]] || die "$timer is missing (Debian package 'time')"
    [[ $runs =~ ^[1-9][0-9]*$ ]] || die "QUELLMAR_BENCH_RUNS must be a positive number, not '$runs'"
    [[ $mib =~ ^[1-9][0-9]*$ ]] || die "QUELLMAR_BENCH_MIB must be a positive number, not '$mib'"
    [[ -d $parent ]] || die "QUELLMAR_BENCH_DIR '$parent' is not a directory"
    ((runs >= 7)) || echo "bench: note: $runs paired runs; the targets are judged on at least 7" >&2

    work=$(mktemp -d "$parent/quellmar-bench.XXXXXX")
    trap 'rm -rf -- "$work"' EXIT
    trap 'exit 130' INT TERM
    times=$work/times # one line per measured run: label wall_seconds cpu_seconds maxrss_kib
    : >"$times"
}

# A source of $mib MiB of random bytes, on the disk before the first run.
make_source() { # path
    echo "making a source of $mib MiB of random bytes ..."
    head -c $((mib * 1048576)) /dev/urandom >"$1"
    sync
}

# Runs a command under GNU time: wall time from the shell's clock, CPU time (user + system) and
# peak resident memory (KiB) from time's report. Appends "label wall cpu kib" to $times unless the
# label is "-" (a warm-up). The command's standard output goes to $measure_stdout.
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
    printf '  %-26s %8.3f s wall %6.2f s cpu %8d KiB max RSS\n' "${label/#-/warm-up}" "$wall" "$cpu" "$kib"
}

# Removes what the previous run wrote and writes back what is dirty, outside the timing, so that
# every run meets the same page cache and none pays for another's writeback.
settle() {
    rm -rf -- "$@"
    sync
}
fresh_dir() {
    settle "$1"
    mkdir -- "$1"
}

# Paired runs of commands, the order rotated run by run; one warm-up of each first. Each run is
# recorded as "<group>/<command>", so that a command used in several comparisons (cp, the plain
# split and join) is paired only with the runs of its own comparison. $compare_runs, when set,
# replaces $runs for a comparison whose commands are slow.
compare() { # group title command...
    local group=$1 title=$2 count=${compare_runs:-$runs}
    shift 2
    echo "$title: warm-up, then $count paired runs"
    local c
    for c in "$@"; do "$c" -; done
    local r i n=$#
    local cmds=("$@")
    for ((r = 0; r < count; r++)); do
        for ((i = 0; i < n; i++)); do
            c=${cmds[$(((r + i) % n))]}
            "$c" "$group/$c"
        done
    done
}

# --- statistics ------------------------------------------------------------------------------
median() { # numbers on stdin -> their median
    sort -g | awk '{ v[NR] = $1 }
        END { if (NR % 2) printf "%.3f", v[(NR + 1) / 2]; else printf "%.3f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
column_of() { # label column -> that column of the label's runs, in run order
    awk -v l="$1" -v c="$2" '$1 == l { print $c }' "$times"
}
ratios() { # a-label b-label -> a/b of each pair of runs, in run order
    paste <(column_of "$1" 2) <(column_of "$2" 2) | awk '{ printf "%.3f\n", ($2 > 0 ? $1 / $2 : 0) }'
}
spread() { # numbers on stdin -> "min–max"
    sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.3f–%.3f", lo, hi }'
}
verdict() { # value limit
    awk -v v="$1" -v l="$2" 'BEGIN { print (v <= l ? "meets" : "ABOVE") }'
}
report_ratio() { # text a-label b-label [limit]
    local m s
    m=$(ratios "$2" "$3" | median)
    s=$(ratios "$2" "$3" | spread)
    if [[ $# -ge 4 ]]; then
        printf '  %-44s %s  (runs %s; target <= %s: %s)\n' "$1" "$m" "$s" "$4" "$(verdict "$m" "$4")"
    else
        printf '  %-44s %s  (runs %s)\n' "$1" "$m" "$s"
    fi
}
# How many times as long the slow command took as the fast one, against the least it should be.
report_speedup() { # text slow-label fast-label least
    local m s
    m=$(ratios "$2" "$3" | median)
    s=$(ratios "$2" "$3" | spread)
    printf '  %-44s %s  (runs %s; target >= %s: %s)\n' "$1" "$m" "$s" "$4" \
        "$(awk -v v="$m" -v l="$4" 'BEGIN { print (v >= l ? "meets" : "BELOW") }')"
}
# The median wall time of every command, in the order first run.
report_medians() {
    local l
    echo "median wall time, in seconds:"
    for l in $(awk '!seen[$1]++ { print $1 }' "$times"); do
        printf '  %-30s %8s\n' "$l" "$(column_of "$l" 2 | median)"
    done
}
