#!/usr/bin/env python3
"""Writes block.obj: a rounded stone block (a superellipsoid, exponent 6,
2 x 1.2 x 1.2 units) as a closed triangle mesh of 4,800 triangles, the
quick start's input. The file is committed; this script is how it was made:
python3 examples/data/make_block.py examples/data/block.obj"""
import sys

N = 20                      # grid cells along each edge of the six cube faces
EXPONENT = 6.0
HALF = (1.0, 0.6, 0.6)      # half extents along x, y, z


def shape(x, y, z):
    # Move a point of the unit cube onto the superellipsoid along its ray.
    r = (abs(x) ** EXPONENT + abs(y) ** EXPONENT + abs(z) ** EXPONENT) ** (1.0 / EXPONENT)
    return (x / r * HALF[0], y / r * HALF[1], z / r * HALF[2])


def main(path):
    points, index, faces = [], {}, []

    def point(key, xyz):
        if key not in index:
            index[key] = len(points)
            points.append(shape(*xyz))
        return index[key]

    # Each cube face as (axis, sign); points are keyed by their integer cube
    # coordinates so the faces share their border points and the mesh is closed.
    for axis in range(3):
        for sign in (-1, 1):
            u_axis, v_axis = [a for a in range(3) if a != axis]
            grid = {}
            for i in range(N + 1):
                for j in range(N + 1):
                    c = [0, 0, 0]
                    c[axis] = sign * N
                    c[u_axis] = 2 * i - N
                    c[v_axis] = 2 * j - N
                    grid[i, j] = point(tuple(c), [v / N for v in c])
            for i in range(N):
                for j in range(N):
                    a, b, c, d = grid[i, j], grid[i + 1, j], grid[i + 1, j + 1], grid[i, j + 1]
                    # Outward winding: (u, v, axis) right-handed for sign +1.
                    right_handed = (u_axis, v_axis, axis) in ((0, 1, 2), (1, 2, 0), (2, 0, 1))
                    if (sign > 0) == right_handed:
                        faces += [(a, b, c), (a, c, d)]
                    else:
                        faces += [(a, c, b), (a, d, c)]
    with open(path, "w") as f:
        f.write("# Rounded stone block, the quick start's input.\n")
        f.write("# Licence: CC0 1.0. Made for this repository by examples/data/make_block.py.\n")
        for p in points:
            f.write("v %.6f %.6f %.6f\n" % p)
        for t in faces:
            f.write("f %d %d %d\n" % (t[0] + 1, t[1] + 1, t[2] + 1))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "block.obj")
