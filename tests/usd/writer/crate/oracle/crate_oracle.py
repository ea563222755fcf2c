"""Independent ports of the crate writer's integer-array coding and byte hash.

    crate_oracle.py ints IN OUT   codes the i32 values of IN into OUT
    crate_oracle.py hash IN OUT   writes the u64 hash of IN's bytes into OUT
"""
import struct
import sys
from collections import Counter


def wrap32(x):
    x &= 0xFFFFFFFF
    return x - (1 << 32) if x >= 1 << 31 else x


def encode_int_array(values):
    if not values:
        return struct.pack("<i", 0)
    deltas, prev = [], 0
    for v in values:
        deltas.append(wrap32(v - prev))
        prev = v
    window = Counter(d for d in deltas if -1024 <= d <= 1023)
    common = max(window.items(), key=lambda kv: (kv[1], kv[0]))[0] if window else 1023
    codes = bytearray((2 * len(values) + 7) // 8)
    payload = bytearray()
    for i, d in enumerate(deltas):
        if d == common:
            code = 0
        elif -128 <= d <= 127:
            code, payload = 1, payload + struct.pack("<b", d)
        elif -32768 <= d <= 32767:
            code, payload = 2, payload + struct.pack("<h", d)
        else:
            code, payload = 3, payload + struct.pack("<i", d)
        codes[i // 4] |= code << (2 * (i % 4))
    return struct.pack("<i", common) + bytes(codes) + bytes(payload)


def hash_bytes(data):
    mask = (1 << 64) - 1
    h = len(data) ^ 0x14650FB0739D0383
    whole = len(data) // 8 * 8
    for i in range(0, whole, 8):
        (w,) = struct.unpack_from("<Q", data, i)
        h = ((h ^ w) * 0x100000001B3) & mask
        h ^= h >> 29
    for b in data[whole:]:
        h = ((h ^ b) * 0x100000001B3) & mask
    return h


def main():
    mode, src, dst = sys.argv[1:4]
    data = open(src, "rb").read()
    if mode == "ints":
        values = list(struct.unpack("<%di" % (len(data) // 4), data))
        out = encode_int_array(values)
    else:
        out = struct.pack("<Q", hash_bytes(data))
    open(dst, "wb").write(out)


if __name__ == "__main__":
    main()
