#!/usr/bin/python3
"""Makes the inputs of bench_io_gltf in a folder (default
build/bench/gltf_inputs): gltf_big.glb, 64 primitives of a wavy grid each
(float positions, normals and UVs, u32 indices), about --megabytes MB in all
(default 512), and gltf_big_cc.glb, its `gltfpack -cc` form (npm gltfpack;
skipped when it is not on the path). Files already there are kept.
"""
import argparse
import json
import os
import shutil
import struct
import subprocess

import numpy as np

PRIMS = 64


def grid(side, k):
    u, v = np.meshgrid(np.linspace(0, 1, side, dtype=np.float32), np.linspace(0, 1, side, dtype=np.float32))
    x = u.ravel() + k
    z = v.ravel()
    y = 0.1 * np.sin(12 * x) * np.cos(9 * z)
    pos = np.stack([x, y, z], 1).astype(np.float32)
    nrm = np.stack([-1.2 * np.cos(12 * x) * np.cos(9 * z), np.ones_like(x), 0.9 * np.sin(12 * x) * np.sin(9 * z)], 1)
    nrm = (nrm / np.linalg.norm(nrm, axis=1, keepdims=True)).astype(np.float32)
    uv = np.stack([u.ravel(), v.ravel()], 1).astype(np.float32)
    i = np.arange(side - 1)
    a = (i[:, None] * side + i[None, :]).ravel().astype(np.uint32)
    tris = np.stack([a, a + side, a + 1, a + 1, a + side, a + side + 1], 1).ravel().astype(np.uint32)
    return pos, nrm, uv, tris


def write_glb(path, megabytes):
    # 32 bytes of attributes and about 24 of indices per point.
    points = megabytes * 1024 * 1024 // 56 // PRIMS
    side = int(points ** 0.5)
    bin_parts, views, accessors, meshes, nodes = [], [], [], [], []
    offset = 0
    for k in range(PRIMS):
        pos, nrm, uv, tris = grid(side, k)
        base = len(accessors)
        for arr, kind, ctype in ((pos, "VEC3", 5126), (nrm, "VEC3", 5126), (uv, "VEC2", 5126), (tris, "SCALAR", 5125)):
            data = arr.tobytes()
            views.append({"buffer": 0, "byteOffset": offset, "byteLength": len(data)})
            acc = {"bufferView": len(views) - 1, "componentType": ctype, "count": int(arr.shape[0] if arr.ndim > 1 else arr.size),
                   "type": kind}
            if kind == "VEC3" and len(accessors) % 4 == 0:
                acc["min"] = pos.min(0).tolist()
                acc["max"] = pos.max(0).tolist()
            accessors.append(acc)
            bin_parts.append(data)
            offset += len(data)
        meshes.append({"primitives": [{"attributes": {"POSITION": base, "NORMAL": base + 1, "TEXCOORD_0": base + 2},
                                       "indices": base + 3}]})
        nodes.append({"mesh": k})
    doc = {"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": list(range(PRIMS))}], "nodes": nodes,
           "meshes": meshes, "accessors": accessors, "bufferViews": views, "buffers": [{"byteLength": offset}]}
    text = json.dumps(doc).encode()
    text += b" " * (-len(text) % 4)
    with open(path, "wb") as f:
        f.write(b"glTF" + struct.pack("<II", 2, 12 + 8 + len(text) + 8 + offset))
        f.write(struct.pack("<II", len(text), 0x4E4F534A) + text)
        f.write(struct.pack("<II", offset, 0x004E4942))
        for part in bin_parts:
            f.write(part)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("folder", nargs="?", default="build/bench/gltf_inputs")
    ap.add_argument("--megabytes", type=int, default=512)
    args = ap.parse_args()
    os.makedirs(args.folder, exist_ok=True)
    big = os.path.join(args.folder, "gltf_big.glb")
    if not os.path.exists(big):
        write_glb(big, args.megabytes)
    packed = os.path.join(args.folder, "gltf_big_cc.glb")
    if not os.path.exists(packed) and shutil.which("gltfpack"):
        subprocess.run(["gltfpack", "-i", big, "-o", packed, "-cc"], check=True)


if __name__ == "__main__":
    main()
