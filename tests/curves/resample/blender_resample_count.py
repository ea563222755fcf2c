# Makes blender_resample_count.h, the oracle of the by-count resampling
# tests: Blender's Resample Curve node (Count mode) on open and cyclic poly
# curves, run headless:
#   blender -b --factory-startup --python tests/curves/resample/blender_resample_count.py -- OUT.h
# The input polylines come from a fixed integer stream, so the header holds
# both the inputs and Blender's positions.
import sys

import bpy

COUNTS = (2, 5, 17, 32)


def stream(seed):
    state = seed
    while True:
        state = (state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        yield (state >> 40) / float(1 << 24)


def polylines():
    rnd = stream(2026)
    lines = []
    for k in range(6):
        n = 3 + k * 3
        pts, at = [], [0.0, 0.0, 0.0]
        for _ in range(n):
            pts.append(tuple(at))
            # Uneven steps, a few of them zero, so segments of every length occur.
            step = 0.0 if next(rnd) < 0.1 else 0.2 + 2.0 * next(rnd)
            at = [at[0] + step * (next(rnd) - 0.3), at[1] + step * (next(rnd) - 0.5), at[2] + 0.5 * step * (next(rnd) - 0.5)]
        lines.append((pts, k % 2 == 1))
    return lines


def resample(lines, count):
    data = bpy.data.curves.new("src", "CURVE")
    data.dimensions = "3D"
    for pts, cyclic in lines:
        sp = data.splines.new("POLY")
        sp.points.add(len(pts) - 1)
        for p, q in zip(sp.points, pts):
            p.co = (q[0], q[1], q[2], 1.0)
        sp.use_cyclic_u = cyclic
    obj = bpy.data.objects.new("src", data)
    bpy.context.scene.collection.objects.link(obj)
    group = bpy.data.node_groups.new("resample", "GeometryNodeTree")
    group.inputs.new("NodeSocketGeometry", "Geometry")
    group.outputs.new("NodeSocketGeometry", "Geometry")
    nodes, links = group.nodes, group.links
    gin, gout = nodes.new("NodeGroupInput"), nodes.new("NodeGroupOutput")
    node = nodes.new("GeometryNodeResampleCurve")
    node.mode = "COUNT"
    node.inputs["Count"].default_value = count
    to_mesh = nodes.new("GeometryNodeCurveToMesh")
    links.new(gin.outputs[0], node.inputs["Curve"])
    links.new(node.outputs["Curve"], to_mesh.inputs["Curve"])
    links.new(to_mesh.outputs["Mesh"], gout.inputs[0])
    mod = obj.modifiers.new("resample", "NODES")
    mod.node_group = group
    ev = obj.evaluated_get(bpy.context.evaluated_depsgraph_get())
    mesh = ev.to_mesh()
    out = [tuple(v.co) for v in mesh.vertices]
    ev.to_mesh_clear()
    bpy.data.objects.remove(obj)
    return out


def lit(v):
    t = "%.9g" % v
    return (t if ("." in t or "e" in t or "n" in t) else t + ".0") + "f"


def main():
    path = sys.argv[sys.argv.index("--") + 1]
    lines = polylines()
    rows = ["// Made by blender_resample_count.py (Blender %s); do not edit." % bpy.app.version_string,
            "#pragma once", "", "namespace brim::test::blender_count {", ""]
    rows.append("struct Polyline { int closed; int n; const float* xyz; };")
    for k, (pts, cyclic) in enumerate(lines):
        rows.append("inline const float kLine%d[] = {%s};" % (k, ", ".join(lit(v) for p in pts for v in p)))
    rows.append("inline const Polyline kLines[] = {%s};" % ", ".join(
        "{%d, %d, kLine%d}" % (int(c), len(p), k) for k, (p, c) in enumerate(lines)))
    rows.append("inline const int kCounts[] = {%s};" % ", ".join(str(c) for c in COUNTS))
    for c in COUNTS:
        pts = resample(lines, c)
        assert len(pts) == c * len(lines), (c, len(pts))
        rows.append("inline const float kCount%d[] = {%s};" % (c, ", ".join(lit(v) for p in pts for v in p)))
    rows.append("inline const float* const kExpected[] = {%s};" % ", ".join("kCount%d" % c for c in COUNTS))
    rows += ["", "}  // namespace brim::test::blender_count", ""]
    with open(path, "w") as f:
        f.write("\n".join(rows))


main()
