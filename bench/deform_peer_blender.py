# Peer run for bench/deform_peers.sh, inside a headless Blender:
#   blender -b --factory-startup --python bench/deform_peer_blender.py -- SIDE REPEATS
# Builds the benchmark's lattice (SIDE x SIDE points in the xz plane, spacing
# 1 / (SIDE - 1), no faces) as a mesh object, adds a Simple Deform modifier
# (bend, then twist, 90 degrees about z) and evaluates the object REPEATS
# times, changing the angle each time so the modifier runs again. This
# Blender reports no per-modifier time, so the modifier's share is the
# median evaluation time with it minus the median with it switched off
# (the same tagging, no modifier run); Blender's copy of the coordinates
# into the evaluated mesh stays in the modifier's share. Prints
#   blender simple_deform <mode> points=<n> threads=<t> cores=<c> best=<ms> median=<ms> base=<ms>
# where threads is the number of processors Blender may run on (1 under
# taskset -c 0) and cores its processor time over wall time in the
# evaluations with the modifier on.
import os
import statistics
import sys
import time

import bpy
import numpy as np


def lattice(side):
    step = np.float32(1.0) / np.float32(side - 1)
    i = np.arange(side, dtype=np.float32) * step
    xs, zs = np.meshgrid(i, i)  # x fastest, rows along z
    xyz = np.zeros((side * side, 3), dtype=np.float32)
    xyz[:, 0] = xs.ravel()
    xyz[:, 2] = zs.ravel()
    return xyz.ravel()


def main():
    args = sys.argv[sys.argv.index("--") + 1:]
    side, repeats = int(args[0]), int(args[1])
    xyz = lattice(side)
    n = xyz.size // 3
    mesh = bpy.data.meshes.new("lattice")
    mesh.vertices.add(n)
    mesh.vertices.foreach_set("co", xyz)
    mesh.update()
    obj = bpy.data.objects.new("lattice", mesh)
    bpy.context.scene.collection.objects.link(obj)
    for mode in ("BEND", "TWIST"):
        mod = obj.modifiers.new("deform", "SIMPLE_DEFORM")
        mod.deform_method = mode
        mod.deform_axis = "Z"
        runs, cores = {}, 0.0
        for enabled in (False, True):
            mod.show_viewport = enabled
            times, cpu = [], []
            for r in range(repeats + 1):
                mod.angle = np.radians(90.0 + 0.001 * r)
                # Getting the evaluated depsgraph runs the pending evaluation.
                t0, c0 = time.perf_counter(), time.process_time()
                bpy.context.evaluated_depsgraph_get()
                times.append((time.perf_counter() - t0) * 1e3)
                cpu.append((time.process_time() - c0) * 1e3)
            runs[enabled] = times[1:]  # the first evaluation also builds caches
            cores = sum(cpu[1:]) / sum(times[1:])
        base = statistics.median(runs[False])
        print("blender simple_deform %s points=%d threads=%d cores=%.2f best=%.2f median=%.2f base=%.2f"
              % (mode.lower(), n, len(os.sched_getaffinity(0)), cores, min(runs[True]) - base,
                 statistics.median(runs[True]) - base, base))
        obj.modifiers.remove(mod)


main()
