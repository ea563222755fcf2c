#!/usr/bin/python3
"""Makes the inputs of bench_io_import in a folder (default
build/bench/import_inputs): import_big.stl (binary, a wavy grid of
--stl-triangles triangles), import_big.ply (binary little-endian, a grid of
--ply-vertices vertices in triangles) with numpy, and import_big.obj (v, vt
and vn) exported by Blender 3.4 from a monkey head subdivided --obj-level
times (blender from scripts/install-deps.sh bench-peers). The defaults are
the full sizes: 20M triangles, 50M vertices, level 7 (about 1.5 GB); the
machine's memory may ask for smaller ones. Files already there are kept.
"""
import argparse
import os
import pathlib
import subprocess
import sys

import numpy as np

BLENDER_SCRIPT = r"""
import sys, bpy
out, level = sys.argv[-2], int(sys.argv[-1])
bpy.ops.wm.read_factory_settings(use_empty=True)
bpy.ops.mesh.primitive_monkey_add(size=2.0)
ob = bpy.context.object
bpy.ops.object.shade_smooth()
mod = ob.modifiers.new("subdivide", "SUBSURF")
mod.levels = level
mod.render_levels = level
bpy.ops.object.modifier_apply(modifier=mod.name)
bpy.ops.wm.obj_export(filepath=out, export_uv=True, export_normals=True, export_materials=False,
                      apply_modifiers=True)
"""


def grid(n_side):
    u = np.linspace(0.0, 10.0, n_side, dtype=np.float32)
    x, y = np.meshgrid(u, u)
    z = (np.sin(x) * np.cos(y)).astype(np.float32)
    return np.stack([x.ravel(), y.ravel(), z.ravel()], axis=1)


def grid_triangles(n_side):
    i = np.arange(n_side - 1, dtype=np.uint32)
    a = (i[None, :] + n_side * i[:, None]).ravel()
    t1 = np.stack([a, a + 1, a + n_side], axis=1)
    t2 = np.stack([a + 1, a + n_side + 1, a + n_side], axis=1)
    return np.concatenate([t1, t2])


def make_stl(path, triangles):
    side = int(np.ceil(np.sqrt(triangles / 2))) + 1
    p = grid(side)
    t = grid_triangles(side)[:triangles]
    rec = np.zeros(len(t), dtype=[("n", "<f4", 3), ("v", "<f4", (3, 3)), ("a", "<u2")])
    rec["n"][:, 2] = 1.0
    rec["v"] = p[t]
    with open(path, "wb") as f:
        f.write(b"bench grid".ljust(80, b" "))
        f.write(np.uint32(len(t)).tobytes())
        rec.tofile(f)


def make_ply(path, vertices):
    side = int(np.sqrt(vertices))
    p = grid(side)
    t = grid_triangles(side)
    face = np.zeros(len(t), dtype=[("n", "u1"), ("i", "<i4", 3)])
    face["n"] = 3
    face["i"] = t
    head = (f"ply\nformat binary_little_endian 1.0\nelement vertex {len(p)}\nproperty float x\nproperty float y\n"
            f"property float z\nelement face {len(t)}\nproperty list uchar int vertex_indices\nend_header\n")
    with open(path, "wb") as f:
        f.write(head.encode())
        p.astype("<f4").tofile(f)
        face.tofile(f)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("folder", nargs="?", default="build/bench/import_inputs")
    ap.add_argument("--stl-triangles", type=int, default=20_000_000)
    ap.add_argument("--ply-vertices", type=int, default=50_000_000)
    ap.add_argument("--obj-level", type=int, default=7)
    ap.add_argument("--blender", default="blender")
    a = ap.parse_args()
    out = pathlib.Path(a.folder)
    out.mkdir(parents=True, exist_ok=True)
    if not (out / "import_big.stl").exists():
        make_stl(out / "import_big.stl", a.stl_triangles)
    if not (out / "import_big.ply").exists():
        make_ply(out / "import_big.ply", a.ply_vertices)
    if not (out / "import_big.obj").exists():
        script = out / "make_obj.py"
        script.write_text(BLENDER_SCRIPT)
        subprocess.run([a.blender, "-b", "--factory-startup", "--python", str(script), "--",
                        str(out / "import_big.obj"), str(a.obj_level)], check=True, stdout=subprocess.DEVNULL)
    for name in ("import_big.obj", "import_big.stl", "import_big.ply"):
        print(name, os.path.getsize(out / name))


if __name__ == "__main__":
    sys.exit(main())
