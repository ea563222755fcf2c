"""Outside oracle of the quad post stages, over raw float64 arrays.

global:  in = n, q, corners[4q], weights[n], offsets[12q], positions[3n];
         out = X[3n], the dense numpy.linalg.solve of the normal equations.
measure: in = m, then 12m corner coordinates (four corners per quad);
         out = quality[m], convexity[m], computed in float32.
"""
import sys

import numpy as np


def solve_global(a):
    n, q = int(a[0]), int(a[1])
    at = 2
    corners = a[at:at + 4 * q].astype(np.int64).reshape(q, 4); at += 4 * q
    w = a[at:at + n]; at += n
    off = a[at:at + 12 * q].reshape(q, 4, 3); at += 12 * q
    x0 = a[at:at + 3 * n].reshape(n, 3)
    w = np.where(np.isnan(w) | (w < 1e-6), 1e-6, w)
    A = np.diag(w)
    b = w[:, None] * x0
    k = np.eye(4) - 0.25
    for f in range(q):
        c = corners[f]
        A[np.ix_(c, c)] += k
        # rows of the centring operator: X_vk - mean - o_fk; its transpose
        # applied to the offsets (which sum to zero) is the offsets.
        b[c] += k.T @ off[f]
    return np.linalg.solve(A, b).reshape(-1)


def measures(a):
    m = int(a[0])
    p = a[1:1 + 12 * m].astype(np.float32).reshape(m, 4, 3)

    def norm(v):
        return np.sqrt(np.sum(v * v, axis=-1, dtype=np.float32))

    nrm = np.cross(p[:, 2] - p[:, 0], p[:, 3] - p[:, 1])
    nl = norm(nrm)
    q = np.ones(m, dtype=np.float32)
    bad = nl <= 1e-30
    for k in range(4):
        e1 = p[:, (k + 1) % 4] - p[:, k]
        e0 = p[:, (k + 3) % 4] - p[:, k]
        l = norm(e0) * norm(e1)
        bad |= l <= 1e-30
        s = np.sum(np.cross(e1, e0) * nrm, axis=-1, dtype=np.float32) / (l * nl)
        q = np.minimum(q, s)
    q = np.where(bad, np.float32(-1), q)
    r = q.copy()
    for i in range(2):
        d = p[:, (i + 2) % 4] - p[:, i]
        pp = p[:, (i + 3) % 4] - p[:, i]
        qq = p[:, (i + 1) % 4] - p[:, i]
        u = np.cross(d, pp)
        w = np.cross(qq, d)
        l = norm(u) * norm(w)
        c = np.sum(u * w, axis=-1, dtype=np.float32) / l
        r = np.where(l <= 1e-30, np.float32(-1), np.minimum(r, c))
        bad_fold = l <= 1e-30
        r = np.where(bad_fold, np.float32(-1), r)
    return np.concatenate([q.astype(np.float64), r.astype(np.float64)])


def main():
    mode, src, dst = sys.argv[1:4]
    a = np.fromfile(src, dtype=np.float64)
    out = solve_global(a) if mode == "global" else measures(a)
    np.asarray(out, dtype=np.float64).tofile(dst)


if __name__ == "__main__":
    main()
