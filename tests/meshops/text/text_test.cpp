// Text meshes in DejaVu Sans: empty glyphs, the cap of a glyph with a
// counter, an island inside a counter (nested two deep), extrusion, layout
// and the cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "geometry/normals/normals.h"
#include "meshops/text/text.h"

namespace brim::test {
namespace {

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Fonts {
  FontList* list = Font_list_new();
  Fonts() { EXPECT_EQ(Font_list_load(list, kDejaVu), 0); }
  ~Fonts() { Font_list_free(list); }
};

// Signed area of the faces projected on XY, split by which way they face.
std::pair<double, double> Facing_areas(const Geometry& g) {
  double front = 0, back = 0;
  for (uint64_t f = 0; f + 1 < g.face_offsets.count; ++f) {
    double a = 0;
    const int32_t b = g.face_offsets.data[f], e = g.face_offsets.data[f + 1];
    for (int32_t c = b; c < e; ++c) {
      const Vec3 p = VectorArray_get(&g.positions, static_cast<uint32_t>(g.corner_points.data[c]));
      const Vec3 q =
          VectorArray_get(&g.positions, static_cast<uint32_t>(g.corner_points.data[c + 1 < e ? c + 1 : b]));
      a += 0.5 * (static_cast<double>(p.x) * q.y - static_cast<double>(q.x) * p.y);
    }
    (a > 0 ? front : back) += a;
  }
  return {front, back};
}

// Contours given in font units: a square ring (outer 0..100, counter
// 20..80) with a square island 40..60 in the counter.
GlyphContours Ring_with_island(std::vector<float>& pts, std::vector<int32_t>& lens) {
  auto square = [&](float lo, float hi, bool ccw) {
    const float xs[4] = {lo, hi, hi, lo}, ys[4] = {lo, lo, hi, hi};
    for (int i = 0; i < 4; ++i) {
      const int k = ccw ? i : 3 - i;
      pts.push_back(xs[k]);
      pts.push_back(ys[k]);
    }
    lens.push_back(4);
  };
  square(0, 100, false);  // as fonts wind them: outer clockwise,
  square(20, 80, true);   // counter counter-clockwise,
  square(40, 60, false);  // island like an outer contour
  return GlyphContours{pts.data(), lens.data(), 3, 12};
}

TEST(Text, AnIslandInACounterGetsItsCap) {
  std::vector<float> pts;
  std::vector<int32_t> lens;
  const GlyphContours c = Ring_with_island(pts, lens);
  Geometry g;
  ASSERT_EQ(Text_glyph_mesh_build(&c, 0.0f, &g), 1);
  const auto [front, back] = Facing_areas(g);
  EXPECT_NEAR(front, 100.0 * 100 - 60 * 60 + 20 * 20, 1e-3);
  EXPECT_EQ(back, 0);
  Geometry_free(&g);
}

TEST(Text, DepthAddsABackCapAndOutwardWalls) {
  std::vector<float> pts;
  std::vector<int32_t> lens;
  const GlyphContours c = Ring_with_island(pts, lens);
  Geometry g;
  ASSERT_EQ(Text_glyph_mesh_build(&c, 10.0f, &g), 1);
  const auto [front, back] = Facing_areas(g);
  const double cap = 100.0 * 100 - 60 * 60 + 20 * 20;
  EXPECT_NEAR(front, cap, 1e-3);
  EXPECT_NEAR(back, -cap, 1e-3);
  // Closed and outward: the signed volume is the cap area times the depth.
  double volume = 0;
  for (uint64_t f = 0; f + 1 < g.face_offsets.count; ++f) {
    const int32_t b = g.face_offsets.data[f], e = g.face_offsets.data[f + 1];
    const Vec3 a = VectorArray_get(&g.positions, static_cast<uint32_t>(g.corner_points.data[b]));
    for (int32_t k = b + 1; k + 1 < e; ++k) {
      const Vec3 p = VectorArray_get(&g.positions, static_cast<uint32_t>(g.corner_points.data[k]));
      const Vec3 q = VectorArray_get(&g.positions, static_cast<uint32_t>(g.corner_points.data[k + 1]));
      volume += (a.x * (static_cast<double>(p.y) * q.z - static_cast<double>(p.z) * q.y) -
                 a.y * (static_cast<double>(p.x) * q.z - static_cast<double>(p.z) * q.x) +
                 a.z * (static_cast<double>(p.x) * q.y - static_cast<double>(p.y) * q.x)) /
                6.0;
    }
  }
  EXPECT_NEAR(volume, cap * 10.0, 1e-2 * cap);
  Geometry_free(&g);
}

TEST(Text, Glyph0AndSpaceAreEmptyAndTextOfOnlyBreaksIsEmpty) {
  Fonts f;
  Geometry g;
  for (const char* s : {"", " ", "\n\n", "\r\n"}) {
    Text_create(&g, s, f.list, nullptr);
    EXPECT_EQ(Geometry_point_count(&g), 0u) << s;
    Geometry_free(&g);
  }
}

TEST(Text, LinesStepDownAndCentreAlignmentCentresEachLine) {
  Fonts f;
  TextOptions o = Text_defaults();
  o.alignment = 1;
  TextLayout l{};
  ASSERT_EQ(Text_layout("A\nBB", f.list, &o, &l), 1);
  ASSERT_EQ(l.count, 3u);
  EXPECT_FLOAT_EQ(l.glyphs[1].y, -1.2f);
  int32_t adv_a = 0, adv_b = 0;
  Font_hmetrics(Font_list_get(f.list, 0), l.glyphs[0].glyph, &adv_a, nullptr);
  Font_hmetrics(Font_list_get(f.list, 0), l.glyphs[1].glyph, &adv_b, nullptr);
  EXPECT_NEAR(l.glyphs[0].x, -adv_a * l.scale / 2, 1e-5);
  EXPECT_NEAR(l.glyphs[1].x, -(adv_b * l.scale * 2) / 2, 1e-4);
  Text_layout_free(&l);
}

TEST(Text, TheCachedTextEqualsTheFreshOne) {
  Fonts f;
  Geometry a, b;
  Text_create(&a, "Cache me", f.list, nullptr);
  Text_create(&b, "Cache me", f.list, nullptr);
  ASSERT_GT(Geometry_face_count(&a), 0u);
  EXPECT_EQ(Geometry_position_hash(&a), Geometry_position_hash(&b));
  EXPECT_EQ(Geometry_topology_key(&a), Geometry_topology_key(&b));
  Geometry_free(&a);
  Geometry_free(&b);
}

// Normals come with each cached glyph rather than from a pass over the
// whole text; they must match that pass (up to the rounding of the moved
// positions the pass works from), point for point, cold and warm, flat and
// extruded.
TEST(Text, GlyphNormalsMatchAWholeMeshPass) {
  Fonts f;
  TextOptions deep = Text_defaults();
  deep.depth = 0.2f;
  deep.flatness = 0.37f;  // a key no other test uses, so the first call is cold
  for (const TextOptions* o : {static_cast<const TextOptions*>(nullptr), static_cast<const TextOptions*>(&deep)}) {
    for (int call = 0; call < 2; ++call) {
      Geometry g, whole;
      Text_create(&g, "Normals: AB\nO @8g", f.list, o);
      ASSERT_GT(Geometry_point_count(&g), 0u);
      ASSERT_TRUE(g.has_normals);
      ASSERT_EQ(VectorArray_length(&g.normals), Geometry_point_count(&g));
      Geometry_init(&whole);
      ASSERT_EQ(Geometry_copy(&g, &whole), 1);
      MeshOps_set_normals(&whole, 0, 0.0f, 0);
      // Degrees between the two, per point with a normal. The pass works
      // from positions rounded after the move, which turns the normals of
      // points on very short wall edges by up to about a degree.
      std::vector<double> angles;
      for (uint64_t i = 0; i < Geometry_point_count(&g); ++i) {
        const Vec3 a = VectorArray_get(&g.normals, i), b = VectorArray_get(&whole.normals, i);
        const double la = std::sqrt(double{a.x} * a.x + double{a.y} * a.y + double{a.z} * a.z);
        const double lb = std::sqrt(double{b.x} * b.x + double{b.y} * b.y + double{b.z} * b.z);
        ASSERT_EQ(la > 0.5, lb > 0.5) << "point " << i;  // both unit, or both without a normal
        if (la > 0.5)
          angles.push_back(
              std::acos(std::min(1.0, (double{a.x} * b.x + double{a.y} * b.y + double{a.z} * b.z) / (la * lb))) *
              180 / M_PI);
      }
      std::sort(angles.begin(), angles.end());
      ASSERT_FALSE(angles.empty());
      EXPECT_LT(angles.back(), 5.0) << (o ? "extruded" : "flat") << " call " << call;
      EXPECT_LT(angles[angles.size() * 99 / 100], 0.2) << (o ? "extruded" : "flat") << " call " << call;
      Geometry_free(&g);
      Geometry_free(&whole);
    }
  }
}

// Eight callers at once share the cache (run under ThreadSanitizer by hand
// too); each gets the text a lone caller gets.
TEST(Text, ConcurrentCallersGetTheSameMesh) {
  Fonts f;
  Geometry lone;
  Text_create(&lone, "Threads 0123456789", f.list, nullptr);
  const uint64_t want = Geometry_position_hash(&lone);
  Geometry_free(&lone);
  std::vector<uint64_t> got(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      Fonts mine;
      Geometry g;
      Text_create(&g, "Threads 0123456789", mine.list, nullptr);
      got[t] = Geometry_position_hash(&g);
      Geometry_free(&g);
    });
  for (auto& th : threads) th.join();
  for (uint64_t h : got) EXPECT_EQ(h, want);
}

}  // namespace
}  // namespace brim::test
