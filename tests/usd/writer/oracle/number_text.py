"""Checks the writer's number text against Python.

Each input line is "F <hex bits> <text>" (a float32) or "D <hex bits> <text>"
(a double). The text must read back to the same bits (numpy float32 for F,
float for D), and must equal the layout of the shortest digits that numpy's
float32 formatter and Python's repr give. Prints "ok <count>" or the first
mismatches."""
import struct
import sys

import numpy as np


def layout(negative, digits, e):
    """digits x 10^e (no trailing zeros in digits) laid out by the writer's
    notation rules."""
    n = len(digits)
    sign = "-" if negative else ""
    fixed = (-3 <= e <= 4) if n == 1 else (-(n + 3) <= e <= 5)
    if fixed:
        if e >= 0:
            return sign + digits + "0" * e
        point = n + e
        if point > 0:
            return sign + digits[:point] + "." + digits[point:]
        return sign + "0." + "0" * (-point) + digits
    x = e + n - 1
    mant = digits[0] + ("." + digits[1:] if n > 1 else "")
    return sign + mant + "e" + ("-" if x < 0 else "+") + "%02d" % abs(x)


def split(text):
    """A decimal text ('-1.25e+03', '0.5', '120.0') -> (negative, digits
    without leading or trailing zeros, exponent of the last digit)."""
    negative = text.startswith("-")
    if negative:
        text = text[1:]
    mant, _, exp = text.partition("e")
    whole, _, frac = mant.partition(".")
    digits = (whole + frac).lstrip("0")
    stripped = digits.rstrip("0")
    e = int(exp or "0") - len(frac) + (len(digits) - len(stripped))
    return negative, stripped, e


def expected_double(v):
    return layout(*split(repr(v)))


def expected_float(f32):
    return layout(*split(np.format_float_scientific(f32, unique=True, trim="-")))


def main():
    bad = []
    count = 0
    with open(sys.argv[1]) as src:
        for line in src:
            kind, bits, text = line.split()
            bits = int(bits, 16)
            count += 1
            if kind == "F":
                want = np.frombuffer(struct.pack("<I", bits), dtype=np.float32)[0]
                got = np.float32(text)
                back = struct.unpack("<I", got.tobytes())[0]
                exp = expected_float(want)
            else:
                want = struct.unpack("<d", struct.pack("<Q", bits))[0]
                back = struct.unpack("<Q", struct.pack("<d", float(text)))[0]
                exp = expected_double(want)
            if back != bits or text != exp:
                bad.append("%s %x: wrote %s, expected %s (read back %x)" % (kind, bits, text, exp, back))
                if len(bad) >= 10:
                    break
    if bad:
        print("\n".join(bad))
        sys.exit(1)
    print("ok %d" % count)


if __name__ == "__main__":
    main()
