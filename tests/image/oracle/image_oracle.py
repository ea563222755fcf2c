"""numpy versions of the image library's sampling, colour and coverage rules.

Reads one JSON request on standard input and prints the JSON answer. The
C++ tests ask it for the values they compare against; it shares no code
with the library.
"""
import json
import math
import sys

import numpy as np

f32 = np.float32


def srgb(req):
    v = np.array(req["values"], dtype=np.float64)
    finite = np.nan_to_num(v, nan=-1.0)
    lin = np.where(finite <= 0.04045, finite / 12.92, ((finite + 0.055) / 1.055) ** 2.4)
    enc = np.where(finite <= 0.0031308, finite * 12.92, 1.055 * np.power(np.maximum(finite, 0), 1 / 2.4) - 0.055)
    for arr in (lin, enc):
        arr[finite <= 0] = 0.0
        arr[finite >= 1] = 1.0
    return {"to_linear": lin.tolist(), "to_srgb": enc.tolist()}


def fetch(plane, x, y):
    h, w = plane.shape
    return plane[np.clip(y, 0, h - 1), np.clip(x, 0, w - 1)]


def cubic(p0, p1, p2, p3, t):
    return p1 + 0.5 * t * (p2 - p0 + t * (2 * p0 - 5 * p1 + 4 * p2 - p3 + t * (3 * (p1 - p2) + p3 - p0)))


def sample_plane(plane, x, y, flt):
    ix = np.floor(x).astype(np.int64)
    iy = np.floor(y).astype(np.int64)
    if flt == 0:
        return fetch(plane, ix, iy)
    fx = x - ix
    fy = y - iy
    if flt == 1:
        top = fetch(plane, ix, iy) * (1 - fx) + fetch(plane, ix + 1, iy) * fx
        bot = fetch(plane, ix, iy + 1) * (1 - fx) + fetch(plane, ix + 1, iy + 1) * fx
        return top * (1 - fy) + bot * fy
    rows = [cubic(*(fetch(plane, ix + k, iy + j) for k in (-1, 0, 1, 2)), fx) for j in (-1, 0, 1, 2)]
    return cubic(*rows, fy)


def resample(req):
    sw, sh, dw, dh, flt = req["sw"], req["sh"], req["dw"], req["dh"], req["filter"]
    plane = np.array(req["plane"], dtype=np.float64).reshape(sh, sw)
    # Positions in single precision, as the library forms them.
    sx = f32(sw) / f32(dw)
    sy = f32(sh) / f32(dh)
    cols = np.arange(dw, dtype=np.float32)
    rows = np.arange(dh, dtype=np.float32)
    x = ((cols + f32(0.5)) * sx - f32(0.5)).astype(np.float64)
    y = ((rows + f32(0.5)) * sy - f32(0.5)).astype(np.float64)
    X, Y = np.meshgrid(x, y)
    return {"values": sample_plane(plane, X, Y, flt).ravel().tolist()}


def wrap(x, mode):
    x = np.where(np.isfinite(x), x, 0.0)
    if mode == 0:
        return np.clip(x, 0, 1)
    if mode == 2:
        m = np.mod(x, 2.0)
        m = np.where(m <= 1, m, 2 - m)
        return np.where((x >= 0) & (x <= 1), x, m)
    return np.where((x >= 0) & (x < 1), x, x - np.floor(x))


def uv(req):
    w, h = req["w"], req["h"]
    plane = np.array(req["plane"], dtype=np.float64).reshape(h, w)
    u = wrap(np.array(req["u"], dtype=np.float64), req["wrap_u"])
    v = wrap(np.array(req["v"], dtype=np.float64), req["wrap_v"])
    fy = 1 - v if req["flip"] else v
    gx = (w - 1) * u
    gy = (h - 1) * fy
    if req["filter"] == 0:
        cx = np.minimum(np.floor(gx + 0.5).astype(np.int64), w - 1)
        cy = np.minimum(np.floor(gy + 0.5).astype(np.int64), h - 1)
        return {"values": plane[cy, cx].tolist()}
    ix = np.floor(gx).astype(np.int64)
    iy = np.floor(gy).astype(np.int64)
    ix1 = np.where(ix + 1 < w, ix + 1, ix)
    iy1 = np.where(iy + 1 < h, iy + 1, iy)
    tx = gx - ix
    ty = gy - iy
    top = plane[iy, ix] * (1 - tx) + plane[iy, ix1] * tx
    bot = plane[iy1, ix] * (1 - tx) + plane[iy1, ix1] * tx
    return {"values": (top * (1 - ty) + bot * ty).tolist()}


def coverage(req):
    w, h = req["w"], req["h"]
    px, py = np.meshgrid(np.arange(w) + 0.5, np.arange(h) + 0.5)
    s = req["shape"]
    kind = s["kind"]
    if kind == "circle":
        d = (px - s["cx"]) ** 2 + (py - s["cy"]) ** 2
        m = d <= s["r"] ** 2
    elif kind == "circle_outline":
        half = s["t"] / 2
        inner = max(0.0, s["r"] - half)
        d = (px - s["cx"]) ** 2 + (py - s["cy"]) ** 2
        m = (d <= (s["r"] + half) ** 2) & (d >= inner ** 2)
    elif kind == "ellipse":
        m = (px - s["cx"]) ** 2 / s["rx"] ** 2 + (py - s["cy"]) ** 2 / s["ry"] ** 2 <= 1
    elif kind == "ellipse_outline":
        half = s["t"] / 2
        ox, oy, ix, iy = s["rx"] + half, s["ry"] + half, s["rx"] - half, s["ry"] - half
        dx2, dy2 = (px - s["cx"]) ** 2, (py - s["cy"]) ** 2
        m = dx2 / ox ** 2 + dy2 / oy ** 2 <= 1
        if ix > 0 and iy > 0:
            m &= dx2 / ix ** 2 + dy2 / iy ** 2 >= 1
    elif kind == "capsule":
        ax, ay, bx, by, half = s["x0"], s["y0"], s["x1"], s["y1"], s["width"] / 2
        dx, dy = bx - ax, by - ay
        l2 = dx * dx + dy * dy
        t = np.zeros_like(px) if l2 <= 1e-20 else np.clip(((px - ax) * dx + (py - ay) * dy) / l2, 0, 1)
        m = (px - (ax + t * dx)) ** 2 + (py - (ay + t * dy)) ** 2 <= half * half
    elif kind == "triangle":
        (x0, y0), (x1, y1), (x2, y2) = s["points"]
        e = [(py - ya) * (xb - xa) - (px - xa) * (yb - ya)
             for (xa, ya), (xb, yb) in (((x0, y0), (x1, y1)), ((x1, y1), (x2, y2)), ((x2, y2), (x0, y0)))]
        m = ((e[0] >= 0) & (e[1] >= 0) & (e[2] >= 0)) | ((e[0] <= 0) & (e[1] <= 0) & (e[2] <= 0))
    elif kind == "polygon":
        # Even-odd by counting the edges a ray to the right of the centre
        # crosses (lower end included, upper excluded).
        pts = s["points"]
        m = np.zeros(px.shape, dtype=bool)
        for i in range(len(pts)):
            (xa, ya), (xb, yb) = pts[i - 1], pts[i]
            if ya > yb:
                xa, ya, xb, yb = xb, yb, xa, ya
            if ya == yb:
                continue
            spans = (py >= ya) & (py < yb)
            xc = xa + (xb - xa) * (py - ya) / (yb - ya)
            m ^= spans & (xc > px)
    else:
        raise ValueError(kind)
    return {"mask": m.astype(int).ravel().tolist()}


def main():
    req = json.load(sys.stdin)
    answer = {"srgb": srgb, "resample": resample, "uv": uv, "coverage": coverage}[req["op"]](req)
    json.dump(answer, sys.stdout)


if __name__ == "__main__":
    main()
