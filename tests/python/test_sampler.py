"""The surface sampler's profile export through ctypes."""
import ctypes
import os
import unittest

LIB = os.environ.get("SHAPEFORGE_LIB", "libshapeforge.so")


def load():
    lib = ctypes.CDLL(LIB)
    lib.Vevuvez_Noisepoints_last_profile.argtypes = [ctypes.c_char_p, ctypes.c_uint64]
    lib.Vevuvez_Noisepoints_last_profile.restype = ctypes.c_uint32
    return lib


class NoisepointsProfile(unittest.TestCase):
    def setUp(self):
        self.lib = load()

    def test_null_or_tiny_buffer_writes_nothing(self):
        self.assertEqual(self.lib.Vevuvez_Noisepoints_last_profile(None, 64), 0)
        buf = ctypes.create_string_buffer(b"Z", 1)
        self.assertEqual(self.lib.Vevuvez_Noisepoints_last_profile(buf, 1), 0)
        self.assertEqual(buf.raw, b"Z")

    def test_text_length_matches_the_result(self):
        buf = ctypes.create_string_buffer(4096)
        n = self.lib.Vevuvez_Noisepoints_last_profile(buf, len(buf))
        self.assertEqual(n, len(buf.value))


if __name__ == "__main__":
    unittest.main()
