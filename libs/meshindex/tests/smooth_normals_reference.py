"""Reference for the smooth-normal test: a random polygon mesh and its
unweighted mean face normals (each face's from its first three corners),
computed with numpy in float64. Prints face sizes, corners, positions and
normals, one line each, numbers separated by spaces."""
import numpy as np

rng = np.random.default_rng(20261219)
nv = 60
pos = rng.uniform(-1.0, 1.0, size=(nv, 3)).astype(np.float32)
sizes = rng.integers(1, 7, size=90)
corners = np.concatenate([rng.choice(nv - 5, size=s, replace=False) for s in sizes])

acc = np.zeros((nv, 3))
start = 0
p = pos.astype(np.float64)
for s in sizes:
    c = corners[start:start + s]
    start += s
    if s < 3:
        continue
    n = np.cross(p[c[1]] - p[c[0]], p[c[2]] - p[c[1]])
    length = np.linalg.norm(n)
    if length > 0:
        n /= length
    np.add.at(acc, c, n)
lengths = np.linalg.norm(acc, axis=1)
normals = np.where(lengths[:, None] > 0, acc / np.where(lengths > 0, lengths, 1)[:, None], 0.0)

print(" ".join(str(int(s)) for s in sizes))
print(" ".join(str(int(c)) for c in corners))
print(" ".join(repr(float(v)) for v in pos.reshape(-1)))
print(" ".join(repr(float(v)) for v in normals.reshape(-1)))
