# Blender 3.4's Exact boolean, headless, on OBJ operands (v and f lines
# only). Two uses:
#   blender -b --factory-startup --python exact_boolean_blender.py -- FIXTURE_DIR CASE...
# reads <case>_a.obj and <case>_b.obj, applies a Boolean modifier with the
# Exact solver for union, difference and intersection, and prints one line
# per operation: <case> <operation 0|1|2> <signed volume, or "fail" when the
# result is not closed>. The fixture table's comparison reads these lines.
# With --fast before FIXTURE_DIR the modifier takes the Fast solver instead,
# for the solid kernel's comparison.
#   blender -b --factory-startup -t THREADS --python exact_boolean_blender.py -- --time A.obj B.obj
# times the union's evaluation five times (only the evaluation) for
# bench/boolean_exact_peers.sh and prints
#   blender exact_union faces=<n> volume=<v> best=<ms> median=<ms>
import os
import statistics
import sys
import time

import bmesh
import bpy

# The OBJ reading that every Blender peer script shares, in the bench folder.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "bench"))
import blender_peer  # noqa: E402


def make_object(name, path):
    verts, faces = blender_peer.read_obj(path)
    mesh = bpy.data.meshes.new(name)
    mesh.from_pydata(verts, [], faces)
    obj = bpy.data.objects.new(name, mesh)
    bpy.context.scene.collection.objects.link(obj)
    return obj


def add_boolean(a, b, operation, solver="EXACT"):
    mod = a.modifiers.new("boolean", "BOOLEAN")
    mod.solver = solver
    mod.operation = operation
    mod.object = b
    return mod


def evaluate(a):
    """The evaluated mesh's face count, signed volume and whether it is closed."""
    depsgraph = bpy.context.evaluated_depsgraph_get()
    evaluated = a.evaluated_get(depsgraph)
    mesh = evaluated.to_mesh()
    bm = bmesh.new()
    bm.from_mesh(mesh)
    closed = all(e.is_manifold for e in bm.edges)
    volume = bm.calc_volume(signed=True)
    faces = len(bm.faces)
    bm.free()
    evaluated.to_mesh_clear()
    return faces, volume, closed


def time_union(path_a, path_b):
    a = make_object("A", path_a)
    b = make_object("B", path_b)
    b.hide_viewport = True
    mod = add_boolean(a, b, "UNION")
    times = []
    for _ in range(5):
        mod.show_viewport = False
        bpy.context.view_layer.update()
        mod.show_viewport = True
        t0 = time.perf_counter()
        a.evaluated_get(bpy.context.evaluated_depsgraph_get()).to_mesh()
        times.append((time.perf_counter() - t0) * 1e3)
        a.evaluated_get(bpy.context.evaluated_depsgraph_get()).to_mesh_clear()
    faces, volume, _ = evaluate(a)
    print("blender exact_union faces=%d volume=%.9f best=%.2f median=%.2f"
          % (faces, volume, min(times), statistics.median(times)))


def main():
    args = blender_peer.script_args()
    if args[0] == "--time":
        return time_union(args[1], args[2])
    solver = "EXACT"
    if args[0] == "--fast":
        solver, args = "FAST", args[1:]
    folder, cases = args[0], args[1:]
    for case in cases:
        a = make_object(case + "_a", "%s/%s_a.obj" % (folder, case))
        b = make_object(case + "_b", "%s/%s_b.obj" % (folder, case))
        b.hide_viewport = True
        for op, name in enumerate(("UNION", "DIFFERENCE", "INTERSECT")):
            mod = add_boolean(a, b, name, solver)
            _, volume, closed = evaluate(a)
            a.modifiers.remove(mod)
            print("%s %d %s" % (case, op, "%.9f" % volume if closed else "fail"))


main()
