# Counts the points Blender's Distribute Points on Faces (Poisson Disk)
# puts on a 100 x 100 plane at a minimum distance, for the coverage band of
# the surface scatter tests. Run: blender -b --factory-startup --python
# blender_poisson_plane.py -- <distance_min> <density_max> <seed>...
# Prints one "count <n>" line per seed.
import sys

import bpy

args = sys.argv[sys.argv.index("--") + 1:]
distance, density = float(args[0]), float(args[1])
seeds = [int(s) for s in args[2:]] or [0]

bpy.ops.wm.read_factory_settings(use_empty=True)
bpy.ops.mesh.primitive_grid_add(x_subdivisions=101, y_subdivisions=101, size=100.0)
obj = bpy.context.active_object
mod = obj.modifiers.new("scatter", "NODES")
tree = bpy.data.node_groups.new("scatter", "GeometryNodeTree")
mod.node_group = tree
tree.inputs.new("NodeSocketGeometry", "Geometry")
tree.outputs.new("NodeSocketGeometry", "Geometry")
nin = tree.nodes.new("NodeGroupInput")
nout = tree.nodes.new("NodeGroupOutput")
dist = tree.nodes.new("GeometryNodeDistributePointsOnFaces")
dist.distribute_method = "POISSON"
dist.inputs["Distance Min"].default_value = distance
dist.inputs["Density Max"].default_value = density
tree.links.new(nin.outputs[0], dist.inputs["Mesh"])
# Points to vertices: the evaluated object is then a mesh of the points.
verts = tree.nodes.new("GeometryNodePointsToVertices")
tree.links.new(dist.outputs["Points"], verts.inputs["Points"])
tree.links.new(verts.outputs["Mesh"], nout.inputs[0])
for seed in seeds:
    dist.inputs["Seed"].default_value = seed
    deps = bpy.context.evaluated_depsgraph_get()
    deps.update()
    ev = obj.evaluated_get(deps)
    print("count", len(ev.data.vertices), flush=True)
