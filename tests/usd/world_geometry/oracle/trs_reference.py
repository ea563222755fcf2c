#!/usr/bin/env python3
"""Instance matrices from scipy's rotations: writes trs_reference.txt.

Each line: scale (3), quaternion x y z w (4), position (3), then the 16
entries of the row-vector matrix (scale, then rotate, then translate),
row by row. Run from this folder with python3 (numpy, scipy)."""
import numpy as np
from scipy.spatial.transform import Rotation

rng = np.random.default_rng(99)
rows = []
cases = [
    ([1, 1, 1], [0, 0, 0, 1], [0, 0, 0]),
    ([2, 3, 4], [0, 0, np.sin(np.pi / 4), np.cos(np.pi / 4)], [1, 2, 3]),
    ([1, 1, 1], [0, 0, 0, 2], [0, 0, 0]),  # not of unit length
    ([-1, 1, 0.5], [1, 2, 3, 4], [-5, 0, 5]),
]
for _ in range(12):
    cases.append((rng.uniform(-3, 3, 3), rng.normal(size=4), rng.uniform(-10, 10, 3)))
for s, q, p in cases:
    s = np.asarray(s, float)
    q = np.asarray(q, np.float32).astype(float)  # the engine reads floats
    s = s.astype(np.float32).astype(float)
    p = np.asarray(p, np.float32).astype(float)
    r = Rotation.from_quat(q).as_matrix()  # column vectors: p' = r p
    m = np.eye(4)
    m[:3, :3] = np.diag(s) @ r.T
    m[3, :3] = p
    rows.append(" ".join(repr(float(v)) for v in [*s, *q, *p, *m.ravel()]))
with open("trs_reference.txt", "w") as out:
    out.write("\n".join(rows) + "\n")
