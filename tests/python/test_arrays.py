"""Float, integer and bit arrays through ctypes, as the scripting layer uses them."""
import ctypes
import unittest

import sf_ctypes
from sf_ctypes import H, U64, I32, F32


def load():
    sig = {
        "Vevuvez_FloatArray_zeros": (H, [U64]),
        "Vevuvez_FloatArray_ones": (H, [U64]),
        "Vevuvez_FloatArray_fill": (H, [F32, U64]),
        "Vevuvez_FloatArray_from_buffer": (H, [ctypes.POINTER(F32), U64]),
        "Vevuvez_FloatArray_from_zw": (H, [ctypes.POINTER(F32), U64]),
        "Vevuvez_FloatArray_copy": (H, [H]),
        "Vevuvez_FloatArray_get": (I32, [H, U64, ctypes.POINTER(F32)]),
        "Vevuvez_FloatArray_set": (I32, [H, U64, F32]),
        "Vevuvez_FloatArray_len": (U64, [H]),
        "Vevuvez_FloatArray_data": (ctypes.POINTER(F32), [H]),
        "Vevuvez_FloatArray_data_mut": (ctypes.POINTER(F32), [H]),
        "Vevuvez_FloatArray_to_zw": (I32, [H, ctypes.POINTER(F32), U64]),
        "Vevuvez_FloatArray_native": (H, [H]),
        "Vevuvez_release_float_array": (None, [H]),
        "Vevuvez_IntArray_zeros": (H, [U64]),
        "Vevuvez_IntArray_ones": (H, [U64]),
        "Vevuvez_IntArray_fill": (H, [I32, U64]),
        "Vevuvez_IntArray_from_size": (H, [U64]),
        "Vevuvez_IntArray_from_buffer": (H, [ctypes.POINTER(I32), U64]),
        "Vevuvez_IntArray_from_zw": (H, [ctypes.POINTER(I32), U64]),
        "Vevuvez_IntArray_copy": (H, [H]),
        "Vevuvez_IntArray_get": (I32, [H, U64, ctypes.POINTER(I32)]),
        "Vevuvez_IntArray_set": (I32, [H, U64, I32]),
        "Vevuvez_IntArray_len": (U64, [H]),
        "Vevuvez_IntArray_to_zw": (I32, [H, ctypes.POINTER(I32), U64]),
        "Vevuvez_release_int_array": (None, [H]),
        "Vevuvez_BitArray_zeros": (H, [U64]),
        "Vevuvez_BitArray_ones": (H, [U64]),
        "Vevuvez_BitArray_from_zw": (H, [ctypes.POINTER(ctypes.c_uint16), U64]),
        "Vevuvez_BitArray_to_zw": (I32, [H, ctypes.POINTER(ctypes.c_uint16), U64]),
        "Vevuvez_BitArray_get": (I32, [H, U64]),
        "Vevuvez_BitArray_set": (I32, [H, U64, I32]),
        "Vevuvez_BitArray_len": (U64, [H]),
        "Vevuvez_BitArray_num_bits": (U64, [H]),
        "Vevuvez_BitArray_word_count": (U64, [H]),
        "Vevuvez_release_bit_array": (None, [H]),
    }
    return sf_ctypes.load(sig)


class FloatArrayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def test_create_fill_read_release(self):
        lib = self.lib
        a = lib.Vevuvez_FloatArray_fill(2.5, 40)
        self.assertTrue(a)
        self.assertEqual(lib.Vevuvez_FloatArray_len(a), 40)
        self.assertEqual(lib.Vevuvez_FloatArray_native(a), a)
        self.assertEqual(lib.Vevuvez_FloatArray_set(a, 3, -1.0), 1)
        self.assertEqual(lib.Vevuvez_FloatArray_set(a, 40, -1.0), 0)
        out = F32(7.0)
        self.assertEqual(lib.Vevuvez_FloatArray_get(a, 40, ctypes.byref(out)), 0)
        self.assertEqual(out.value, 7.0)
        self.assertEqual(lib.Vevuvez_FloatArray_get(a, 3, ctypes.byref(out)), 1)
        self.assertEqual(out.value, -1.0)
        dst = (F32 * 40)()
        self.assertEqual(lib.Vevuvez_FloatArray_to_zw(a, dst, 39), 0)
        self.assertEqual(lib.Vevuvez_FloatArray_to_zw(a, dst, 40), 1)
        self.assertEqual(list(dst[:5]), [2.5, 2.5, 2.5, -1.0, 2.5])
        data = lib.Vevuvez_FloatArray_data(a)
        self.assertEqual(data[3], -1.0)
        lib.Vevuvez_FloatArray_data_mut(a)[0] = 9.0
        self.assertEqual(lib.Vevuvez_FloatArray_get(a, 0, ctypes.byref(out)), 1)
        self.assertEqual(out.value, 9.0)
        lib.Vevuvez_release_float_array(a)

    def test_buffers_in_and_out(self):
        lib = self.lib
        src = (F32 * 5)(0.5, 1.5, 2.5, 3.5, 4.5)
        for make in (lib.Vevuvez_FloatArray_from_buffer, lib.Vevuvez_FloatArray_from_zw):
            a = make(src, 5)
            b = lib.Vevuvez_FloatArray_copy(a)
            dst = (F32 * 5)()
            self.assertEqual(lib.Vevuvez_FloatArray_to_zw(b, dst, 5), 1)
            self.assertEqual(list(dst), list(src))
            lib.Vevuvez_release_float_array(a)
            lib.Vevuvez_release_float_array(b)
            self.assertIsNone(make(None, 3))
            empty = make(None, 0)
            self.assertTrue(empty)
            self.assertEqual(lib.Vevuvez_FloatArray_to_zw(empty, None, 0), 1)
            lib.Vevuvez_release_float_array(empty)

    def test_zeros_and_ones(self):
        lib = self.lib
        z = lib.Vevuvez_FloatArray_zeros(0)
        self.assertTrue(z)
        self.assertEqual(lib.Vevuvez_FloatArray_len(z), 0)
        self.assertFalse(lib.Vevuvez_FloatArray_data(z))
        lib.Vevuvez_release_float_array(z)
        o = lib.Vevuvez_FloatArray_ones(3)
        dst = (F32 * 3)()
        lib.Vevuvez_FloatArray_to_zw(o, dst, 3)
        self.assertEqual(list(dst), [1.0, 1.0, 1.0])
        lib.Vevuvez_release_float_array(o)
        lib.Vevuvez_release_float_array(None)


class IntArrayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def read(self, a):
        n = self.lib.Vevuvez_IntArray_len(a)
        dst = (I32 * max(n, 1))()
        self.assertEqual(self.lib.Vevuvez_IntArray_to_zw(a, dst, n), 1)
        return list(dst[:n])

    def test_create_fill_read_release(self):
        lib = self.lib
        cases = [
            (lib.Vevuvez_IntArray_from_size(5), [0, 1, 2, 3, 4]),
            (lib.Vevuvez_IntArray_zeros(2), [0, 0]),
            (lib.Vevuvez_IntArray_ones(2), [1, 1]),
            (lib.Vevuvez_IntArray_fill(-7, 3), [-7, -7, -7]),
            (lib.Vevuvez_IntArray_from_buffer((I32 * 2)(-1, 2**31 - 1), 2), [-1, 2**31 - 1]),
            (lib.Vevuvez_IntArray_from_zw((I32 * 1)(4), 1), [4]),
        ]
        for a, want in cases:
            self.assertTrue(a)
            self.assertEqual(self.read(a), want)
            c = lib.Vevuvez_IntArray_copy(a)
            self.assertEqual(self.read(c), want)
            lib.Vevuvez_release_int_array(c)
            lib.Vevuvez_release_int_array(a)

    def test_get_set_bounds(self):
        lib = self.lib
        a = lib.Vevuvez_IntArray_from_size(3)
        out = I32(99)
        self.assertEqual(lib.Vevuvez_IntArray_get(a, 3, ctypes.byref(out)), 0)
        self.assertEqual(out.value, 99)
        self.assertEqual(lib.Vevuvez_IntArray_set(a, 2, -5), 1)
        self.assertEqual(lib.Vevuvez_IntArray_get(a, 2, ctypes.byref(out)), 1)
        self.assertEqual(out.value, -5)
        self.assertIsNone(lib.Vevuvez_IntArray_from_zw(None, 1))
        lib.Vevuvez_release_int_array(a)


class BitArrayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def test_create_fill_read_release(self):
        lib = self.lib
        words = (ctypes.c_uint16 * 2)(0xFFFF, 0xFFFF)
        a = lib.Vevuvez_BitArray_from_zw(words, 20)
        self.assertTrue(a)
        self.assertEqual(lib.Vevuvez_BitArray_len(a), 20)
        self.assertEqual(lib.Vevuvez_BitArray_num_bits(a), 20)
        self.assertEqual(lib.Vevuvez_BitArray_word_count(a), 2)
        out = (ctypes.c_uint16 * 2)()
        self.assertEqual(lib.Vevuvez_BitArray_to_zw(a, out, 2), 1)
        self.assertEqual(list(out), [0xFFFF, 0x000F])
        self.assertEqual(lib.Vevuvez_BitArray_set(a, 0, 0), 1)
        self.assertEqual(lib.Vevuvez_BitArray_get(a, 0), 0)
        self.assertEqual(lib.Vevuvez_BitArray_get(a, 1), 1)
        self.assertEqual(lib.Vevuvez_BitArray_set(a, 20, 1), 0)
        lib.Vevuvez_release_bit_array(a)

    def test_ones_zeros_and_empty(self):
        lib = self.lib
        o = lib.Vevuvez_BitArray_ones(17)
        out = (ctypes.c_uint16 * 2)()
        self.assertEqual(lib.Vevuvez_BitArray_to_zw(o, out, 2), 1)
        self.assertEqual(list(out), [0xFFFF, 0x0001])
        lib.Vevuvez_release_bit_array(o)
        z = lib.Vevuvez_BitArray_zeros(0)
        self.assertTrue(z)
        self.assertEqual(lib.Vevuvez_BitArray_to_zw(z, None, 0), 0)
        lib.Vevuvez_release_bit_array(z)
        lib.Vevuvez_release_bit_array(None)


if __name__ == "__main__":
    unittest.main()
