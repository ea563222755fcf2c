#!/usr/bin/env python3
"""Reads a PSD file with Pillow and prints what it found as one JSON object:
the composite's mode and size, its samples (row-major, channel after
channel within a pixel) and the layers' names and boxes."""
import json
import sys

from PIL import Image

im = Image.open(sys.argv[1])
layers = [{"name": name, "box": list(box)} for name, box in ((l[0], l[2]) for l in getattr(im, "layers", []))]
composite = im.convert("RGBA") if im.mode in ("RGB", "RGBA", "L", "LA") else im
samples = [v for px in composite.getdata() for v in (px if isinstance(px, tuple) else (px,))]
print(json.dumps({"mode": im.mode, "size": list(im.size), "samples": samples, "layers": layers}))
