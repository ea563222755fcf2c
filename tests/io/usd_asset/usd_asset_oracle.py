#!/usr/bin/env python3
"""Outside oracle of the USD asset import tests (numpy and scipy).

euler IN: each line holds a column-major 3x3 rotation Q (9 numbers) and the
three light angles (a, b, c) in degrees; prints the largest difference
between scipy's intrinsic Y-X-Z rotation (b, a, c) and Q times a quarter
turn about X (the light frame's columns X, Z, -Y).

inverse IN: each line holds a column-major 4x4 matrix; prints numpy's
inverse of each, column-major, one line per matrix.
"""
import sys

import numpy as np
from scipy.spatial.transform import Rotation


def main():
    mode, path = sys.argv[1], sys.argv[2]
    rows = [[float(v) for v in line.split()] for line in open(path) if line.strip()]
    if mode == "euler":
        quarter = np.array([[1, 0, 0], [0, 0, -1], [0, 1, 0]], dtype=float)
        worst = 0.0
        for r in rows:
            q = np.array(r[:9]).reshape(3, 3).T
            a, b, c = r[9:12]
            got = Rotation.from_euler("YXZ", [b, a, c], degrees=True).as_matrix()
            worst = max(worst, float(np.abs(got - q @ quarter).max()))
        print(repr(worst))
    elif mode == "inverse":
        for r in rows:
            m = np.array(r, dtype=np.float64).reshape(4, 4).T
            print(" ".join(repr(float(v)) for v in np.linalg.inv(m).T.reshape(16)))


if __name__ == "__main__":
    main()
