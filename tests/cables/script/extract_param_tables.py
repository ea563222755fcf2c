#!/usr/bin/env python3
"""Writes the cable script's parameter tables as tab-separated rows.

Usage: extract_param_tables.py <markdown with the tables> > cable_params.tsv

Each table follows a line "<section> (<n> keys):" and has the columns key,
type, default and clamp. A row: section, key, type number, three defaults,
minimum, maximum. Rows without a clamp get minimum 1 and maximum 0.
"""
import re
import sys

TYPES = {"float": 0, "integer": 1, "bool": 2, "range": 3, "colour": 4, "list": 5}
SECTIONS = ["stack", "cables", "bundle", "route", "settle", "fittings", "style", "color", "collide", "sway", "wrap"]


def defaults(kind, text):
    if kind == "bool":
        vals = [1.0 if text == "true" else 0.0]
    elif kind == "list":
        vals = []
    else:
        vals = [float(v) for v in text.split()]
    return (vals + [0.0, 0.0, 0.0])[:3]


def main(path):
    lines = open(path, encoding="utf-8").read().splitlines()
    out = []
    seen = []
    i = 0
    while i < len(lines):
        m = re.match(r"^(\w+) \((\d+) keys\):$", lines[i])
        if not m or m.group(1) not in SECTIONS or m.group(1) in seen:
            i += 1
            continue
        name, count = m.group(1), int(m.group(2))
        seen.append(name)
        i += 4  # past the title, blank, header and rule
        rows = 0
        while i < len(lines) and lines[i].startswith("|"):
            cells = [c.strip() for c in lines[i].strip("|").split("|")]
            key, kind, dflt, clamp = cells
            lo, hi = 1.0, 0.0
            if clamp:
                if " to " not in clamp:
                    sys.exit(f"{name}.{key}: clamp {clamp!r}")
                a, b = clamp.split(" to ")
                lo, hi = float(a), float(b)
            d = defaults(kind, dflt)
            out.append("\t".join([name, key, str(TYPES[kind])] + ["%.9g" % v for v in d] + ["%.9g" % lo, "%.9g" % hi]))
            rows += 1
            i += 1
        if rows != count:
            sys.exit(f"{name}: {rows} rows, {count} announced")
    if seen != SECTIONS:
        sys.exit(f"sections found: {seen}")
    print("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1])
