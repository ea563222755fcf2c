#!/usr/bin/env python3
"""Reference values of the route's derived ids from both written forms.

Form A: three rounds of the 64-bit mix with the final shift folded in at the
end, the index subtracted times 0x2917014799A6026D. Form B: nested SplitMix64
outputs with the index added times 0xD6E8FEB86659FD93, shifted right by 2.
Both must agree on every triple; the file holds the first rows and a chained
fold over 100000 triples drawn from a SplitMix64 stream started at 0x158.

Run: /usr/bin/python3 make_seed_mix_reference.py > seed_mix_reference.txt
"""
M = (1 << 64) - 1
G = 0x9E3779B97F4A7C15


def m(x):
    x ^= x >> 30
    x = (x * 0xBF58476D1CE4E5B9) & M
    x ^= x >> 27
    x = (x * 0x94D049BB133111EB) & M
    return x


def mix(x):
    x = m(x)
    return x ^ (x >> 31)


def sm(x):
    return mix((x + G) & M)


def form_a(seed, key, index):
    h = m((key + G) & M)
    h = ((h ^ (h >> 31) ^ 0x5EED1D ^ seed) + G) & M
    h = m(h)
    h = ((h ^ (h >> 31)) - index * 0x2917014799A6026D + G) & M
    h = m(h)
    return ((h >> 2) ^ (h >> 33)) | 1


def form_b(seed, key, index):
    return (sm((sm(sm(key) ^ 0x5EED1D ^ seed) + index * 0xD6E8FEB86659FD93) & M) >> 2) | 1


state = 0x158


def nxt():
    global state
    state = (state + G) & M
    return mix(state)


fold = 0
rows = []
for i in range(100000):
    seed = nxt() & 0xFFFFFFFF
    key = nxt()
    index = nxt() if i % 2 else nxt() & 0xFFFFF
    a = form_a(seed, key, index)
    assert a == form_b(seed, key, index), (seed, key, index)
    assert a & 1
    fold = mix(fold ^ a)
    if i < 8:
        rows.append((seed, key, index, a))
print("fold %d" % fold)
for r in rows:
    print("row %d %d %d %d" % r)
