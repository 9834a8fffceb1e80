#!/usr/bin/env bash
# Installs what the project needs, builds every preset CI uses and runs all tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

presets=(debug asan tsan x86)
jobs=$(nproc)

for preset in "${presets[@]}"; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
done

# ThreadSanitizer of GCC 12 cannot map its shadow with the large mmap randomisation of
# newer kernels; run its tests without address randomisation. Each run's summary is kept
# for the count printed at the end.
run_ctest() {
    local preset=$1 log=build/$1/ctest.log
    if [ "$preset" = tsan ]; then
        setarch "$(uname -m)" -R ctest --preset "$preset" -j "$jobs" | tee "$log"
    else
        ctest --preset "$preset" -j "$jobs" | tee "$log"
    fi
}

# How many tests a preset's last run ran, from ctest's summary line.
tests_run() {
    local count
    count=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "build/$1/ctest.log" 2>/dev/null |
        tail -n 1)
    echo "${count:-none}"
}

# Some kernels are built without 32-bit support. There the x86 build's tests, and the
# programs they start, run under qemu-i386: its configure finds that out and sets it up.
runs_32bit_programs() {
    local probe
    probe=$(mktemp -d)
    echo 'int main(void) { return 0; }' >"$probe/probe.c"
    gcc -m32 "$probe/probe.c" -o "$probe/probe" 2>/dev/null && "$probe/probe" 2>/dev/null
    local rc=$?
    rm -rf "$probe"
    return $rc
}
if runs_32bit_programs; then
    x86_way="natively"
else
    x86_way="under qemu-i386: this kernel does not execute 32-bit programs"
fi

status=0
for preset in "${presets[@]}"; do
    if [ "$preset" = x86 ]; then
        echo "== ctest --preset x86 ($x86_way)"
    else
        echo "== ctest --preset $preset"
    fi
    run_ctest "$preset" || status=1
done
counts=""
for preset in "${presets[@]}"; do
    counts+="${counts:+, }$preset $(tests_run "$preset")"
done
echo "== tests run: $counts (x86 $x86_way)"

# The fuzz targets (clang and libFuzzer): built, and a few hundred inputs each from their
# seeds, so CI proves they build and run; scripts/fuzz.sh without FUZZ_RUNS fuzzes for real.
echo "== fuzz targets, bounded runs"
FUZZ_RUNS=300 FUZZ_JOBS="$jobs" bash scripts/fuzz.sh || status=1

# The driver as a real Windows DLL: cross-built for x64 and x86 and run under Wine.
echo "== Windows cross-build under Wine"
JOBS=$jobs bash scripts/test-windows.sh || status=1
exit $status
