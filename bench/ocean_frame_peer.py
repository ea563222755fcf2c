#!/usr/bin/env python3
"""Peer of bench/ocean_frame.cpp: the debug dump's conversion and writing as
numpy does it, astype(float32).tofile of the same halves (twelve 256 x 256
RGBA targets and a 2048 x 2048 shore map), on one thread. Prints the seconds
of each of N runs, one per line.

usage: ocean_frame_peer.py HALVES_FILE OUT_DIR RUNS"""
import os
import sys
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import numpy as np  # noqa: E402

TARGET = 256 * 256 * 4
SHORE = 2048 * 2048 * 4


def main():
    halves = np.fromfile(sys.argv[1], dtype=np.float16)
    out = sys.argv[2]
    runs = int(sys.argv[3])
    parts = [halves[i * TARGET:(i + 1) * TARGET] for i in range(12)]
    shore = halves[12 * TARGET:12 * TARGET + SHORE]
    trailer = np.array([1.0, 2.0, 768.0, 2048.0], dtype=np.float32)
    for run in range(runs + 1):  # the first run warms the page cache
        t = time.perf_counter()
        for i, p in enumerate(parts):
            p.astype(np.float32).tofile(os.path.join(out, "peer%d.f32" % i))
        with open(os.path.join(out, "peerShore.f32"), "wb") as f:
            shore.astype(np.float32).tofile(f)
            trailer.tofile(f)
        if run:
            print("%.9f" % (time.perf_counter() - t), flush=True)


if __name__ == "__main__":
    main()
