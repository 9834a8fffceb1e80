#!/usr/bin/env bash
# Streams asio-host --stats against brisel-busd at 48 kHz with 64-frame buffers (a 1.333 ms
# period), once per build (x64, and x86 when that build exists), after measuring the
# machine's own limits in the same run (asio_baseline_bench: a bare SCHED_FIFO timer loop
# and a bare eventfd wake between two SCHED_FIFO threads). Targets: no half missed by the
# host; signal-to-callback p99 within 2x the bare eventfd wake p99; no more halves skipped
# by the device clock than late ticks of the bare timer loop.
#
# usage: run_asio_host_bench.sh BUILD_DIR [BUILD_DIR...]   (each with bin/asio-host and
#        driver/BriselASIO.dll; brisel-busd, brisel-busctl and the baseline come from the
#        first)
set -euo pipefail

seconds=${BRISEL_BENCH_SECONDS:-30}
rate=48000
frames=64

first_build=$1
busd=$first_build/bin/brisel-busd
busctl=$first_build/bin/brisel-busctl
baseline=$first_build/bin/asio_baseline_bench
for tool in "$busd" "$busctl" "$baseline"; do
    [ -x "$tool" ] || { echo "missing $tool" >&2; exit 1; }
done

# figure LINE KEY: the number after "KEY": in a JSON line (first occurrence).
figure() {
    sed -n "s/.*\"$2\":\([0-9.]*\).*/\1/p" <<<"$1"
}
# p99 inside the object named KEY.
p99_of() {
    sed -n "s/.*\"$2\":{[^}]*\"p99\":\([0-9.]*\).*/\1/p" <<<"$1"
}

base=$("$baseline" --seconds "$seconds" --frames $frames --rate $rate)
echo "baseline, ${seconds} s, $rate Hz, $frames frames: $base"
late_ticks=$(figure "$base" timerLateTicks)
wake_p99=$(p99_of "$base" eventfdWakeUs)

status=0
for build in "$@"; do
    host=$build/bin/asio-host
    driver=$build/driver/BriselASIO.dll
    if [ ! -x "$host" ] || [ ! -f "$driver" ]; then
        echo "skipping $build: no asio-host or driver there"
        continue
    fi
    name=$(basename "$build")
    # A build this machine cannot run (a 32-bit build without 32-bit support in the kernel).
    probe=0
    "$host" --no-such-option >/dev/null 2>&1 || probe=$?
    if [ "$probe" -eq 126 ]; then
        echo "skipping $build: this machine cannot run its asio-host"
        status=1
        continue
    fi
    scratch=$(mktemp -d)
    export BRISEL_RUNTIME_DIR=$scratch/run BRISEL_REGISTRY=$scratch/registry.json
    "$busd" >"$scratch/busd.log" 2>&1 &
    busd_pid=$!
    for _ in $(seq 100); do
        "$busctl" set buffer_size $frames >/dev/null 2>&1 && break
        sleep 0.05
    done
    "$busctl" set sample_rate $rate >/dev/null
    "$host" --register --driver "$driver" >/dev/null
    line=$("$host" --seconds "$seconds" --rate $rate --inputs 2 --outputs 2 --stats 2>/dev/null |
        grep '^{"bufferSwitches"' | tail -n 1 || true)
    kill "$busd_pid" 2>/dev/null || true
    wait "$busd_pid" 2>/dev/null || true
    rm -rf "$scratch"

    echo "asio-host $name: $line"
    missed=$(figure "$line" hostMissedHalves)
    skipped=$(figure "$line" deviceSkippedHalves)
    wrong=$(figure "$line" wrongHalves)
    p99=$(p99_of "$line" signalToCallbackUs)
    verdict=$(awk -v missed="$missed" -v skipped="$skipped" -v wrong="$wrong" -v p99="$p99" \
        -v wake="$wake_p99" -v late="$late_ticks" 'BEGIN {
        if (missed == "" || p99 == "") { print "no statistics: target missed"; exit }
        ratio = wake > 0 ? p99 / wake : 0
        printf "host-missed %d (target 0), wrong halves %d, signal-to-callback p99 %.1f us = %.2fx the bare eventfd wake p99 %.1f us (target <= 2), device-skipped %d vs bare timer late ticks %d (target <=)",
            missed, wrong, p99, ratio, wake, skipped, late
        ok = missed == 0 && wrong == 0 && ratio <= 2 && skipped <= late
        print (ok ? ": target met" : ": target missed")
    }')
    echo "  $verdict"
    case "$verdict" in *"target met") ;; *) status=1 ;; esac
done
exit $status
