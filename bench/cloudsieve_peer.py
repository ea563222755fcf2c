"""One side of bench_cloudsieve_neighbours, started once per side by the
benchmark: `ours` (cloudsieve under CPython 3.9) or `scipy` (cKDTree under
Debian's python3). Reads the points (float32 x, y, z records) and the radius
once, then answers every "run" line on standard input with the seconds of
one neighbour query and the number of neighbours found, on the standard
output it had at start. The module's diagnostics go to /dev/null."""

import os
import struct
import sys
import time

side, path, radius = sys.argv[1], sys.argv[2], float(sys.argv[3])
raw = open(path, "rb").read()
reply = os.fdopen(os.dup(1), "w")
devnull = os.open(os.devnull, os.O_WRONLY)
os.dup2(devnull, 1)

if side == "ours":
    import _math
    import cloudsieve

    pts = [_math.Vector3f(*t) for t in struct.iter_unpack("fff", raw)]

    def run():
        ids, _ = cloudsieve.get_neighbours(pts, radius)
        return sum(map(len, ids))
else:
    import numpy as np
    from scipy.spatial import cKDTree

    pts = np.frombuffer(raw, dtype=np.float32).reshape(-1, 3).astype(np.float64)

    def run():
        tree = cKDTree(pts)
        lists = tree.query_ball_point(pts, radius, return_sorted=True, workers=1)
        counts = np.fromiter(map(len, lists), dtype=np.int64, count=len(lists))
        flat = np.concatenate(lists).astype(np.int64)
        owner = np.repeat(np.arange(len(lists)), counts)
        keep = flat != owner
        flat, owner = flat[keep], owner[keep]
        dist = np.sqrt(((pts[flat] - pts[owner]) ** 2).sum(axis=1)).astype(np.float32)
        return int(dist.size)

for line in sys.stdin:
    if line.strip() != "run":
        break
    t0 = time.perf_counter()
    found = run()
    seconds = time.perf_counter() - t0
    reply.write("%.9f %d\n" % (seconds, found))
    reply.flush()
