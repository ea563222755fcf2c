# Writes eigen_oracle.h: covariance matrices of random point clouds and the
# unit eigenvector of each one's smallest eigenvalue by numpy's eigh, with
# the component largest in magnitude made positive.
# Run: /usr/bin/python3 tests/runtime/math/eigen_oracle.py > tests/runtime/math/eigen_oracle.h
import numpy as np

rng = np.random.default_rng(20261219)
print("// Made by eigen_oracle.py (numpy.linalg.eigh); do not edit.")
print("#pragma once")
print("struct EigenOracleCase { double m[9]; float v[3]; };")
print("inline constexpr EigenOracleCase kEigenOracle[] = {")
for _ in range(40):
    n = int(rng.integers(10, 200))
    pts = rng.normal(size=(n, 3)) * rng.uniform(0.05, 5.0, size=3)
    q, _ = np.linalg.qr(rng.normal(size=(3, 3)))
    pts = pts @ q.T + rng.uniform(-10, 10, size=3)
    pts = pts.astype(np.float32)
    mean = (pts.sum(axis=0, dtype=np.float32) * np.float32(1.0 / n)).astype(np.float32)
    d = (pts - mean).astype(np.float64)
    m = d.T @ d
    w, v = np.linalg.eigh(m)
    if w[1] - w[0] < 1e-3 * w[2]:
        continue
    e = v[:, 0]
    k = int(np.argmax(np.abs(e)))
    if e[k] < 0:
        e = -e
    ms = ", ".join(repr(float(x)) for x in m.flatten())
    vs = ", ".join("%.9gf" % x for x in e)
    print("    {{%s}, {%s}}," % (ms, vs))
print("};")
