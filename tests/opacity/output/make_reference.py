#!/usr/bin/env python3
"""Writes the disk masks under data/ with ImageMagick (anti-aliased and
not) and the area inside skimage's find_contours at level 127.5 of each,
the oracles of the whole-cut area test.

  /usr/bin/python3 tests/opacity/output/make_reference.py

data/disks.txt: one line per mask: file, radius, contour area (pixels^2).
"""
import pathlib
import subprocess

import numpy as np
from skimage import io, measure

HERE = pathlib.Path(__file__).resolve().parent / "data"
SIZE, CX, CY, R = 128, 64, 64, 40


def area(contour):
    y, x = contour[:, 0], contour[:, 1]
    return 0.5 * abs(np.dot(x, np.roll(y, -1)) - np.dot(y, np.roll(x, -1)))


def main():
    HERE.mkdir(exist_ok=True)
    lines = []
    for name, aa in (("disk_aa.pgm", "-antialias"), ("disk_hard.pgm", "+antialias")):
        path = HERE / name
        subprocess.run(["convert", "-size", f"{SIZE}x{SIZE}", "xc:black", aa, "-fill", "white", "-draw",
                        f"circle {CX},{CY} {CX + R},{CY}", "-depth", "8", "-compress", "none", f"pgm:{path}"],
                       check=True)
        image = io.imread(path).astype(float)
        contours = measure.find_contours(image, 127.5)
        total = sum(area(c) for c in contours)
        lines.append(f"{name} {R} {total:.6f}")
    (HERE / "disks.txt").write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
