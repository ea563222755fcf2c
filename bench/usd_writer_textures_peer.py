"""Pillow's side of bench/usd_writer_textures.cpp: every TGA named in the
list file is opened and saved as PNG at zlib level 3, in one process and on
one thread; one line of seconds per run of the whole list."""
import os
import sys
import time

from PIL import Image

list_file, out_dir, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
sources = [line.strip() for line in open(list_file) if line.strip()]
for _ in range(runs):
    start = time.perf_counter()
    for i, path in enumerate(sources):
        with Image.open(path) as im:
            im.save(os.path.join(out_dir, '%d.png' % i), compress_level=3)
    print('%.6f' % (time.perf_counter() - start), flush=True)
