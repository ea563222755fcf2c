# Peer run for bench/instancing_scatter_peers.sh, inside a headless Blender:
#   blender -b --factory-startup -t <threads> --python bench/instancing_scatter_peer_blender.py
# Builds the terrain of bench_instancing_scatter from the same formula and
# times, five times each (a new seed each run, so the tree re-evaluates),
# the depsgraph evaluation of Distribute Points on Faces (Poisson Disk,
# Distance Min 2 x 1.1842705, Density Max BRIM_SCATTER_DENSITY_MAX, default
# 0.5) followed by Instance on Points (a cube), and the same evaluation
# with the modifier off (baseline). Prints
#   blender <name> out=<points> best=<ms> median=<ms>
import math
import os
import statistics
import sys
import time

import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_peer  # noqa: E402  (beside this script)

CELLS = 708
SIZE = 1000.0
DISTANCE = 2.0 * 1.1842705


def terrain():
    n = CELLS + 1
    co = []
    for j in range(n):
        y = SIZE * j / CELLS
        for i in range(n):
            x = SIZE * i / CELLS
            co += (x, y, 20.0 * math.sin(x / 60.0) * math.cos(y / 45.0) + 8.0 * math.sin(x / 13.0 + y / 17.0))
    tris = []
    for j in range(CELLS):
        for i in range(CELLS):
            a = j * n + i
            tris += (a, a + 1, a + n + 1, a, a + n + 1, a + n)
    me = blender_peer.mesh_from_arrays("terrain", co, tris, 3)
    me.update()
    ob = bpy.data.objects.new("terrain", me)
    bpy.context.scene.collection.objects.link(ob)
    return ob


def scatter_modifier(ob, density):
    tree = bpy.data.node_groups.new("scatter", "GeometryNodeTree")
    tree.inputs.new("NodeSocketGeometry", "Geometry")
    tree.outputs.new("NodeSocketGeometry", "Geometry")
    gin, gout = tree.nodes.new("NodeGroupInput"), tree.nodes.new("NodeGroupOutput")
    dist = tree.nodes.new("GeometryNodeDistributePointsOnFaces")
    dist.distribute_method = "POISSON"
    dist.inputs["Distance Min"].default_value = DISTANCE
    dist.inputs["Density Max"].default_value = density
    cube = tree.nodes.new("GeometryNodeMeshCube")
    inst = tree.nodes.new("GeometryNodeInstanceOnPoints")
    rot = tree.nodes.new("FunctionNodeAlignEulerToVector")
    rot.axis = "Y"
    tree.links.new(gin.outputs[0], dist.inputs["Mesh"])
    tree.links.new(dist.outputs["Points"], inst.inputs["Points"])
    tree.links.new(cube.outputs["Mesh"], inst.inputs["Instance"])
    tree.links.new(dist.outputs["Normal"], rot.inputs["Vector"])
    tree.links.new(rot.outputs["Rotation"], inst.inputs["Rotation"])
    tree.links.new(inst.outputs["Instances"], gout.inputs[0])
    mod = ob.modifiers.new("scatter", "NODES")
    mod.node_group = tree
    return mod, dist


def evaluate(ob):
    # Fetching the depsgraph evaluates what is tagged: time it with the update.
    t0 = time.perf_counter()
    deps = bpy.context.evaluated_depsgraph_get()
    deps.update()
    ev = ob.evaluated_get(deps)
    ms = (time.perf_counter() - t0) * 1000.0
    count = sum(1 for d in deps.object_instances if d.is_instance and d.parent and d.parent.original == ob)
    return ms, count, ev


def main():
    density = float(os.environ.get("BRIM_SCATTER_DENSITY_MAX", "0.5"))
    ob = terrain()
    mod, dist = scatter_modifier(ob, density)
    runs = {"scatter": [], "scatter_baseline": []}
    out = 0
    for k in range(6):
        dist.inputs["Seed"].default_value = k
        ob.update_tag()
        ms, out, _ = evaluate(ob)
        if k:  # the first run also builds the terrain's evaluated copy
            runs["scatter"].append(ms)
    mod.show_viewport = False
    for k in range(6):
        ob.update_tag()
        ms, _, _ = evaluate(ob)
        if k:
            runs["scatter_baseline"].append(ms)
    for name, ms in runs.items():
        print("blender %s out=%d best=%.3f median=%.3f" % (name, out if name == "scatter" else 0, min(ms),
                                                          statistics.median(ms)), flush=True)


main()
