#!/usr/bin/python3
"""Writes pack_reference.txt: bundle sections packed by a float32 port of the
section packing written from its description, one case per line:
  n tightness seed | u v radius held (n each) | packed u v (n each)

Run with the system python3 that has numpy:
  /usr/bin/python3 tests/cables/wrap_solve/make_pack_reference.py
"""
import pathlib

import numpy as np

f32 = np.float32
M64 = (1 << 64) - 1


def sm(x):
    z = (x + 0x9E3779B97F4A7C15) & M64
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
    return z ^ (z >> 31)


def unit(z):
    return f32(z >> 40) * f32(1.0 / 16777216.0)


def part(u, v, held, i, j, dx, dy, push):
    if held[j]:
        u[i] += dx * push
        v[i] += dy * push
    elif held[i]:
        u[j] -= dx * push
        v[j] -= dy * push
    else:
        h = push * f32(0.5)
        u[i] += dx * h
        v[i] += dy * h
        u[j] -= dx * h
        v[j] -= dy * h


def sweep(u, v, r, held, apart, seeded, seed):
    n = len(u)
    for j in range(n):
        for i in range(j + 1, n):
            if held[i] and held[j]:
                continue
            target = f32(apart) * (r[i] + r[j])
            dx = u[i] - u[j]
            dy = v[i] - v[j]
            d = np.sqrt(dx * dx + dy * dy)
            if d >= target:
                continue
            if d < f32(1e-7):
                if not seeded:
                    continue
                key = (sm(sm(j) ^ seed) + i * 0xD6E8FEB86659FD93) & M64
                a = f32(2 * np.pi) * unit(sm(key))
                part(u, v, held, i, j, np.cos(a), np.sin(a), target)
            else:
                part(u, v, held, i, j, dx / d, dy / d, target - d)


def pack(u, v, r, held, t, seed):
    u = u.copy()
    v = v.copy()
    n = len(u)
    if n <= 1:
        if n == 1 and not held[0]:
            u[0] *= f32(1) - t
            v[0] *= f32(1) - t
        return u, v
    u0, v0 = u.copy(), v.copy()
    for rnd in range(90):
        if rnd < 70:
            w = [f32(1000) if held[i] else r[i] * r[i] for i in range(n)]
            sw = su = sv = f32(0)
            for i in range(n):
                sw += w[i]
                su += w[i] * u[i]
                sv += w[i] * v[i]
            cu, cv = su / sw, sv / sw
            for i in range(n):
                if not held[i]:
                    u[i] += (cu - u[i]) * f32(0.12)
                    v[i] += (cv - v[i]) * f32(0.12)
        for _ in range(3):
            sweep(u, v, r, held, 1.01, True, seed)
    for i in range(n):
        if held[i]:
            u[i], v[i] = u0[i], v0[i]
        else:
            u[i] = u0[i] + (u[i] - u0[i]) * t
            v[i] = v0[i] + (v[i] - v0[i]) * t
    for _ in range(12):
        sweep(u, v, r, held, 1.005, False, seed)
    return u, v


rng = np.random.default_rng(161)
lines = []
for case in range(36):
    n = int(rng.integers(2, 13))
    t = f32([0.0, 1.0, 0.6][case % 3])
    seed = int(rng.integers(0, 1 << 63)) * 2 + 1
    u = rng.uniform(-0.05, 0.05, n).astype(f32)
    v = rng.uniform(-0.05, 0.05, n).astype(f32)
    r = rng.uniform(0.003, 0.02, n).astype(f32)
    held = [0] * n
    if case % 4 == 1:
        held[int(rng.integers(0, n))] = 1  # one held centre
    if case % 4 == 3:
        held[0] = held[n - 1] = 1  # two held, maybe overlapping
    if case % 6 == 2:
        u[1], v[1] = u[0], v[0]  # coincident centres part by the seed
    pu, pv = pack(u, v, r, held, t, seed)
    fields = [str(n), repr(float(t)), str(seed), "|"]
    fields += [repr(float(x)) for x in u] + [repr(float(x)) for x in v] + [repr(float(x)) for x in r]
    fields += [str(h) for h in held] + ["|"]
    fields += [repr(float(x)) for x in pu] + [repr(float(x)) for x in pv]
    lines.append(" ".join(fields))
out = pathlib.Path(__file__).with_name("pack_reference.txt")
out.write_text("\n".join(lines) + "\n")
