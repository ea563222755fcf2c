# Peer run for bench/sampler_peers.sh, inside a headless Blender:
#   blender -b --factory-startup --python bench/sampler_peer_blender.py -- MESH.ply DISTANCE DENSITY_MAX
# Builds a geometry-nodes setup (Distribute Points on Faces, Poisson Disk,
# Distance Min = DISTANCE, Density Max = DENSITY_MAX, then Points to
# Vertices so the result can be counted) on the mesh read from the ASCII
# PLY, evaluates it five times with fresh seeds and prints
#   blender <mesh> <distance> <density_max> <count> <best ms> <min distance>
import os
import sys
import time

import bpy
from mathutils import kdtree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_peer  # noqa: E402  (beside this script)


def read_ply(path):
    with open(path) as f:
        header = []
        while True:
            line = f.readline().strip()
            header.append(line)
            if line == "end_header":
                break
        nv = int(next(h.split()[2] for h in header if h.startswith("element vertex")))
        nf = int(next(h.split()[2] for h in header if h.startswith("element face")))
        verts = [tuple(map(float, f.readline().split())) for _ in range(nv)]
        faces = [tuple(map(int, f.readline().split()[1:])) for _ in range(nf)]
    return verts, faces


def main():
    args = blender_peer.script_args()
    path, distance, density = args[0], float(args[1]), float(args[2])
    verts, faces = read_ply(path)
    mesh = bpy.data.meshes.new("surface")
    mesh.from_pydata(verts, [], faces)
    obj = bpy.data.objects.new("surface", mesh)
    bpy.context.scene.collection.objects.link(obj)

    tree = bpy.data.node_groups.new("scatter", "GeometryNodeTree")
    tree.inputs.new("NodeSocketGeometry", "Geometry")
    tree.outputs.new("NodeSocketGeometry", "Geometry")
    group_in = tree.nodes.new("NodeGroupInput")
    group_out = tree.nodes.new("NodeGroupOutput")
    scatter = tree.nodes.new("GeometryNodeDistributePointsOnFaces")
    scatter.distribute_method = "POISSON"
    scatter.inputs["Distance Min"].default_value = distance
    scatter.inputs["Density Max"].default_value = density
    to_vertices = tree.nodes.new("GeometryNodePointsToVertices")
    tree.links.new(group_in.outputs[0], scatter.inputs["Mesh"])
    tree.links.new(scatter.outputs["Points"], to_vertices.inputs["Points"])
    tree.links.new(to_vertices.outputs["Mesh"], group_out.inputs[0])
    modifier = obj.modifiers.new("scatter", "NODES")
    modifier.node_group = tree

    depsgraph = bpy.context.evaluated_depsgraph_get()
    depsgraph.update()  # first evaluation: warm-up
    best = 1e30
    count = 0
    for seed in range(1, 6):
        scatter.inputs["Seed"].default_value = seed
        t0 = time.perf_counter()
        depsgraph.update()
        evaluated = obj.evaluated_get(depsgraph)
        count = len(evaluated.data.vertices)
        best = min(best, (time.perf_counter() - t0) * 1000.0)

    points = [v.co.copy() for v in obj.evaluated_get(depsgraph).data.vertices]
    tree_kd = kdtree.KDTree(len(points))
    for i, p in enumerate(points):
        tree_kd.insert(p, i)
    tree_kd.balance()
    smallest = float("inf")
    for i, p in enumerate(points):
        for (_, j, d) in tree_kd.find_n(p, 2):
            if j != i:
                smallest = min(smallest, d)
    name = os.path.splitext(os.path.basename(path))[0]
    print("blender %s %.4f %g %d %.3f %.6f" % (name, distance, density, count, best, smallest), flush=True)


main()
