# Peer run for bench/cables_tubes_peers.sh, inside a headless Blender:
#   blender -b --factory-startup -t <threads> --python bench/cables_tubes_peer_blender.py
# Builds the cables of bench_cables_tubes from the same formula (BRIM_CABLE_CURVES,
# default 10,000, poly splines of 50 points, radius 0.5) and times, five
# times, the depsgraph evaluation with Curve to Mesh (8-point Curve Circle of
# radius 1, no caps) in a node modifier, and with the modifier off
# (baseline). Prints per run
#   blender <name> out=<faces> best=<ms> median=<ms>
import math
import os
import statistics
import time

import bpy


def cables_object(count, points):
    data = bpy.data.curves.new("cables", "CURVE")
    data.dimensions = "3D"
    for i in range(count):
        s = data.splines.new("POLY")
        s.points.add(points - 1)
        co = []
        for j in range(points):
            co += (2.5 * (i % 100) + 0.3 * math.sin(0.2 * j + 0.001 * i), 2.5 * (i // 100), 0.4 * j, 1.0)
        s.points.foreach_set("co", co)
        s.points.foreach_set("radius", [0.5] * points)
    ob = bpy.data.objects.new("cables", data)
    bpy.context.scene.collection.objects.link(ob)
    return ob


def sweep_modifier(ob):
    tree = bpy.data.node_groups.new("sweep", "GeometryNodeTree")
    tree.inputs.new("NodeSocketGeometry", "Geometry")
    tree.outputs.new("NodeSocketGeometry", "Geometry")
    gin, gout = tree.nodes.new("NodeGroupInput"), tree.nodes.new("NodeGroupOutput")
    circle = tree.nodes.new("GeometryNodeCurvePrimitiveCircle")
    circle.inputs["Resolution"].default_value = 8
    circle.inputs["Radius"].default_value = 1.0
    to_mesh = tree.nodes.new("GeometryNodeCurveToMesh")
    to_mesh.inputs["Fill Caps"].default_value = False
    tree.links.new(gin.outputs[0], to_mesh.inputs["Curve"])
    tree.links.new(circle.outputs["Curve"], to_mesh.inputs["Profile Curve"])
    tree.links.new(to_mesh.outputs["Mesh"], gout.inputs[0])
    mod = ob.modifiers.new("sweep", "NODES")
    mod.node_group = tree
    return mod


def faces(ob, depsgraph):
    ev = ob.evaluated_get(depsgraph)
    try:
        n = len(ev.to_mesh().polygons)
        ev.to_mesh_clear()
        return n
    except RuntimeError:
        return -1


def main():
    ob = cables_object(int(os.environ.get("BRIM_CABLE_CURVES", "10000")), 50)
    mod = sweep_modifier(ob)
    depsgraph = bpy.context.evaluated_depsgraph_get()
    for label, on in (("cable_tubes_baseline", False), ("cable_tubes", True)):
        mod.show_viewport = on
        depsgraph.update()
        times = []
        for _ in range(5):
            ob.update_tag()
            t0 = time.perf_counter()
            depsgraph.update()
            times.append((time.perf_counter() - t0) * 1e3)
        print("blender %s out=%d best=%.2f median=%.2f" % (label, faces(ob, depsgraph), min(times),
                                                            statistics.median(times)), flush=True)


main()
