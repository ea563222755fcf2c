"""Makes the Blender fixtures of the FBX reader: one scene (parenting,
rotated, mirrored and non-uniformly scaled objects, an n-gon with a loose
edge, UVs, custom normals, a camera and a light) exported as binary FBX 7.4
in axis and unit variants, and Blender's own reading of each file.

Run from this folder:
  blender -b --factory-startup --python make_blender_fbx.py
Writes scene_<variant>.fbx and boxes.txt: for every file, what Blender's
importer makes of it, mapped from Blender's Z-up to +Y up (x, z, -y), in
metres: each mesh object's world box, and the file's polygon and corner
counts (faces of three corners or more) over the mesh objects.
"""
import math
import os

import bmesh
import bpy
from mathutils import Vector

HERE = os.path.dirname(os.path.abspath(__file__))


def build_scene():
    bpy.ops.wm.read_factory_settings(use_empty=False)
    bpy.data.objects.remove(bpy.data.objects['Cube'], do_unlink=True)
    r = math.radians
    bpy.ops.mesh.primitive_cube_add(size=2, location=(1, 2, 0.5), rotation=(r(10), r(20), r(30)))
    base = bpy.context.object
    base.name = 'Base'
    bpy.ops.mesh.primitive_uv_sphere_add(segments=8, ring_count=6, radius=0.75)
    child = bpy.context.object
    child.name = 'Child'
    child.parent = base
    child.location = (3, 0, 0)
    child.rotation_euler = (0, 0, r(45))
    bpy.ops.mesh.primitive_cylinder_add(vertices=6, location=(-3, 0, 0))
    mirror = bpy.context.object
    mirror.name = 'Mirror'
    mirror.scale = (-1, 1, 1)
    bpy.ops.mesh.primitive_ico_sphere_add(subdivisions=1, location=(0, -4, 1), rotation=(0, r(30), 0))
    squash = bpy.context.object
    squash.name = 'Squash'
    squash.scale = (1, 2.5, 0.5)
    bpy.ops.mesh.primitive_cone_add(vertices=5, radius1=0.5, depth=1)
    tilted = bpy.context.object
    tilted.name = 'Tilted'
    tilted.parent = squash
    tilted.location = (0.5, 0.5, 2)
    tilted.rotation_euler = (r(45), 0, r(15))
    bpy.ops.mesh.primitive_circle_add(vertices=7, radius=1.5, fill_type='NGON', location=(0, 4, 0))
    ngon = bpy.context.object
    ngon.name = 'Ngon'
    bm = bmesh.new()
    bm.from_mesh(ngon.data)
    a = bm.verts.new((3, 0, 0))
    b = bm.verts.new((3, 0, 2))
    bm.edges.new((a, b))
    bm.to_mesh(ngon.data)
    bm.free()
    bpy.ops.mesh.primitive_plane_add(size=2, location=(4, 4, 0), rotation=(0, r(20), 0))
    custom = bpy.context.object
    custom.name = 'Custom'
    me = custom.data
    me.use_auto_smooth = True
    me.normals_split_custom_set([Vector((0.3, 0.1, 1.0)).normalized() for _ in me.loops])
    bpy.context.view_layer.update()


# (stem, axis_forward, axis_up, global_scale, apply_unit_scale, apply_scale_options)
VARIANTS = [('axis_mzy', '-Z', 'Y', 1.0, True, 'FBX_SCALE_NONE'),
            ('axis_yz', 'Y', 'Z', 1.0, True, 'FBX_SCALE_NONE'),
            ('axis_xmy', 'X', '-Y', 1.0, True, 'FBX_SCALE_NONE'),
            ('axis_mxz', '-X', 'Z', 1.0, True, 'FBX_SCALE_NONE')]
for scale in (0.01, 1.0, 100.0):
    for unit in (True, False):
        for option in ('FBX_SCALE_NONE', 'FBX_SCALE_UNITS', 'FBX_SCALE_CUSTOM', 'FBX_SCALE_ALL'):
            stem = 'scale_%g_%s_%s' % (scale, 'unit' if unit else 'raw', option[10:].lower())
            VARIANTS.append((stem.replace('.', 'p'), '-Z', 'Y', scale, unit, option))


def export_all():
    for stem, forward, up, scale, unit, option in VARIANTS:
        bpy.ops.export_scene.fbx(filepath=os.path.join(HERE, 'scene_%s.fbx' % stem), axis_forward=forward,
                                 axis_up=up, global_scale=scale, apply_unit_scale=unit,
                                 apply_scale_options=option, object_types={'MESH', 'EMPTY', 'CAMERA', 'LIGHT'},
                                 use_mesh_modifiers=False, bake_anim=False, embed_textures=False)


def dump(stem, out):
    bpy.ops.wm.read_factory_settings(use_empty=True)
    bpy.ops.import_scene.fbx(filepath=os.path.join(HERE, 'scene_%s.fbx' % stem))
    bpy.context.view_layer.update()
    rows = []
    faces = corners = 0
    for obj in sorted(bpy.data.objects, key=lambda o: o.name):
        if obj.type != 'MESH':
            continue
        me = obj.data
        pts = [obj.matrix_world @ v.co for v in me.vertices]
        ys = [(p.x, p.z, -p.y) for p in pts]
        lo = [min(p[k] for p in ys) for k in range(3)]
        hi = [max(p[k] for p in ys) for k in range(3)]
        rows.append('%s %.9g %.9g %.9g %.9g %.9g %.9g' % ((obj.name,) + tuple(lo) + tuple(hi)))
        for poly in me.polygons:
            if poly.loop_total >= 3:
                faces += 1
                corners += poly.loop_total
    out.write('file scene_%s.fbx %d %d %d\n' % (stem, len(rows), faces, corners))
    for row in rows:
        out.write(row + '\n')


build_scene()
export_all()
with open(os.path.join(HERE, 'boxes.txt'), 'w') as f:
    for v in VARIANTS:
        dump(v[0], f)
