"""Distance from each query point to the nearest segment of a curve set.

usage: segment_distance.py <in.bin> <out.bin>
in:  int32 query count q, curve count c; per curve int32 point count and
     closed flag; float32 xyz of all curve points, then of the q queries.
out: float64 distance per query (+inf when the set has no segment).
A closed curve of more than two points also has its closing segment; a
segment of zero length is its end point.
"""
import sys

import numpy as np


def main():
    raw = open(sys.argv[1], "rb").read()
    head = np.frombuffer(raw, dtype=np.int32, count=2)
    q, c = int(head[0]), int(head[1])
    meta = np.frombuffer(raw, dtype=np.int32, count=2 * c, offset=8).reshape(c, 2)
    total = int(meta[:, 0].sum())
    off = 8 + 8 * c
    pts = np.frombuffer(raw, dtype=np.float32, count=3 * total, offset=off).reshape(total, 3).astype(np.float64)
    queries = np.frombuffer(raw, dtype=np.float32, count=3 * q, offset=off + 12 * total).reshape(q, 3)
    queries = queries.astype(np.float64)
    a_list, b_list = [], []
    start = 0
    for count, closed in meta:
        p = pts[start:start + count]
        start += count
        if count >= 2:
            a_list.append(p[:-1])
            b_list.append(p[1:])
            if closed and count > 2:
                a_list.append(p[-1:])
                b_list.append(p[:1])
    out = np.full(q, np.inf)
    if a_list:
        a = np.concatenate(a_list)
        b = np.concatenate(b_list)
        ab = b - a
        len2 = (ab * ab).sum(axis=1)
        for i in range(q):
            ap = queries[i] - a
            t = np.where(len2 > 0, (ap * ab).sum(axis=1) / np.where(len2 > 0, len2, 1.0), 0.0)
            t = np.clip(t, 0.0, 1.0)
            d = ap - t[:, None] * ab
            out[i] = np.sqrt((d * d).sum(axis=1).min())
    out.astype(np.float64).tofile(sys.argv[2])


if __name__ == "__main__":
    main()
