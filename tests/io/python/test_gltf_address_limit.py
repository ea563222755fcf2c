"""A glTF load that needs more memory than the process may have fails with
NULL and a message at every limit: it never ends the process. Each load runs
in a fresh interpreter, so the library and the C++ runtime it brings along
are opened as a script opens them, and the address-space limit is set after
they are in. The document is a small cousin of a mutated file whose "meshes"
list was repeated a million times: one triangle mesh repeated 50,000 times
(6.8 MB of text), the one node placing none of them.

Linux only (the limit is a Linux one); skipped under the sanitizers, whose
shadow memory cannot live under an address-space limit."""
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

from sf_ctypes import LIB

MESH_COPIES = 50000

# The child: open the library, limit the address space to what is mapped
# now plus the budget, load, and print what came back.
CHILD = r"""
import ctypes, os, resource, sys
lib = ctypes.CDLL(sys.argv[1])
lib.Vevuvez_Geometry_load.restype = ctypes.c_void_p
lib.Vevuvez_Geometry_load.argtypes = [ctypes.c_char_p]
lib.Vevuvez_Geometry_last_io_error.restype = ctypes.c_char_p
mapped = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
limit = mapped + (int(sys.argv[3]) << 20)
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
g = lib.Vevuvez_Geometry_load(sys.argv[2].encode())
sys.stdout.write("a mesh" if g else "NULL: " + (lib.Vevuvez_Geometry_last_io_error() or b"").decode())
"""


def write_document(folder):
    """The many-meshes document and its 42-byte buffer file."""
    with open(os.path.join(folder, "tri.bin"), "wb") as f:
        f.write(struct.pack("<9f", 0, 0, 0, 1, 0, 0, 0, 1, 0) + struct.pack("<3H", 0, 1, 2))
    mesh = {"name": "mesh", "primitives": [{"attributes": {"POSITION": 0}, "indices": 1, "mode": 4}]}
    doc = {
        "asset": {"version": "2.0"},
        "scene": 0,
        "scenes": [{"nodes": [0]}],
        "nodes": [{"name": "empty"}],
        "meshes": [mesh] * MESH_COPIES,
        "accessors": [
            {"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
             "min": [0, 0, 0], "max": [1, 1, 0]},
            {"bufferView": 1, "componentType": 5123, "count": 3, "type": "SCALAR"},
        ],
        "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 36},
                        {"buffer": 0, "byteOffset": 36, "byteLength": 6}],
        "buffers": [{"uri": "tri.bin", "byteLength": 42}],
    }
    path = os.path.join(folder, "many_meshes.gltf")
    with open(path, "w") as f:
        json.dump(doc, f)
    return path


def sanitized():
    return "asan" in os.environ.get("LD_PRELOAD", "") or "ASAN_OPTIONS" in os.environ


@unittest.skipUnless(sys.platform.startswith("linux"), "address-space limits are a Linux facility")
@unittest.skipIf(sanitized(), "sanitizer shadow memory cannot live under an address-space limit")
class GltfLoadUnderAddressLimit(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = write_document(self.dir.name)

    def tearDown(self):
        self.dir.cleanup()

    def load_with_budget(self, mib):
        run = subprocess.run([sys.executable, "-c", CHILD, LIB, self.path, str(mib)],
                             capture_output=True, text=True, timeout=120)
        return run.returncode, run.stdout, run.stderr.strip()[-300:]

    def test_every_short_budget_gives_null_with_out_of_memory(self):
        # Before the fix these ended in an abort from a freeing that may not
        # fail, or in the C runtime's "cannot allocate memory for
        # thread-local data" at the first throw of the calling thread.
        for mib in (8, 16, 24, 32, 48, 64, 96, 128, 160):
            with self.subTest(budget_mib=mib):
                code, out, err = self.load_with_budget(mib)
                self.assertEqual(code, 0, "the load ended the process: " + err)
                self.assertEqual(out, "NULL: ObjectsIO_read_gltf: out of memory (%s)" % self.path)

    def test_a_budget_that_fits_reads_the_document(self):
        code, out, err = self.load_with_budget(2048)
        self.assertEqual(code, 0, err)
        # The one node places no mesh: the document is read and found empty.
        self.assertEqual(out, "NULL: ObjectsIO_read_gltf: no meshes found (%s)" % self.path)


if __name__ == "__main__":
    unittest.main()
