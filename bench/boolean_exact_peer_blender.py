# Peer run for bench/boolean_exact_peers.sh, inside a headless Blender:
#   blender -b --factory-startup -t THREADS --python bench/boolean_exact_peer_blender.py -- A.obj B.obj
# Reads both meshes (v and f lines only), puts a Boolean modifier with the
# Exact solver (union, self-intersection and hole tolerance off) on the
# first, and times the modifier's evaluation five times; only the
# evaluation is timed. Prints
#   blender exact_union threads=<n> faces=<n> volume=<v> best=<ms> median=<ms>
import statistics
import sys
import time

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


def volume(mesh):
    bm = bmesh.new()
    bm.from_mesh(mesh)
    v = bm.calc_volume(signed=True)
    bm.free()
    return v


def main():
    args = sys.argv[sys.argv.index("--") + 1:]
    a = make_object("A", args[0])
    b = make_object("B", args[1])
    b.hide_viewport = True
    mod = a.modifiers.new("union", "BOOLEAN")
    mod.solver = "EXACT"
    mod.operation = "UNION"
    mod.object = b
    mod.use_self = False
    mod.use_hole_tolerant = False
    times, faces, vol = [], 0, 0.0
    for _ in range(5):
        mod.show_viewport = False
        bpy.context.view_layer.update()
        mod.show_viewport = True
        t0 = time.perf_counter()
        depsgraph = bpy.context.evaluated_depsgraph_get()
        evaluated = a.evaluated_get(depsgraph)
        mesh = evaluated.to_mesh()
        times.append((time.perf_counter() - t0) * 1e3)
        faces = len(mesh.polygons)
        vol = volume(mesh)
        evaluated.to_mesh_clear()
    threads = bpy.app.render_threads if hasattr(bpy.app, "render_threads") else 0
    print("blender exact_union threads=%s faces=%d volume=%.9f best=%.2f median=%.2f"
          % (threads, faces, vol, min(times), statistics.median(times)))


main()
