#!/usr/bin/python3
"""The test suite's second reader of .blend struct catalogues (tests only).

  sdna_oracle.py <file.blend>

Inflates zstd (python3-zstandard) and gzip files, finds the last "DNA1"
block and prints every struct of its catalogue in catalogue order:

  S <struct name> <size>
  M <bare name> <offset> <total size> <element size> <count> <pointer depth>

Members are laid out one after another without padding.
"""
import gzip
import re
import struct
import sys

import zstandard


def inflate(raw):
    if raw[:4] == b"\x28\xb5\x2f\xfd":
        return stream_zstd(raw)
    if raw[:2] == b"\x1f\x8b":
        return gzip.decompress(raw)
    return raw


def stream_zstd(raw):
    out = bytearray()
    dctx = zstandard.ZstdDecompressor()
    reader = dctx.stream_reader(raw, read_across_frames=True)
    while True:
        chunk = reader.read(1 << 20)
        if not chunk:
            break
        out += chunk
    return bytes(out)


def blocks(data):
    if data[7:9].isdigit():
        hsize = int(data[7:9])
        psize = 4 if data[9:10] == b"_" else 8
        end = ">" if data[12:13] == b"V" else "<"
        fmt, head = end + "4sIQqq", 32
        order = ("code", "sdna", "addr", "len", "count")
    else:
        hsize = 12
        psize = 4 if data[7:8] == b"_" else 8
        end = ">" if data[8:9] == b"V" else "<"
        if psize == 8:
            fmt, head, order = end + "4siQII", 24, ("code", "len", "addr", "sdna", "count")
        else:
            fmt, head, order = end + "4siIII", 20, ("code", "len", "addr", "sdna", "count")
    pos = hsize
    found = []
    while pos + head <= len(data):
        rec = dict(zip(order, struct.unpack_from(fmt, data, pos)))
        if rec["code"] == b"ENDB" or pos + head + rec["len"] > len(data):
            break
        found.append((rec["code"], data[pos + head:pos + head + rec["len"]]))
        pos += head + rec["len"]
    return psize, end, found


def catalogue(dna, psize, end):
    pos = 4

    def table(tag):
        nonlocal pos
        assert dna[pos:pos + 4] == tag, tag
        (n,) = struct.unpack_from(end + "I", dna, pos + 4)
        pos += 8
        items = []
        for _ in range(n):
            stop = dna.index(b"\0", pos)
            items.append(dna[pos:stop].decode("latin-1"))
            pos = stop + 1
        pos = (pos + 3) & ~3
        return items

    names = table(b"NAME")
    types = table(b"TYPE")
    assert dna[pos:pos + 4] == b"TLEN"
    lengths = list(struct.unpack_from(end + "%dH" % len(types), dna, pos + 4))
    pos = (pos + 4 + 2 * len(types) + 3) & ~3
    assert dna[pos:pos + 4] == b"STRC"
    (count,) = struct.unpack_from(end + "I", dna, pos + 4)
    pos += 8
    structs = []
    for _ in range(count):
        t, n = struct.unpack_from(end + "HH", dna, pos)
        pos += 4
        members = []
        for _ in range(n):
            mt, mn = struct.unpack_from(end + "HH", dna, pos)
            pos += 4
            members.append((mt, names[mn]))
        structs.append((t, members))
    struct_types = {t for t, _ in structs}
    for t, members in structs:
        print("S %s %d" % (types[t], lengths[t]))
        offset = 0
        for mt, name in members:
            m = re.match(r"^(\(\*)?(\**)([^\[\)]*)", name)
            func, stars, bare = m.group(1), m.group(2), m.group(3)
            dims = [int(d) if d else 0 for d in re.findall(r"\[(\d*)", name[m.end():])]
            n_el = 1
            for d in dims:
                n_el *= d if d else 1
            if func:
                elem, n_el = psize, 1
            elif stars:
                elem = psize
            else:
                elem = lengths[mt]
            total = elem * n_el
            print("M %s %d %d %d %d %d" % (bare, offset, total, elem, n_el, len(stars)))
            offset += total


def main(path):
    with open(path, "rb") as f:
        data = inflate(f.read())
    psize, end, found = blocks(data)
    dna = [body for code, body in found if code == b"DNA1"][-1]
    catalogue(dna, psize, end)


if __name__ == "__main__":
    main(sys.argv[1])
