# Blender 3.4's corner normals of the benchmark's mesh, timed inside Blender
# on all its threads:
#   blender -b --factory-startup --python bench/blend_normals_peer_blender.py
# The mesh matches bench/blend_normals.cpp in size and kind: a wavy
# 500 x 500 quad grid, about one edge in seven sharp, custom normals set
# (auto smooth on at 180 degrees, which custom normals need in 3.4).
import math
import random
import statistics
import time

import bpy

n = 500
w = n + 1
verts = [(x, y, 0.3 * math.sin(0.37 * x) * math.cos(0.21 * y)) for y in range(w) for x in range(w)]
faces = [(y * w + x, y * w + x + 1, (y + 1) * w + x + 1, (y + 1) * w + x) for y in range(n) for x in range(n)]
me = bpy.data.meshes.new("bench")
me.from_pydata(verts, [], faces)
me.update()
me.polygons.foreach_set("use_smooth", [True] * len(me.polygons))
random.seed(5)
me.edges.foreach_set("use_edge_sharp", [random.random() < 1 / 7 for _ in me.edges])
me.use_auto_smooth = True
me.auto_smooth_angle = math.pi
cn = [(random.uniform(-0.5, 0.5), random.uniform(-0.5, 0.5), 1.0) for _ in range(len(me.loops))]
me.normals_split_custom_set(cn)
times = []
for _ in range(5):
    t0 = time.perf_counter()
    me.calc_normals_split()
    times.append((time.perf_counter() - t0) * 1000.0)
print("BLENDER_NORMALS_MS %.3f corners %d" % (statistics.median(times), len(me.loops)))
