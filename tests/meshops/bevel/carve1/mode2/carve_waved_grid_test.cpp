// Carve mode 2 of isolated edges of a gently waved quad grid (the bevel
// benchmarks' surface, z = 0.3 sin(0.37 i) cos(0.23 j)), on 10 x 10 patches
// cut from it around one edge:
// - at (15, 75)-(16, 75) the offset walk from (15, 75) runs almost along the
//   grid line x = 15, and the two non-planar quads beside that line disagree
//   about which one the walk's plane enters;
// - at (215, 5)-(216, 5) with one segment the band's end cross-section runs
//   within a float step of the kept end point (216, 5).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "../../offsets/offsets_fixture.h"
#include "meshops/bevel/bevel.h"

namespace brim {
namespace {

constexpr uint32_t kCells = 10;

struct Patch {
  uint32_t i0, j0;  // first cell; the bevelled edge is (i0 + 5, j0 + 5)-(i0 + 6, j0 + 5)
  uint32_t segments;
  uint32_t point(uint32_t i, uint32_t j) const { return (j - j0) * (kCells + 1) + (i - i0); }
};

// Cells (i, j) for i in [i0, i0 + 10) and j in [j0, j0 + 10), at the waved
// grid's own positions so that every quad keeps its shape in the benchmark.
void Make_patch(const Patch& p, Geometry* g) {
  Geometry_init(g);
  const uint32_t n = kCells + 1;
  ASSERT_TRUE(VectorArray_resize_fill(&g->positions, n * n, Vec3{0, 0, 0}));
  for (uint32_t j = p.j0; j <= p.j0 + kCells; ++j) {
    for (uint32_t i = p.i0; i <= p.i0 + kCells; ++i) {
      const float z = static_cast<float>(0.3 * std::sin(i * 0.37) * std::cos(j * 0.23));
      VectorArray_set(&g->positions, p.point(i, j), Vec3{float(i), float(j), z});
    }
  }
  ASSERT_TRUE(PodArray_set_count(AsPod(&g->face_offsets), kCells * kCells + 1));
  ASSERT_TRUE(PodArray_set_count(AsPod(&g->corner_points), 4 * kCells * kCells));
  uint32_t f = 0;
  for (uint32_t j = p.j0; j < p.j0 + kCells; ++j) {
    for (uint32_t i = p.i0; i < p.i0 + kCells; ++i, ++f) {
      g->face_offsets.data[f] = static_cast<int32_t>(4 * f);
      int32_t* c = g->corner_points.data + 4 * f;
      c[0] = p.point(i, j), c[1] = p.point(i + 1, j), c[2] = p.point(i + 1, j + 1), c[3] = p.point(i, j + 1);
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

// Directed edges used more than once, and those without a reverse (the
// patch's own border has 4 x 10).
std::pair<uint32_t, uint32_t> Directed_census(const Geometry* g) {
  std::map<std::pair<int32_t, int32_t>, uint32_t> used;
  for (uint64_t f = 0; f + 1 < g->face_offsets.count; ++f) {
    const int32_t lo = g->face_offsets.data[f], hi = g->face_offsets.data[f + 1];
    for (int32_t k = lo; k < hi; ++k) {
      ++used[{g->corner_points.data[k], g->corner_points.data[k + 1 < hi ? k + 1 : lo]}];
    }
  }
  uint32_t twice = 0, lone = 0;
  for (const auto& [e, n] : used) {
    twice += n > 1;
    lone += used.count({e.second, e.first}) == 0;
  }
  return {twice, lone};
}

class CarveWavedGrid : public ::testing::TestWithParam<Patch> {};

TEST_P(CarveWavedGrid, TheCarveOfOneEdgeFinishesClosedAlongTheCut) {
  const Patch p = GetParam();
  Geometry g;
  Make_patch(p, &g);
  const int32_t edge = Edge_of(&g, p.point(p.i0 + 5, p.j0 + 5), p.point(p.i0 + 6, p.j0 + 5));
  ASSERT_GE(edge, 0);
  std::vector<int32_t> edges{edge};
  const IntArray list = test::IntArray_view(edges);
  BevelOptions o = test::Bevel_options(0.2f, p.segments);
  o.clamp = 1;
  o.carve = 1;
  const uint64_t faces = Geometry_face_count(&g);
  setenv("BRIM_BEVEL_DEBUG", "1", 1);
  ::testing::internal::CaptureStderr();
  const int32_t r = Bevel_run(&g, &list, &o, nullptr, nullptr, kBevelModeCarve, 1.0, nullptr, nullptr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  unsetenv("BRIM_BEVEL_DEBUG");
  EXPECT_EQ(err.find("bevel carve failed"), std::string::npos) << err;
  EXPECT_EQ(r, kBevelFinished) << err;
  EXPECT_GT(Geometry_face_count(&g), faces);
  const auto [twice, lone] = Directed_census(&g);
  EXPECT_EQ(twice, 0u);
  EXPECT_EQ(lone, 4 * kCells);
  Geometry_free(&g);
}

INSTANTIATE_TEST_SUITE_P(Patches, CarveWavedGrid,
                         ::testing::Values(Patch{10, 70, 1}, Patch{10, 70, 3}, Patch{210, 0, 1}, Patch{210, 0, 3}));

}  // namespace
}  // namespace brim
