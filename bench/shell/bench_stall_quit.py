#!/usr/bin/env python3
"""The quit of a panel whose device stops answering during its start, for two builds.

usage: bench_stall_quit.py BEFORE_BUILD AFTER_BUILD [--runs N]

Each BUILD is a build folder (build/release) with BriselMixer and brisel-busd in its bin
folder. The stored device settings differ from the device's, so the whole start-up sequence
runs. brisel-busd is stopped (SIGSTOP) DELAY after the panel printed "device check success",
the panel gets SIGTERM at once, and the row is the time from the signal to the panel's end
(median of N runs, builds alternating). Target: within 2 s at every delay.
"""
import argparse, os, re, shutil, signal, statistics, subprocess, tempfile, threading, time

DELAYS = (0.1, 0.3, 0.5, 1.0, 2.0)
CAP_SECONDS = 60
SETTINGS = ('{"usb_buffer": "16", "audio_buffer": "256", "sampleRate": "96000", '
            '"clock": "INTERNAL", "safemode": "ON", "wdmNumbers": "2"}')


def bindir(build):
    return os.path.abspath(os.path.join(build, "bin"))


def one_quit(build, scratch, run, delay):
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
        for line in panel.stdout:
            if "device check success" in line:
                break
        # What it prints meanwhile must not fill the pipe and hold it.
        threading.Thread(target=panel.stdout.read, daemon=True).start()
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
            for delay in DELAYS:
                for name, build in builds.items():
                    run += 1
                    rows.setdefault((name, delay), []).append(
                        one_quit(build, scratch, run, delay))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"{'build':<7} {'stop after check':>16} {'SIGTERM to exit (median)':>26}  runs")
    for (name, delay), values in sorted(rows.items(), key=lambda item: (item[0][1], item[0][0])):
        kept = [v for v in values if v is not None]
        middle = statistics.median(kept) if len(kept) == len(values) else None
        print(f"{name:<7} {delay:>14.1f} s {show(middle):>26}  "
              + " ".join(show(v).strip() for v in values))
    worst = [v for (name, _), values in rows.items() if name == "after" for v in values]
    met = all(v is not None and v <= 2.0 for v in worst)
    print(f"after: every quit within 2 s: {'met' if met else 'NOT met'}")


if __name__ == "__main__":
    main()
