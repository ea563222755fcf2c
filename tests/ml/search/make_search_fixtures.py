"""Writes the search test fixtures into OUTDIR: one lookup model in every
version and encoding, a display-flag model, damaged files, the catalog
model, and the Python oracles' answers (oracle.txt, *.f32).

usage: make_search_fixtures.py OUTDIR VOCABULARY_TABLES_H
"""
import os
import random
import re
import struct
import sys

import numpy as np

import brmset_writer as bw
import search_reference as ref

OUT = sys.argv[1]
TABLES = sys.argv[2]
os.makedirs(os.path.join(OUT, "corrupt"), exist_ok=True)
rng = np.random.default_rng(65)

# ------------------------------------------------------------ lookup model
DIM = 10
ROWS = 12
SURFACES = [
    ("oak", 0), ("tree", 1), ("rgbcolor", 2), ("rock's", 3), ("caf", 4), ("é", 5), ("élan", 6),
    ("木材", 7), ("make", 8), ("tree", 9), ("ghost", 40), ("ghost", 10), ("", 11), ("𠀀", 11),
    ("stone", -3), ("wood", 9),
]
EXPANSIONS = {0: [1, 8, 3], 1: [0], 3: [50, -1], 8: list(range(10))}
# Integer codes in [-8, 7]: their unit rows are exact in every encoding but int8.
CODES = rng.integers(-8, 8, size=(ROWS, DIM))
CODES[5] = 0  # a row whose 4-bit codes are all 8: decodes to zeros
norms = np.sqrt((CODES.astype(np.float64) ** 2).sum(axis=1))
norms[norms == 0] = 1
UNIT = (CODES / norms[:, None]).astype(np.float32)
G = 7
NGRAM_CODES = rng.integers(-8, 8, size=(G, DIM))
lookup = bw.Model(UNIT, SURFACES, EXPANSIONS, flags=[0], nibble_codes=CODES, ngram_codes=NGRAM_CODES)
for version in (1, 2, 3):
    for enc in (0, 2, 3):
        # Versions 1 and 2 carry a bucket count they must ignore.
        bw.write(os.path.join(OUT, "lookup_v%d_e%d.brmset" % (version, enc)), lookup, version, enc,
                 buckets_field=G)
for enc in (0, 2, 3):
    bw.decoded(UNIT, enc, CODES).astype("<f4").tofile(os.path.join(OUT, "lookup_rows_e%d.f32" % enc))
ngrams = bw.decoded(NGRAM_CODES.astype(np.float32), 3, NGRAM_CODES)
ngrams.astype("<f4").tofile(os.path.join(OUT, "lookup_ngrams.f32"))
# The n-gram encoding of a word without a row, in float64.
word = b"<zebra>"
acc = np.zeros(DIM)
for n in (6, 5, 4, 3):
    for p in range(len(word) - n + 1):
        acc += ngrams[bw.fnv(word[p:p + n]) % G]
acc /= np.sqrt((acc * acc).sum())
acc.astype("<f4").tofile(os.path.join(OUT, "ngram_zebra.f32"))

# Display flags: row 0 has flagged surfaces 0 and 2 (2 wins), row 1 none.
display = bw.Model(UNIT[:3], [("oak", 0), ("birch", 1), ("oaken", 0), ("beech", 1), ("pine", 2)], {},
                   flags=[0, 2])
bw.write(os.path.join(OUT, "display_v2.brmset"), display, 2, 0)
bw.write(os.path.join(OUT, "display_v1.brmset"), display, 1, 0)

# ------------------------------------------------------------ damaged files
corrupt = []


def damaged(name, data):
    with open(os.path.join(OUT, "corrupt", name), "wb") as f:
        f.write(data)
    corrupt.append(name)


def join(secs):
    return b"".join(b for _, b in secs)


def replace(secs, name, data):
    return [(n, data if n == name else b) for n, b in secs]


def patch_header(secs, offset, value):
    h = bytearray(secs[0][1])
    struct.pack_into("<I", h, offset, value)
    return [("header", bytes(h))] + secs[1:]


u32 = lambda xs: struct.pack("<%dI" % len(xs), *xs)
i32 = lambda xs: struct.pack("<%di" % len(xs), *xs)

for version, enc in ((1, 0), (2, 2), (3, 3)):
    secs = bw.sections(lookup, version, enc)
    whole = join(secs)
    at = 0
    for name, b in secs:
        damaged("v%d_cut_before_%s" % (version, name), whole[:at])
        at += len(b)
        damaged("v%d_cut_inside_%s" % (version, name), whole[:at - 1])

base1 = bw.sections(lookup, 1, 0)
base2 = bw.sections(lookup, 2, 0)
base3 = bw.sections(lookup, 3, 3)
damaged("magic3_word2", join(patch_header(base3, 8, 2)))
damaged("magic2_word3", join(patch_header(base2, 8, 3)))
damaged("magic4_word4", join([("header", b"BRMSET04" + struct.pack("<I", 4) + base2[0][1][12:])] + base2[1:]))
damaged("encoding1", join(patch_header(base2, 20, 1)))
damaged("encoding4", join(patch_header(base2, 20, 4)))
damaged("dim0", join(patch_header(base2, 16, 0)))
damaged("rows0", join(patch_header(base2, 24, 0)))
damaged("surfaces0", join(patch_header(base2, 28, 0)))
# L = 0 while the header counts expansion entries.
no_list = [s for s in base2 if s[0] not in ("listed_rows", "listed_offsets", "entries")]
damaged("listed0_entries_nonzero", join(replace(no_list, "listed_count", u32([0]))))

offs = [0]
for t, _ in lookup.surfaces:
    offs.append(offs[-1] + len(t.encode("utf-8") if isinstance(t, str) else t))
B = offs[-1]
down = list(offs)
down[3], down[4] = down[4], down[3]
for tag, base in (("v1", base1), ("v2", base2)):
    damaged("%s_surface_offsets_decrease" % tag, join(replace(base, "surface_offsets", u32(down))))
    past = list(offs)
    past[-1] = B + 1
    # One byte more text keeps the sections' sizes and so isolates the offset.
    damaged("%s_surface_offsets_past_text" % tag, join(replace(base, "surface_offsets", u32(past))) + b"\0" * 64)

E = sum(len(v) for v in EXPANSIONS.values())
exp_offs = [0]
for r in range(ROWS):
    exp_offs.append(exp_offs[-1] + len(EXPANSIONS.get(r, [])))
bad = list(exp_offs)
bad[1], bad[2] = bad[2] + 1, bad[1]
damaged("v1_expansion_offsets_decrease", join(replace(base1, "expansion_offsets", u32(bad))))
bad = list(exp_offs)
bad[-1] = E + 1
damaged("v1_expansion_offsets_past_entries", join(replace(base1, "expansion_offsets", u32(bad))) + b"\0" * 64)

listed = sorted(EXPANSIONS)
loffs = [0]
for r in listed:
    loffs.append(loffs[-1] + len(EXPANSIONS[r]))
for tag, rows in (("swapped", [listed[1], listed[0]] + listed[2:]), ("repeated", [listed[0]] * 2 + listed[2:]),
                  ("at_R", listed[:-1] + [ROWS]), ("negative", [-1] + listed[1:])):
    damaged("v2_listed_rows_%s" % tag, join(replace(base2, "listed_rows", i32(rows))))
bad = list(loffs)
bad[1], bad[2] = bad[2], bad[1]
damaged("v2_listed_offsets_decrease", join(replace(base2, "listed_offsets", u32(bad))))
bad = list(loffs)
bad[-1] += 1
damaged("v2_listed_ranges_exceed_entries", join(replace(base2, "listed_offsets", u32(bad))))
bad = list(loffs)
bad[-1] -= 1
damaged("v2_listed_ranges_short_of_entries", join(replace(base2, "listed_offsets", u32(bad))))
damaged("surfaces_above_2_26", join(patch_header(base2, 28, (1 << 26) + 1)))
# A bare header claiming 2^20 rows of 4096 floats (16 GiB).
damaged("header_claims_16GiB", bw.header(2, 0, 4096, 0, 1 << 20, 1 << 20, 0, 1 << 30, 0))
damaged("header_claims_16GiB_v3_ngrams",
        join(patch_header(patch_header(base3, 40, 0xFFFFFFF0), 16, DIM)))
with open(os.path.join(OUT, "corrupt", "list.txt"), "w") as f:
    f.write("\n".join(corrupt) + "\n")

# ------------------------------------------------------------ catalog model
tables = open(TABLES, encoding="utf-8").read()
irregular = {a.encode(): b.encode() for a, b in re.findall(r'\{"(\w+)", "(\w+)"\},', tables.split("kSearchIrregularForms")[1].split("};")[0])}
group_text = " ".join(re.findall(r'"([a-z ]+)"', tables.split("kSearchSynonymGroups[]")[1].split("};")[0]))
group_text += " " + " ".join(re.findall(r'"([a-z ]+)"', tables.split("kSearchColourGroups[]")[1].split("};")[0]))
group_text += " " + " ".join(re.findall(r'"([a-z0-9 ]+)"', tables.split("kSearchCategories[]")[1].split("};")[0]))
words = []
for w in ["texture", "wood", "barrel", "chair", "red", "blue", "green", "box", "horse", "glasses", "bus",
          "camping", "gear", "crate", "metal", "rock", "moss", "stool", "table", "lamp", "tent", "crimson",
          "bin", "plank", "old", "rusty", "pine", "brick", "wall", "concrete", "floor", "tile", "stone"] + group_text.split():
    if w not in words:
        words.append(w)
CATALOG_DIM = 64
cat_vectors = rng.standard_normal((len(words), CATALOG_DIM)).astype(np.float32)
cat = bw.Model(cat_vectors, [(w, i) for i, w in enumerate(words)], {})
bw.write(os.path.join(OUT, "catalog.brmset"), cat, 2, 0)
cat_vocab = ref.Vocab([(w.encode(), i) for i, w in enumerate(words)], len(words))

# ------------------------------------------------------------ oracle answers
lines = []
hexs = lambda b: b.hex() if b else "-"
lvocab = ref.Vocab([(t.encode("utf-8"), r) for t, r in SURFACES], ROWS)
pool = ["oak", "Tree", "tree", "RGB", "Color", "rock's", "'", "caf", "é", "É", "élan", "Élan", "木", "材", "林",
        "𠀀", "😀", "make", "ghost", "stone", "wood", " ", " ", " ", "-", ".", "_", "7", "x", "Q", "\t", "ü"]
pr = random.Random(65)
for _ in range(300):
    text = "".join(pr.choice(pool) for _ in range(pr.randint(1, 12))).encode("utf-8")
    lines.append("tokenize\t%s\t%s" % (hexs(text), " ".join(map(str, ref.tokenize(text, lvocab)))))
for text in [b"A" * 120, ("\u00c9" * 60).encode("utf-8"), b"x" * 94 + "\u00c9".encode("utf-8")]:
    lines.append("tokenize\t%s\t%s" % (hexs(text), " ".join(map(str, ref.tokenize(text, lvocab)))))
    lines.append("fold\t%s\t%s" % (hexs(text), hexs(ref.fold(text))))
name_pool = ["SM", "_", "Oak", "Tree", "02", "Texture", "2D", "3d", "RGB", "Color", "ABc", "x", "-", " ", "é",
             "Élan", "9", "ZZ", "a" * 50, "Wall", "HDRI", "T", "_01"]
for _ in range(300):
    text = "".join(pr.choice(name_pool) for _ in range(pr.randint(1, 8))).encode("utf-8")
    lines.append("split\t%s\t%s" % (hexs(text), " ".join(hexs(w) for w in ref.split_name(text))))
letters = "abcdehr"
for _ in range(400):
    a = "".join(pr.choice(letters) for _ in range(pr.randint(0, 9))).encode()
    b = "".join(pr.choice(letters) for _ in range(pr.randint(0, 9))).encode()
    bound = pr.randint(0, 4)
    lines.append("osa\t%s\t%s\t%d\t%d" % (hexs(a), hexs(b), bound, ref.osa(a, b, bound)))
lines.append("osa\t%s\t%s\t%d\t%d" % (hexs(b"a" * 49), hexs(b"a" * 49), 3, ref.osa(b"a" * 49, b"a" * 49, 3)))
sing_words = ["boxes", "horses", "glasses", "bus", "knives", "chairs", "leaves", "golden", "churches", "dishes",
              "tomatoes", "potatoes", "berries", "wolves", "lamps", "moss", "gas", "crisis", "status", "stools",
              "tables", "tents", "woods", "ies", "lies", "plies", "bushes", "boxes", "shelves", "hooves", "lanterns",
              "barrels", "rocks", "texture", "textures", "meshes", "axes", "sss"]
for w in sing_words:
    wb = w.encode()
    lines.append("singular\t%s\t%s\t%s" % (hexs(wb), hexs(ref.singularize(wb, cat_vocab, irregular)),
                                            hexs(ref.singularize(wb, None, irregular))))
for w in ["chiar", "tabel", "lanturn", "barrell", "woood", "stoool", "chair", "crimsen", "tentt", "abcdefg",
          "rocc", "planck", "bosket", "laterns", "bareels"]:
    wb = w.encode()
    best = ref.correct_spelling(wb, cat_vocab)
    lines.append("spelling\t%s\t%s" % (hexs(wb), hexs(ref.singularize(best, cat_vocab, irregular)) if best else "-"))
with open(os.path.join(OUT, "oracle.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")

# ------------------------------------------------------------ top-k oracle
scores = rng.choice(np.linspace(-1, 1, 41), size=500).astype(np.float32)
scores.astype("<f4").tofile(os.path.join(OUT, "topk_scores.f32"))
with open(os.path.join(OUT, "oracle.txt"), "a") as f:
    for k in (1, 5, 37, 300, 500):
        order = np.argsort(-scores.astype(np.float64), kind="stable")[:k]
        f.write("topk\t%d\t%s\n" % (k, " ".join(map(str, order))))
