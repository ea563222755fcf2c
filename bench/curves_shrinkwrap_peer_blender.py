# Peer run for bench/curves_shrinkwrap_peers.sh, inside a headless Blender:
#   blender -b --factory-startup -t THREADS --python bench/curves_shrinkwrap_peer_blender.py -- DIR REPEATS
# Reads the target torus and the curve points that bench_curves_shrinkwrap
# --dump wrote to DIR, builds the target as a mesh object and the points as
# an edges-only mesh (one edge per curve segment), and adds a Shrinkwrap
# modifier: Nearest Surface Point, then Project along -Y. Each is evaluated
# once at offset 0, its positions written to DIR/blender_<method>.f32, then
# REPEATS more times with the offset nudged so the modifier runs again.
# This Blender reports no per-modifier time, so the modifier's share is the
# median evaluation time with it minus the median with it switched off.
# Prints
#   blender shrinkwrap <method> points=<n> best=<ms> median=<ms> base=<ms>
import statistics
import sys
import time

import bpy
import numpy as np


def main():
    args = sys.argv[sys.argv.index("--") + 1:]
    folder, repeats = args[0], int(args[1])
    tp = np.fromfile(folder + "/target_points.f32", dtype=np.float32)
    tri = np.fromfile(folder + "/target_triangles.i32", dtype=np.int32)
    cp = np.fromfile(folder + "/curve_points.f32", dtype=np.float32)
    offsets = np.fromfile(folder + "/curve_offsets.i32", dtype=np.int32)

    target = bpy.data.meshes.new("target")
    target.vertices.add(tp.size // 3)
    target.vertices.foreach_set("co", tp)
    nt = tri.size // 3
    target.loops.add(tri.size)
    target.loops.foreach_set("vertex_index", tri)
    target.polygons.add(nt)
    target.polygons.foreach_set("loop_start", np.arange(0, tri.size, 3, dtype=np.int32))
    target.polygons.foreach_set("loop_total", np.full(nt, 3, dtype=np.int32))
    target.update()
    target_obj = bpy.data.objects.new("target", target)
    bpy.context.scene.collection.objects.link(target_obj)

    n = cp.size // 3
    edges = []
    for c in range(offsets.size - 1):
        first, end = offsets[c], offsets[c + 1]
        idx = np.arange(first, end - 1, dtype=np.int32)
        edges.append(np.stack([idx, idx + 1], axis=1))
    edges = np.concatenate(edges).ravel()
    pts = bpy.data.meshes.new("points")
    pts.vertices.add(n)
    pts.vertices.foreach_set("co", cp)
    pts.edges.add(edges.size // 2)
    pts.edges.foreach_set("vertices", edges)
    pts.update()
    obj = bpy.data.objects.new("points", pts)
    bpy.context.scene.collection.objects.link(obj)

    for method, label in (("NEAREST_SURFACEPOINT", "nearest"), ("PROJECT", "project")):
        mod = obj.modifiers.new("wrap", "SHRINKWRAP")
        mod.target = target_obj
        mod.wrap_method = method
        mod.offset = 0.0
        if method == "PROJECT":
            mod.use_project_x = False
            mod.use_project_y = True
            mod.use_project_z = False
            mod.use_negative_direction = True
            mod.use_positive_direction = False
            mod.project_limit = 0.0
        depsgraph = bpy.context.evaluated_depsgraph_get()
        evaluated = obj.evaluated_get(depsgraph)
        moved = np.empty(n * 3, dtype=np.float32)
        evaluated.data.vertices.foreach_get("co", moved)
        moved.tofile(folder + "/blender_" + label + ".f32")
        runs = {}
        for enabled in (False, True):
            mod.show_viewport = enabled
            times = []
            for r in range(repeats + 1):
                mod.offset = 1e-6 * (r + 1)
                t0 = time.perf_counter()
                bpy.context.evaluated_depsgraph_get()
                times.append((time.perf_counter() - t0) * 1e3)
            runs[enabled] = times[1:]
        base = statistics.median(runs[False])
        print("blender shrinkwrap %s points=%d best=%.2f median=%.2f base=%.2f"
              % (label, n, min(runs[True]) - base, statistics.median(runs[True]) - base, base))
        obj.modifiers.remove(mod)


main()
