#!/usr/bin/env python3
"""Curve polylines from numpy and scipy: writes curves_cases.usda and
curves_reference.txt.

Cubic BasisCurves are evaluated as [t^3, t^2, t, 1] @ B @ Q per segment with
numpy; NurbsCurves through scipy's BSpline on homogeneous points
(x w, y w, z w, w), divided by w. Eight samples per segment or span.

Reference lines: "prim <path> <curve count> <basis>", then per curve
"curve <closed> <point count>" and that many lines "x y z" (the points in
world units: the stage is Y-up at one metre per unit, and /Moved adds
scale 2 and a translation). Run from this folder with /usr/bin/python3."""
import numpy as np
from scipy.interpolate import BSpline

S = 8
B = {
    "bezier": np.array([[-1, 3, -3, 1], [3, -6, 3, 0], [-3, 3, 0, 0], [1, 0, 0, 0]], float),
    "bspline": np.array([[-1, 3, -3, 1], [3, -6, 3, 0], [-3, 0, 3, 0], [1, 4, 1, 0]], float) / 6,
    "catmullRom": np.array([[-1, 3, -3, 1], [2, -5, 4, -1], [-1, 0, 1, 0], [0, 2, 0, 0]], float) / 2,
}
CODE = {"linear": 0, "bezier": 1, "bspline": 2, "catmullRom": 3}

rng = np.random.default_rng(116)


def cubic(points, basis, wrap):
    q = np.asarray(points, float)
    n = len(q)
    if n < 4:
        return q, 0
    if wrap == "pinned" and basis != "bezier":
        q = np.vstack([2 * q[0] - q[1], q, 2 * q[-1] - q[-2]])
    step = 3 if basis == "bezier" else 1
    if wrap == "periodic":
        segments = len(q) // 3 if basis == "bezier" else len(q)
    else:
        segments = (len(q) - 4) // step + 1
    out = []
    for g in range(segments):
        ctrl = q[[(g * step + k) % len(q) for k in range(4)]]
        last = S - 1 if wrap == "periodic" and g == segments - 1 else S
        for s in range(0 if g == 0 else 1, last + 1):
            t = s / S
            out.append(np.array([t**3, t**2, t, 1.0]) @ B[basis] @ ctrl)
    return np.array(out), 1 if wrap == "periodic" else 0


def nurbs(points, order, knots, weights):
    p = order - 1
    n = len(points)
    t = np.asarray(knots, float)
    w = np.ones(n) if weights is None else np.asarray(weights, float)
    h = np.hstack([np.asarray(points, float) * w[:, None], w[:, None]])
    spline = BSpline(t, h, p)
    u = np.linspace(t[p], t[n], S * (n - p) + 1)
    v = spline(u)
    return v[:, :3] / v[:, 3:4]


def fmt(values):
    return ", ".join("(" + ", ".join(repr(float(np.float32(c))) for c in p) + ")" for p in values)


prims = []  # (usda text, path, [(closed, points)], basis code)


def basis_prim(name, curves, basis="bezier", wrap="nonperiodic", kind="cubic"):
    pts = np.vstack(curves).astype(np.float32).astype(float)
    counts = [len(c) for c in curves]
    text = (f'def BasisCurves "{name}" {{\n    uniform token type = "{kind}"\n    uniform token basis = "{basis}"\n'
            f'    uniform token wrap = "{wrap}"\n    int[] curveVertexCounts = {counts}\n'
            f'    point3f[] points = [{fmt(pts)}]\n}}\n')
    out, first = [], 0
    for c in counts:
        q = pts[first:first + c]
        first += c
        if kind == "linear":
            m = c - 1 if wrap == "periodic" and c > 1 and (q[0] == q[-1]).all() else c
            out.append((1 if wrap == "periodic" and m > 2 else 0, q[:m]))
        else:
            poly, closed = cubic(q, basis, wrap)
            out.append((closed, poly))
    return text, out, 0 if kind == "linear" else CODE[basis]


def nurbs_prim(name, curves):
    pts = np.vstack([c[0] for c in curves]).astype(np.float32).astype(float)
    counts = [len(c[0]) for c in curves]
    orders = [c[1] for c in curves]
    knots = [k for c in curves for k in c[2]]
    text = (f'def NurbsCurves "{name}" {{\n    int[] curveVertexCounts = {counts}\n    int[] order = {orders}\n'
            f'    double[] knots = {[float(k) for k in knots]}\n    point3f[] points = [{fmt(pts)}]\n')
    weights = None
    if any(c[3] is not None for c in curves):
        weights = np.hstack([c[3] if c[3] is not None else np.ones(len(c[0])) for c in curves])
        text += f"    double[] pointWeights = {[float(w) for w in weights]}\n"
    text += "}\n"
    out, first = [], 0
    for c in curves:
        n = len(c[0])
        w = None if weights is None else weights[first:first + n]
        out.append((0, nurbs(pts[first:first + n], c[1], c[2], w)))
        first += n
    return text, out, 4


def points(n, scale=4.0):
    return rng.uniform(-scale, scale, (n, 3))


cases = {
    "Bezier4": basis_prim("Bezier4", [points(4)]),
    "Bezier7": basis_prim("Bezier7", [points(7)]),
    "Bspline6": basis_prim("Bspline6", [points(6)], "bspline"),
    "Pinned6": basis_prim("Pinned6", [points(6)], "bspline", "pinned"),
    "PinnedBezier": basis_prim("PinnedBezier", [points(7)], "bezier", "pinned"),
    "PeriodicCatmull4": basis_prim("PeriodicCatmull4", [points(4)], "catmullRom", "periodic"),
    "PeriodicBspline5": basis_prim("PeriodicBspline5", [points(5)], "bspline", "periodic"),
    "PeriodicBezier6": basis_prim("PeriodicBezier6", [points(6)], "bezier", "periodic"),
    "Catmull5": basis_prim("Catmull5", [points(5)], "catmullRom", "pinned"),
    "TwoCurves": basis_prim("TwoCurves", [points(4), points(10)], "bspline"),
}
loop = points(4)
cases["LinearLoop"] = basis_prim("LinearLoop", [np.vstack([loop, loop[:1]]), np.vstack([loop[:2], loop[:1]])],
                                 "bezier", "periodic", "linear")
cases["Cubic3"] = basis_prim("Cubic3", [points(3)])
cases["Clamped4"] = nurbs_prim("Clamped4", [(points(4), 4, [0, 0, 0, 0, 1, 1, 1, 1], None)])
cases["Rational"] = nurbs_prim("Rational", [
    (points(7), 3, [0, 0, 0, 0.5, 1.5, 1.5, 3, 4, 4, 4], rng.uniform(0.25, 3, 7)),
    (points(5), 4, [-1, -1, -1, -1, 2, 5, 5, 5, 5], None),
    (points(6), 2, [0, 1, 2, 3, 4, 5, 6, 7], rng.uniform(0.5, 2, 6)),
])

with open("curves_cases.usda", "w") as usda, open("curves_reference.txt", "w") as ref:
    usda.write('#usda 1.0\n(\n    metersPerUnit = 1\n    upAxis = "Y"\n)\n')
    moved = {"Rational", "Pinned6"}
    for name, (text, curves, code) in cases.items():
        if name in moved:
            usda.write(f'def Xform "Moved{name}" {{\n    float3 xformOp:scale = (2, 2, 2)\n'
                       '    double3 xformOp:translate = (1, -2, 3)\n'
                       '    uniform token[] xformOpOrder = ["xformOp:translate", "xformOp:scale"]\n')
            usda.write("    " + text.replace("\n", "\n    ").rstrip() + "\n}\n")
            path = f"/Moved{name}/{name}"
        else:
            usda.write(text)
            path = f"/{name}"
        ref.write(f"prim {path} {len(curves)} {code}\n")
        for closed, poly in curves:
            if name in moved:
                poly = poly * 2 + np.array([1, -2, 3])
            ref.write(f"curve {closed} {len(poly)}\n")
            for p in poly:
                ref.write(" ".join(repr(float(c)) for c in p) + "\n")
