# Peer run for bench/instancing_arrays_peers.sh, inside a headless Blender:
#   blender -b --factory-startup -t <threads> --python bench/instancing_arrays_peer_blender.py
# Builds the object and the points of bench_instancing_arrays from the same
# formulas (a 16 x 32 sheet of 1,024 triangles; 317 x 316 points 3 apart on
# the x-z plane) and times, five times each, the depsgraph evaluation of
# Instance on Points (the sheet through Object Info) followed by Realize
# Instances, and the same evaluation with the modifier off (baseline).
# Each run nudges the instance scale so the tree evaluates again. Prints
#   blender <name> out=<triangles> best=<ms> median=<ms>
import math
import os
import statistics
import sys
import time

import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_peer  # noqa: E402  (beside this script)

SHEET_X, SHEET_Z = 16, 32
GRID_X, GRID_Z = 317, 316
SPACING = 3.0


def sheet():
    co = []
    for j in range(SHEET_Z + 1):
        for i in range(SHEET_X + 1):
            x, z = i / SHEET_X, j / SHEET_Z
            co += (x, 0.1 * math.sin(6.0 * x + 3.0 * z), z)
    tris = []
    for j in range(SHEET_Z):
        for i in range(SHEET_X):
            a = j * (SHEET_X + 1) + i
            b, c, d = a + 1, a + SHEET_X + 2, a + SHEET_X + 1
            tris += (a, b, c, a, c, d)
    return mesh_object("sheet", co, tris)


def mesh_object(name, co, tris):
    me = blender_peer.mesh_from_arrays(name, co, tris if tris else None, 3)
    me.update()
    ob = bpy.data.objects.new(name, me)
    bpy.context.scene.collection.objects.link(ob)
    return ob


def points():
    co = []
    for j in range(GRID_Z):
        for i in range(GRID_X):
            co += (SPACING * i, 0.0, SPACING * j)
    return mesh_object("points", co, [])


def modifier(ob, source):
    tree = bpy.data.node_groups.new("realize", "GeometryNodeTree")
    tree.inputs.new("NodeSocketGeometry", "Geometry")
    tree.outputs.new("NodeSocketGeometry", "Geometry")
    gin, gout = tree.nodes.new("NodeGroupInput"), tree.nodes.new("NodeGroupOutput")
    info = tree.nodes.new("GeometryNodeObjectInfo")
    info.inputs["Object"].default_value = source
    inst = tree.nodes.new("GeometryNodeInstanceOnPoints")
    real = tree.nodes.new("GeometryNodeRealizeInstances")
    tree.links.new(gin.outputs[0], inst.inputs["Points"])
    tree.links.new(info.outputs["Geometry"], inst.inputs["Instance"])
    tree.links.new(inst.outputs["Instances"], real.inputs["Geometry"])
    tree.links.new(real.outputs["Geometry"], gout.inputs[0])
    mod = ob.modifiers.new("realize", "NODES")
    mod.node_group = tree
    return mod, inst


def evaluate(ob):
    t0 = time.perf_counter()
    deps = bpy.context.evaluated_depsgraph_get()
    deps.update()
    ev = ob.evaluated_get(deps)
    ms = (time.perf_counter() - t0) * 1000.0
    return ms, len(ev.data.polygons)


def run(name, ob, inst, on):
    times, out = [], 0
    for k in range(5):
        inst.inputs["Scale"].default_value = (1.0, 1.0, 1.0 + 1e-6 * (k % 2))
        ob.modifiers["realize"].show_viewport = on
        ms, out = evaluate(ob)
        times.append(ms)
    print("blender %s out=%d best=%.3f median=%.3f" % (name, out, min(times), statistics.median(times)))


bpy.ops.wm.read_factory_settings(use_empty=True)
src = sheet()
pts = points()
_, inst = modifier(pts, src)
evaluate(pts)
run("realize", pts, inst, True)
run("realize_baseline", pts, inst, False)
