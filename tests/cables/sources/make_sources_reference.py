# A numpy port of source sampling (cubic Hermite between points whose
# tangents bisect the neighbouring segments), written to
# sources_reference.txt beside this script:
#   /usr/bin/python3 make_sources_reference.py (python3-numpy)
# Per cable: "cable <closed> <points> <samples>", the points as "x y z r",
# then per sample "d px py pz tx ty tz r".
import os

import numpy as np


def unit(v):
    return v / np.linalg.norm(v)


def tangents(p, closed):
    n = len(p)
    t = []
    for i in range(n):
        prev = i - 1 if i > 0 else (n - 1 if closed else 0)
        nxt = i + 1 if i + 1 < n else (0 if closed else n - 1)
        a, b = p[i] - p[prev], p[nxt] - p[i]
        if np.linalg.norm(a) > 1e-12 and np.linalg.norm(b) > 1e-12:
            t.append(unit(unit(a) + unit(b)))
        else:
            t.append(unit(a + b))
    return np.array(t)


def sample(p, r, closed, d):
    n = len(p)
    seg = [np.linalg.norm(p[i + 1] - p[i]) for i in range(n - 1)]
    if closed:
        seg.append(np.linalg.norm(p[0] - p[n - 1]))
    s = np.concatenate([[0.0], np.cumsum(seg[: n - 1])])
    L = sum(seg)
    c = d % L if closed else min(max(d, 0.0), L)
    i = max(k for k in range(n) if s[k] <= c)
    if not closed:
        i = min(i, n - 2)
    j = (i + 1) % n
    f = seg[i]
    a = min(max((c - s[i]) / f, 0.0), 1.0)
    T = tangents(p, closed)
    has_prev = i > 0 or (closed and n >= 3)
    l = min(f, 3 * seg[i - 1]) if has_prev else f
    nxt = j
    has_next = (closed and n >= 3) or nxt <= n - 2
    rr = min(f, 3 * seg[nxt]) if has_next else f
    h = np.array([2 * a**3 - 3 * a**2 + 1, a**3 - 2 * a**2 + a, 3 * a**2 - 2 * a**3, a**3 - a**2])
    pos = h[0] * p[i] + h[1] * l * T[i] + h[2] * p[j] + h[3] * rr * T[j]
    dh = np.array([6 * a**2 - 6 * a, 3 * a**2 - 4 * a + 1, 6 * a - 6 * a**2, 3 * a**2 - 2 * a])
    tan = unit(dh[0] * p[i] + dh[1] * l * T[i] + dh[2] * p[j] + dh[3] * rr * T[j])
    return pos, tan, (1 - a) * r[i] + a * r[j]


def main():
    ring = np.array([(2 * np.cos(2 * np.pi * i / 12), 0.3 * np.sin(4 * np.pi * i / 12), 2 * np.sin(2 * np.pi * i / 12))
                     for i in range(12)])
    path = np.array([(0, 0, 0), (1, 0, 0), (2, 1, 0), (2.5, 1, 1), (4, 1, 1.2), (4.2, 0.5, 2)], float)
    lines = []
    for p, closed in ((ring, 1), (path, 0)):
        r = 0.1 + 0.01 * np.arange(len(p))
        seg = [np.linalg.norm(p[(i + 1) % len(p)] - p[i]) for i in range(len(p) - (0 if closed else 1))]
        L = sum(seg)
        ds = [L * k / 37.0 for k in range(-5, 46)]
        lines.append("cable %d %d %d" % (closed, len(p), len(ds)))
        lines += ["%.9g %.9g %.9g %.9g" % (*q, rq) for q, rq in zip(p, r)]
        for d in ds:
            pos, tan, rad = sample(p, r, closed, d)
            lines.append("%.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g" % (d, *pos, *tan, rad))
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "sources_reference.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


main()
