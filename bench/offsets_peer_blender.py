# Peer run for bench/offsets_peers.sh, inside a headless Blender:
#   blender -b --factory-startup --python bench/offsets_peer_blender.py
# Builds the grid bench_meshops_offsets uses (316 x 316 unit quads on z = 0,
# points row by row, face normals up to date) and times, five times each on
# a fresh copy, only the call of bmesh.ops.inset_region (all faces,
# thickness 0.1, even offset, and its open-border option on: like ours it
# then walls the region's border, which here is the mesh's open border; with
# the option off it would leave an all-faces region of an open grid
# untouched and do no work), of bmesh.ops.inset_individual (all faces,
# thickness 0.1, even offset), and of bmesh.ops.extrude_face_region followed
# by deleting the original faces (as the editor's extrude does) and moving
# the new points up by 1 (our extrusion also places them).
# Copies: the 1,000-triangle tile of the benchmark (25 x 20 unit squares cut
# in two) on 100,000 points with the same seeded positions and rotations,
# through a geometry node tree Instance on Points -> Realize Instances on a
# point object; timed is the depsgraph evaluation of that object, five times,
# and beside it the same evaluation with the node modifier off (baseline).
# BRIM_COPIES_POINTS overrides the point count (bench/offsets_peers.sh uses
# 10,000: 100,000 copies take Blender about 14 GB). Prints per run
#   blender <name> faces_out=<n> best=<ms> median=<ms>
import math
import os
import statistics
import time

import bmesh
import bpy

SIDE = 316


def grid():
    bm = bmesh.new()
    verts = [bm.verts.new((float(x), float(y), 0.0)) for y in range(SIDE + 1) for x in range(SIDE + 1)]
    for y in range(SIDE):
        for x in range(SIDE):
            a = y * (SIDE + 1) + x
            bm.faces.new((verts[a], verts[a + 1], verts[a + SIDE + 2], verts[a + SIDE + 1]))
    bm.normal_update()  # the operators offset along face normals, zero until updated
    return bm


def inset_region(bm):
    bmesh.ops.inset_region(bm, faces=list(bm.faces), thickness=0.1, depth=0.0, use_boundary=True,
                           use_even_offset=True)


def inset_individual(bm):
    bmesh.ops.inset_individual(bm, faces=list(bm.faces), thickness=0.1, depth=0.0, use_even_offset=True)


def extrude(bm):
    # The operator leaves the original faces under the region; the editor's
    # extrude then deletes them, and so does this, so both sides end with
    # the moved faces and their walls only.
    orig = list(bm.faces)
    out = bmesh.ops.extrude_face_region(bm, geom=orig)
    bmesh.ops.delete(bm, geom=orig, context="FACES")
    moved = [e for e in out["geom"] if isinstance(e, bmesh.types.BMVert)]
    bmesh.ops.translate(bm, vec=(0.0, 0.0, 1.0), verts=moved)


def main():
    source = grid()
    for name, op in (("inset_region", inset_region), ("inset_individual", inset_individual), ("extrude", extrude)):
        times, faces = [], 0
        for _ in range(5):
            bm = source.copy()
            t0 = time.perf_counter()
            op(bm)
            times.append((time.perf_counter() - t0) * 1e3)
            faces = len(bm.faces)
            bm.free()
        print("blender %s faces_out=%d best=%.2f median=%.2f" % (name, faces, min(times), statistics.median(times)))
    copies()


M64 = (1 << 64) - 1


def splitmix64(state):
    state = (state + 0x9E3779B97F4A7C15) & M64
    z = state
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
    return state, z ^ (z >> 31)


def copies():
    n = int(os.environ.get("BRIM_COPIES_POINTS", "100000"))
    # The tile: (x, y, 0) for x in 0..25, y in 0..20, each square as (a, b, c), (a, c, d).
    tile = bpy.data.meshes.new("tile")
    tile.from_pydata([(float(x), float(y), 0.0) for y in range(21) for x in range(26)], [],
                     [f for y in range(20) for x in range(25)
                      for a in [y * 26 + x] for f in ((a, a + 1, a + 27), (a, a + 27, a + 26))])
    tile_ob = bpy.data.objects.new("tile", tile)
    bpy.context.scene.collection.objects.link(tile_ob)
    # Points and rotations from the benchmark's seeded stream (uniform draws
    # of SplitMix64's top 24 bits), rotations in radians for Blender.
    state, co, rot = 42, [], []
    for _ in range(n):
        for lo, hi, out, k in ((-500, 500, co, 1.0), (-180, 180, rot, math.pi / 180)):
            for _ in range(3):
                state, z = splitmix64(state)
                out.append((lo + (hi - lo) * (z >> 40) / 16777216.0) * k)
    pts = bpy.data.meshes.new("points")
    pts.vertices.add(n)
    pts.vertices.foreach_set("co", co)
    pts.attributes.new("rot", "FLOAT_VECTOR", "POINT").data.foreach_set("vector", rot)
    ob = bpy.data.objects.new("points", pts)
    bpy.context.scene.collection.objects.link(ob)
    tree = bpy.data.node_groups.new("copies", "GeometryNodeTree")
    tree.inputs.new("NodeSocketGeometry", "Geometry")
    tree.outputs.new("NodeSocketGeometry", "Geometry")
    nodes, links = tree.nodes, tree.links
    gin, gout = nodes.new("NodeGroupInput"), nodes.new("NodeGroupOutput")
    info = nodes.new("GeometryNodeObjectInfo")
    info.inputs["Object"].default_value = tile_ob
    named = nodes.new("GeometryNodeInputNamedAttribute")
    named.data_type = "FLOAT_VECTOR"
    named.inputs["Name"].default_value = "rot"
    inst = nodes.new("GeometryNodeInstanceOnPoints")
    real = nodes.new("GeometryNodeRealizeInstances")
    links.new(gin.outputs[0], inst.inputs["Points"])
    links.new(info.outputs["Geometry"], inst.inputs["Instance"])
    links.new([o for o in named.outputs if o.enabled][0], inst.inputs["Rotation"])
    links.new(inst.outputs["Instances"], real.inputs["Geometry"])
    links.new(real.outputs["Geometry"], gout.inputs[0])
    mod = ob.modifiers.new("copies", "NODES")
    mod.node_group = tree
    depsgraph = bpy.context.evaluated_depsgraph_get()
    for name, on in (("copies_%d_baseline" % n, False), ("copies_%d" % n, True)):
        mod.show_viewport = on
        depsgraph.update()
        times = []
        for _ in range(5):
            ob.update_tag()
            t0 = time.perf_counter()
            depsgraph.update()
            times.append((time.perf_counter() - t0) * 1e3)
        faces = len(ob.evaluated_get(depsgraph).data.polygons)
        print("blender %s faces_out=%d best=%.2f median=%.2f" % (name, faces, min(times), statistics.median(times)))


main()
