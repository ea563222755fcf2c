# Peer run for bench/offsets_peers.sh, inside a headless Blender:
#   blender -b --factory-startup --python bench/offsets_peer_blender.py
# Builds the grid bench_meshops_offsets uses (316 x 316 unit quads on z = 0,
# points row by row) and times, five times each on a fresh copy, only the
# call of bmesh.ops.inset_region (all faces, thickness 0.1), of
# bmesh.ops.inset_individual (all faces, thickness 0.1), and of
# bmesh.ops.extrude_face_region followed by moving the new points up by 1
# (our extrusion also places them). Prints per run
#   blender <name> faces_out=<n> best=<ms> median=<ms>
import statistics
import time

import bmesh

SIDE = 316


def grid():
    bm = bmesh.new()
    verts = [bm.verts.new((float(x), float(y), 0.0)) for y in range(SIDE + 1) for x in range(SIDE + 1)]
    for y in range(SIDE):
        for x in range(SIDE):
            a = y * (SIDE + 1) + x
            bm.faces.new((verts[a], verts[a + 1], verts[a + SIDE + 2], verts[a + SIDE + 1]))
    return bm


def inset_region(bm):
    bmesh.ops.inset_region(bm, faces=list(bm.faces), thickness=0.1, depth=0.0)


def inset_individual(bm):
    bmesh.ops.inset_individual(bm, faces=list(bm.faces), thickness=0.1, depth=0.0)


def extrude(bm):
    out = bmesh.ops.extrude_face_region(bm, geom=list(bm.faces))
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


main()
