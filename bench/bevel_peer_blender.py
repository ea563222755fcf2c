# Peer run for bench/bevel_peers.sh, inside a headless Blender:
#   blender -b --factory-startup -t 1 --python bench/bevel_peer_blender.py -- GRID.obj EDGES.txt LABEL [SEGMENTS]
# Reads the grid (v and f lines) into a BMesh, finds the listed edges by
# their point pairs, and times bmesh.ops.bevel of those edges (offset_type
# 'WIDTH', width 0.2, SEGMENTS segments (default 1), profile 0.5, affect
# 'EDGES', clamp on) three times, each on a fresh copy;
# only the call is timed. Prints
#   blender bevel <label>[_<segments>] edges=<n> best=<ms> median=<ms>
import os
import statistics
import sys
import time

import bmesh

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_peer  # noqa: E402  (beside this script)


def main():
    args = blender_peer.script_args()
    segments = int(args[3]) if len(args) > 3 else 1
    label = args[2] + ("_" + args[3] if len(args) > 3 else "")
    verts, faces = blender_peer.read_obj(args[0])
    pairs = [tuple(map(int, line.split())) for line in open(args[1]) if line.strip()]
    source = blender_peer.bmesh_from(verts, faces)
    source.edges.index_update()
    times = []
    for _ in range(3):
        bm = source.copy()
        bm.verts.ensure_lookup_table()
        edges = []
        for a, b in pairs:
            for e in bm.verts[a].link_edges:
                if e.other_vert(bm.verts[a]).index == b:
                    edges.append(e)
        t0 = time.perf_counter()
        bmesh.ops.bevel(bm, geom=edges, offset=0.2, offset_type='WIDTH', segments=segments, profile=0.5, affect='EDGES',
                        clamp_overlap=True)
        times.append((time.perf_counter() - t0) * 1e3)
        bm.free()
    print("blender bevel %s edges=%d best=%.2f median=%.2f"
          % (label, len(edges), min(times), statistics.median(times)))


main()
