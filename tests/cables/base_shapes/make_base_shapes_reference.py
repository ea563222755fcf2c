# A numpy port of the base-shape table and the base-mesh boxes, written to
# base_shapes_reference.txt beside this script:
#   /usr/bin/python3 make_base_shapes_reference.py (python3-numpy)
# Per case: "curves <shape> <L> <count>", then per curve "curve <closed> <n>"
# and n lines of x y z; per mesh case: "mesh <shape> <L> <faces> <run faces>"
# and per face its four corners as "x y z nx ny nz u v".
import os

import numpy as np


def shape_curves(shape, L):
    i65 = np.arange(65) / 64.0
    if shape == 1:
        c = np.arange(33) / 32.0
        return [(0, np.stack([L * (c - 0.5), 0 * c, 0 * c], 1))]
    if shape == 2:
        return [(0, np.stack([L * (i65 - 0.5), -0.48 * L * i65 * (1 - i65), 0 * i65], 1))]
    if shape == 3:
        return [(0, np.stack([L * (i65 - 0.5), 0 * i65, 0.15 * L * np.sin(2 * np.pi * i65)], 1))]
    if shape == 4:
        t = 2 * np.pi * np.arange(64) / 64.0
        r = L / (2 * np.pi)
        return [(1, np.stack([r * np.cos(t), 0 * t, r * np.sin(t)], 1))]
    if shape == 5:
        return [(0, np.stack([L * (i65 - 0.5), 0 * i65, 0 * i65], 1))]
    if shape == 6:
        out = []
        for k in range(4):
            a, o, h = 0.12 * k - 0.2, (0.5 * k - 0.75) * L / 7, (k % 2) * 0.45 * L / 7
            d = L * (i65 - 0.5)
            out.append((0, np.stack([d * np.cos(a) - o * np.sin(a), h + 0 * d, d * np.sin(a) + o * np.cos(a)], 1)))
        return out
    if shape == 7:
        p = np.array([(-0.4, 0, 0), (-0.08, 0, 0), (-0.08, 0.26, 0), (0.24, 0.26, 0), (0.24, 0.12, 0), (0.48, 0.12, 0)])
        return [(0, L * p)]
    if shape == 8:
        i = np.arange(17) / 16.0
        return [(0, np.stack([0 * i, L * i, 0 * i], 1))]
    if shape == 11:
        out = [(0, np.stack([L * (i65 - 0.5), 0.3 * L + 0 * i65, 0 * i65], 1))]
        m = np.arange(9) / 8.0
        for k in range(5):
            x = L * (0.25 * k - 0.5)
            out.append((0, np.stack([x + 0 * m, 0.315 * L * m, 0 * m], 1)))
        return out
    if shape == 12:
        return [(0, np.stack([0.12 - 0.25 * L + 0 * i65, 0.504 * L + 0 * i65, (L - 0.4) * (i65 - 0.5)], 1))]
    if shape == 13:
        def main(e):
            return 0.06 * L * np.sin(2.6 * np.pi * e) + 0.05 * L * e, 0.05 * L * np.sin(1.7 * np.pi * e + 0.6)
        e = np.arange(49) / 48.0
        y, z = main(e)
        out = [(0, np.stack([L * (e - 0.5), y, z], 1))]
        t = np.arange(21) / 20.0
        for e0, side in ((0.3, 1), (0.62, -1)):
            y0, z0 = main(e0)
            out.append((0, np.stack([0.22 * L * t + L * (e0 - 0.5), 0.03 * L * np.sin(3 * t) + 0.1 * L * t * t + y0,
                                     side * 0.25 * L * t + z0], 1)))
        return out
    return []


NORMALS = np.array([(1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0), (0, 0, 1), (0, 0, -1)], float)
TANGENTS = np.array([(0, 1, 0), (0, 1, 0), (0, 0, 1), (0, 0, 1), (1, 0, 0), (1, 0, 0)], float)


def base_mesh(shape, L):
    if shape == 9:
        boxes, order, runs = [(0, 0, 0.3 * L, L, 0.45 * L)], [(0, k) for k in range(6)], 6
    elif shape == 10:
        boxes, order, runs = [(0, 0, L, 0.47 * L, 0.56 * L)], [(0, k) for k in range(6)], 6
    else:
        boxes = [(-0.28 * L, 0, 0.06 * L, 0.7 * L, L), (0.28 * L, 0, 0.06 * L, 0.602 * L, L)]
        order = [(0, 0), (1, 1)] + [(0, k) for k in (1, 2, 3, 4, 5)] + [(1, k) for k in (0, 2, 3, 4, 5)]
        runs = 2
    faces = []
    for b, k in order:
        cx, cz, sx, h, sz = boxes[b]
        n, t = NORMALS[k], TANGENTS[k]
        s = np.cross(n, t)
        corners = []
        for a, bb in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
            q = n + a * t + bb * s
            corners.append((cx + 0.5 * sx * q[0], 0.5 * h * (q[1] + 1), cz + 0.5 * sz * q[2], *n, 0.5 * a + 0.5,
                            0.5 * bb + 0.5))
        faces.append(corners)
    return faces, runs


def main():
    lines = []
    cases = [(s, 6.0) for s in range(14)] + [(4, 2 * np.pi), (11, 28.0), (12, 0.3), (13, 2.5), (6, 0.01)]
    for shape, L in cases:
        curves = shape_curves(shape, L)
        lines.append("curves %d %.17g %d" % (shape, L, len(curves)))
        for closed, pts in curves:
            lines.append("curve %d %d" % (closed, len(pts)))
            lines += ["%.9g %.9g %.9g" % tuple(p) for p in pts]
    for shape, L in ((9, 6.0), (10, 6.0), (12, 6.0), (12, 0.3)):
        faces, runs = base_mesh(shape, L)
        lines.append("mesh %d %.17g %d %d" % (shape, L, len(faces), runs))
        for f in faces:
            lines += ["%.9g %.9g %.9g %g %g %g %g %g" % c for c in f]
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "base_shapes_reference.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


main()
