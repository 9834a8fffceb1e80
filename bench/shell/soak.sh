#!/usr/bin/env bash
# Soak (not run by CI): ten minutes of asio-host streaming at 48 kHz / 64 frames while the
# panel polls meters and master volume and a script moves its faders. Reports the missed
# halves, the panel's memory at start and end, and whether every state file is valid JSON.
#   usage: soak.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-600}
bin=$build/bin
scratch=$(mktemp -d)
export BRISEL_RUNTIME_DIR=$scratch/run BRISEL_REGISTRY=$scratch/registry.json
export XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config TMPDIR=$scratch
export QT_QPA_PLATFORM=offscreen
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

"$bin/brisel-busd" >"$scratch/busd.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do "$bin/brisel-busctl" set buffer_size 64 >/dev/null 2>&1 && break; sleep 0.05; done
"$bin/brisel-busctl" set sample_rate 48000 >/dev/null
"$bin/asio-host" --register --driver "$build/driver/BriselASIO.dll" >/dev/null

cd "$bin"
./panel_soak "$((seconds + 10))" >"$scratch/panel.log" 2>&1 &
panel=$!
pids+=($panel)
sleep 5 # the panel connects, builds its strips and runs its start-up sequence
stats=$(./asio-host --seconds "$seconds" --rate 48000 --buffer 64 --inputs 2 --outputs 2 --stats \
    2>/dev/null | grep '^{"bufferSwitches"' | tail -n 1 || true)
wait "$panel" || true

echo "asio-host, $seconds s at 48 kHz / 64 frames: $stats"
grep '^soak:' "$scratch/panel.log" || echo "panel gave no memory figures (see its log)"
python3 - "$XDG_DATA_HOME" <<'PY'
import json, pathlib, sys
files = sorted(pathlib.Path(sys.argv[1]).rglob("*.json"))
bad = []
for f in files:
    try:
        json.loads(f.read_text())
    except Exception as error:
        bad.append(f"{f.name}: {error}")
print(f"state files: {len(files)}, invalid: {len(bad)}")
for line in bad:
    print("  " + line)
sys.exit(1 if bad or not files else 0)
PY
