# Peer run of bench/fitting_shrinkwrap.cpp, inside a headless Blender:
#   blender -b --factory-startup -t THREADS --python bench/fitting_shrinkwrap_peer_blender.py -- MODE REPEATS
# Builds the benchmark's inputs with the same formulas (a uv sphere of
# 1000 x 1000 points, radius 2.2, and a torus of 1000 x 500 quads split in
# two, radii 1.6 and 0.5) and times the Shrinkwrap modifier: MODE 0 nearest
# surface point, MODE 1 projection along +-(0.3, -0.2, 1) normalised, culling
# off; offset 0.05. The modifier's share is the median evaluation with it
# minus the median with it switched off. Prints
#   blender mode=<m> threads=<t> median=<ms> best=<ms> base=<ms>
import os
import sys

import bpy
import mathutils
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_peer  # noqa: E402  (beside this script)

args = blender_peer.script_args()
mode, repeats = int(args[0]), int(args[1])
bpy.ops.wm.read_factory_settings(use_empty=True)


def make(name, xyz, quads):
    mesh = bpy.data.meshes.new(name)
    mesh.vertices.add(len(xyz))
    mesh.vertices.foreach_set("co", xyz.astype(np.float32).ravel())
    mesh.loops.add(quads.size)
    mesh.loops.foreach_set("vertex_index", quads.astype(np.int32).ravel())
    n = quads.shape[0]
    k = quads.shape[1]
    mesh.polygons.add(n)
    mesh.polygons.foreach_set("loop_start", (np.arange(n, dtype=np.int32) * k))
    mesh.polygons.foreach_set("loop_total", np.full(n, k, dtype=np.int32))
    mesh.update()
    obj = bpy.data.objects.new(name, mesh)
    bpy.context.scene.collection.objects.link(obj)
    return obj


def torus(rings, segments, major, minor):
    i, j = np.meshgrid(np.arange(rings), np.arange(segments), indexing="ij")
    u = 2 * np.pi * i / rings
    v = 2 * np.pi * j / segments
    r = major + minor * np.cos(v)
    xyz = np.stack([r * np.cos(u), r * np.sin(u), minor * np.sin(v)], axis=-1).reshape(-1, 3)
    a = i * segments + j
    b = ((i + 1) % rings) * segments + j
    c = ((i + 1) % rings) * segments + (j + 1) % segments
    d = i * segments + (j + 1) % segments
    tris = np.concatenate([np.stack([a, b, c], -1).reshape(-1, 3), np.stack([a, c, d], -1).reshape(-1, 3)])
    return xyz, tris


def sphere(rings, segments, radius):
    # Rings of points from pole to pole (poles excluded), quads between them.
    i, j = np.meshgrid(np.arange(rings), np.arange(segments), indexing="ij")
    theta = np.pi * (i + 1) / (rings + 1)
    phi = 2 * np.pi * j / segments
    xyz = np.stack([radius * np.sin(theta) * np.cos(phi), radius * np.sin(theta) * np.sin(phi),
                    radius * np.cos(theta)], axis=-1).reshape(-1, 3)
    ii, jj = np.meshgrid(np.arange(rings - 1), np.arange(segments), indexing="ij")
    a = ii * segments + jj
    b = ii * segments + (jj + 1) % segments
    quads = np.stack([a, b, b + segments, a + segments], -1).reshape(-1, 4)
    return xyz, quads


txyz, ttris = torus(1000, 500, 1.6, 0.5)
target = make("target", txyz, ttris)
sxyz, squads = sphere(1000, 1000, 2.2)
source = make("source", sxyz, squads)
mod = source.modifiers.new("wrap", "SHRINKWRAP")
mod.target = target
mod.offset = 0.05
if mode == 0:
    mod.wrap_method = "NEAREST_SURFACEPOINT"
else:
    mod.wrap_method = "PROJECT"
    mod.use_project_x = mod.use_project_y = mod.use_project_z = False
    mod.use_negative_direction = True
    mod.use_positive_direction = True
    mod.cull_face = "OFF"
    # Projection along the object's local axes only: tilt the source so its
    # z axis runs along the benchmark's direction (0.3, -0.2, 1).
    mod.use_project_z = True
    d = np.array([0.3, -0.2, 1.0])
    d /= np.linalg.norm(d)
    rot = mathutils.Vector((0, 0, 1)).rotation_difference(mathutils.Vector(d)).to_matrix().to_4x4()
    source.data.transform(rot.inverted())
    source.matrix_world = rot


def touch(r):
    mod.offset = 0.05 + 1e-6 * r
    source.update_tag()


best, median, base, _ = blender_peer.modifier_share(lambda on: setattr(mod, "show_viewport", on), repeats, touch)
threads = sys.argv[sys.argv.index("-t") + 1] if "-t" in sys.argv else "default"
print(f"blender mode={mode} threads={threads} median={median:.3f} best={best:.3f} base={base:.3f}")
