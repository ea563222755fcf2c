#!/usr/bin/env python3
"""Decodes the PLY encoders' records with struct, as a reader of the file
would: argv[1] holds vertex records of the layout named by argv[2]
("xyz", "xyz_n_uv_rgb", ...), argv[3] face records. Prints one line per
vertex record (its values), then one per face record (count and indices).
"""
import struct
import sys

verts = open(sys.argv[1], "rb").read()
layout = sys.argv[2]
fmt = "<3f" + ("3f" if "_n" in layout else "") + ("2f" if "_uv" in layout else "") + ("3B" if "_rgb" in layout else "")
size = struct.calcsize(fmt)
assert len(verts) % size == 0, (len(verts), size)
for i in range(0, len(verts), size):
    print("v " + " ".join(repr(float(x)) if isinstance(x, float) else str(x) for x in struct.unpack_from(fmt, verts, i)))
faces = open(sys.argv[3], "rb").read()
at = 0
while at < len(faces):
    (n,) = struct.unpack_from("<I", faces, at)
    idx = struct.unpack_from("<%dI" % n, faces, at + 4)
    print("f %d %d " % (4 + 4 * n, n) + " ".join(map(str, idx)))
    at += 4 + 4 * n
