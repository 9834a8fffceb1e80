#!/usr/bin/env python3
"""Panel start-up and idle cost against the simulated device.

usage: bench_shell.py BUILD_DIR [--runs N] [--idle-seconds S]

- cold start: process start to the line "Pipe created" (printed right after the strips of
  the connected device are built), median of N runs, against bench_empty_widgets started the
  same way up to its line "window built". Target: ratio <= 1.5. The panel's line comes before
  its window's first show, which polishes the strips' style sheets and is left out here.
- idle CPU: the panel connected, meters polled, nothing else happening; CPU time of the
  panel process over S seconds as a share of one core. Target: < 2 %. Measured twice: with
  the device idle (the meters hold still) and while asio-host streams (the meters move).
Both programs run offscreen, so there is no system tray and the panel shows its window.
"""
import os, subprocess, sys, tempfile, time, statistics, argparse, shutil

def start_busd(bindir, env):
    busd = subprocess.Popen([os.path.join(bindir, "brisel-busd")], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sock = os.path.join(env["BRISEL_RUNTIME_DIR"], "devices", "BriselAudioBus0")
    deadline = time.time() + 10
    while not os.path.exists(sock):
        if time.time() > deadline:
            raise SystemExit("brisel-busd did not start")
        time.sleep(0.01)
    return busd

def time_to_line(cmd, marker, env, cwd):
    t0 = time.perf_counter()
    proc = subprocess.Popen(cmd, env=env, cwd=cwd, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True, bufsize=1)
    try:
        for line in proc.stdout:
            if marker in line:
                return time.perf_counter() - t0, proc
        raise SystemExit(f"{cmd[0]} ended before '{marker}'")
    except BaseException:
        proc.kill()
        raise

def stop(proc):
    proc.terminate()
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()

def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--idle-seconds", type=float, default=20)
    args = ap.parse_args()
    bindir = os.path.abspath(os.path.join(args.build, "bin"))
    scratch = tempfile.mkdtemp(prefix="bench-shell-")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
               BRISEL_RUNTIME_DIR=os.path.join(scratch, "run"),
               BRISEL_REGISTRY=os.path.join(scratch, "registry.json"),
               XDG_DATA_HOME=os.path.join(scratch, "data"),
               XDG_CONFIG_HOME=os.path.join(scratch, "config"),
               TMPDIR=scratch)
    busd = start_busd(bindir, env)
    try:
        panel, empty = [], []
        for _ in range(args.runs):  # interleaved, so both see the same machine load
            t, p = time_to_line([os.path.join(bindir, "bench_empty_widgets")], "window built",
                                env, bindir)
            stop(p); empty.append(t)
            t, p = time_to_line([os.path.join(bindir, "BriselMixer")], "Pipe created", env,
                                bindir)
            stop(p); panel.append(t)
        pm, em = statistics.median(panel), statistics.median(empty)
        print(f"cold start: panel {pm*1000:.0f} ms, empty Qt Widgets {em*1000:.0f} ms, "
              f"ratio {pm/em:.2f} (target <= 1.5) -> "
              f"{'target met' if pm/em <= 1.5 else 'target missed'}")

        subprocess.run([os.path.join(bindir, "asio-host"), "--register", "--driver",
                        os.path.join(bindir, "..", "driver", "BriselASIO.dll")], env=env,
                       cwd=bindir, stdout=subprocess.DEVNULL, check=True)
        for streaming in (False, True):
            _, p = time_to_line([os.path.join(bindir, "BriselMixer")], "Pipe created", env,
                                bindir)
            host = None
            try:
                time.sleep(3)  # the recall and the start-up device sequence
                if streaming:
                    host = subprocess.Popen([os.path.join(bindir, "asio-host"), "--seconds",
                                             str(args.idle_seconds + 10)], env=env, cwd=bindir,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    time.sleep(2)
                c0, t0 = cpu_seconds(p.pid), time.perf_counter()
                time.sleep(args.idle_seconds)
                c1, t1 = cpu_seconds(p.pid), time.perf_counter()
            finally:
                if host:
                    stop(host)
                stop(p)
            share = 100 * (c1 - c0) / (t1 - t0)
            what = "asio-host streaming, meters moving" if streaming else "device idle"
            print(f"idle CPU with meters running ({what}): {share:.2f} % of one core over "
                  f"{t1-t0:.0f} s (target < 2 %) -> "
                  f"{'target met' if share < 2 else 'target missed'}")
    finally:
        stop(busd)
        shutil.rmtree(scratch, ignore_errors=True)

if __name__ == "__main__":
    main()
