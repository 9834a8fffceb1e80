#!/usr/bin/env python3
"""What the panel prints while its device is away, and how soon it finds the device again.

usage: bench_device_absent.py BUILD_DIR [--seconds S] [--replugs N]

- lines while absent: the device hidden (brisel-busctl hide) before the panel starts; the
  panel's lines on standard output and error over S seconds once it has said the device is
  missing, as lines per second.
- time to find a replug: with the panel connected, the device is hidden, left away for a
  second once the panel has said it is missing, and shown again (brisel-busctl show); the time from the show to the panel's
  "device check success", median and worst of N replugs. Target: under a second.
The panel runs offscreen on a private runtime folder, registry and data folder.
"""
import argparse, os, shutil, statistics, subprocess, sys, tempfile, threading, time


class Output:
    """The lines a program prints, gathered on a thread, each with its arrival time."""

    def __init__(self, proc):
        self.lines = []
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._read, args=(proc,), daemon=True)
        self.thread.start()

    def _read(self, proc):
        for line in proc.stdout:
            with self.cond:
                self.lines.append((time.perf_counter(), line.rstrip("\n")))
                self.cond.notify_all()

    def wait_for(self, marker, after=0, timeout=60):
        """The index and time of the first line from `after` on that holds the marker."""
        deadline = time.perf_counter() + timeout
        with self.cond:
            while True:
                for index in range(after, len(self.lines)):
                    if marker in self.lines[index][1]:
                        return index, self.lines[index][0]
                left = deadline - time.perf_counter()
                if left <= 0:
                    raise SystemExit(f"no line with '{marker}' within {timeout} s")
                self.cond.wait(left)

    def count_between(self, start, end):
        with self.cond:
            return sum(1 for at, _ in self.lines if start <= at < end)


def busctl(bindir, env, *words):
    subprocess.run([os.path.join(bindir, "brisel-busctl"), *words], env=env, check=True,
                   stdout=subprocess.DEVNULL)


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


def stop(proc):
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--seconds", type=float, default=8)
    ap.add_argument("--replugs", type=int, default=5)
    args = ap.parse_args()
    bindir = os.path.abspath(os.path.join(args.build, "bin"))
    scratch = tempfile.mkdtemp(prefix="bench-absent-")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
               BRISEL_RUNTIME_DIR=os.path.join(scratch, "run"),
               BRISEL_REGISTRY=os.path.join(scratch, "registry.json"),
               XDG_DATA_HOME=os.path.join(scratch, "data"),
               XDG_CONFIG_HOME=os.path.join(scratch, "config"))
    busd = start_busd(bindir, env)
    panel = None
    try:
        busctl(bindir, env, "hide")
        panel = subprocess.Popen([os.path.join(bindir, "BriselMixer")], env=env, cwd=bindir,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                 bufsize=1)
        out = Output(panel)
        _, first = out.wait_for("does not exist.", timeout=120)
        start = first + 0.5  # past the first look's own lines
        time.sleep(args.seconds + 0.5)
        lines = out.count_between(start, start + args.seconds)
        print(f"lines while the device is away: {lines} in {args.seconds:.0f} s, "
              f"{lines / args.seconds:.1f} lines/s")

        busctl(bindir, env, "show")
        at, _ = out.wait_for("device check success", timeout=120)
        out.wait_for("Pipe created", after=at, timeout=120)
        time.sleep(3)  # the recall and the start-up device sequence
        times = []
        for _ in range(args.replugs):
            mark = len(out.lines)
            busctl(bindir, env, "hide")
            out.wait_for("does not exist.", after=mark, timeout=60)  # the panel lost it
            time.sleep(1)
            mark = len(out.lines)
            shown = time.perf_counter()
            busctl(bindir, env, "show")
            at, found = out.wait_for("device check success", after=mark, timeout=60)
            times.append(found - shown)
            out.wait_for("Pipe created", after=at, timeout=120)
            time.sleep(2)
        worst = max(times)
        print(f"time to find a replug: median {statistics.median(times) * 1000:.0f} ms, "
              f"worst {worst * 1000:.0f} ms of {len(times)} (target < 1000 ms) -> "
              f"{'target met' if worst < 1 else 'target missed'}")
    finally:
        if panel:
            stop(panel)
        stop(busd)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
