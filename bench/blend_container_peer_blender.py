# Makes the benchmark input of bench/blend_container.cpp with Blender 3.4:
#   blender -b --factory-startup --python bench/blend_container_peer_blender.py -- <out.blend> [grid side]
# A grid mesh with jittered heights (so that it does not compress to
# nothing), saved with compress=True (zstd frames). A side of 2350 gives a
# file of about 200 MB.
import os
import sys

import bpy
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_peer  # noqa: E402  (beside this script)

args = blender_peer.script_args()
out = os.path.abspath(args[0])
side = int(args[1]) if len(args) > 1 else 2350

bpy.ops.wm.read_factory_settings(use_empty=True)
bpy.context.preferences.filepaths.save_version = 0
bpy.ops.mesh.primitive_grid_add(x_subdivisions=side, y_subdivisions=side, size=100)
mesh = bpy.context.object.data
co = np.empty(len(mesh.vertices) * 3, dtype=np.float32)
mesh.vertices.foreach_get("co", co)
rng = np.random.default_rng(104)
co[2::3] = rng.standard_normal(len(mesh.vertices)).astype(np.float32)
mesh.vertices.foreach_set("co", co)
mesh.update()
bpy.ops.wm.save_as_mainfile(filepath=out, compress=True)
print("wrote", out, os.path.getsize(out))
