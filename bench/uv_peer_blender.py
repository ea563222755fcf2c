# Peer run for bench/uv_peers.sh, inside a headless Blender:
#   blender -b --factory-startup --python bench/uv_peer_blender.py -- PREFIX REPEATS
# Reads the tube bench_meshops_uv dumps (PREFIX.points.f32: float32 xyz;
# PREFIX.quads.i32: four int32 corners per quad) into a mesh object, enters
# edit mode with everything selected and times the cube and the cylinder
# projection operators, REPEATS times each; only the operator call is
# timed. Prints
#   blender <cube|cylinder> corners=<n> best=<ms> median=<ms>
import os
import statistics
import sys
import time

import bpy
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_peer  # noqa: E402  (beside this script)


def build(prefix):
    xyz = np.fromfile(prefix + ".points.f32", dtype=np.float32)
    corners = np.fromfile(prefix + ".quads.i32", dtype=np.int32)
    quads = corners.size // 4
    mesh = bpy.data.meshes.new("tube")
    mesh.vertices.add(xyz.size // 3)
    mesh.vertices.foreach_set("co", xyz)
    mesh.loops.add(corners.size)
    mesh.loops.foreach_set("vertex_index", corners)
    mesh.polygons.add(quads)
    mesh.polygons.foreach_set("loop_start", np.arange(0, corners.size, 4, dtype=np.int32))
    mesh.polygons.foreach_set("loop_total", np.full(quads, 4, dtype=np.int32))
    mesh.update()
    mesh.uv_layers.new(name="UVMap")
    obj = bpy.data.objects.new("tube", mesh)
    bpy.context.scene.collection.objects.link(obj)
    bpy.context.view_layer.objects.active = obj
    obj.select_set(True)
    return corners.size


def timed(op, repeats):
    times = []
    for _ in range(repeats):
        t0 = time.perf_counter()
        result = op()
        times.append((time.perf_counter() - t0) * 1e3)
        if "FINISHED" not in result:
            raise RuntimeError("operator did not finish: %r" % (result,))
    return times


def main():
    args = blender_peer.script_args()
    prefix, repeats = args[0], int(args[1])
    corners = build(prefix)
    bpy.ops.object.mode_set(mode="EDIT")
    bpy.ops.mesh.select_all(action="SELECT")
    runs = {
        "cube": lambda: bpy.ops.uv.cube_project(cube_size=1.0),
        "cylinder": lambda: bpy.ops.uv.cylinder_project(direction="ALIGN_TO_OBJECT", align="POLAR_ZY"),
    }
    for name, op in runs.items():
        times = timed(op, repeats)
        print("blender %s corners=%d best=%.2f median=%.2f"
              % (name, corners, min(times), statistics.median(times)), flush=True)


main()
