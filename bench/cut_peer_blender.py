"""Times Blender's counterparts of the cuts on the mesh bench_cut_planar
--dump wrote (the same sphere bench_cut_slice builds), the calls only, in
milliseconds per run:
  planar  bmesh.ops.bisect_plane at x = 0.1 clearing x > 0.1, then holes_fill
          on the cut edges
  slice   the same keeping x >= 0.1
  mirror  bisect_plane keeping x >= 0.1, then bmesh.ops.mirror about x = 0.1
          with merging
Usage:
  blender --background --factory-startup --python cut_peer_blender.py -- <dump> <runs> <kind>..."""
import os
import struct
import sys
import time

import bmesh
import numpy as np
from mathutils import Matrix, Vector

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blender_peer  # noqa: E402  (beside this script)

args = blender_peer.script_args()
with open(args[0], "rb") as fh:
    n = struct.unpack("<Q", fh.read(8))[0]
    pts = np.frombuffer(fh.read(12 * n), dtype=np.float32).reshape(n, 3)
    t = struct.unpack("<Q", fh.read(8))[0]
    tris = np.frombuffer(fh.read(12 * t), dtype=np.int32).reshape(t, 3)
runs = int(args[1]) if len(args) > 1 else 3
kinds = args[2:] or ["planar"]
mesh = blender_peer.mesh_from_arrays("in", pts.ravel(), tris.ravel(), 3)
mesh.update()


def run(kind):
    times = []
    for _ in range(runs):
        bm = bmesh.new()
        bm.from_mesh(mesh)
        t0 = time.perf_counter()
        keep_low = kind == "planar"
        res = bmesh.ops.bisect_plane(bm, geom=bm.verts[:] + bm.edges[:] + bm.faces[:], dist=1e-6,
                                     plane_co=Vector((0.1, 0, 0)), plane_no=Vector((1, 0, 0)),
                                     clear_outer=keep_low, clear_inner=not keep_low)
        if kind in ("planar", "slice"):
            edges = [e for e in res["geom_cut"] if isinstance(e, bmesh.types.BMEdge)]
            bmesh.ops.holes_fill(bm, edges=edges, sides=0)
        else:
            bmesh.ops.mirror(bm, geom=bm.verts[:] + bm.edges[:] + bm.faces[:],
                             matrix=Matrix.Translation((0.1, 0, 0)), merge_dist=1e-5, axis='X')
        times.append((time.perf_counter() - t0) * 1000.0)
        bm.free()
    print(f"blender {kind} ms: " + " ".join(f"{x:.1f}" for x in times) + f" min={min(times):.1f}")


for kind in kinds:
    run(kind)
