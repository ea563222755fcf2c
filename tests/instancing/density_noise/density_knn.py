"""Mean distance to the k nearest other points, by scipy's cKDTree.

Usage: density_knn.py points.bin out.bin k
points.bin holds float32 x, y, z triples; out.bin receives one float64 mean
per point. Each point asks for k + 1 neighbours and drops itself.
"""
import sys

import numpy as np
from scipy.spatial import cKDTree


def main():
    pts = np.fromfile(sys.argv[1], dtype=np.float32).reshape(-1, 3).astype(np.float64)
    k = int(sys.argv[3])
    dist, idx = cKDTree(pts).query(pts, k=k + 1)
    dist = dist.reshape(len(pts), -1)
    idx = idx.reshape(len(pts), -1)
    out = np.empty(len(pts))
    for i in range(len(pts)):
        keep = idx[i] != i
        # A coincident twin may take the point's own place in the row.
        row = dist[i][keep] if keep.sum() == k else dist[i][1:]
        out[i] = row[:k].mean()
    out.tofile(sys.argv[2])


if __name__ == "__main__":
    main()
