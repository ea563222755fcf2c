#!/usr/bin/env python3
"""Writes inputs and float32 results of the polynomial arc cosine, arc
tangent and sine/cosine, written independently in numpy float32 steps.

Usage: fast_math_oracle.py OUT N
File: u64 N, then float32 arrays: acos in, acos out, atan2 y, x, out,
sincos in, sin, cos (each N values)."""
import sys

import numpy as np

f = np.float32


def acos(x):
    a = np.clip(x, f(-1), f(1))
    b = np.abs(a)
    p = f(0.00667009) - f(0.0012624911) * b
    for c in (-0.017088126, 0.03089188, -0.050174303, 0.08897899, -0.2145988, 1.5707963):
        p = p * b + f(c)
    c = np.sqrt(f(1) - b) * p
    return np.where(a >= 0, c, f(3.1415927) - c).astype(f)


def atan2(y, x):
    ax, ay = np.abs(x), np.abs(y)
    hi, lo = np.maximum(ax, ay), np.minimum(ax, ay)
    with np.errstate(invalid="ignore", divide="ignore"):
        r = lo / hi
    big = r > f(0.41421357)
    r = np.where(big, (r - f(1)) / (r + f(1)), r).astype(f)
    off = np.where(big, f(0.7853982), f(0)).astype(f)
    r2 = r * r
    p = f(0.080537446) * r2 - f(0.13877685)
    p = p * r2 + f(0.19977711)
    p = p * r2 - f(0.3333295)
    t = (r + r * r2 * p) + off
    t = np.where(ay > ax, f(1.5707964) - t, t)
    t = np.where(np.signbit(x), f(3.1415927) - t, t)
    t = np.where(np.signbit(y), -t, t).astype(f)
    zero = (ax == 0) & (ay == 0)
    zres = np.where(np.signbit(x), np.where(np.signbit(y), f(-3.1415927), f(3.1415927)), y)
    return np.where(zero, zres, t).astype(f)


def sincos(x):
    v = (x * f(0.63661975)).astype(np.float64)
    q = np.trunc(v + np.copysign(0.5, v))
    qf = q.astype(f)
    qi = q.astype(np.int64)
    r = (x - qf * f(1.5707964)) - qf * f(6.0771006e-11)
    s = r * r
    ps = r * (f(1) + s * (f(-0.16666667) + s * (f(0.008333334) + s * (f(-0.0001984127) + s * f(2.7557319e-6)))))
    pc = f(1) + s * (f(-0.5) + s * (f(0.041666668) + s * (f(-0.0013888889) + s * f(2.4801588e-5))))
    odd = (qi & 1) != 0
    sn = np.where(odd, pc, ps)
    cs = np.where(odd, ps, pc)
    sn = np.where((qi & 2) != 0, -sn, sn)
    cs = np.where(((qi - 1) & 2) == 0, -cs, cs)
    return sn.astype(f), cs.astype(f)


def main():
    out, n = sys.argv[1], int(sys.argv[2])
    rng = np.random.default_rng(107)
    ac = rng.uniform(-1.25, 1.25, n).astype(f)
    ac[:8] = [1, -1, 0, -0.0, 1.5, -1.5, 0.41421357, -0.99999994]
    y = rng.standard_normal(n).astype(f)
    x = rng.standard_normal(n).astype(f)
    y[:8] = [0, -0.0, 0, -0.0, 1, -1, 3, 1]
    x[:8] = [0, 0, -0.0, -0.0, 0, -0.0, 3, -1]
    quarter = n // 4
    y[8:8 + quarter] *= np.float32(1e-3)  # near the axes
    s = rng.uniform(-40.0, 40.0, n).astype(f)
    s[:6] = [0, 0.78539819, -0.78539819, 2.3561945, 1.5707964, 3.1415927]
    sn, cs = sincos(s)
    with open(out, "wb") as fh:
        fh.write(np.uint64(n).tobytes())
        for arr in (ac, acos(ac), y, x, atan2(y, x), s, sn, cs):
            fh.write(np.ascontiguousarray(arr, dtype=f).tobytes())


if __name__ == "__main__":
    main()
