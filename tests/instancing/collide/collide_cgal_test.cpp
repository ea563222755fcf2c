// Box mode against CGAL's box intersection: the pairs the engine's overlap
// rule finds are CGAL's closed-box pairs, and the greedy pass over CGAL's
// pairs is the engine's box selection (parallel and serial).
#ifdef BRIM_TEST_CGAL
#include <gtest/gtest.h>

#include <CGAL/box_intersection_d.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "instancing/collide/collide_fixtures.h"
#include "instancing/collide/instancing_collide.h"

namespace brim {
namespace {

using Box = CGAL::Box_intersection_d::Box_with_info_d<double, 3, uint32_t>;

// Closed boxes centred on the positions, half sizes |s| * e / 2 per axis.
std::vector<std::pair<uint32_t, uint32_t>> Cgal_pairs(const test::Placements& pl, Vec3 e) {
  std::vector<Box> boxes;
  for (uint32_t i = 0; i < pl.p.size(); ++i) {
    const double c[3] = {pl.p[i].x, pl.p[i].y, pl.p[i].z};
    // Taking the absolute value keeps lo below hi for mirrored instances: scale -2 with extent 1.5
    // gives a half size of 1.5.
    const double h[3] = {std::fabs(static_cast<double>(pl.s[i].x)) * e.x * 0.5,
                         std::fabs(static_cast<double>(pl.s[i].y)) * e.y * 0.5,
                         std::fabs(static_cast<double>(pl.s[i].z)) * e.z * 0.5};
    double lo[3] = {c[0] - h[0], c[1] - h[1], c[2] - h[2]}, hi[3] = {c[0] + h[0], c[1] + h[1], c[2] + h[2]};
    // CGAL reorders the boxes while it works, so each one carries its instance index along.
    boxes.emplace_back(lo, hi, i);
  }
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  // A pair may be reported in either order, so the smaller index goes first; sorting afterwards
  // gives the order in which the nested loops of the first test produce theirs.
  CGAL::box_self_intersection_d(boxes.begin(), boxes.end(), [&](const Box& a, const Box& b) {
    pairs.emplace_back(std::min(a.info(), b.info()), std::max(a.info(), b.info()));
  });
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

TEST(CollisionBoxesCgal, OverlapPairsAreCgalsPairs) {
  const test::Placements pl = test::Random_set(3000, 25, 0.3f, 2.0f, 21);
  const Vec3 e{1.0f, 0.6f, 1.5f};
  test::TestSet set;
  test::Load(set.get(), pl);
  const PointsRecord& p = set->points;
  // The shape only borrows the scale arrays of the set, which must stay alive and keep its size
  // while the shape is in use. The diameter is 0 because the final 1 selects box mode.
  const CollisionShape shape{p.scales.x.data, p.scales.y.data, p.scales.z.data, 0, {e.x, e.y, e.z}, 1};
  std::vector<std::pair<uint32_t, uint32_t>> ours;
  for (uint32_t i = 0; i < pl.p.size(); ++i)
    for (uint32_t j = i + 1; j < pl.p.size(); ++j)
      if (Collision_overlap(shape, &p.positions, i, j)) ours.emplace_back(i, j);
  const auto theirs = Cgal_pairs(pl, e);
  // This guards against a vacuous match between two empty or nearly empty lists.
  ASSERT_GT(theirs.size(), 1000u);
  EXPECT_EQ(ours, theirs);
}

TEST(CollisionBoxesCgal, GreedyOverCgalPairsIsTheBoxSelection) {
  // The sizes fall on both sides of 4,096, where selection without a subset switches from the
  // serial walk to the parallel search.
  for (size_t n : {3000u, 20000u}) {
    SCOPED_TRACE(n);
    const test::Placements pl = test::Random_set(n, 40, 0.3f, 2.0f, static_cast<uint32_t>(n));
    const Vec3 e{0.8f, 1.2f, 0.5f};
    std::vector<std::vector<uint32_t>> partners(n);
    for (auto [a, b] : Cgal_pairs(pl, e)) {
      // Each pair is entered both ways, since Greedy looks up partners by instance and decides
      // itself which of them come earlier.
      partners[a].push_back(b);
      partners[b].push_back(a);
    }
    const std::vector<int32_t> want = test::Greedy(partners, std::vector<bool>(n, true));
    test::TestSet set;
    test::Load(set.get(), pl);
    IntArray out{};
    const float ext[3] = {e.x, e.y, e.z};
    ASSERT_EQ(Instancing_select_collisions_aabb(set.get(), ext, 0, nullptr, &out), 1);
    EXPECT_EQ(test::List(out), want);
    // The selection allocates the output array, and the test has to free it.
    PodArray_free(AsPod(&out));
  }
}

}  // namespace
}  // namespace brim
#endif
