// The handle frame of instance sets and point sets, through the exports:
// the cached hash, copies, views and the array setters.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "api/shapeforge.h"
#include "instancing/frame/instancing_frame.h"

namespace {

static_assert(sizeof(ObjectPair) == 16);
static_assert(sizeof(brim::ObjectPair) == 16);
static_assert(offsetof(brim::InstancingHandle, record) == 0);
static_assert(offsetof(brim::InstancingHandle, cached_hash) == sizeof(brim::Instancing));
static_assert(offsetof(brim::InstancingHandle, hash_valid) == sizeof(brim::Instancing) + 8);

struct Set {
  Instancing* h = Vevuvez_Instancing_create();
  explicit Set(uint64_t n = 0) {
    if (n) Vevuvez_Instancing_resize(h, n);
  }
  ~Set() { Vevuvez_release_instancing(h); }
  brim::InstancingHandle* raw() const { return reinterpret_cast<brim::InstancingHandle*>(h); }
};

VectorArray* Vectors(std::vector<float> xyz) {
  return Vevuvez_VectorArray_from_xyz(xyz.data(), xyz.size() / 3);
}

std::vector<float> Get(Instancing* h, int32_t (*get)(const Instancing*, float*, uint64_t)) {
  std::vector<float> out(3 * Vevuvez_Instancing_count(h));
  EXPECT_EQ(get(h, out.data(), Vevuvez_Instancing_count(h)), 1);
  return out;
}

TEST(InstancingFrame, HashIsServedFromTheCacheUntilAChangingExport) {
  Set s;
  EXPECT_EQ(Vevuvez_Instancing_hash(nullptr), 0u);
  const uint64_t empty = Vevuvez_Instancing_hash(s.h);
  EXPECT_EQ(empty, brim::Instancing_hash(&s.raw()->record));
  EXPECT_EQ(s.raw()->hash_valid, 1);
  // A planted value is what the cache serves while it is current.
  s.raw()->cached_hash = 12345;
  EXPECT_EQ(Vevuvez_Instancing_hash(s.h), 12345u);
  EXPECT_EQ(Vevuvez_Instancing_count(s.h), 0u);  // reads keep it
  Vevuvez_Instancing_min(s.h);
  EXPECT_EQ(Vevuvez_Instancing_hash(s.h), 12345u);
  ASSERT_EQ(Vevuvez_Instancing_resize(s.h, 2), 1);
  const uint64_t two = Vevuvez_Instancing_hash(s.h);
  EXPECT_NE(two, empty);
  EXPECT_EQ(two, brim::Instancing_hash(&s.raw()->record));
}

TEST(InstancingFrame, NativePointerAndViewDropTheCache) {
  Set s(2);
  using Handout = void (*)(Instancing*);
  const Handout handouts[] = {
      [](Instancing* h) { Vevuvez_Instancing_native(h); },
      [](Instancing* h) { Vevuvez_release_points(Vevuvez_Instancing_points(h)); },
      [](Instancing* h) { Vevuvez_Instancing_positions_y_mut(h); },
  };
  for (Handout handout : handouts) {
    Vevuvez_Instancing_hash(s.h);
    s.raw()->cached_hash = 1;
    handout(s.h);
    EXPECT_EQ(s.raw()->hash_valid, 0);
    EXPECT_EQ(Vevuvez_Instancing_hash(s.h), brim::Instancing_hash(&s.raw()->record));
  }
}

TEST(InstancingFrame, CopyKeepsTheCachedHash) {
  Set s(3);
  Vevuvez_Instancing_hash(s.h);
  s.raw()->cached_hash = 777;
  Instancing* c = Vevuvez_Instancing_copy(s.h);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Vevuvez_Instancing_hash(c), 777u);
  EXPECT_EQ(Vevuvez_Instancing_count(c), 3u);
  Vevuvez_release_instancing(c);
  Vevuvez_Instancing_native(s.h);
  c = Vevuvez_Instancing_copy(s.h);
  EXPECT_EQ(reinterpret_cast<brim::InstancingHandle*>(c)->hash_valid, 0);
  Vevuvez_release_instancing(c);
}

TEST(InstancingFrame, SetRotationsOfAnotherLengthResizesFirst) {
  Set s(3);
  ASSERT_EQ(Vevuvez_Instancing_set_positions_xyz(s.h, std::vector<float>(9, 4.0f).data(), 3), 1);
  VectorArray* r = Vectors({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  ASSERT_EQ(Vevuvez_Instancing_set_rotations(s.h, r), 1);
  Vevuvez_release_vector_array(r);
  EXPECT_EQ(Vevuvez_Instancing_count(s.h), 5u);
  EXPECT_EQ(Get(s.h, Vevuvez_Instancing_get_rotations_xyz)[14], 15.0f);
  const std::vector<float> p = Get(s.h, Vevuvez_Instancing_get_positions_xyz);
  EXPECT_EQ(std::vector<float>(p.begin() + 9, p.end()), std::vector<float>(6, 0.0f));
  EXPECT_EQ(p[8], 4.0f);
  const std::vector<float> k = Get(s.h, Vevuvez_Instancing_get_scales_xyz);
  const std::vector<float> n = Get(s.h, Vevuvez_Instancing_get_normals_xyz);
  EXPECT_EQ(std::vector<float>(k.begin() + 9, k.end()), std::vector<float>(6, 1.0f));
  EXPECT_EQ(std::vector<float>(n.begin() + 12, n.end()), (std::vector<float>{0, 1, 0}));
  EXPECT_EQ(Vevuvez_Instancing_active_count(s.h), 5u);
  EXPECT_EQ(Vevuvez_Instancing_source_index_at(s.h, 4), -1);
  EXPECT_EQ(Vevuvez_Instancing_validate(s.h), 1);
  VectorArray* empty = Vectors({});
  ASSERT_EQ(Vevuvez_Instancing_set_positions(s.h, empty), 1);
  EXPECT_EQ(Vevuvez_Instancing_is_empty(s.h), 1);
  Vevuvez_release_vector_array(empty);
}

TEST(InstancingFrame, GetXyzNeedsCapacityForEveryInstance) {
  Set s(4);
  std::vector<float> out(12, -1.0f);
  EXPECT_EQ(Vevuvez_Instancing_get_scales_xyz(s.h, out.data(), 3), 0);
  EXPECT_EQ(out, std::vector<float>(12, -1.0f));
  EXPECT_EQ(Vevuvez_Instancing_get_scales_xyz(s.h, out.data(), 4), 1);
  EXPECT_EQ(out, std::vector<float>(12, 1.0f));
  EXPECT_EQ(Vevuvez_Instancing_get_scales_xyz(s.h, nullptr, 4), 0);
}

// Long lists go through eight-vector blocks on the pool, short tails one by
// one; each component must land where the interleaved buffer says.
TEST(InstancingFrame, WorkerCountXyzRoundTripOfALongOddList) {
  for (uint64_t n : {uint64_t{13}, uint64_t{100003}}) {
    Set s;
    std::vector<float> xyz(3 * n);
    for (uint64_t i = 0; i < 3 * n; ++i) xyz[i] = static_cast<float>(i) * 0.5f;
    ASSERT_EQ(Vevuvez_Instancing_set_positions_xyz(s.h, xyz.data(), n), 1);
    const float* x = Vevuvez_Instancing_positions_x(s.h);
    const float* y = Vevuvez_Instancing_positions_y(s.h);
    const float* z = Vevuvez_Instancing_positions_z(s.h);
    uint64_t wrong = 0;
    for (uint64_t i = 0; i < n; ++i) wrong += x[i] != xyz[3 * i] || y[i] != xyz[3 * i + 1] || z[i] != xyz[3 * i + 2];
    EXPECT_EQ(wrong, 0u) << n;
    std::vector<float> back(3 * n + 1, -1.0f);
    ASSERT_EQ(Vevuvez_Instancing_get_positions_xyz(s.h, back.data(), n), 1);
    EXPECT_EQ(std::vector<float>(back.begin(), back.end() - 1), xyz) << n;
    EXPECT_EQ(back.back(), -1.0f);
  }
}

TEST(InstancingFrame, XyzSetterWithANullBufferResizesThenFails) {
  Set s(2);
  EXPECT_EQ(Vevuvez_Instancing_set_normals_xyz(s.h, nullptr, 4), 0);
  EXPECT_EQ(Vevuvez_Instancing_count(s.h), 4u);
  EXPECT_EQ(Get(s.h, Vevuvez_Instancing_get_normals_xyz)[10], 1.0f);
  EXPECT_EQ(Vevuvez_Instancing_validate(s.h), 1);
  EXPECT_EQ(Vevuvez_Instancing_set_positions_xyz(s.h, nullptr, 500000001), 0);
  EXPECT_EQ(Vevuvez_Instancing_count(s.h), 4u);
}

TEST(InstancingFrame, MutablePointersMarkPositionsChanged) {
  Set s(3);
  const uint64_t rev = s.raw()->record.points.positions_revision;
  float* x = Vevuvez_Instancing_positions_x_mut(s.h);
  ASSERT_NE(x, nullptr);
  x[2] = 9.0f;
  EXPECT_GT(s.raw()->record.points.positions_revision, rev);
  EXPECT_EQ(Vevuvez_Instancing_positions_x(s.h)[2], 9.0f);
}

TEST(InstancingFrame, PlacementIdsOnlyWhenPresent) {
  Set s(3);
  std::vector<uint64_t> ids(3, 99);
  EXPECT_EQ(Vevuvez_Instancing_placement_ids(s.h, ids.data(), 3), 0);
  Set empty;
  EXPECT_EQ(Vevuvez_Instancing_placement_ids(empty.h, ids.data(), 3), 0);
  ASSERT_TRUE(brim::Points_ensure_placement_ids(&s.raw()->record.points));
  EXPECT_EQ(Vevuvez_Instancing_placement_ids(s.h, ids.data(), 2), 0);
  EXPECT_EQ(Vevuvez_Instancing_placement_ids(s.h, ids.data(), 3), 1);
  EXPECT_EQ(ids, (std::vector<uint64_t>{0, 1, 2}));
}

TEST(PointsFrame, CopyOfAViewIsOwnedAndOutlivesTheView) {
  Set s(3);
  Points* view = Vevuvez_Instancing_points(s.h);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(Vevuvez_Points_native(view), &s.raw()->record.points);
  Points* copy = Vevuvez_Points_copy(view);
  ASSERT_NE(copy, nullptr);
  Vevuvez_release_points(view);
  EXPECT_EQ(Vevuvez_Instancing_count(s.h), 3u);
  EXPECT_EQ(reinterpret_cast<brim::PointsHandle*>(copy)->borrowed, 0);
  // The copy can change its count, which a view could not.
  EXPECT_EQ(Vevuvez_Points_resize(copy, 7), 1);
  EXPECT_EQ(Vevuvez_Points_count(copy), 7u);
  EXPECT_EQ(Vevuvez_Instancing_count(s.h), 3u);
  Vevuvez_release_points(copy);
}

// Each count change through a view, run on a fresh 4-instance set with
// instance 1 disabled: refused with no change.
struct ViewCase {
  const char* name;
  int32_t (*run)(Points* view);
};

const ViewCase kViewCases[] = {
    {"resize", [](Points* v) { return Vevuvez_Points_resize(v, 6); }},
    {"resize_to_zero", [](Points* v) { return Vevuvez_Points_resize(v, 0); }},
    {"clear", [](Points* v) { return Vevuvez_Points_clear(v), int32_t{0}; }},
    {"compact", [](Points* v) { return Vevuvez_Points_compact(v); }},
    {"set_positions",
     [](Points* v) {
       VectorArray* a = Vevuvez_VectorArray_zeros(2);
       const int32_t r = Vevuvez_Points_set_positions(v, a);
       Vevuvez_release_vector_array(a);
       return r;
     }},
    {"set_normals",
     [](Points* v) {
       VectorArray* a = Vevuvez_VectorArray_zeros(9);
       const int32_t r = Vevuvez_Points_set_normals(v, a);
       Vevuvez_release_vector_array(a);
       return r;
     }},
    {"set_positions_xyz",
     [](Points* v) {
       const float xyz[6] = {1, 2, 3, 4, 5, 6};
       return Vevuvez_Points_set_positions_xyz(v, xyz, 2);
     }},
    {"set_mask",
     [](Points* v) {
       BitArray* m = Vevuvez_BitArray_ones(6);
       const int32_t r = Vevuvez_Points_set_mask(v, m);
       Vevuvez_release_bit_array(m);
       return r;
     }},
};

class PointsViewCountChange : public ::testing::TestWithParam<ViewCase> {};

TEST_P(PointsViewCountChange, IsRefusedAndChangesNothing) {
  Set s(4);
  Vevuvez_Instancing_set_source_index_masked(s.h, -1, nullptr);
  IntArray* one = Vevuvez_IntArray_fill(1, 1);
  ASSERT_EQ(Vevuvez_Instancing_disable_masked(s.h, one, 0), 1);
  Vevuvez_release_int_array(one);
  Points* view = Vevuvez_Instancing_points(s.h);
  const uint64_t before = brim::Instancing_hash(&s.raw()->record);
  EXPECT_EQ(GetParam().run(view), 0);
  EXPECT_EQ(brim::Instancing_hash(&s.raw()->record), before);
  EXPECT_EQ(Vevuvez_Points_count(view), 4u);
  EXPECT_EQ(Vevuvez_Instancing_validate(s.h), 1);
  // The instance-set operations that trust the source indices stay sound.
  EXPECT_EQ(Vevuvez_Instancing_compact(s.h), 1);
  EXPECT_EQ(Vevuvez_Instancing_append(s.h, s.h), 1);
  EXPECT_EQ(Vevuvez_Instancing_count(s.h), 6u);
  EXPECT_EQ(Vevuvez_Instancing_validate(s.h), 1);
  Vevuvez_release_points(view);
}

INSTANTIATE_TEST_SUITE_P(Cases, PointsViewCountChange, ::testing::ValuesIn(kViewCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PointsFrame, ViewEditsOfTheSameLengthReachTheSetAndDropItsCache) {
  Set s(2);
  Points* view = Vevuvez_Instancing_points(s.h);
  using Edit = int32_t (*)(Points*);
  const Edit edits[] = {
      [](Points* v) {
        const float xyz[6] = {1, 2, 3, 4, 5, 6};
        return Vevuvez_Points_set_positions_xyz(v, xyz, 2);
      },
      [](Points* v) {
        VectorArray* a = Vevuvez_VectorArray_ones(2);
        const int32_t r = Vevuvez_Points_set_rotations(v, a);
        Vevuvez_release_vector_array(a);
        return r;
      },
      [](Points* v) {
        BitArray* m = Vevuvez_BitArray_zeros(2);
        const int32_t r = Vevuvez_Points_set_mask(v, m);
        Vevuvez_release_bit_array(m);
        return r;
      },
      [](Points* v) { return Vevuvez_Points_resize(v, 2); },
  };
  for (Edit edit : edits) {
    Vevuvez_Instancing_hash(s.h);
    ASSERT_EQ(edit(view), 1);
    EXPECT_EQ(s.raw()->hash_valid, 0);
    EXPECT_EQ(Vevuvez_Instancing_hash(s.h), brim::Instancing_hash(&s.raw()->record));
  }
  EXPECT_EQ(Get(s.h, Vevuvez_Instancing_get_positions_xyz)[4], 5.0f);
  EXPECT_EQ(Get(s.h, Vevuvez_Instancing_get_rotations_xyz)[4], 1.0f);
  EXPECT_EQ(Vevuvez_Instancing_active_count(s.h), 0u);
  Vevuvez_release_points(view);
}

TEST(PointsFrame, OwnedPointSetsResizeClearAndCompact) {
  Points* p = Vevuvez_Points_create();
  const float xyz[9] = {0, 0, 0, 1, 1, 1, 2, 2, 2};
  ASSERT_EQ(Vevuvez_Points_set_positions_xyz(p, xyz, 3), 1);
  const uint16_t word = 0b101;
  BitArray* m = Vevuvez_BitArray_from_zw(&word, 3);
  ASSERT_EQ(Vevuvez_Points_set_mask(p, m), 1);
  Vevuvez_release_bit_array(m);
  EXPECT_EQ(Vevuvez_Points_active_count(p), 2u);
  ASSERT_EQ(Vevuvez_Points_compact(p), 1);
  std::vector<float> out(6);
  ASSERT_EQ(Vevuvez_Points_get_positions_xyz(p, out.data(), 2), 1);
  EXPECT_EQ(out, (std::vector<float>{0, 0, 0, 2, 2, 2}));
  EXPECT_EQ(Vevuvez_Points_validate(p), 1);
  Vevuvez_Points_clear(p);
  EXPECT_EQ(Vevuvez_Points_is_empty(p), 1);
  Vevuvez_release_points(p);
}

}  // namespace
