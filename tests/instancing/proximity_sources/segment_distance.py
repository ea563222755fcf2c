"""Smallest distance from each point to a list of segments, by numpy.

Usage: segment_distance.py in.bin out.bin
in.bin: uint64 segment count m, uint64 point count n, then m segments as
float32 (ax, ay, az, bx, by, bz) and n points as float32 (x, y, z). out.bin
receives n float64 distances. Zero-length segments measure to their end.
"""
import sys

import numpy as np


def main():
    raw = open(sys.argv[1], "rb").read()
    m, n = (int(v) for v in np.frombuffer(raw[:16], dtype=np.uint64))
    body = np.frombuffer(raw[16:], dtype=np.float32).astype(np.float64)
    seg = body[: 6 * m].reshape(-1, 6)
    pts = body[6 * m : 6 * m + 3 * n].reshape(-1, 3)
    a, b = seg[:, :3], seg[:, 3:]
    ab = b - a
    len2 = (ab * ab).sum(axis=1)
    best = np.full(len(pts), np.inf)
    for i in range(0, len(pts), 256):
        p = pts[i : i + 256, None, :]
        t = ((p - a) * ab).sum(axis=2) / np.where(len2 > 0, len2, 1.0)
        t = np.clip(np.where(len2 > 0, t, 0.0), 0.0, 1.0)
        q = a + t[..., None] * ab
        d = np.sqrt(((p - q) ** 2).sum(axis=2)).min(axis=1)
        best[i : i + 256] = d
    best.tofile(sys.argv[2])


if __name__ == "__main__":
    main()
