"""Closest points on triangles in float64 numpy, by brute force: the foot of
the perpendicular on the plane when it falls inside, else the nearest point
of the three edges. Reads a dump of records (query, a, b, c, our point; 15
f32 each) and prints the largest difference between our distance and the
reference distance, one number on one line."""
import sys

import numpy as np


def segment(q, p0, p1):
    e = p1 - p0
    ee = (e * e).sum(axis=1)
    t = np.where(ee > 0, ((q - p0) * e).sum(axis=1) / np.where(ee > 0, ee, 1), 0.0)
    t = np.clip(t, 0.0, 1.0)
    x = p0 + t[:, None] * e
    return x, ((q - x) ** 2).sum(axis=1)


def main(path):
    r = np.fromfile(path, "<f4").reshape(-1, 15).astype(np.float64)
    q, a, b, c, ours = r[:, 0:3], r[:, 3:6], r[:, 6:9], r[:, 9:12], r[:, 12:15]
    best, d = segment(q, a, b)
    for p0, p1 in ((b, c), (c, a)):
        x, dd = segment(q, p0, p1)
        closer = dd < d
        best[closer] = x[closer]
        d = np.minimum(d, dd)
    n = np.cross(b - a, c - a)
    nn = (n * n).sum(axis=1)
    ok = nn > 0
    s = np.where(ok, ((q - a) * n).sum(axis=1) / np.where(ok, nn, 1), 0.0)
    f = q - s[:, None] * n

    def side(p0, p1):
        return (np.cross(p1 - p0, f - p0) * n).sum(axis=1)

    inside = ok & (side(a, b) >= 0) & (side(b, c) >= 0) & (side(c, a) >= 0)
    df = ((q - f) ** 2).sum(axis=1)
    use = inside & (df <= d)
    d = np.where(use, df, d)
    ref = np.sqrt(d)
    got = np.sqrt(((ours - q) ** 2).sum(axis=1))
    print("%.9g" % np.max(np.abs(got - ref)))


if __name__ == "__main__":
    main(sys.argv[1])
