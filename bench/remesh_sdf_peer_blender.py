# Peer run for bench/remesh_sdf_peers.sh, inside a headless Blender:
#   blender -b --factory-startup -t 1 --python bench/remesh_sdf_peer_blender.py -- MESH.obj VOXEL OUT.obj
# Reads the mesh (v and f lines only), adds a Remesh modifier in VOXEL mode
# at the given voxel size and times applying it three times, each on a
# fresh copy; only the apply is timed. Prints
#   blender remesh_voxel openvdb=<0|1> threads=1 best=<ms> faces=<n>
# and writes the first result to OUT.obj.
import os
import sys
import time

import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_peer  # noqa: E402  (beside this script)


def write_obj(mesh, path):
    with open(path, "w") as f:
        for v in mesh.vertices:
            f.write("v %.9g %.9g %.9g\n" % tuple(v.co))
        for p in mesh.polygons:
            f.write("f " + " ".join(str(i + 1) for i in p.vertices) + "\n")


def main():
    args = blender_peer.script_args()
    path, voxel, out = args[0], float(args[1]), args[2]
    verts, faces = blender_peer.read_obj(path)
    source = bpy.data.meshes.new("source")
    source.from_pydata(verts, [], faces)
    source.update()
    best, count = 1e30, 0
    for run in range(3):
        obj = bpy.data.objects.new("run%d" % run, source.copy())
        bpy.context.scene.collection.objects.link(obj)
        bpy.context.view_layer.objects.active = obj
        mod = obj.modifiers.new("Remesh", "REMESH")
        mod.mode = "VOXEL"
        mod.voxel_size = voxel
        mod.adaptivity = 0.0
        t0 = time.perf_counter()
        bpy.ops.object.modifier_apply(modifier=mod.name)
        best = min(best, (time.perf_counter() - t0) * 1000.0)
        count = len(obj.data.polygons)
        if run == 0:
            write_obj(obj.data, out)
    vdb = int(bool(getattr(bpy.app.build_options, "openvdb", False)))
    print("blender remesh_voxel openvdb=%d threads=1 best=%.1f faces=%d" % (vdb, best, count))


main()
