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
export BRISEL_REGISTRY=${BRISEL_REGISTRY:-$BRISEL_RUNTIME_DIR.registry.json}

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
        xvfb-run -a ./BriselMixer
    else
        ./BriselMixer
    fi
    exit
fi

# The panel program itself is not built yet: show what runs so far.
echo "== The simulated device"
./brisel-busctl state
echo "== Two seconds of ASIO streaming through the driver"
./asio-host --register --driver ../driver/BriselASIO.dll
./asio-host --seconds 2 --inputs 2 --outputs 2 --stats | tail -n 3
echo "== The panel's widgets and window frame, rendered to PNG"
gallery=$(cd .. && pwd)/gallery
QT_QPA_PLATFORM=offscreen ./widget-gallery "$gallery"
echo "Widget gallery written to $gallery (frame_demo.png is the window frame)."
