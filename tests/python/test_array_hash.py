"""Array content hashes through ctypes: the exports the scripting layer uses
to tell whether an array changed."""
import ctypes
import struct
import unittest

import sf_ctypes
from sf_ctypes import H, U64


EMPTY_ARRAY_HASH = 0x07C7630F117E1E64


def load():
    sig = {
        "Vevuvez_FloatArray_hash": (U64, [H]),
        "Vevuvez_IntArray_hash": (U64, [H]),
        "Vevuvez_BitArray_hash": (U64, [H]),
        "Vevuvez_FloatArray_from_buffer": (H, [ctypes.POINTER(ctypes.c_float), U64]),
        "Vevuvez_IntArray_from_buffer": (H, [ctypes.POINTER(ctypes.c_int32), U64]),
        "Vevuvez_FloatArray_set": (ctypes.c_int32, [H, U64, ctypes.c_float]),
        "Vevuvez_BitArray_from_zw": (H, [ctypes.POINTER(ctypes.c_uint16), U64]),
        "Vevuvez_release_float_array": (None, [H]),
        "Vevuvez_release_int_array": (None, [H]),
        "Vevuvez_release_bit_array": (None, [H]),
    }
    return sf_ctypes.load(sig)


class ArrayHashTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def floats(self, values):
        buf = (ctypes.c_float * max(1, len(values)))(*values)
        h = self.lib.Vevuvez_FloatArray_from_buffer(buf, len(values))
        self.addCleanup(self.lib.Vevuvez_release_float_array, h)
        return h

    def test_null_handles_give_zero(self):
        for name in ("Vevuvez_FloatArray_hash", "Vevuvez_IntArray_hash", "Vevuvez_BitArray_hash"):
            self.assertEqual(getattr(self.lib, name)(None), 0, name)

    def test_empty_arrays_have_the_known_value(self):
        self.assertEqual(self.lib.Vevuvez_FloatArray_hash(self.floats([])), EMPTY_ARRAY_HASH)
        ints = self.lib.Vevuvez_IntArray_from_buffer(None, 0)
        self.addCleanup(self.lib.Vevuvez_release_int_array, ints)
        self.assertEqual(self.lib.Vevuvez_IntArray_hash(ints), EMPTY_ARRAY_HASH)

    def test_same_bits_hash_alike_and_edits_show(self):
        values = [0.5 * i - 3.0 for i in range(100)]
        f = self.floats(values)
        bits = struct.unpack("<100i", struct.pack("<100f", *values))
        ibuf = (ctypes.c_int32 * 100)(*bits)
        i = self.lib.Vevuvez_IntArray_from_buffer(ibuf, 100)
        self.addCleanup(self.lib.Vevuvez_release_int_array, i)
        before = self.lib.Vevuvez_FloatArray_hash(f)
        self.assertEqual(before, self.lib.Vevuvez_IntArray_hash(i))
        self.assertEqual(before, self.lib.Vevuvez_FloatArray_hash(f))
        self.lib.Vevuvez_FloatArray_set(f, 99, 7.0)
        self.assertNotEqual(self.lib.Vevuvez_FloatArray_hash(f), before)

    def test_bit_arrays_follow_their_bits(self):
        words = (ctypes.c_uint16 * 2)(0xFFFF, 0xFFFF)
        a = self.lib.Vevuvez_BitArray_from_zw(words, 17)  # tail bits cleared on copy
        b_words = (ctypes.c_uint16 * 2)(0xFFFF, 0x0001)
        b = self.lib.Vevuvez_BitArray_from_zw(b_words, 17)
        c = self.lib.Vevuvez_BitArray_from_zw(b_words, 18)
        for h in (a, b, c):
            self.addCleanup(self.lib.Vevuvez_release_bit_array, h)
        self.assertEqual(self.lib.Vevuvez_BitArray_hash(a), self.lib.Vevuvez_BitArray_hash(b))
        self.assertNotEqual(self.lib.Vevuvez_BitArray_hash(b), self.lib.Vevuvez_BitArray_hash(c))


if __name__ == "__main__":
    unittest.main()
