"""Writes the hand-made seeds of the PNG fuzz target: split IDATs, every
row filter at 16 bits, a header far over the decode budget, a stream one
byte long, a bad Adler-32, and 512 x 512 images (decoded with the row
thread) whole and broken halfway. Run from this folder."""
import struct
import zlib


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(w, h, depth, color, raw, pieces=1, stream=None):
    z = stream if stream is not None else zlib.compress(raw, 9)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, color, 0, 0, 0))
    step = max(1, -(-len(z) // pieces))
    for at in range(0, len(z), step):
        out += chunk(b"IDAT", z[at:at + step])
    return out + chunk(b"IEND", b"")


rows16 = b"".join(bytes([y % 5]) + bytes((x * 7 + y) & 255 for x in range(6 * 8)) for y in range(5))
open("filters16.png", "wb").write(png(6, 5, 16, 6, rows16, pieces=3))
open("grey_alpha8.png", "wb").write(png(4, 3, 8, 4, b"".join(bytes([y % 5]) + bytes(range(8)) for y in range(3))))
open("hostile.png", "wb").write(png(0x80000000, 0x80000000, 16, 6, b"\0" * 9))
open("inside_budget.png", "wb").write(png(16384, 16384, 16, 6, b"\0" * 64))
bad = bytearray(zlib.compress(b"\0\1\2\3"))
bad[-1] ^= 0x55
open("bad_adler.png", "wb").write(png(1, 1, 8, 2, b"", stream=bytes(bad)))

# 512 x 512 RGBA rows with every filter, flushed every 32 rows: the row
# thread follows the blocks; the broken one ends in a block of type 3.
rows = b"".join(bytes([y % 5]) + bytes((x * 3 + y * 5) & 255 for x in range(512 * 4)) for y in range(512))
c = zlib.compressobj(6)
whole = b""
for y in range(0, 512, 32):
    whole += c.compress(rows[y * 2049:(y + 32) * 2049]) + c.flush(zlib.Z_FULL_FLUSH)
half = len(whole) // 2
whole += c.flush()
open("threaded.png", "wb").write(png(512, 512, 8, 6, b"", stream=whole))
open("threaded_broken.png", "wb").write(png(512, 512, 8, 6, b"", stream=whole[:half] + b"\xff" * 64))
