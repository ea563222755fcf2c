#!/usr/bin/env python3
"""Every field value of a crate 0.7.0+ file decoded with struct and
python3-lz4 alone: `crate_field_values.py FILE` prints one line per field,
"value I " and then
  "token HEX"                a token (or asset path) scalar, its text in hex
  "inline TYPE BITS"         another scalar of at most 8 bytes, as u64 bits
  "block"                    a value block
  "tokens HEX,HEX,..."       a token vector
  "array TYPE COUNT FNV"     an array: its element count and the 64-bit FNV-1a
                             of its decoded elements' little-endian bytes
  "other TYPE"               a form this script does not decode
Value types whose forms the file does not use are left as "other"."""
import struct
import sys

from crate_sections import compressed_ints, read_sections, unframe

# type id: (struct code of one scalar, components)
ARRAY_TYPES = {
    1: ("B", 1), 3: ("i", 1), 4: ("I", 1), 5: ("q", 1), 6: ("Q", 1), 7: ("H", 1), 8: ("f", 1), 9: ("d", 1),
    19: ("d", 2), 20: ("f", 2), 22: ("i", 2), 23: ("d", 3), 24: ("f", 3), 26: ("i", 3),
    27: ("d", 4), 28: ("f", 4), 30: ("i", 4), 13: ("d", 4), 14: ("d", 9), 15: ("d", 16),
}
TOKEN_TYPES = (11, 12)
INLINE_TYPES = {1: 1, 2: 1, 3: 4, 4: 4, 7: 2, 8: 4, 5: 8, 6: 8, 9: 8, 56: 8, 42: 4, 43: 4, 44: 4}


def fnv1a(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def array(data, type_id, rep, offset):
    code, comps = ARRAY_TYPES[type_id]
    if offset == 0:
        return 0, b""
    (count,) = struct.unpack_from("<Q", data, offset)
    at = offset + 8
    n = count * comps
    width = struct.calcsize(code)
    if not rep >> 61 & 1:
        return count, data[at:at + n * width]
    if code in "iIqQ":
        assert code in "iI", "64-bit compressed arrays are not in the test file"
        values, _ = compressed_ints(data, at, n)
        return count, struct.pack("<%dI" % n, *values)
    form = chr(data[at])
    if form == "i":
        values, _ = compressed_ints(data, at + 1, n)
        signed = [v - (1 << 32) if v >= 1 << 31 else v for v in values]
        return count, struct.pack("<%d%s" % (n, code), *[float(v) for v in signed])
    assert form == "t"
    (size,) = struct.unpack_from("<I", data, at + 1)
    table = data[at + 5:at + 5 + size * width]
    indexes, _ = compressed_ints(data, at + 5 + size * width, n)
    return count, b"".join(table[i * width:(i + 1) * width] for i in indexes)


def main():
    data = open(sys.argv[1], "rb").read()
    version, tokens, names, reps = read_sections(data)
    assert version >= (0, 7, 0), "array counts here are u64"
    for i, rep in enumerate(reps):
        type_id = rep >> 48 & 0xFF
        offset = rep & ((1 << 48) - 1)
        inlined = rep >> 62 & 1
        low = rep & 0xFFFFFFFF
        if rep >> 63 & 1 and type_id in ARRAY_TYPES:
            count, elements = array(data, type_id, rep, offset)
            line = "array %d %d %d" % (type_id, count, fnv1a(elements))
        elif type_id in TOKEN_TYPES:
            line = "token " + (tokens[low].hex() if low < len(tokens) else "")
        elif type_id in INLINE_TYPES:
            if inlined:
                bits = low
                if type_id == 5 and low >> 31:
                    bits = low | 0xFFFFFFFF00000000
                if type_id in (9, 56):
                    (f,) = struct.unpack("<f", struct.pack("<I", low))
                    (bits,) = struct.unpack("<Q", struct.pack("<d", f))
            elif type_id in (42, 43, 44):
                bits = low
            else:
                width = INLINE_TYPES[type_id]
                bits = int.from_bytes(data[offset:offset + width], "little")
            if type_id == 1:
                bits = 1 if bits else 0
            line = "inline %d %d" % (type_id, bits)
        elif type_id == 51:
            line = "block"
        elif type_id == 41:
            items = []
            if not inlined and offset:
                (count,) = struct.unpack_from("<Q", data, offset)
                items = struct.unpack_from("<%dI" % count, data, offset + 8)
            line = "tokens " + ",".join(tokens[t].hex() for t in items)
        else:
            line = "other %d" % type_id
        print("value", i, line)


if __name__ == "__main__":
    main()
