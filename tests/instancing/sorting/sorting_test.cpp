// Sorting instances and permuting point records. Orders come from the
// closed forms of the keys; the random key from a reference SplitMix64.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "instancing/instancing_fixtures.h"
#include "instancing/sorting/instancing_sorting.h"

namespace brim {
namespace {

using test::TestSet;

// Checks the instance order that each sort mode produces, and that the data of an instance travels
// with it. Most tests place instances along x with SetXs, mark them with Tag, sort, and read the
// old indices back with Order. Tag has to come after SetXs, which writes y as 0, and before the
// sort, or the marks would describe the wrong order. The last test calls Points_permute directly
// with good and bad index lists.
void SetXs(Instancing* inst, std::vector<float> xs) {
  ASSERT_EQ(Instancing_resize(inst, xs.size()), 1);
  for (uint64_t i = 0; i < xs.size(); ++i) VectorArray_set(&inst->points.positions, i, Vec3{xs[i], 0, 0});
}

// Each instance is tagged by its old index in its y coordinate, so the
// resulting order reads off the positions.
std::vector<int> Order(const Instancing& inst) {
  std::vector<int> out;
  for (uint64_t i = 0; i < inst.points.count; ++i)
    out.push_back(static_cast<int>(VectorArray_get(&inst.points.positions, i).y));
  return out;
}
// Overwrites y only, so keys taken from x are unaffected, while a key that uses the whole position
// does see the tag.
void Tag(Instancing* inst) {
  for (uint64_t i = 0; i < inst->points.count; ++i) {
    Vec3 p = VectorArray_get(&inst->points.positions, i);
    p.y = float(i);
    VectorArray_set(&inst->points.positions, i, p);
  }
}

struct SortCase {
  const char* name;
  std::vector<float> xs;
  int32_t mode;
  Vec3 direction;
  int32_t reverse;
  // Old indices listed in their new order: xs of 3, 1, 2 sorted upwards give 1, 2, 0.
  std::vector<int> want;
};

TEST(InstancingSort, KeysOrderTheInstances) {
  // Reversing reads the whole order backwards, ties included: 1, 3, 0, 2 becomes 2, 0, 3, 1. In
  // the distance case the tags count too: the points (-3, 0), (1, 1) and (2, 2) lie 3, 1.41 and
  // 2.83 from the origin, which still gives 1, 2, 0.
  const SortCase cases[] = {
      {"projection on x", {3, 1, 2}, kSortProjection, {1, 0, 0}, 0, {1, 2, 0}},
      {"projection reversed", {3, 1, 2}, kSortProjection, {1, 0, 0}, 1, {0, 2, 1}},
      {"zero direction sorts along x", {3, 1, 2}, kSortProjection, {0, 0, 0}, 0, {1, 2, 0}},
      {"unknown mode is projection", {3, 1, 2}, 42, {-1, 0, 0}, 0, {0, 2, 1}},
      {"ties keep index order", {1, 0, 1, 0}, kSortProjection, {1, 0, 0}, 0, {1, 3, 0, 2}},
      {"reverse flips ties", {1, 0, 1, 0}, kSortProjection, {1, 0, 0}, 1, {2, 0, 3, 1}},
      {"distance to the origin", {-3, 1, 2}, kSortDistance, {1, 0, 0}, 0, {1, 2, 0}},
  };
  for (const SortCase& c : cases) {
    TestSet s;
    SetXs(s.get(), c.xs);
    Tag(s.get());
    ASSERT_EQ(Instancing_sort(s.get(), c.mode, c.direction, Vec3{0, 0, 0}, nullptr, 0, c.reverse), 1) << c.name;
    EXPECT_EQ(Order(s.inst), c.want) << c.name;
  }
}

// NaN compares false with every number, so as a raw key it would leave the order undefined. Taken
// as 0 it falls between -1 and 1, and the tag in y still identifies the instance.
TEST(InstancingSort, NanKeysSortAsZero) {
  TestSet s;
  SetXs(s.get(), {1, NAN, -1});
  Tag(s.get());
  ASSERT_EQ(Instancing_sort(s.get(), kSortProjection, Vec3{1, 0, 0}, Vec3{0, 0, 0}, nullptr, 0, 0), 1);
  EXPECT_EQ(Order(s.inst), (std::vector<int>{2, 1, 0}));
}

TEST(InstancingSort, ObjectModePutsInstancesWithoutObjectLast) {
  TestSet s;
  SetXs(s.get(), {0, 0, 0, 0});
  Tag(s.get());
  const ObjectPair pairs[2] = {{test::FakeId(1), nullptr}, {test::FakeId(2), nullptr}};
  ASSERT_EQ(Instancing_set_object_table(s.get(), pairs, 2), 1);
  // Source -1 is the smallest number here yet must come last. The two instances of object 1 tie
  // and keep their index order, 1 before 3.
  const int32_t src[4] = {-1, 1, 0, 1};
  std::memcpy(s->source_index.data, src, sizeof src);
  ASSERT_EQ(Instancing_sort(s.get(), kSortObject, Vec3{1, 0, 0}, Vec3{0, 0, 0}, nullptr, 0, 0), 1);
  EXPECT_EQ(Order(s.inst), (std::vector<int>{2, 1, 3, 0}));
  EXPECT_EQ(test::Sources(s.inst), (std::vector<int32_t>{0, 1, 1, -1}));
}

TEST(InstancingSort, RandomModeIsKeyedByPlacementIds) {
  // Reference: the SplitMix64 finaliser over the keyed start.
  auto ref = [](uint32_t seed, uint64_t id) {
    // The seed is widened to 64 bits before the 1 is added, so the largest 32-bit seed doesn't
    // wrap to 0, and seed 0 still gives a nonzero factor.
    uint64_t z = ((uint64_t{seed} + 1) * 0x9E3779B97F4A7C15ull) ^ (id * 0xD1B54A32D192ED03ull);
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    // The shift keeps the top 23 bits, and dividing by 2^23 = 8388608 maps them into [0, 1). A
    // float holds each such value exactly, so the comparison below can ask for equality.
    return static_cast<double>(z >> 41) / 8388608.0;
  };
  // The last id lies above 32 bits, so a key that cut ids down to 32 bits would not match.
  for (uint64_t id : {1ull, 2ull, 77ull, 1ull << 40})
    EXPECT_EQ(Instancing_random_key(9, id), static_cast<float>(ref(9, id))) << id;

  TestSet a(8), b(8);
  ASSERT_EQ(Points_ensure_placement_ids(&a->points), 1);  // ids 0 .. 7
  Tag(a.get());
  Tag(b.get());
  ASSERT_EQ(Instancing_sort(a.get(), kSortRandom, Vec3{}, Vec3{}, nullptr, 9, 0), 1);
  ASSERT_EQ(Instancing_sort(b.get(), kSortRandom, Vec3{}, Vec3{}, nullptr, 9, 0), 1);
  // b has no ids: instance i is keyed by i + 1.
  std::vector<std::pair<double, int>> want;
  for (int i = 0; i < 8; ++i) want.push_back({ref(9, i + 1), i});
  std::stable_sort(want.begin(), want.end(), [](auto& x, auto& y) { return x.first < y.first; });
  std::vector<int> want_b;
  for (auto& w : want) want_b.push_back(w.second);
  EXPECT_EQ(Order(b.inst), want_b);
  // In a every instance takes its own id along.
  for (uint64_t k = 0; k < 8; ++k) {
    // The ids were given out in index order before the sort, so an instance's id and its tag must
    // still be the same number.
    const int old = Order(a.inst)[k];
    EXPECT_EQ(Points_placement_id_at(&a->points, k), uint64_t(old));
  }
}

// The curve runs along x from 0 to 10, so the nearest curve point has the instance's own x,
// whatever its tag in y. The xs 7, 2, 5 therefore come out as 1, 2, 0.
TEST(InstancingSort, AlongAStraightCurve) {
  Curves c;
  Curves_init(&c);
  VectorArray pts{};
  VectorArray_init(&pts);
  ASSERT_TRUE(VectorArray_resize(&pts, 2));
  VectorArray_set(&pts, 0, Vec3{0, 0, 0});
  VectorArray_set(&pts, 1, Vec3{10, 0, 0});
  ASSERT_TRUE(Curves_add_curve(&c, &pts, 0));
  TestSet s;
  SetXs(s.get(), {7, 2, 5});
  Tag(s.get());
  ASSERT_EQ(Instancing_sort_along_curve(s.get(), &c, 0), 1);
  EXPECT_EQ(Order(s.inst), (std::vector<int>{1, 2, 0}));
  // Without a curve every key is 0: the order stays, or flips.
  ASSERT_EQ(Instancing_sort(s.get(), kSortCurveParameter, Vec3{}, Vec3{}, nullptr, 0, 1), 1);
  // This sort starts from the order 1, 2, 0 left by the one above, not from the index order;
  // flipping it gives 0, 2, 1.
  EXPECT_EQ(Order(s.inst), (std::vector<int>{0, 2, 1}));
  // A curve of a single point has no length to sort along and is refused with 0, as is a null
  // curve.
  Curves one;
  Curves_init(&one);
  ASSERT_TRUE(VectorArray_resize(&pts, 1));
  ASSERT_TRUE(Curves_add_curve(&one, &pts, 0));
  EXPECT_EQ(Instancing_sort_along_curve(s.get(), &one, 0), 0);
  EXPECT_EQ(Instancing_sort_along_curve(s.get(), nullptr, 0), 0);
  Curves_free(&one);
  Curves_free(&c);
  VectorArray_free(&pts);
}

TEST(InstancingSort, EverythingMovesWithItsInstance) {
  TestSet s;
  SetXs(s.get(), {2, 0, 1});
  Tag(s.get());
  ASSERT_EQ(Points_ensure_placement_ids(&s->points), 1);
  // Every column checked below gets values that tell at least one instance from the others, so a
  // column left behind by the sort would show. The weights 10, 11, 12 must read 11, 12, 10
  // afterwards.
  AttributeEntry* e = Points_add_attribute(&s->points, "weight", kAttributeFloat, kPointsDomain);
  ASSERT_NE(e, nullptr);
  for (int i = 0; i < 3; ++i) static_cast<float*>(e->data)[i] = 10.0f + i;
  BitArray_set(&s->points.enabled, 0, 0);
  VectorArray_set(&s->points.normals, 2, Vec3{1, 0, 0});
  const ObjectPair pair{test::FakeId(1), nullptr};
  ASSERT_EQ(Instancing_set_object_table(s.get(), &pair, 1), 1);
  s->source_index.data[0] = 0;
  ASSERT_EQ(Instancing_sort(s.get(), kSortProjection, Vec3{1, 0, 0}, Vec3{}, nullptr, 0, 0), 1);
  ASSERT_EQ(Order(s.inst), (std::vector<int>{1, 2, 0}));
  // The entry is looked up again after the sort rather than read through e, so the check doesn't
  // depend on the entry or its data staying at the same address.
  const AttributeEntry& f = s->points.attributes.entries[0];
  for (uint64_t k = 0; k < 3; ++k) {
    const int old = Order(s.inst)[k];
    EXPECT_EQ(Points_placement_id_at(&s->points, k), uint64_t(old));
    EXPECT_EQ(static_cast<const float*>(f.data)[k], 10.0f + old);
    EXPECT_EQ(BitArray_get(&s->points.enabled, k), old == 0 ? 0 : 1);
    EXPECT_EQ(VectorArray_get(&s->points.normals, k).x, old == 2 ? 1.0f : 0.0f);
    EXPECT_EQ(s->source_index.data[k], old == 0 ? 0 : -1);
  }
}

// A single instance counts as success, but the revision must stay as it was because nothing moved.
TEST(InstancingSort, FewerThanTwoInstancesChangeNothing) {
  TestSet s(1);
  const uint64_t rev = s->objects_revision;
  EXPECT_EQ(Instancing_sort(s.get(), 0, Vec3{1, 0, 0}, Vec3{}, nullptr, 0, 0), 1);
  EXPECT_EQ(s->objects_revision, rev);
}

TEST(PointsPermute, RefusesWhatIsNotAPermutation) {
  TestSet s(3);
  // The first list uses 0 twice and the second names index 3 when only 0 to 2 exist. The valid
  // list is also passed with length 2, which doesn't match the three points.
  const uint32_t repeat[3] = {0, 0, 1}, past[3] = {0, 1, 3}, ok[3] = {2, 0, 1};
  EXPECT_EQ(Points_permute(&s->points, repeat, 3), 0);
  EXPECT_EQ(Points_permute(&s->points, past, 3), 0);
  EXPECT_EQ(Points_permute(&s->points, ok, 2), 0);
  EXPECT_EQ(Points_permute(nullptr, ok, 3), 0);
  // Checked before the valid call, so it shows that the refused calls left the positions alone.
  EXPECT_EQ(test::Xs(s->points.positions), (std::vector<float>{0, 1, 2}));
  ASSERT_EQ(Points_permute(&s->points, ok, 3), 1);
  // Entry k of the list is the old index that moves to place k. The opposite reading would give 1,
  // 2, 0, so this list tells the two apart.
  EXPECT_EQ(test::Xs(s->points.positions), (std::vector<float>{2, 0, 1}));
}

}  // namespace
}  // namespace brim
