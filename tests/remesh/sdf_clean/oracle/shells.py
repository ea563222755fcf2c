#!/usr/bin/env python3
"""Shells by union-find: faces that share an edge (either direction, any
number of faces on it) are one shell; faces meeting at a corner only are
not. Shells are numbered by their lowest face.

Input file: u32 face count, then per face a u32 corner count and its int32
point indices. Writes <input>.out: the u32 shell number of every face.
"""
import struct
import sys


def main(path):
    raw = open(path, "rb").read()
    (n,) = struct.unpack_from("<I", raw, 0)
    off = 4
    faces = []
    for _ in range(n):
        (k,) = struct.unpack_from("<I", raw, off)
        off += 4
        faces.append(struct.unpack_from("<%di" % k, raw, off))
        off += 4 * k
    parent = list(range(n))

    def find(i):
        while parent[i] != i:
            parent[i] = parent[parent[i]]
            i = parent[i]
        return i

    first = {}
    for f, corners in enumerate(faces):
        for j in range(len(corners)):
            a, b = corners[j], corners[(j + 1) % len(corners)]
            key = (min(a, b), max(a, b))
            if key in first:
                ra, rb = find(first[key]), find(f)
                if ra != rb:
                    parent[max(ra, rb)] = min(ra, rb)
            else:
                first[key] = f
    number = {}
    out = []
    for f in range(n):
        r = find(f)
        if r not in number:
            number[r] = len(number)
        out.append(number[r])
    open(path + ".out", "wb").write(struct.pack("<%dI" % n, *out))


if __name__ == "__main__":
    main(sys.argv[1])
