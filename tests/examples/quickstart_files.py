#!/usr/bin/env python3
"""The quick start's three saved files, read by readers that are not ours.

assimp (assimp-utils) reads the OBJ as written (-r: no post-processing, so
its polygons stay polygons and every corner is a vertex) and the GLB;
tinyusdz (npm, in node) reads the USD layer and writes it back as text. The
three must hold one mesh: the USD's polygons are the OBJ's, their fans are
the GLB's triangles, the USD's points are the OBJ's points (both write each
point of the mesh once), the GLB, whose vertices carry every channel, has
at least as many vertices, and all three span the same box.

Usage: quickstart_files.py <assimp> <node> <tinyusdz dump script>
                           <node_modules> <quick start output folder>
"""
import os
import re
import subprocess
import sys
import tempfile


def assimp_info(assimp, path, *flags):
    out = subprocess.run([assimp, "info", path, *flags], capture_output=True, text=True, timeout=120).stdout
    if "Importing file ...                   OK" not in out:
        sys.exit("assimp could not import %s:\n%s" % (path, out[-2000:]))

    def number(key):
        return int(re.search(r"^%s:\s+(\d+)" % key, out, re.M).group(1))

    def point(key):
        m = re.search(r"^%s point\s+\(([^)]*)\)" % key, out, re.M)
        return [float(v) for v in m.group(1).split()]

    return {"meshes": number("Meshes"), "vertices": number("Vertices"), "faces": number("Faces"),
            "min": point("Minimum"), "max": point("Maximum")}


def usd_arrays(node, dump, modules, path):
    with tempfile.TemporaryDirectory() as folder:
        out = subprocess.run([node, dump, modules, folder, path], capture_output=True, text=True, timeout=300)
        text_path = os.path.join(folder, "0.usda")
        if out.returncode != 0 or not os.path.exists(text_path):
            sys.exit("tinyusdz could not read %s: %s%s" % (path, out.stdout, out.stderr))
        text = open(text_path).read()
    if len(re.findall(r'^\s*def Mesh "', text, re.M)) != 1:
        sys.exit("tinyusdz does not see one mesh in %s" % path)

    def array(name):
        return re.search(r"\b%s = \[([^\]]*)\]" % re.escape(name), text).group(1)

    counts = [int(v) for v in array("faceVertexCounts").split(",")]
    indices = [int(v) for v in array("faceVertexIndices").split(",")]
    points = [[float(v) for v in p.split(",")] for p in re.findall(r"\(([^)]*)\)", array("point3f[] points"))]
    return counts, indices, points


def main():
    assimp, node, dump, modules, folder = sys.argv[1:6]
    obj = assimp_info(assimp, os.path.join(folder, "quickstart.obj"), "-r")
    glb = assimp_info(assimp, os.path.join(folder, "quickstart.glb"))
    counts, indices, points = usd_arrays(node, dump, modules, os.path.join(folder, "quickstart.usda"))
    usd_min = [min(p[a] for p in points) for a in range(3)]
    usd_max = [max(p[a] for p in points) for a in range(3)]
    problems = []

    def expect(what, got, want):
        if got != want:
            problems.append("%s: %s, expected %s" % (what, got, want))

    expect("OBJ meshes", obj["meshes"], 1)
    expect("GLB meshes", glb["meshes"], 1)
    expect("USD corners against its counts", len(indices), sum(counts))
    expect("USD indices in range", all(0 <= i < len(points) for i in indices), True)
    expect("OBJ polygons against the USD's", obj["faces"], len(counts))
    expect("OBJ corners against the USD's", obj["vertices"], sum(counts))
    expect("GLB triangles against the USD polygons' fans", glb["faces"], sum(c - 2 for c in counts))
    with open(os.path.join(folder, "quickstart.obj")) as f:
        obj_points = sum(1 for line in f if line.startswith("v "))
    expect("OBJ points against the USD points", obj_points, len(points))
    expect("GLB vertices at least the USD points", glb["vertices"] >= len(points), True)
    # assimp prints six digits; the files carry floats.
    for name, info in (("OBJ", obj), ("GLB", glb)):
        for a in range(3):
            if abs(info["min"][a] - usd_min[a]) > 1e-5 or abs(info["max"][a] - usd_max[a]) > 1e-5:
                problems.append("%s box %s..%s, USD box %s..%s" % (name, info["min"], info["max"], usd_min, usd_max))
                break
    if problems:
        sys.exit("\n".join(problems))
    print("OBJ, GLB and USD agree: %d points, %d polygons, %d triangles" % (len(points), len(counts), glb["faces"]))


if __name__ == "__main__":
    main()
