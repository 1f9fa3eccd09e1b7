#!/bin/sh
# Runs every fuzz target of a build made with TAVREL_FUZZ (the targets, their
# seeds and options as fuzz/targets.cmake lists them in BUILD_DIR/fuzz/targets.txt):
#   fuzz/run_fuzzers.sh BUILD_DIR SECONDS_PER_TARGET
# First each target replays the generated seeds and the kept reproducers in
# fuzz/regressions/<target>, then it fuzzes for SECONDS_PER_TARGET seconds;
# FUZZ_JOBS targets (4 unless set) run at the same time. The targets' sandboxes
# live in one folder of this run, removed when it ends however the targets do.
# Exits non-zero on any finding (crash, sanitizer report, leak, broken
# contract, timeout, out-of-memory); prints executions per second and total.
set -eu

if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_DIR SECONDS_PER_TARGET" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
work="$build/fuzz-run"
seeds="$work/seeds"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

rm -rf "$seeds"
"$build/fuzz/make_fuzz_corpus" "$seeds"
list="$build/fuzz/targets.txt"

TMPDIR="$work/tmp.$$"
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
trap 'exit 130' INT TERM HUP
mkdir -p "$TMPDIR"

# One target: replay, then fuzz; its verdict in $work/<target>.status and
# its line of the summary in $work/<target>.summary.
run_target() {
    target=$1
    exe="$build/fuzz/${target}_fuzz"
    corpus="$work/corpus/$target"
    artifacts="$work/artifacts/$target"
    log="$work/$target.log"
    rm -rf "$artifacts"
    mkdir -p "$corpus" "$artifacts"
    echo 1 >"$work/$target.status"
    : >"$work/$target.summary"

    # A single allocation only counts as a finding beyond 4 GiB, what a WV5A
    # header may ask for; every input must finish well inside the timeout.
    # shellcheck disable=SC2046
    set -- -dict="$here/tavrel.dict" -malloc_limit_mb=4400 -rss_limit_mb=3072 -timeout=30 \
        -artifact_prefix="$artifacts/" $(sed -n "s/^$target [^ ]* *//p" "$list")
    seed_dir="$seeds/$(sed -n "s/^$target \([^ ]*\).*/\1/p" "$list")"
    if ! "$exe" "$@" -runs=0 "$seed_dir" "$here/regressions/$target" >"$work/$target.replay.log" 2>&1; then
        {
            echo "FAIL $target: replay of seeds and reproducers (see $work/$target.replay.log)"
            tail -n 30 "$work/$target.replay.log"
        } >"$work/$target.findings"
        return
    fi

    verdict=0
    if ! "$exe" "$@" -max_total_time="$seconds" -print_final_stats=1 "$corpus" "$seed_dir" \
        >"$log" 2>&1; then
        {
            echo "FAIL $target: finding (see $log; inputs in $artifacts)"
            grep -E 'ERROR|SUMMARY|fault|contract broken|runtime error' "$log" | head -n 20
        } >"$work/$target.findings"
        verdict=1
    fi
    if [ -n "$(ls -A "$artifacts")" ]; then
        echo "FAIL $target: inputs left in $artifacts" >>"$work/$target.findings"
        verdict=1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    printf '%-14s %10s executions  %7s per second  %s s\n' \
        "$target" "${runs:-0}" "${rate:-0}" "$seconds" >"$work/$target.summary"
    echo "$verdict" >"$work/$target.status"
}

# The targets run side by side, FUZZ_JOBS at a time (4 unless set), so that
# adding one does not add its seconds to the whole run.
jobs=${FUZZ_JOBS:-4}
targets=$(cut -d' ' -f1 "$list")
running=0
for target in $targets; do
    rm -f "$work/$target.findings"
    run_target "$target" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait
        running=0
    fi
done
wait

status=0
total_runs=0
summary=""
for target in $targets; do
    if [ -f "$work/$target.findings" ]; then
        cat "$work/$target.findings"
    fi
    [ "$(cat "$work/$target.status")" = 0 ] || status=1
    line=$(cat "$work/$target.summary")
    summary="$summary${line:+$line
}"
    runs=$(printf '%s' "$line" | awk '{print $2}')
    total_runs=$((total_runs + ${runs:-0}))
done

printf '%s' "$summary"
printf '%-14s %10s executions\n' "total" "$total_runs"
if [ $status -ne 0 ]; then
    echo "fuzzing found faults"
fi
exit $status
