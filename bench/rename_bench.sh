#!/usr/bin/env bash
# The batch rename's benchmark (see bench/README.md, "Batch rename"): a folder of many empty files,
#   1. planned by quellmar-cli rename --dry-run (the preview, printed);
#   2. renamed by quellmar-cli rename (plan, renames, the record for undo), then undone by --undo;
#   3. renamed by mv -n in a shell loop, one process per file (on fewer files: QUELLMAR_BENCH_MV_FILES);
#   4. renamed by rename(1) (Debian's package 'rename'), when installed;
#   5. chosen, previewed and renamed in the window (rename_bench, offscreen): the time and the
#      longest the window could not answer while the list filled, after one more key, and during
#      the run.
# Every run starts from a fresh folder; each is made QUELLMAR_BENCH_RUNS times and all are printed.
#
# Usage: bench/rename_bench.sh [build-folder]      (default: build-bench)
#   cmake --build build-bench --target quellmar-cli rename_bench
# Environment:
#   QUELLMAR_BENCH_DIR     where the work folder is made (default /var/tmp); removed at the end
#   QUELLMAR_BENCH_FILES   files in the folder (default 100000)
#   QUELLMAR_BENCH_RUNS    runs of each (default 3)
#   QUELLMAR_BENCH_MV_FILES  files the mv loop renames (default 5000: a process per file is slow)
set -euo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$script_dir/../build-bench}
files=${QUELLMAR_BENCH_FILES:-100000}
runs=${QUELLMAR_BENCH_RUNS:-3}
mv_files=${QUELLMAR_BENCH_MV_FILES:-5000}
parent=${QUELLMAR_BENCH_DIR:-/var/tmp}

die() {
    echo "rename_bench: $*" >&2
    exit 1
}

build=$(cd "$build" 2>/dev/null && pwd) || die "no build folder '${1:-build-bench}'"
cli=$build/cli/quellmar-cli
gui=$build/bench/rename_bench
[[ -x $cli ]] || die "no quellmar-cli in $build (cmake --build $build --target quellmar-cli)"
[[ -x /usr/bin/time ]] || die "/usr/bin/time is missing (Debian package 'time')"
[[ $files =~ ^[1-9][0-9]*$ ]] || die "QUELLMAR_BENCH_FILES must be a positive number, not '$files'"
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "QUELLMAR_BENCH_RUNS must be a positive number, not '$runs'"

work=$(mktemp -d "$parent/quellmar-rename-bench.XXXXXX")
cleanup() { rm -rf -- "$work"; }
trap cleanup EXIT
trap 'exit 130' INT TERM
export XDG_CONFIG_HOME=$work/config # the record of batches, apart from the user's
# Room for every name on one command line (the system allows a quarter of the stack's limit).
ulimit -s 262144 2>/dev/null || ulimit -s unlimited 2>/dev/null || true

folder=$work/files
# A fresh folder of $files empty files f000000.jpg, f000001.jpg, ...
fresh() {
    rm -rf -- "$folder"
    mkdir -p "$folder"
    (cd "$folder" && seq -f 'f%06g.jpg' 0 $((files - 1)) | xargs touch)
}

# Wall seconds a command takes, and its CPU seconds (user + system), from GNU time.
seconds() {
    local report=$work/time.report
    /usr/bin/time -o "$report" -f '%e %U %S' "$@" >/dev/null
    read -r wall user system <"$report"
    printf '%s s (cpu %.2f s)' "$wall" "$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')"
}

# Each measured command is a bash of its own in the folder, so that GNU time sees all of it.
export cli
plan=(bash -c 'exec "$cli" rename --dry-run --replace .jpg .gif -- f*.jpg')
rename_cli=(bash -c 'exec "$cli" rename --replace .jpg .gif -- f*.jpg')
undo_cli=(bash -c 'exec "$cli" rename --undo')
mv_loop=(bash -c 'for f in f*.jpg; do mv -n -- "$f" "${f%.jpg}.gif"; done')
rename_perl=(bash -c 'exec rename '"'"'s/\.jpg$/.gif/'"'"' f*.jpg')

echo "files $files, runs $runs"
for ((run = 1; run <= runs; ++run)); do
    fresh
    cd "$folder"
    echo "run $run: quellmar-cli rename --dry-run  $(seconds "${plan[@]}")"
    echo "run $run: quellmar-cli rename            $(seconds "${rename_cli[@]}")"
    [[ -e $folder/f000000.gif ]] || die "quellmar-cli renamed nothing"
    echo "run $run: quellmar-cli rename --undo     $(seconds "${undo_cli[@]}")"
    [[ -e $folder/f000000.jpg ]] || die "the undo restored nothing"
    # One process per file: timed on at most $mv_files files, and scaled to all of them.
    files_all=$files
    files=$((files < mv_files ? files : mv_files))
    fresh
    files=$files_all
    cd "$folder"
    echo "run $run: mv -n in a shell loop          $(seconds "${mv_loop[@]}") for $(ls | wc -l) files"
    [[ -e $folder/f000000.gif ]] || die "the mv loop renamed nothing"
    if command -v rename >/dev/null; then
        fresh
        cd "$folder"
        echo "run $run: rename(1)                      $(seconds "${rename_perl[@]}")"
        [[ -e $folder/f000000.gif ]] || die "rename(1) renamed nothing"
    fi
    cd "$work"
    if [[ -x $gui ]]; then
        fresh
        echo "run $run: the window (rename_bench):"
        QT_QPA_PLATFORM=offscreen "$gui" "$folder" .jpg .gif | sed 's/^/    /'
    fi
done
