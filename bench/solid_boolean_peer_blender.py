# Peer run for bench/solid_boolean_peers.sh and bench/solid_adapter_peers.sh,
# inside a headless Blender:
#   blender -b -t N --factory-startup --python bench/solid_boolean_peer_blender.py -- DIR REPEATS
# Reads the operands the solid benchmarks dump (float64 xyz, int32 corner
# triples, float32 uv pairs per corner where a .uv.f32 file exists): the
# spheres sphere0/sphere1 and, when dumped, cube/torus. Puts a Boolean
# modifier (Fast solver) on the first operand of each pair with the second
# as its object, and times the evaluation of the modified mesh, REPEATS
# times with a fresh modifier each. Prints one line per pair found:
#   blender fast <union|intersect> <pair> triangles=<n> best=<ms> median=<ms>
import os
import statistics
import sys
import time

import bpy
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_peer  # noqa: E402  (beside this script)


def load(dir_, name):
    xyz = np.fromfile("%s/%s.f64" % (dir_, name), dtype=np.float64).astype(np.float32)
    tri = np.fromfile("%s/%s.i32" % (dir_, name), dtype=np.int32)
    mesh = blender_peer.mesh_from_arrays(name, xyz, tri, 3)
    uv_path = "%s/%s.uv.f32" % (dir_, name)
    if os.path.exists(uv_path):
        layer = mesh.uv_layers.new(name="uv")
        layer.data.foreach_set("uv", np.fromfile(uv_path, dtype=np.float32))
    mesh.update()
    obj = bpy.data.objects.new(name, mesh)
    bpy.context.scene.collection.objects.link(obj)
    return obj


def timed(a, b, operation, repeats):
    times, triangles = [], 0
    for _ in range(repeats):
        # A fresh modifier each time, so the evaluation is not served from
        # the depsgraph's cache.
        mod = a.modifiers.new("boolean", "BOOLEAN")
        mod.operation = operation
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
    return triangles, min(times), statistics.median(times)


def main():
    args = blender_peer.script_args()
    dir_, repeats = args[0], int(args[1])
    for first, second, operation, label in (("sphere0", "sphere1", "UNION", "union spheres"),
                                            ("cube", "torus", "INTERSECT", "intersect cube-torus")):
        if not os.path.exists("%s/%s.f64" % (dir_, first)):
            continue
        a, b = load(dir_, first), load(dir_, second)
        b.hide_render = True
        b.hide_viewport = True
        n, best, median = timed(a, b, operation, repeats)
        print("blender fast %s triangles=%d best=%.2f median=%.2f" % (label, n, best, median))
        a.hide_viewport = True


main()
