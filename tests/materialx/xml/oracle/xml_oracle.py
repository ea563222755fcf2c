#!/usr/bin/env python3
"""Prints the element tree xml.etree reads from each file named on stdin.

One "F <path>" line per file, then one line per element in start-tag order:
"E <parent> <name> <count> <attr>=<value> ..." with names and values in hex
(the synthetic root is element 0, top-level elements have parent 0). Names
with a namespace prefix are written back as prefix:local, and namespace
declarations are left out, as ElementTree keeps them apart from attributes.
A file ElementTree rejects prints "X <message>", except that a document
using a prefix it never declares (ElementTree's namespace check, which a
MaterialX reader does not make) is read again by the same expat parser with
namespace processing off.
"""
import sys
import xml.etree.ElementTree as ET
import xml.parsers.expat


def hx(s):
    return s.encode("utf-8").hex() or "-"


def local(name, prefixes):
    if name.startswith("{"):
        uri, _, rest = name[1:].partition("}")
        p = prefixes.get(uri, "")
        return f"{p}:{rest}" if p else rest
    return name


def dump(path):
    out = [f"F {path}"]
    prefixes = {}
    index = {}
    stack = [0]
    count = 0
    try:
        for event, item in ET.iterparse(path, events=("start", "end", "start-ns")):
            if event == "start-ns":
                prefix, uri = item
                prefixes[uri] = prefix
            elif event == "start":
                count += 1
                index[id(item)] = count
                attrs = [f"{hx(local(k, prefixes))}={hx(v)}" for k, v in item.attrib.items()]
                out.append(" ".join(["E", str(stack[-1]), hx(local(item.tag, prefixes)), str(len(attrs))] + attrs))
                stack.append(count)
            else:
                stack.pop()
    except ET.ParseError as e:
        if "unbound prefix" in str(e):
            return dump_plain(path)
        return [f"F {path}", f"X {e}"]
    return out


def dump_plain(path):
    out = [f"F {path}"]
    stack = [0]
    count = [0]
    p = xml.parsers.expat.ParserCreate()
    p.ordered_attributes = True

    def start(name, attrs):
        count[0] += 1
        pairs = [(attrs[i], attrs[i + 1]) for i in range(0, len(attrs), 2)]
        kept = [f"{hx(k)}={hx(v)}" for k, v in pairs if k != "xmlns" and not k.startswith("xmlns:")]
        out.append(" ".join(["E", str(stack[-1]), hx(name), str(len(kept))] + kept))
        stack.append(count[0])

    p.StartElementHandler = start
    p.EndElementHandler = lambda name: stack.pop()
    with open(path, "rb") as f:
        p.ParseFile(f)
    return out


def main():
    for line in sys.stdin:
        path = line.strip()
        if path:
            print("\n".join(dump(path)))


if __name__ == "__main__":
    main()
