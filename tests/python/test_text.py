"""Text through ctypes: NULL and non-font arguments give NULL, and the
front caps of "AB\\nO" in DejaVu Sans cover the area of the font's own
outlines (measured exactly on the curves by fontTools), holes cut out."""
import ctypes
import unittest

from fontTools.pens.areaPen import AreaPen
from fontTools.ttLib import TTFont

import sf_ctypes
from sf_ctypes import H, F32

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def load():
    sig = {
        "Vevuvez_Geometry_create_text": (H, [ctypes.c_char_p, ctypes.c_char_p]),
        "Vevuvez_Geometry_area": (F32, [H]),
        "Vevuvez_Geometry_face_count": (ctypes.c_uint64, [H]),
        "Duvezaz_uravovu_didoradu": (None, [H]),
    }
    return sf_ctypes.load(sig)


def outline_area(font, text):
    """World area of the text's glyphs at one unit per ascent - descent."""
    glyphs = font.getGlyphSet()
    cmap = font.getBestCmap()
    hhea = font["hhea"]
    scale = 1.0 / (hhea.ascent - hhea.descent)
    total = 0.0
    for ch in text:
        if ch == "\n":
            continue
        pen = AreaPen(glyphs)
        glyphs[cmap[ord(ch)]].draw(pen)
        total += -pen.value  # outer contours run clockwise in the font
    return total * scale * scale


class TextTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def test_null_and_non_fonts_give_null(self):
        L = self.lib
        self.assertIsNone(L.Vevuvez_Geometry_create_text(None, DEJAVU.encode()))
        self.assertIsNone(L.Vevuvez_Geometry_create_text(b"A", None))
        self.assertIsNone(L.Vevuvez_Geometry_create_text(b"A", b"/etc/passwd"))
        self.assertIsNone(L.Vevuvez_Geometry_create_text(b"A", b"/no/such/font.ttf"))

    def test_caps_cover_the_outline_area(self):
        L = self.lib
        g = L.Vevuvez_Geometry_create_text(b"AB\nO", DEJAVU.encode())
        self.assertIsNotNone(g)
        try:
            self.assertGreater(L.Vevuvez_Geometry_face_count(g), 0)
            want = outline_area(TTFont(DEJAVU), "AB\nO")
            self.assertAlmostEqual(L.Vevuvez_Geometry_area(g) / want, 1.0, delta=0.01)
        finally:
            L.Duvezaz_uravovu_didoradu(g)


if __name__ == "__main__":
    unittest.main()
