# Blender's side of bench/bevel_chain_peers.sh, inside a headless Blender:
#   blender -b --factory-startup -t 1 --python bench/bevel_chain_peer_blender.py -- DIR [REPEATS]
# For every input that bench/bevel_chain_inputs.py wrote: the OBJ read into a
# BMesh, its edges whose faces part by more than the input's angle selected
# (the hard edges ours takes from its normals), and bmesh.ops.bevel of them
# (offset_type 'WIDTH', the input's width and segments, profile 0.5, affect
# 'EDGES', clamp on) REPEATS times, each on a fresh copy; only the call is
# timed. Prints per input
#   blender <name> edges=<n> faces=<after> best=<ms> median=<ms>
import math
import os
import statistics
import sys
import time

import bmesh

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_peer  # noqa: E402  (beside this script)


def read_obj(path):
    verts, faces = [], []
    for line in open(path):
        if line.startswith("v "):
            verts.append(tuple(map(float, line.split()[1:4])))
        elif line.startswith("f "):
            faces.append(tuple(int(t.split("/")[0]) - 1 for t in line.split()[1:]))
    return verts, faces


def main():
    args = blender_peer.script_args()
    folder = args[0]
    repeats = int(args[1]) if len(args) > 1 else 5
    for line in open(os.path.join(folder, "inputs.txt")):
        name, angle, width, segments = line.split()
        verts, faces = read_obj(os.path.join(folder, name + ".obj"))
        source = bmesh.new()
        bv = [source.verts.new(v) for v in verts]
        for f in faces:
            try:
                source.faces.new([bv[i] for i in f])
            except ValueError:  # a face BMesh already holds (the terrain has a few)
                pass
        source.normal_update()
        limit = math.radians(float(angle))
        times = []
        for _ in range(repeats):
            bm = source.copy()
            edges = [e for e in bm.edges if len(e.link_faces) == 2 and e.calc_face_angle(0.0) > limit]
            t0 = time.perf_counter()
            bmesh.ops.bevel(bm, geom=edges, offset=float(width), offset_type='WIDTH', segments=int(segments),
                            profile=0.5, affect='EDGES', clamp_overlap=True)
            times.append((time.perf_counter() - t0) * 1e3)
            count, after = len(edges), len(bm.faces)
            bm.free()
        print("blender %s edges=%d faces=%d best=%.3f median=%.3f"
              % (name, count, after, min(times), statistics.median(times)))
        source.free()


main()
