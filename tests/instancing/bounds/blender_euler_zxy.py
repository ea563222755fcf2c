# Makes blender_euler_zxy.h, the reference of the instance rotation
# convention: mathutils' Euler in order 'ZXY' (Z applied first, then X,
# then Y) on angles from a fixed integer stream, its rotation matrix and
# that matrix decomposed again in the same order. Run headless:
#   blender -b --factory-startup --python tests/instancing/bounds/blender_euler_zxy.py -- OUT.h
import math
import sys

from mathutils import Euler

COUNT = 64


def stream(seed):
    state = seed
    while True:
        state = (state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        yield (state >> 40) / float(1 << 24)


def main(out):
    rnd = stream(62)
    rows = []
    for k in range(COUNT):
        # Angles over the whole turn; a few rows sit on the gimbal pole.
        x = (next(rnd) * 2.0 - 1.0) * math.pi
        if k % 16 == 15:
            x = math.copysign(math.pi / 2, x)
        y = (next(rnd) * 2.0 - 1.0) * math.pi
        z = (next(rnd) * 2.0 - 1.0) * math.pi
        e = Euler((x, y, z), 'ZXY')
        m = e.to_matrix()
        back = m.to_euler('ZXY')
        rows.append(((x, y, z), [m[r][c] for c in range(3) for r in range(3)], tuple(back)))
    with open(out, "w") as f:
        f.write("// Made by blender_euler_zxy.py (mathutils, Euler order 'ZXY'); do not edit.\n")
        f.write("#pragma once\n\nnamespace blender_euler_zxy {\n\n")
        f.write("struct Row {\n  double euler[3];     // radians (x, y, z)\n"
                "  double matrix[9];    // column-major 3x3: element (r, c) at 3c + r\n"
                "  double decomposed[3];  // matrix.to_euler('ZXY')\n};\n\n")
        f.write("inline constexpr Row kRows[] = {\n")
        for e, m, b in rows:
            f.write("    {{%r, %r, %r},\n     {%s},\n     {%r, %r, %r}},\n"
                    % (e[0], e[1], e[2], ", ".join(repr(v) for v in m), b[0], b[1], b[2]))
        f.write("};\n\n}  // namespace blender_euler_zxy\n")


if __name__ == "__main__":
    main(sys.argv[sys.argv.index("--") + 1])
