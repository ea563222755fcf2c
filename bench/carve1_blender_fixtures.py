# Reference meshes for the carve v1 mode 2 tests, made inside a headless
# Blender:
#   blender -b --factory-startup -t 1 --python bench/carve1_blender_fixtures.py -- OUT_DIR
# With bmesh.ops.bevel (offset_type 'WIDTH', width 0.1, profile 0.5, affect
# 'EDGES', clamp on) at 1 and 3 segments it bevels the unit cube's edge from
# (0, 0, 0) to (1, 0, 0) (cube_edge_<segments>.obj) and the top rim of a
# prism over the regular 24-gon of radius 1, z from 0 to 1
# (rim_<segments>.obj); v lines with 17 significant digits, f lines 1-based.
import math
import os
import sys

import bmesh


def write(bm, path):
    bm.verts.index_update()
    with open(path, "w") as f:
        for v in bm.verts:
            f.write("v %.17g %.17g %.17g\n" % tuple(v.co))
        for face in bm.faces:
            f.write("f " + " ".join(str(v.index + 1) for v in face.verts) + "\n")


def bevel(bm, edges, segments):
    bmesh.ops.bevel(bm, geom=edges, offset=0.1, offset_type='WIDTH', segments=segments, profile=0.5,
                    affect='EDGES', clamp_overlap=True)


def cube(segments):
    bm = bmesh.new()
    corners = [(x, y, z) for x in (0.0, 1.0) for y in (0.0, 1.0) for z in (0.0, 1.0)]
    verts = [bm.verts.new(c) for c in corners]
    for q in [(0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)]:
        bm.faces.new([verts[i] for i in q])
    bmesh.ops.recalc_face_normals(bm, faces=bm.faces[:])
    edges = [e for e in bm.edges if sorted(tuple(v.co) for v in e.verts) == [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0)]]
    bevel(bm, edges, segments)
    return bm


def rim(segments):
    bm = bmesh.new()
    n = 24
    ring = []
    for z in (0.0, 1.0):
        ring.append([bm.verts.new((math.cos(2 * math.pi * i / n), math.sin(2 * math.pi * i / n), z)) for i in range(n)])
    bm.faces.new(list(reversed(ring[0])))
    bm.faces.new(ring[1])
    for i in range(n):
        j = (i + 1) % n
        bm.faces.new([ring[0][i], ring[0][j], ring[1][j], ring[1][i]])
    bmesh.ops.recalc_face_normals(bm, faces=bm.faces[:])
    top = set(ring[1])
    edges = [e for e in bm.edges if e.verts[0] in top and e.verts[1] in top]
    bevel(bm, edges, segments)
    return bm


def main():
    out_dir = sys.argv[sys.argv.index("--") + 1]
    for segments in (1, 3):
        for name, make in (("cube_edge", cube), ("rim", rim)):
            bm = make(segments)
            write(bm, os.path.join(out_dir, "%s_%d.obj" % (name, segments)))
            bm.free()


main()
