#!/usr/bin/env python3
"""Checks that the export list, the public header and the built library agree.

usage: check_exports.py <libshapeforge.so|shapeforge.dll> <exports.txt> <shapeforge.h> [objdump]
"""
import re
import subprocess
import sys


def listed(path):
    names = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                names.append(line)
    return names


def exported(lib, objdump):
    if lib.lower().endswith(".dll"):
        return exported_pe(lib, objdump)
    out = subprocess.run(["nm", "-D", "--defined-only", lib], check=True,
                         capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3:
            names.add(parts[2].split("@")[0])
    return names


def exported_pe(lib, objdump):
    """The names in a DLL's export table (the [Ordinal/Name Pointer] rows)."""
    out = subprocess.run([objdump or "objdump", "-p", lib], check=True,
                         capture_output=True, text=True).stdout
    names, in_table = set(), False
    for line in out.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            in_table = True
            continue
        if in_table:
            m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s*$", line)
            if not m:
                break
            names.add(m.group(1))
    return names


def declared(header):
    with open(header, encoding="utf-8") as f:
        # Preprocessor lines define SF_API itself; declarations are the rest.
        text = "".join(l for l in f if not l.lstrip().startswith("#"))
    return set(re.findall(r"\bSF_API\b[^;{]*?\b([A-Za-z_][A-Za-z0-9_]*)\s*\(", text))


def main():
    lib, export_list, header = sys.argv[1:4]
    objdump = sys.argv[4] if len(sys.argv) > 4 else None
    names = listed(export_list)
    ok = True
    dupes = sorted({n for n in names if names.count(n) > 1})
    if dupes:
        print("listed twice:", " ".join(dupes))
        ok = False
    want, have, decl = set(names), exported(lib, objdump), declared(header)
    for label, diff in (("exported but not listed", have - want),
                        ("listed but not exported", want - have),
                        ("listed but not declared in the header", want - decl),
                        ("declared in the header but not listed", decl - want)):
        if diff:
            print(label + ":", " ".join(sorted(diff)))
            ok = False
    print("%d exports checked" % len(want))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
