#!/usr/bin/env python3
"""Writes the masks under data/ and ImageMagick's connected components of
each (4 and 8), the oracle of the island labelling.

  python3 tests/opacity/trace/make_reference.py

Each <name>.pgm is a binary 8-bit mask (0 or 255); <name>.cc holds one line
per white component: connectivity, area, width, height, x, y; <name>.hull
holds OpenCV's convex hull of the corners of every white pixel, one x y
corner a line (python3-opencv, so run it with /usr/bin/python3).
"""
import math
import pathlib
import re
import subprocess

HERE = pathlib.Path(__file__).resolve().parent / "data"
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"


def write_pgm(path, w, h, on):
    data = bytes(255 if on(x, y) else 0 for y in range(h) for x in range(w))
    path.write_bytes(b"P5\n%d %d\n255\n" % (w, h) + data)


def disks(x, y):
    for cx, cy, r in ((20, 20, 12.5), (60, 24, 7.3), (40, 64, 20.0), (84, 80, 3.2)):
        if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
            return True
    return False


def rings(x, y):
    for cx, cy, r0, r1 in ((30, 30, 8, 20), (70, 66, 4, 12), (24, 76, 10.5, 12.5)):
        d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
        if r0 <= d <= r1:
            return True
    return False


def checker(x, y):
    # one-pixel squares in the middle, two-pixel ones around them
    if 16 <= x < 48 and 16 <= y < 48:
        return (x + y) % 2 == 0
    return (x // 2 + y // 2) % 2 == 0


def main():
    HERE.mkdir(exist_ok=True)
    write_pgm(HERE / "disks.pgm", 96, 96, disks)
    write_pgm(HERE / "rings.pgm", 96, 96, rings)
    write_pgm(HERE / "checker.pgm", 64, 64, checker)
    subprocess.run(["convert", "-size", "128x48", "xc:black", "-fill", "white", "-font", FONT, "-pointsize", "36",
                    "-annotate", "+4+38", "Ag8%", "-colorspace", "gray", "-threshold", "50%", "-depth", "8",
                    str(HERE / "glyphs.pgm")], check=True)
    subprocess.run(["convert", "-seed", "5", "-size", "96x96", "plasma:fractal", "-colorspace", "gray",
                    "-threshold", "50%", "-depth", "8", str(HERE / "plasma.pgm")], check=True)
    row = re.compile(r"^\s*\d+: (\d+)x(\d+)\+(\d+)\+(\d+) \S+ (\d+) (\S+)")
    for pgm in sorted(HERE.glob("*.pgm")):
        lines = []
        for conn in (4, 8):
            out = subprocess.run(["convert", str(pgm), "-define", "connected-components:verbose=true",
                                  "-connected-components", str(conn), "null:"],
                                 check=True, capture_output=True, text=True).stdout
            for line in out.splitlines():
                m = row.match(line)
                if m and m.group(6) in ("gray(255)", "white", "srgb(255,255,255)"):
                    w, h, x, y, area = (int(m.group(i)) for i in range(1, 6))
                    lines.append(f"{conn} {area} {w} {h} {x} {y}")
        pgm.with_suffix(".cc").write_text("\n".join(lines) + "\n")
    write_hulls()


def write_hulls():
    import cv2
    import numpy as np
    for pgm in sorted(HERE.glob("*.pgm")):
        image = cv2.imread(str(pgm), cv2.IMREAD_GRAYSCALE)
        ys, xs = np.nonzero(image)
        corners = np.concatenate([np.stack([xs + dx, ys + dy], axis=1) for dx in (0, 1) for dy in (0, 1)])
        hull = cv2.convexHull(corners.astype(np.int32).reshape(-1, 1, 2)).reshape(-1, 2)
        pgm.with_suffix(".hull").write_text("".join(f"{x} {y}\n" for x, y in hull))


if __name__ == "__main__":
    main()
