"""Writes the hand-made seeds of the TGA, HDR and ICO fuzz targets, one
folder per codec: every TGA kind (palettes, grey, 15/16-bit, RLE across
rows, right-to-left, a 2.0 trailer), flat and run-length HDR rows, DIB and
PNG icon entries, and a hostile header of each. Run from this folder."""
import os
import struct
import zlib


def out(codec, name, data):
    os.makedirs(codec, exist_ok=True)
    with open(os.path.join(codec, name), "wb") as f:
        f.write(data)


def tga(kind, w, h, depth, desc, body, cmap=(0, 0, 0, 0), trailer=None):
    map_type, first, length, bits = cmap
    head = struct.pack("<BBBHHBHHHHBB", 0, map_type, kind, first, length, bits, 0, 0, w, h, depth, desc)
    data = head + body
    if trailer is not None:
        ext = len(data)
        area = bytearray(495)
        area[0:2] = struct.pack("<H", 495)
        area[494] = trailer
        data += bytes(area) + struct.pack("<II", ext, 0) + b"TRUEVISION-XFILE.\0"
    return data


out("tga", "bgr24.tga", tga(2, 3, 2, 24, 0, bytes(range(18))))
out("tga", "bgra32_top.tga", tga(2, 2, 2, 32, 0x28, bytes(range(16, 32))))
out("tga", "premultiplied.tga", tga(2, 2, 1, 32, 8, bytes([100, 50, 0, 128, 1, 2, 3, 0]), trailer=4))
out("tga", "word16.tga", tga(2, 2, 1, 16, 0x31, bytes([0x21, 0xFC, 0x21, 0x7C])))
out("tga", "grey_alpha.tga", tga(3, 2, 1, 16, 8, bytes([40, 200, 50, 0])))
out("tga", "palette.tga", tga(1, 4, 1, 8, 0, bytes(range(1, 10)) + bytes([1, 2, 4, 5]), cmap=(1, 2, 3, 24)))
out("tga", "palette16.tga", tga(1, 2, 1, 16, 0, bytes(range(8)) + bytes([1, 0, 0, 1]), cmap=(1, 0, 2, 32)))
out("tga", "rle_rows.tga", tga(11, 3, 2, 8, 0x10, bytes([0x84, 50, 0x00, 60])))
out("tga", "rle_rgb.tga", tga(10, 5, 3, 24, 0, bytes([0xFF, 1, 2, 3]) + bytes([2]) + bytes(range(9)) + bytes([0x81, 7, 7, 7])))
out("tga", "hostile.tga", tga(10, 65535, 65535, 32, 8, bytes([0xFF, 1, 2, 3, 4])))


def hdr_header(res):
    return ("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n" + res + "\n").encode()


out("hdr", "flat.hdr", hdr_header("-Y 2 +X 3") + bytes([128, 64, 32, 129] * 6))
rle_row = bytes([2, 2, 0, 8, 136, 64, 8]) + bytes(range(0, 128, 16)) + bytes([131, 32, 133, 0, 136, 130])
out("hdr", "rle.hdr", hdr_header("-Y 2 +X 8") + rle_row * 2)
out("hdr", "axes.hdr", b"#?RGBE\r\n\r\n-x 3 +y 1\r\n" + bytes([1, 1, 1, 136] * 3))
out("hdr", "hostile.hdr", hdr_header("-Y 4000000000 +X 4000000000") + bytes(8))


def dib(side, bpp):
    stride = ((bpp * side + 31) >> 5) * 4
    rows = b"".join(bytes((x * 7 + y) & 255 for x in range(stride)) for y in range(side))
    mask = bytes(((side + 31) >> 5) * 4 * side)
    return struct.pack("<IiiHHIIiiII", 40, side, side * 2, 1, bpp, 0, 0, 0, 0, 0, 0) + rows + mask


def ico(entries):
    head = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    table = b""
    for side, bpp, data in entries:
        table += struct.pack("<BBBBHHII", side & 255, side & 255, 0, 0, 1, bpp, len(data), offset)
        offset += len(data)
    return head + table + b"".join(d for _, _, d in entries)


def png(w, h):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + bytes((x + y) & 255 for x in range(w * 4)) for y in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


out("ico", "three.ico", ico([(16, 32, dib(16, 32)), (8, 24, dib(8, 24)), (4, 32, dib(4, 32))]))
out("ico", "png_entry.ico", ico([(5, 32, png(5, 5))]))
out("ico", "truncated.ico", ico([(16, 32, dib(16, 32)[:100])]))
