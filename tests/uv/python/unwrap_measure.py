"""Measures of a UV layout with numpy (and shapely for overlaps), shared by
the ctypes test and the Blender script that made its reference figures."""
import math

import numpy as np


def measure(p, sizes, ci, uv, ui, overlaps=True):
    """The layout's measures: points p (n x 3), face sizes, each corner's
    point ci, UVs uv and each corner's UV index ui; triangles are fans of
    the faces. Overlap and efficiency need shapely (overlaps=False skips
    them)."""
    p = np.asarray(p, np.float64)
    uv = np.asarray(uv, np.float64)
    sizes, ci, ui = np.asarray(sizes), np.asarray(ci), np.asarray(ui)
    starts = np.concatenate([[0], np.cumsum(sizes)[:-1]])
    tri = []  # corner slots
    for s, n in zip(starts, sizes):
        tri += [(s, s + k, s + k + 1) for k in range(1, n - 1)]
    tri = np.array(tri)
    P = p[ci[tri]]
    Q = uv[ui[tri]]
    e1, e2 = P[:, 1] - P[:, 0], P[:, 2] - P[:, 0]
    a3 = 0.5 * np.linalg.norm(np.cross(e1, e2), axis=1)
    x = e1 / np.linalg.norm(e1, axis=1)[:, None]
    nrm = np.cross(e1, e2)
    nrm /= np.linalg.norm(nrm, axis=1)[:, None]
    y = np.cross(nrm, x)
    # Local 2D coordinates of the 3D triangle; J maps them to UV.
    L = np.stack([np.stack([np.einsum("ij,ij->i", e1, x), np.einsum("ij,ij->i", e2, x)], 1),
                  np.stack([np.einsum("ij,ij->i", e1, y), np.einsum("ij,ij->i", e2, y)], 1)], 1)
    U = np.stack([Q[:, 1] - Q[:, 0], Q[:, 2] - Q[:, 0]], 2)
    signed = 0.5 * (U[:, 0, 0] * U[:, 1, 1] - U[:, 0, 1] * U[:, 1, 0])
    J = U @ np.linalg.inv(L)
    sv = np.linalg.svd(J, compute_uv=False)
    s1, s2 = sv[:, 0], sv[:, 1]
    auv = np.abs(signed)
    scale = math.sqrt(a3.sum() / auv.sum())  # undo the packing scale
    # Stretch of the map from UV to the surface: its singular values are
    # 1 / s2 and 1 / s1.
    g1, g2 = 1 / np.maximum(scale * s2, 1e-300), 1 / np.maximum(scale * s1, 1e-300)
    l2 = math.sqrt(float((auv * (g1 ** 2 + g2 ** 2) / 2).sum() / auv.sum()))
    linf = float(g1.max())
    ratio = s1 / np.maximum(s2, 1e-300)
    rel = (auv / auv.sum()) / (a3 / a3.sum())
    # Charts: triangles joined across edges whose two ends keep their UVs.
    parent = list(range(len(tri)))

    def find(a):
        while parent[a] != a:
            parent[a] = parent[parent[a]]
            a = parent[a]
        return a
    edge_owner = {}
    seams = interior = 0
    seam_edges = []
    for t, (a, b, c) in enumerate(tri):
        for s, e in ((a, b), (b, c), (c, a)):
            key = tuple(sorted((ci[s], ci[e])))
            uvkey = ((ci[s], tuple(uv[ui[s]])), (ci[e], tuple(uv[ui[e]])))
            if key in edge_owner:
                t2, uv2 = edge_owner.pop(key)
                same = set(uv2) == set(uvkey)
                interior += 1
                if same:
                    ra, rb = find(t), find(t2)
                    parent[max(ra, rb)] = min(ra, rb)
                else:
                    seams += 1
                    seam_edges.append([int(key[0]), int(key[1])])
            else:
                edge_owner[key] = (t, uvkey)
    roots = np.array([find(t) for t in range(len(tri))])
    charts = len(set(roots.tolist()))
    # Flips: triangles against their chart's area-weighted orientation.
    flips = 0
    for r in set(roots.tolist()):
        m = roots == r
        sign = np.sign((signed[m]).sum()) or 1.0
        flips += int((signed[m] * sign <= 0).sum())
    union = float("nan")
    if overlaps:
        from shapely.geometry import Polygon
        from shapely.ops import unary_union
        polys = [Polygon(q) for q in Q if abs(0.5 * ((q[1] - q[0])[0] * (q[2] - q[0])[1] - (q[1] - q[0])[1] * (q[2] - q[0])[0])) > 0]
        union = unary_union(polys).area
    return {
        "faces": int(len(sizes)), "sv_mean": float((ratio * a3).sum() / a3.sum()), "sv_max": float(ratio.max()),
        "l2": l2, "linf": linf, "area_dist": float((np.abs(np.log(rel)) * a3).sum() / a3.sum()), "flips": flips,
        "overlap": float(auv.sum() - union) / float(auv.sum()), "charts": charts,
        "seam_share": seams / max(1, interior), "efficiency": float(union),
        "uv_min": float(uv[ui].min()), "uv_max": float(uv[ui].max()), "seam_edges": sorted(seam_edges),
    }
