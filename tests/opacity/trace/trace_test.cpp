// The opacity trace: the behaviours of the front end and both output modes
// on small masks whose answers follow from the pixels alone.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/shapeforge.h"
#include "geometry/handle/geometry_handle.h"
#include "image/texture/texture.h"
#include "opacity/trace/trace.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using Mask = std::vector<std::string>;  // rows top first, '#' opaque

// A full texture from the mask: opaque pixels get `on`, the others black.
::Texture* Texture_of(const Mask& m, const uint8_t on[3] = nullptr) {
  const uint8_t white[3] = {255, 255, 255};
  if (!on) on = white;
  // The width comes from the first row, so a mask needs at least one row and the other rows must
  // be at least as long.
  const uint32_t h = uint32_t(m.size()), w = uint32_t(m[0].size());
  std::vector<uint8_t> px(size_t(w) * h * 4, 0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t(y) * w + x) * 4];
      // Alpha is 255 on the '.' pixels too, so only the colour tells the two kinds apart: a trace
      // that read alpha would see one full rectangle.
      p[3] = 255;
      if (m[y][x] == '#') p[0] = on[0], p[1] = on[1], p[2] = on[2];
    }
  return Vevuvez_Texture_from_rgba8(w, h, px.data());
}

Mask Blank(uint32_t w, uint32_t h) { return Mask(h, std::string(w, '.')); }
// Fills the half-open rectangle [x0, x0 + w) by [y0, y0 + h), which must lie inside the mask as
// nothing is clipped. Fill(&m, 4, 4, 4, 4) sets pixels 4 to 7 each way, so the outline on the
// lattice runs from 4 to 8.
void Fill(Mask* m, int x0, int y0, int w, int h) {
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) (*m)[size_t(y)][size_t(x)] = '#';
}
void Clear(Mask* m, int x0, int y0, int w, int h) {
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) (*m)[size_t(y)][size_t(x)] = '.';
}

// One polygon as interleaved x, y pairs in corner order, the last corner joining back to the
// first; the point count is therefore xy.size() / 2.
struct Face {
  std::vector<double> xy;
  int32_t region;
};

// A copy of what the tests compare, which stays valid after Trace has freed the result it was read
// from.
struct Traced {
  bool ok = false;
  uint32_t islands = 0, regions = 0;
  std::vector<Face> faces;
};

// Runs one trace with the default options and a tolerance of 0.5, then copies the mesh out face by
// face. `edit` is applied last, so a case can override the tolerance as well as the defaults.
Traced Trace(const Mask& m, int32_t mode, const std::function<void(OpacityTraceOptions*)>& edit = {}) {
  ::Texture* t = Texture_of(m);
  OpacityTraceOptions o;
  OpacityTraceOptions_init(&o);
  // Below half a pixel the drop keeps lattice corners (they lie 0.71 px off
  // the chord of their neighbours) and only removes points along straight
  // runs; the default 1 px has a case of its own.
  o.tolerance = 0.5f;
  if (edit) edit(&o);
  OpacityTraceResult r;
  OpacityTraceResult_init(&r);
  Traced out;
  out.ok = OpacityTrace_run(&reinterpret_cast<brim::Texture*>(t)->image, &o, &r, mode);
  out.islands = r.island_count;
  out.regions = r.region_count;
  const Geometry& g = r.mesh;
  // The offsets hold one entry more than there are faces. Adding to f instead of subtracting from
  // the unsigned count keeps an empty array from wrapping round to a huge bound.
  for (uint64_t f = 0; f + 1 < g.face_offsets.count; ++f) {
    Face face;
    // Face f owns the corners from its own offset up to the next one; each corner is an index into
    // the shared positions, not a position itself.
    for (int32_t c = g.face_offsets.data[f]; c < g.face_offsets.data[f + 1]; ++c) {
      const Vec3 p = VectorArray_get(&g.positions, uint64_t(g.corner_points.data[c]));
      face.xy.push_back(p.x);
      face.xy.push_back(p.y);
      EXPECT_EQ(p.z, 0.0f);
    }
    face.region = r.face_regions.data[f];
    out.faces.push_back(face);
  }
  // Everything needed has been copied by now; `g` refers into `r` and must not be read after this.
  OpacityTrace_result_free(&r);
  Vevuvez_release_texture(t);
  return out;
}

// Signed shoelace area, positive for counter-clockwise loops with y up. For (4, 4), (8, 4), (8,
// 8), (4, 8) the terms are -16, 32, 32 and -16, which add to 32 and halve to 16.
double Area(const Face& f) {
  double a = 0;
  const size_t n = f.xy.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    const size_t j = (i + 1) % n;
    a += f.xy[2 * i] * f.xy[2 * j + 1] - f.xy[2 * j] * f.xy[2 * i + 1];
  }
  return a / 2;
}

// Not centred, not flipped: traced coordinates are the pixel lattice.
void Raw(OpacityTraceOptions* o) {
  o->centre = 0;
  o->flip_v = 0;
}

// One row of the table. The mask is a function, so it is built when the test runs; the name
// becomes part of the test's name, so it has to be unique and made of letters, digits and
// underscores.
struct TableCase {
  const char* name;
  std::function<Mask()> mask;
  int32_t mode;
  std::function<void(OpacityTraceOptions*)> edit;
  uint32_t islands, regions;
  size_t faces;
};

class OpacityTraceTable : public ::testing::TestWithParam<TableCase> {};

// Islands, regions and faces are checked separately because they can differ: a lone pixel counts
// as an island but gives no region, and two merged islands give one region with two faces.
TEST_P(OpacityTraceTable, IslandsRegionsAndFaces) {
  const TableCase& c = GetParam();
  const Traced t = Trace(c.mask(), c.mode, c.edit);
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(t.islands, c.islands);
  EXPECT_EQ(t.regions, c.regions);
  EXPECT_EQ(t.faces.size(), c.faces);
  for (const Face& f : t.faces) {
    EXPECT_GT(f.xy.size() / 2, 2u);
    EXPECT_GT(Area(f), 0.0) << "faces wind counter-clockwise";
    EXPECT_GE(f.region, 0);
    // The cast follows the check for a negative index, which would otherwise turn into a large
    // unsigned number and be reported less clearly.
    EXPECT_LT(uint32_t(f.region), t.regions);
  }
}

Mask Single() {
  Mask m = Blank(8, 8);
  Fill(&m, 3, 3, 1, 1);
  return m;
}
Mask Block4() {
  Mask m = Blank(12, 12);
  Fill(&m, 4, 4, 4, 4);
  return m;
}
// Pixels (2, 2) and (3, 3) share only the lattice corner (3, 3), so the blocks are two islands
// under 4-connectivity and one under 8-connectivity.
Mask Corners() {  // two 2 x 2 blocks meeting at one corner
  Mask m = Blank(8, 8);
  Fill(&m, 1, 1, 2, 2);
  Fill(&m, 3, 3, 2, 2);
  return m;
}
// The gap is counted from the big island's last column, 4, to the small one's column: a gap of 5
// puts the small one in column 9 with four clear columns between, and a gap of 13 in column 17
// with twelve.
Mask Merge(int gap) {  // a 5 x 8 island and a 1 x 3 one `gap` pixels to its right
  Mask m = Blank(40, 12);
  Fill(&m, 0, 2, 5, 8);
  Fill(&m, 4 + gap, 4, 1, 3);
  return m;
}
// A 10 x 10 square with a centred 4 x 4 hole, which leaves a wall three pixels thick on each side.
Mask Ring() {
  Mask m = Blank(16, 16);
  Fill(&m, 2, 2, 10, 10);
  Clear(&m, 5, 5, 4, 4);
  return m;
}
// The blocks of Corners have four pixels each; a minimum of one keeps the region size out of the
// connectivity cases.
void Low_regions(OpacityTraceOptions* o) { o->min_region_pixels = 1; }

// Mode 0 rows expect hulls and mode 1 rows outlines. The ring rows expect a single face in either
// mode, so the hole must not come out as a face of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpacityTraceTable,
    ::testing::Values(
        TableCase{"single_pixel_dropped", Single, 1, {}, 1, 0, 0},
        TableCase{"block_outline", Block4, 1, {}, 1, 1, 1},
        TableCase{"block_hull", Block4, 0, {}, 1, 1, 1},
        TableCase{"corners_4", Corners, 0, Low_regions, 2, 2, 2},
        TableCase{"corners_8", Corners, 0, [](OpacityTraceOptions* o) { o->min_region_pixels = 1, o->connectivity = 8; }, 1, 1, 1},
        TableCase{"connectivity_5_is_8", Corners, 0, [](OpacityTraceOptions* o) { o->min_region_pixels = 1, o->connectivity = 5; }, 1, 1, 1},
        TableCase{"merge_at_5", [] { return Merge(5); }, 1, {}, 2, 1, 2},
        TableCase{"apart_at_13", [] { return Merge(13); }, 1, {}, 2, 1, 1},
        TableCase{"ring_outline_only", Ring, 1, {}, 1, 1, 1},
        TableCase{"ring_hull", Ring, 0, {}, 1, 1, 1},
        TableCase{"ring_unflipped_outline_only", Ring, 1, [](OpacityTraceOptions* o) { o->flip_v = 0; }, 1, 1, 1}),
    [](const ::testing::TestParamInfo<TableCase>& i) { return std::string(i.param.name); });

TEST(OpacityTrace, BlockOutlineAndHullAreTheBlockSquare) {
  for (int32_t mode : {0, 1}) {
    // Flipped in a 12-pixel image, the block's rows 4..8 stay at 4..8.
    const Traced t = Trace(Block4(), mode, [](OpacityTraceOptions* o) { o->centre = 0; });
    ASSERT_EQ(t.faces.size(), 1u);
    const Face& f = t.faces[0];
    for (size_t i = 0; i < f.xy.size() / 2; ++i) {
      const double x = f.xy[2 * i], y = f.xy[2 * i + 1];
      // Accepts points anywhere on the square's border, not just at its corners; the area below
      // then rules out a loop that cuts a corner off.
      EXPECT_TRUE(((x == 4 || x == 8) && y >= 4 && y <= 8) || ((y == 4 || y == 8) && x >= 4 && x <= 8))
          << "mode " << mode << " point " << x << ", " << y;
    }
    EXPECT_DOUBLE_EQ(Area(f), 16.0) << "mode " << mode;
    if (mode == 0) {
      EXPECT_EQ(f.xy.size() / 2, 4u);
    }
  }
}

TEST(OpacityTrace, DefaultToleranceKeepsASmallSquareItsArea) {
  // At 1 px a corner lies within the tolerance of its neighbours' chord; cut
  // before the straight runs are merged, the square would shrink by a pixel.
  Mask m = Blank(16, 16);
  Fill(&m, 3, 3, 10, 10);
  const Traced t = Trace(m, 1, [](OpacityTraceOptions* o) {
    o->centre = 0;
    o->tolerance = 1.0f;
  });
  ASSERT_EQ(t.faces.size(), 1u);
  EXPECT_EQ(t.faces[0].xy.size() / 2, 4u);
  EXPECT_DOUBLE_EQ(Area(t.faces[0]), 100.0);
  // The 4 x 4 block at the same tolerance likewise.
  const Traced block = Trace(Block4(), 1, [](OpacityTraceOptions* o) { o->tolerance = 1.0f; });
  // This block is traced centred, unlike the square above; moving a loop does not change its area
  // or point count.
  ASSERT_EQ(block.faces.size(), 1u);
  EXPECT_EQ(block.faces[0].xy.size() / 2, 4u);
  EXPECT_DOUBLE_EQ(Area(block.faces[0]), 16.0);
}

TEST(OpacityTrace, UnflippedRingKeepsOnlyItsOutlineMirrored) {
  const Traced t = Trace(Ring(), 1, Raw);
  ASSERT_EQ(t.faces.size(), 1u);
  EXPECT_DOUBLE_EQ(Area(t.faces[0]), 100.0);  // the 10 x 10 outline, not the 4 x 4 hole
  const Traced flipped = Trace(Ring(), 1, [](OpacityTraceOptions* o) { o->centre = 0; });
  ASSERT_EQ(flipped.faces.size(), 1u);
  EXPECT_DOUBLE_EQ(Area(flipped.faces[0]), 100.0);
  // The same corners, v mirrored in the 16-pixel image, from the same first
  // corner and wound the same way round.
  const std::vector<double>& a = t.faces[0].xy;
  const std::vector<double>& b = flipped.faces[0].xy;
  ASSERT_EQ(a.size(), b.size());
  // Both loops start at the same corner but run through the rest in opposite order. With four
  // points, eight numbers, i = 2 pairs with j = 6, 4 with 4 and 6 with 2. The ring's y = 2 pairs
  // with 14.
  for (size_t i = 0; i < a.size(); i += 2) {
    const size_t j = i == 0 ? 0 : b.size() - i;  // reversed order: same turn after the mirror
    EXPECT_EQ(a[i], b[j]) << i / 2;
    EXPECT_EQ(a[i + 1], 16 - b[j + 1]) << i / 2;
  }
}

TEST(OpacityTrace, CentreFlipAndScaleTransformTheLattice) {
  // Block corners (4, 4) .. (8, 8) in a 12 x 12 image.
  const Traced t = Trace(Block4(), 0, [](OpacityTraceOptions* o) { o->scale = 0.5f; });
  ASSERT_EQ(t.faces.size(), 1u);
  double min_x = 1e9, max_x = -1e9, min_y = 1e9, max_y = -1e9;
  for (size_t i = 0; i < t.faces[0].xy.size() / 2; ++i) {
    min_x = std::min(min_x, t.faces[0].xy[2 * i]), max_x = std::max(max_x, t.faces[0].xy[2 * i]);
    min_y = std::min(min_y, t.faces[0].xy[2 * i + 1]), max_y = std::max(max_y, t.faces[0].xy[2 * i + 1]);
  }
  EXPECT_DOUBLE_EQ(min_x, -1.0);  // (4 - 6) * 0.5
  EXPECT_DOUBLE_EQ(max_x, 1.0);
  EXPECT_DOUBLE_EQ(min_y, -1.0);  // -(8 - 6) * 0.5
  EXPECT_DOUBLE_EQ(max_y, 1.0);
  // Without centring the flip is y -> 12 - y, which swaps the block's 4 and 8.
  const Traced up = Trace(Block4(), 0, [](OpacityTraceOptions* o) { o->centre = 0; });
  for (size_t i = 0; i < up.faces[0].xy.size() / 2; ++i) {
    const double y = up.faces[0].xy[2 * i + 1];
    EXPECT_TRUE(y == 12 - 4 || y == 12 - 8) << y;
  }
}

TEST(OpacityTrace, ClampedOptionsBehaveAsTheirBounds) {
  // Coordinates are compared exactly, so the two runs must agree to the last bit and in the order
  // of faces and points.
  auto same = [](const Traced& a, const Traced& b) {
    if (a.faces.size() != b.faces.size() || a.regions != b.regions) return false;
    for (size_t i = 0; i < a.faces.size(); ++i)
      if (a.faces[i].xy != b.faces[i].xy) return false;
    return true;
  };
  EXPECT_TRUE(same(Trace(Ring(), 1, [](OpacityTraceOptions* o) { o->scale = -2; }), Trace(Ring(), 1)));
  EXPECT_TRUE(same(Trace(Ring(), 1, [](OpacityTraceOptions* o) { o->threshold = 1.5f; }),
                   Trace(Ring(), 1, [](OpacityTraceOptions* o) { o->threshold = 1.0f; })));
  // A negative island minimum compares as a huge unsigned count.
  EXPECT_EQ(Trace(Ring(), 1, [](OpacityTraceOptions* o) { o->min_island_pixels = -1; }).faces.size(), 0u);
}

TEST(OpacityTrace, ThresholdReadsTheLuminanceOfRedGreenAndBlue) {
  Mask m = Block4();
  const uint8_t green[3] = {0, 255, 0}, blue[3] = {0, 0, 255};
  // Full green must pass the threshold of 0.5 and full blue must not. A plain average of the
  // channels would give a third for both and fail the green case. The pairs hold pointers to the
  // two arrays, which outlive the loop.
  for (const auto& [colour, faces] : {std::pair{green, size_t{1}}, std::pair{blue, size_t{0}}}) {
    ::Texture* t = Texture_of(m, colour);
    ::Geometry* g = Vevuvez_Texture_trace_opacity(t, 0.5f, 1, 1, 12, 2, 2, 16, 4, 1, 1);
    ASSERT_NE(g, nullptr);
    // A trace without faces is still expected to return a geometry, so blue is told by its zero
    // count and not by a null.
    EXPECT_EQ(Geometry_face_count(&reinterpret_cast<GeometryHandle*>(g)->geometry), faces);
    Duvezaz_uravovu_didoradu(g);
    Vevuvez_release_texture(t);
  }
}

TEST(OpacityTrace, ExportsGiveNullForAlphaOnlyAndNullTextures) {
  std::vector<uint8_t> alpha(64, 255);
  ::Texture* a = Vevuvez_Texture_from_alpha8(8, 8, alpha.data());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Vevuvez_Texture_trace_opacity(a, 0.5f, 1, 1, 12, 2, 2, 16, 4, 1, 1), nullptr);
  EXPECT_EQ(Vevuvez_Texture_opacity_ngons(a, 0.5f, 1, 1, 12, 2, 2, 16, 4, 1, 1), nullptr);
  EXPECT_EQ(Vevuvez_Texture_trace_opacity(nullptr, 0.5f, 1, 1, 12, 2, 2, 16, 4, 1, 1), nullptr);
  Vevuvez_release_texture(a);
}

TEST(OpacityTrace, ExportMeshHasUpNormalsPerPoint) {
  ::Texture* t = Texture_of(Ring());
  ::Geometry* g = Vevuvez_Texture_opacity_ngons(t, 0.5f, 1, 1, 12, 2, 2, 16, 4, 1, 1);
  ASSERT_NE(g, nullptr);
  // Refers into the handle, so the checks have to come before `g` is released.
  const Geometry& m = reinterpret_cast<GeometryHandle*>(g)->geometry;
  ASSERT_TRUE(m.has_normals);
  ASSERT_EQ(VectorArray_length(&m.normals), VectorArray_length(&m.positions));
  for (uint64_t i = 0; i < VectorArray_length(&m.normals); ++i) EXPECT_EQ(VectorArray_get(&m.normals, i).z, 1.0f);
  Duvezaz_uravovu_didoradu(g);
  Vevuvez_release_texture(t);
}

TEST(OpacityTraceSimplify, DropsCollinearPointsAndKeepsCorners) {
  // A 4 x 4 square walked along its unit edges: only the corners stay.
  std::vector<double> xy;
  // Each run stops one short of its end corner, which the next run adds, so the sixteen points
  // hold no duplicates.
  for (int i = 0; i < 4; ++i) xy.insert(xy.end(), {double(i), 0.0});
  for (int i = 0; i < 4; ++i) xy.insert(xy.end(), {4.0, double(i)});
  for (int i = 4; i > 0; --i) xy.insert(xy.end(), {double(i), 4.0});
  for (int i = 4; i > 0; --i) xy.insert(xy.end(), {0.0, double(i)});
  OpacityTrace_simplify(xy, 0.01);
  const std::vector<double> corners = {0, 0, 4, 0, 4, 4, 0, 4};
  EXPECT_EQ(xy, corners);
  // The tolerance is far larger than the triangle, yet three points must stay: a loop is never
  // reduced below a triangle.
  std::vector<double> tri = {0, 0, 1, 0, 0, 1};
  OpacityTrace_simplify(tri, 100);
  EXPECT_EQ(tri.size(), 6u);
}

}  // namespace
}  // namespace brim
