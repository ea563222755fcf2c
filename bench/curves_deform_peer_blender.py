# Peer run for bench/curves_deform_peers.sh, inside a headless Blender:
#   blender -b --factory-startup -t 1 --python bench/curves_deform_peer_blender.py -- SIDE GX GY PATH REPEATS
# Builds the inputs of bench/curves_deform.cpp: the SIDE x SIDE lattice as an
# edges-only mesh (one chain of edges per row, as the curves run), and the
# GX x GY grid of quads with a PATH-point poly curve. Times Blender's Simple
# Deform modifier (bend, then twist, 90 degrees about z) on the lattice and
# its Curve modifier (deform axis +X) on the grid, REPEATS evaluations each,
# changing a parameter each time so the modifier runs again. The modifier's
# share is the median evaluation time with it minus the median with it
# switched off. Prints
#   blender <what> points=<n> best=<ms> median=<ms> base=<ms>
import math
import os
import sys

import bpy
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_peer  # noqa: E402  (beside this script)


def timed(obj, mod, repeats, touch):
    def touch_and_tag(r):
        touch(r)
        obj.update_tag()
    best, median, base, _ = blender_peer.modifier_share(lambda on: setattr(mod, "show_viewport", on), repeats,
                                                        touch_and_tag)
    return best, median, base


def lattice_object(side):
    xyz = blender_peer.lattice_xyz(side)
    rows = np.arange(side * side, dtype=np.int32).reshape(side, side)
    edges = np.stack([rows[:, :-1].ravel(), rows[:, 1:].ravel()], axis=1)
    mesh = blender_peer.mesh_from_arrays("lattice", xyz)
    mesh.edges.add(len(edges))
    mesh.edges.foreach_set("vertices", edges.ravel())
    mesh.update()
    obj = bpy.data.objects.new("lattice", mesh)
    bpy.context.scene.collection.objects.link(obj)
    return obj


def grid_object(gx, gy):
    i = np.arange(gx, dtype=np.float32) * np.float32(0.01)
    j = np.arange(gy, dtype=np.float32) * np.float32(0.01)
    xs, ys = np.meshgrid(i, j)
    xyz = np.zeros((gx * gy, 3), dtype=np.float32)
    xyz[:, 0] = xs.ravel()
    xyz[:, 1] = ys.ravel()
    idx = np.arange(gx * gy, dtype=np.int32).reshape(gy, gx)
    quads = np.stack([idx[:-1, :-1].ravel(), idx[:-1, 1:].ravel(), idx[1:, 1:].ravel(), idx[1:, :-1].ravel()], axis=1)
    mesh = blender_peer.mesh_from_arrays("grid", xyz.ravel(), quads.ravel(), 4)
    mesh.update(calc_edges=True)
    obj = bpy.data.objects.new("grid", mesh)
    bpy.context.scene.collection.objects.link(obj)
    return obj


def path_object(n):
    curve = bpy.data.curves.new("path", "CURVE")
    curve.dimensions = "3D"
    spline = curve.splines.new("POLY")
    spline.points.add(n - 1)
    pts = []
    for k in range(n):
        a = np.float32(0.02) * np.float32(k)
        pts += [0.05 * k, 5.0 * math.sin(a), 5.0 * math.cos(a) - 5.0, 1.0]
    spline.points.foreach_set("co", pts)
    obj = bpy.data.objects.new("path", curve)
    bpy.context.scene.collection.objects.link(obj)
    return obj


def main():
    args = blender_peer.script_args()
    side, gx, gy, npath, repeats = (int(a) for a in args)
    lattice = lattice_object(side)
    for mode in ("BEND", "TWIST"):
        mod = lattice.modifiers.new("deform", "SIMPLE_DEFORM")
        mod.deform_method = mode
        mod.deform_axis = "Z"
        best, median, base = timed(lattice, mod, repeats, lambda r: setattr(mod, "angle", math.radians(90.0 + 0.001 * r)))
        print("blender simple_deform_%s points=%d best=%.2f median=%.2f base=%.2f"
              % (mode.lower(), side * side, best, median, base))
        lattice.modifiers.remove(mod)
    bpy.data.objects.remove(lattice)
    grid = grid_object(gx, gy)
    path = path_object(npath)
    mod = grid.modifiers.new("along", "CURVE")
    mod.object = path
    mod.deform_axis = "POS_X"
    best, median, base = timed(grid, mod, repeats, lambda r: grid.location.__setitem__(2, 0.0))
    print("blender curve points=%d best=%.2f median=%.2f base=%.2f" % (gx * gy, best, median, base))


main()
