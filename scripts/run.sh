#!/usr/bin/env bash
# Installs what the project needs, builds it, starts the simulated device and runs the panel
# (under Xvfb when there is no display).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

bin=build/release/bin
export BRISEL_RUNTIME_DIR=${BRISEL_RUNTIME_DIR:-${XDG_RUNTIME_DIR:-/tmp}/brisel-demo-$(id -u)}

busd_pid=""
cleanup() { [ -n "$busd_pid" ] && kill "$busd_pid" 2>/dev/null || true; }
trap cleanup EXIT

if [ -x "$bin/brisel-busd" ]; then
    "$bin/brisel-busd" &
    busd_pid=$!
    sleep 0.5
    echo "Simulated device running (runtime folder $BRISEL_RUNTIME_DIR)."
fi

cd "$bin"
if [ -x ./BriselMixer ]; then
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
        exec_cmd=(xvfb-run -a ./BriselMixer)
    else
        exec_cmd=(./BriselMixer)
    fi
    "${exec_cmd[@]}"
else
    echo "BriselMixer is not built yet. Built so far:"
    ls -1 . | sed 's/^/  /'
    [ -n "$busd_pid" ] && ./brisel-busctl state 2>/dev/null || true
fi
