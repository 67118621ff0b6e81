#!/usr/bin/python3
"""Measures start-to-ready and idle PSS of zelu and of the bare toolkit floor.

Ready: all three pages loaded (the bare program prints "ready"; zelu creates
the file named by ZELU_READY_FILE). Idle PSS: summed over the process and all
its descendants (web process, network process, sandbox helpers) once it has
settled: WebKit's web process grows for some seconds after the pages loaded
and gives memory back over the next twenty, so the tree is sampled every
second and read when the last samples lie within a small band (at least
SHELL_BENCH_SETTLE seconds after ready, at most SHELL_BENCH_SETTLE_MAX).
Each configuration runs several times, the configurations in turns; medians
are shown.

  measure.py ZELU BARE [OTHER_ZELU...]   other builds of zelu run in the same
                                          turns, for an A/B comparison
SHELL_BENCH_QUICK=1 runs only the lowered floor and the zelu builds.
"""
import os
import signal
import statistics
import subprocess
import sys
import time

ZELU, BARE = sys.argv[1], sys.argv[2]
OTHERS = sys.argv[3:]
RUNS = int(os.environ.get("SHELL_BENCH_RUNS", "5"))
SETTLE = float(os.environ.get("SHELL_BENCH_SETTLE", "20"))
SETTLE_MAX = float(os.environ.get("SHELL_BENCH_SETTLE_MAX", "60"))
QUICK = os.environ.get("SHELL_BENCH_QUICK") == "1"
# A loaded machine may take minutes to start the program.
READY_LIMIT = float(os.environ.get("SHELL_BENCH_READY_LIMIT", "180"))
# Settled: the last BAND_SAMPLES samples, a second apart, within BAND_MIB.
BAND_SAMPLES, BAND_MIB = 6, 1.5


FLOOR = "floor: bare, related views (one web process)"
LOWERED = "lowered floor: bare, related, lean, no DMA-BUF"


def children_map():
    kids = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        kids.setdefault(ppid, []).append(int(pid))
    return kids


def tree(root):
    kids = children_map()
    out, todo = [], [root]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def memory_kib(pid):
    """(PSS, USS) of one process. PSS shares library pages among every process
    mapping them, other programs on the machine included; USS (private pages)
    does not depend on them."""
    pss = uss = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
                elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                    uss += int(line.split()[1])
    except OSError:
        pass
    return pss, uss


def sample(root):
    """(PSS MiB, process count, {command: PSS MiB}, USS MiB) of the tree."""
    pids = tree(root)
    parts, uss = {}, 0.0
    for p in pids:
        try:
            with open(f"/proc/{p}/comm") as f:
                name = f.read().strip()
        except OSError:
            name = "?"
        p_pss, p_uss = memory_kib(p)
        parts[name] = parts.get(name, 0) + p_pss / 1024.0
        uss += p_uss / 1024.0
    return sum(parts.values()), len(pids), parts, uss


def stop(proc):
    pids = tree(proc.pid)
    for p in reversed(pids):
        try:
            os.kill(p, signal.SIGKILL)
        except ProcessLookupError:
            pass
    proc.wait()
    time.sleep(0.3)


def run_once(cmd, env_extra, ready_file):
    env = dict(os.environ, **env_extra)
    t0 = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        if ready_file:
            while not os.path.exists(ready_file):
                if proc.poll() is not None or time.monotonic() - t0 > READY_LIMIT:
                    raise RuntimeError(f"{cmd[0]} never got ready")
                time.sleep(0.005)
        else:
            line = proc.stdout.readline()
            if not line.startswith("ready"):
                raise RuntimeError(f"{cmd[0]} never got ready")
        ready = time.monotonic() - t0
        t_ready = time.monotonic()
        samples = []
        while True:
            samples.append(sample(proc.pid))
            waited = time.monotonic() - t_ready
            last = [x[0] for x in samples[-BAND_SAMPLES:]]
            if waited >= SETTLE_MAX or (
                    waited >= SETTLE and len(last) == BAND_SAMPLES and max(last) - min(last) <= BAND_MIB):
                break
            time.sleep(1.0)
        pss, npids, parts, uss = samples[-1]
        return ready, pss, npids, parts, uss, waited
    finally:
        stop(proc)
        if ready_file and os.path.exists(ready_file):
            os.unlink(ready_file)


def main():
    home = os.environ["HOME"]
    ready_file = os.path.join(home, "zelu-ready")
    zelu_env = {"ZELU_READY_FILE": ready_file}
    configs = [
        (FLOOR, [BARE], {}, None),
        ("bare, three separate web processes", [BARE, "--separate"], {}, None),
        ("bare, related, lean settings", [BARE, "--lean"], {}, None),
        ("bare, related, lean, memory limit 64 MB", [BARE, "--lean", "--memory-limit", "64"], {}, None),
        (LOWERED, [BARE, "--lean", "--no-dmabuf"], {}, None),
        ("zelu", [ZELU], zelu_env, ready_file),
    ] + [(f"zelu {chr(ord('B') + i)}: {path}", [path], zelu_env, ready_file) for i, path in enumerate(OTHERS)]
    if QUICK:
        configs = [c for c in configs if c[0].startswith(("lowered floor", "zelu"))]
    # A configured user: with a provider key the popup needs no onboarding,
    # so zelu idles with all three windows hidden, like the floor.
    data_dir = os.path.join(home, ".local", "share", "com.zelu.ai")
    os.makedirs(data_dir, mode=0o700, exist_ok=True)
    with open(os.path.join(data_dir, "zelu_settings.json"), "w") as f:
        f.write('{"claude_key": "bench-key"}')
    print(f"shell: medians of {RUNS} interleaved runs, PSS once settled ({BAND_SAMPLES} samples a second apart "
          f"within {BAND_MIB} MiB, {SETTLE:.0f} to {SETTLE_MAX:.0f} s after ready), Xvfb 1920x1080, "
          f"load {os.getloadavg()[0]:.1f}")
    # The first start of zelu writes its database, settings and login entry.
    first = run_once([ZELU], zelu_env, ready_file)
    print(f"{'zelu, first start (writes its files)':<46} ready {first[0] * 1000:5.0f} ms  "
          f"PSS {first[1]:6.1f} MiB  USS {first[4]:6.1f} MiB", flush=True)
    results = {name: [] for name, *_ in configs}
    for _ in range(RUNS):
        for name, cmd, env, ready in configs:
            results[name].append(run_once(cmd, env, ready))
    medians = {}
    for name, *_ in configs:
        r = results[name]
        ready = statistics.median(x[0] for x in r)
        pss = statistics.median(x[1] for x in r)
        uss = statistics.median(x[4] for x in r)
        medians[name] = (ready, pss, uss)
        lo, hi = min(x[1] for x in r), max(x[1] for x in r)
        by_part = {}
        for x in r:
            for k, v in x[3].items():
                by_part.setdefault(k, []).append(v)
        parts = ", ".join(f"{k} {statistics.median(v):.0f}" for k, v in sorted(by_part.items(), key=lambda kv: -max(kv[1])))
        settle = statistics.median(x[5] for x in r)
        print(f"{name:<46} ready {ready * 1000:5.0f} ms  PSS {pss:6.1f} MiB (runs {lo:.0f}..{hi:.0f})  "
              f"USS {uss:6.1f} MiB  settled after {settle:.0f} s  [median PSS by process: {parts}]", flush=True)
    floors = [("floor", FLOOR), ("lowered floor", LOWERED)]
    for zname in [c[0] for c in configs if c[0].startswith("zelu")]:
        zelu = medians[zname]
        for label, key in floors:
            if key not in medians:
                continue
            floor = medians[key]
            print(f"ratio {zname.split(':')[0]}/{label}: start-to-ready {zelu[0] / floor[0]:.2f}x, "
                  f"idle PSS {zelu[1] / floor[1]:.2f}x, USS {zelu[2] / floor[2]:.2f}x"
                  + (" (goal <= 1.3x)" if label == "lowered floor" else ""))


if __name__ == "__main__":
    main()
