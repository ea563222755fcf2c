#!/usr/bin/env python3
"""A float32 model of the field-aligned remesher's kernels and of PCG32.

Writes random inputs and the model's results to the file named on the
command line, every array as raw 4-byte values in the order below. Each
formula takes its operands in the order the remesher's definitions give
(dot products left to right, no fused multiply-add), so the C++ kernels
must agree bit for bit.
"""
import sys

import numpy as np

f32 = np.float32
N = 100000


def dot(a, b):
    return (a[:, 0] * b[:, 0] + a[:, 1] * b[:, 1]) + a[:, 2] * b[:, 2]


def cross(a, b):
    return np.stack([a[:, 1] * b[:, 2] - a[:, 2] * b[:, 1],
                     a[:, 2] * b[:, 0] - a[:, 0] * b[:, 2],
                     a[:, 0] * b[:, 1] - a[:, 1] * b[:, 0]], axis=1)


def col(s):
    return s[:, None]


def rotate60(v, n):
    c = cross(n, v)
    d = dot(v, n)
    return f32(0.8660254) * c + f32(0.5) * (v + col(d) * n)


def frame(n):
    big_x = np.abs(n[:, 0]) > np.abs(n[:, 1])
    with np.errstate(invalid="ignore", divide="ignore"):
        lx = np.sqrt(n[:, 0] * n[:, 0] + n[:, 2] * n[:, 2])
        ly = np.sqrt(n[:, 1] * n[:, 1] + n[:, 2] * n[:, 2])
        tx = np.stack([n[:, 2] / lx, np.zeros(len(n), f32), -n[:, 0] / lx], axis=1)
        ty = np.stack([np.zeros(len(n), f32), n[:, 2] / ly, -n[:, 1] / ly], axis=1)
    t = np.where(big_x[:, None], tx, ty).astype(f32)
    return cross(t, n), t


def round_half_away(x):
    r = np.trunc(x)
    return np.where(np.abs(x - r) >= f32(0.5), r + np.copysign(f32(1), x), r).astype(f32)


def to_i32(x):
    x = np.nan_to_num(x, nan=0.0, posinf=2147483520.0, neginf=-2147483648.0)
    return np.clip(x, -2147483648.0, 2147483520.0).astype(np.int32)


def lattice4(o, q, n, p, s, inv, rounding):
    t = cross(n, q)
    d = p - o
    a = rounding(dot(d, q) * inv)
    b = rounding(dot(d, t) * inv)
    return o + col(s) * (col(a) * q + col(b) * t), a, b


def lattice3(o, q, n, p, s, inv):
    q2 = rotate60(q, n)
    d = p - o
    a = dot(d, q)
    b = dot(d, q2)
    i = np.floor((f32(4) * a - f32(2) * b) * f32(0.33333334) * inv)
    j = np.floor((f32(4) * b - f32(2) * a) * f32(0.33333334) * inv)
    return o + col(s) * (col(i) * q + col(j) * q2), i, j


def middle_point(pi, ni, pj, nj):
    dij = pj - pi
    D = dot(ni, dij)
    B = -dot(nj, dij)
    E = dot(ni, nj)
    F = f32(1) / ((f32(1) - E * E) + f32(1e-4))
    li = f32(2) * (D - B * E) * F
    lj = f32(2) * (B - D * E) * F
    return f32(0.5) * (pi + pj) - f32(0.25) * (col(li) * ni + col(lj) * nj)


def choose(A, B):
    best = np.full(N, -np.inf, f32)
    ba = np.zeros(N, np.int32)
    bb = np.zeros(N, np.int32)
    for a in range(len(A)):
        for b in range(len(B)):
            score = np.abs(dot(A[a], B[b]))
            better = score > best
            best = np.where(better, score, best)
            ba = np.where(better, a, ba)
            bb = np.where(better, b, bb)
    Aa = np.choose(ba[:, None], A)
    Bb = np.choose(bb[:, None], B)
    return ba, bb, Aa, Bb, dot(Aa, Bb)


def corners(base, q, t, s):
    return [base + (f32(i & 1) * q + f32((i >> 1) & 1) * t) * col(s) for i in range(4)]


def closest(c0, c1, start):
    best = np.full(N, np.inf, f32)
    bi = np.full(N, start, np.int32)
    bj = np.full(N, start, np.int32)
    for i in range(4):
        for j in range(4):
            d = c0[i] - c1[j]
            cost = dot(d, d)
            better = cost < best
            best = np.where(better, cost, best)
            bi = np.where(better, i, bi)
            bj = np.where(better, j, bj)
    return bi, bj, best


def index_corners(o, q, t, u, v, s):
    return [o + ((u + (i & 1)).astype(f32)[:, None] * q + (v + ((i >> 1) & 1)).astype(f32)[:, None] * t) * col(s)
            for i in range(4)]


MASK = (1 << 64) - 1
MULT = 0x5851F42D4C957F2D
INC = 0xDA3E39CB94B95BDB


def pcg_next(state):
    old = state[0]
    state[0] = (old * MULT + INC) & MASK
    xs = (((old >> 18) ^ old) >> 27) & 0xFFFFFFFF
    rot = old >> 59
    return ((xs >> rot) | (xs << ((-rot) & 31))) & 0xFFFFFFFF


def pcg_advance(state, steps):
    cur_mult, cur_plus, acc_mult, acc_plus = MULT, INC, 1, 0
    while steps > 0:
        if steps & 1:
            acc_mult = (acc_mult * cur_mult) & MASK
            acc_plus = (acc_plus * cur_mult + cur_plus) & MASK
        cur_plus = ((cur_mult + 1) * cur_plus) & MASK
        cur_mult = (cur_mult * cur_mult) & MASK
        steps >>= 1
    state[0] = (acc_mult * state[0] + acc_plus) & MASK


def unit(v):
    return (v / np.linalg.norm(v, axis=1, keepdims=True)).astype(f32)


def main():
    rng = np.random.default_rng(148)
    n0 = unit(rng.normal(size=(N, 3)))
    n1 = unit(n0 + 0.3 * rng.normal(size=(N, 3)))
    q0 = unit(np.cross(n0, rng.normal(size=(N, 3))))
    q1 = unit(np.cross(n1, rng.normal(size=(N, 3))))
    p0 = rng.uniform(-2, 2, size=(N, 3)).astype(f32)
    p1 = (p0 + rng.uniform(-0.5, 0.5, size=(N, 3))).astype(f32)
    o0 = (p0 + rng.uniform(-0.5, 0.5, size=(N, 3))).astype(f32)
    o1 = (p1 + rng.uniform(-0.5, 0.5, size=(N, 3))).astype(f32)
    s = rng.uniform(0.1, 2.0, size=N).astype(f32)
    inv = (f32(1) / s).astype(f32)
    out = [p0, n0, q0, o0, p1, n1, q1, o1, s, inv]

    fs, ft = frame(n0)
    out += [rotate60(q0, n0), fs, ft]
    f4, _, _ = lattice4(o0, q0, n0, p0, s, inv, np.floor)
    r4, _, _ = lattice4(o0, q0, n0, p0, s, inv, round_half_away)
    _, fa, fb = lattice4(o0, q0, n0, p0, s, inv, np.floor)
    f3, i3, j3 = lattice3(o0, q0, n0, p0, s, inv)
    out += [f4, r4, np.stack([to_i32(fa), to_i32(fb)], axis=1), f3, np.stack([to_i32(i3), to_i32(j3)], axis=1)]
    m = middle_point(p0, n0, p1, n1)
    out.append(m)

    ba, bb, Aa, Bb, d = choose([q0, cross(n0, q0)], [q1, cross(n1, q1)])
    out.append(np.concatenate([Aa, np.copysign(f32(1), d)[:, None] * Bb], axis=1))
    out.append(np.stack([ba, np.where(d < 0, bb + 2, bb)], axis=1).astype(np.int32))
    _, _, Aa6, Bb6, d6 = choose([rotate60(q0, -n0), q0, rotate60(q0, n0)], [rotate60(q1, -n1), q1, rotate60(q1, n1)])
    out.append(np.concatenate([Aa6, np.copysign(f32(1), d6)[:, None] * Bb6], axis=1))

    t0, t1 = cross(n0, q0), cross(n1, q1)
    g0, _, _ = lattice4(o0, q0, n0, m, s, inv, np.floor)
    g1, _, _ = lattice4(o1, q1, n1, m, s, inv, np.floor)
    c0, c1 = corners(g0, q0, t0, s), corners(g1, q1, t1, s)
    bi, bj, _ = closest(c0, c1, 0)
    out.append(np.concatenate([np.choose(bi[:, None], c0), np.choose(bj[:, None], c1)], axis=1))

    _, u0, v0 = lattice4(o0, q0, n0, m, s, inv, np.floor)
    _, u1, v1 = lattice4(o1, q1, n1, m, s, inv, np.floor)
    u0, v0, u1, v1 = to_i32(u0), to_i32(v0), to_i32(u1), to_i32(v1)
    bi, bj, err = closest(index_corners(o0, q0, t0, u0, v0, s), index_corners(o1, q1, t1, u1, v1, s), 3)
    out.append(np.stack([u0 + (bi & 1), v0 + ((bi >> 1) & 1), u1 + (bj & 1), v1 + ((bj >> 1) & 1)], axis=1)
               .astype(np.int32))
    out.append(err)

    r0, r1 = rotate60(q0, n0), rotate60(q1, n1)
    h0, _, _ = lattice3(o0, q0, n0, m, s, inv)
    h1, _, _ = lattice3(o1, q1, n1, m, s, inv)
    c0, c1 = corners(h0, q0, r0, s), corners(h1, q1, r1, s)
    bi, bj, _ = closest(c0, c1, 3)
    out.append(np.concatenate([np.choose(bi[:, None], c0), np.choose(bj[:, None], c1)], axis=1))
    _, a0, b0 = lattice3(o0, q0, n0, m, s, inv)
    _, a1, b1 = lattice3(o1, q1, n1, m, s, inv)
    a0, b0, a1, b1 = to_i32(a0), to_i32(b0), to_i32(a1), to_i32(b1)
    bi, bj, err = closest(index_corners(o0, q0, r0, a0, b0, s), index_corners(o1, q1, r1, a1, b1, s), 3)
    out.append(np.stack([a0 + (bi & 1), b0 + ((bi >> 1) & 1), a1 + (bj & 1), b1 + ((bj >> 1) & 1)], axis=1)
               .astype(np.int32))
    out.append(err)

    state = [0x853C49E6748FEA9B]
    seq = [pcg_next(state) for _ in range(1000)]
    jumps = []
    for k in (0, 1, 5, 999, 123456789, (1 << 40) + 3):
        st = [0x853C49E6748FEA9B]
        pcg_advance(st, k)
        jumps.append(pcg_next(st))
    st = [0x853C49E6748FEA9B]
    bounded = []
    for b in range(1, 101):
        threshold = ((1 << 32) - b) % b
        while True:
            r = pcg_next(st)
            if r >= threshold:
                bounded.append(r % b)
                break
    out.append(np.array(seq + jumps + bounded, np.uint32))

    with open(sys.argv[1], "wb") as f:
        for a in out:
            f.write(np.ascontiguousarray(a).tobytes())


if __name__ == "__main__":
    main()
