#!/bin/sh
# The whole test run of Quellmar, as CI runs it, each step in a build folder of its own (the user's
# build/ is left alone):
#   1. build-check/  gcc, warnings as errors; every test
#   2. build-asan/   clang, with AddressSanitizer and UndefinedBehaviorSanitizer, warnings as
#                    errors; every test must pass without a sanitizer report (each test program
#                    runs as a few shards); the libFuzzer programs are built here too
#   3. fuzzing       step 2's libFuzzer programs, each run for a bounded time, then their
#                    committed corpus replayed
#   4. build-win/    the engine, quellmar-cli and their tests cross-built for Windows (mingw-w64)
#                    and run under Wine (each test program as a few shards), with a Wine prefix
#                    of its own in build-win/wineprefix:
#                    the test programs, the platform's profile functions against the engine, and
#                    quellmar-cli.exe checked from the Linux side (Chinese names, over 4 GiB, sets
#                    exchanged with step 1's Linux program and runs beside it in one folder,
#                    Ctrl-C, names Windows refuses), recovery files exchanged with step 1's Linux
#                    build both ways; then the scan that keeps the
#                    windowed program's sources free of what only POSIX systems have
# It stops at the first step that fails, with a non-zero status; a step whose tools are missing
# fails too (sh scripts/deps.sh test fuzz windows installs them).
#
# Step 4 does not wait for steps 1 to 3 to build it: once step 1 has built its programs, the Windows
# build and its Wine prefix are made in the background at the lowest priority (the log:
# build-win/build.log), on what the other steps leave of the processors; step 4 waits for them.
# Whatever stops the run stops them too.
#
#   sh scripts/check.sh
# Settings (environment):
#   QUELLMAR_FUZZ_SECONDS  how long each fuzzer runs (default 60)
#   QUELLMAR_JOBS          parallel build jobs (default: the number of processors)
#   QUELLMAR_TEST_JOBS     tests run at once (default: three times the build jobs; under Wine
#                          twice)
#
# The packages it needs are installed by scripts/deps.sh. Needs no input; prints what it does and
# how long each step took.
set -eu
cd "$(dirname "$0")/.."

fuzz_seconds=${QUELLMAR_FUZZ_SECONDS:-60}
jobs=${QUELLMAR_JOBS:-$(nproc)}
# Most tests spend their time waiting for the disk (every run flushes its files and reads them
# back from storage, the fault tests start a program per run), not on a processor: with one test
# per processor the processors were idle more than half the time; with three the tests take less
# than half as long. Under Wine twice as many: more, and Wine fails to start a program now and then.
test_jobs=${QUELLMAR_TEST_JOBS:-$((3 * jobs))}
wine_test_jobs=${QUELLMAR_TEST_JOBS:-$((2 * jobs))}
started=$(date +%s)
step_started=$started

step() {
    now=$(date +%s)
    echo
    echo "=== check.sh [$((now - started)) s]: $* ==="
    step_started=$now
}

step_done() {
    echo "=== check.sh: done in $(($(date +%s) - step_started)) s ==="
}

run() {
    echo "+ $*"
    "$@"
}

# need ROLE TOOL...: stops the run when a tool is missing, naming the deps.sh role that installs it.
need() {
    role=$1
    shift
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "check.sh: $tool is not installed (sh scripts/deps.sh $role installs it)" >&2
            exit 1
        fi
    done
}

# configure BUILD_DIR OPTIMISATION [cmake options...]: a build folder made with Ninja (it keeps both
# cores busy to the end of a build better than make), or one an earlier run made, with its
# generator. The programs are built at OPTIMISATION (-O2, -O1) with line tables only for debug
# information (-g1: a sanitizer's or a debugger's backtrace still names files and lines), which
# takes a third less time to compile and link than full debug information.
# The Linux builds link with LLVM's linker (lld), which links a test program in a third of the time
# binutils' takes (gold, the other choice, floods a link with the sanitizers' runtime with warnings).
configure() {
    dir=$1
    flags="$2 -g1 -DNDEBUG"
    shift 2
    generator=
    [ -f "$dir/CMakeCache.txt" ] || generator="-G Ninja"
    # shellcheck disable=SC2086
    run cmake -S . -B "$dir" $generator -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" "$@"
}

# The build of step 4 (see the top) and its Wine prefix. (Run in a list, where the shell does
# not stop at a failure: each command's failure ends them by hand.)
# The Linux programs of step 1 are the other side of the tests that exchange sets and recovery
# files, and that run both programs in one folder (slowed down by step 1's injection library).
# As in step 2, each test program runs as a few processes (a start under Wine is dear too).
build_win() {
    configure build-win -O2 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DQUELLMAR_GUI=OFF \
        -DQUELLMAR_WERROR=ON -DQUELLMAR_TEST_GRANULARITY=shards \
        -DQUELLMAR_NATIVE_CLI="$PWD/build-check/cli/quellmar-cli" \
        -DQUELLMAR_NATIVE_FAULTSHIM="$PWD/build-check/tests/fault/libquellmar_faultshim.so" \
        -DQUELLMAR_NATIVE_RECOVERY_EXCHANGE="$PWD/build-check/tests/engine/recovery_exchange" &&
        run cmake --build build-win -j"$jobs"
}
# A prefix of step 4's own, made once; no installers of Mono and Gecko (nothing here needs them).
wine_settings() {
    WINEPREFIX="$PWD/build-win/wineprefix"
    WINEDEBUG=-all
    WINEDLLOVERRIDES="mscoree,mshtml="
    export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
}
make_prefix() {
    wine_settings
    if [ ! -d "$WINEPREFIX/drive_c/windows/system32" ]; then
        mkdir -p "$WINEPREFIX" && run wineboot -i </dev/null &&
            wineserver -w # the server the prefix's start left
    fi
}
if [ "${1:-}" = --background-builds ]; then
    # A session of its own is a scheduling group of its own where the kernel groups by session
    # (autogroup), and a group's share does not follow its processes' nice value but its own:
    # lowest too, or these builds would take half the processors from the tests.
    { echo 19 >/proc/self/autogroup; } 2>/dev/null || true
    build_win && make_prefix
    exit
fi

background=
stop_background() {
    [ -z "$background" ] || kill -TERM "-$background" 2>/dev/null || true
}

# ---------------------------------------------------------------------------------------------
step "1/4 build-check/: build with warnings as errors, run every test"
need test ld.lld
lld="-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld"
# shellcheck disable=SC2086
configure build-check -O2 -DQUELLMAR_WERROR=ON $lld
run cmake --build build-check -j"$jobs"
trap stop_background EXIT
trap 'exit 130' INT TERM
# setsid: the builds are a process group of their own, which stop_background ends whole.
mkdir -p build-win
echo "+ nice -n 19 setsid sh scripts/check.sh --background-builds >build-win/build.log 2>&1 &"
nice -n 19 setsid sh scripts/check.sh --background-builds >build-win/build.log 2>&1 </dev/null &
background=$!
run ctest --test-dir build-check --output-on-failure -j"$test_jobs" </dev/null
step_done

# ---------------------------------------------------------------------------------------------
step "2/4 build-asan/: the same with AddressSanitizer and UndefinedBehaviorSanitizer (clang)"
need fuzz clang++
# Each test program runs as a few processes that share its cases out, not a process per case:
# under the sanitizers' runtime a start costs more than most cases. Eight of them, so that the
# longest (a fault matrix's share) does not run on alone at the end. Built by clang, which builds
# with the sanitizers in less than half the time gcc takes (and whose warnings, as errors, step 1's
# gcc does not give), optimised as the sanitizers' makers advise (-O1). The libFuzzer programs of
# step 3 are built with it (libFuzzer's makers advise the same): the engine gets the coverage
# instrumentation they steer by, which costs its tests here no measurable time, and a build of their
# own is spared.
# shellcheck disable=SC2086
configure build-asan -O1 -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ $lld \
    -DQUELLMAR_WERROR=ON -DQUELLMAR_SANITIZE=address,undefined -DQUELLMAR_TEST_GRANULARITY=shards \
    -DQUELLMAR_TEST_SHARDS=8 -DQUELLMAR_FUZZ=ON
run cmake --build build-asan -j"$jobs"

# Every report fails the test program that made it: leaks included (no suppressions are
# needed: the suite leaks nothing, system libraries included), and undefined behaviour stops
# the program (it is built with -fno-sanitize-recover). The fault tests add to ASAN_OPTIONS for
# the programs they run under the injection library.
ASAN_OPTIONS=detect_leaks=1
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS UBSAN_OPTIONS
# The checks of the sources and of the install layout do not depend on how the programs are
# built: step 1 ran them.
run ctest --test-dir build-asan --output-on-failure -j"$test_jobs" -E '^(clang_format|portable_.*|install_layout)$' </dev/null
unset ASAN_OPTIONS UBSAN_OPTIONS
step_done

# ---------------------------------------------------------------------------------------------
step "3/4 build-asan/: libFuzzer, ${fuzz_seconds} s per program, then the corpus replayed"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The fuzzers run side by side, each with its own log (printed when it ends). New inputs go to
# build-asan/fuzz-new/, never into the committed corpus; a crash, a sanitizer report or an input
# that takes over 10 s is saved as build-asan/fuzz-artifacts/<target>-… and fails the run (add it to
# tests/fuzz/corpus/<target>/ once it is fixed).
fuzzers="fuzz_join fuzz_ini fuzz_recovery"
mkdir -p build-asan/fuzz-artifacts
pids= # in the order of $fuzzers
for target in $fuzzers; do
    mkdir -p "build-asan/fuzz-new/$target"
    echo "+ build-asan/tests/fuzz/$target -max_total_time=$fuzz_seconds … (log: build-asan/$target.log)"
    "build-asan/tests/fuzz/$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="build-asan/fuzz-artifacts/$target-" \
        "build-asan/fuzz-new/$target" "tests/fuzz/corpus/$target" </dev/null >"build-asan/$target.log" 2>&1 &
    pids="$pids $!"
done
fuzz_failed=
for target in $fuzzers; do
    pid=${pids# }
    pid=${pid%% *}
    pids=${pids# "$pid"}
    status=0
    wait "$pid" || status=$?
    echo "--- $target (exit status $status):"
    tail -n 40 "build-asan/$target.log"
    [ "$status" -eq 0 ] || fuzz_failed="$fuzz_failed $target"
done
if [ -n "$fuzz_failed" ]; then
    echo "check.sh: a fuzzer failed:$fuzz_failed (its whole log: build-asan/<target>.log)" >&2
    exit 1
fi
run ctest --test-dir build-asan -L fuzz --output-on-failure </dev/null
unset UBSAN_OPTIONS
step_done

# ---------------------------------------------------------------------------------------------
step "4/4 build-win/: cross-built for Windows, the tests run under Wine"
need windows x86_64-w64-mingw32-g++-posix wine wineboot wineserver
echo "(waiting for the build in the background: build-win/build.log)"
built=0
wait "$background" || built=$?
background=
cat build-win/build.log
if [ "$built" -ne 0 ]; then
    echo "check.sh: the Windows build or its Wine prefix failed (its log is above)" >&2
    exit 1
fi
# One wine server kept for the whole step (started before anything else uses the prefix, ended
# with the step), so that each test program starts fast.
wine_settings
wineserver -k 2>/dev/null || true # one left by an interrupted run
wineserver -w
run wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
# Started up before the first test (a test program that had to start the prefix's services itself
# would overrun the time its listing of tests is given).
run wineboot </dev/null
# Under load Wine now and then fails to start a test program at all (it then prints nothing, not
# even the test's name): a test that fails is run once more, and the step names every test that
# needed it at the end. A test that fails twice fails the step, with the output of both runs.
echo "+ ctest --test-dir build-win --output-on-failure --repeat until-pass:2 -j$wine_test_jobs"
wine_status=0
ctest --test-dir build-win --output-on-failure --repeat until-pass:2 -j"$wine_test_jobs" </dev/null \
    >build-win/ctest.log 2>&1 || wine_status=$?
cat build-win/ctest.log
# The first run of each test is the line counted "k/n"; a retry is printed without the count.
retried=$(sed -n 's/^ *[0-9][0-9]*\/[0-9][0-9]* Test *#[0-9][0-9]*: \([^ ]*\) .*\*\*\*.*/\1/p' build-win/ctest.log)
if [ -n "$retried" ]; then
    echo "check.sh: failed under Wine and were run a second time:" $retried
else
    echo "check.sh: no test under Wine needed a second run"
fi
[ "$wine_status" -eq 0 ] || exit "$wine_status"
run cmake -DSOURCE_DIR="$PWD" -P tests/check-portable.cmake
wineserver -k 2>/dev/null || true
trap - EXIT
step_done

echo
echo "=== check.sh: all steps passed in $(($(date +%s) - started)) s ==="
