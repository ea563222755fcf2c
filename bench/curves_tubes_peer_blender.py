# Peer run for bench/curves_tubes_peers.sh, inside a headless Blender:
#   blender -b --factory-startup -t <threads> --python bench/curves_tubes_peer_blender.py
# Builds the inputs of bench_curves_tubes from the same formulas and times,
# five times each, the depsgraph evaluation of
#   tubes: a curve object of BRIM_TUBES_CURVES (default 100,000) poly splines
#          of 50 points, radius 1, with Curve to Mesh (8-point Curve Circle of
#          radius 1, Fill Caps) in a node modifier;
#   wireframe: a mesh object of 1000 x 1000 unit quads with Mesh to Curve;
# and the same evaluations with the modifier off (baseline), so only the
# node tree counts. Prints per run
#   blender <name> out=<points> best=<ms> median=<ms>
import math
import os
import statistics
import time

import bpy


def curves_object(count, points):
    data = bpy.data.curves.new("tubes", "CURVE")
    data.dimensions = "3D"
    for i in range(count):
        s = data.splines.new("POLY")
        s.points.add(points - 1)
        co = []
        for j in range(points):
            co += (2.5 * (i % 320) + 0.3 * math.sin(0.2 * j + 0.001 * i), 2.5 * (i // 320), 0.4 * j, 1.0)
        s.points.foreach_set("co", co)
    ob = bpy.data.objects.new("tubes", data)
    bpy.context.scene.collection.objects.link(ob)
    return ob


def grid_object(n):
    me = bpy.data.meshes.new("grid")
    me.from_pydata([(float(x), float(y), 0.0) for y in range(n + 1) for x in range(n + 1)], [],
                   [(a, a + 1, a + n + 2, a + n + 1) for y in range(n) for x in range(n) for a in [y * (n + 1) + x]])
    ob = bpy.data.objects.new("grid", me)
    bpy.context.scene.collection.objects.link(ob)
    return ob


def node_modifier(ob, build):
    tree = bpy.data.node_groups.new(ob.name, "GeometryNodeTree")
    tree.inputs.new("NodeSocketGeometry", "Geometry")
    tree.outputs.new("NodeSocketGeometry", "Geometry")
    gin, gout = tree.nodes.new("NodeGroupInput"), tree.nodes.new("NodeGroupOutput")
    out = build(tree, gin.outputs[0])
    tree.links.new(out, gout.inputs[0])
    mod = ob.modifiers.new(ob.name, "NODES")
    mod.node_group = tree
    return mod


def sweep(tree, geometry):
    circle = tree.nodes.new("GeometryNodeCurvePrimitiveCircle")
    circle.inputs["Resolution"].default_value = 8
    circle.inputs["Radius"].default_value = 1.0
    to_mesh = tree.nodes.new("GeometryNodeCurveToMesh")
    to_mesh.inputs["Fill Caps"].default_value = True
    tree.links.new(geometry, to_mesh.inputs["Curve"])
    tree.links.new(circle.outputs["Curve"], to_mesh.inputs["Profile Curve"])
    return to_mesh.outputs["Mesh"]


def mesh_to_curve(tree, geometry):
    node = tree.nodes.new("GeometryNodeMeshToCurve")
    tree.links.new(geometry, node.inputs["Mesh"])
    return node.outputs["Curve"]


def count(ob, depsgraph):
    # Points of the evaluated result as a mesh (outside the timed updates).
    ev = ob.evaluated_get(depsgraph)
    try:
        n = len(ev.to_mesh().vertices)
        ev.to_mesh_clear()
        return n
    except RuntimeError:
        return -1


def timed(name, ob, mod):
    depsgraph = bpy.context.evaluated_depsgraph_get()
    for label, on in ((name + "_baseline", False), (name, True)):
        mod.show_viewport = on
        depsgraph.update()
        times = []
        for _ in range(5):
            ob.update_tag()
            t0 = time.perf_counter()
            depsgraph.update()
            times.append((time.perf_counter() - t0) * 1e3)
        print("blender %s out=%d best=%.2f median=%.2f" % (label, count(ob, depsgraph), min(times),
                                                            statistics.median(times)), flush=True)
    mod.show_viewport = False
    depsgraph.update()


def main():
    which = os.environ.get("BRIM_TUBES_PEER", "tubes,wireframe").split(",")
    if "tubes" in which:
        ob = curves_object(int(os.environ.get("BRIM_TUBES_CURVES", "100000")), 50)
        timed("tubes", ob, node_modifier(ob, sweep))
        bpy.data.objects.remove(ob)
    if "wireframe" in which:
        ob = grid_object(1000)
        timed("wireframe", ob, node_modifier(ob, mesh_to_curve))


main()
