#!/usr/bin/env python3
"""Float64 numpy reference of every program op, compared with the float32
results of the evaluator.

Input blocks: "op channels n ch0 ch1 ch2 ch3", then a line of nine params bit
patterns, then per operand a line of ch*n bit patterns (empty when missing),
then a line of channels*n output bit patterns. Output: "ok <blocks>" or one
line per mismatch."""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import noise_oracle  # noqa: E402

F32 = np.float32
(CONST, TEXCOORD, IMAGE, ADD, SUB, MUL, DIV, MOD, POW, MIN, MAX, ATAN2, ABS, FLOOR, CEIL, ROUND, SIGN, SIN, COS,
 TAN, ASIN, ACOS, SQRT, EXP, LN, FRACT, CLAMP, MIX, SMOOTHSTEP, DOT, LENGTH, NORMALIZE, CROSS, SWIZZLE, COMBINE,
 IF_GREATER, IF_GREATER_EQ, IF_EQUAL, SRGB_TO_LINEAR, LINEAR_TO_SRGB, MATRIX3, RGB_TO_HSV, HSV_TO_RGB, NORMAL_MAP,
 NOISE2D, NOISE3D, FRACTAL3D, CELLNOISE2D, CELLNOISE3D, WORLEY2D) = range(50)

EXACT = {CONST, ADD, SUB, MUL, DIV, MIN, MAX, ABS, FLOOR, CEIL, ROUND, SIGN, SQRT, FRACT, CLAMP, SWIZZLE, COMBINE,
         IF_GREATER, IF_GREATER_EQ, IF_EQUAL, CELLNOISE2D, CELLNOISE3D}
TRANSCENDENTAL = {POW, ATAN2, SIN, COS, TAN, ASIN, ACOS, EXP, LN}


def f(v):
    return float(np.float32(v))


def reference(op, channels, n, chs, srcs, params):
    def ch(s, c):
        k = min(c, chs[s] - 1) if chs[s] > 1 else 0
        return srcs[s][k]

    out = np.zeros((channels, n))
    with np.errstate(all="ignore"):
        if op == CONST:
            for c in range(channels):
                out[c] = params[c]
        for c in range(channels):
            a = ch(0, c) if srcs[0] is not None else None
            b = ch(1, c) if srcs[1] is not None else None
            d = ch(2, c) if srcs[2] is not None else None
            if op == ADD: out[c] = a + b
            elif op == SUB: out[c] = a - b
            elif op == MUL: out[c] = a * b
            elif op == DIV: out[c] = np.where(b == 0, 0.0, a / np.where(b == 0, 1, b))
            elif op == MOD: out[c] = np.where(b == 0, 0.0, a - np.floor(a / np.where(b == 0, 1, b)) * b)
            elif op == POW:
                whole = np.floor(b) == b
                out[c] = np.where((a < 0) & ~whole, 0.0, np.power(a, b))
            elif op == MIN: out[c] = np.where(b < a, b, a)
            elif op == MAX: out[c] = np.where(b > a, b, a)
            elif op == ATAN2: out[c] = np.arctan2(a, b)
            elif op == ABS: out[c] = np.abs(a)
            elif op == FLOOR: out[c] = np.floor(a)
            elif op == CEIL: out[c] = np.ceil(a)
            elif op == ROUND:
                m = np.abs(a)
                r = np.rint(m)
                r = r + (m - r == 0.5)
                out[c] = np.copysign(r, a)
            elif op == SIGN: out[c] = np.where(a > 0, 1.0, np.where(a < 0, -1.0, 0.0))
            elif op == SIN: out[c] = np.sin(a)
            elif op == COS: out[c] = np.cos(a)
            elif op == TAN: out[c] = np.tan(a)
            elif op in (ASIN, ACOS):
                x = np.where(a > -1, a, -1.0)
                x = np.where(x < 1, x, 1.0)
                out[c] = np.arcsin(x) if op == ASIN else np.arccos(x)
            elif op == SQRT: out[c] = np.where(a > 0, np.sqrt(np.where(a > 0, a, 0)), 0.0)
            elif op == EXP: out[c] = np.exp(a)
            elif op == LN: out[c] = np.where(a > 0, np.log(np.where(a > 0, a, 1)), -88.0)
            elif op == FRACT: out[c] = a - np.floor(a)
            elif op == CLAMP:
                t = np.where(a < b, b, a)
                out[c] = np.where(d < t, d, t)
            elif op == MIX: out[c] = (b - a) * d + a
            elif op == SMOOTHSTEP:
                t = np.clip((a - b) / np.where(d - b == 0, 1, d - b), 0, 1)
                out[c] = np.where(d <= b, np.where(a < b, 0.0, 1.0), t * t * (3 - 2 * t))
            elif op == SWIZZLE:
                code = int(params[9 + c])
                out[c] = 0.0 if code == 4 else (1.0 if code == 5 else ch(0, code))
            elif op == COMBINE:
                out[c] = srcs[c][0] if srcs[c] is not None else 0.0
            elif op in (IF_GREATER, IF_GREATER_EQ, IF_EQUAL):
                x, y = srcs[0][0], srcs[1][0]
                cond = x > y if op == IF_GREATER else (x >= y if op == IF_GREATER_EQ else x == y)
                out[c] = np.where(cond, ch(2, c), ch(3, c))
            elif op == SRGB_TO_LINEAR:
                out[c] = a if c == 3 else np.where(a <= f(0.04045), a / f(12.92),
                                                    np.power(np.abs((a + f(0.055)) / f(1.055)), f(2.4)))
            elif op == LINEAR_TO_SRGB:
                x = np.maximum(a, 0)
                out[c] = a if c == 3 else np.where(x <= f(0.0031308), f(12.92) * x,
                                                    f(1.055) * np.power(x, f(0.41666666)) - f(0.055))
        if op == DOT:
            k = min(max(chs[0], 1), max(chs[1], 1))
            out[0] = sum(srcs[0][i] * srcs[1][i] for i in range(k))
        elif op == LENGTH:
            out[0] = np.sqrt(sum(srcs[0][i] ** 2 for i in range(max(chs[0], 1))))
        elif op == NORMALIZE:
            v = [ch(0, c) for c in range(channels)]
            s = sum(x * x for x in v)
            fac = np.where(s > f(1e-20), 1 / np.sqrt(np.where(s > 0, s, 1)), 0.0)
            for c in range(channels):
                out[c] = v[c] * fac
        elif op == CROSS:
            a = [ch(0, k) for k in range(3)]
            b = [ch(1, k) for k in range(3)]
            r = [a[1] * b[2] - b[1] * a[2], b[0] * a[2] - a[0] * b[2], b[1] * a[0] - b[0] * a[1]]
            for c in range(min(channels, 3)):
                out[c] = r[c]
        elif op == MATRIX3:
            x, y, z = (ch(0, k) for k in range(3))
            p = params
            r = [p[0] * x + p[1] * y + p[2] * z, p[3] * x + p[4] * y + p[5] * z, p[6] * x + p[7] * y + p[8] * z]
            for c in range(3):
                out[c] = r[c]
            if channels == 4:
                out[3] = ch(0, 3)
        elif op == RGB_TO_HSV:
            r, g, b = (ch(0, k) for k in range(3))
            mx = np.maximum(r, np.maximum(g, b))
            dlt = mx - np.minimum(r, np.minimum(g, b))
            sd = np.where(dlt > 0, dlt, 1)
            h = np.where(r == mx, (g - b) / sd, np.where(g == mx, (b - r) / sd + 2, (r - g) / sd + 4)) / 6
            h = np.where(h < 0, h + 1, h)
            out[0] = np.where(dlt > 0, h, 0.0)
            out[1] = np.where(mx > 0, dlt / np.where(mx > 0, mx, 1), 0.0)
            out[2] = mx
            if channels == 4:
                out[3] = ch(0, 3)
        elif op == HSV_TO_RGB:
            h, s, v = (ch(0, k) for k in range(3))
            hh = (h - np.floor(h)) * 6
            fr = hh - np.floor(hh)
            p, q, t = (1 - s) * v, (1 - s * fr) * v, (1 - (1 - fr) * s) * v
            sector = np.trunc(hh).astype(np.int64) % 6
            table = [(v, t, p), (q, v, p), (p, v, t), (p, q, v), (t, p, v), (v, p, q)]
            for c in range(3):
                out[c] = np.choose(sector, [row[c] for row in table])
            if channels == 4:
                out[3] = ch(0, 3)
        elif op == NORMAL_MAP:
            nx = (srcs[0][0] * 2 - 1) * ch(1, 0)
            ny = (ch(0, 1) * 2 - 1) * ch(1, 1)
            nz = ch(0, 2) * 2 - 1
            ln = np.sqrt(nx * nx + ny * ny + nz * nz)
            ok = ln > f(1e-20)
            sl = np.where(ok, ln, 1)
            out[0], out[1], out[2] = np.where(ok, nx / sl, 0.0), np.where(ok, ny / sl, 0.0), np.where(ok, nz / sl, 1.0)
        elif op in (NOISE2D, NOISE3D, FRACTAL3D, CELLNOISE2D, CELLNOISE3D, WORLEY2D):
            x = srcs[0][0]
            y = srcs[0][1] if chs[0] >= 2 else np.zeros(n)
            three = op in (NOISE3D, FRACTAL3D, CELLNOISE3D)
            z = srcs[0][2] if three and chs[0] >= 3 else np.zeros(n)
            for c in range(channels):
                if op in (NOISE2D, NOISE3D):
                    out[c] = noise_oracle.gradient(x, y, z, c)
                elif op == FRACTAL3D:
                    octaves = min(max(int(params[1]), 1), 16)
                    total, fq, g = np.zeros(n), 1.0, 1.0
                    for _ in range(octaves):
                        total = total + noise_oracle.gradient(fq * x, fq * y, fq * z, c) * g
                        fq *= params[2]
                        g *= params[3]
                    out[c] = total
                elif op in (CELLNOISE2D, CELLNOISE3D):
                    out[c] = noise_oracle.cell(x, y, z, op == CELLNOISE3D, c)
                else:
                    out[c] = noise_oracle.worley(x, y, params[0])
    return out


def ordered(v):
    i = np.asarray(v, dtype=np.float32).view(np.int32).astype(np.int64)
    return np.where(i < 0, -(i & 0x7FFFFFFF), i)


def main():
    lines = sys.stdin.read().split("\n")
    at, blocks, bad = 0, 0, []
    while at < len(lines):
        head = lines[at].split()
        if not head:
            at += 1
            continue
        op, channels, n = int(head[0]), int(head[1]), int(head[2])
        chs = [int(t) for t in head[3:7]]
        params = [float(x) for x in np.array([int(t) for t in lines[at + 1].split()], dtype=np.uint32).view(F32)]
        swz = [int(t) for t in lines[at + 2].split()]
        params = params + swz
        srcs = []
        for s in range(4):
            t = lines[at + 3 + s].split()
            if t:
                v = np.array([int(x) for x in t], dtype=np.uint32).view(F32).astype(np.float64)
                srcs.append(v.reshape(chs[s], n))
            else:
                srcs.append(None)
        got = np.array([int(x) for x in lines[at + 7].split()], dtype=np.uint32).view(F32).reshape(channels, n)
        at += 8
        blocks += 1
        ref = reference(op, channels, n, chs, srcs, params)
        ref32 = ref.astype(np.float32)
        for c in range(channels):
            for i in range(n):
                g, r, r64 = got[c, i], ref32[c, i], ref[c, i]
                if np.isnan(g) and np.isnan(r):
                    continue
                if op in EXACT:
                    same = g.view(np.uint32) == r.view(np.uint32) or (g == 0 and r == 0)
                elif op in TRANSCENDENTAL:
                    same = (g == r) or (np.isfinite(g) and np.isfinite(r) and abs(int(ordered(g)) - int(ordered(r))) <= 2)
                else:
                    same = (g == r) or (np.isfinite(g) and abs(float(g) - r64) <= 1e-5 * max(1.0, abs(r64)))
                if not same:
                    bad.append("op %d channel %d texel %d: got %r reference %r" % (op, c, i, float(g), r64))
    if bad:
        sys.stdout.write("\n".join(bad[:40]) + "\n")
    else:
        sys.stdout.write("ok %d\n" % blocks)


if __name__ == "__main__":
    main()
