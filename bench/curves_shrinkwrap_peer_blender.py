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
import os
import sys

import bpy
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_peer  # noqa: E402  (beside this script)


def main():
    args = blender_peer.script_args()
    folder, repeats = args[0], int(args[1])
    tp = np.fromfile(folder + "/target_points.f32", dtype=np.float32)
    tri = np.fromfile(folder + "/target_triangles.i32", dtype=np.int32)
    cp = np.fromfile(folder + "/curve_points.f32", dtype=np.float32)
    offsets = np.fromfile(folder + "/curve_offsets.i32", dtype=np.int32)

    target = blender_peer.mesh_from_arrays("target", tp, tri, 3)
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
    pts = blender_peer.mesh_from_arrays("points", cp)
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
        best, median, base, _ = blender_peer.modifier_share(lambda on: setattr(mod, "show_viewport", on), repeats,
                                                            lambda r: setattr(mod, "offset", 1e-6 * (r + 1)))
        print("blender shrinkwrap %s points=%d best=%.2f median=%.2f base=%.2f" % (label, n, best, median, base))
        obj.modifiers.remove(mod)


main()
