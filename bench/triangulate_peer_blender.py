# Peer run for bench_geometry_triangulate, inside a headless Blender:
#   blender -b --factory-startup --python bench/triangulate_peer_blender.py -- MESH.bin CALLS
# Reads the mesh the benchmark wrote (u64 point, face and corner counts, then
# xyz float32, face sizes and corner indices as int32), builds it as a
# BMesh, and times bmesh.ops.triangulate with Beauty for quads and n-gons
# CALLS times, each on a fresh copy; only the operator call is timed. Prints
#   blender_triangulate <ms> <triangles>
# once per call.
import os
import sys
import time

import bmesh
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_peer  # noqa: E402  (beside this script)


def read_mesh(path):
    with open(path, "rb") as f:
        points, faces, corners = np.frombuffer(f.read(24), dtype=np.uint64)
        xyz = np.frombuffer(f.read(int(points) * 12), dtype=np.float32)
        sizes = np.frombuffer(f.read(int(faces) * 4), dtype=np.int32)
        index = np.frombuffer(f.read(int(corners) * 4), dtype=np.int32)
    return xyz, sizes, index


def main():
    args = blender_peer.script_args()
    path, calls = args[0], int(args[1])
    xyz, sizes, index = read_mesh(path)
    mesh = blender_peer.mesh_from_arrays("ngons", xyz, index, sizes)
    mesh.update(calc_edges=True)
    source = bmesh.new()
    source.from_mesh(mesh)
    for _ in range(calls):
        bm = source.copy()
        faces = bm.faces[:]
        t0 = time.perf_counter()
        bmesh.ops.triangulate(bm, faces=faces, quad_method="BEAUTY", ngon_method="BEAUTY")
        ms = (time.perf_counter() - t0) * 1000.0
        print("blender_triangulate %.3f %d" % (ms, len(bm.faces)), flush=True)
        bm.free()


main()
