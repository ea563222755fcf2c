#!/usr/bin/env python3
"""numpy float32 model of the OBJ reader's short-number path.

Reads one number token per line from argv[1]; writes one line per token to
argv[2]: the float32 bits in hex when the token takes the short path (an
optional sign, at most 18 digits with an optional point, no exponent), else
"slow". The short path's value is float32(the digits as an integer) times
float32(10^-k) for k digits after the point, both roundings in float32.
"""
import re
import sys

import numpy as np

SHORT = re.compile(r"^([+-]?)(\d*)(?:\.(\d*))?$")

out = []
for token in open(sys.argv[1]).read().split("\n"):
    if not token:
        continue
    m = SHORT.match(token)
    digits = (m.group(2) + (m.group(3) or "")) if m else ""
    if not m or not digits or len(digits) > 18:
        out.append("slow")
        continue
    value = np.float32(np.uint64(int(digits)))
    k = len(m.group(3) or "")
    if k:
        value = np.float32(value * np.float32(f"1e-{k}"))
    if m.group(1) == "-":
        value = -value
    out.append("%08x" % np.array([value], dtype=np.float32).view(np.uint32)[0])
open(sys.argv[2], "w").write("\n".join(out) + "\n")
