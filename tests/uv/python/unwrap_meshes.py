"""The unwrap fixtures as point and face lists, shared by the ctypes test and
the Blender script that made its reference figures."""
import math

import numpy as np


def wrapped_grid(nu, nv, point):
    """Quads over a doubly wrapping (u, v) grid."""
    pts = [point(2 * math.pi * i / nu, 2 * math.pi * j / nv) for i in range(nu) for j in range(nv)]
    faces = []
    for i in range(nu):
        for j in range(nv):
            i1, j1 = (i + 1) % nu, (j + 1) % nv
            faces.append((i * nv + j, i1 * nv + j, i1 * nv + j1, i * nv + j1))
    return pts, faces


def tube(cols, rows, r, h):
    pts = [(r * math.cos(2 * math.pi * j / cols), r * math.sin(2 * math.pi * j / cols), h * i / rows)
           for i in range(rows + 1) for j in range(cols)]
    faces = [(i * cols + j, i * cols + (j + 1) % cols, (i + 1) * cols + (j + 1) % cols, (i + 1) * cols + j)
             for i in range(rows) for j in range(cols)]
    return pts, faces


def uv_sphere(rings, segments):
    pts = [(0.0, 0.0, 1.0)]
    for i in range(1, rings):
        th = math.pi * i / rings
        pts += [(math.sin(th) * math.cos(2 * math.pi * j / segments), math.sin(th) * math.sin(2 * math.pi * j / segments),
                 math.cos(th)) for j in range(segments)]
    pts.append((0.0, 0.0, -1.0))
    at = lambda i, j: 1 + (i - 1) * segments + j % segments
    faces = [(0, at(1, j), at(1, j + 1)) for j in range(segments)]
    for i in range(1, rings - 1):
        faces += [(at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)) for j in range(segments)]
    last = len(pts) - 1
    faces += [(at(rings - 1, j), last, at(rings - 1, j + 1)) for j in range(segments)]
    return pts, faces


def trefoil(nu, nv, radius=0.35):
    """A tube around the trefoil knot, its frame from the curve's derivatives."""
    def c(t):
        return np.array([math.sin(t) + 2 * math.sin(2 * t), math.cos(t) - 2 * math.cos(2 * t), -math.sin(3 * t)])

    def point(t, s):
        d = (c(t + 1e-4) - c(t - 1e-4)) / 2e-4
        dd = (c(t + 1e-4) - 2 * c(t) + c(t - 1e-4)) / 1e-8
        tn = d / np.linalg.norm(d)
        b = np.cross(d, dd)
        b /= np.linalg.norm(b)
        n = np.cross(b, tn)
        p = c(t) + radius * (math.cos(s) * n + math.sin(s) * b)
        return tuple(float(x) for x in p)
    return wrapped_grid(nu, nv, point)


def bumpy_torus(nu, nv):
    def point(a, b):
        r = 0.6 + 0.05 * math.sin(7 * a) * math.cos(5 * b)
        d = 2.0 + r * math.cos(b)
        return (d * math.cos(a), d * math.sin(a), r * math.sin(b))
    return wrapped_grid(nu, nv, point)


MESHES = {
    "cylinder 32x8": lambda: tube(32, 8, 1.0, 2.0),
    "uv sphere 12x24": lambda: uv_sphere(12, 24),
    "bumpy torus 120x40": lambda: bumpy_torus(120, 40),
    "trefoil tube 200x24": lambda: trefoil(200, 24),
}
