#!/usr/bin/env python3
"""Writes the zip fixtures of the package tests into fixtures/ with Python's
zipfile; a few are patched afterwards to hold what zipfile will not write.
Run from anywhere: `python3 make_packages.py`."""
import io
import os
import struct
import zipfile

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
TEXT = b"#usda 1.0\n" + b"def Xform \"A\" {}\n" * 200


def build(members, comment=b"", zip64=False):
    """members: (name, bytes, method) in order; a name ending in '/' is a folder."""
    saved = zipfile.ZIP64_LIMIT
    if zip64:
        zipfile.ZIP64_LIMIT = 1  # every size and offset above 1 goes to the zip64 forms
    try:
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w") as z:
            for name, data, method in members:
                info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
                info.compress_type = method
                z.writestr(info, data)
            z.comment = comment
        return bytearray(buf.getvalue())
    finally:
        zipfile.ZIP64_LIMIT = saved


def central_headers(data):
    """Offsets of the central directory headers, in order."""
    out, at = [], 0
    while True:
        at = data.find(b"PK\x01\x02", at)
        if at < 0:
            return out
        out.append(at)
        at += 4


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(bytes(data))


def main():
    os.makedirs(HERE, exist_ok=True)
    stored, deflated = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
    write("stored.zip", build([("root.usda", TEXT, stored), ("textures/", b"", stored),
                               ("textures/a.png", b"PNGDATA", stored)]))
    write("deflated.zip", build([("a.txt", TEXT, deflated), ("empty.txt", b"", deflated)]))
    write("zip64.zip", build([("first.txt", b"first member", stored), ("a.txt", TEXT, deflated)], zip64=True))
    empty = build([])
    assert len(empty) == 22
    write("empty22.zip", empty)
    write("short21.zip", empty[:21])
    write("comment65535.zip", build([], comment=b"c" * 65535))
    write("comment65536.zip", build([], comment=b"c" * 65535) + b"c")
    write("method12.zip", build([("a.txt", TEXT, zipfile.ZIP_BZIP2)]))

    # A stored member whose central header claims more bytes than remain.
    past = build([("a.txt", b"stored bytes", stored)])
    h = central_headers(past)[0]
    struct.pack_into("<I", past, h + 24, 0x7FFFFFFF)
    write("stored_past_end.zip", past)

    # A deflated member whose zip64 extra block claims 2^40 bytes.
    huge = build([("a.txt", TEXT, deflated)], zip64=True)
    h = central_headers(huge)[0]
    name_length, extra_length = struct.unpack_from("<HH", huge, h + 28)
    extra = h + 46 + name_length
    tag, size = struct.unpack_from("<HH", huge, extra)
    assert tag == 1 and struct.unpack_from("<I", huge, h + 24)[0] == 0xFFFFFFFF
    struct.pack_into("<Q", huge, extra + 4, 1 << 40)
    write("claims_2_40.zip", huge)

    # The last central header's name runs past the end of the file.
    long_name = build([("a.txt", b"x", stored), ("b.txt", b"y", stored)])
    h = central_headers(long_name)[-1]
    struct.pack_into("<H", long_name, h + 28, 0xFFFF)
    write("name_past_end.zip", long_name)

    # Packages of layers for layer opening.
    write("scene.usdz", build([
        ("textures/t.png", b"PNG", stored),
        ("scene.usda", b'#usda 1.0\n(\n  subLayers = [@geo/part.usda@]\n)\ndef Xform "World" {}\n', stored),
        ("geo/part.usda", b'#usda 1.0\ndef Xform "Part" (\n  references = @./leaf.usda@\n) {}\n', stored),
        ("geo/leaf.usda", b'#usda 1.0\ndef Xform "Leaf" {}\n', deflated),
    ]))
    write("bad_root.usdz", build([("scene.usdc", TEXT, zipfile.ZIP_BZIP2)]))
    write("no_root.usdz", build([("readme.txt", b"no layers here", stored)]))
    write("outer.usdz", build([("inner.usdz", bytes(build([("a.usda", b"#usda 1.0\n", stored)])), stored),
                               ("root.usda", b"#usda 1.0\n", stored)]))


if __name__ == "__main__":
    main()
