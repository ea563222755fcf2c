"""Blender's island packer on the island grid of the UV pack benchmark and
tests: n x n unit quads, each quad its own UV island of the same sizes as
Mesh_island_grid builds. Times uv.pack_islands alone and prints one line:
"blender pack_islands islands=<n> threads=<t> best=<ms> median=<ms>
efficiency=<sum of island UV areas in the unit square>".

Usage: blender -b --factory-startup --python uv_pack_peer_blender.py -- <n> <repeats> [rotate 0|1]
"""
import os
import statistics
import sys
import time

import bmesh
import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_peer  # noqa: E402  (beside this script)


def island_grid(n):
    me = bpy.data.meshes.new("islands")
    verts = [(i, j, 0.0) for j in range(n + 1) for i in range(n + 1)]
    faces = []
    for j in range(n):
        for i in range(n):
            a = j * (n + 1) + i
            faces.append((a, a + 1, a + n + 2, a + n + 1))
    me.from_pydata(verts, [], faces)
    uv = me.uv_layers.new(name="UVMap")
    for f, poly in enumerate(me.polygons):
        s = 0.5 + ((f * 37) % 11) / 10.0
        t = 0.5 + ((f * 53) % 7) / 6.0
        for k, li in enumerate(poly.loop_indices):
            uv.data[li].uv = [(0, 0), (s, 0), (s, t), (0, t)][k]
    ob = bpy.data.objects.new("islands", me)
    bpy.context.scene.collection.objects.link(ob)
    return ob


def uv_area(ob):
    me = ob.data
    uv = me.uv_layers.active.data
    total = 0.0
    inside = True
    for poly in me.polygons:
        p = [uv[li].uv for li in poly.loop_indices]
        for q in p:
            inside = inside and -1e-6 <= q[0] <= 1 + 1e-6 and -1e-6 <= q[1] <= 1 + 1e-6
        a = 0.0
        for k in range(1, len(p) - 1):
            a += (p[k][0] - p[0][0]) * (p[k + 1][1] - p[0][1]) - (p[k][1] - p[0][1]) * (p[k + 1][0] - p[0][0])
        total += abs(a) / 2
    return total, inside


def main():
    args = blender_peer.script_args()
    n = int(args[0])
    repeats = int(args[1]) if len(args) > 1 else 3
    rotate = (args[2] != "0") if len(args) > 2 else True
    for ob in list(bpy.data.objects):
        bpy.data.objects.remove(ob)
    times = []
    efficiency = 0.0
    for _ in range(repeats):
        ob = island_grid(n)
        bpy.context.view_layer.objects.active = ob
        ob.select_set(True)
        bpy.ops.object.mode_set(mode="EDIT")
        bpy.ops.mesh.select_all(action="SELECT")
        bm = bmesh.from_edit_mesh(ob.data)
        layer = bm.loops.layers.uv.active
        for f in bm.faces:
            for l in f.loops:
                l[layer].select = True
        bmesh.update_edit_mesh(ob.data)
        t0 = time.perf_counter()
        bpy.ops.uv.pack_islands(rotate=rotate, margin=0.002)
        times.append((time.perf_counter() - t0) * 1000)
        bpy.ops.object.mode_set(mode="OBJECT")
        efficiency, inside = uv_area(ob)
        if not inside:
            print("blender layout leaves the unit square")
        bpy.data.objects.remove(ob)
    import os
    threads = len(os.sched_getaffinity(0))
    print(f"blender pack_islands islands={n * n} threads={threads} best={min(times):.2f} "
          f"median={statistics.median(times):.2f} efficiency={efficiency:.4f}")


main()
