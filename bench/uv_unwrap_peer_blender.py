"""Blender's smart UV project on the meshes of bench_uv_unwrap (the same
formulas: a trefoil tube of 1000 x 100 quads, bumpy tori of 500 x 200 and
1000 x 1000 quads). Times the operator alone and prints per mesh:
"blender smart_project mesh=<name> faces=<n> threads=<t> best=<ms>
median=<ms> efficiency=<UV area> sv_ratio_mean=<r> sv_ratio_max=<r>".

Usage: blender -b --factory-startup --python uv_unwrap_peer_blender.py -- <repeats> [mesh ...]
"""
import math
import os
import statistics
import sys
import time

import bmesh
import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_peer  # noqa: E402  (beside this script)


def wrapped_grid(name, nu, nv, point):
    verts = []
    for i in range(nu):
        for j in range(nv):
            verts.append(point(2 * math.pi * i / nu, 2 * math.pi * j / nv))
    faces = []
    for i in range(nu):
        for j in range(nv):
            i1, j1 = (i + 1) % nu, (j + 1) % nv
            faces.append((i * nv + j, i1 * nv + j, i1 * nv + j1, i * nv + j1))
    me = bpy.data.meshes.new(name)
    me.from_pydata(verts, [], faces)
    ob = bpy.data.objects.new(name, me)
    bpy.context.scene.collection.objects.link(ob)
    return ob


def bumpy(a, b):
    r = 0.6 + 0.05 * math.sin(7 * a) * math.cos(5 * b)
    d = 2.0 + r * math.cos(b)
    return (d * math.cos(a), d * math.sin(a), r * math.sin(b))


def trefoil(t, b):
    c = (math.sin(t) + 2 * math.sin(2 * t), math.cos(t) - 2 * math.cos(2 * t), -math.sin(3 * t))
    d1 = (math.cos(t) + 4 * math.cos(2 * t), -math.sin(t) + 4 * math.sin(2 * t), -3 * math.cos(3 * t))
    d2 = (-math.sin(t) - 8 * math.sin(2 * t), -math.cos(t) + 8 * math.cos(2 * t), 9 * math.sin(3 * t))
    l = math.sqrt(sum(x * x for x in d1))
    T = [x / l for x in d1]
    k = sum(d2[i] * T[i] for i in range(3))
    N = [d2[i] - k * T[i] for i in range(3)]
    nl = math.sqrt(sum(x * x for x in N))
    N = [x / nl for x in N]
    B = (T[1] * N[2] - T[2] * N[1], T[2] * N[0] - T[0] * N[2], T[0] * N[1] - T[1] * N[0])
    return tuple(c[i] + 0.35 * (math.cos(b) * N[i] + math.sin(b) * B[i]) for i in range(3))


MESHES = {
    "trefoil_100k": lambda: wrapped_grid("trefoil_100k", 1000, 100, trefoil),
    "torus_100k": lambda: wrapped_grid("torus_100k", 500, 200, bumpy),
    "torus_1M": lambda: wrapped_grid("torus_1M", 1000, 1000, bumpy),
}


def quality(ob):
    me = ob.data
    uv = me.uv_layers.active.data
    eff = mean = area = worst = 0.0
    for poly in me.polygons:
        li = list(poly.loop_indices)
        vi = [me.loops[k].vertex_index for k in li]
        for k in range(1, len(li) - 1):
            P = [me.vertices[vi[q]].co for q in (0, k, k + 1)]
            U = [uv[li[q]].uv for q in (0, k, k + 1)]
            e1, e2 = P[1] - P[0], P[2] - P[0]
            l = e1.length
            a2 = e1.cross(e2).length
            if l <= 0 or a2 <= 0:
                continue
            d, h = e1.dot(e2) / l, a2 / l
            ju1, jv1 = (U[1][0] - U[0][0]) / l, (U[1][1] - U[0][1]) / l
            ju2, jv2 = (U[2][0] - U[0][0] - d * ju1) / h, (U[2][1] - U[0][1] - d * jv1) / h
            F = ju1 * ju1 + jv1 * jv1 + ju2 * ju2 + jv2 * jv2
            det = ju1 * jv2 - ju2 * jv1
            W = math.sqrt(max(0.0, F * F - 4 * det * det))
            ratio = math.sqrt((F + W) / max(1e-300, F - W))
            mean += 0.5 * a2 * ratio
            area += 0.5 * a2
            worst = max(worst, ratio)
            eff += 0.5 * abs(det) * a2
    return eff, mean / area if area else 0.0, worst


def main():
    argv = blender_peer.script_args()
    repeats = int(argv[0]) if argv else 3
    names = argv[1:] or list(MESHES)
    threads = bpy.context.scene.render.threads
    for name in names:
        times = []
        ob = None
        for _ in range(repeats):
            if ob is not None:
                bpy.data.objects.remove(ob, do_unlink=True)
            ob = MESHES[name]()
            bpy.context.view_layer.objects.active = ob
            ob.select_set(True)
            bpy.ops.object.mode_set(mode="EDIT")
            bpy.ops.mesh.select_all(action="SELECT")
            t0 = time.perf_counter()
            bpy.ops.uv.smart_project()
            times.append((time.perf_counter() - t0) * 1000)
            bpy.ops.object.mode_set(mode="OBJECT")
        eff, mean, worst = quality(ob)
        print("blender smart_project mesh=%s faces=%d threads=%d best=%.2f median=%.2f efficiency=%.4f "
              "sv_ratio_mean=%.4f sv_ratio_max=%.4f" % (name, len(ob.data.polygons), threads, min(times),
                                                        statistics.median(times), eff, mean, worst))


if __name__ == "__main__":
    main()
