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
# newer kernels; run its tests without address randomisation.
run_ctest() {
    local preset=$1
    if [ "$preset" = tsan ]; then
        setarch "$(uname -m)" -R ctest --preset "$preset" -j "$jobs"
    else
        ctest --preset "$preset" -j "$jobs"
    fi
}

# Some kernels are built without 32-bit support: there the x86 build is still made (its
# tests are discovered when ctest runs, not at build time), but nothing 32-bit can run.
runs_32bit_programs() {
    local probe
    probe=$(mktemp -d)
    echo 'int main(void) { return 0; }' >"$probe/probe.c"
    gcc -m32 "$probe/probe.c" -o "$probe/probe" 2>/dev/null && "$probe/probe" 2>/dev/null
    local rc=$?
    rm -rf "$probe"
    return $rc
}

status=0
for preset in "${presets[@]}"; do
    if [ "$preset" = x86 ] && ! runs_32bit_programs; then
        echo "== x86: built; its tests are not run: this kernel does not execute 32-bit programs"
        continue
    fi
    echo "== ctest --preset $preset"
    run_ctest "$preset" || status=1
done

# The fuzz targets (clang and libFuzzer): built, and a few hundred inputs each from their
# seeds, so CI proves they build and run; scripts/fuzz.sh without FUZZ_RUNS fuzzes for real.
echo "== fuzz targets, bounded runs"
FUZZ_RUNS=300 FUZZ_JOBS="$jobs" bash scripts/fuzz.sh || status=1

# The driver as a real Windows DLL: cross-built for x64 and x86 and run under Wine.
echo "== Windows cross-build under Wine"
JOBS=$jobs bash scripts/test-windows.sh || status=1
exit $status
