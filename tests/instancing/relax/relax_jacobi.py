#!/usr/bin/env python3
"""Jacobi relaxation oracle in numpy, all pairs at once.

Positions stay float32 and who counts as a neighbour is decided in float32
(squared distance against the float32 radius squared) as the engine does,
so that a pair at the radius is in or out for both; the pushes are summed
in float64.

relax_jacobi.py IN OUT RADIUS PASSES STRENGTH
IN: float32 x, y, z per instance, then one uint8 movable flag per instance.
OUT: the float32 x, y, z per instance after the passes.
"""
import sys

import numpy as np


def main():
    src, dst, radius, passes, strength = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
    raw = open(src, "rb").read()
    n = len(raw) // 13
    p = np.frombuffer(raw[: 12 * n], dtype=np.float32).reshape(n, 3).copy()
    r32 = np.float32(radius)
    radius = float(r32)
    w = np.frombuffer(raw[12 * n :], dtype=np.uint8).astype(np.float64)
    s = min(max(strength, 0.0), 1.0)
    for _ in range(passes):
        d32 = p[:, None, :] - p[None, :, :]
        d2_32 = (d32[:, :, 1] * d32[:, :, 1] + d32[:, :, 0] * d32[:, :, 0]) + d32[:, :, 2] * d32[:, :, 2]
        near = d2_32 < r32 * r32
        d = d32.astype(np.float64)
        d2 = (d * d).sum(axis=2)
        np.fill_diagonal(near, False)
        length = np.sqrt(np.where(near, d2, 1.0))
        overlap = np.where(near, radius - length, 0.0)
        share = w[:, None] / (w[:, None] + w[None, :])
        push = (overlap * share / length)[:, :, None] * d
        push = push.sum(axis=1)
        count = near.sum(axis=1).astype(np.float64)
        moving = (w > 0) & (count > 0)
        if overlap[w > 0].max(initial=0.0) < radius * 1e-4:
            break
        k = np.where(moving, (count * s - s + 1.0) / np.maximum(count * count, 1.0), 0.0)
        step = k[:, None] * push
        l2 = (step * step).sum(axis=1)
        half = radius / 2
        cap = (l2 > half * half) & (l2 > 1e-20)
        step[cap] *= np.sqrt(half * half / l2[cap])[:, None]
        p = (p.astype(np.float64) + np.where(moving[:, None], step, 0.0)).astype(np.float32)
    open(dst, "wb").write(p.astype(np.float32).tobytes())


if __name__ == "__main__":
    main()
