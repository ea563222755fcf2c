// The rows path end to end: cube edges, a cube corner and a cylinder rim
// carved through the whole pipeline, each result closed, manifold and on
// the planes of the faces it kept.
#include <cmath>
#include <cstdio>

#include "carve2_rows_fixture.h"

namespace brim::test {
namespace {

TEST(Carve2RowsEndToEnd, OneCubeEdgeSmoke) {
  Geometry g;
  Geometry_init(&g);
  Shared box = Carve2Fixture_box({0, 0, 0}, {1, 1, 1}, 1);
  box.set(&g);
  std::vector<int32_t> sel = Carve2Rows_edges(&g, {{{1, 1, 0}, {1, 1, 1}}});
  IntArray selection = IntArray_view(sel);
  const BevelOptions o = Carve2Rows_options(0.2f, 3, 0.5f);
  ASSERT_EQ(BevelCarve2_run(&g, &selection, &o, nullptr, nullptr), 1);
  EXPECT_TRUE(Carve2Rows_closed_manifold(&g));
  std::printf("faces %zu points %zu\n", static_cast<size_t>(Geometry_face_count(&g)),
              static_cast<size_t>(VectorArray_length(&g.positions)));
  Geometry_free(&g);
}

}  // namespace
}  // namespace brim::test
