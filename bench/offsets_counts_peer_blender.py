# Our inset, poke and shell against Blender's bmesh inset_region,
# inset_individual, poke and the Solidify modifier, on the same small meshes:
# point and face counts for every mesh, and the positions too on the planar
# ones. Runs inside a headless Blender and loads our library with ctypes:
#   blender -b --factory-startup --python bench/offsets_counts_peer_blender.py -- build/release/libshapeforge.so
# Prints one row per (operation, mesh) and a last line "mismatches=<n>"; the
# exit status is 1 when a count differs.
#
# Settings on both sides: inset thickness 0.1 (Blender: depth 0, even offset,
# region inset with and without its open-border option), poke depth 0 with
# one segment (Blender: offset 0, mean centre), shell thickness 0.2 with
# offset -1 (Blender: Solidify with its default offset -1, rim on, even
# thickness off).
import ctypes
import os
import sys

import bmesh
import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_peer  # noqa: E402  (beside this script)

H, U64, I32, F32 = ctypes.c_void_p, ctypes.c_uint64, ctypes.c_int32, ctypes.c_float
PI, PF = ctypes.POINTER(I32), ctypes.POINTER(F32)


def load(path):
    lib = ctypes.CDLL(path)
    sig = {
        "Vevuvez_Geometry_create": (H, []),
        "Vevuvez_Geometry_add_point": (I32, [H, F32, F32, F32]),
        "Vevuvez_Geometry_add_face": (I32, [H, PI, U64]),
        "Vevuvez_Geometry_point_count": (U64, [H]),
        "Vevuvez_Geometry_face_count": (U64, [H]),
        "Vevuvez_Geometry_write_positions_xyz": (I32, [H, PF, U64]),
        "Vevuvez_Geometry_inset_faces": (I32, [H, PI, U64, F32, I32]),
        "Vevuvez_Geometry_poke_faces": (I32, [H, PI, U64, F32, I32]),
        "Vevuvez_Geometry_shell": (I32, [H, F32, F32, I32]),
        "Duvezaz_uravovu_didoradu": (None, [H]),
    }
    for name, (res, args) in sig.items():
        fn = getattr(lib, name)
        fn.restype, fn.argtypes = res, args
    return lib


def grid(nx, ny):
    pts = [(float(x), float(y), 0.0) for y in range(ny + 1) for x in range(nx + 1)]
    faces = []
    for y in range(ny):
        for x in range(nx):
            a = y * (nx + 1) + x
            faces.append((a, a + 1, a + nx + 2, a + nx + 1))
    return pts, faces


CUBE = ([(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)],
        [(0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)])
# (name, points, faces, planar)
MESHES = [
    ("unit_square", *grid(1, 1), True),
    ("two_quads", *grid(2, 1), True),
    ("grid_3x3", *grid(3, 3), True),
    ("quad_and_triangle", [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (2, 0.5, 0)], [(0, 1, 2, 3), (1, 4, 2)], True),
    ("l_shape", [(0, 0, 0), (1, 0, 0), (2, 0, 0), (0, 1, 0), (1, 1, 0), (2, 1, 0), (0, 2, 0), (1, 2, 0)],
     [(0, 1, 4, 3), (1, 2, 5, 4), (3, 4, 7, 6)], True),
    ("open_box", CUBE[0], CUBE[1][:1] + CUBE[1][2:], False),
    ("closed_cube", CUBE[0], CUBE[1], False),
]


def ours(lib, pts, faces, op):
    g = lib.Vevuvez_Geometry_create()
    for p in pts:
        lib.Vevuvez_Geometry_add_point(g, *map(float, p))
    for f in faces:
        lib.Vevuvez_Geometry_add_face(g, (I32 * len(f))(*f), len(f))
    if op == "inset_region":
        lib.Vevuvez_Geometry_inset_faces(g, None, 0, 0.1, 0)
    elif op == "inset_individual":
        lib.Vevuvez_Geometry_inset_faces(g, None, 0, 0.1, 1)
    elif op == "poke":
        lib.Vevuvez_Geometry_poke_faces(g, None, 0, 0.0, 1)
    elif op == "shell":
        lib.Vevuvez_Geometry_shell(g, 0.2, -1.0, 0)
    n = lib.Vevuvez_Geometry_point_count(g)
    buf = (F32 * (3 * n))()
    lib.Vevuvez_Geometry_write_positions_xyz(g, buf, 3 * n)
    out = (n, lib.Vevuvez_Geometry_face_count(g), [tuple(buf[3 * i:3 * i + 3]) for i in range(n)])
    lib.Duvezaz_uravovu_didoradu(g)
    return out


def blender(pts, faces, op):
    bm = bmesh.new()
    vs = [bm.verts.new(p) for p in pts]
    for f in faces:
        bm.faces.new([vs[i] for i in f])
    bm.normal_update()  # the operators offset along face normals, zero until updated
    if op in ("inset_region", "inset_region_no_border"):
        bmesh.ops.inset_region(bm, faces=list(bm.faces), thickness=0.1, depth=0.0,
                               use_boundary=(op == "inset_region"), use_even_offset=True)
    elif op == "inset_individual":
        bmesh.ops.inset_individual(bm, faces=list(bm.faces), thickness=0.1, depth=0.0, use_even_offset=True)
    elif op == "poke":
        bmesh.ops.poke(bm, faces=list(bm.faces), offset=0.0, center_mode="MEAN")
    elif op == "shell":
        me = bpy.data.meshes.new("m")
        bm.to_mesh(me)
        bm.free()
        ob = bpy.data.objects.new("o", me)
        bpy.context.scene.collection.objects.link(ob)
        mod = ob.modifiers.new("s", "SOLIDIFY")
        mod.thickness, mod.offset, mod.use_rim, mod.use_even_offset = 0.2, -1.0, True, False
        ev = ob.evaluated_get(bpy.context.evaluated_depsgraph_get())
        m = ev.to_mesh()
        out = (len(m.vertices), len(m.polygons), [tuple(v.co) for v in m.vertices])
        ev.to_mesh_clear()
        bpy.data.objects.remove(ob)
        bpy.data.meshes.remove(me)
        return out
    out = (len(bm.verts), len(bm.faces), [tuple(v.co) for v in bm.verts])
    bm.free()
    return out


def same_points(a, b):
    key = lambda p: tuple(round(c, 4) + 0.0 for c in p)
    return sorted(map(key, a)) == sorted(map(key, b))


def main():
    args = blender_peer.script_args()
    lib = load(args[0] if args else "libshapeforge.so")
    mismatches = 0
    print("%-30s %-18s %13s %15s %s" % ("operation", "mesh", "ours pts/fcs", "blender pts/fcs", "positions"))
    for op, peer_op in (("inset_region", "inset_region"), ("inset_region", "inset_region_no_border"),
                        ("inset_individual", "inset_individual"), ("poke", "poke"), ("shell", "shell")):
        for name, pts, faces, planar in MESHES:
            o, b = ours(lib, pts, faces, op), blender(pts, faces, peer_op)
            counts_equal = o[:2] == b[:2]
            # Without its open-border option Blender insets no border edge
            # at all (shown for the record, not a mismatch).
            mismatches += 0 if counts_equal or peer_op != op else 1
            pos = ("same" if same_points(o[2], b[2]) else "differ") if planar and counts_equal else "-"
            label = op if peer_op == op else op + " / " + peer_op
            note = "" if counts_equal else "   counts differ" + ("" if peer_op == op else " (expected)")
            print("%-30s %-18s %6d/%-6d %7d/%-7d %s%s" % (label, name, o[0], o[1], b[0], b[1], pos, note))
    print("mismatches=%d" % mismatches)
    sys.exit(1 if mismatches else 0)


main()
