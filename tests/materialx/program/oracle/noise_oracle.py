#!/usr/bin/env python3
"""The program noise (lattice hash, gradient, cell and Worley) written again
in numpy float32/uint32, vectorised over the points of each block.

Input blocks: "<kind> <channel> <count>" then count lines of four float32 bit
patterns (x, y, z, jitter). Output: one float32 bit pattern per point."""
import sys

import numpy as np

F = np.float32
U = np.uint32


def hash32(v):
    v = v ^ (v >> U(16))
    v = v * U(0x7FEB352D)
    v = v ^ (v >> U(15))
    v = v * U(0x846CA68B)
    v = v ^ (v >> U(16))
    return v


def lattice(f):
    """floor(f) as int32 with saturation (NaN 0), viewed as uint32."""
    f = np.floor(f).astype(np.float64)
    i = np.where(np.isnan(f), 0.0, np.clip(f, -2147483648.0, 2147483647.0))
    return i.astype(np.int64).astype(np.uint32)


def gradient(x, y, z, channel):
    ix, iy = lattice(x), lattice(y)
    izc = lattice(z) + U(131 * channel)
    fx, fy, fz = x - np.floor(x), y - np.floor(y), z - np.floor(z)
    corners = []
    for k in range(8):
        dx, dy, dz = k & 1, (k >> 1) & 1, (k >> 2) & 1
        h = hash32((izc + U(dz)) * U(83492791))
        h = hash32(((iy + U(dy)) * U(19349663)) ^ h)
        h = hash32(((ix + U(dx)) * U(73856093)) ^ h)
        X, Y, Z = fx - F(dx), fy - F(dy), fz - F(dz)
        table = [X + Y, -X + Y, X - Y, -X - Y, X + Z, -X + Z, X - Z, -X - Z,
                 Y + Z, -Y + Z, Y - Z, -Y - Z, X + Y, -X + Y, -Y + Z, -Y - Z]
        sel = (h & U(15)).astype(np.int64)
        corners.append(np.choose(sel, table))

    def fade(t):
        return ((F(6) * t - F(15)) * t + F(10)) * (t * t * t)

    def lerp(p, q, t):
        return (q - p) * t + p

    ux, uy, uz = fade(fx), fade(fy), fade(fz)
    x00, x10 = lerp(corners[0], corners[1], ux), lerp(corners[2], corners[3], ux)
    x01, x11 = lerp(corners[4], corners[5], ux), lerp(corners[6], corners[7], ux)
    y0, y1 = lerp(x00, x10, uy), lerp(x01, x11, uy)
    return lerp(y0, y1, uz) * F(0.97)


def cell(x, y, z, three_d, channel):
    iz = lattice(z) if three_d else np.zeros_like(lattice(x))
    h = hash32(iz * U(83492791) - U(channel) * U(31921817))
    h = hash32((lattice(y) * U(19349663)) ^ h)
    h = hash32((lattice(x) * U(73856093)) ^ h)
    return (h & U(0xFFFFFF)).astype(F) / F(16777215.0)


def worley(x, y, jitter):
    bx = lattice(x).astype(np.int32).astype(np.int64)
    by = lattice(y).astype(np.int32).astype(np.int64)
    best = np.full(x.shape, F(1e9), dtype=F)
    for oy in (-1, 0, 1):
        cy = by + oy
        hr = hash32((cy.astype(np.uint32) * U(19349663)) ^ U(0x531EB99C))
        for ox in (-1, 0, 1):
            cx = bx + ox
            h = hash32((cx.astype(np.uint32) * U(73856093)) ^ hr)
            px = cx.astype(F) + F(0.5) + ((h & U(0xFFFF)).astype(F) / F(65535) - F(0.5)) * jitter
            py = cy.astype(F) + F(0.5) + ((h >> U(16)).astype(F) / F(65535) - F(0.5)) * jitter
            dx, dy = px - x, py - y
            d = dx * dx + dy * dy
            best = np.where(d < best, d, best)
    return np.sqrt(best)


def main():
    np.seterr(all="ignore")
    lines = sys.stdin.read().split("\n")
    at = 0
    out = []
    while at < len(lines):
        head = lines[at].split()
        at += 1
        if not head:
            continue
        kind, channel, count = head[0], int(head[1]), int(head[2])
        bits = np.array([[int(t) for t in lines[at + i].split()] for i in range(count)], dtype=np.uint32)
        at += count
        x, y, z, j = (bits[:, k].view(F) for k in range(4))
        if kind == "noise2d":
            v = gradient(x, y, np.zeros_like(x), channel)
        elif kind == "noise3d":
            v = gradient(x, y, z, channel)
        elif kind == "cell2d":
            v = cell(x, y, z, False, channel)
        elif kind == "cell3d":
            v = cell(x, y, z, True, channel)
        else:
            v = worley(x, y, j)
        out.extend(int(b) for b in v.astype(F).view(np.uint32))
    sys.stdout.write("\n".join(str(b) for b in out) + "\n")


if __name__ == "__main__":
    main()
