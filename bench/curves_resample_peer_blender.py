# Peer run for bench/curves_edit_peers.sh, inside a headless Blender on one
# thread:
#   blender -b -t 1 --factory-startup --python bench/curves_resample_peer_blender.py -- INPUT COUNT REPEATS
# Reads the benchmark's curves (bench_curves_edit --write-input), makes them
# a mesh of edge chains (closed ones as loops), and evaluates a geometry
# node tree Mesh to Curve -> Resample Curve (Count) REPEATS times. The node's
# share is the median evaluation time with it minus the median with it
# muted (the same tree, the conversion to curves included in both). Prints
#   blender resample_count curves=<n> best=<ms> median=<ms> base=<ms>
import os
import sys

import bpy
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_peer  # noqa: E402  (beside this script)


def read(path):
    raw = np.fromfile(path, dtype=np.uint8)
    curves, per = np.frombuffer(raw[:8].tobytes(), dtype=np.int32)
    rec = np.frombuffer(raw[8:].tobytes(), dtype=np.uint8).reshape(curves, 4 + 12 * per)
    closed = rec[:, :4].copy().view(np.int32).ravel()
    xyz = rec[:, 4:].copy().view(np.float32).reshape(curves * per, 3)
    return int(curves), int(per), closed, xyz


def chains(curves, per, closed):
    base = np.arange(curves, dtype=np.int64)[:, None] * per
    steps = np.arange(per - 1, dtype=np.int64)[None, :]
    edges = np.stack([base + steps, base + steps + 1], axis=2).reshape(-1, 2)
    loops = np.nonzero(closed)[0].astype(np.int64) * per
    closing = np.stack([loops + per - 1, loops], axis=1)
    return np.concatenate([edges, closing]).astype(np.int32)


def main():
    args = blender_peer.script_args()
    path, count, repeats = args[0], int(args[1]), int(args[2])
    curves, per, closed, xyz = read(path)
    edges = chains(curves, per, closed)
    mesh = bpy.data.meshes.new("chains")
    mesh.vertices.add(len(xyz))
    mesh.vertices.foreach_set("co", xyz.ravel())
    mesh.edges.add(len(edges))
    mesh.edges.foreach_set("vertices", edges.ravel())
    mesh.update()
    obj = bpy.data.objects.new("chains", mesh)
    bpy.context.scene.collection.objects.link(obj)
    group = bpy.data.node_groups.new("resample", "GeometryNodeTree")
    group.inputs.new("NodeSocketGeometry", "Geometry")
    group.outputs.new("NodeSocketGeometry", "Geometry")
    nodes, links = group.nodes, group.links
    gin, gout = nodes.new("NodeGroupInput"), nodes.new("NodeGroupOutput")
    to_curve = nodes.new("GeometryNodeMeshToCurve")
    node = nodes.new("GeometryNodeResampleCurve")
    node.mode = "COUNT"
    node.inputs["Count"].default_value = count
    links.new(gin.outputs[0], to_curve.inputs["Mesh"])
    links.new(to_curve.outputs["Curve"], node.inputs["Curve"])
    links.new(node.outputs["Curve"], gout.inputs[0])
    mod = obj.modifiers.new("resample", "NODES")
    mod.node_group = group
    # The node muted stands for the modifier switched off.
    best, median, base, _ = blender_peer.modifier_share(
        lambda on: setattr(node, "mute", not on), repeats, lambda r: obj.update_tag(),
        lambda: obj.evaluated_get(bpy.context.evaluated_depsgraph_get()))
    print("blender resample_count curves=%d best=%.2f median=%.2f base=%.2f" % (curves, best, median, base))


main()
