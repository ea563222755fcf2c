"""Test-only writer of search model files ("BRMSET01" to "BRMSET03").

A model is given as float rows, surfaces (text, row), display flags and
expansion lists; `write` lays it out in any version and vector encoding.
"""
import struct

import numpy as np

BASIS = 0x14650fb0739d0383
PRIME = 0x100000001b3
MASK = (1 << 64) - 1


def fnv(data: bytes) -> int:
    h = BASIS
    for b in data:
        h = ((h ^ b) * PRIME) & MASK
    return h


def header(version, kind, dim, encoding, rows, surfaces, entries, text_bytes, buckets):
    magic = b"BRMSET0%d" % version
    body = struct.pack("<10I", version, kind, dim, encoding, rows, surfaces, entries, text_bytes, buckets, 0)
    return magic + body[:36] + b"\0" * 20


def int8_rows(vectors):
    """int8 codes and per-row scales; the decoded rows are codes * scale."""
    scales = np.abs(vectors).max(axis=1) / 127.0
    scales[scales == 0] = 1.0
    codes = np.clip(np.rint(vectors / scales[:, None]), -127, 127).astype(np.int8)
    return codes, scales.astype(np.float32)


def pack_nibbles(codes):
    """codes: ints in [-8, 7], flattened row-major; low nibble first."""
    flat = (np.asarray(codes, dtype=np.int64).ravel() + 8).astype(np.uint8)
    if flat.size % 2:
        flat = np.append(flat, np.uint8(0))
    return bytes((flat[0::2] | (flat[1::2] << 4)).tolist())


def vector_section(vectors, encoding, nibble_codes=None):
    v = np.asarray(vectors, dtype=np.float32)
    if encoding == 0:
        return v.astype("<f4").tobytes()
    if encoding == 2:
        codes, scales = int8_rows(v)
        return codes.tobytes() + scales.astype("<f4").tobytes()
    if encoding == 3:
        return pack_nibbles(nibble_codes)
    raise ValueError(encoding)


def decoded(vectors, encoding, nibble_codes=None):
    """The rows a loader must hold after decoding (numpy, float32)."""
    v = np.asarray(vectors, dtype=np.float32)
    if encoding == 0:
        return v
    if encoding == 2:
        codes, scales = int8_rows(v)
        return codes.astype(np.float32) * scales[:, None]
    c = np.asarray(nibble_codes, dtype=np.float64).reshape(v.shape)
    n = np.sqrt((c * c).sum(axis=1))
    out = np.zeros_like(c)
    nz = n * n > 1e-20
    out[nz] = c[nz] / n[nz, None]
    return out.astype(np.float32)


class Model:
    def __init__(self, vectors, surfaces, expansions, flags=(), kind=7, nibble_codes=None,
                 ngram_codes=None):
        self.vectors = np.asarray(vectors, dtype=np.float32)
        self.surfaces = [(t if isinstance(t, bytes) else t.encode("utf-8"), r) for t, r in surfaces]
        self.expansions = expansions  # row -> list of entries
        self.flags = set(flags)
        self.kind = kind
        self.nibble_codes = nibble_codes
        self.ngram_codes = ngram_codes  # G x dim ints in [-8, 7]


def sections(m: Model, version: int, encoding: int, buckets_field=None):
    """The file as a list of (name, bytes) sections, header first."""
    rows, dim = m.vectors.shape
    S = len(m.surfaces)
    text = b"".join(t for t, _ in m.surfaces)
    offs = [0]
    for t, _ in m.surfaces:
        offs.append(offs[-1] + len(t))
    entries = []
    exp_offs = [0]
    listed_rows, listed_offs = [], [0]
    for r in range(rows):
        lst = m.expansions.get(r, [])
        entries += lst
        exp_offs.append(len(entries))
        if lst:
            listed_rows.append(r)
            listed_offs.append(len(entries))
    G = 0 if m.ngram_codes is None else len(m.ngram_codes)
    if buckets_field is None:
        buckets_field = G if version == 3 else 0
    out = [("header", header(version, m.kind, dim, encoding, rows, S, len(entries), len(text), buckets_field)),
           ("vectors", vector_section(m.vectors, encoding, m.nibble_codes))]
    i32 = lambda xs: struct.pack("<%di" % len(xs), *xs)
    u32 = lambda xs: struct.pack("<%dI" % len(xs), *xs)
    if version == 1:
        out.append(("hashes", struct.pack("<%dQ" % S, *[fnv(t) for t, _ in m.surfaces])))
    out.append(("surface_rows", i32([r for _, r in m.surfaces])))
    out.append(("surface_offsets", u32(offs)))
    out.append(("text", text))
    if version == 1:
        out.append(("expansion_offsets", u32(exp_offs)))
        out.append(("entries", i32(entries)))
        return out
    flags = bytearray((S + 7) // 8)
    for i in m.flags:
        flags[i // 8] |= 1 << (i % 8)
    out.append(("flags", bytes(flags)))
    out.append(("listed_count", u32([len(listed_rows)])))
    if listed_rows:
        out.append(("listed_rows", i32(listed_rows)))
        out.append(("listed_offsets", u32(listed_offs)))
        out.append(("entries", i32(entries)))
    if version == 3 and G:
        out.append(("ngrams", pack_nibbles(m.ngram_codes)))
    return out


def write(path, m: Model, version: int, encoding: int, **kw):
    with open(path, "wb") as f:
        f.write(b"".join(b for _, b in sections(m, version, encoding, **kw)))
