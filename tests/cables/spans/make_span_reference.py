#!/usr/bin/env python3
"""Writes span_reference.txt: 200 random hanging spans and their points,
the catenary in double with scipy's brentq, for the span tests.

Each span hangs in the plane of its level chord direction and a random
unit up vector. w solves sinh(w)/w = sqrt(L^2 - g^2) / r by brentq; the
lowest point's level offset follows from g / L = tanh((r/2 - xm) / a); each
arc length s is found by a second brentq on the closed-form arc length, so
the positions do not reuse the span's own inversion.

Line format: "sx sy sz ex ey ez ux uy uz length", then 19 lines "s px py pz"
(s = 0, the 17 inner arc lengths, s = length), 17 significant digits.
Run: /usr/bin/python3 make_span_reference.py > span_reference.txt
"""
import math
import random

from scipy.optimize import brentq

COUNT = 200
SAMPLES = 17


def unit(v):
    n = math.sqrt(sum(c * c for c in v))
    return [c / n for c in v]


def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def main():
    rng = random.Random(154)
    out = []
    for _ in range(COUNT):
        up = unit([rng.gauss(0, 1) for _ in range(3)])
        side = unit(cross(up, unit([rng.gauss(0, 1) for _ in range(3)])))
        run = rng.uniform(0.5, 4.0)
        rise = rng.uniform(-2.0, 2.0) * run
        start = [rng.uniform(-2.0, 2.0) for _ in range(3)]
        end = [start[k] + run * side[k] + rise * up[k] for k in range(3)]
        # The chord and the rise as the float span will see them.
        start = [float('%.9g' % c) for c in start]
        end = [float('%.9g' % c) for c in end]
        d = [end[k] - start[k] for k in range(3)]
        g = sum(d[k] * up[k] for k in range(3))
        lev = [d[k] - g * up[k] for k in range(3)]
        r = math.sqrt(sum(c * c for c in lev))
        across = [c / r for c in lev]
        chord = math.sqrt(sum(c * c for c in d))
        length = float('%.9g' % (chord * rng.uniform(1.001, 21.0)))
        u = math.sqrt(length * length - g * g) / r
        w = brentq(lambda w: math.sinh(w) / w - u, 1e-9, 60.0, xtol=1e-15, rtol=1e-15)
        a = r / (2.0 * w)
        xm = r / 2.0 - a * math.atanh(g / length)
        arc0 = math.sinh(-xm / a)

        def point(s):
            if s <= 0.0:
                x = 0.0
            elif s >= length:
                x = r
            else:
                x = brentq(lambda x: a * (math.sinh((x - xm) / a) - arc0) - s, 0.0, r, xtol=1e-15, rtol=1e-15)
            y = a * (math.cosh((x - xm) / a) - math.cosh(-xm / a))
            return [start[k] + x * across[k] + y * up[k] for k in range(3)]

        out.append(' '.join('%.17g' % v for v in start + end + up + [length]))
        ss = [0.0] + [length * (i + 1) / (SAMPLES + 1) for i in range(SAMPLES)] + [length]
        for s in ss:
            out.append(' '.join('%.17g' % v for v in [s] + point(s)))
    print('\n'.join(out))


if __name__ == '__main__':
    main()
