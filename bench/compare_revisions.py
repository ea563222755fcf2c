#!/usr/bin/env python3
"""Before/after timings of the same benchmarks, side by side in one run.

    bench/compare_revisions.py BEFORE_DIR AFTER_DIR [--rounds N] [--min-time S] [--cpus LIST] BINARY:FILTER ...

BEFORE_DIR and AFTER_DIR are bench build trees (cmake -DBRIM_BUILD_BENCH=ON)
of the two revisions, e.g. a git worktree of the old commit built beside the
current one. Each BINARY (bench/bench_<name>) runs FILTER from both trees,
alternating before/after for N rounds so that machine drift hits both alike;
the report gives each benchmark's median real time per side and the ratio
after/before (below 1: the new code is faster). --cpus runs every binary
under taskset -c LIST (one-thread rows pinned to one core).
"""
import argparse
import json
import statistics
import subprocess
import sys
from collections import defaultdict


def run(binary, flt, min_time, cpus=None):
    pin = ["taskset", "-c", cpus] if cpus else []
    out = subprocess.run(pin + [binary, f"--benchmark_filter={flt}", "--benchmark_format=json",
                                f"--benchmark_min_time={min_time}"], capture_output=True, text=True,
                         check=True).stdout
    data = json.loads(out)
    res = {}
    for b in data["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
        res[b["name"]] = b["real_time"] * scale
    return res


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("before")
    ap.add_argument("after")
    ap.add_argument("specs", nargs="+")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--min-time", default="0.2")
    ap.add_argument("--cpus", default=None)
    a = ap.parse_args()
    print(f"{'benchmark':70s} {'before':>12s} {'after':>12s} {'after/before':>12s}")
    for spec in a.specs:
        name, _, flt = spec.partition(":")
        times = {"before": defaultdict(list), "after": defaultdict(list)}
        for _ in range(a.rounds):
            for side, root in (("before", a.before), ("after", a.after)):
                for k, v in run(f"{root}/bench/bench_{name}", flt or ".", a.min_time, a.cpus).items():
                    times[side][k].append(v)
        for k in times["before"]:
            if k not in times["after"]:
                continue
            b = statistics.median(times["before"][k])
            t = statistics.median(times["after"][k])
            print(f"{name + ' ' + k:70s} {b * 1e3:10.3f}ms {t * 1e3:10.3f}ms {t / b:12.3f}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
