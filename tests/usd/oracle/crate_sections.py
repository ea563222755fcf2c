#!/usr/bin/env python3
"""A crate file's TOKENS and FIELDS read with struct and python3-lz4 alone:
`crate_sections.py FILE` prints "version M.m.p", then "token HEX" per token
and "field NAME_INDEX REP" per field. The integer coding is decoded here
from its description (common value, 2-bit codes, i8/i16/i32 deltas).
`crate_sections.py FILE --all` also prints "strings I..." , "fieldsets I...",
"paths COUNT ENCODED", "path INDEX TOKEN JUMP" per encoded entry and
"record PATH FIELDSET TYPE" per path record."""
import struct
import sys

import lz4.block


def unframe(buf, out_size):
    count = buf[0]
    if count == 0:
        return lz4.block.decompress(buf[1:], uncompressed_size=out_size)
    out, at = b"", 1
    for _ in range(count):
        (size,) = struct.unpack_from("<i", buf, at)
        at += 4
        out += lz4.block.decompress(buf[at:at + size], uncompressed_size=out_size - len(out))
        at += size
    return out


def decode_ints(coded, n):
    (common,) = struct.unpack_from("<i", coded, 0)
    codes = coded[4:4 + (2 * n + 7) // 8]
    at = 4 + len(codes)
    out, total = [], 0
    for i in range(n):
        code = (codes[i // 4] >> (2 * (i % 4))) & 3
        if code == 0:
            d = common
        else:
            fmt, width = {1: ("<b", 1), 2: ("<h", 2), 3: ("<i", 4)}[code]
            (d,) = struct.unpack_from(fmt, coded, at)
            at += width
        total = (total + d) & 0xFFFFFFFF
        out.append(total)
    return out


def compressed_ints(data, at, n):
    (size,) = struct.unpack_from("<Q", data, at)
    coded = unframe(data[at + 8:at + 8 + size], (2 * n + 7) // 8 + 4 * n + 4)
    return decode_ints(coded, n), at + 8 + size


def read_sections(data):
    """The version, the token texts, and the FIELDS name indexes and reps."""
    assert data[:8] == b"PXR-USDC"
    (toc,) = struct.unpack_from("<q", data, 16)
    (count,) = struct.unpack_from("<Q", data, toc)
    sections = {}
    for i in range(count):
        name, start, size = struct.unpack_from("<16sqq", data, toc + 8 + 32 * i)
        sections.setdefault(name.rstrip(b"\0").decode(), (start, size))

    start, _ = sections["TOKENS"]
    n_tokens, text_size, z = struct.unpack_from("<QQQ", data, start)
    texts = unframe(data[start + 24:start + 24 + z], text_size)
    tokens = texts.split(b"\0")[:n_tokens]

    start, _ = sections["FIELDS"]
    (n_fields,) = struct.unpack_from("<Q", data, start)
    names, at = compressed_ints(data, start + 8, n_fields)
    (rep_size,) = struct.unpack_from("<Q", data, at)
    reps = unframe(data[at + 8:at + 8 + rep_size], 8 * n_fields)
    reps = [struct.unpack_from("<Q", reps, 8 * i)[0] for i in range(n_fields)]
    return (data[8], data[9], data[10]), tokens, names, reps


def signed(values):
    return [v - (1 << 32) if v >= 1 << 31 else v for v in values]


def read_tables(data):
    """STRINGS, FIELDSETS, PATHS and SPECS as lists of integers."""
    (toc,) = struct.unpack_from("<q", data, 16)
    (count,) = struct.unpack_from("<Q", data, toc)
    sections = {}
    for i in range(count):
        name, start, size = struct.unpack_from("<16sqq", data, toc + 8 + 32 * i)
        sections.setdefault(name.rstrip(b"\0").decode(), (start, size))
    start, _ = sections["STRINGS"]
    (n,) = struct.unpack_from("<Q", data, start)
    strings = list(struct.unpack_from("<%dI" % n, data, start + 8))
    start, _ = sections["FIELDSETS"]
    (n,) = struct.unpack_from("<Q", data, start)
    fieldsets, _ = compressed_ints(data, start + 8, n)
    start, _ = sections["PATHS"]
    n_paths, n_encoded = struct.unpack_from("<QQ", data, start)
    paths, at = compressed_ints(data, start + 16, n_encoded)
    elements, at = compressed_ints(data, at, n_encoded)
    jumps, _ = compressed_ints(data, at, n_encoded)
    start, _ = sections["SPECS"]
    (n,) = struct.unpack_from("<Q", data, start)
    spec_paths, at = compressed_ints(data, start + 8, n)
    spec_sets, at = compressed_ints(data, at, n)
    spec_types, _ = compressed_ints(data, at, n)
    return (strings, signed(fieldsets), n_paths,
            list(zip(paths, signed(elements), signed(jumps))), list(zip(spec_paths, spec_sets, spec_types)))


def main():
    data = open(sys.argv[1], "rb").read()
    version, tokens, names, reps = read_sections(data)
    print("version %d.%d.%d" % version)
    for t in tokens:
        print("token", t.hex() or "-")
    for name, rep in zip(names, reps):
        print("field", name, rep)
    if "--all" in sys.argv[2:]:
        strings, fieldsets, n_paths, paths, specs = read_tables(data)
        print("strings", *strings)
        print("fieldsets", *fieldsets)
        print("paths", n_paths, len(paths))
        for p in paths:
            print("path", *p)
        for s in specs:
            print("record", *s)


if __name__ == "__main__":
    main()
