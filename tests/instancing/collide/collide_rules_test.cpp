// Collision culls and selections on small sets: touching spheres, chains,
// subsets as obstacles, degenerate shapes, inversion, compaction of
// instances disabled before the call, and box mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "instancing/collide/collide_fixtures.h"
#include "instancing/collide/instancing_collide.h"

namespace brim {
namespace {

using test::List;
using test::Placements;
using test::TestSet;

// Runs the collision selections and culls on a handful of instances and compares the outcome with
// index or position lists worked out by hand. The table cases go through Select, which loads a new
// set for each call and takes the sphere or the box entry point from the shape. The cull tests
// load a set, disable some instances, cull in place and read the x positions back. Row puts
// unit-scale instances on the x axis, so an x value still tells which instance it was after
// compaction has changed the indices.
Placements Row(std::vector<float> xs) {
  Placements pl;
  for (float x : xs) {
    pl.p.push_back({x, 0, 0});
    pl.s.push_back({1, 1, 1});
  }
  return pl;
}

struct IntList {
  IntArray a{};
  explicit IntList(std::vector<int32_t> v = {}) {
    for (int32_t x : v) (void)IntArray_push(&a, x);
  }
  ~IntList() { PodArray_free(AsPod(&a)); }
};

// Selection of the colliding indices, or {-1} when the call fails.
std::vector<int32_t> Select(const Placements& pl, const test::Shape& sh, int32_t invert,
                            const IntArray* subset = nullptr) {
  // A set per call keeps cases independent. No real index is -1, so a failed call cannot pass for
  // an empty selection.
  TestSet set;
  test::Load(set.get(), pl);
  IntList out;
  const float e[3] = {sh.extents.x, sh.extents.y, sh.extents.z};
  const int ok = sh.box ? Instancing_select_collisions_aabb(set.get(), e, invert, subset, &out.a)
                        : Instancing_select_collisions(set.get(), sh.diameter, invert, subset, &out.a);
  return ok ? List(out.a) : std::vector<int32_t>{-1};
}

struct SelectCase {
  std::string name;
  Placements set;
  test::Shape shape;
  int32_t invert;
  std::vector<int32_t> subset;  // empty: none
  std::vector<int32_t> want;
};

TEST(CollisionSelect, PartCases) {
  const test::Shape d1{1.0f, {}, false};
  const test::Shape box1{0, {1, 1, 1}, true};
  // Earlier candidates win, and a rejected one stops blocking. In the 0, 0.8, 1.6 row, 0.8 falls
  // to 0, and 1.6 then has only 0 to clear, 1.6 away, so it stays. An instance outside the subset
  // blocks whatever its index: with subset {0}, instance 0 gives way to the later instance 1. In
  // the box case with x scales 2 and 1 the half widths add up to 1 + 0.5 = 1.5, more than the 1.4
  // between the centres.
  const std::vector<SelectCase> cases = {
      {"touching spheres: the later one collides", Row({0, 1}), d1, 0, {}, {1}},
      {"diameter 0.99: both stay", Row({0, 1}), {0.99f, {}, false}, 0, {}, {}},
      {"row 0.8 apart: the middle one only", Row({0, 0.8f, 1.6f}), d1, 0, {}, {1}},
      {"a later non-candidate is an obstacle", Row({0, 0.5f}), d1, 0, {0}, {0}},
      {"inverted: the kept ones", Row({0, 0.8f, 1.6f}), d1, 1, {}, {0, 2}},
      {"diameter 0 selects nothing", Row({0, 0}), {0, {}, false}, 0, {}, {}},
      {"diameter 0 inverted selects everything", Row({0, 0}), {0, {}, false}, 1, {}, {0, 1}},
      {"an out-of-range subset entry is skipped", Row({0, 0.5f}), d1, 0, {2, 1}, {1}},
      {"box: 1.0 apart overlap", Row({0, 1}), box1, 0, {}, {1}},
      {"box: 1.01 apart do not", Row({0, 1.01f}), box1, 0, {}, {}},
      {"box: a negative extent selects nothing", Row({0, 0}), {0, {1, -1, 1}, true}, 0, {}, {}},
      {"box: a negative extent inverted selects everything", Row({0, 0}), {0, {1, 1, -1}, true}, 1, {}, {0, 1}},
      {"box: apart on y only", {{{0, 0, 0}, {0, 1.2f, 0}}, {{1, 1, 1}, {1, 1, 1}}}, box1, 0, {}, {}},
      {"box: scales widen per axis", {{{0, 0, 0}, {1.4f, 0, 0}}, {{2, 1, 1}, {1, 1, 1}}}, box1, 0, {}, {1}},
      {"sphere: negative scales count by size", {{{0, 0, 0}, {0, 0.9f, 0}}, {{-1, -1, -1}, {1, 1, 1}}}, d1, 0, {}, {1}},
  };
  for (const SelectCase& c : cases) {
    SCOPED_TRACE(c.name);
    IntList subset(c.subset);
    // An empty subset goes in as null, which makes every instance a candidate.
    EXPECT_EQ(Select(c.set, c.shape, c.invert, c.subset.empty() ? nullptr : &subset.a), c.want);
  }
}

std::vector<float> Xs(const Instancing& inst) { return test::Xs(inst.points.positions); }

TEST(CollisionCull, RemovesCollidingAndCompacts) {
  TestSet set;
  test::Load(set.get(), Row({0, 0.8f, 1.6f, 10, 20}));
  test::Disable(set.get(), {4});
  // Read before the cull, since the check at the end is that compaction moved this revision on.
  const uint64_t mask_rev = set->points.mask_revision;
  ASSERT_EQ(Instancing_cull_collisions(set.get(), 1.0f, 0, nullptr), 1);
  // Instance 1 collides; instance 4 was disabled before and goes too.
  EXPECT_EQ(Xs(set.inst), (std::vector<float>{0, 1.6f, 10}));
  EXPECT_NE(set->points.mask_revision, mask_rev);
}

// At 5 apart nothing collides with diameter 1, so the lost instance shows that compaction does not
// depend on finding a collision.
TEST(CollisionCull, NothingOverlappingStillDropsDisabledInstances) {
  TestSet set;
  test::Load(set.get(), Row({0, 5, 10}));
  test::Disable(set.get(), {1});
  ASSERT_EQ(Instancing_cull_collisions(set.get(), 1.0f, 0, nullptr), 1);
  EXPECT_EQ(Xs(set.inst), (std::vector<float>{0, 10}));
}

TEST(CollisionCull, DegenerateShapeChangesNothingOrWithInvertRemovesAll) {
  TestSet set;
  test::Load(set.get(), Row({0, 0, 3}));
  test::Disable(set.get(), {2});
  const uint64_t mask_rev = set->points.mask_revision, obj_rev = set->objects_revision;
  ASSERT_EQ(Instancing_cull_collisions(set.get(), 0.0f, 0, nullptr), 1);
  // Disabled instance 2 is still counted: a shape that cannot collide succeeds without compacting,
  // unlike the cull with no overlaps above.
  EXPECT_EQ(set->points.count, 3u);
  EXPECT_EQ(set->points.mask_revision, mask_rev);
  EXPECT_EQ(set->objects_revision, obj_rev);
  const float neg[3] = {1, -0.5f, 1};
  ASSERT_EQ(Instancing_cull_collisions_aabb(set.get(), neg, 0, nullptr), 1);
  EXPECT_EQ(set->points.count, 3u);
  // Nothing collides with a negative diameter, and inversion removes what does not collide, so the
  // whole set goes.
  ASSERT_EQ(Instancing_cull_collisions(set.get(), -1.0f, 1, nullptr), 1);
  EXPECT_EQ(set->points.count, 0u);
}

TEST(CollisionCull, InvertKeepsOnlyCollidingCandidates) {
  TestSet set;
  // Candidates 0, 1, 2; instance 3 is an obstacle and overlaps 2.
  test::Load(set.get(), Row({0, 0.5f, 5, 5.5f, 9}));
  // Instance 0 is clear and inversion removes it; 1 overlaps 0 and 2 overlaps obstacle 3, so both
  // stay. Instances 3 and 4 are no candidates and go as well, which leaves 0.5 and 5.
  IntList subset({0, 1, 2});
  ASSERT_EQ(Instancing_cull_collisions(set.get(), 1.0f, 1, &subset.a), 1);
  EXPECT_EQ(Xs(set.inst), (std::vector<float>{0.5f, 5}));
}

TEST(CollisionCull, SubsetEntryAtTheCountFailsWithTheSetUnchanged) {
  TestSet set;
  test::Load(set.get(), Row({0, 0.5f}));
  test::Disable(set.get(), {0});
  const uint64_t mask_rev = set->points.mask_revision;
  // With two instances, 2 is the first index out of range. A selection skips such an entry, but a
  // cull refuses the whole call.
  IntList subset({0, 2});
  EXPECT_EQ(Instancing_cull_collisions(set.get(), 1.0f, 0, &subset.a), 0);
  IntList negative({-1});
  EXPECT_EQ(Instancing_cull_collisions(set.get(), 1.0f, 0, &negative.a), 0);
  EXPECT_EQ(set->points.count, 2u);
  // Instance 0 still being present and disabled shows that the refused calls neither compacted the
  // set nor rewrote its mask.
  EXPECT_EQ(BitArray_get(&set->points.enabled, 0), 0);
  EXPECT_EQ(set->points.mask_revision, mask_rev);
}

TEST(CollisionSelect, DisabledInstancesTakePartAndNothingChanges) {
  TestSet set;
  test::Load(set.get(), Row({0, 0.5f}));
  test::Disable(set.get(), {0});
  // The hash is compared again after the call to show that selecting only reads the set.
  const uint64_t h = Instancing_hash(set.get());
  IntList out;
  // Instance 0 is disabled yet still blocks instance 1, 0.5 away, so 1 is selected.
  ASSERT_EQ(Instancing_select_collisions(set.get(), 1.0f, 0, nullptr, &out.a), 1);
  EXPECT_EQ(List(out.a), (std::vector<int32_t>{1}));
  EXPECT_EQ(Instancing_hash(set.get()), h);
}

TEST(CollisionSelect, InvalidSetOrMissingOutputFails) {
  TestSet set;
  test::Load(set.get(), Row({0, 0.5f}));
  EXPECT_EQ(Instancing_select_collisions(set.get(), 1.0f, 0, nullptr, nullptr), 0);
  set->points.enabled.bit_count = 1;  // no longer one bit per instance
  IntList out;
  EXPECT_EQ(Instancing_select_collisions(set.get(), 1.0f, 0, nullptr, &out.a), 0);
  EXPECT_EQ(Instancing_cull_collisions(set.get(), 1.0f, 0, nullptr), 0);
  // The true length goes back before the set is destroyed at the end of the scope.
  set->points.enabled.bit_count = 2;
}

}  // namespace
}  // namespace brim
