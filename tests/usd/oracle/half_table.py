#!/usr/bin/env python3
"""numpy's float16 as the half-precision oracle. Prints the float32 bit
pattern of every one of the 65,536 halves, then reads float32 bit patterns
(one decimal per line) and prints numpy's half of each."""
import sys

import numpy as np

halves = np.arange(65536, dtype=np.uint32).astype(np.uint16).view(np.float16)
for bits in halves.astype(np.float32).view(np.uint32):
    print(int(bits))
floats = np.array([int(line) for line in sys.stdin], dtype=np.uint32).view(np.float32)
with np.errstate(all="ignore"):
    for bits in floats.astype(np.float16).view(np.uint16):
        print(int(bits))
