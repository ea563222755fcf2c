#!/usr/bin/env python3
"""Independent port of the fracture draws; prints the expected values that
fracture_records_test.cpp holds (run it to regenerate them)."""
import struct

M = (1 << 64) - 1
G = 0x9E3779B97F4A7C15


def out(z):
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M
    return z ^ (z >> 31)


def unit(z):
    return struct.unpack("<f", struct.pack("<I", (z >> 41) | 0x3F800000))[0] - 1.0


def fmix(k):
    k ^= k >> 33
    k = (k * 0xFF51AFD7ED558CCD) & M
    k ^= k >> 33
    k = (k * 0xC4CEB9FE1A85EC53) & M
    return k ^ (k >> 33)


def bounded(state, n):
    rejected = 0
    while True:
        state = (state + G) & M
        m = out(state) * n
        if (m & M) >= ((1 << 64) - n) % n:
            return m >> 64, state, rejected
        rejected += 1


def shell_seed(seed, count, shell):
    return seed if count == 1 else out((seed + (shell + 1) * G) & M)


s = 1337
for i in range(4):
    s = (s + G) & M
    print(f"draw {i}: 0x{out(s):016X}ull unit {float.hex(unit(out(s)))}")
print("shell seeds", [f"0x{shell_seed(1337, 3, k):016X}ull" for k in range(3)])
print("jitter", f"0x{fmix((shell_seed(1337, 3, 1) + 5 * G) & M):016X}ull")
n = (1 << 63) + 1
for seed in range(100):
    r, st, rej = bounded(seed, n)
    if rej:
        print("bounded seed", seed, f"0x{r:016X}ull", "state", f"0x{st:016X}ull", "rejected", rej)
        break
print("bounded 10", [bounded(42, 10)[0] for _ in range(1)], bounded(42, 10))
