#!/usr/bin/env python3
"""numpy's half conversions for the EXR tests.
exr_half.py table OUT: the float32 bits of all 65536 halves, in order.
exr_half.py tohalf IN OUT: u32 float bits to u32 float16 bits."""
import sys

import numpy as np

if sys.argv[1] == "table":
    np.arange(65536, dtype=np.uint32).astype(np.uint16).view(np.float16).astype(np.float32).view(np.uint32).tofile(
        sys.argv[2])
else:
    f = np.fromfile(sys.argv[2], dtype=np.uint32).view(np.float32)
    with np.errstate(over="ignore"):
        f.astype(np.float16).view(np.uint16).astype(np.uint32).tofile(sys.argv[3])
