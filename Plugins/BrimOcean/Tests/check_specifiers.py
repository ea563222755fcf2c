#!/usr/bin/env python3
"""Checks the UPROPERTY and UFUNCTION specifiers of the ocean's public
header against the property and function tables in data/.

usage: check_specifiers.py BrimOcean.h DATA_DIR   (exit 1 on a mismatch)"""
import re
import sys

# What each of the table's flag words asks of the specifiers.
FLAG_SPECIFIERS = {
    "visible": {"VisibleAnywhere"},
    "bp-readonly": {"BlueprintReadOnly"},
    "no-bp": set(),
    "adv": {"AdvancedDisplay"},
    "interp": {"Interp"},
    "instance-only": {"VisibleInstanceOnly", "Transient", "AdvancedDisplay"},
    "transient": {"Transient"},
    "edit-inline": set(),
    "editor-only": set(),
    "not-shown": set(),
    "private": set(),
}
DEFAULT_SPECIFIERS = {"EditAnywhere", "BlueprintReadWrite"}
# Flags that add to the default instead of replacing it.
ADDITIVE = {"adv", "interp"}


def split_args(text):
    """Top-level comma split of a specifier list."""
    out, depth, cur, quoted = [], 0, "", False
    for ch in text:
        if ch == '"':
            quoted = not quoted
        if not quoted and ch == "(":
            depth += 1
        if not quoted and ch == ")":
            depth -= 1
        if ch == "," and depth == 0 and not quoted:
            out.append(cur.strip())
            cur = ""
        else:
            cur += ch
    if cur.strip():
        out.append(cur.strip())
    return out


def parse_specifiers(text):
    flags, keys = set(), {}
    for item in split_args(text):
        m = re.match(r'(\w+)\s*=\s*\((.*)\)$', item, re.S)
        if m and m.group(1) == "meta":
            for sub in split_args(m.group(2)):
                if "=" in sub:
                    k, v = sub.split("=", 1)
                    keys["meta." + k.strip()] = v.strip().strip('"')
                else:
                    keys["meta." + sub.strip()] = ""
            continue
        if "=" in item:
            k, v = item.split("=", 1)
            keys[k.strip()] = v.strip().strip('"')
        elif item:
            flags.add(item)
    return flags, keys


def parse_header(path):
    """Per class: properties and functions in order, with the section
    (public/private) and whether they sit in editor-only data."""
    text = open(path).read()
    classes, cls, section, editor_only = {}, None, "private", False
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i].strip()
        m = re.match(r"class\s+\w+\s+(\w+)\s*:", line)
        if m:
            cls = m.group(1)
            classes[cls] = {"props": [], "funcs": []}
            section = "private"
        elif line in ("public:", "private:", "protected:"):
            section = line[:-1]
        elif line.startswith("#if WITH_EDITORONLY_DATA"):
            editor_only = True
        elif line.startswith("#endif"):
            editor_only = False
        elif line.startswith("UPROPERTY(") or line.startswith("UFUNCTION("):
            macro = line.split("(", 1)[0]
            body = line[len(macro) + 1:]
            while body.count("(") - body.count(")") >= 0 and not body.rstrip().endswith(")"):
                i += 1
                body += " " + lines[i].strip()
            body = body.rstrip()[:-1]
            i += 1
            decl = lines[i].strip()
            flags, keys = parse_specifiers(body)
            entry = dict(flags=flags, keys=keys, decl=decl, section=section, editor_only=editor_only)
            if macro == "UPROPERTY":
                m = re.match(r"(.+?)\s+(\w+)\s*(=.*)?;$", decl)
                entry["type"], entry["name"] = m.group(1).strip(), m.group(2)
                classes[cls]["props"].append(entry)
            else:
                m = re.search(r"(\w+)\s*\(", decl)
                entry["name"] = m.group(1)
                entry["const"] = bool(re.search(r"\)\s*const\s*;", decl))
                classes[cls]["funcs"].append(entry)
        i += 1
    return classes


def rows(path):
    for line in open(path):
        if line.strip() and not line.startswith("#"):
            yield line.rstrip("\n").split("\t")


def main():
    header, data = sys.argv[1], sys.argv[2]
    classes = parse_header(header)
    errors = []
    props = classes["ABrimOcean"]["props"]
    table = list(rows(data + "/actor_properties.tsv"))
    if [p["name"] for p in props] != [r[1] for r in table]:
        errors.append("property order: %s" % [p["name"] for p in props])
    for p, (num, name, typ, cat, flags, limits) in zip(props, table):
        where = "property %s %s" % (num, name)
        if p["type"].replace(" ", "") != typ:
            errors.append("%s: type %s, want %s" % (where, p["type"], typ))
        words = [] if flags == "-" else flags.split(",")
        want = set(DEFAULT_SPECIFIERS) if set(words) <= ADDITIVE else set()
        for w in words:
            want |= FLAG_SPECIFIERS[w]
        if p["flags"] != want:
            errors.append("%s: specifiers %s, want %s" % (where, sorted(p["flags"]), sorted(want)))
        got_cat = p["keys"].get("Category", "-")
        if got_cat != cat:
            errors.append("%s: category %s, want %s" % (where, got_cat, cat))
        want_meta = {}
        if limits != "-":
            for kv in limits.split(";"):
                k, v = kv.split("=", 1)
                want_meta["meta." + k] = v
        if "edit-inline" in words:
            want_meta["meta.EditInline"] = ""
        got_meta = {k: v for k, v in p["keys"].items() if k.startswith("meta.")}
        if got_meta != want_meta:
            errors.append("%s: metadata %s, want %s" % (where, got_meta, want_meta))
        if p["editor_only"] != ("editor-only" in words):
            errors.append("%s: editor-only data %s" % (where, p["editor_only"]))
        if (p["section"] == "private") != ("private" in words):
            errors.append("%s: section %s" % (where, p["section"]))

    ftable = list(rows(data + "/actor_functions.tsv"))
    for cls in ("ABrimOcean", "UBrimOceanEditorLibrary"):
        funcs = classes[cls]["funcs"]
        want_rows = [r for r in ftable if r[0] == cls]
        if [f["name"] for f in funcs] != [r[1] for r in want_rows]:
            errors.append("%s functions: %s" % (cls, [f["name"] for f in funcs]))
        for f, (_, name, kind, cat, cie, tip, extra) in zip(funcs, want_rows):
            where = "function %s::%s" % (cls, name)
            want = {"BlueprintPure" if kind == "pure" else "BlueprintCallable"}
            if cie == "yes":
                want.add("CallInEditor")
            if f["flags"] != want:
                errors.append("%s: specifiers %s, want %s" % (where, sorted(f["flags"]), sorted(want)))
            if f["keys"].get("Category") != cat:
                errors.append("%s: category %s, want %s" % (where, f["keys"].get("Category"), cat))
            if tip != "-" and ("meta.ToolTip" in f["keys"]) != (tip == "yes"):
                errors.append("%s: tooltip presence, want %s" % (where, tip))
            if extra != "-" and "meta." + extra not in f["keys"]:
                errors.append("%s: missing %s" % (where, extra))
            if f["section"] != "public":
                errors.append("%s: not public" % where)
            is_static = f["decl"].startswith("static ")
            if is_static != (cls == "UBrimOceanEditorLibrary"):
                errors.append("%s: static %s" % (where, is_static))
            if cls == "ABrimOcean" and f["const"] != (kind == "pure"):
                errors.append("%s: const %s" % (where, f["const"]))
    focus = classes["UBrimOceanFocusComponent"]["props"]
    if [(p["name"], p["type"]) for p in focus] != [("Extent", "FVector")] or "Transient" not in focus[0]["flags"] \
            or focus[0]["flags"] & {"EditAnywhere", "EditInstanceOnly", "EditDefaultsOnly"}:
        errors.append("focus component: %s" % [(p["name"], sorted(p["flags"])) for p in focus])
    for e in errors:
        print(e)
    print("%d properties, %d functions checked, %d mismatches" % (len(table), len(ftable), len(errors)))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
