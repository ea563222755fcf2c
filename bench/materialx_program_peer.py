#!/usr/bin/env python3
"""numpy float32 side of bench/materialx_program.cpp: the same 60-op colour
expression over a 4096 x 4096 texel grid, one thread, in row blocks.
Prints the best wall time of three runs in seconds and a checksum."""
import os
import sys
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import numpy as np  # noqa: E402

F = np.float32
SIDE = 4096
ROWS = 64
M = np.array([[0.9, 0.05, 0.05], [0.1, 0.8, 0.1], [0.02, 0.08, 0.9]], dtype=F)
LUM = np.array([0.2126, 0.7152, 0.0722], dtype=F)


def constants(i):
    k1 = F(np.sin(F(i)) * F(0.25) + F(1.0))
    k2 = F(np.cos(F(i)) * F(0.1))
    k3 = F(F(i) * F(0.05) + F(0.1))
    return k1, k2, k3


def block(row0):
    u = ((np.arange(SIDE, dtype=F) + F(0.5)) / F(SIDE))[None, :].repeat(ROWS, 0).ravel()
    v = ((np.arange(row0, row0 + ROWS, dtype=F) + F(0.5)) / F(SIDE))[:, None].repeat(SIDE, 1).ravel()
    c = [u, v, u * v]
    for i in range(10):
        k1, k2, k3 = constants(i)
        c = [x * k1 for x in c]
        c = [x + k2 for x in c]
        c = [M[r, 0] * c[0] + M[r, 1] * c[1] + M[r, 2] * c[2] for r in range(3)]
        lum = LUM[0] * c[0] + LUM[1] * c[1] + LUM[2] * c[2]
        c = [(lum - x) * k3 + x for x in c]
        c = [np.minimum(np.maximum(x, F(0)), F(1)) for x in c]
    return float(c[0].sum(dtype=np.float64) + c[1].sum(dtype=np.float64) + c[2].sum(dtype=np.float64))


def main():
    best, total = None, 0.0
    for _ in range(3):
        t0 = time.perf_counter()
        total = sum(block(r) for r in range(0, SIDE, ROWS))
        dt = time.perf_counter() - t0
        best = dt if best is None else min(best, dt)
    print("%.6f %.6f" % (best, total))


if __name__ == "__main__":
    sys.exit(main())
