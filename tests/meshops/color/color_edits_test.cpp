// The colour-edit exports as the scripting layer calls them, on a triangle
// whose three points start with known colours: one table of edits, then the
// whole-channel cases (per-corner colours, copying in and out).
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "api/shapeforge.h"
#include "geometry/handle/geometry_handle.h"

namespace {

using brim::Vec3;

// Colour edits are run through the exported functions and the mesh's whole colour channel is
// compared afterwards. Handle builds a small mesh and paints its channel directly through Rec, so
// out-of-range and per-corner colours can be set up without passing through an edit. The table
// pairs an Edit with a point list and the expected channel, and one parameterised test runs each
// row on a freshly painted triangle. The remaining tests cover what concerns the channel as a
// whole: averaging corners, copying in and out, and clearing. Rec's cast holds only for pointers
// that really refer to a GeometryHandle.
brim::Geometry* Rec(Geometry* g) { return &reinterpret_cast<brim::GeometryHandle*>(g)->geometry; }

// Owns a handle: a triangle (three points), or two triangles sharing an
// edge (four points, six corners) when `pair`.
struct Handle {
  Geometry* g = Vevuvez_Geometry_create();
  explicit Handle(bool pair = false) {
    Vevuvez_Geometry_add_point(g, 0, 0, 0);
    Vevuvez_Geometry_add_point(g, 1, 0, 0);
    Vevuvez_Geometry_add_point(g, 0, 1, 0);
    Vevuvez_Geometry_add_tri(g, 0, 1, 2);
    // The second triangle reuses points 1 and 2, which gives 4 points but 6 corners. Only then
    // does the channel's length tell per-point from per-corner colours; a lone triangle has 3 of
    // each.
    if (pair) {
      Vevuvez_Geometry_add_point(g, 1, 1, 0);
      Vevuvez_Geometry_add_tri(g, 2, 1, 3);
    }
  }
  ~Handle() { Duvezaz_uravovu_didoradu(g); }
  // A copy would hold the same pointer, and both destructors would release it.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // Writes the channel as given: per point or per corner, unclamped.
  void paint(const std::vector<Vec3>& colors) {
    brim::Geometry* m = Rec(g);
    // A failed ASSERT in a helper leaves the helper only, not the test that called it.
    ASSERT_TRUE(brim::VectorArray_resize(&m->colors, colors.size()));
    for (size_t i = 0; i < colors.size(); ++i) brim::VectorArray_set(&m->colors, i, colors[i]);
    // Without this flag the painted values do not count: colors() below gives an empty list when
    // it is off.
    m->has_colors = 1;
  }
  std::vector<Vec3> colors() {
    const brim::Geometry* m = Rec(g);
    std::vector<Vec3> out;
    if (!m->has_colors) return out;
    for (uint64_t i = 0; i < m->colors.count; ++i) out.push_back(brim::VectorArray_get(&m->colors, i));
    return out;
  }
};

// The caller owns the result and hands it to Vevuvez_release_int_array.
IntArray* Ints(const std::vector<int32_t>& v) { return Vevuvez_IntArray_from_buffer(v.data(), v.size()); }

void ExpectColors(const std::vector<Vec3>& got, const std::vector<Vec3>& want, const std::string& what) {
  // Stops before the loop on a size mismatch, which would otherwise read past the end of want.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, 1e-6f) << what << " point " << i;
    EXPECT_NEAR(got[i].y, want[i].y, 1e-6f) << what << " point " << i;
    EXPECT_NEAR(got[i].z, want[i].z, 1e-6f) << what << " point " << i;
  }
}

using Edit = std::function<int32_t(Geometry*, const IntArray*)>;

// The expected channel lists all three points, so a row also checks that the points it did not
// name stayed as they were.
struct EditCase {
  const char* name;
  Edit edit;
  std::optional<std::vector<int32_t>> points;  // none: NULL, every point
  std::vector<Vec3> want;
};

// Point 2 starts outside 0..1. When unlisted it must keep 1.5 and -0.25, which shows that clamping
// touches edited points only. This has to be defined above kEdits, whose initialiser reads it.
const std::vector<Vec3> kStart = {{0.9f, 0.9f, 0.9f}, {0.1f, 0.2f, 0.3f}, {1.5f, -0.25f, 0.5f}};

Edit Brightness(float a) {
  // Captured by value, because the function lives on in the table long after this call has
  // returned.
  return [a](Geometry* g, const IntArray* p) { return Vevuvez_Geometry_adjust_brightness(g, a, p); };
}
Edit Contrast(float f) {
  return [f](Geometry* g, const IntArray* p) { return Vevuvez_Geometry_adjust_contrast(g, f, p); };
}
Edit Saturation(float f) {
  return [f](Geometry* g, const IntArray* p) { return Vevuvez_Geometry_adjust_saturation(g, f, p); };
}
Edit Blend(Vec3 c, int32_t mode, float opacity) {
  return
      [=](Geometry* g, const IntArray* p) { return Vevuvez_Geometry_blend_colors(g, c.x, c.y, c.z, mode, opacity, p); };
}

// The weights add up to 1, so a grey is its own luminance and stays put at saturation 0. Point 1
// of kStart comes to about 0.186.
float Luma(Vec3 c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }
Vec3 Grey(float v) { return {v, v, v}; }

// Clamping applies to the result, not the input: brightness 0.3 takes -0.25 to 0.05, where
// clamping first would give 0.3. Contrast scales the distance from 0.5, so -1 takes 1.5 to -0.5,
// held at 0. Saturation scales the distance from the luminance L, so 2 gives 2c - L.
const EditCase kEdits[] = {
    {"BrightnessClampsAtOne", Brightness(0.3f), std::nullopt, {{1, 1, 1}, {0.4f, 0.5f, 0.6f}, {1, 0.05f, 0.8f}}},
    // Point 1 twice: +0.6; points past the count and negative ones are skipped.
    {"BrightnessTwiceForAPointListedTwice",
     Brightness(0.3f),
     std::vector<int32_t>{1, 7, 1, -2},
     {kStart[0], {0.7f, 0.8f, 0.9f}, kStart[2]}},
    {"BrightnessClampsAtZero", Brightness(-0.4f), std::vector<int32_t>{1}, {kStart[0], {0, 0, 0}, kStart[2]}},
    {"ContrastZeroIsMidGrey", Contrast(0.0f), std::nullopt, {Grey(0.5f), Grey(0.5f), Grey(0.5f)}},
    {"ContrastMinusOneInvertsAboutHalf", Contrast(-1.0f), std::nullopt, {Grey(0.1f), {0.9f, 0.8f, 0.7f}, {0, 1, 0.5f}}},
    {"SaturationZeroIsGreyAtTheLuminance",
     Saturation(0.0f),
     std::vector<int32_t>{0, 1},
     {Grey(0.9f), Grey(Luma(kStart[1])), kStart[2]}},
    {"SaturationOneKeepsInRangeColours",
     Saturation(1.0f),
     std::vector<int32_t>{0, 1},
     {kStart[0], kStart[1], kStart[2]}},
    {"SaturationTwoPushesFromTheLuminance",
     Saturation(2.0f),
     std::vector<int32_t>{1},
     {kStart[0], {0.2f - Luma(kStart[1]), 0.4f - Luma(kStart[1]), 0.6f - Luma(kStart[1])}, kStart[2]}},
    {"SetClampsTheColour",
     [](Geometry* g, const IntArray* p) { return Vevuvez_Geometry_set_colors(g, 2, -1, 0.5f, p); },
     std::nullopt,
     {{1, 0, 0.5f}, {1, 0, 0.5f}, {1, 0, 0.5f}}},
    {"ClampMinAboveMaxTakesMinBelowAndMaxOtherwise",
     [](Geometry* g, const IntArray* p) {
       // With the bounds crossed, the lower one is tested first and its answer stands. 0.5 is both
       // below 0.6 and above 0.2 and becomes 0.6; 0.9 is only above and becomes 0.2.
       return Vevuvez_Geometry_clamp_colors(g, 0.6f, 0.6f, 0.6f, 0.2f, 0.2f, 0.2f, p);
     },
     std::nullopt,
     {Grey(0.2f), Grey(0.6f), {0.2f, 0.6f, 0.6f}}},
    {"ClampDoesNotHoldToTheUnitRange",
     [](Geometry* g, const IntArray* p) { return Vevuvez_Geometry_clamp_colors(g, -1, -1, -1, 2, 2, 2, p); },
     std::nullopt, kStart},
    {"InterpolateSwappedInvertsUnclamped",
     [](Geometry* g, const IntArray* p) { return Vevuvez_Geometry_interpolate_colors(g, 1, 1, 1, 0, 0, 0, p); },
     std::nullopt,
     {Grey(0.1f), {0.9f, 0.8f, 0.7f}, {-0.5f, 1.25f, 0.5f}}},
    {"RemapEmptyInputRangeGivesOutLow",
     [](Geometry* g, const IntArray* p) {
       // Input low and high are both 0.3, so scaling by the range would divide by zero; the output
       // low is expected instead.
       return Vevuvez_Geometry_remap_colors(g, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.2f, 0.4f, 0.6f, 1, 1, 1, p);
     },
     std::nullopt,
     {{0.2f, 0.4f, 0.6f}, {0.2f, 0.4f, 0.6f}, {0.2f, 0.4f, 0.6f}}},
    {"RemapExtrapolatesThenClamps",
     [](Geometry* g, const IntArray* p) {
       // Mapping 0..0.5 onto 0..1 doubles a value: 0.1 becomes 0.2, while 0.9 gives 1.8 and -0.25
       // gives -0.5, which end at 1 and 0.
       return Vevuvez_Geometry_remap_colors(g, 0, 0, 0, 0.5f, 0.5f, 0.5f, 0, 0, 0, 1, 1, 1, p);
     },
     std::nullopt,
     {{1, 1, 1}, {0.2f, 0.4f, 0.6f}, {1, 0, 1}}},
    {"BlendOpacityZeroKeeps", Blend({0.3f, 0.6f, 0.2f}, 1, 0.0f), std::nullopt, kStart},
    {"BlendModeTwelveIsLighten",
     Blend(Grey(0.4f), 12, 1.0f),
     std::vector<int32_t>{0, 1},
     {kStart[0], {0.4f, 0.4f, 0.4f}, kStart[2]}},
    {"BlendOpacityAboveOneIsOne",
     Blend(Grey(0.5f), 1, 3.0f),
     std::vector<int32_t>{0, 1},
     {Grey(0.45f), {0.05f, 0.1f, 0.15f}, kStart[2]}},
    {"BlendHalfOpacityMixesTheMode",
     Blend(Grey(0.5f), 1, 0.5f),
     std::vector<int32_t>{1},
     {kStart[0], {0.075f, 0.15f, 0.225f}, kStart[2]}},
    {"BlendNegativeModeIsNormal",
     Blend({0.3f, 0.6f, 0.2f}, -5, 1.0f),
     std::vector<int32_t>{2},
     {kStart[0], kStart[1], {0.3f, 0.6f, 0.2f}}},
    {"EmptyListEditsNothing", Brightness(0.3f), std::vector<int32_t>{}, kStart},
};

// Cases print as their names.
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class color_uv_edits : public ::testing::TestWithParam<EditCase> {};

TEST_P(color_uv_edits, Table) {
  const EditCase& c = GetParam();
  Handle h;
  h.paint(kStart);
  // Null and an empty list are opposites: null edits all points, an empty list none. A row without
  // a list must therefore pass null.
  IntArray* points = c.points ? Ints(*c.points) : nullptr;
  // If making the array failed, the null would turn a listed edit into one on all points, so the
  // test stops here.
  ASSERT_TRUE(!c.points || points);
  // Success is expected even from rows that change nothing, such as the empty list or opacity 0.
  EXPECT_EQ(c.edit(h.g, points), 1);
  ExpectColors(h.colors(), c.want, c.name);
  Vevuvez_release_int_array(points);
}

// The row names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Edits, color_uv_edits, ::testing::ValuesIn(kEdits),
                         [](const ::testing::TestParamInfo<EditCase>& i) { return std::string(i.param.name); });

// Every per-point edit averages per-corner colours first, even when its
// list is empty; a point no corner uses turns white.
TEST(color_uv_edits_channel, EmptyListOnlyTurnsCornerColoursPerPoint) {
  // The arguments are strong enough that an edit applied by mistake would show. Saturation 0
  // leaves greys alone, so there only the coloured point 3 gives it away.
  const Edit edits[] = {
      Brightness(0.3f),
      Contrast(0.0f),
      Saturation(0.0f),
      Blend(Grey(1.0f), 0, 1.0f),
      [](Geometry* g, const IntArray* p) { return Vevuvez_Geometry_set_colors(g, 0, 0, 0, p); },
      [](Geometry* g, const IntArray* p) { return Vevuvez_Geometry_clamp_colors(g, 0, 0, 0, 0, 0, 0, p); },
      [](Geometry* g, const IntArray* p) { return Vevuvez_Geometry_interpolate_colors(g, 1, 1, 1, 0, 0, 0, p); },
      [](Geometry* g, const IntArray* p) {
        return Vevuvez_Geometry_remap_colors(g, 0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, p);
      },
  };
  IntArray* none = Ints({});
  for (size_t k = 0; k < std::size(edits); ++k) {
    // A new mesh per edit, because the first edit already turns the channel per point.
    Handle h(true);
    Vevuvez_Geometry_add_point(h.g, 5, 5, 5);  // point 4: no corner
    // Corners 0 1 2 | 3 4 5 hold points 0 1 2 | 2 1 3.
    h.paint({Grey(0.2f), Grey(0.4f), Grey(0.6f), Grey(0.8f), Grey(0.0f), {0.1f, 0.2f, 0.3f}});
    EXPECT_EQ(edits[k](h.g, none), 1);
    // Point 1 averages corners 1 and 4, (0.4 + 0) / 2 = 0.2, and point 2 corners 2 and 3, (0.6 +
    // 0.8) / 2 = 0.7. Points 0 and 3 have one corner each and keep its colour.
    ExpectColors(h.colors(), {Grey(0.2f), Grey(0.2f), Grey(0.7f), {0.1f, 0.2f, 0.3f}, Grey(1.0f)},
                 "edit " + std::to_string(k));
  }
  Vevuvez_release_int_array(none);
}

std::vector<Vec3> CopyOut(Geometry* g) {
  VectorArray* a = Vevuvez_Geometry_copy_vertex_colors(g);
  // ASSERT needs a function returning void, so a null is only reported here and the loop condition
  // keeps it from being read.
  EXPECT_NE(a, nullptr);
  std::vector<Vec3> out;
  const auto* r = reinterpret_cast<const brim::VectorArray*>(a);
  for (uint64_t i = 0; a && i < r->count; ++i) out.push_back(brim::VectorArray_get(r, i));
  Vevuvez_release_vector_array(a);
  return out;
}

TEST(color_uv_edits_channel, CopyOutGivesBlackUnlessColoursArePerPoint) {
  Handle h(true);
  ExpectColors(CopyOut(h.g), {Grey(0), Grey(0), Grey(0), Grey(0)}, "no colours");
  h.paint({Grey(0.2f), Grey(0.4f), Grey(0.6f), Grey(0.8f), Grey(0.0f), Grey(1.0f)});
  // Copying out does not average corners as the edits do; a per-corner channel reads as black.
  ExpectColors(CopyOut(h.g), {Grey(0), Grey(0), Grey(0), Grey(0)}, "per corner");
  EXPECT_EQ(Rec(h.g)->colors.count, 6u);  // copying out leaves the channel alone
  h.paint({Grey(0.2f), Grey(1.5f), Grey(0.6f), Grey(0.8f)});
  ExpectColors(CopyOut(h.g), {Grey(0.2f), Grey(1.5f), Grey(0.6f), Grey(0.8f)}, "per point");
}

TEST(color_uv_edits_channel, SetVertexColorsNeedsOneColourPerPoint) {
  Handle h(true);
  h.paint({Grey(0.2f), Grey(0.4f), Grey(0.6f), Grey(0.8f), Grey(0.0f), Grey(1.0f)});  // per corner
  brim::VectorArray in;
  brim::VectorArray_init(&in);
  // Three colours for four points. The array is the test's own, passed through a cast and freed by
  // the test further down.
  ASSERT_TRUE(brim::VectorArray_resize(&in, 3));
  for (uint64_t i = 0; i < 3; ++i) brim::VectorArray_set(&in, i, Vec3{2.0f, -1.0f, 0.1f * float(i)});
  auto* handle = reinterpret_cast<VectorArray*>(&in);
  EXPECT_EQ(Vevuvez_Geometry_set_vertex_colors(h.g, handle), 0);  // one short
  EXPECT_EQ(Rec(h.g)->colors.count, 6u);
  // The last corner still has its old value, so the refused call wrote nothing.
  EXPECT_EQ(h.colors()[5].x, 1.0f);
  ASSERT_TRUE(brim::VectorArray_resize(&in, 4));
  brim::VectorArray_set(&in, 3, Vec3{0.5f, 0.5f, 0.5f});
  EXPECT_EQ(Vevuvez_Geometry_set_vertex_colors(h.g, handle), 1);
  // The corners are replaced, not averaged, and nothing is clamped.
  ExpectColors(h.colors(), {{2, -1, 0}, {2, -1, 0.1f}, {2, -1, 0.2f}, Grey(0.5f)}, "copied in");
  brim::VectorArray_free(&in);

  Geometry* empty = Vevuvez_Geometry_create();
  brim::VectorArray none;
  brim::VectorArray_init(&none);
  // Zero colours do match zero points, but a mesh without points is still refused.
  EXPECT_EQ(Vevuvez_Geometry_set_vertex_colors(empty, reinterpret_cast<VectorArray*>(&none)), 0);
  Duvezaz_uravovu_didoradu(empty);
}

TEST(color_uv_edits_channel, ClearFreesTheChannelAndEditsStartWhite) {
  Handle h;
  h.paint(kStart);
  EXPECT_EQ(Vevuvez_Geometry_clear_colors(h.g), 1);
  EXPECT_EQ(Rec(h.g)->has_colors, 0);
  EXPECT_EQ(Rec(h.g)->colors.count, 0u);
  // The channel is gone, so the edit has to make a new one, which starts white: 1 - 0.25 = 0.75 at
  // all three points.
  EXPECT_EQ(Vevuvez_Geometry_adjust_brightness(h.g, -0.25f, nullptr), 1);
  ExpectColors(h.colors(), {Grey(0.75f), Grey(0.75f), Grey(0.75f)}, "from white");
}

}  // namespace
