"""Checks a packed UV layout written by the pack suite: islands found from
the UVs before packing (faces joined across edges whose UVs agree), then
after packing: every UV inside the unit square, no triangle flipped, no two
islands overlapping, every gap at least the margin less one raster cell,
and with uniform density UV areas in proportion to surface areas.
Prints "ok <efficiency> <islands>" or the first fault and exits 1."""
import sys
import warnings

import numpy as np
from shapely.geometry import Polygon
from shapely.ops import unary_union
from shapely.strtree import STRtree

# shapely 1.8 announces the 2.0 tree interface on every query.
warnings.filterwarnings("ignore")


def read(path):
    raw = open(path, "rb").read()
    faces, corners, points = np.frombuffer(raw, np.uint32, 3)
    margin = np.frombuffer(raw, np.float32, 1, 12)[0]
    uniform = np.frombuffer(raw, np.int32, 1, 16)[0]
    at = 20
    def take(dtype, n):
        nonlocal at
        a = np.frombuffer(raw, dtype, n, at)
        at += 4 * n
        return a
    offsets = take(np.int32, faces + 1)
    cp = take(np.int32, corners)
    pos = np.stack([take(np.float32, points) for _ in range(3)], 1).astype(np.float64)
    before = take(np.float32, 2 * corners).reshape(2, corners).T.astype(np.float64)
    after = take(np.float32, 2 * corners).reshape(2, corners).T.astype(np.float64)
    return offsets, cp, pos, before, after, float(margin), int(uniform)


def islands(offsets, cp, uv):
    faces = len(offsets) - 1
    parent = list(range(faces))

    def find(x):
        while parent[x] != x:
            parent[x] = parent[parent[x]]
            x = parent[x]
        return x

    edges = {}
    for f in range(faces):
        a, e = offsets[f], offsets[f + 1]
        for c in range(a, e):
            n = c + 1 if c + 1 < e else a
            edges.setdefault((cp[c], cp[n]), []).append((f, c, n))
    for (p, q), here in edges.items():
        there = edges.get((q, p), [])
        if len(here) != 1 or len(there) != 1:
            continue
        (f, c, n), (g, d, m) = here[0], there[0]
        if f != g and np.all(np.abs(uv[c] - uv[m]) <= 1e-7) and np.all(np.abs(uv[n] - uv[d]) <= 1e-7):
            ra, rb = find(f), find(g)
            parent[max(ra, rb)] = min(ra, rb)
    return np.array([find(f) for f in range(faces)])


def fan_area(uv, a, e):
    s = 0.0
    for c in range(a + 1, e - 1):
        s += (uv[c, 0] - uv[a, 0]) * (uv[c + 1, 1] - uv[a, 1]) - (uv[c, 1] - uv[a, 1]) * (uv[c + 1, 0] - uv[a, 0])
    return 0.5 * s


def main(path):
    offsets, cp, pos, before, after, margin, uniform = read(path)
    faces = len(offsets) - 1
    if not (np.all(after >= 0) and np.all(after <= 1)):
        return "a UV outside the unit square"
    island = islands(offsets, cp, before)
    roots = sorted(set(island.tolist()))
    raster = 1024 if len(roots) <= 4096 else 2048
    used = min(0.25, max(0.0, margin)) if np.isfinite(margin) else 0.002
    polys = {r: [] for r in roots}
    uv_area = {r: 0.0 for r in roots}
    surface = {r: 0.0 for r in roots}
    for f in range(faces):
        a, e = offsets[f], offsets[f + 1]
        sb, sa = fan_area(before, a, e), fan_area(after, a, e)
        if sb != 0 and np.sign(sb) != np.sign(sa):
            return f"face {f} flipped ({sb} before, {sa} after)"
        p = pos[cp[a:e]]
        x = np.zeros(3)
        for c in range(1, e - a - 1):
            x += np.cross(p[c] - p[0], p[c + 1] - p[0])
        surface[island[f]] += 0.5 * np.linalg.norm(x)
        uv_area[island[f]] += abs(sa)
        if abs(sa) > 0:
            polys[island[f]].append(Polygon(after[a:e]))
    shapes = [unary_union(polys[r]) for r in roots]
    # Each island grown by half the least gap must not touch another.
    half = max(0.0, used - 1.0 / raster) / 2 * 0.999
    grown = [s.buffer(half, join_style=2) if half > 0 else s for s in shapes]
    tree = STRtree(grown)
    index = {id(g): i for i, g in enumerate(grown)}
    for i, g in enumerate(grown):
        for h in tree.query(g):
            j = index[id(h)]
            if j <= i:
                continue
            if half > 0 and g.intersects(h):
                return f"islands {i} and {j} closer than the margin ({shapes[i].distance(shapes[j])})"
            if half == 0 and g.intersection(h).area > 1e-12:
                return f"islands {i} and {j} overlap"
    if uniform:
        ratio = np.array([uv_area[r] / surface[r] for r in roots if surface[r] > 0])
        if ratio.max() > ratio.min() * (1 + 1e-3):
            return f"densities {ratio.min()} .. {ratio.max()} differ"
    efficiency = sum(uv_area.values())
    print(f"ok {efficiency:.4f} {len(roots)}")
    return None


if __name__ == "__main__":
    fault = main(sys.argv[1])
    if fault:
        print(fault)
        sys.exit(1)
