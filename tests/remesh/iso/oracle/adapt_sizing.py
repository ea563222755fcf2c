"""Replays the curvature-adaptive sizing update in float64 numpy on a dumped
working mesh and prints the largest relative difference to the sizes the
remesher wrote, one number on one line.

Dump layout (little endian): u32 vertex count, u32 face count, f32 h0,
f32 adaptivity, f32 size_scale, f64 budget, then positions (3 f32 per
vertex), corners (3 u32 per face), one u8 per vertex (1: dead) and the
sizes after the update (f32 per vertex)."""
import struct
import sys

import numpy as np


def main(path):
    data = open(path, "rb").read()
    nv, nf, h0, a, scale, budget = struct.unpack_from("<IIfffd", data, 0)
    at = struct.calcsize("<IIfffd")
    P = np.frombuffer(data, "<f4", 3 * nv, at).reshape(nv, 3).astype(np.float64)
    at += 12 * nv
    T = np.frombuffer(data, "<u4", 3 * nf, at).reshape(nf, 3).astype(np.int64)
    at += 12 * nf
    dead = np.frombuffer(data, "u1", nv, at).astype(bool)
    at += nv
    got = np.frombuffer(data, "<f4", nv, at).astype(np.float64)

    n = np.cross(P[T[:, 1]] - P[T[:, 0]], P[T[:, 2]] - P[T[:, 0]])
    nl = np.linalg.norm(n, axis=1)
    c = P[T].mean(axis=1)
    # Half-edges v -> w of face f; the opposite runs w -> v.
    key = {}
    for f in range(nf):
        for k in range(3):
            key[(T[f, k], T[f, (k + 1) % 3])] = f
    kappa = np.zeros(nv)
    nbrs = [set() for _ in range(nv)]
    for (v, w), f in key.items():
        nbrs[v].add(w)
        nbrs[w].add(v)
        g = key.get((w, v))
        if g is None:
            continue
        z = np.linalg.norm(c[f] - c[g])
        if nl[f] > 0 and nl[g] > 0 and z > 0:
            cos = max(0.0, min(1.0, max(-1.0, np.dot(n[f], n[g]) / (nl[f] * nl[g]))))
            kappa[v] = max(kappa[v], np.arccos(cos) / z)
    nbrs = [np.array(sorted(s), dtype=np.int64) for s in nbrs]
    ks = kappa.copy()
    for v in range(nv):
        if dead[v] or len(nbrs[v]) == 0:
            continue
        ks[v] = ((kappa[v] + kappa[nbrs[v]].sum()) / (len(nbrs[v]) + 1) + kappa[v]) * 0.5
    samples = np.sort(ks[~dead])
    count = len(samples)
    p0 = int(np.searchsorted(samples, 0.0, side="right"))
    if count - p0 <= 7:
        print("few")
        return
    med = samples[p0 + (count - p0) // 2]
    top = samples[count - count // 100 - 1]
    law = lambda k: h0 * ((0.15 * med + k) / med) ** (-0.5 * a)
    lo = law(top)
    hi = lo * (7 * a + 1)
    s = np.clip(law(ks), lo, hi)
    for _ in range(3):
        new = s.copy()
        for v in range(nv):
            if dead[v] or len(nbrs[v]) == 0:
                continue
            w = nbrs[v]
            new[v] = min(s[v], (np.linalg.norm(P[w] - P[v], axis=1) * 0.35 + s[w]).min())
        s = new
    mean = s[T].mean(axis=1)
    est = ((nl / 2) / (0.4330127018922193 * mean * mean)).sum()
    s = s * np.sqrt(est / budget) * scale
    live = ~dead
    print("%.9g" % np.max(np.abs(got[live] - s[live]) / s[live]))


if __name__ == "__main__":
    main(sys.argv[1])
