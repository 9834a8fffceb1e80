#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for a bounded time, starting from its
# seed corpus (fuzz/corpus/<target>, left as it is; new inputs collect under build/fuzz).
# Fails on any crash, sanitizer report, leak or timeout; findings land in
# build/fuzz/findings/<target>/.
#
#   bash scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]     (default 60, every target)
#   FUZZ_RUNS=N bash scripts/fuzz.sh                          (N runs each instead of a time)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
    targets=(fuzz_device_wire fuzz_control_line fuzz_registry_hive fuzz_json_reader
             fuzz_pipe_message)
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${FUZZ_JOBS:-3}"

bin=build/fuzz/bin
status=0
for target in "${targets[@]}"; do
    work=build/fuzz/corpus/$target
    findings=build/fuzz/findings/$target
    mkdir -p "$work" "$findings"
    limit=(-max_total_time="$seconds")
    [ -n "${FUZZ_RUNS:-}" ] && limit=(-runs="$FUZZ_RUNS")
    log=build/fuzz/$target.log
    # stdout and stderr of the target are closed (the registry and pipes print a line per
    # refused input); libFuzzer and the sanitizers keep their own copy of stderr.
    if ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:max_malloc_fill_size=0 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$bin/$target" "${limit[@]}" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
            -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$findings/" \
            "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
        result=ok
    else
        result=FAILED
        status=1
    fi
    if compgen -G "$findings/*" >/dev/null; then
        result=FAILED
        status=1
    fi
    runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo "?")
    echo "$target: $result, $runs executions (log $log)"
    [ "$result" = ok ] || tail -n 40 "$log"
done
exit $status
