#!/usr/bin/env bash
# Soak (not run by CI): asio-host streams at 48 kHz / 64 frames for SECONDS (ten minutes by
# default) while the panel polls meters and master volume and a script moves its faders.
# Reports the missed halves, the panel's memory at start and end, and whether every state
# file is valid JSON afterwards. Exits non-zero when a half was missed or a file is bad.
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

# Waits up to $3 seconds for the text $2 in the file $1.
wait_for_line() {
    for ((t = 0; t < $3 * 10; t++)); do
        grep -qF -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "soak: no \"$2\" in $1 after $3 s" >&2
    return 1
}

"$bin/brisel-busd" >"$scratch/busd.log" 2>&1 &
pids+=($!)
wait_for_line "$scratch/busd.log" "brisel-busd: serving" 10
"$bin/brisel-busctl" set sample_rate 48000 >/dev/null
"$bin/brisel-busctl" set buffer_size 64 >/dev/null
"$bin/asio-host" --register --driver "$build/driver/BriselASIO.dll" >/dev/null

# The panel's start-up sequence applies the stored device settings: store 64 frames, or it
# would set the device to its default buffer size under the host.
settings="$XDG_DATA_HOME/Brisel Mixer/settings"
mkdir -p "$settings"
cat >"$settings/deviceSetting.json" <<'JSON'
{"usb_buffer": "48", "audio_buffer": "64", "sampleRate": "48000", "clock": "INTERNAL",
 "safemode": "ON", "wdmNumbers": "1"}
JSON

cd "$bin"
./panel_soak "$((seconds + 10))" >"$scratch/panel.log" 2>&1 &
panel=$!
pids+=($panel)
# Strips built, recall and start-up sequence run; then the fader script starts.
wait_for_line "$scratch/panel.log" "soak: memory at start" 60

./asio-host --seconds "$seconds" --rate 48000 --buffer 64 --inputs 2 --outputs 2 --stats \
    >"$scratch/host.log" 2>/dev/null || true
stats=$(grep '^{"bufferSwitches"' "$scratch/host.log" | tail -n 1 || true)
wait "$panel" || true

echo "asio-host, $seconds s at 48 kHz / 64 frames: ${stats:-no statistics (see below)}"
[ -n "$stats" ] || sed 's/^/  host: /' "$scratch/host.log" | tail -n 20
grep -a '^soak:' "$scratch/panel.log" || echo "panel gave no memory figures"
echo "panel console: $(wc -l <"$scratch/panel.log") lines," \
    "$(grep -ac 'meter thread error' "$scratch/panel.log" || true) meter read failures"
python3 - "$XDG_DATA_HOME" "$stats" <<'PY'
import json, pathlib, sys
files = sorted(pathlib.Path(sys.argv[1]).rglob("*.json"))
bad = []
for f in files:
    try:
        json.loads(f.read_text())
    except Exception as error:
        bad.append(f"{f.name}: {error}")
print(f"state files: {len(files)} ({', '.join(f.name for f in files)}), invalid: {len(bad)}")
for line in bad:
    print("  " + line)
stats = json.loads(sys.argv[2]) if sys.argv[2] else None
missed = None if stats is None else stats["hostMissedHalves"] + stats["wrongHalves"]
if stats is not None:
    print(f"halves: {stats['bufferSwitches']} switches, {stats['hostMissedHalves']} missed by "
          f"the host, {stats['deviceSkippedHalves']} skipped by the device, "
          f"{stats['wrongHalves']} wrong")
sys.exit(1 if bad or not files or missed != 0 else 0)
PY
