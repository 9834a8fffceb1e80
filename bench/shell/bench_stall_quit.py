#!/usr/bin/env python3
"""The quit of a panel whose device stops answering during its start, for two builds.

usage: bench_stall_quit.py BEFORE_BUILD AFTER_BUILD [--runs N]

Each BUILD is a build folder (build/release) with BriselMixer and brisel-busd in its bin
folder. The stored device settings differ from the device's, so the whole start-up sequence
runs. brisel-busd is stopped (SIGSTOP) at a stop point, the panel gets SIGTERM at once, and
the row is the time from the signal to the panel's end (median of N runs, builds
alternating). The stop points are the moments the panel printed a line of its start (the
points of the end-to-end test AQuitInAStartStall: the check, the apply's reads, the rate and
WDM count sent, the apply's end before the OTG power cycle), and fixed delays after the check.
Target: within 2 s at every stop point.
"""
import argparse, os, re, shutil, signal, statistics, subprocess, tempfile, threading, time

CHECKED = "device check success"
# (name, line the panel printed, delay after it): the daemon is stopped then.
STOP_POINTS = (
    ("afterTheCheck", CHECKED, 0.0),
    ("afterTheApplysReads", "wdmNumbers:", 0.0),
    ("afterTheRateAndWdmCount", "we need change wdm numbers", 0.0),
    ("beforeTheOtgPowerCycle", "Driver is need reset!", 0.0),
) + tuple((f"check+{delay:.1f} s", CHECKED, delay) for delay in (0.1, 0.3, 0.5, 1.0, 2.0))
CAP_SECONDS = 60
SETTINGS = ('{"usb_buffer": "16", "audio_buffer": "256", "sampleRate": "96000", '
            '"clock": "INTERNAL", "safemode": "ON", "wdmNumbers": "2"}')


def bindir(build):
    return os.path.abspath(os.path.join(build, "bin"))


def one_quit(build, scratch, run, line, delay):
    folder = os.path.join(scratch, f"run-{run}")
    settings = os.path.join(folder, "data", "Brisel Mixer", "settings")
    os.makedirs(settings)
    with open(os.path.join(settings, "deviceSetting.json"), "w") as f:
        f.write(SETTINGS)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
               BRISEL_RUNTIME_DIR=os.path.join(folder, "run"),
               BRISEL_REGISTRY=os.path.join(folder, "registry.json"),
               XDG_CONFIG_HOME=os.path.join(folder, "config"),
               XDG_DATA_HOME=os.path.join(folder, "data"), TMPDIR=folder)
    busd = subprocess.Popen([os.path.join(bindir(build), "brisel-busd"), "--pid", "1"], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    busd.stdout.readline()  # "brisel-busd: serving ..."
    panel = subprocess.Popen([os.path.join(bindir(build), "BriselMixer")], cwd=bindir(build),
                             env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True, bufsize=1)
    try:
        for printed in panel.stdout:
            if line in printed:
                break
        # What it prints meanwhile must not fill the pipe and hold it.
        threading.Thread(target=panel.stdout.read, daemon=True).start()
        if delay > 0:
            time.sleep(delay)
        busd.send_signal(signal.SIGSTOP)
        t0 = time.perf_counter()
        panel.send_signal(signal.SIGTERM)
        try:
            panel.wait(CAP_SECONDS)
            return time.perf_counter() - t0
        except subprocess.TimeoutExpired:
            panel.kill()
            return None
    finally:
        if panel.poll() is None:
            panel.kill()
        panel.wait()
        busd.send_signal(signal.SIGCONT)
        busd.terminate()
        busd.wait()


def show(value):
    return f">{CAP_SECONDS} s" if value is None else f"{value:6.2f} s"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("before")
    ap.add_argument("after")
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    builds = {"before": args.before, "after": args.after}
    scratch = tempfile.mkdtemp(prefix="brisel-stall-")
    rows = {}
    try:
        run = 0
        for _ in range(args.runs):
            for index, (_, line, delay) in enumerate(STOP_POINTS):
                for name, build in builds.items():
                    run += 1
                    rows.setdefault((index, name), []).append(
                        one_quit(build, scratch, run, line, delay))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"{'stop point':<24} {'build':<7} {'SIGTERM to exit (median)':>26}  runs")
    for (index, name), values in sorted(rows.items()):
        kept = [v for v in values if v is not None]
        middle = statistics.median(kept) if len(kept) == len(values) else None
        print(f"{STOP_POINTS[index][0]:<24} {name:<7} {show(middle):>26}  "
              + " ".join(show(v).strip() for v in values))
    worst = [v for (_, name), values in rows.items() if name == "after" for v in values]
    met = all(v is not None and v <= 2.0 for v in worst)
    print(f"after: every quit within 2 s: {'met' if met else 'NOT met'}")


if __name__ == "__main__":
    main()
