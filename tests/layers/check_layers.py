#!/usr/bin/env python3
"""Fails when a source folder includes a folder above it in the layer order.

Folders are layers: an area of src/ may include its own area and the areas
listed before it. An area not listed here is an error, so a new subsystem
has to take its place in the order before it lands.
"""
import pathlib
import re
import sys

# Lowest first. Later subsystems join after meshops, before io and api.
ORDER = ["runtime", "ml", "geometry", "spatial", "meshops", "foundation", "curves", "instancing", "image", "materialx", "usd", "cables", "opacity", "fitting", "blend", "uv", "remesh", "cut", "quad", "io", "api"]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main(src: pathlib.Path) -> int:
    rank = {area: i for i, area in enumerate(ORDER)}
    areas = {p.name for p in src.iterdir() if p.is_dir()}
    faults = [f"src/{a}: not in the layer order" for a in sorted(areas - rank.keys())]
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".inl"):
            continue
        area = path.relative_to(src).parts[0]
        if area not in rank:
            continue
        for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
            first = target.split("/")[0]
            if "/" not in target or first not in areas:
                continue  # same-folder or system-style include
            if first not in rank:
                continue  # reported above
            if rank[first] > rank[area]:
                faults.append(f"{path.relative_to(src.parent)}: {area} includes {target} ({first} is above {area})")
    for f in faults:
        print(f)
    print(f"{len(faults)} layer faults" if faults else "layers: every include points down")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2] / "src"))
