"""FloatArray operations through ctypes, as the scripting layer calls them."""
import ctypes
import math
import unittest

import sf_ctypes


def load():
    p, f32, u64, i32 = ctypes.c_void_p, ctypes.c_float, ctypes.c_uint64, ctypes.c_int32
    sigs = {
        "Vevuvez_FloatArray_from_buffer": (p, [ctypes.POINTER(f32), u64]),
        "Vevuvez_FloatArray_len": (u64, [p]),
        "Vevuvez_FloatArray_to_zw": (i32, [p, ctypes.POINTER(f32), u64]),
        "Vevuvez_release_float_array": (None, [p]),
        "Vevuvez_release_int_array": (None, [p]),
        "Vevuvez_IntArray_len": (u64, [p]),
        "Vevuvez_IntArray_to_zw": (i32, [p, ctypes.POINTER(i32), u64]),
        "Vevuvez_FloatArray_arange": (p, [f32, f32, f32]),
        "Vevuvez_FloatArray_random": (p, [u64, f32, f32, u64]),
        "Vevuvez_FloatArray_greater_than": (p, [p, f32]),
        "Vevuvez_FloatArray_sum": (f32, [p]),
        "Vevuvez_FloatArray_sin": (p, [p]),
        "Vevuvez_FloatArray_bounds": (i32, [p, ctypes.POINTER(f32), ctypes.POINTER(f32)]),
    }
    return sf_ctypes.load(sigs)


class FloatArrayOpsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def floats(self, h):
        n = self.lib.Vevuvez_FloatArray_len(h)
        buf = (ctypes.c_float * n)()
        if n:
            self.assertEqual(self.lib.Vevuvez_FloatArray_to_zw(h, buf, n), 1)
        return list(buf)

    def ints(self, h):
        n = self.lib.Vevuvez_IntArray_len(h)
        buf = (ctypes.c_int32 * n)()
        if n:
            self.assertEqual(self.lib.Vevuvez_IntArray_to_zw(h, buf, n), 1)
        return list(buf)

    def test_arange_sum_and_comparison(self):
        lib = self.lib
        h = lib.Vevuvez_FloatArray_arange(0.0, 1.0, 0.25)
        self.assertEqual(self.floats(h), [0.0, 0.25, 0.5, 0.75])
        self.assertEqual(lib.Vevuvez_FloatArray_sum(h), 1.5)
        idx = lib.Vevuvez_FloatArray_greater_than(h, 0.25)
        self.assertEqual(self.ints(idx), [2, 3])
        lib.Vevuvez_release_int_array(idx)
        lib.Vevuvez_release_float_array(h)

    def test_random_is_reproducible_and_in_range(self):
        lib = self.lib
        a = lib.Vevuvez_FloatArray_random(1000, -2.0, 3.0, 77)
        b = lib.Vevuvez_FloatArray_random(1000, -2.0, 3.0, 77)
        va, vb = self.floats(a), self.floats(b)
        self.assertEqual(va, vb)
        self.assertTrue(all(-2.0 <= v < 3.0 for v in va))
        lo, hi = ctypes.c_float(), ctypes.c_float()
        self.assertEqual(lib.Vevuvez_FloatArray_bounds(a, ctypes.byref(lo), ctypes.byref(hi)), 1)
        self.assertEqual((lo.value, hi.value), (min(va), max(va)))
        lib.Vevuvez_release_float_array(a)
        lib.Vevuvez_release_float_array(b)

    def test_sin_and_null_handles(self):
        lib = self.lib
        xs = [0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0]
        h = lib.Vevuvez_FloatArray_from_buffer((ctypes.c_float * len(xs))(*xs), len(xs))
        s = lib.Vevuvez_FloatArray_sin(h)
        for x, v in zip(xs, self.floats(s)):
            self.assertAlmostEqual(v, math.sin(x), places=6)
        self.assertIsNone(lib.Vevuvez_FloatArray_sin(None))
        self.assertEqual(lib.Vevuvez_FloatArray_sum(None), 0.0)
        lib.Vevuvez_release_float_array(s)
        lib.Vevuvez_release_float_array(h)


if __name__ == "__main__":
    unittest.main()
