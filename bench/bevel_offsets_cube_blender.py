# Reference points for the slot-offset tests, made inside a headless Blender:
#   blender -b --factory-startup -t 1 --python bench/bevel_offsets_cube_blender.py -- OUT.txt
# Bevels all 12 edges of the unit cube [0, 1]^3 with bmesh.ops.bevel
# (offset_type 'WIDTH', width 0.1, one segment, profile 0.5, affect 'EDGES',
# clamp on) and writes every vertex of the result, one "x y z" line each,
# 17 significant digits.
import sys

import bmesh


def main():
    out = sys.argv[sys.argv.index("--") + 1]
    bm = bmesh.new()
    corners = [(x, y, z) for x in (0.0, 1.0) for y in (0.0, 1.0) for z in (0.0, 1.0)]
    verts = [bm.verts.new(c) for c in corners]
    quads = [(0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)]
    for q in quads:
        bm.faces.new([verts[i] for i in q])
    bmesh.ops.recalc_face_normals(bm, faces=bm.faces[:])
    bmesh.ops.bevel(bm, geom=bm.edges[:], offset=0.1, offset_type='WIDTH', segments=1, profile=0.5,
                    affect='EDGES', clamp_overlap=True)
    with open(out, "w") as f:
        for v in bm.verts:
            f.write("%.17g %.17g %.17g\n" % tuple(v.co))
    bm.free()


main()
