#!/usr/bin/env python3
"""The start that follows a user's first session, side by side for two builds.

usage: bench_session_start.py BEFORE_BUILD AFTER_BUILD [--runs N] [--big-mb MB]

Each BUILD is a build folder (build/release) with BriselMixer, brisel-busd and panel_session in
its bin folder; a build without panel_session is left out of the preset rows. The state files
are made by the panel itself, with AFTER's programs, on product 0x0001:
- "first session": panel_session first-session on no files (a fader moved on OUT 1, OUT 2
  selected and a fader moved there, Quit from the tray): records for two buses;
- "every bus": what a start of BriselMixer on the first session's files leaves;
- "all muted": "every bus" with every source muted on every bus (each bus recall routes
  every source's mute, the most mix sends a recall makes);
- "solo marks": "every bus" with no record of IN 1 on any bus and every other source marked
  as muted by a solo (each bus recall resets IN 1, whose solo switch goes off).
Rows, median of N runs, builds alternating:
- start: process start to the end of the recall (its device sequence's line), and the
  write calls that replaced channels.json in one start (strace, where it is installed);
- preset: panel_session load-preset of the state over "every bus", from "loading preset" to
  the new window's recall;
- mixes: the mix records the device received in one start, and from "loading preset" to the
  new window's recall (the sends a recall makes that were not folded into a newer one);
- sends: the mix sends the panel asked for (folded or not) in a start (panel_session start)
  and in a start over "every bus" with a preset load of the state (panel_session
  load-preset): a count that does not move from run to run;
- big: the first session's channels.json grown to MB megabytes with records of other device
  ids: start to the end of the recall, and a SIGTERM sent once the recall is under way to the
  process's end.
Targets: the first-session start and its preset load within 1.5x of those of every bus; the
big file starts in seconds and quits within 2 s of the SIGTERM.
"""
import argparse, json, os, re, shutil, signal, statistics, subprocess, sys, tempfile, time

RECALL_END = re.compile(r"Driver is need reset!|no need to change")
CAP_SECONDS = 600


def mix_records(build, env):
    """How many mix records brisel-busd has received."""
    out = subprocess.run([os.path.join(bindir(build), "brisel-busctl"), "state"], env=env,
                         capture_output=True, text=True).stdout
    return json.loads(out)["state"]["mixer_records"]


def bindir(build):
    return os.path.abspath(os.path.join(build, "bin"))


def user_folder(data_home):
    return os.path.join(data_home, "Brisel Mixer", "settings")


class Bench:
    def __init__(self, scratch):
        self.scratch = scratch
        self.count = 0
        self.env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
                        BRISEL_RUNTIME_DIR=os.path.join(scratch, "run"),
                        BRISEL_REGISTRY=os.path.join(scratch, "registry.json"),
                        XDG_CONFIG_HOME=os.path.join(scratch, "config"), TMPDIR=scratch)

    def data_home(self, state=None):
        """A new per-user data folder holding a copy of the state folder `state`."""
        self.count += 1
        home = os.path.join(self.scratch, f"data-{self.count}")
        os.makedirs(home)
        if state:
            shutil.copytree(state, user_folder(home))
        return home

    def spawn(self, build, program, args, home, prefix=()):
        env = dict(self.env, XDG_DATA_HOME=home)
        return subprocess.Popen(list(prefix) + [os.path.join(bindir(build), program)] + args,
                                cwd=bindir(build), env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, bufsize=1)


def wait_line(proc, pattern, start, count=1, cap=CAP_SECONDS):
    """Seconds from `start` to the count-th line matching pattern; None at the end or cap."""
    seen = 0
    while True:
        line = proc.stdout.readline()
        if not line:
            return None
        if re.search(pattern, line):
            seen += 1
            if seen == count:
                return time.perf_counter() - start
        if time.perf_counter() - start > cap:
            return None


def stop(proc, sig=signal.SIGTERM, cap=30.0):
    """Sends sig; seconds to the process's end (None when it was killed at the cap)."""
    t0 = time.perf_counter()
    proc.send_signal(sig)
    # What it prints on the way out must not fill the pipe and hold it.
    drain = subprocess.Popen(["cat"], stdin=proc.stdout, stdout=subprocess.DEVNULL)
    try:
        proc.wait(cap)
        ended = time.perf_counter() - t0
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        ended = None
    drain.wait()
    return ended


def traced_child(proc):
    """The program a tracer runs: the signal goes to it, not to the tracer."""
    with open(f"/proc/{proc.pid}/task/{proc.pid}/children") as f:
        return int(f.read().split()[0])


def timed_start(bench, build, state, prefix=()):
    home = bench.data_home(state)
    t0 = time.perf_counter()
    proc = bench.spawn(build, "BriselMixer", [], home, prefix)
    recall = wait_line(proc, RECALL_END, t0)
    if prefix:
        os.kill(traced_child(proc), signal.SIGTERM)
        proc.stdout.read()
        proc.wait()
    else:
        stop(proc)
    return recall, home


def renames_of_channels(bench, build, state):
    if not shutil.which("strace"):
        return None
    log = os.path.join(bench.scratch, f"strace-{bench.count}.log")
    timed_start(bench, build, state, ["strace", "-f", "-qq", "-o", log, "-e",
                                      "trace=rename,renameat,renameat2,link,linkat"])
    with open(log) as f:
        return sum(1 for line in f if 'channels.json"' in line and "= 0" in line)


def preset_load(bench, build, state, preset, counter):
    """Seconds from "loading preset" to the new window's recall, and the mix records the
    device received meanwhile."""
    home = bench.data_home(state)
    proc = bench.spawn(build, "panel_session", ["load-preset", preset], home)
    if wait_line(proc, r"panel_session: loading preset", time.perf_counter()) is None:
        stop(proc)
        return None, None
    counter.since()
    seconds = wait_line(proc, r"panel_session: recalled", time.perf_counter())
    stop(proc)
    return seconds, counter.since()


def big_start(bench, build, state, cap):
    home = bench.data_home(state)
    t0 = time.perf_counter()
    proc = bench.spawn(build, "BriselMixer", [], home)
    recall = wait_line(proc, RECALL_END, t0, cap=cap)
    stop(proc, signal.SIGKILL)
    # Again, with a SIGTERM once the strips are built and the recall (200 ms later) is on.
    home = bench.data_home(state)
    proc = bench.spawn(build, "BriselMixer", [], home)
    if wait_line(proc, r"Pipe created", time.perf_counter(), cap=cap) is None:
        stop(proc, signal.SIGKILL)
        return recall, None
    time.sleep(0.5)
    return recall, stop(proc, cap=cap)


def grow(state, target_mb, into):
    shutil.copytree(state, into)
    path = os.path.join(into, "channels.json")
    with open(path) as f:
        channels = json.load(f)
    mine = channels["0x0001"]
    size = len(json.dumps(mine, indent=4))
    for n in range(int(target_mb * 1e6 / size) + 1):
        channels[f"0x{0x1000 + n:04x}"] = mine
    with open(path, "w") as f:
        json.dump(channels, f, indent=4)
    return os.path.getsize(path) / 1e6


def changed_channels(state, into, change):
    """A copy of the state folder whose channels.json records of 0x0001 `change` rewrote."""
    shutil.copytree(state, into)
    path = os.path.join(into, "channels.json")
    with open(path) as f:
        channels = json.load(f)
    for bus in channels["0x0001"].values():
        change(bus)
    with open(path, "w") as f:
        json.dump(channels, f, indent=4)


def muted_everywhere(state, into):
    def mute(bus):
        for record in bus.values():
            record["isMute"] = True
    changed_channels(state, into, mute)


class MixCounter:
    """Mix records the device received since the last call."""

    def __init__(self, build, env):
        self.build, self.env = build, env
        self.seen = mix_records(build, env)

    def since(self):
        now = mix_records(self.build, self.env)
        count, self.seen = now - self.seen, now
        return count


def sends_asked_for(bench, build, state, args):
    """The mix sends panel_session asked for: "panel_session: mix sends asked for N"."""
    proc = bench.spawn(build, "panel_session", args, bench.data_home(state))
    out, _ = proc.communicate(timeout=CAP_SECONDS)
    found = re.search(r"panel_session: mix sends asked for (\d+)", out)
    return int(found.group(1)) if found else None


def solo_marks(state, into):
    def mark(bus):
        bus.pop("IN0", None)
        for record in bus.values():
            record["soloMakeMuteStatus"] = not record["isMute"]
            record["isMute"] = True
    changed_channels(state, into, mark)


def median(values):
    kept = [v for v in values if v is not None]
    if len(kept) < len(values):
        return None
    return statistics.median(kept)


def show(value, unit="s"):
    return f">{CAP_SECONDS} {unit}" if value is None else f"{value:8.2f} {unit}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("before")
    ap.add_argument("after")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--big-mb", type=float, default=50)
    args = ap.parse_args()
    builds = {"before": args.before, "after": args.after}
    scratch = tempfile.mkdtemp(prefix="brisel-session-")
    bench = Bench(scratch)
    busd = subprocess.Popen([os.path.join(bindir(args.after), "brisel-busd"), "--pid", "1"],
                            env=bench.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        sock = os.path.join(bench.env["BRISEL_RUNTIME_DIR"], "devices", "BriselAudioBus0")
        deadline = time.time() + 10
        while not os.path.exists(sock):
            if time.time() > deadline:
                raise SystemExit("brisel-busd did not start")
            time.sleep(0.01)

        home = bench.data_home()
        first = bench.spawn(args.after, "panel_session", ["first-session"], home)
        first.wait(CAP_SECONDS)
        states = {"first session": os.path.join(scratch, "state-first")}
        shutil.copytree(user_folder(home), states["first session"])
        _, after_home = timed_start(bench, args.after, states["first session"])
        states["every bus"] = os.path.join(scratch, "state-every")
        shutil.copytree(user_folder(after_home), states["every bus"])
        states["all muted"] = os.path.join(scratch, "state-muted")
        muted_everywhere(states["every bus"], states["all muted"])
        states["solo marks"] = os.path.join(scratch, "state-solo")
        solo_marks(states["every bus"], states["solo marks"])
        for name, folder in states.items():
            kb = os.path.getsize(os.path.join(folder, "channels.json")) / 1e3
            print(f"state {name}: channels.json {kb:.1f} kB")

        rows = {}
        mixes = {}
        counter = MixCounter(args.after, bench.env)
        for _ in range(args.runs):
            for build_name, build in builds.items():
                for state_name, state in states.items():
                    counter.since()
                    rows.setdefault(("start", build_name, state_name), []).append(
                        timed_start(bench, build, state)[0])
                    mixes.setdefault(("start", build_name, state_name), []).append(
                        counter.since())
                    if os.path.exists(os.path.join(bindir(build), "panel_session")):
                        seconds, sent = preset_load(bench, build, states["every bus"], state,
                                                    counter)
                        rows.setdefault(("preset", build_name, state_name), []).append(seconds)
                        mixes.setdefault(("preset", build_name, state_name), []).append(sent)
        print(f"\n{'row':<8} {'build':<7} {'state':<14} {'median':>10}  runs")
        for (row, build_name, state_name), values in rows.items():
            print(f"{row:<8} {build_name:<7} {state_name:<14} {show(median(values))}  "
                  + " ".join(show(v).strip() for v in values))
        print(f"\n{'mixes':<8} {'build':<7} {'state':<14} {'median':>10}  runs (mix records)")
        for (row, build_name, state_name), values in mixes.items():
            print(f"{row:<8} {build_name:<7} {state_name:<14} {show(median(values), ''):>10}  "
                  + " ".join(str(v) for v in values))
        print(f"\n{'sends':<8} {'build':<7} {'state':<14} {'count':>10}")
        for state_name, state in states.items():
            for build_name, build in builds.items():
                start = sends_asked_for(bench, build, state, ["start"])
                preset = sends_asked_for(bench, build, states["every bus"],
                                         ["load-preset", state])
                print(f"{'start':<8} {build_name:<7} {state_name:<14} {str(start):>10}")
                print(f"{'preset':<8} {build_name:<7} {state_name:<14} {str(preset):>10}")
        for row in ("start", "preset"):
            for build_name in builds:
                a = rows.get((row, build_name, "first session"))
                b = rows.get((row, build_name, "every bus"))
                if a and b and median(a) and median(b):
                    ratio = median(a) / median(b)
                    print(f"{row} {build_name}: first session / every bus = {ratio:.2f}"
                          f" (target <= 1.5: {'met' if ratio <= 1.5 else 'NOT met'})")

        for build_name, build in builds.items():
            renames = renames_of_channels(bench, build, states["first session"])
            if renames is not None:
                print(f"writes of channels.json in one start, {build_name}: {renames}")

        big = os.path.join(scratch, "state-big")
        mb = grow(states["first session"], args.big_mb, big)
        for build_name, build in builds.items():
            recall, quit_seconds = big_start(bench, build, big, cap=CAP_SECONDS)
            print(f"big channels.json ({mb:.0f} MB), {build_name}: start to recall end "
                  f"{show(recall)}, SIGTERM during the recall to exit {show(quit_seconds)}")
    finally:
        busd.terminate()
        busd.wait()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
