"""The library as the scripting layer sees it: loaded by name through ctypes."""
import ctypes
import os
import unittest

LIB = os.environ.get("SHAPEFORGE_LIB", "libshapeforge.so")


class LoadTest(unittest.TestCase):
    def test_library_loads(self):
        lib = ctypes.CDLL(LIB)
        self.assertIsNotNone(lib)


if __name__ == "__main__":
    unittest.main()
