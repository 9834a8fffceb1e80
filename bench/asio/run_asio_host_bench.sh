#!/usr/bin/env bash
# Streams asio-host against brisel-busd for a while at 48 kHz with 64-frame buffers (a
# 1.333 ms period) and prints its statistics line, once per build (x64, and x86 when that
# build exists). Target on an idle machine: no missed or repeated halves, p99 wake-up
# latency under 10% of the period, max under 50%.
#
# usage: run_asio_host_bench.sh BUILD_DIR [BUILD_DIR...]   (each with bin/asio-host and
#        driver/BriselASIO.dll; brisel-busd and brisel-busctl come from the first)
set -euo pipefail

seconds=${BRISEL_BENCH_SECONDS:-30}
rate=48000
frames=64
period_us=$(awk -v f=$frames -v r=$rate 'BEGIN { printf "%.3f", 1e6 * f / r }')

first_build=$1
busd=$first_build/bin/brisel-busd
busctl=$first_build/bin/brisel-busctl
for tool in "$busd" "$busctl"; do
    [ -x "$tool" ] || { echo "missing $tool" >&2; exit 1; }
done

status=0
for build in "$@"; do
    host=$build/bin/asio-host
    driver=$build/driver/BriselASIO.dll
    if [ ! -x "$host" ] || [ ! -f "$driver" ]; then
        echo "skipping $build: no asio-host or driver there"
        continue
    fi
    name=$(basename "$build")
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
    line=$("$host" --seconds "$seconds" --rate $rate --buffer $frames --inputs 2 --outputs 2 \
        --stats 2>/dev/null | grep '^{"bufferSwitches"' | tail -n 1 || true)
    kill "$busd_pid" 2>/dev/null || true
    wait "$busd_pid" 2>/dev/null || true
    rm -rf "$scratch"

    echo "asio-host $name, ${seconds} s, $rate Hz, $frames frames (period $period_us us): $line"
    verdict=$(awk -v line="$line" -v period="$period_us" 'BEGIN {
        n = split(line, parts, /[:,{}"]+/)
        for (i = 1; i < n; i++) v[parts[i]] = parts[i + 1]
        ok = ("p99" in v) && v["bufferSwitches"] > 0 && v["missedHalves"] == 0 && v["repeatedHalves"] == 0 &&
             v["p99"] < 0.10 * period && v["max"] < 0.50 * period
        print (ok ? "target met" : "target missed")
    }')
    echo "  $verdict"
    [ "$verdict" = "target met" ] || status=1
done
exit $status
