#!/usr/bin/python3
"""A band ending at a spike's tip, ours against Blender 3.4's bmesh.ops.bevel.

    /usr/bin/python3 bench/bevel_spike_tip_sweep.py LIB [--seed S] [--draws N]
        [--heights LO HI] [--spokes LO HI]

(the system Python, for numpy; heavy and never in CI.) Each draw is a double
pyramid: the tip 0.6 to 3 (--heights) above a rim of 5 to 10 (--spokes) points
at drawn angles (a quarter step either way), radii 0.7 to 1.3 and heights
within 0.1, and a point 2 to 3 below. One spoke from the tip is bevelled:
width 0.01 to 0.35 of the shortest radius, 1 to 8 segments, profile 0 to 1,
clamp off or on (Blender: offset_type 'WIDTH', clamp_overlap, sharp miters, as
in bevel_clamp_sweep.py, whose Blender side this runs). Per draw and side it
counts the folds (two faces parting by more than 120 degrees, points welded by
position) within 0.6 of the shortest radius from the tip whose faces touch a
rim point across the tip (all but the spoke's end and its two neighbours):
where the faces across the tip bend over it against the band. It prints the
draws where either side folds there and how many draws each side folds in and
folds more than the other.
"""
import argparse
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bevel_clamp_sweep as sweep  # noqa: E402  (beside this script: its library wrapper and Blender runner)

FOLD_COS = math.cos(math.radians(120.0))


def spike(rng, spokes, heights):
    n = rng.randint(*spokes)
    h = rng.uniform(*heights)
    pts = [[0.0, 0.0, h], [0.0, 0.0, -rng.uniform(2.0, 3.0)]]
    radii = []
    for j in range(n):
        t = (j + rng.uniform(-0.25, 0.25)) * 2.0 * math.pi / n
        r = rng.uniform(0.7, 1.3)
        radii.append(r)
        pts.append([r * math.cos(t), r * math.sin(t), rng.uniform(-0.1, 0.1)])
    faces = []
    for j in range(n):
        b0, b1 = 2 + j, 2 + (j + 1) % n
        faces += [[0, b0, b1], [1, b1, b0]]
    end = 2 + rng.randrange(n)
    shortest = min(radii)
    draw = {
        "pos": np.array(pts, np.float32),
        "off": np.arange(0, 3 * len(faces) + 1, 3, dtype=np.int32),
        "idx": np.array(faces, np.int32).ravel(),
        "sel": np.array([[0, end]], np.int32),
        "width": rng.uniform(0.01, 0.35) * shortest,
        "segments": rng.randint(1, 8),
        "profile": rng.uniform(0.0, 1.0),
        "clamp": rng.randint(0, 1),
        "miter": 0,
    }
    across = [pts[2 + j] for j in range(n) if (j + 2 + n - end) % n not in (0, 1, n - 1)]
    return n, h, shortest, draw, across


def folds_across(pos, off, idx, tip, reach, across):
    p = pos.astype(np.float64)
    weld = {}
    rep = [weld.setdefault(tuple(np.float32(q)), len(weld)) for q in pos]
    touch = {tuple(np.float32(q)) for q in across}
    sides, normals, touches = {}, [], []
    for f in range(len(off) - 1):
        c = idx[off[f]:off[f + 1]]
        n = np.zeros(3)
        for i in range(len(c)):
            n += np.cross(p[c[i]], p[c[(i + 1) % len(c)]])
        length = np.linalg.norm(n)
        normals.append(n / length if length > 0 else n)
        touches.append(any(tuple(np.float32(p[q])) in touch for q in c))
        for i in range(len(c)):
            a, b = rep[c[i]], rep[c[(i + 1) % len(c)]]
            if a != b:
                sides.setdefault((min(a, b), max(a, b)), []).append(f)
    at = {v: np.array(k, np.float64) for k, v in weld.items()}
    count = 0
    for (a, b), fs in sides.items():
        if len(fs) != 2 or np.linalg.norm((at[a] + at[b]) / 2 - tip) > reach:
            continue
        if (touches[fs[0]] or touches[fs[1]]) and normals[fs[0]] @ normals[fs[1]] < FOLD_COS:
            count += 1
    return count


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("lib")
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--draws", type=int, default=200)
    ap.add_argument("--heights", type=float, nargs=2, default=(0.6, 3.0))
    ap.add_argument("--spokes", type=int, nargs=2, default=(5, 10))
    args = ap.parse_args()
    lib = sweep.Lib(args.lib)
    rng = random.Random(args.seed)
    work = tempfile.mkdtemp(prefix="bevel_spikes_")
    try:
        rows, lines = [], []
        for k in range(args.draws):
            n, h, shortest, d, across = spike(rng, args.spokes, args.heights)
            tip = d["pos"][0].astype(np.float64)
            _, _, pos, off, idx = sweep.run_ours(lib, d)
            ours = folds_across(pos, off, idx, tip, 0.6 * shortest, across)
            src, dst = os.path.join(work, "in_%d.npz" % k), os.path.join(work, "out_%d.npz" % k)
            np.savez(src, **{x: d[x] for x in ("pos", "off", "idx", "sel", "width", "segments", "profile", "clamp")})
            lines.append("%s %s\n" % (src, dst))
            rows.append((k, n, h, shortest, d, across, tip, ours))
        listing = os.path.join(work, "list.txt")
        with open(listing, "w") as f:
            f.writelines(lines)
        subprocess.run([sweep.BLENDER, "-b", "--factory-startup", "-t", "1", "--python",
                        os.path.join(HERE, "bevel_clamp_sweep_blender.py"), "--", listing],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        ours_any = theirs_any = ours_more = theirs_more = 0
        for k, n, h, shortest, d, across, tip, ours in rows:
            out = os.path.join(work, "out_%d.npz" % k)
            if not os.path.exists(out):
                print("draw %d: Blender failed" % k)
                continue
            r = np.load(out)
            theirs = folds_across(r["pos"], r["off"], r["idx"], tip, 0.6 * shortest, across)
            ours_any += ours > 0
            theirs_any += theirs > 0
            ours_more += ours > theirs
            theirs_more += theirs > ours
            if ours or theirs:
                print("draw %3d  spokes %2d  height %.2f  segments %d  profile %.2f  clamp %d  folds across the tip: "
                      "ours %d, Blender %d" % (k, n, h, d["segments"], d["profile"], d["clamp"], ours, theirs))
        print("seed %d, %d draws: folds across the tip in %d draws of ours and %d of Blender's; ours folds more in %d, "
              "Blender's in %d" % (args.seed, args.draws, ours_any, theirs_any, ours_more, theirs_more))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
