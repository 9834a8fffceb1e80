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

status=0
for preset in "${presets[@]}"; do
    echo "== ctest --preset $preset"
    run_ctest "$preset" || status=1
done

# The driver as a real Windows DLL: cross-built for x64 and x86 and run under Wine.
echo "== Windows cross-build under Wine"
JOBS=$jobs bash scripts/test-windows.sh || status=1
exit $status
