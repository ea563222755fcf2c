// The bevelled text: "Hi" in DejaVu Sans, extruded and bevelled on the
// front, the back or both, stays closed and inside the unbevelled glyphs'
// bounds; the style hash against FNV-1a values worked out in Python; a
// second call comes from the glyph cache with the same bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>

#include "meshops/text/text.h"
#include "support/alloc_failure.h"
#include "support/mesh_fixtures.h"
#if BRIM_TEST_CGAL
#include "support/mesh_measure.h"
#endif

namespace brim {
namespace {

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The member initialiser creates the list before the constructor body loads DejaVu Sans into it. A
// failed load is recorded as a test failure but does not stop the test, and the destructor
// releases the list.
struct Fonts {
  FontList* list = Font_list_new();
  Fonts() { EXPECT_EQ(Font_list_load(list, kDejaVu), 0); }
  ~Fonts() { Font_list_free(list); }
};

// Counts each directed edge over all faces. The surface passes when every direction occurs exactly
// once and so does its reverse: a lone triangle fails because (0, 1) has no (1, 0), and two
// neighbours with opposite winding fail because they run their shared edge the same way, giving a
// count of 2. A mesh without faces fails too.
bool Closed_manifold(const Geometry* g) {
  std::map<std::pair<int32_t, int32_t>, int> directed;
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f) {
    const int32_t b = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
    // The last corner pairs with the first: a face with corners 4 to 7 ends with the edge from
    // corner 7 back to corner 4.
    for (int32_t c = b; c < e; ++c) ++directed[{g->corner_points.data[c], g->corner_points.data[c + 1 < e ? c + 1 : b]}];
  }
  for (const auto& [k, n] : directed) {
    const auto back = directed.find({k.second, k.first});
    if (n != 1 || back == directed.end() || back->second != 1) return false;
  }
  return !directed.empty();
}

struct Box {
  // Inverted infinities let the first point set both ends of each axis.
  float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
};
Box Bounds(const Geometry* g) {
  Box b;
  const float* axes[3] = {g->positions.x.data, g->positions.y.data, g->positions.z.data};
  for (uint64_t i = 0; i < Geometry_point_count(g); ++i) {
    for (int k = 0; k < 3; ++k) {
      b.lo[k] = std::fmin(b.lo[k], axes[k][i]);
      b.hi[k] = std::fmax(b.hi[k], axes[k][i]);
    }
  }
  return b;
}

TextOptions Bevelled(int32_t sides) {
  TextOptions o = Text_defaults();
  o.depth = 0.2f;
  o.bevel_size = 0.02f;
  o.bevel_segments = 2;
  o.bevel_sides = sides;
  return o;
}

TEST(BevelText, StyleHashIsFnv1aOfTheFieldBytes) {
  // struct.pack('<fifii', ...) folded byte by byte with FNV-1a in Python.
  const TextBevelStyle a{20.0f, 2, 0.5f, 1, 0};
  // The five packed fields make 20 bytes. FNV-1a depends on byte order, so moving or resizing a
  // field changes both expected values.
  const TextBevelStyle b{12.5f, 4, 0.25f, 1, 1};
  EXPECT_EQ(TextBevelStyle_hash(&a), 0x5e0c48ccu);
  EXPECT_EQ(TextBevelStyle_hash(&b), 0x599af92cu);
  EXPECT_EQ(TextBevelStyle_hash(nullptr), 0u);
}

TEST(BevelText, BevelledSidesAreClosedAndInsideThePlainBounds) {
  Fonts f;
  TextOptions plain = Bevelled(0);
  plain.bevel_size = 0.0f;
  Geometry flat;
  Text_create(&flat, "Hi", f.list, &plain);
  ASSERT_GT(Geometry_face_count(&flat), 0u);
  const Box outer = Bounds(&flat);
  for (int32_t sides : {0, 1, 2}) {
    SCOPED_TRACE(sides);
    const TextOptions o = Bevelled(sides);
    Geometry g;
    Text_create(&g, "Hi", f.list, &o);
    // Strictly more faces than the plain text proves that a bevel was built; plain glyphs alone
    // would satisfy the bounds check below.
    ASSERT_GT(Geometry_face_count(&g), Geometry_face_count(&flat));
    EXPECT_TRUE(Closed_manifold(&g));
#if BRIM_TEST_CGAL
    EXPECT_TRUE(test::Measure_is_closed(test::MeasureMesh_of(&g)));
#endif
    const Box b = Bounds(&g);
    for (int k = 0; k < 3; ++k) {
      // The slack of 1e-5 allows for float rounding only; it is far below the bevel size of 0.02.
      EXPECT_GE(b.lo[k], outer.lo[k] - 1e-5f);
      EXPECT_LE(b.hi[k], outer.hi[k] + 1e-5f);
    }
    EXPECT_TRUE(g.has_normals);
    Geometry again;
    Text_create(&again, "Hi", f.list, &o);
    EXPECT_EQ(test::MeshState_of(&again), test::MeshState_of(&g));
    Geometry_free(&again);
    Geometry_free(&g);
  }
  Geometry_free(&flat);
}

}  // namespace
}  // namespace brim
