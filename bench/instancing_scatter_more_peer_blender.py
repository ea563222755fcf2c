# Peer run for bench/instancing_scatter_more_peers.sh, inside a headless Blender:
#   blender -b --factory-startup -t 1 --python bench/instancing_scatter_more_peer_blender.py
# Builds the 1000 x 1000 quad grid of bench_instancing_scatter_more from the
# same formula and times, five times, the depsgraph evaluation of Mesh to
# Points (Faces) followed by Instance on Points (a cube), and the same
# evaluation with the modifier off (baseline). Prints
#   blender <name> out=<instances> best=<ms> median=<ms>
import os
import statistics
import sys
import time

import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_peer  # noqa: E402  (beside this script)

CELLS = 1000


def grid():
    n = CELLS + 1
    co = []
    for j in range(n):
        for i in range(n):
            co += (float(i), float(j), 0.0)
    quads = []
    for j in range(CELLS):
        for i in range(CELLS):
            a = j * n + i
            quads += (a, a + 1, a + n + 1, a + n)
    me = blender_peer.mesh_from_arrays("grid", co, quads, 4)
    me.update()
    ob = bpy.data.objects.new("grid", me)
    bpy.context.scene.collection.objects.link(ob)
    return ob


def faces_modifier(ob):
    tree = bpy.data.node_groups.new("faces", "GeometryNodeTree")
    tree.inputs.new("NodeSocketGeometry", "Geometry")
    tree.outputs.new("NodeSocketGeometry", "Geometry")
    gin, gout = tree.nodes.new("NodeGroupInput"), tree.nodes.new("NodeGroupOutput")
    points = tree.nodes.new("GeometryNodeMeshToPoints")
    points.mode = "FACES"
    cube = tree.nodes.new("GeometryNodeMeshCube")
    inst = tree.nodes.new("GeometryNodeInstanceOnPoints")
    normal = tree.nodes.new("GeometryNodeInputNormal")
    rot = tree.nodes.new("FunctionNodeAlignEulerToVector")
    rot.axis = "Y"
    tree.links.new(gin.outputs[0], points.inputs["Mesh"])
    tree.links.new(points.outputs["Points"], inst.inputs["Points"])
    tree.links.new(cube.outputs["Mesh"], inst.inputs["Instance"])
    tree.links.new(normal.outputs["Normal"], rot.inputs["Vector"])
    tree.links.new(rot.outputs["Rotation"], inst.inputs["Rotation"])
    tree.links.new(inst.outputs["Instances"], gout.inputs[0])
    mod = ob.modifiers.new("faces", "NODES")
    mod.node_group = tree
    return mod, points


def evaluate(ob):
    t0 = time.perf_counter()
    deps = bpy.context.evaluated_depsgraph_get()
    deps.update()
    ob.evaluated_get(deps)
    ms = (time.perf_counter() - t0) * 1000.0
    count = sum(1 for d in deps.object_instances if d.is_instance and d.parent and d.parent.original == ob)
    return ms, count


def main():
    ob = grid()
    mod, points = faces_modifier(ob)
    runs = {"component": [], "component_baseline": []}
    out = 0
    for k in range(6):
        # A changed radius re-evaluates the tree without changing the work.
        points.inputs["Radius"].default_value = 0.05 + 0.001 * k
        ob.update_tag()
        ms, out = evaluate(ob)
        if k:  # the first run also builds the grid's evaluated copy
            runs["component"].append(ms)
    mod.show_viewport = False
    for k in range(6):
        ob.update_tag()
        ms, _ = evaluate(ob)
        if k:
            runs["component_baseline"].append(ms)
    for name, ms in runs.items():
        print("blender %s out=%d best=%.3f median=%.3f" % (name, out if name == "component" else 0, min(ms),
                                                          statistics.median(ms)), flush=True)


main()
