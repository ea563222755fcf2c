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
import sys

import bpy
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_peer  # noqa: E402  (beside this script)


def main():
    args = blender_peer.script_args()
    side, repeats = int(args[0]), int(args[1])
    xyz = blender_peer.lattice_xyz(side)
    n = xyz.size // 3
    mesh = blender_peer.mesh_from_arrays("lattice", xyz)
    mesh.update()
    obj = bpy.data.objects.new("lattice", mesh)
    bpy.context.scene.collection.objects.link(obj)
    for mode in ("BEND", "TWIST"):
        mod = obj.modifiers.new("deform", "SIMPLE_DEFORM")
        mod.deform_method = mode
        mod.deform_axis = "Z"
        best, median, base, cores = blender_peer.modifier_share(
            lambda on: setattr(mod, "show_viewport", on), repeats,
            lambda r: setattr(mod, "angle", np.radians(90.0 + 0.001 * r)))
        print("blender simple_deform %s points=%d threads=%d cores=%.2f best=%.2f median=%.2f base=%.2f"
              % (mode.lower(), n, len(os.sched_getaffinity(0)), cores, best, median, base))
        obj.modifiers.remove(mod)


main()
