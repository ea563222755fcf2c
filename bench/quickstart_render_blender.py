# Renders the quick start's GLB to docs/quickstart.png (800 x 600, Workbench),
# inside a headless Blender 3.4:
#   python3 examples/quickstart.py build/release/libshapeforge.so build/quickstart
#   blender -b --factory-startup --python bench/quickstart_render_blender.py -- \
#       build/quickstart/quickstart.glb docs/quickstart.png
# Not run by CI; the picture is committed.
import sys

import bpy
import numpy
from mathutils import Vector

# Blender 3.4's glTF importer still spells numpy.bool, which Debian's numpy
# no longer has.
if not hasattr(numpy, "bool"):
    numpy.bool = bool

glb, png = sys.argv[sys.argv.index("--") + 1:][:2]

bpy.ops.wm.read_factory_settings(use_empty=True)
bpy.ops.import_scene.gltf(filepath=glb)
meshes = [o for o in bpy.context.scene.objects if o.type == "MESH"]

# Frame the model: a camera looking at the centre of its bounds from above
# and to the side, far enough to hold the whole box.
corners = [o.matrix_world @ Vector(c) for o in meshes for c in o.bound_box]
low = Vector([min(c[i] for c in corners) for i in range(3)])
high = Vector([max(c[i] for c in corners) for i in range(3)])
centre, size = (low + high) / 2, (high - low).length
camera = bpy.data.objects.new("camera", bpy.data.cameras.new("camera"))
bpy.context.scene.collection.objects.link(camera)
direction = Vector((1.5, -1.1, 1.0)).normalized()
camera.location = centre + direction * size * 1.9
camera.rotation_euler = (centre - camera.location).to_track_quat("-Z", "Y").to_euler()
camera.data.lens = 45
bpy.context.scene.camera = camera

scene = bpy.context.scene
scene.render.engine = "BLENDER_WORKBENCH"
scene.render.resolution_x, scene.render.resolution_y = 800, 600
scene.render.resolution_percentage = 100
scene.render.film_transparent = False
shading = scene.display.shading
shading.light = "STUDIO"
shading.color_type = "SINGLE"
shading.single_color = (0.72, 0.66, 0.58)
shading.show_cavity = True
shading.cavity_type = "BOTH"
shading.show_shadows = True
scene.display.shadow_shift = 0.1
world = bpy.data.worlds.new("world")
world.color = (0.93, 0.94, 0.96)
scene.world = world
scene.render.image_settings.file_format = "PNG"
scene.render.filepath = png
bpy.ops.render.render(write_still=True)
print("rendered", png, "objects", len(meshes))
