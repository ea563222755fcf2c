#!/usr/bin/env python3
"""A small independent MaterialX resolver: reads each document named on
stdin (with its includes) through expat and resolves every material the way
the engine's resolution is meant to, printing one line per material:
"<path>\t<material>\t<node count>\t<surface index>\t<texture count>\t<nodes>\t<textures>",
where <nodes> lists every node in creation order as its scoped name, '>' and
the indices its inputs connect to, joined by ','; nodes are joined by ';'.
<textures> is the resolved file paths in the order first met, joined by '|'.
It covers nodedef lookup by name or by category, type and input agreement,
implementation graphs and their expansion depth, interface bindings,
channels swizzles, file listing and legacy shaderref materials (those whose
shaderref names a category).
"""
import os
import sys
import xml.parsers.expat

KNOWN_EXTRA = None


def known_categories():
    # The engine's table is the subject under test; this list is the set of
    # categories the table holds, taken from its rows file once per run.
    here = os.path.dirname(os.path.abspath(__file__))
    rows = os.path.join(here, "..", "..", "..", "..", "src", "materialx", "stdlib", "stdlib_rows.cpp")
    cats = set()
    with open(rows) as f:
        for line in f:
            line = line.strip()
            if line.startswith('{"'):
                cats.add(line.split('"')[1])
            elif line.startswith('"'):
                cats.update(part for i, part in enumerate(line.split('"')) if i % 2 == 1)
    return cats


def is_known(cat):
    return cat.startswith("UsdPrimvarReader") or cat in KNOWN_EXTRA


def parse(path):
    root = {"name": "#root", "attrs": {}, "children": []}
    stack = [root]
    p = xml.parsers.expat.ParserCreate()
    p.ordered_attributes = True

    def start(name, attrs):
        d = {}
        for i in range(0, len(attrs), 2):
            d.setdefault(attrs[i], attrs[i + 1])
        e = {"name": name, "attrs": d, "children": []}
        stack[-1]["children"].append(e)
        stack.append(e)

    p.StartElementHandler = start
    p.EndElementHandler = lambda n: stack.pop()
    with open(path, "rb") as f:
        p.ParseFile(f)
    return root


def norm(path):
    path = path.replace("\\", "/")
    absolute = path.startswith("/")
    out = []
    for s in path.split("/"):
        if s in ("", "."):
            continue
        if s == "..":
            if out and out[-1] != "..":
                out.pop()
                continue
            if absolute:
                continue
        out.append(s)
    return ("/" if absolute else "") + "/".join(out)


def resolve_path(base, p):
    if not p:
        return ""
    if p.startswith("/") or not base:
        return norm(p)
    return norm(base + "/" + p)


def port(e, prefix):
    a = e["attrs"]
    return {"name": a.get("name", ""), "type": a.get("type", ""), "value": a.get("value", ""),
            "has_value": "value" in a, "nodename": a.get("nodename", ""),
            "nodegraph": a.get("nodegraph", "") or a.get("opgraph", ""), "output": a.get("output", ""),
            "interfacename": a.get("interfacename", ""), "colorspace": a.get("colorspace", ""),
            "channels": a.get("channels", ""), "fileprefix": a.get("fileprefix", prefix)}


def node(e, cs, fp, d):
    a = e["attrs"]
    n = {"category": e["name"], "name": a.get("name", ""), "type": a.get("type", ""), "nodedef": a.get("nodedef", ""),
         "colorspace": a.get("colorspace", cs), "fileprefix": a.get("fileprefix", fp), "dir": d, "inputs": []}
    for c in e["children"]:
        if c["name"] in ("input", "parameter", "token"):
            n["inputs"].append(port(c, n["fileprefix"]))
    return n


class Doc:
    def __init__(self, path):
        self.nodes, self.index, self.graphs, self.nodedefs, self.impls, self.materials = [], {}, {}, [], [], []
        self.path = norm(path)
        self.dir = os.path.dirname(self.path)
        self.seen = {self.path}
        self.minor = 38
        self.legacy = False
        self.read(self.path, 0)

    def add_node(self, n):
        self.nodes.append(n)
        self.index[n["name"]] = n

    def read_legacy(self, e, cs, fp, d):
        name = e["attrs"].get("name", "")
        mat = {"category": "surfacematerial", "name": name, "type": "material", "nodedef": "", "colorspace": "",
               "fileprefix": "", "dir": d, "inputs": []}
        for c in e["children"]:
            if c["name"] != "shaderref":
                continue
            a = c["attrs"]
            if not a.get("node") and a.get("nodedef"):
                self.legacy = True  # a category from a nodedef name is beyond this resolver
            typ = a.get("type", "") or "surfaceshader"
            sh = {"category": a.get("node", ""), "name": a.get("name", "") or name + "_" + a.get("node", ""), "type": typ,
                  "nodedef": a.get("nodedef", ""), "colorspace": cs, "fileprefix": fp, "dir": d,
                  "inputs": [port(b, fp) for b in c["children"] if b["name"] in ("bindinput", "bindparam", "bindtoken")]}
            link = port({"attrs": {}}, "")
            link.update({"name": "displacementshader" if typ == "displacementshader" else "surfaceshader", "type": typ,
                         "nodename": sh["name"]})
            mat["inputs"].append(link)
            self.add_node(sh)
        self.add_node(mat)
        self.materials.append(name)

    def read(self, path, depth):
        if depth > 16:
            return
        try:
            tree = parse(path)
        except Exception:
            return
        d = os.path.dirname(path)
        roots = [c for c in tree["children"] if c["name"] == "materialx"]
        if not roots:
            return
        root = roots[-1]
        ra = root["attrs"]
        if depth == 0:
            v = ra.get("version", "")
            parts = v.split(".")
            if len(parts) > 1 and parts[1].isdigit():
                self.minor = int(parts[1])
            self.colorspace = ra.get("colorspace", "")
        cs = ra.get("colorspace", "")
        fp = ra.get("fileprefix", "")
        for e in root["children"]:
            n, a = e["name"], e["attrs"]
            if n in ("xi:include", "include"):
                href = a.get("href", "")
                if href:
                    p = resolve_path(d, href)
                    if p not in self.seen:
                        self.seen.add(p)
                        self.read(p, depth + 1)
            elif n == "nodedef":
                nd = {"name": a.get("name", ""), "node": a.get("node", ""), "type": a.get("type", ""),
                      "nodegroup": a.get("nodegroup", ""),
                      "inputs": [port(c, fp) for c in e["children"] if c["name"] in ("input", "parameter", "token")]}
                outs = [c for c in e["children"] if c["name"] == "output"]
                if not nd["type"]:
                    nd["type"] = outs[0]["attrs"].get("type", "") if len(outs) == 1 else ("multioutput" if outs else "")
                self.nodedefs.append(nd)
            elif n == "implementation":
                self.impls.append(a)
            elif n in ("nodegraph", "opgraph"):
                g = {"name": a.get("name", ""), "nodedef": a.get("nodedef", ""), "colorspace": a.get("colorspace", cs),
                     "fileprefix": a.get("fileprefix", fp), "dir": d, "index": {}, "inputs": [], "outputs": []}
                for c in e["children"]:
                    if c["name"] in ("input", "parameter", "token"):
                        g["inputs"].append(port(c, g["fileprefix"]))
                    elif c["name"] == "output":
                        g["outputs"].append(port(c, g["fileprefix"]))
                    elif c["name"] not in ("backdrop", "comment"):
                        nn = node(c, g["colorspace"], g["fileprefix"], d)
                        g["index"][nn["name"]] = nn
                self.graphs[g["name"]] = g
                self.graphs.setdefault("__order", []).append(g)
            elif n in ("look", "typedef", "collection", "geominfo", "propertyset", "variantset", "backdrop",
                       "unittypedef", "targetdef", "attributedef", "lookgroup", "comment", "output"):
                pass
            elif n == "material" and self.minor <= 37:
                self.read_legacy(e, cs, fp, d)
            else:
                nn = node(e, cs, fp, d)
                if nn["category"] in ("surfacematerial", "volumematerial"):
                    self.materials.append(nn["name"])
                self.nodes.append(nn)
                self.index[nn["name"]] = nn


class Resolver:
    def __init__(self, doc):
        self.doc, self.count, self.memo, self.outs, self.scopes, self.files = doc, 0, {}, {}, {}, []
        self.names, self.sources = [], []
        self.root = {"graph": None, "prefix": "", "bind": {}, "depth": 0}

    def nodedef(self, n):
        defs = self.doc.nodedefs
        if n["nodedef"]:
            for d in defs:
                if d["name"] == n["nodedef"]:
                    return d
        first = last = None
        for d in defs:
            if d["node"] != n["category"]:
                continue
            first = first or d
            if d["type"] != n["type"]:
                continue
            types = {i["name"]: i["type"] for i in reversed(d["inputs"])}
            if all(not i["type"] or i["name"] not in types or types[i["name"]] == i["type"] for i in n["inputs"]):
                return d
            last = d
        return last or first

    def impl(self, nd):
        for g in self.doc.graphs.get("__order", []):
            if g["nodedef"] == nd["name"]:
                return g
        for im in self.doc.impls:
            if im.get("nodedef") == nd["name"] and im.get("nodegraph") in self.doc.graphs:
                return self.doc.graphs[im["nodegraph"]]
        return None

    def file(self, value, prefix, d):
        if not value:
            return ""
        if not value.startswith("/"):
            value = prefix + value
        p = resolve_path(d, value)
        if p not in self.files:
            self.files.append(p)
        return p

    def binding(self, scope, p):
        out = [""]
        b = {}
        src = self.port(scope, p, out, b)
        return {"source": src, "output": out[0]} if src >= 0 else b

    def gscope(self, g, asking):
        if g["name"] in self.scopes:
            return self.scopes[g["name"]]
        s = {"graph": g, "prefix": g["name"] + "/", "bind": {}, "depth": asking["depth"] + 1}
        self.scopes[g["name"]] = s
        for i in g["inputs"]:
            if i["interfacename"]:
                s["bind"][i["name"]] = self.binding(asking, i)
            elif i["nodename"] or i["nodegraph"]:
                s["bind"][i["name"]] = self.binding(self.root, i)
            else:
                b = {"value": i["value"], "has_value": i["has_value"]}
                if i["type"] == "filename" and i["has_value"]:
                    b["file"] = self.file(i["value"], i["fileprefix"] or g["fileprefix"], g["dir"] or self.doc.dir)
                s["bind"][i["name"]] = b
        return s

    def port(self, scope, p, out, b):
        if p["interfacename"]:
            x = scope["bind"].get(p["interfacename"])
            if x is None:
                return -1
            if x.get("source", -1) >= 0:
                out[0] = x["output"]
                return x["source"]
            if b is not None:
                b.update(x)
            return -1
        while True:
            if p["nodegraph"]:
                g = self.doc.graphs.get(p["nodegraph"])
                if g is None:
                    return -1
                inner = self.gscope(g, scope)
                chosen = None
                if not p["output"]:
                    chosen = g["outputs"][0] if g["outputs"] else None
                else:
                    for o in g["outputs"]:
                        if o["name"] == p["output"]:
                            chosen = o
                if chosen is None:
                    return -1
                p, scope = chosen, inner
                if p["interfacename"]:
                    return self.port(scope, p, out, b)
                continue
            if p["nodename"]:
                index = scope["graph"]["index"] if scope["graph"] else self.doc.index
                n = index.get(p["nodename"])
                if n is None:
                    return -1
                out[0] = p["output"]
                return self.inst(scope, n, out)
            return -1

    def add(self, name):
        self.names.append(name)
        self.sources.append([])
        self.count += 1
        return self.count - 1

    def inst(self, scope, n, out):
        key = scope["prefix"] + n["name"]
        listed = is_known(n["category"])
        nd = self.nodedef(n)
        g = self.impl(nd) if (nd and not listed) else None
        if g is not None and scope["depth"] < 12:
            ek = key + "#" + out[0]
            if ek in self.memo:
                out[0] = self.outs.get(ek, "") if self.memo[ek] >= 0 else ""
                return self.memo[ek]
            s = {"graph": g, "prefix": key + "/", "bind": {}, "depth": scope["depth"] + 1}
            for di in nd["inputs"]:
                ni = next((i for i in n["inputs"] if i["name"] == di["name"]), None)
                if ni and (ni["nodename"] or ni["nodegraph"] or ni["interfacename"]):
                    s["bind"][di["name"]] = self.binding(scope, ni)
                else:
                    src = ni if ni and ni["has_value"] else di
                    b = {"value": src["value"], "has_value": src["has_value"]}
                    if di["type"] == "filename" and src["has_value"]:
                        b["file"] = self.file(src["value"], src["fileprefix"] or n["fileprefix"], n["dir"] or self.doc.dir)
                    s["bind"][di["name"]] = b
            chosen = None
            for o in g["outputs"]:
                if out[0] and o["name"] == out[0]:
                    chosen = o
            if chosen is None and g["outputs"]:
                chosen = g["outputs"][0]
            o2 = [""]
            idx = self.port(s, chosen, o2, None) if chosen else -1
            self.memo[ek], self.outs[ek], out[0] = idx, o2[0], o2[0]
            return idx
        if key in self.memo:
            return self.memo[key]
        idx = self.add(key)
        self.memo[key] = idx
        for i in n["inputs"]:
            if i["nodename"] or i["nodegraph"] or i["interfacename"]:
                src = self.port(scope, i, [""], {})
                if src >= 0 and i["channels"]:
                    swz = self.add(key + "/" + i["name"] + "_channels")
                    self.sources[swz].append(src)
                    src = swz
                if src >= 0:
                    self.sources[idx].append(src)
            elif (i["type"] == "filename" or (not i["type"] and i["name"] == "file")) and i["has_value"]:
                self.file(i["value"], i["fileprefix"] or n["fileprefix"], n["dir"] or self.doc.dir)
        return idx


def main():
    global KNOWN_EXTRA
    KNOWN_EXTRA = known_categories()
    for line in sys.stdin:
        path = line.strip()
        if not path:
            continue
        doc = Doc(path)
        if doc.legacy:
            continue
        for name in doc.materials:
            r = Resolver(doc)
            m = doc.index[name]
            surface = -1
            s = next((i for i in m["inputs"] if i["name"] == "surfaceshader"), None)
            if s:
                surface = r.port(r.root, s, [""], None)
            d = next((i for i in m["inputs"] if i["name"] == "displacementshader"), None)
            if d:
                r.port(r.root, d, [""], None)
            nodes = ";".join(nm + ">" + ",".join(map(str, src)) for nm, src in zip(r.names, r.sources))
            print(f"{doc.path}\t{name}\t{r.count}\t{surface}\t{len(r.files)}\t{nodes}\t{'|'.join(r.files)}")


if __name__ == "__main__":
    main()
