"""Makes blender_reference.json, the peer figures of test_uv_unwrap_metrics:
for every mesh of unwrap_meshes, Blender's uv.smart_project with its
measures, and uv.unwrap(method='CONFORMAL') on the seams of our automatic
unwrap (taken from the built library through ctypes) with its measures.

Usage (from the build folder, Blender 3.4 headless):
  SHAPEFORGE_LIB=$PWD/libshapeforge.so blender -b --factory-startup \
    --python ../../tests/uv/python/make_blender_reference.py
"""
import json
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "..", "python"), "/usr/lib/python3/dist-packages"]

import bmesh  # noqa: E402
import bpy  # noqa: E402
import numpy as np  # noqa: E402

from unwrap_measure import measure  # noqa: E402
from unwrap_meshes import MESHES  # noqa: E402
import test_uv_unwrap_metrics as ours  # noqa: E402

KEYS = ("sv_mean", "sv_max", "l2", "linf", "area_dist", "flips", "overlap", "charts", "seam_share", "efficiency")


def our_seams(pts, faces):
    lib = ours.load()
    g = lib.Vevuvez_Geometry_create()
    for q in pts:
        lib.Vevuvez_Geometry_add_point(g, *q)
    flat = []
    for f in faces:
        flat += list(f) + [-1]
    buf = (ours.I32 * len(flat))(*flat)
    assert lib.Vevuvez_Geometry_add_faces(g, buf, len(flat)) == 1
    assert lib.Vevuvez_Geometry_uv_auto_unwrap(g, None) == 1
    _, _, m = ours.measure_handle(lib, g)
    lib.Duvezaz_uravovu_didoradu(g)
    return m["seam_edges"]


def blender_mesh(name, pts, faces):
    me = bpy.data.meshes.new(name)
    me.from_pydata([tuple(p) for p in pts], [], [tuple(f) for f in faces])
    ob = bpy.data.objects.new(name, me)
    bpy.context.scene.collection.objects.link(ob)
    bpy.context.view_layer.objects.active = ob
    for o in bpy.context.scene.objects:
        o.select_set(o == ob)
    return ob


def measured(ob):
    me = ob.data
    p = np.array([v.co[:] for v in me.vertices])
    sizes = np.array([poly.loop_total for poly in me.polygons])
    ci = np.array([lp.vertex_index for lp in me.loops])
    uv = np.array([d.uv[:] for d in me.uv_layers.active.data])
    m = measure(p, sizes, ci, uv, np.arange(len(ci)))
    return {k: m[k] for k in KEYS}


def main():
    out = {"blender": bpy.app.version_string, "meshes": {}}
    for name, make in MESHES.items():
        pts, faces = make()
        seams = our_seams(pts, faces)
        ob = blender_mesh(name, pts, faces)
        bpy.ops.object.mode_set(mode="EDIT")
        bpy.ops.mesh.select_all(action="SELECT")
        bpy.ops.uv.smart_project(island_margin=0.002)
        bpy.ops.object.mode_set(mode="OBJECT")
        smart = measured(ob)
        bm = bmesh.new()
        bm.from_mesh(ob.data)
        bm.verts.ensure_lookup_table()
        wanted = {tuple(e) for e in seams}
        for e in bm.edges:
            e.seam = tuple(sorted((e.verts[0].index, e.verts[1].index))) in wanted
        bm.to_mesh(ob.data)
        bm.free()
        bpy.ops.object.mode_set(mode="EDIT")
        bpy.ops.mesh.select_all(action="SELECT")
        bpy.ops.uv.unwrap(method="CONFORMAL", margin=0.002)
        bpy.ops.object.mode_set(mode="OBJECT")
        conformal = measured(ob)
        out["meshes"][name] = {"faces": len(faces), "seam_edges": seams, "smart_project": smart,
                               "conformal_on_our_seams": conformal}
        print("blender", name, "smart", smart, "conformal", conformal)
    with open(os.path.join(HERE, "blender_reference.json"), "w") as f:
        json.dump(out, f, indent=None, separators=(",", ":"))
        f.write("\n")


main()
