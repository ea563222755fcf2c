#!/usr/bin/env python3
"""python3-lz4 beside our LZ4 blocks: `lz4_cross.py DATA OURS THEIRS` checks
that OURS (one block of ours) decodes to DATA and writes THEIRS, the block
python3-lz4 makes of DATA. Exits 1 on a mismatch."""
import sys

import lz4.block

data_path, ours_path, theirs_path = sys.argv[1:4]
with open(data_path, "rb") as f:
    data = f.read()
with open(ours_path, "rb") as f:
    ours = f.read()
if lz4.block.decompress(ours, uncompressed_size=len(data)) != data:
    print("our block does not decode to the data")
    sys.exit(1)
with open(theirs_path, "wb") as f:
    f.write(lz4.block.compress(data, store_size=False))
