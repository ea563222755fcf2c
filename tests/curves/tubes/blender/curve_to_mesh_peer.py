# Peer of the tube mesher inside a headless Blender:
#   blender -b --factory-startup --python curve_to_mesh_peer.py -- in.json out.json
# in.json: {"curves": [{"points": [[x, y, z], ...], "closed": 0 or 1}, ...]}.
# Builds one poly spline per curve (radius 1), sweeps them with Curve to Mesh
# and an 8-point Curve Circle profile of radius 1 with Fill Caps on, and
# writes the evaluated mesh's point and face counts and every face of eight
# corners that is not a tube quad (the caps) with its centre and normal.
import json
import sys

import bpy


def build(curves):
    data = bpy.data.curves.new("tubes", "CURVE")
    data.dimensions = "3D"
    for c in curves:
        spline = data.splines.new("POLY")
        spline.points.add(len(c["points"]) - 1)
        for p, xyz in zip(spline.points, c["points"]):
            p.co = (xyz[0], xyz[1], xyz[2], 1.0)
            p.radius = 1.0
        spline.use_cyclic_u = bool(c["closed"])
    obj = bpy.data.objects.new("tubes", data)
    bpy.context.scene.collection.objects.link(obj)
    return obj


def sweep(obj):
    tree = bpy.data.node_groups.new("sweep", "GeometryNodeTree")
    tree.inputs.new("NodeSocketGeometry", "Geometry")
    tree.outputs.new("NodeSocketGeometry", "Geometry")
    nodes = tree.nodes
    gin = nodes.new("NodeGroupInput")
    gout = nodes.new("NodeGroupOutput")
    circle = nodes.new("GeometryNodeCurvePrimitiveCircle")
    circle.inputs["Resolution"].default_value = 8
    circle.inputs["Radius"].default_value = 1.0
    to_mesh = nodes.new("GeometryNodeCurveToMesh")
    to_mesh.inputs["Fill Caps"].default_value = True
    tree.links.new(gin.outputs[0], to_mesh.inputs["Curve"])
    tree.links.new(circle.outputs["Curve"], to_mesh.inputs["Profile Curve"])
    tree.links.new(to_mesh.outputs["Mesh"], gout.inputs[0])
    mod = obj.modifiers.new("sweep", "NODES")
    mod.node_group = tree


def main():
    args = sys.argv[sys.argv.index("--") + 1:]
    with open(args[0]) as f:
        curves = json.load(f)["curves"]
    obj = build(curves)
    sweep(obj)
    dg = bpy.context.evaluated_depsgraph_get()
    mesh = obj.evaluated_get(dg).to_mesh()
    caps = []
    for poly in mesh.polygons:
        if poly.loop_total == 8:
            caps.append({"centre": list(poly.center), "normal": list(poly.normal)})
    with open(args[1], "w") as f:
        json.dump({"points": len(mesh.vertices), "faces": len(mesh.polygons), "caps": caps}, f)


main()
