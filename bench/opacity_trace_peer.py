#!/usr/bin/env python3
"""scikit-image's find_contours of a float32 plane at level 0.5, the peer
of Contours_trace in bench_opacity_trace: prints the median of five calls
and the number of points, after the plane is loaded.

  /usr/bin/python3 bench/opacity_trace_peer.py plane.f32 width height
"""
import statistics
import sys
import time

import numpy as np
from skimage import measure


def main():
    path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    plane = np.fromfile(path, dtype=np.float32).reshape(h, w)
    times, points = [], 0
    for _ in range(5):
        t = time.perf_counter()
        contours = measure.find_contours(plane, 0.5)
        times.append((time.perf_counter() - t) * 1000.0)
        points = sum(len(c) for c in contours)
    print(f"FIND_CONTOURS_MS {statistics.median(times):.3f} {points}")


if __name__ == "__main__":
    main()
