#!/usr/bin/env python3
"""numpy peer of the skin conversion in bench_usd_import_motion.

Usage: usd_import_skin_peer_numpy.py INPUT RUNS. INPUT holds int32 points,
influences, joints, then int32 indices and float32 weights (points x
influences each). Prints one "numpy_skin <ms>" line per run: drop influences
outside the skeleton or not above 0, merge equal joints, sort heaviest first
(stable), keep 8, normalise, and number skin joints by first use.
"""
import sys
import time

import numpy as np


def convert(idx, w, joints):
    w = np.where((idx >= 0) & (idx < joints) & (w > 0), w, 0.0).astype(np.float32)
    n = idx.shape[1]
    for l in range(n):
        for m in range(l + 1, n):
            same = (idx[:, m] == idx[:, l]) & (w[:, m] > 0) & (w[:, l] > 0)
            w[:, l] += np.where(same, w[:, m], 0)
            w[:, m] = np.where(same, 0, w[:, m])
    order = np.argsort(-w, axis=1, kind="stable")[:, :8]
    w = np.take_along_axis(w, order, axis=1)
    j = np.take_along_axis(idx, order, axis=1)
    s = w.sum(axis=1, keepdims=True)
    w = np.where(s > 0, w / np.where(s > 0, s, 1), 0)
    used = j[w > 0]
    _, first = np.unique(used, return_index=True)
    skin_of = np.full(joints, -1, np.int32)
    skin_of[used[np.sort(first)]] = np.arange(len(first), dtype=np.int32)
    return np.where(w > 0, skin_of[np.clip(j, 0, joints - 1)], 0).astype(np.float32), w


def main():
    raw = np.fromfile(sys.argv[1], dtype="<i4")
    points, influences, joints = (int(v) for v in raw[:3])
    count = points * influences
    idx = raw[3:3 + count].reshape(points, influences)
    w = raw[3 + count:3 + 2 * count].view("<f4").reshape(points, influences)
    for _ in range(int(sys.argv[2])):
        start = time.perf_counter()
        convert(idx, w, joints)
        print("numpy_skin %.3f" % ((time.perf_counter() - start) * 1000.0), flush=True)


if __name__ == "__main__":
    main()
