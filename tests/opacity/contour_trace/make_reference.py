#!/usr/bin/env python3
"""Writes data/field_contours.txt: scikit-image's find_contours at 0.5 of
the alpha field below, the oracle of the contour trace.

  /usr/bin/python3 tests/opacity/contour_trace/make_reference.py

The test builds the same field in C++ (Field() in contour_trace_oracle_test.cpp).
Each contour is a line "contour <n>" followed by n lines "row col", in
scikit-image's frame (texel centres at whole numbers).
"""
import math
import pathlib

import numpy as np
from skimage import measure

W, H = 96, 80


def field():
    v = np.zeros((H, W), dtype=np.float32)
    for y in range(H):
        for x in range(W):
            a = 0.5 + 0.35 * math.sin(x * 0.21) * math.cos(y * 0.17) + 0.25 * math.sin((x + y) * 0.09)
            fade = max(0.0, min(1.0, x / 6.0, y / 6.0, (W - 1 - x) / 6.0, (H - 1 - y) / 6.0))
            v[y, x] = np.float32(a * fade)
    return v


def main():
    out = []
    for c in measure.find_contours(field(), 0.5):
        out.append(f"contour {len(c)}")
        out.extend(f"{r:.9g} {col:.9g}" for r, col in c)
    path = pathlib.Path(__file__).resolve().parent / "data" / "field_contours.txt"
    path.write_text("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
