"""IntArray and BitArray operations as the scripting layer calls them."""
import ctypes
import unittest

import sf_ctypes
from sf_ctypes import U64, I32

P = ctypes.c_void_p
I32, U64, U16 = ctypes.c_int32, ctypes.c_uint64, ctypes.c_uint16


def load():
    sigs = {
        "Vevuvez_IntArray_from_buffer": (P, [ctypes.POINTER(I32), U64]),
        "Vevuvez_IntArray_len": (U64, [P]),
        "Vevuvez_IntArray_to_zw": (I32, [P, ctypes.POINTER(I32), U64]),
        "Vevuvez_release_int_array": (None, [P]),
        "Vevuvez_IntArray_arange": (P, [I32, I32, I32]),
        "Vevuvez_IntArray_random": (P, [U64, I32, I32, U64]),
        "Vevuvez_IntArray_unique": (P, [P]),
        "Vevuvez_IntArray_find_all": (P, [P, I32]),
        "Vevuvez_IntArray_gather": (P, [P, P]),
        "Vevuvez_IntArray_sum": (U64, [P]),
        "Vevuvez_IntArray_min": (I32, [P]),
        "Vevuvez_IntArray_max": (I32, [P]),
        "Vevuvez_BitArray_from_zw": (P, [ctypes.POINTER(U16), U64]),
        "Vevuvez_BitArray_word_count": (U64, [P]),
        "Vevuvez_BitArray_to_zw": (I32, [P, ctypes.POINTER(U16), U64]),
        "Vevuvez_release_bit_array": (None, [P]),
        "Vevuvez_BitArray_and": (P, [P, P]),
        "Vevuvez_BitArray_not": (P, [P]),
        "Vevuvez_BitArray_none": (I32, [P]),
        "Vevuvez_BitArray_count": (I32, [P]),
        "Vevuvez_BitArray_histogram": (I32, [P, ctypes.POINTER(I32), ctypes.POINTER(I32)]),
        "Vevuvez_BitArray_indices": (P, [P]),
    }
    return sf_ctypes.load(sigs)


class IntBitOpsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def ints(self, values):
        buf = (I32 * len(values))(*values)
        h = self.lib.Vevuvez_IntArray_from_buffer(buf, len(values))
        self.assertTrue(h)
        self.addCleanup(self.lib.Vevuvez_release_int_array, h)
        return h

    def read_ints(self, h):
        self.assertTrue(h)
        self.addCleanup(self.lib.Vevuvez_release_int_array, h)
        n = self.lib.Vevuvez_IntArray_len(h)
        buf = (I32 * max(n, 1))()
        if n:
            self.assertEqual(self.lib.Vevuvez_IntArray_to_zw(h, buf, n), 1)
        return list(buf[:n])

    def bits(self, words, count):
        buf = (U16 * len(words))(*words)
        h = self.lib.Vevuvez_BitArray_from_zw(buf, count)
        self.assertTrue(h)
        self.addCleanup(self.lib.Vevuvez_release_bit_array, h)
        return h

    def read_words(self, h):
        self.assertTrue(h)
        self.addCleanup(self.lib.Vevuvez_release_bit_array, h)
        n = self.lib.Vevuvez_BitArray_word_count(h)
        buf = (U16 * max(n, 1))()
        if n:
            self.assertEqual(self.lib.Vevuvez_BitArray_to_zw(h, buf, n), 1)
        return list(buf[:n])

    def test_ranges_and_unsigned_order(self):
        L = self.lib
        self.assertEqual(self.read_ints(L.Vevuvez_IntArray_arange(10, 0, -3)), [10, 7, 4, 1])
        self.assertEqual(self.read_ints(L.Vevuvez_IntArray_arange(-5, 5, 1)), [])
        h = self.ints([5, -1, 3])
        self.assertEqual(L.Vevuvez_IntArray_min(h), 3)
        self.assertEqual(L.Vevuvez_IntArray_max(h), -1)
        self.assertEqual(L.Vevuvez_IntArray_sum(self.ints([-1])), 4294967295)
        self.assertEqual(self.read_ints(L.Vevuvez_IntArray_unique(self.ints([3, -1, 3, 0]))), [0, 3, -1])

    def test_search_and_gather(self):
        L = self.lib
        h = self.ints([4, 1, 4, 9])
        self.assertEqual(self.read_ints(L.Vevuvez_IntArray_find_all(h, 4)), [0, 2])
        self.assertEqual(self.read_ints(L.Vevuvez_IntArray_gather(h, self.ints([3, 0]))), [9, 4])
        self.assertIsNone(L.Vevuvez_IntArray_gather(h, self.ints([4])))

    def test_random_is_repeatable_and_in_range(self):
        L = self.lib
        a = self.read_ints(L.Vevuvez_IntArray_random(500, -3, 2, 8))
        b = self.read_ints(L.Vevuvez_IntArray_random(500, -3, 2, 8))
        self.assertEqual(a, b)
        self.assertEqual(set(a), {-3, -2, -1, 0, 1, 2})

    def test_bit_operations(self):
        L = self.lib
        three = self.bits([0b101], 3)
        self.assertEqual(self.read_words(L.Vevuvez_BitArray_not(three)), [0x0002])
        self.assertIsNone(L.Vevuvez_BitArray_and(self.bits([0, 0], 10), self.bits([0, 0], 11)))
        self.assertEqual(L.Vevuvez_BitArray_none(None), 1)
        twenty = self.bits([0b1000000000011001, 0b1000], 20)
        zeros, ones = I32(-1), I32(-1)
        self.assertEqual(L.Vevuvez_BitArray_histogram(twenty, ctypes.byref(zeros), ctypes.byref(ones)), 1)
        self.assertEqual((zeros.value, ones.value), (15, 5))
        self.assertEqual(L.Vevuvez_BitArray_count(twenty), 5)
        self.assertEqual(self.read_ints(L.Vevuvez_BitArray_indices(twenty)), [0, 3, 4, 15, 19])


if __name__ == "__main__":
    unittest.main()
