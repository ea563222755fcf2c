# Makes the benchmark input of bench/blend_scene.cpp with Blender 3.4:
#   blender -b --factory-startup --python bench/blend_scene_peer_blender.py -- <out.blend>
# 200 grid meshes of 5,000 faces each (heights jittered, so that no two are
# alike) on a 20 x 10 layout, and one grid of 1,000,000 faces; saved without
# compression, so that the measured work is the walk and the mesh import.
import os
import sys

import bpy
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_peer  # noqa: E402  (beside this script)

out = os.path.abspath(blender_peer.script_args()[0])
bpy.ops.wm.read_factory_settings(use_empty=True)
bpy.context.preferences.filepaths.save_version = 0
rng = np.random.default_rng(106)


def grid(name, nx, ny, location):
    bpy.ops.mesh.primitive_grid_add(x_subdivisions=nx, y_subdivisions=ny, size=2, location=location)
    obj = bpy.context.object
    obj.name = name
    mesh = obj.data
    mesh.name = name + "Mesh"
    co = np.empty(len(mesh.vertices) * 3, dtype=np.float32)
    mesh.vertices.foreach_get("co", co)
    co[2::3] = rng.standard_normal(len(mesh.vertices)).astype(np.float32) * 0.05
    mesh.vertices.foreach_set("co", co)
    mesh.update()


for i in range(200):
    grid("Tile%03d" % i, 100, 50, (3 * (i % 20), 3 * (i // 20), 0))
grid("Ground", 1000, 1000, (0, -40, 0))
bpy.ops.wm.save_as_mainfile(filepath=out, compress=False)
print("wrote", out, os.path.getsize(out))
