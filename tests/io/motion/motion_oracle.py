#!/usr/bin/env python3
"""Outside answers for the motion tests, in numpy and scipy.

Usage: motion_oracle.py MODE IN OUT. IN and OUT are raw little-endian
arrays; the test writes IN and reads OUT.
  trs     IN: float32 rows (t3, q4, s3). OUT: float64 rows of the 3x4 matrix
          T R S (scipy's Rotation, column vectors), then the unit quaternion.
  inv     IN: float64 rows of 16 (row-major). OUT: numpy.linalg.inv, rows of 16.
  sample  IN: float64 header (interp, components, keys, quat, samples), then
          key times, values (cubic: in-tangent, value, out-tangent per key),
          then sample times. OUT: float64 rows of `components`.
"""
import sys

import numpy as np
from scipy.spatial.transform import Rotation


def trs(data):
    rows = data.reshape(-1, 10).astype(np.float64)
    t, q, s = rows[:, 0:3], rows[:, 3:7], rows[:, 7:10]
    r = Rotation.from_quat(q).as_matrix()  # normalises q itself
    m = np.zeros((len(rows), 3, 4))
    m[:, :, :3] = r * s[:, None, :]
    m[:, :, 3] = t
    unit = Rotation.from_quat(q).as_quat()
    return np.concatenate([m.reshape(-1, 12), unit], axis=1)


def slerp(a, b, t):
    d = np.sum(a * b, axis=1)
    b = np.where((d < 0)[:, None], -b, b)
    d = np.abs(d)
    angle = np.arccos(np.clip(d, -1, 1))
    with np.errstate(invalid="ignore", divide="ignore"):
        wa = np.sin((1 - t) * angle) / np.sin(angle)
        wb = np.sin(t * angle) / np.sin(angle)
    near = d > 0.9995
    wa = np.where(near, 1 - t, wa)
    wb = np.where(near, t, wb)
    out = wa[:, None] * a + wb[:, None] * b
    return out / np.linalg.norm(out, axis=1)[:, None]


def sample(data):
    interp, comps, keys, quat, n = (int(v) for v in data[:5])
    pos = 5
    q = data[pos:pos + keys]
    pos += keys
    per = 3 if interp == 2 else 1
    vals = data[pos:pos + keys * comps * per].reshape(keys, per, comps)
    pos += keys * comps * per
    x = data[pos:pos + n]
    value = vals[:, 1 if per == 3 else 0, :]
    if keys == 1:
        out = np.repeat(value[:1], n, axis=0)
    else:
        # Segment i holds q[i] <= x < q[i+1]; clamped at both ends.
        i = np.clip(np.searchsorted(q, x, side="right") - 1, 0, keys - 2)
        f = (x - q[i]) / (q[i + 1] - q[i])
        before = ~(x > q[0])
        after = x >= q[-1]
        f = np.where(before, 0.0, np.where(after, 1.0, f))
        if interp == 0:
            k = np.where(after, keys - 1, i)
            out = value[k]
        elif interp == 2:
            d = (q[i + 1] - q[i])[:, None]
            t = f[:, None]
            h00 = 2 * t**3 - 3 * t**2 + 1
            h10 = t**3 - 2 * t**2 + t
            h01 = 3 * t**2 - 2 * t**3
            h11 = t**3 - t**2
            out = h00 * value[i] + h10 * d * vals[i, 2] + h01 * value[i + 1] + h11 * d * vals[i + 1, 0]
            out = np.where(before[:, None], value[0], np.where(after[:, None], value[-1], out))
        elif quat:
            out = slerp(value[i], value[i + 1], f)
        else:
            out = value[i] + (value[i + 1] - value[i]) * f[:, None]
    if quat and interp == 2:
        out = out / np.linalg.norm(out, axis=1)[:, None]
    return out


def main():
    mode, src, dst = sys.argv[1:4]
    if mode == "trs":
        out = trs(np.fromfile(src, dtype="<f4"))
    elif mode == "inv":
        out = np.linalg.inv(np.fromfile(src, dtype="<f8").reshape(-1, 4, 4)).reshape(-1, 16)
    elif mode == "sample":
        out = sample(np.fromfile(src, dtype="<f8"))
    else:
        raise SystemExit("unknown mode " + mode)
    np.ascontiguousarray(out, dtype="<f8").tofile(dst)


if __name__ == "__main__":
    main()
