# Peer run for bench/weld_peers.sh, inside a headless Blender:
#   blender -b --factory-startup --python bench/weld_peer_blender.py -- POINTS.f32 DISTANCE REPEATS
# Reads raw float32 xyz triples into a mesh of loose vertices, converts it to
# a BMesh and times bmesh.ops.remove_doubles over all vertices at the
# distance, REPEATS times, each on a fresh BMesh; only the call is timed.
# Prints
#   blender remove_doubles points=<n> merged=<m> best=<ms> median=<ms>
import os
import statistics
import sys
import time

import bmesh
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_peer  # noqa: E402  (beside this script)


def main():
    args = blender_peer.script_args()
    path, distance, repeats = args[0], float(args[1]), int(args[2])
    xyz = np.fromfile(path, dtype=np.float32)
    n = xyz.size // 3
    mesh = blender_peer.mesh_from_arrays("points", xyz)
    mesh.update()
    times, merged = [], 0
    for _ in range(repeats):
        bm = bmesh.new()
        bm.from_mesh(mesh)
        verts = list(bm.verts)
        t0 = time.perf_counter()
        bmesh.ops.remove_doubles(bm, verts=verts, dist=distance)
        times.append((time.perf_counter() - t0) * 1e3)
        merged = n - len(bm.verts)
        bm.free()
    print("blender remove_doubles points=%d merged=%d best=%.2f median=%.2f"
          % (n, merged, min(times), statistics.median(times)))


main()
