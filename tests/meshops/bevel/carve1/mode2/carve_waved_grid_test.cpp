// Carve mode 2 of isolated edges of a gently waved quad grid (the bevel
// benchmarks' surface, z = 0.3 sin(0.37 i) cos(0.23 j)): a patch around the
// edge (15, 75)-(16, 75), where the offset walk from (15, 75) runs almost
// along the grid line x = 15 and the two non-planar quads beside that line
// disagree about which one the walk's plane enters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "../../offsets/offsets_fixture.h"
#include "meshops/bevel/bevel.h"

namespace brim {
namespace {

constexpr uint32_t kI0 = 10, kJ0 = 70, kCells = 10;

uint32_t Grid_point(uint32_t i, uint32_t j) { return (j - kJ0) * (kCells + 1) + (i - kI0); }

// Cells (i, j) for i in [10, 20) and j in [70, 80), at the waved grid's own
// positions so that every quad keeps the shape it has in the benchmark.
void Make_patch(Geometry* g) {
  Geometry_init(g);
  const uint32_t n = kCells + 1;
  ASSERT_TRUE(VectorArray_resize_fill(&g->positions, n * n, Vec3{0, 0, 0}));
  for (uint32_t j = kJ0; j <= kJ0 + kCells; ++j) {
    for (uint32_t i = kI0; i <= kI0 + kCells; ++i) {
      const float z = static_cast<float>(0.3 * std::sin(i * 0.37) * std::cos(j * 0.23));
      VectorArray_set(&g->positions, Grid_point(i, j), Vec3{float(i), float(j), z});
    }
  }
  ASSERT_TRUE(PodArray_set_count(AsPod(&g->face_offsets), kCells * kCells + 1));
  ASSERT_TRUE(PodArray_set_count(AsPod(&g->corner_points), 4 * kCells * kCells));
  uint32_t f = 0;
  for (uint32_t j = kJ0; j < kJ0 + kCells; ++j) {
    for (uint32_t i = kI0; i < kI0 + kCells; ++i, ++f) {
      g->face_offsets.data[f] = static_cast<int32_t>(4 * f);
      int32_t* c = g->corner_points.data + 4 * f;
      c[0] = Grid_point(i, j), c[1] = Grid_point(i + 1, j), c[2] = Grid_point(i + 1, j + 1), c[3] = Grid_point(i, j + 1);
    }
  }
  g->face_offsets.data[f] = static_cast<int32_t>(4 * f);
}

int32_t Edge_of(Geometry* g, uint32_t a, uint32_t b) {
  const EdgeTopology* t = Geometry_edge_topology(g);
  const uint32_t* list = nullptr;
  uint32_t count = 0;
  EdgeTopology_vertex_edges(t, a, &list, &count);
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t p = 0, q = 0;
    EdgeTopology_edge_points(t, list[k], &p, &q);
    if ((p == a && q == b) || (p == b && q == a)) return static_cast<int32_t>(list[k]);
  }
  return -1;
}

TEST(CarveWavedGrid, TheOffsetWalkBesideAGridLineFindsTheQuadItEnters) {
  Geometry g;
  Make_patch(&g);
  const int32_t edge = Edge_of(&g, Grid_point(15, 75), Grid_point(16, 75));
  ASSERT_GE(edge, 0);
  std::vector<int32_t> edges{edge};
  const IntArray list = test::IntArray_view(edges);
  BevelOptions o = test::Bevel_options(0.2f, 3);
  o.clamp = 1;
  o.carve = 1;
  const uint64_t faces = Geometry_face_count(&g);
  setenv("BRIM_BEVEL_DEBUG", "1", 1);
  ::testing::internal::CaptureStderr();
  const int32_t r = Bevel_run(&g, &list, &o, nullptr, nullptr, kBevelModeCarve, 1.0, nullptr, nullptr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  unsetenv("BRIM_BEVEL_DEBUG");
  EXPECT_EQ(err.find("sector walk from"), std::string::npos) << err;
  EXPECT_EQ(err.find("cannot locate"), std::string::npos) << err;
  EXPECT_EQ(r, kBevelFinished) << err;
  EXPECT_GT(Geometry_face_count(&g), faces);
  Geometry_free(&g);
}

}  // namespace
}  // namespace brim
