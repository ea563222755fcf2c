"""The 48 texture exports through ctypes: NULL handles, the alpha-only
table, clamps, byte orders, copies, edits marking the channel hashes stale,
savers, against numpy and Pillow's reading of the fixtures."""
import ctypes
import os
import tempfile
import unittest

import numpy as np
from PIL import Image as PilImage

import sf_ctypes
from sf_ctypes import F32, H, I32

U32 = ctypes.c_uint32
U8P = ctypes.POINTER(ctypes.c_uint8)
FP = ctypes.POINTER(F32)
FIXTURES = os.path.join(os.path.dirname(__file__), "..", "..", "fixtures")


class PodArray(ctypes.Structure):
    _fields_ = [("data", FP), ("count", ctypes.c_uint64), ("capacity", ctypes.c_uint64)]


class VectorArray(ctypes.Structure):
    _fields_ = [("count", ctypes.c_uint64), ("x", PodArray), ("y", PodArray), ("z", PodArray)]


class Vector2Array(ctypes.Structure):
    _fields_ = [("count", ctypes.c_uint64), ("x", PodArray), ("y", PodArray)]


class TextureRecord(ctypes.Structure):
    """The record behind the handle, as Vevuvez_Texture_native hands it out."""
    _fields_ = [
        ("width", U32), ("height", U32), ("channels", U32), ("bits", U32), ("rgb", VectorArray),
        ("alpha", PodArray), ("alpha_plane", PodArray), ("source_path", ctypes.c_char_p),
        ("alpha_width", U32), ("alpha_height", U32), ("source_channels", U32), ("source_bits", U32),
        ("resident_mask", U32), ("channel_hash", ctypes.c_uint64 * 4), ("hash_valid", ctypes.c_uint8),
    ]


f = F32
SIG = {
    "Vevuvez_Texture_create": (H, [I32, I32]),
    "Vevuvez_Texture_load": (H, [ctypes.c_char_p]),
    "Vevuvez_Texture_load_ex": (H, [ctypes.c_char_p, U32]),
    "Vevuvez_Texture_from_rgba8": (H, [U32, U32, U8P]),
    "Vevuvez_Texture_from_bgra8": (H, [U32, U32, U8P]),
    "Vevuvez_Texture_from_alpha8": (H, [U32, U32, U8P]),
    "Vevuvez_Texture_pack_channels": (H, [I32, I32, H, H, H, H]),
    "Vevuvez_Texture_copy": (H, [H]),
    "Vevuvez_Texture_resample": (H, [H, I32, I32, I32]),
    "Vevuvez_release_texture": (None, [H]),
    "Vevuvez_Texture_width": (I32, [H]),
    "Vevuvez_Texture_height": (I32, [H]),
    "Vevuvez_Texture_is_empty": (I32, [H]),
    "Vevuvez_Texture_resident_channel_mask": (U32, [H]),
    "Dideder_Aradedu_rizo_vizad": (ctypes.c_char_p, []),
    "Vevuvez_Texture_get_alpha": (f, [H, U32, U32]),
    "Vevuvez_Texture_get_rgb": (I32, [H, I32, I32, FP, FP, FP]),
    "Vevuvez_Texture_get_channel": (H, [H, I32]),
    "Vevuvez_Texture_sample_channel_uv": (H, [H, H, I32, I32, I32, I32, I32]),
    "Vevuvez_Texture_native": (ctypes.POINTER(TextureRecord), [H]),
    "Vevuvez_Texture_fill": (I32, [H, f, f, f, f]),
    "Vevuvez_Texture_fill_rgb": (I32, [H, f, f, f]),
    "Vevuvez_Texture_fill_alpha": (I32, [H, f]),
    "Vevuvez_Texture_fill_colors": (I32, [H, H, H]),
    "Vevuvez_Texture_draw_rect": (I32, [H, I32, I32, I32, I32, f, f, f, f]),
    "Vevuvez_Texture_draw_rect_colors": (I32, [H, I32, I32, I32, I32, H, H]),
    "Vevuvez_Texture_add_square": (I32, [H, I32, I32, f, f, f, f]),
    "Vevuvez_Texture_add_square_colors": (I32, [H, I32, I32, H, H]),
    "Vevuvez_Texture_draw_circle": (I32, [H, I32, I32, I32, f, f, f, f]),
    "Vevuvez_Texture_draw_circle_outline": (I32, [H, I32, I32, I32, f, f, f, f, f]),
    "Vevuvez_Texture_draw_ellipse": (I32, [H, I32, I32, I32, I32, f, f, f, f]),
    "Vevuvez_Texture_draw_ellipse_outline": (I32, [H, I32, I32, I32, I32, f, f, f, f, f]),
    "Vevuvez_Texture_draw_line": (I32, [H, I32, I32, I32, I32, f, f, f, f, f]),
    "Vevuvez_Texture_draw_triangle": (I32, [H, f, f, f, f, f, f, f, f, f, f]),
    "Vevuvez_Texture_draw_polygon": (I32, [H, H, f, f, f, f]),
    "Vevuvez_Texture_draw_polygon_colors": (I32, [H, H, H, H]),
    "Vevuvez_Texture_set_rgb": (I32, [H, I32, I32, f, f, f]),
    "Vevuvez_Texture_set_rgba": (I32, [H, I32, I32, f, f, f, f]),
    "Vevuvez_Texture_set_alpha": (I32, [H, U32, U32, f]),
    "Vevuvez_Texture_set_channel": (I32, [H, I32, H]),
    "Vevuvez_Texture_linear_to_srgb": (I32, [H]),
    "Vevuvez_Texture_srgb_to_linear": (I32, [H]),
    "Vevuvez_Texture_resize": (I32, [H, I32, I32, f, f, f, f]),
    "Vevuvez_Texture_save": (I32, [H, ctypes.c_char_p, I32, I32]),
    "Vevuvez_Texture_save_png": (I32, [H, ctypes.c_char_p]),
    "Vevuvez_Texture_save_jpg": (I32, [H, ctypes.c_char_p, I32]),
    "Vevuvez_Texture_save_hdr": (I32, [H, ctypes.c_char_p]),
    "Vevuvez_Texture_save_ico": (I32, [H, ctypes.c_char_p]),
    # Array helpers the checks use.
    "Vevuvez_release_float_array": (None, [H]),
    "Vevuvez_release_vector_array": (None, [H]),
    "Vevuvez_release_vector2_array": (None, [H]),
    "Vevuvez_FloatArray_native": (ctypes.POINTER(PodArray), [H]),
}
TEXTURE_EXPORTS = [n for n in SIG if "Texture" in n or n in ("Vevuvez_release_texture", "Dideder_Aradedu_rizo_vizad")]
LIB = sf_ctypes.load(SIG)
U8 = ctypes.c_uint8


def fixture(name):
    return os.path.join(FIXTURES, name).encode()


def floats(handle):
    """A FloatArray handle's values as numpy (the handle is released)."""
    assert handle, LIB.Dideder_Aradedu_rizo_vizad()
    rec = LIB.Vevuvez_FloatArray_native(handle).contents
    out = np.ctypeslib.as_array(rec.data, shape=(rec.count,)).copy() if rec.count else np.zeros(0, np.float32)
    LIB.Vevuvez_release_float_array(handle)
    return out


def make_float_array(values):
    """A FloatArray handle holding the values, through the array exports."""
    lib = ctypes.CDLL(sf_ctypes.LIB)
    lib.Vevuvez_FloatArray_from_zw.restype = H
    lib.Vevuvez_FloatArray_from_zw.argtypes = [FP, ctypes.c_uint64]
    v = np.ascontiguousarray(values, dtype=np.float32)
    return lib.Vevuvez_FloatArray_from_zw(v.ctypes.data_as(FP), len(v))


def make_vector2(u, v):
    lib = ctypes.CDLL(sf_ctypes.LIB)
    lib.Vevuvez_Vector2Array_from_zw_soa.restype = H
    lib.Vevuvez_Vector2Array_from_zw_soa.argtypes = [FP, FP, ctypes.c_uint64]
    uu = np.ascontiguousarray(u, dtype=np.float32)
    vv = np.ascontiguousarray(v, dtype=np.float32)
    return lib.Vevuvez_Vector2Array_from_zw_soa(uu.ctypes.data_as(FP), vv.ctypes.data_as(FP), len(uu))


def make_vector3(rows):
    lib = ctypes.CDLL(sf_ctypes.LIB)
    lib.Vevuvez_VectorArray_from_zw_soa.restype = H
    lib.Vevuvez_VectorArray_from_zw_soa.argtypes = [FP, FP, FP, ctypes.c_uint64]
    a = np.asarray(rows, dtype=np.float32)
    x, y, z = (np.ascontiguousarray(a[:, i]) for i in range(3))
    return lib.Vevuvez_VectorArray_from_zw_soa(x.ctypes.data_as(FP), y.ctypes.data_as(FP), z.ctypes.data_as(FP), len(a))


def rgb(tex, x, y):
    r, g, b = F32(), F32(), F32()
    ok = LIB.Vevuvez_Texture_get_rgb(tex, x, y, ctypes.byref(r), ctypes.byref(g), ctypes.byref(b))
    return ok, (r.value, g.value, b.value)


class NullHandles(unittest.TestCase):
    def test_every_export_takes_null(self):
        self.assertEqual(len(TEXTURE_EXPORTS), 48)
        for name in TEXTURE_EXPORTS:
            res, args = SIG[name]
            fn = getattr(LIB, name)
            values = [None if a in (H, ctypes.c_char_p, U8P, FP) else 0 for a in args]
            got = fn(*values)
            if name == "Vevuvez_Texture_is_empty":
                self.assertEqual(got, 1, name)
            elif name == "Dideder_Aradedu_rizo_vizad":
                self.assertIsInstance(got, bytes)
            elif name == "Vevuvez_Texture_native":
                self.assertFalse(got, name)
            elif res is not None:
                self.assertFalse(got, name)


class Creation(unittest.TestCase):
    def test_create_sizes(self):
        before = LIB.Dideder_Aradedu_rizo_vizad()
        self.assertIsNone(LIB.Vevuvez_Texture_create(0, 5))
        self.assertIsNone(LIB.Vevuvez_Texture_create(-4, 5))
        self.assertEqual(LIB.Dideder_Aradedu_rizo_vizad(), before)
        # Past the decode budget: refused as an allocation failure.
        self.assertIsNone(LIB.Vevuvez_Texture_create(65536, 65536))
        self.assertIn(b"allocation failed", LIB.Dideder_Aradedu_rizo_vizad())
        t = LIB.Vevuvez_Texture_create(3, 2)
        self.assertEqual((LIB.Vevuvez_Texture_width(t), LIB.Vevuvez_Texture_height(t)), (3, 2))
        self.assertEqual(LIB.Vevuvez_Texture_resident_channel_mask(t), 15)
        self.assertEqual(LIB.Vevuvez_Texture_is_empty(t), 0)
        self.assertEqual(rgb(t, 2, 1), (1, (0.0, 0.0, 0.0)))
        self.assertEqual(LIB.Vevuvez_Texture_get_alpha(t, 2, 1), 1.0)
        rec = LIB.Vevuvez_Texture_native(t).contents
        self.assertEqual((rec.source_channels, rec.source_bits), (4, 32))
        LIB.Vevuvez_release_texture(t)

    def test_byte_orders(self):
        px = (U8 * 4)(10, 20, 30, 255)
        b = LIB.Vevuvez_Texture_from_bgra8(1, 1, px)
        ok, c = rgb(b, 0, 0)
        np.testing.assert_allclose(c, (30 / 255, 20 / 255, 10 / 255), rtol=1e-6)
        self.assertEqual(LIB.Vevuvez_Texture_get_alpha(b, 0, 0), 1.0)
        r = LIB.Vevuvez_Texture_from_rgba8(1, 1, px)
        np.testing.assert_allclose(rgb(r, 0, 0)[1], (10 / 255, 20 / 255, 30 / 255), rtol=1e-6)
        self.assertIsNone(LIB.Vevuvez_Texture_from_rgba8(0, 1, px))
        self.assertIsNone(LIB.Vevuvez_Texture_from_rgba8(1 << 31, 1 << 31, px))
        for t in (b, r):
            LIB.Vevuvez_release_texture(t)

    def test_load_and_masks(self):
        pil = np.asarray(PilImage.open(fixture("rgba8.png").decode()).convert("RGBA"), dtype=np.float32) / 255
        h, w = pil.shape[:2]
        self.assertIsNone(LIB.Vevuvez_Texture_load_ex(fixture("rgba8.png"), 16))
        self.assertIsNone(LIB.Vevuvez_Texture_load_ex(fixture("rgba8.png"), 0))
        full = LIB.Vevuvez_Texture_load_ex(fixture("rgba8.png"), 1)
        self.assertEqual(LIB.Vevuvez_Texture_resident_channel_mask(full), 15)
        np.testing.assert_allclose(rgb(full, w - 1, h - 1)[1], pil[h - 1, w - 1, :3], atol=1e-6)
        self.assertIsNone(LIB.Vevuvez_Texture_load(b"/nonexistent/brim.png"))
        self.assertIsNone(LIB.Vevuvez_Texture_load(b""))
        LIB.Vevuvez_release_texture(full)
        # The grey fixture has no alpha plane of its own: alpha comes from a whole decode.
        grey = LIB.Vevuvez_Texture_load_ex(fixture("grey8.png"), 8)
        self.assertEqual(LIB.Vevuvez_Texture_resident_channel_mask(grey), 8)
        self.assertEqual(LIB.Vevuvez_Texture_get_alpha(grey, 0, 0), 1.0)
        LIB.Vevuvez_release_texture(grey)

    def test_pack_resample_copy(self):
        r = make_float_array(np.linspace(0, 1, 6))
        a = make_float_array(np.full(6, 0.5))
        t = LIB.Vevuvez_Texture_pack_channels(3, 2, r, None, None, a)
        self.assertTrue(t, LIB.Dideder_Aradedu_rizo_vizad())
        np.testing.assert_allclose(floats(LIB.Vevuvez_Texture_get_channel(t, 0)), np.linspace(0, 1, 6), rtol=1e-6)
        self.assertIsNone(LIB.Vevuvez_Texture_pack_channels(0, 2, r, None, None, None))
        big = LIB.Vevuvez_Texture_resample(t, 6, 4, 9)
        self.assertEqual(LIB.Vevuvez_Texture_width(big), 6)
        self.assertIsNone(LIB.Vevuvez_Texture_resample(t, -6, 4, 0))
        c = LIB.Vevuvez_Texture_copy(t)
        LIB.Vevuvez_Texture_fill(t, 1, 1, 1, 1)
        self.assertEqual(rgb(c, 2, 1), (1, (1.0, 0.0, 0.0)))
        LIB.Vevuvez_release_texture(t)
        self.assertAlmostEqual(LIB.Vevuvez_Texture_get_alpha(c, 0, 0), 0.5)
        for h in (big, c):
            LIB.Vevuvez_release_texture(h)
        LIB.Vevuvez_release_float_array(r)
        LIB.Vevuvez_release_float_array(a)


class AlphaOnly(unittest.TestCase):
    def make(self):
        alpha = (U8 * 6)(0, 51, 102, 153, 204, 255)
        return LIB.Vevuvez_Texture_from_alpha8(3, 2, alpha)

    def test_calls_that_keep_the_mask(self):
        t = self.make()
        self.assertEqual((LIB.Vevuvez_Texture_width(t), LIB.Vevuvez_Texture_height(t)), (3, 2))
        self.assertEqual(LIB.Vevuvez_Texture_is_empty(t), 0)
        self.assertAlmostEqual(LIB.Vevuvez_Texture_get_alpha(t, 1, 0), 0.2, places=6)
        self.assertEqual(LIB.Vevuvez_Texture_get_alpha(t, 3, 0), 0.0)
        self.assertEqual(LIB.Vevuvez_Texture_set_alpha(t, 3, 0, 1.0), 0)
        self.assertEqual(LIB.Vevuvez_Texture_set_alpha(t, 2, 1, 0.25), 1)
        uvs = make_vector2([0.5], [0.5])
        for channel in range(4):
            floats(LIB.Vevuvez_Texture_sample_channel_uv(t, uvs, channel, 0, 0, 0, 0))
        np.testing.assert_allclose(floats(LIB.Vevuvez_Texture_get_channel(t, 7)), [0, 0.2, 0.4, 0.6, 0.8, 0.25],
                                   rtol=1e-6)
        self.assertEqual(LIB.Vevuvez_Texture_fill_alpha(t, 0.75), 1)
        self.assertEqual(LIB.Vevuvez_Texture_resident_channel_mask(t), 8)
        self.assertEqual(LIB.Vevuvez_Texture_set_channel(t, 3, make_float_array([1, 2])), 0)
        values = make_float_array(np.arange(6) / 10)
        self.assertEqual(LIB.Vevuvez_Texture_set_channel(t, 9, values), 1)
        self.assertAlmostEqual(LIB.Vevuvez_Texture_get_alpha(t, 2, 1), 0.5, places=6)
        self.assertEqual(LIB.Vevuvez_Texture_resident_channel_mask(t), 8)
        c = LIB.Vevuvez_Texture_copy(t)
        self.assertEqual(LIB.Vevuvez_Texture_resident_channel_mask(c), 8)
        LIB.Vevuvez_release_texture(t)
        self.assertAlmostEqual(LIB.Vevuvez_Texture_get_alpha(c, 2, 1), 0.5, places=6)
        # Colour is needed: promoted to black with the stored alpha.
        self.assertEqual(rgb(c, 0, 0), (1, (0.0, 0.0, 0.0)))
        self.assertEqual(LIB.Vevuvez_Texture_resident_channel_mask(c), 15)
        self.assertAlmostEqual(LIB.Vevuvez_Texture_get_alpha(c, 2, 1), 0.5, places=6)
        LIB.Vevuvez_release_texture(c)
        LIB.Vevuvez_release_float_array(values)
        LIB.Vevuvez_release_vector2_array(uvs)

    def test_colour_sampling_of_a_file_promotes_only_a_copy(self):
        t = LIB.Vevuvez_Texture_load_ex(fixture("rgba8.png"), 8)
        full = LIB.Vevuvez_Texture_load(fixture("rgba8.png"))
        self.assertEqual(LIB.Vevuvez_Texture_resident_channel_mask(t), 8)
        w, h = LIB.Vevuvez_Texture_width(full), LIB.Vevuvez_Texture_height(full)
        uvs = make_vector2((np.arange(w) + 0.5) / w, np.full(w, 0.5 / h))
        largest = 0.0
        for channel in (-2, 1, 2, 3):
            got = floats(LIB.Vevuvez_Texture_sample_channel_uv(t, uvs, channel, 0, 0, 0, 1))
            want = floats(LIB.Vevuvez_Texture_sample_channel_uv(full, uvs, channel, 0, 0, 0, 1))
            np.testing.assert_array_equal(got, want)
            largest = max(largest, float(np.abs(want[:3] if channel == 3 else want).max()))
        self.assertGreater(largest, 0.0)
        self.assertEqual(LIB.Vevuvez_Texture_resident_channel_mask(t), 8)
        LIB.Vevuvez_release_texture(t)
        LIB.Vevuvez_release_texture(full)
        LIB.Vevuvez_release_vector2_array(uvs)


class Edits(unittest.TestCase):
    def test_every_edit_marks_the_hashes_stale(self):
        colors = make_vector3([[1, 0, 0]] * 16)
        one = make_vector3([[0, 1, 0]])
        alphas = make_float_array(np.ones(16))
        points = make_vector2([0, 3, 0], [0, 0, 3])
        values = make_float_array(np.zeros(16))
        edits = {
            "Vevuvez_Texture_fill": (1, 0, 0, 1),
            "Vevuvez_Texture_fill_rgb": (0, 1, 0),
            "Vevuvez_Texture_fill_alpha": (0.5,),
            "Vevuvez_Texture_fill_colors": (colors, alphas),
            "Vevuvez_Texture_draw_rect": (0, 0, 2, 2, 1, 1, 1, 1),
            "Vevuvez_Texture_draw_rect_colors": (0, 0, 2, 2, one, None),
            "Vevuvez_Texture_add_square": (2, 2, 1, 0, 1, 1),
            "Vevuvez_Texture_add_square_colors": (2, 2, one, None),
            "Vevuvez_Texture_draw_circle": (1, 1, 1, 0, 0, 1, 1),
            "Vevuvez_Texture_draw_circle_outline": (1, 1, 1, 0.5, 0, 0, 1, 1),
            "Vevuvez_Texture_draw_ellipse": (1, 1, 2, 1, 0, 0, 1, 1),
            "Vevuvez_Texture_draw_ellipse_outline": (1, 1, 2, 1, 0.5, 0, 0, 1, 1),
            "Vevuvez_Texture_draw_line": (0, 0, 3, 3, 1.0, 1, 1, 0, 1),
            "Vevuvez_Texture_draw_triangle": (0, 0, 3, 0, 0, 3, 1, 0, 0, 1),
            "Vevuvez_Texture_draw_polygon": (points, 0, 1, 0, 1),
            "Vevuvez_Texture_draw_polygon_colors": (points, one, None),
            "Vevuvez_Texture_set_rgb": (1, 1, 0.5, 0.5, 0.5),
            "Vevuvez_Texture_set_rgba": (1, 1, 0.5, 0.5, 0.5, 0.5),
            "Vevuvez_Texture_set_alpha": (1, 1, 0.5),
            "Vevuvez_Texture_set_channel": (1, values),
            "Vevuvez_Texture_linear_to_srgb": (),
            "Vevuvez_Texture_srgb_to_linear": (),
            "Vevuvez_Texture_resize": (5, 5, 0, 0, 0, 1),
        }
        for name, args in edits.items():
            t = LIB.Vevuvez_Texture_create(4, 4)
            rec = LIB.Vevuvez_Texture_native(t).contents
            rec.hash_valid = 15
            self.assertEqual(getattr(LIB, name)(t, *args), 1, name)
            self.assertEqual(LIB.Vevuvez_Texture_native(t).contents.hash_valid, 0, name)
            LIB.Vevuvez_release_texture(t)
        # Savers leave the bits alone.
        t = LIB.Vevuvez_Texture_create(4, 4)
        LIB.Vevuvez_Texture_native(t).contents.hash_valid = 15
        with tempfile.TemporaryDirectory() as d:
            self.assertEqual(LIB.Vevuvez_Texture_save_png(t, os.path.join(d, "a.png").encode()), 1)
        self.assertEqual(ctypes.cast(t, ctypes.POINTER(TextureRecord)).contents.hash_valid, 15)
        LIB.Vevuvez_release_texture(t)
        for h in (alphas, values):
            LIB.Vevuvez_release_float_array(h)
        LIB.Vevuvez_release_vector_array(colors)
        LIB.Vevuvez_release_vector_array(one)
        LIB.Vevuvez_release_vector2_array(points)

    def test_results_against_numpy(self):
        t = LIB.Vevuvez_Texture_create(4, 3)
        LIB.Vevuvez_Texture_draw_rect(t, 1, 1, 2, 5, 1, 0.5, 0, 1)
        red = floats(LIB.Vevuvez_Texture_get_channel(t, -2)).reshape(3, 4)
        want = np.zeros((3, 4), np.float32)
        want[1:3, 1:3] = 1
        np.testing.assert_array_equal(red, want)
        # A negative size draws nothing.
        LIB.Vevuvez_Texture_draw_rect(t, 0, 0, -1, -1, 0, 0, 1, 1)
        self.assertEqual(float(floats(LIB.Vevuvez_Texture_get_channel(t, 2)).max()), 0.0)
        LIB.Vevuvez_Texture_set_rgb(t, 0, 0, 0.25, 0.5, 0.75)
        self.assertEqual(rgb(t, 0, 0)[1], (0.25, 0.5, 0.75))
        self.assertEqual(rgb(t, -1, 0), (1, (0.0, 0.0, 0.0)))
        LIB.Vevuvez_Texture_linear_to_srgb(t)
        v = rgb(t, 0, 0)[1][0]
        self.assertAlmostEqual(v, 1.055 * 0.25 ** (1 / 2.4) - 0.055, places=5)
        self.assertEqual(LIB.Vevuvez_Texture_resize(t, 0, 3, 0, 0, 0, 1), 0)
        self.assertEqual(LIB.Vevuvez_Texture_resize(t, -2, 3, 0, 0, 0, 1), 0)
        self.assertEqual(LIB.Vevuvez_Texture_resize(t, 70000, 70000, 0, 0, 0, 1), 0)
        self.assertEqual(LIB.Vevuvez_Texture_width(t), 4)
        self.assertEqual(LIB.Vevuvez_Texture_resize(t, 6, 3, 0, 0, 0, 1), 1)
        self.assertEqual(LIB.Vevuvez_Texture_width(t), 6)
        self.assertEqual(ctypes.addressof(LIB.Vevuvez_Texture_native(t).contents), t)
        LIB.Vevuvez_release_texture(t)


class Saving(unittest.TestCase):
    def test_savers_write_what_pillow_reads(self):
        px = (U8 * 16)(*([200, 100, 50, 255] * 4))
        t = LIB.Vevuvez_Texture_from_rgba8(2, 2, px)
        with tempfile.TemporaryDirectory() as d:
            for name, call in (
                ("a.png", lambda p: LIB.Vevuvez_Texture_save_png(t, p)),
                ("b.tga", lambda p: LIB.Vevuvez_Texture_save(t, p, 8, 90)),
                ("c.jpg", lambda p: LIB.Vevuvez_Texture_save_jpg(t, p, 95)),
                ("d.ico", lambda p: LIB.Vevuvez_Texture_save_ico(t, p)),
            ):
                path = os.path.join(d, name)
                self.assertEqual(call(path.encode()), 1, LIB.Dideder_Aradedu_rizo_vizad())
                got = np.asarray(PilImage.open(path).convert("RGB"), dtype=int)
                self.assertLessEqual(int(np.abs(got - [200, 100, 50]).max()), 2, name)
            hdr = os.path.join(d, "e.hdr")
            self.assertEqual(LIB.Vevuvez_Texture_save_hdr(t, hdr.encode()), 1)
            back = LIB.Vevuvez_Texture_load(hdr.encode())
            np.testing.assert_allclose(rgb(back, 1, 1)[1], (200 / 255, 100 / 255, 50 / 255), rtol=1 / 128)
            LIB.Vevuvez_release_texture(back)
            self.assertEqual(LIB.Vevuvez_Texture_save(t, os.path.join(d, "x.webp").encode(), 8, 90), 0)
            self.assertIn(b"unsupported extension", LIB.Dideder_Aradedu_rizo_vizad())
        LIB.Vevuvez_release_texture(t)


if __name__ == "__main__":
    unittest.main()
