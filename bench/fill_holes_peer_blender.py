# Peer run for bench/fill_holes_peers.sh, inside a headless Blender:
#   blender -b --factory-startup --python bench/fill_holes_peer_blender.py -- MESH.obj
# Reads the mesh (v and f lines only) into a BMesh and times
# bmesh.ops.holes_fill (sides 0: holes of any size, each closed with one
# n-gon) five times, each on a fresh copy; only the call is timed. Two
# runs: given every edge of the mesh (the usual call), and given only the
# boundary edges, picked out before the clock starts. Prints per run
#   blender holes_fill <all_edges|boundary_edges> faces_added=<n> best=<ms> median=<ms>
import os
import statistics
import sys
import time

import bmesh

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_peer  # noqa: E402  (beside this script)


def main():
    path = blender_peer.script_args()[0]
    verts, faces = blender_peer.read_obj(path)
    source = blender_peer.bmesh_from(verts, faces)
    for label, boundary_only in (("all_edges", False), ("boundary_edges", True)):
        times, added = [], 0
        for _ in range(5):
            bm = source.copy()
            before = len(bm.faces)
            edges = [e for e in bm.edges if e.is_boundary] if boundary_only else list(bm.edges)
            t0 = time.perf_counter()
            bmesh.ops.holes_fill(bm, edges=edges, sides=0)
            times.append((time.perf_counter() - t0) * 1e3)
            added = len(bm.faces) - before
            bm.free()
        print("blender holes_fill %s faces_added=%d best=%.2f median=%.2f"
              % (label, added, min(times), statistics.median(times)))


main()
