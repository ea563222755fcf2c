# Reference meshes for the classic bevel's cube tests, made inside a
# headless Blender:
#   blender -b --factory-startup -t 1 --python bench/bevel_cube_blender.py -- OUT_DIR
# Bevels all 12 edges of the unit cube [0, 1]^3 with bmesh.ops.bevel
# (offset_type 'WIDTH', width 0.1, profile 0.5, affect 'EDGES', clamp on,
# outer miter 'SHARP') at 1, 2, 3 and 4 segments and writes each result as
# OUT_DIR/cube_bevel_<segments>.obj (v lines with 17 significant digits,
# f lines with 1-based indices).
import os
import sys

import bmesh


def main():
    out_dir = sys.argv[sys.argv.index("--") + 1]
    for segments in (1, 2, 3, 4):
        bm = bmesh.new()
        corners = [(x, y, z) for x in (0.0, 1.0) for y in (0.0, 1.0) for z in (0.0, 1.0)]
        verts = [bm.verts.new(c) for c in corners]
        quads = [(0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)]
        for q in quads:
            bm.faces.new([verts[i] for i in q])
        bmesh.ops.recalc_face_normals(bm, faces=bm.faces[:])
        bmesh.ops.bevel(bm, geom=bm.edges[:], offset=0.1, offset_type='WIDTH', segments=segments, profile=0.5,
                        affect='EDGES', clamp_overlap=True, miter_outer='SHARP')
        bm.verts.index_update()
        with open(os.path.join(out_dir, "cube_bevel_%d.obj" % segments), "w") as f:
            for v in bm.verts:
                f.write("v %.17g %.17g %.17g\n" % tuple(v.co))
            for face in bm.faces:
                f.write("f " + " ".join(str(v.index + 1) for v in face.verts) + "\n")
        bm.free()


main()
