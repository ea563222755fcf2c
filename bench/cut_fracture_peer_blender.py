# Blender 3.4's Cell Fracture add-on on the benchmark's sphere (a UV sphere
# of the same rings and segments) with the benchmark's 32 sites as a child
# mesh's vertices, no noise, no margin; the operator is timed alone.
#   BRIM_BENCH_FRACTURE_SITES=/tmp/sites.txt build/release/bench/bench_cut_fracture --benchmark_filter=BM_Cgal
#   blender -b --factory-startup -t 1 --python bench/cut_fracture_peer_blender.py -- /tmp/sites.txt
import os
import sys
import time

import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_peer  # noqa: E402  (beside this script)

path = blender_peer.script_args()[0]
with open(path) as f:
    rings, segments = (int(x) for x in f.readline().split())
    sites = [tuple(float(x) for x in line.split()) for line in f if line.strip()]

bpy.ops.wm.read_factory_settings(use_empty=True)
bpy.ops.preferences.addon_enable(module="object_fracture_cell")
bpy.ops.mesh.primitive_uv_sphere_add(segments=segments, ring_count=rings, radius=1.0, location=(0, 0, 0))
sphere = bpy.context.view_layer.objects.active
bpy.ops.object.mode_set(mode='EDIT')
bpy.ops.mesh.quads_convert_to_tris()
bpy.ops.object.mode_set(mode='OBJECT')
mesh = bpy.data.meshes.new("sites")
mesh.from_pydata(sites, [], [])
child = bpy.data.objects.new("sites", mesh)
bpy.context.scene.collection.objects.link(child)
child.parent = sphere
for o in bpy.context.scene.objects:
    o.select_set(False)
sphere.select_set(True)
bpy.context.view_layer.objects.active = sphere
start = time.perf_counter()
bpy.ops.object.add_fracture_cell_objects(source={'VERT_CHILD'}, source_limit=1000, source_noise=0.0, margin=0.0,
                                         recursion=0, use_remove_original=False)
elapsed = time.perf_counter() - start
pieces = [o for o in bpy.data.objects if o.name.startswith("Sphere_cell")]
print("blender cell fracture: %d triangles, %d sites, %d pieces, %.1f ms (1 thread)" %
      (len(sphere.data.polygons), len(sites), len(pieces), elapsed * 1000))
