# Peer run for bench/meshops_carve2_rows_peers.sh, inside a headless Blender:
#   blender -b --factory-startup -t 1 --python bench/meshops_carve2_rows_blender.py -- GRID.obj EDGES.txt SEGMENTS
# Reads the grid (v and f lines) and the selected point pairs, then times,
# three times each on a fresh copy:
#   - bmesh.ops.bevel of the edges (offset_type 'WIDTH', width 0.2, profile
#     0.5, affect 'EDGES', clamp on): only the call;
#   - the Bevel modifier (limit method 'WEIGHT', the same edges at bevel
#     weight 1, the same width, segments and profile): the evaluation of the
#     object with the modifier (evaluated_get and to_mesh).
# Prints
#   blender bmesh.ops.bevel edges=<n> best=<ms> median=<ms>
#   blender modifier edges=<n> best=<ms> median=<ms>
import os
import statistics
import sys
import time

import bmesh
import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_peer  # noqa: E402  (beside this script)


def selected_edges(bm, pairs):
    bm.verts.ensure_lookup_table()
    edges = []
    for a, b in pairs:
        for e in bm.verts[a].link_edges:
            if e.other_vert(bm.verts[a]).index == b:
                edges.append(e)
    return edges


def main():
    args = blender_peer.script_args()
    segments = int(args[2])
    pairs = [tuple(map(int, line.split())) for line in open(args[1]) if line.strip()]
    source = blender_peer.bmesh_from(*blender_peer.read_obj(args[0]))
    source.edges.index_update()

    times = []
    for _ in range(3):
        bm = source.copy()
        edges = selected_edges(bm, pairs)
        t0 = time.perf_counter()
        bmesh.ops.bevel(bm, geom=edges, offset=0.2, offset_type='WIDTH', segments=segments, profile=0.5,
                        affect='EDGES', clamp_overlap=True)
        times.append((time.perf_counter() - t0) * 1e3)
        bm.free()
    print("blender bmesh.ops.bevel edges=%d best=%.2f median=%.2f" % (len(edges), min(times), statistics.median(times)))

    mesh = bpy.data.meshes.new("boxes")
    bm = source.copy()
    layer = bm.edges.layers.bevel_weight.verify()  # before the lookup: adding a layer drops element references
    edges = selected_edges(bm, pairs)
    for e in edges:
        e[layer] = 1.0
    bm.to_mesh(mesh)
    bm.free()
    obj = bpy.data.objects.new("boxes", mesh)
    bpy.context.scene.collection.objects.link(obj)
    mod = obj.modifiers.new("bevel", 'BEVEL')
    mod.limit_method = 'WEIGHT'
    mod.offset_type = 'WIDTH'
    mod.width = 0.2
    mod.segments = segments
    mod.profile = 0.5
    mod.use_clamp_overlap = True
    times = []
    depsgraph = bpy.context.evaluated_depsgraph_get()
    for _ in range(3):
        # Tag the mesh so that the timed update evaluates the modifier anew.
        obj.data.update_tag()
        t0 = time.perf_counter()
        depsgraph.update()
        evaluated = obj.evaluated_get(depsgraph)
        result = evaluated.to_mesh()
        times.append((time.perf_counter() - t0) * 1e3)
        count = len(result.polygons)
        evaluated.to_mesh_clear()
    print("blender modifier edges=%d faces=%d best=%.2f median=%.2f"
          % (len(edges), count, min(times), statistics.median(times)))


main()
