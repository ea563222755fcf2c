#!/usr/bin/env python3
"""The token hash, written from its description: MurmurHash3 x86_32 with the
seed length ^ 0x811C9DC5 and no length step before the final mix. Reads one
hex-encoded text per line and prints its hash in decimal."""
import sys

M = 0xFFFFFFFF


def rotl(x, r):
    return ((x << r) | (x >> (32 - r))) & M


def scramble(k):
    k = (k * 0xCC9E2D51) & M
    k = rotl(k, 15)
    return (k * 0x1B873593) & M


def token_hash(data: bytes) -> int:
    h = (len(data) & M) ^ 0x811C9DC5
    whole = len(data) // 4 * 4
    for i in range(0, whole, 4):
        h ^= scramble(int.from_bytes(data[i:i + 4], "little"))
        h = rotl(h, 13)
        h = (h * 5 + 0xE6546B64) & M
    tail = data[whole:]
    if tail:
        h ^= scramble(int.from_bytes(tail, "little"))
    h ^= h >> 16
    h = (h * 0x85EBCA6B) & M
    h ^= h >> 13
    h = (h * 0xC2B2AE35) & M
    h ^= h >> 16
    return h


for line in sys.stdin:
    print(token_hash(bytes.fromhex(line.strip())))
