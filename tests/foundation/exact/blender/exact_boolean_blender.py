# Blender 3.4's Exact boolean on the exact boolean's fixture table, headless:
#   blender -b --factory-startup --python exact_boolean_blender.py -- FIXTURE_DIR CASE...
# Reads <case>_a.obj and <case>_b.obj (v and f lines only), applies a
# Boolean modifier with the Exact solver for union, difference and
# intersection, and prints one line per operation:
#   <case> <operation 0|1|2> <signed volume of the result, or "fail">
import sys

import bmesh
import bpy


def read_obj(path):
    verts, faces = [], []
    with open(path) as f:
        for line in f:
            if line.startswith("v "):
                verts.append(tuple(map(float, line.split()[1:4])))
            elif line.startswith("f "):
                faces.append(tuple(int(t) - 1 for t in line.split()[1:]))
    return verts, faces


def make_object(name, path):
    verts, faces = read_obj(path)
    mesh = bpy.data.meshes.new(name)
    mesh.from_pydata(verts, [], faces)
    obj = bpy.data.objects.new(name, mesh)
    bpy.context.scene.collection.objects.link(obj)
    return obj


def main():
    args = sys.argv[sys.argv.index("--") + 1:]
    folder, cases = args[0], args[1:]
    for case in cases:
        a = make_object(case + "_a", "%s/%s_a.obj" % (folder, case))
        b = make_object(case + "_b", "%s/%s_b.obj" % (folder, case))
        b.hide_viewport = True
        for op, name in enumerate(("UNION", "DIFFERENCE", "INTERSECT")):
            mod = a.modifiers.new("boolean", "BOOLEAN")
            mod.solver = "EXACT"
            mod.operation = name
            mod.object = b
            depsgraph = bpy.context.evaluated_depsgraph_get()
            evaluated = a.evaluated_get(depsgraph)
            mesh = evaluated.to_mesh()
            bm = bmesh.new()
            bm.from_mesh(mesh)
            closed = all(e.is_manifold for e in bm.edges)
            volume = bm.calc_volume(signed=True)
            bm.free()
            evaluated.to_mesh_clear()
            a.modifiers.remove(mod)
            print("%s %d %s" % (case, op, "%.9f" % volume if closed else "fail"))


main()
