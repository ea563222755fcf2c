"""Blender's conformal unwrap, uv.unwrap(method='CONFORMAL', margin=0.002),
on the unfold meshes of bench_uv_unwrap (the cylinder grid of 256 x 64 quads
and the trefoil tube of 1000 x 100 quads) with the seams of our automatic
unwrap marked as Blender seams. Our seams come from the built library
through ctypes (SHAPEFORGE_LIB). Times the operator alone and prints per
mesh: "blender conformal mesh=<name> faces=<n> best=<ms> median=<ms>".

Usage: SHAPEFORGE_LIB=<build>/libshapeforge.so \
  blender -b --factory-startup --python uv_unfold_peer_blender.py -- <repeats>
"""
import math
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "tests", "uv", "python"), os.path.join(HERE, "..", "tests", "python")]

import bmesh  # noqa: E402
import bpy  # noqa: E402

import blender_peer  # noqa: E402
import uv_unwrap_peer_blender as peer  # noqa: E402
import test_uv_unwrap_metrics as ours  # noqa: E402


def cylinder(a, b):
    return (math.cos(a), math.sin(a), b)


MESHES = {
    "cylinder": lambda: peer.wrapped_grid("cylinder", 256, 64, cylinder),
    "trefoil": lambda: peer.wrapped_grid("trefoil", 1000, 100, peer.trefoil),
}


def our_seams(ob):
    lib = ours.load()
    g = lib.Vevuvez_Geometry_create()
    for v in ob.data.vertices:
        lib.Vevuvez_Geometry_add_point(g, *v.co[:])
    flat = []
    for poly in ob.data.polygons:
        flat += list(poly.vertices) + [-1]
    buf = (ours.I32 * len(flat))(*flat)
    assert lib.Vevuvez_Geometry_add_faces(g, buf, len(flat)) == 1
    opts = ours.UvAutoUnwrapOptions(66.0, 0.002, 0, 0, 1, 1, 1)
    assert lib.Vevuvez_Geometry_uv_auto_unwrap(g, opts) == 1
    _, _, m = ours.measure_handle(lib, g)
    lib.Duvezaz_uravovu_didoradu(g)
    return {tuple(e) for e in m["seam_edges"]}


def main():
    argv = blender_peer.script_args()
    repeats = int(argv[0]) if argv else 3
    for name, make in MESHES.items():
        ob = make()
        seams = our_seams(ob)
        bm = bmesh.new()
        bm.from_mesh(ob.data)
        for e in bm.edges:
            e.seam = tuple(sorted((e.verts[0].index, e.verts[1].index))) in seams
        bm.to_mesh(ob.data)
        bm.free()
        bpy.context.view_layer.objects.active = ob
        for o in bpy.context.scene.objects:
            o.select_set(o == ob)
        bpy.ops.object.mode_set(mode="EDIT")
        bpy.ops.mesh.select_all(action="SELECT")
        times = []
        for _ in range(repeats):
            t0 = time.perf_counter()
            bpy.ops.uv.unwrap(method="CONFORMAL", margin=0.002)
            times.append(1000 * (time.perf_counter() - t0))
        bpy.ops.object.mode_set(mode="OBJECT")
        print("blender conformal mesh=%s faces=%d seams=%d best=%.2f median=%.2f" % (
            name, len(ob.data.polygons), len(seams), min(times), statistics.median(times)))


if __name__ == "__main__":
    main()
