#!/usr/bin/env python3
"""Before/after timings of the same benchmarks, side by side in one run.

    bench/compare_revisions.py BEFORE_DIR AFTER_DIR [--rounds N] [--warmup W] [--min-time S]
                               BINARY:FILTER[@CPUS] ... [--cpus LIST]
    bench/compare_revisions.py BEFORE_DIR AFTER_DIR --callgrind BINARY:FILTER=FUNCTION ...

BEFORE_DIR and AFTER_DIR are bench build trees (cmake -DBRIM_BUILD_BENCH=ON)
of the two revisions, e.g. a git worktree of the old commit built beside the
current one. Each BINARY (bench/bench_<name>) runs FILTER from both trees,
under `taskset -c CPUS` when CPUS is given (--cpus LIST gives it to every row
without its own). W warm-up rounds are run and
thrown away, then N rounds alternate the two sides, the side that goes first
changing every round (before/after, after/before, ...), so that drift of a
shared machine hits both alike. The report gives each benchmark's median real
time per side, the spread of the after side's rounds and the ratio
after/before (below 1: the new code is faster), with the load average at the
start and end of each row.

With --callgrind each row names one function: both binaries run FILTER once
(one iteration) under valgrind's callgrind with collection switched on only
inside FUNCTION (a callgrind --toggle-collect pattern), and the report gives
the instructions counted on each side and their ratio. Counts do not depend
on the machine's load, so they settle one-thread rows that timings on a
shared machine cannot.
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
from collections import defaultdict


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def run(binary, flt, min_time, cpus):
    cmd = [binary, f"--benchmark_filter={flt}", "--benchmark_format=json", f"--benchmark_min_time={min_time}"]
    if cpus:
        cmd = ["taskset", "-c", cpus] + cmd
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    if not out.strip():
        raise RuntimeError(f"no benchmark of {binary} matches {flt}")
    data = json.loads(out)
    res = {}
    for b in data["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
        res[b["name"]] = b["real_time"] * scale
    return res


def instructions(binary, flt, function):
    # One iteration: Google Benchmark stops after the first when it already
    # took longer than the minimum time.
    cmd = ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", "--collect-atstart=no",
           f"--toggle-collect={function}", binary, f"--benchmark_filter={flt}", "--benchmark_min_time=0.000001"]
    err = subprocess.run(cmd, capture_output=True, text=True, check=True).stderr
    m = re.search(r"Collected\s*:\s*(\d+)", err)
    if not m:
        raise RuntimeError(f"no instruction count from callgrind for {binary} {flt}")
    return int(m.group(1))


def timings(a):
    print(f"{'benchmark':58s} {'cpus':>6s} {'before':>11s} {'after':>11s} {'after spread':>18s} {'after/before':>12s}")
    for row in a.rows:
        name_flt, _, cpus = row.partition("@")
        cpus = cpus or a.cpus
        name, _, flt = name_flt.partition(":")
        flt = flt or "."
        sides = (("before", a.before), ("after", a.after))
        start_load = loadavg()
        for _ in range(a.warmup):
            for _, root in sides:
                run(f"{root}/bench/bench_{name}", flt, a.min_time, cpus)
        times = {"before": defaultdict(list), "after": defaultdict(list)}
        for r in range(a.rounds):
            for side, root in (sides if r % 2 == 0 else sides[::-1]):
                for k, v in run(f"{root}/bench/bench_{name}", flt, a.min_time, cpus).items():
                    times[side][k].append(v)
        for k in times["before"]:
            if k not in times["after"]:
                continue
            b = statistics.median(times["before"][k])
            t = statistics.median(times["after"][k])
            lo, hi = min(times["after"][k]), max(times["after"][k])
            spread = f"{lo * 1e3:.1f}-{hi * 1e3:.1f}ms"
            print(f"{name + ' ' + k:58s} {cpus or 'all':>6s} {b * 1e3:9.2f}ms {t * 1e3:9.2f}ms {spread:>18s} "
                  f"{t / b:12.3f}")
        print(f"  load average {start_load} at the start, {loadavg()} at the end; "
              f"{a.rounds} rounds after {a.warmup} warm-up")
        sys.stdout.flush()


def callgrind(a):
    print(f"{'benchmark':58s} {'before Ir':>15s} {'after Ir':>15s} {'after/before':>12s}")
    for row in a.rows:
        name_flt, _, function = row.partition("=")
        name, _, flt = name_flt.partition(":")
        before = instructions(f"{a.before}/bench/bench_{name}", flt, function)
        after = instructions(f"{a.after}/bench/bench_{name}", flt, function)
        print(f"{name + ' ' + flt:58s} {before:15d} {after:15d} {after / before:12.4f}")
        sys.stdout.flush()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("before")
    ap.add_argument("after")
    ap.add_argument("rows", nargs="+")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--warmup", type=int, default=1)
    ap.add_argument("--min-time", default="0.2")
    ap.add_argument("--callgrind", action="store_true")
    ap.add_argument("--cpus", default=None, help="taskset -c list for every row without its own @CPUS")
    a = ap.parse_args()
    if a.rounds < 1:
        ap.error("--rounds must be at least 1")
    for d in (a.before, a.after):
        if not os.path.isdir(d):
            ap.error(f"no build tree {d}")
    (callgrind if a.callgrind else timings)(a)


if __name__ == "__main__":
    main()
