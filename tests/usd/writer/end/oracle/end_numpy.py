"""numpy answers for the writer's finishing tests.

matrix FILE: each line "S T k which m0 .. m15" (S, T: source and target up
  axis, 1 Y or 2 Z; k the unit scale; which 0 prim, 1 light; m the row-major
  float transform in the row-vector convention). Prints B M A as 16 reprs.
half FILE: float32 bit patterns in hex, one a line; prints the float16 bit
  pattern of each in hex.
extent FILE N S T K: N float32 points (x, y, z interleaved, little endian)
  converted by the axis rotation and scale k; prints min then max as float32
  bit patterns in hex."""
import struct
import sys

import numpy as np


def rotation(s, t):
    if s == 1 and t == 2:
        return np.array([[1, 0, 0], [0, 0, -1], [0, 1, 0]], dtype=np.float64)
    if s == 2 and t == 1:
        return np.array([[1, 0, 0], [0, 0, 1], [0, -1, 0]], dtype=np.float64)
    return np.eye(3)


def matrix(path):
    for line in open(path):
        f = line.split()
        s, t, k, which = int(f[0]), int(f[1]), float(f[2]), int(f[3])
        m = np.array([float(x) for x in f[4:20]], dtype=np.float64).reshape(4, 4)
        r = rotation(s, t)
        a = np.eye(4)
        a[:3, :3] = k * r.T
        if which == 1:
            b = np.diag([1 / k, 1 / k, 1 / k, 1.0])
        else:
            b = np.eye(4)
            b[:3, :3] = r / k
        out = b @ m @ a
        print(" ".join(repr(float(x)) for x in out.reshape(16)))


def half(path):
    for line in open(path):
        bits = int(line, 16)
        f = np.frombuffer(struct.pack("<I", bits), dtype=np.float32)[0]
        with np.errstate(over="ignore"):
            h = np.float16(f)
        print("%04x" % int(np.frombuffer(h.tobytes(), dtype=np.uint16)[0]))


def extent(path, n, s, t, k):
    p = np.fromfile(path, dtype="<f4", count=3 * n).reshape(n, 3)
    r = rotation(s, t).astype(np.float32)
    q = (p @ r.T) * np.float32(k)
    for v in list(q.min(axis=0)) + list(q.max(axis=0)):
        print("%08x" % struct.unpack("<I", struct.pack("<f", v))[0])


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "matrix":
        matrix(sys.argv[2])
    elif mode == "half":
        half(sys.argv[2])
    elif mode == "extent":
        extent(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6]))
