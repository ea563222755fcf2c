#!/usr/bin/env python3
"""Extracts the 27 cable presets (key, label, description and script) from
the preset section of a design document into preset_texts.inc, the copy
cable_presets_test.cpp compares the built-in table with.

    extract_presets.py <document.md> [out.inc]
"""
import re
import sys


def c_string(text):
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def main():
    source = sys.argv[1]
    target = sys.argv[2] if len(sys.argv) > 2 else "preset_texts.inc"
    lines = open(source, encoding="utf-8").read().split("\n")
    start = next(i for i, l in enumerate(lines) if l.startswith("# Part ") and l.endswith(": Cable presets"))
    end = next(i for i in range(start + 1, len(lines)) if lines[i].startswith("# Part "))
    body = lines[start:end]

    rows = {}
    row = re.compile(r'^\| (\d+) \| "([^"]*)" \| "([^"]*)" \| "(.*)" \|$')
    for l in body:
        m = row.match(l)
        if m:
            rows[int(m.group(1))] = [m.group(2), m.group(3), m.group(4)]

    scripts = {}
    current = None
    head = re.compile(r'^- Preset (\d+), "([^"]*)":$')
    item = re.compile(r'^   - "(.*)"$')
    for l in body:
        m = head.match(l)
        if m:
            current = int(m.group(1))
            if rows[current][0] != m.group(2):
                sys.exit("preset %d: key %s in the table, %s in the scripts" % (current, rows[current][0], m.group(2)))
            scripts[current] = []
            continue
        m = item.match(l)
        if m and current is not None:
            scripts[current].append(m.group(1))
            continue
        if l.strip() and not l.startswith("   ") and current is not None:
            current = None

    if sorted(rows) != list(range(27)) or sorted(scripts) != list(range(27)):
        sys.exit("expected presets 0 to 26, found %d rows and %d scripts" % (len(rows), len(scripts)))
    with open(target, "w", encoding="utf-8", newline="\n") as f:
        f.write("// Written by extract_presets.py: index, key, label, description, script.\n")
        for i in range(27):
            key, label, description = rows[i]
            script = "".join(s + "\n" for s in scripts[i])
            f.write("{%d, %s, %s, %s,\n %s},\n" % (i, c_string(key), c_string(label), c_string(description),
                                                 c_string(script)))


if __name__ == "__main__":
    main()
