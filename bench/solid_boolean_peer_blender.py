# Peer run for bench/solid_boolean_peers.sh, inside a headless Blender:
#   blender -b -t 1 --factory-startup --python bench/solid_boolean_peer_blender.py -- DIR REPEATS
# Reads the two spheres bench_foundation_solid_boolean dumps (float64 xyz,
# int32 corner triples), puts a Boolean modifier (Fast solver, union) on the
# first with the second as its object, and times the evaluation of the
# modified mesh, REPEATS times with a fresh modifier each. Prints
#   blender fast union triangles=<n> best=<ms> median=<ms>
import statistics
import sys
import time

import bpy
import numpy as np


def load(dir_, k):
    xyz = np.fromfile("%s/sphere%d.f64" % (dir_, k), dtype=np.float64).astype(np.float32)
    tri = np.fromfile("%s/sphere%d.i32" % (dir_, k), dtype=np.int32)
    mesh = bpy.data.meshes.new("sphere%d" % k)
    mesh.vertices.add(xyz.size // 3)
    mesh.vertices.foreach_set("co", xyz)
    n = tri.size // 3
    mesh.loops.add(tri.size)
    mesh.loops.foreach_set("vertex_index", tri)
    mesh.polygons.add(n)
    mesh.polygons.foreach_set("loop_start", np.arange(0, tri.size, 3, dtype=np.int32))
    mesh.polygons.foreach_set("loop_total", np.full(n, 3, dtype=np.int32))
    mesh.update()
    obj = bpy.data.objects.new("sphere%d" % k, mesh)
    bpy.context.scene.collection.objects.link(obj)
    return obj


def main():
    args = sys.argv[sys.argv.index("--") + 1:]
    dir_, repeats = args[0], int(args[1])
    a, b = load(dir_, 0), load(dir_, 1)
    b.hide_render = True
    times, triangles = [], 0
    for _ in range(repeats):
        # A fresh modifier each time, so the evaluation is not served from
        # the depsgraph's cache.
        mod = a.modifiers.new("union", "BOOLEAN")
        mod.operation = "UNION"
        mod.solver = "FAST"
        mod.object = b
        t0 = time.perf_counter()
        deps = bpy.context.evaluated_depsgraph_get()
        deps.update()
        evaluated = a.evaluated_get(deps)
        m = evaluated.to_mesh()
        times.append((time.perf_counter() - t0) * 1e3)
        m.calc_loop_triangles()
        triangles = len(m.loop_triangles)
        evaluated.to_mesh_clear()
        a.modifiers.remove(mod)
    print("blender fast union triangles=%d best=%.2f median=%.2f" % (triangles, min(times), statistics.median(times)))


main()
