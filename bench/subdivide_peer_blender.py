# Peer run for bench/subdivide_peers.sh, inside a headless Blender:
#   blender -b --factory-startup --python bench/subdivide_peer_blender.py -- MESH.bin LEVELS REPEATS
# Reads the torus bench_meshops_subdivide --dump= writes (u32 points, u32
# quads, float32 xyz, u32 quad corners), then REPEATS times copies the
# object, gives the copy a Subdivision Surface modifier (Catmull-Clark,
# LEVELS in viewport and render, plain rules instead of the limit surface,
# as ours) and applies it; only the apply is timed. Prints
#   blender subsurf quads=<n> levels=<l> faces_after=<m> threads=<t> cores=<c> best=<ms> median=<ms>
# where threads is the number of processors Blender may run on (1 under
# taskset -c 0) and cores its processor time over wall time in the applies.
import os
import statistics
import sys
import time

import bpy
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_peer  # noqa: E402  (beside this script)


def main():
    args = blender_peer.script_args()
    path, levels, repeats = args[0], int(args[1]), int(args[2])
    raw = np.fromfile(path, dtype=np.uint32)
    points, quads = int(raw[0]), int(raw[1])
    xyz = raw[2:2 + 3 * points].view(np.float32)
    corners = raw[2 + 3 * points:2 + 3 * points + 4 * quads].astype(np.int32)
    mesh = blender_peer.mesh_from_arrays("torus", xyz, corners, 4)
    mesh.update(calc_edges=True)
    base = bpy.data.objects.new("torus", mesh)
    scene = bpy.context.scene
    times, cpu, faces_after = [], [], 0
    for _ in range(repeats):
        obj = base.copy()
        obj.data = base.data.copy()
        scene.collection.objects.link(obj)
        bpy.context.view_layer.objects.active = obj
        obj.select_set(True)
        mod = obj.modifiers.new("Subdivision", "SUBSURF")
        mod.subdivision_type = "CATMULL_CLARK"
        mod.levels = levels
        mod.render_levels = levels
        mod.use_limit_surface = False
        t0, c0 = time.perf_counter(), time.process_time()
        bpy.ops.object.modifier_apply(modifier=mod.name)
        times.append((time.perf_counter() - t0) * 1e3)
        cpu.append((time.process_time() - c0) * 1e3)
        faces_after = len(obj.data.polygons)
        data = obj.data
        bpy.data.objects.remove(obj)
        bpy.data.meshes.remove(data)
    print("blender subsurf quads=%d levels=%d faces_after=%d threads=%d cores=%.2f best=%.2f median=%.2f"
          % (quads, levels, faces_after, len(os.sched_getaffinity(0)), sum(cpu) / sum(times), min(times),
             statistics.median(times)))


main()
