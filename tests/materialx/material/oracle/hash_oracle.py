#!/usr/bin/env python3
"""Graph hashes computed from the fields of resolved materials, written
independently of the engine. Reads lines from stdin, every text written as
'x' + its bytes in hex:
  M <colorspace> <surface index>          starts a material
  N <category> <type> <colorspace>        a node
  I <name> <type> <value> <colorspace> <file> <source index> <source_output>
and prints one decimal hash per material, in order.
The hash is 64-bit FNV-1a from 0x44BD44D473CD2214 over "brimmtlx-graph-v1",
then texts as the byte 0x1F and their bytes, and indices as four bytes,
least significant first.
"""
import sys

PRIME = 0x100000001B3
MASK = (1 << 64) - 1


class Hash:
    def __init__(self):
        self.h = 0x44BD44D473CD2214

    def feed(self, data):
        for b in data:
            self.h ^= b
            self.h = (self.h * PRIME) & MASK

    def text(self, t):
        self.feed(b"\x1f" + t)

    def index(self, i):
        self.feed((int(i) & 0xFFFFFFFF).to_bytes(4, "little"))


def text(word):
    assert word[0] == "x"
    return bytes.fromhex(word[1:])


def main():
    current, surface = None, None

    def finish():
        if current is not None:
            current.index(surface)
            print(current.h)

    for line in sys.stdin:
        w = line.split()
        if not w:
            continue
        if w[0] == "M":
            finish()
            current, surface = Hash(), w[2]
            current.feed(b"brimmtlx-graph-v1")
            current.text(text(w[1]))
        elif w[0] == "N":
            for t in w[1:4]:
                current.text(text(t))
        elif w[0] == "I":
            for t in w[1:6]:
                current.text(text(t))
            current.index(w[6])
            current.text(text(w[7]))
    finish()


if __name__ == "__main__":
    main()
