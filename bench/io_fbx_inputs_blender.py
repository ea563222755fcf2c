"""Makes the FBX benchmark's inputs with Blender 3.4 (not committed):
a subdivided monkey with UVs and normals, exported as binary FBX 7.4 at
about 100 MB and 500 MB.

  blender -b --factory-startup --python bench/io_fbx_inputs_blender.py -- OUT_DIR
"""
import os
import sys

import bpy

out = sys.argv[sys.argv.index('--') + 1] if '--' in sys.argv else 'build/bench/fbx_inputs'
os.makedirs(out, exist_ok=True)
for name, levels in (('fbx_100mb.fbx', 6), ('fbx_500mb.fbx', 7)):
    bpy.ops.wm.read_factory_settings(use_empty=True)
    bpy.ops.mesh.primitive_monkey_add()
    obj = bpy.context.object
    mod = obj.modifiers.new('subdiv', 'SUBSURF')
    mod.levels = levels
    mod.render_levels = levels
    bpy.ops.object.modifier_apply(modifier=mod.name)
    bpy.ops.export_scene.fbx(filepath=os.path.join(out, name), object_types={'MESH'}, bake_anim=False,
                             use_mesh_modifiers=False)
    print(name, os.path.getsize(os.path.join(out, name)))
