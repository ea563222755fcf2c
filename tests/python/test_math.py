"""The maths exports through ctypes, checked against numpy."""
import ctypes
import math
import os
import unittest

import numpy as np

LIB = os.environ.get("SHAPEFORGE_LIB", "libshapeforge.so")


class Vec3(ctypes.Structure):
    _fields_ = [("x", ctypes.c_float), ("y", ctypes.c_float), ("z", ctypes.c_float)]


class Mat4(ctypes.Structure):
    _fields_ = [("m", ctypes.c_float * 16)]


def load():
    lib = ctypes.CDLL(LIB)
    f = ctypes.c_float
    lib.Vevuvez_Mat4_euler.argtypes = [f, f, f]
    lib.Vevuvez_Mat4_euler.restype = Mat4
    lib.Vevuvez_Mat4_mul.argtypes = [Mat4, Mat4]
    lib.Vevuvez_Mat4_mul.restype = Mat4
    lib.Vevuvez_Mat4_transform_point.argtypes = [Mat4, Vec3]
    lib.Vevuvez_Mat4_transform_point.restype = Vec3
    lib.Vevuvez_Matrix4_from_zw_row_major.argtypes = [ctypes.POINTER(Mat4), ctypes.POINTER(f)]
    lib.Vevuvez_Matrix4_from_zw_row_major.restype = None
    lib.Vevuvez_Vec3_normalize.argtypes = [Vec3]
    lib.Vevuvez_Vec3_normalize.restype = Vec3
    lib.Vevuvez_math_degrees.argtypes = [f]
    lib.Vevuvez_math_degrees.restype = f
    return lib


def to_mat4(a):
    """A 4x4 numpy matrix (row, column) as the column-major record."""
    m = Mat4()
    m.m[:] = [float(v) for v in np.asarray(a, dtype=np.float32).T.reshape(16)]
    return m


def from_mat4(m):
    return np.array(m.m[:], dtype=np.float64).reshape(4, 4).T


def rx(a):
    c, s = math.cos(a), math.sin(a)
    return np.array([[1, 0, 0, 0], [0, c, -s, 0], [0, s, c, 0], [0, 0, 0, 1]])


def ry(a):
    c, s = math.cos(a), math.sin(a)
    return np.array([[c, 0, s, 0], [0, 1, 0, 0], [-s, 0, c, 0], [0, 0, 0, 1]])


def rz(a):
    c, s = math.cos(a), math.sin(a)
    return np.array([[c, -s, 0, 0], [s, c, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]])


class MathTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def test_euler_is_ry_rx_rz(self):
        rng = np.random.default_rng(5)
        for x, y, z in rng.uniform(-math.pi, math.pi, size=(50, 3)).astype(np.float32):
            got = from_mat4(self.lib.Vevuvez_Mat4_euler(x, y, z))
            want = ry(float(y)) @ rx(float(x)) @ rz(float(z))
            np.testing.assert_allclose(got, want, atol=1e-6)

    def test_mul_matches_numpy_and_applies_the_right_operand_first(self):
        rng = np.random.default_rng(9)
        for _ in range(50):
            a = rng.uniform(-10, 10, size=(4, 4)).astype(np.float32)
            b = rng.uniform(-10, 10, size=(4, 4)).astype(np.float32)
            got = from_mat4(self.lib.Vevuvez_Mat4_mul(to_mat4(a), to_mat4(b)))
            want = a.astype(np.float64) @ b.astype(np.float64)
            np.testing.assert_allclose(got, want, rtol=1e-5, atol=1e-4)
        t = np.eye(4)
        t[:3, 3] = [1, 0, 0]
        s = np.diag([2.0, 2.0, 2.0, 1.0])
        p = self.lib.Vevuvez_Mat4_transform_point(self.lib.Vevuvez_Mat4_mul(to_mat4(t), to_mat4(s)), Vec3(1, 1, 1))
        self.assertEqual((p.x, p.y, p.z), (3.0, 2.0, 2.0))

    def test_transform_point_is_homogeneous(self):
        rng = np.random.default_rng(13)
        for _ in range(50):
            m = rng.uniform(-2, 2, size=(4, 4)).astype(np.float32)
            m[3] = [0.1, -0.2, 0.3, 3.0]
            p = rng.uniform(-1, 1, size=3).astype(np.float32)
            got = self.lib.Vevuvez_Mat4_transform_point(to_mat4(m), Vec3(*map(float, p)))
            h = m.astype(np.float64) @ np.append(p.astype(np.float64), 1.0)
            np.testing.assert_allclose([got.x, got.y, got.z], h[:3] / h[3], rtol=1e-5, atol=1e-5)

    def test_row_major_record_transposes(self):
        rows = (ctypes.c_float * 16)(*[1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1])
        m = Mat4()
        self.lib.Vevuvez_Matrix4_from_zw_row_major(ctypes.byref(m), rows)
        self.assertEqual(list(m.m[12:15]), [5.0, 6.0, 7.0])
        self.lib.Vevuvez_Matrix4_from_zw_row_major(None, rows)  # NULL is ignored

    def test_vectors_by_value(self):
        n = self.lib.Vevuvez_Vec3_normalize(Vec3(0, 3, 4))
        self.assertAlmostEqual(n.y, 0.6, places=6)
        self.assertAlmostEqual(n.z, 0.8, places=6)
        z = self.lib.Vevuvez_Vec3_normalize(Vec3(1e-7, 0, 0))
        self.assertEqual((z.x, z.y, z.z), (0.0, 0.0, 0.0))
        self.assertEqual(self.lib.Vevuvez_math_degrees(1.0), float(np.float32(57.295776)))


if __name__ == "__main__":
    unittest.main()
