"""Run by Debian's /usr/bin/python3 (numpy, scipy): reads points as JSON
[[x, y, z], ...] and a radius from standard input and prints, as JSON, each
point's neighbour ids (sorted, itself left out) and their distances from
scipy's cKDTree."""

import json
import sys

import numpy as np
from scipy.spatial import cKDTree

req = json.load(sys.stdin)
pts = np.asarray(req["points"], dtype=np.float64)
tree = cKDTree(pts)
lists = tree.query_ball_point(pts, req["radius"], return_sorted=True)
ids, dists = [], []
for g, row in enumerate(lists):
    row = [o for o in row if o != g]
    ids.append(row)
    dists.append(np.linalg.norm(pts[row] - pts[g], axis=1).tolist() if row else [])
json.dump({"ids": ids, "dists": dists}, sys.stdout)
