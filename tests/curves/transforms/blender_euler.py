# Makes blender_euler.h, the oracle of the two Euler conventions: Blender's
# mathutils turns a few points by Euler angles in order 'XYZ' (x first, the
# curve rotation) and 'ZXY' (z first, the curve array's per-copy turn):
#   blender -b --factory-startup --python tests/curves/transforms/blender_euler.py -- OUT.h
import math
import sys

from mathutils import Euler, Vector

ANGLES = [(90.0, 0.0, 0.0), (90.0, 90.0, 0.0), (30.0, -45.0, 60.0), (-120.0, 15.0, 200.0)]
POINTS = [(1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.3, -1.2, 2.5)]


def f(v):
    text = "%.9g" % v
    return text + ("f" if any(c in text for c in ".e") else ".0f")


out = sys.argv[sys.argv.index("--") + 1]
lines = ["// Made by blender_euler.py (Blender %s); do not edit." % __import__("bpy").app.version_string,
         "#pragma once", "", "namespace brim::test::blender_euler {", ""]
lines.append("inline const float kAngles[][3] = {%s};" % ", ".join("{%s}" % ", ".join(f(a) for a in t) for t in ANGLES))
lines.append("inline const float kPoints[][3] = {%s};" % ", ".join("{%s}" % ", ".join(f(a) for a in p) for p in POINTS))
for order, name in (("XYZ", "kXyz"), ("ZXY", "kZxy")):
    rows = []
    for t in ANGLES:
        e = Euler([math.radians(a) for a in t], order)
        for p in POINTS:
            v = e.to_matrix() @ Vector(p)
            rows.append("{%s}" % ", ".join(f(c) for c in v))
    lines.append("// [angle][point] turned in order '%s'." % order)
    lines.append("inline const float %s[][3] = {%s};" % (name, ", ".join(rows)))
lines += ["", "}  // namespace brim::test::blender_euler", ""]
open(out, "w").write("\n".join(lines))
