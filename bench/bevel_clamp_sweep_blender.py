# Blender's side of bench/bevel_clamp_sweep.py, inside a headless Blender:
#   blender -b --factory-startup -t 1 --python bench/bevel_clamp_sweep_blender.py -- LIST
# LIST holds one draw per line: "IN.npz OUT.npz". Each input holds the mesh
# (pos float32 n x 3, off int32 face offsets, idx int32 corners), the
# selected edges as point pairs (sel) and the options (width, segments,
# profile, clamp). The mesh is built as a Mesh, read into a BMesh, the
# selected edges found by their point pairs, and bmesh.ops.bevel of them
# (offset_type 'WIDTH': our width is the width of the band across the edge;
# affect 'EDGES'; profile as a superellipse; clamp_overlap = clamp != 0;
# sharp outer and inner miters, as our exports ask for) is timed alone.
# The result goes to OUT.npz (pos, off, idx, ms, edges found).
import os
import sys
import time

import bmesh
import bpy
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_peer  # noqa: E402  (beside this script)


def bevel_one(src, dst):
    d = np.load(src)
    pos, off, idx, sel = d["pos"], d["off"], d["idx"], d["sel"]
    width, segments, profile, clamp = float(d["width"]), int(d["segments"]), float(d["profile"]), int(d["clamp"])
    mesh = blender_peer.mesh_from_arrays("sweep_in", pos.astype(np.float32).ravel(), idx.astype(np.int32),
                                         np.diff(off).astype(np.int32))
    mesh.update()
    bm = bmesh.new()
    bm.from_mesh(mesh)
    bpy.data.meshes.remove(mesh)
    bm.verts.ensure_lookup_table()
    bm.normal_update()
    edges = []
    for a, b in sel:
        e = bm.edges.get((bm.verts[int(a)], bm.verts[int(b)]))
        if e is not None:
            edges.append(e)
    t0 = time.perf_counter()
    bmesh.ops.bevel(bm, geom=edges, offset=width, offset_type='WIDTH', profile_type='SUPERELLIPSE',
                    segments=segments, profile=profile, affect='EDGES', clamp_overlap=clamp != 0,
                    miter_outer='SHARP', miter_inner='SHARP', harden_normals=False)
    ms = (time.perf_counter() - t0) * 1e3
    out = bpy.data.meshes.new("sweep_out")
    bm.to_mesh(out)
    bm.free()
    n, nf, nc = len(out.vertices), len(out.polygons), len(out.loops)
    co = np.empty(3 * n, dtype=np.float32)
    out.vertices.foreach_get("co", co)
    sizes = np.empty(nf, dtype=np.int32)
    out.polygons.foreach_get("loop_total", sizes)
    starts = np.empty(nf, dtype=np.int32)
    out.polygons.foreach_get("loop_start", starts)
    loops = np.empty(nc, dtype=np.int32)
    out.loops.foreach_get("vertex_index", loops)
    # Faces in loop-start order, so the offsets are a running sum.
    order = np.argsort(starts, kind="stable")
    corners = np.concatenate([loops[starts[f]:starts[f] + sizes[f]] for f in order]) if nf else loops
    offsets = np.zeros(nf + 1, dtype=np.int32)
    offsets[1:] = np.cumsum(sizes[order])
    bpy.data.meshes.remove(out)
    np.savez(dst, pos=co.reshape(-1, 3), off=offsets, idx=corners, ms=ms, found=len(edges))


def main():
    args = blender_peer.script_args()
    for line in open(args[0]):
        if not line.strip():
            continue
        src, dst = line.split()
        try:
            bevel_one(src, dst)
        except Exception as e:  # a draw Blender cannot take is reported, the batch goes on
            with open(dst + ".err", "w") as f:
                f.write(repr(e))
    print("blender sweep batch done")


main()
