#!/usr/bin/env bash
# Installs what running needs, builds the programs, starts the simulated device brisel-busd and
# then the panel BriselMixer. Without a display the panel runs on a private Xvfb server and a
# screenshot of its window is saved once the strips are built. Runs until Ctrl-C; quitting
# stops the panel and the device daemon.
#   bash scripts/run.sh            the panel
#   bash scripts/run.sh --demo     the device state, two seconds of ASIO streaming and the
#                                  widget gallery, without the panel
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# Only what running needs: no test libraries, cross-compilers, Wine or fuzzing tools.
bash scripts/install-deps.sh --run
cmake --preset run >/dev/null
# Only what this script runs; `bash scripts/test.sh` builds and tests everything.
cmake --build --preset run -j "$(nproc)" --target BriselMixer brisel-busd brisel-busctl \
    asio-host BriselASIO widget-gallery

bin=$root/build/run/bin
export BRISEL_RUNTIME_DIR=${BRISEL_RUNTIME_DIR:-${XDG_RUNTIME_DIR:-/tmp}/brisel-demo-$(id -u)}
export BRISEL_REGISTRY=${BRISEL_REGISTRY:-$BRISEL_RUNTIME_DIR.registry.json}
logs=$root/build/run/logs
mkdir -p "$logs"

pids=()
stop_all() {
    # The panel first, so it never sees its device vanish; then the daemon.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill -TERM "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    pids=()
}
trap stop_all EXIT
trap 'echo; echo "Stopping."; exit 0' INT TERM

# Waits up to $2 seconds for the file $1 to exist.
wait_for_file() {
    for ((t = 0; t < $2 * 10; t++)); do
        [ -e "$1" ] && return 0
        sleep 0.1
    done
    return 1
}

# The daemon and the X server run in sessions of their own, so a Ctrl-C reaches only the
# script and the panel: the panel stores its state while its display and device are still
# there, and stop_all ends the rest after it.
setsid "$bin/brisel-busd" &
pids+=($!)
wait_for_file "$BRISEL_RUNTIME_DIR/devices/BriselAudioBus0" 10 ||
    { echo "brisel-busd did not start" >&2; exit 1; }
echo "Simulated device running (runtime folder $BRISEL_RUNTIME_DIR)."

cd "$bin"
if [ "${1:-}" = "--demo" ]; then
    echo "== The simulated device"
    ./brisel-busctl state
    echo "== Two seconds of ASIO streaming through the driver"
    ./asio-host --register --driver ../driver/BriselASIO.dll
    ./asio-host --seconds 2 --inputs 2 --outputs 2 --stats | tail -n 3
    echo "== The panel's widgets and window frame, rendered to PNG"
    QT_QPA_PLATFORM=offscreen ./widget-gallery "$logs/gallery"
    echo "Widget gallery written to $logs/gallery (frame_demo.png is the window frame)."
    exit 0
fi

screenshot=""
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    # A bare X server has no system tray, so the panel shows its window at start.
    for n in $(seq 90 120); do [ -e /tmp/.X11-unix/X$n ] || break; done
    setsid Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >"$logs/xvfb.log" 2>&1 &
    pids+=($!)
    wait_for_file "/tmp/.X11-unix/X$n" 10 || { echo "Xvfb did not start" >&2; exit 1; }
    export DISPLAY=":$n"
    screenshot=$logs/BriselMixer.png
fi

# tee ignores Ctrl-C, so it still takes the panel's last lines while the panel quits.
./BriselMixer > >(trap '' INT; exec tee "$logs/BriselMixer.log") 2>&1 &
pids+=($!)
echo "BriselMixer running (console lines in $logs/BriselMixer.log). Ctrl-C to quit."

if [ -n "$screenshot" ]; then
    # Strips built, recall run: the start-up device sequence either finds nothing to change
    # or ends with the driver reset request (its deferred steps take about two seconds).
    for ((t = 0; t < 300; t++)); do
        grep -qE "Driver is need reset|no need to change" "$logs/BriselMixer.log" 2>/dev/null && break
        sleep 0.1
    done
    sleep 1.5
    import -window root "$screenshot"
    echo "Screenshot of the panel: $screenshot"
fi
wait "${pids[-1]}"
