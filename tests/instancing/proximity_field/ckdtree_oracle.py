"""Radius and nearest answers of scipy's cKDTree for the proximity tests.

in:  u64 source count m, u64 query count n, f32 radius,
     m x 3 f32 source points, n x 3 f32 query points
out: n u8 (some source point within the radius),
     n i32 (nearest source point within the radius, -1 for none),
     n f32 (its distance, +inf for none)
"""
import sys

import numpy as np
from scipy.spatial import cKDTree


def main(src, dst):
    raw = open(src, "rb").read()
    m, n = np.frombuffer(raw, dtype=np.uint64, count=2)
    m, n = int(m), int(n)
    radius = float(np.frombuffer(raw, dtype=np.float32, count=1, offset=16)[0])
    pts = np.frombuffer(raw, dtype=np.float32, count=3 * m, offset=20).reshape(m, 3).astype(np.float64)
    qs = np.frombuffer(raw, dtype=np.float32, count=3 * n, offset=20 + 12 * m).reshape(n, 3).astype(np.float64)
    tree = cKDTree(pts, leafsize=16)
    counts = tree.query_ball_point(qs, radius, return_length=True)
    near = (np.asarray(counts) > 0).astype(np.uint8)
    dist, idx = tree.query(qs, k=1, distance_upper_bound=np.nextafter(radius, np.inf))
    found = np.isfinite(dist)
    idx = np.where(found, idx, -1).astype(np.int32)
    dist = np.where(found, dist, np.inf).astype(np.float32)
    with open(dst, "wb") as f:
        f.write(near.tobytes())
        f.write(idx.tobytes())
        f.write(dist.tobytes())


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
