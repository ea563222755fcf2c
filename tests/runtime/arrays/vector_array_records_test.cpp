// VectorArray record operations: sizing, pushing, appending, copying,
// filling, selecting, hashing and buffer conversions.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/arrays/arrays.h"
#include "runtime/arrays/vector_array_fixture.h"
#include "runtime/hash/hash.h"

namespace brim {
namespace {

using vector_test::Ints;
using vector_test::SameVecs;
using vector_test::Vecs;

std::vector<Vec3> Ramp(int n) {
  std::vector<Vec3> v;
  // Element i is (i, 10i, -i), so element 3 is (3, 30, -3) and swapped components show up from
  // element 1 on. A shorter ramp is a prefix of a longer one, which the truncate and resize checks
  // rely on.
  for (int i = 0; i < n; ++i) v.push_back(Vec3{float(i), float(10 * i), float(-i)});
  return v;
}

// Every component and the record's own count agree.
void ExpectInStep(const VectorArray& a, uint64_t n) {
  // The length is stored four times, in the record and in each component, and the kernels need
  // them all equal.
  EXPECT_EQ(a.count, n);
  EXPECT_EQ(a.x.count, n);
  EXPECT_EQ(a.y.count, n);
  EXPECT_EQ(a.z.count, n);
}

TEST(VectorArrayRecords, PushGrowsEveryComponentFromSixteen) {
  Vecs v;
  for (int i = 0; i < 17; ++i) {
    ASSERT_EQ(VectorArray_push(v.get(), Vec3{float(i), 0.0f, 1.0f}), 1);
    // The first push allocates 16 slots, pushes up to the sixteenth fit, and the seventeenth (i =
    // 16) doubles the capacity to 32.
    const uint64_t want = i < 16 ? 16 : 32;
    EXPECT_EQ(v.a.x.capacity, want);
    EXPECT_EQ(v.a.z.capacity, want);
  }
  ExpectInStep(v.a, 17);
  EXPECT_EQ(VectorArray_get(v.get(), 16).x, 16.0f);
}

TEST(VectorArrayRecords, ClearTruncateAndReserveKeepStorage) {
  Vecs v(Ramp(10));
  // Truncating to more than the current 10 elements changes nothing; it never grows the list.
  VectorArray_truncate(v.get(), 20);
  ExpectInStep(v.a, 10);
  VectorArray_truncate(v.get(), 4);
  ExpectInStep(v.a, 4);
  EXPECT_TRUE(SameVecs(v.vec(), Ramp(4)));
  ASSERT_EQ(VectorArray_reserve_more(v.get(), 100), 1);
  // The request counts from the current length, so 4 elements plus 100 more need at least 104
  // slots.
  EXPECT_GE(v.a.y.capacity, 104u);
  ExpectInStep(v.a, 4);
  // Adding UINT64_MAX to the 4 elements would wrap to 3 and look already satisfied, so the sum has
  // to be checked for overflow.
  EXPECT_EQ(VectorArray_reserve_more(v.get(), UINT64_MAX), 0);
  // The pointer is kept to show that clearing resets the counts but keeps the allocation for
  // reuse.
  float* before = v.a.x.data;
  VectorArray_clear(v.get());
  ExpectInStep(v.a, 0);
  EXPECT_EQ(v.a.x.data, before);
  EXPECT_EQ(VectorArray_is_empty(v.get()), 1);
  EXPECT_EQ(VectorArray_is_empty(nullptr), 1);
  VectorArray_clear(nullptr);
}

TEST(VectorArrayRecords, AppendAndSelfAppend) {
  Vecs a(Ramp(3)), b(Ramp(20));
  ASSERT_EQ(VectorArray_append(a.get(), b.get()), 1);
  std::vector<Vec3> want = Ramp(3);
  for (const Vec3& p : Ramp(20)) want.push_back(p);
  EXPECT_TRUE(SameVecs(a.vec(), want));
  ExpectInStep(a.a, 23);
  // Appending a list to itself reads its elements after growing.
  ASSERT_EQ(VectorArray_append(a.get(), a.get()), 1);
  // The expected result is the 23 elements twice. The source length has to be the one from before
  // the append, because source and destination share one count.
  std::vector<Vec3> twice = want;
  twice.insert(twice.end(), want.begin(), want.end());
  EXPECT_TRUE(SameVecs(a.vec(), twice));
  Vecs empty;
  // An empty source and a null one both count as success and add nothing.
  EXPECT_EQ(VectorArray_append(a.get(), empty.get()), 1);
  EXPECT_EQ(VectorArray_append(a.get(), nullptr), 1);
  ExpectInStep(a.a, 46);
}

TEST(VectorArrayRecords, CopyFillAndResizeFill) {
  Vecs src(Ramp(9)), dst(Ramp(2));
  // Copying replaces the 2 old elements and grows the list to 9; it does not append.
  ASSERT_EQ(VectorArray_copy(src.get(), dst.get()), 1);
  EXPECT_TRUE(SameVecs(dst.vec(), Ramp(9)));
  ExpectInStep(dst.a, 9);
  EXPECT_EQ(VectorArray_copy(src.get(), src.get()), 1);

  // Filling also sets the length, so the 9 elements left by the copy become 5.
  ASSERT_EQ(VectorArray_fill(dst.get(), 5, Vec3{1.0f, 2.0f, 3.0f}), 1);
  EXPECT_TRUE(SameVecs(dst.vec(), std::vector<Vec3>(5, Vec3{1.0f, 2.0f, 3.0f})));
  ASSERT_EQ(VectorArray_ones(dst.get(), 2), 1);
  EXPECT_TRUE(SameVecs(dst.vec(), std::vector<Vec3>(2, Vec3{1.0f, 1.0f, 1.0f})));
  ASSERT_EQ(VectorArray_zeros(dst.get(), 3), 1);
  EXPECT_TRUE(SameVecs(dst.vec(), std::vector<Vec3>(3, Vec3{0.0f, 0.0f, 0.0f})));

  Vecs r(Ramp(2));
  ASSERT_EQ(VectorArray_resize_fill(r.get(), 4, Vec3{7.0f, 8.0f, 9.0f}), 1);
  std::vector<Vec3> want = Ramp(2);
  want.push_back(Vec3{7.0f, 8.0f, 9.0f});
  want.push_back(Vec3{7.0f, 8.0f, 9.0f});
  EXPECT_TRUE(SameVecs(r.vec(), want));
  // When the list shrinks the fill value goes unused; the one remaining element is the original.
  ASSERT_EQ(VectorArray_resize_fill(r.get(), 1, Vec3{}), 1);
  EXPECT_TRUE(SameVecs(r.vec(), Ramp(1)));
}

TEST(VectorArrayRecords, FailedSizingFreesOrKeepsAsDocumented) {
  // fill frees the record on failure.
  Vecs f(Ramp(5));
  // The byte size for UINT64_MAX / 2 floats does not fit in 64 bits: four times 2^63 - 1 wraps to
  // 2^64 - 4. The request must fail, and the null pointer below shows that the old storage was
  // released as well.
  EXPECT_EQ(VectorArray_fill(f.get(), UINT64_MAX / 2, Vec3{}), 0);
  ExpectInStep(f.a, 0);
  EXPECT_EQ(f.a.x.data, nullptr);
  // resize_fill keeps the old elements.
  Vecs r(Ramp(5));
  // The same impossible size has to be refused before the existing components are touched, since
  // here the caller keeps the 5 old elements.
  EXPECT_EQ(VectorArray_resize_fill(r.get(), UINT64_MAX / 2, Vec3{}), 0);
  ExpectInStep(r.a, 5);
  EXPECT_TRUE(SameVecs(r.vec(), Ramp(5)));
  // push leaves the list unchanged.
  EXPECT_EQ(VectorArray_push(nullptr, Vec3{}), 0);
}

TEST(VectorArrayRecords, GatherChecksEveryIndexFirst) {
  Vecs src(Ramp(5)), dst(Ramp(3));
  Ints idx({4, 0, 4, 2});
  ASSERT_EQ(VectorArray_gather(src.get(), idx.get(), dst.get()), 1);
  const std::vector<Vec3> r = Ramp(5);
  // Indices may repeat and the output follows their order, so its length is that of the index
  // list, 4, whatever the destination held before.
  EXPECT_TRUE(SameVecs(dst.vec(), {r[4], r[0], r[4], r[2]}));
  ExpectInStep(dst.a, 4);

  // 5 is one past the last element and -1 is below the first. Index 0 before them is valid, but no
  // partial result may remain: the output is emptied and its storage freed.
  for (int32_t bad : {5, -1}) {
    Ints b({0, bad});
    Vecs out(Ramp(2));
    EXPECT_EQ(VectorArray_gather(src.get(), b.get(), out.get()), 0) << bad;
    ExpectInStep(out.a, 0);
    EXPECT_EQ(out.a.x.data, nullptr);
  }
  // Into the source itself.
  Ints rev({4, 3, 2, 1, 0});
  // Reversing in place needs a temporary or an equivalent. Copying forwards would overwrite slot 0
  // with r[4] before the last slot reads r[0], and would end as 4, 3, 2, 3, 4.
  ASSERT_EQ(VectorArray_gather(src.get(), rev.get(), src.get()), 1);
  EXPECT_TRUE(SameVecs(src.vec(), {r[4], r[3], r[2], r[1], r[0]}));
}

TEST(VectorArrayRecords, ScatterSkipsOutOfRangeIndices) {
  Vecs dst(Ramp(4));
  Vecs src({Vec3{100, 100, 100}, Vec3{200, 200, 200}, Vec3{300, 300, 300}, Vec3{400, 400, 400}});
  // Entry k says where source element k goes: element 0 goes to slot 3 and element 3 to slot 0.
  // The -1 and the 4 lie outside the 4 slots and are skipped, and the call still succeeds, unlike
  // gather.
  Ints idx({3, -1, 4, 0});
  ASSERT_EQ(VectorArray_scatter(dst.get(), idx.get(), src.get()), 1);
  const std::vector<Vec3> r = Ramp(4);
  EXPECT_TRUE(SameVecs(dst.vec(), {Vec3{400, 400, 400}, r[1], r[2], Vec3{100, 100, 100}}));
  // One index for four source elements is refused outright. Had the first been applied, slot 0
  // would hold 100 instead of 400.
  Ints short_idx({0});
  EXPECT_EQ(VectorArray_scatter(dst.get(), short_idx.get(), src.get()), 0);
  EXPECT_EQ(VectorArray_get(dst.get(), 0).x, 400.0f);
}

TEST(VectorArraySlice, Cases) {
  // The range is half open and stop is cut to the length, so {2, 100, 3} visits 2, 5 and 8. A zero
  // step gives an empty list, not an error. With step UINT64_MAX the count must still be 1,
  // although computing it as (10 + step - 1) / step would wrap to 8 / step, which is 0.
  struct Case {
    uint64_t start, stop, step;
    std::vector<int> want;
  } cases[] = {
      {2, 100, 3, {2, 5, 8}}, {10, 100, 1, {}}, {0, 10, 0, {}},    {0, 3, 1, {0, 1, 2}},
      {5, 2, 1, {}},          {9, 10, 4, {9}},  {1, 9, 4, {1, 5}}, {0, 10, UINT64_MAX, {0}},
  };
  const std::vector<Vec3> r = Ramp(10);
  for (const Case& c : cases) {
    // The destination starts with 3 elements, so the empty slices also show that old contents are
    // dropped.
    Vecs src(r), dst(Ramp(3));
    ASSERT_EQ(VectorArray_slice(src.get(), c.start, c.stop, c.step, dst.get()), 1);
    std::vector<Vec3> want;
    for (int i : c.want) want.push_back(r[i]);
    EXPECT_TRUE(SameVecs(dst.vec(), want)) << c.start << " " << c.stop << " " << c.step;
    ExpectInStep(dst.a, want.size());
  }
  // Into itself.
  Vecs self(r);
  // Elements move only towards the front here, from 1, 3, 5, 7, 9 to 0 through 4.
  ASSERT_EQ(VectorArray_slice(self.get(), 1, 10, 2, self.get()), 1);
  EXPECT_TRUE(SameVecs(self.vec(), {r[1], r[3], r[5], r[7], r[9]}));
}

TEST(VectorArrayHash, FollowsContentAndCount) {
  Vecs a(Ramp(50)), b(Ramp(50));
  EXPECT_EQ(VectorArray_hash(a.get()), VectorArray_hash(b.get()));
  EXPECT_EQ(VectorArray_hash(nullptr), 0u);
  const uint64_t h = VectorArray_hash(a.get());
  // Spare capacity does not enter it.
  ASSERT_EQ(VectorArray_reserve(b.get(), 1000), 1);
  EXPECT_EQ(VectorArray_hash(b.get()), h);
  // Each component counts, and so does the order of components.
  for (int k = 0; k < 3; ++k) {
    Vecs c(Ramp(50));
    FloatArray* comp[] = {&c.a.x, &c.a.y, &c.a.z};
    // One float in one component is changed through the raw storage, so the hash has to depend on
    // x, y and z alike.
    comp[k]->data[17] += 1.0f;
    EXPECT_NE(VectorArray_hash(c.get()), h) << k;
  }
  std::vector<Vec3> swapped = Ramp(50);
  // The same values remain but x and y change places, so a fold that ignored component order would
  // miss it.
  for (Vec3& p : swapped) std::swap(p.x, p.y);
  Vecs s(swapped);
  EXPECT_NE(VectorArray_hash(s.get()), h);
  Vecs empty;
  // A list with no elements hashes to something other than 0, which keeps it distinct from a null
  // list.
  EXPECT_NE(VectorArray_hash(empty.get()), 0u);
}

// The documented fold: m = mix(mix(H(x), H(y)), H(z)) ^ n, hash = fold(m, K1),
// with mix(a, b) = fold(a ^ K2, b ^ K1).
TEST(VectorArrayHash, FoldsComponentHashesInOrder) {
  // The two arguments are combined with different constants, so exchanging a and b is not the same
  // operation.
  auto mix = [](uint64_t a, uint64_t b) { return Hash_fold(a ^ 0x9e3779b97f4a7c15ull, b ^ 0xc2b2ae3d27d4eb4full); };
  for (int n : {0, 3, 100}) {
    Vecs v(Ramp(n));
    const uint64_t m =
        mix(mix(PodArray_hash(AsPod(&v.a.x)), PodArray_hash(AsPod(&v.a.y))), PodArray_hash(AsPod(&v.a.z)));
    // The count is mixed in last, after the component hashes, and the empty list goes through the
    // same formula with n = 0.
    EXPECT_EQ(VectorArray_hash(v.get()), Hash_fold(m ^ uint64_t(n), 0xc2b2ae3d27d4eb4full)) << n;
  }
  Vector4Array q;
  Vector4Array_init(&q);
  ASSERT_EQ(Vector4Array_fill(&q, 5, Vec4{1, 2, 3, 4}), 1);
  const uint64_t h[4] = {PodArray_hash(AsPod(&q.x)), PodArray_hash(AsPod(&q.y)), PodArray_hash(AsPod(&q.z)),
                         PodArray_hash(AsPod(&q.w))};
  // A fourth component adds one more mix around the result for three, and the two-component list
  // below uses a single mix.
  EXPECT_EQ(Vector4Array_hash(&q), Hash_fold(mix(mix(mix(h[0], h[1]), h[2]), h[3]) ^ 5u, 0xc2b2ae3d27d4eb4full));
  Vector2Array p;
  Vector2Array_init(&p);
  ASSERT_EQ(Vector2Array_fill(&p, 2, Vec2{1, 2}), 1);
  EXPECT_EQ(Vector2Array_hash(&p),
            Hash_fold(mix(PodArray_hash(AsPod(&p.x)), PodArray_hash(AsPod(&p.y))) ^ 2u, 0xc2b2ae3d27d4eb4full));
  // These two are plain records set up with init, not fixture wrappers, so the test frees them
  // itself.
  Vector4Array_free(&q);
  Vector2Array_free(&p);
}

TEST(VectorArrayBuffers, InterleavedRoundTrip) {
  const std::vector<float> xyz = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  Vecs v(Ramp(7));
  // The count is in vectors, so 3 reads nine floats. The 7 elements already in the list are
  // replaced.
  ASSERT_EQ(VectorArray_read_xyz(v.get(), xyz.data(), 3), 1);
  EXPECT_TRUE(SameVecs(v.vec(), {Vec3{1, 2, 3}, Vec3{4, 5, 6}, Vec3{7, 8, 9}}));
  ExpectInStep(v.a, 3);
  std::vector<float> out(9, -1.0f);
  // Room for 2 vectors is too little for 3. The call writes nothing at all, which the untouched -1
  // below shows.
  EXPECT_EQ(VectorArray_write_xyz(v.get(), out.data(), 2), 0);
  EXPECT_EQ(out[0], -1.0f);
  ASSERT_EQ(VectorArray_write_xyz(v.get(), out.data(), 3), 1);
  EXPECT_EQ(out, xyz);
  EXPECT_EQ(VectorArray_read_xyz(v.get(), nullptr, 1), 0);
  // A null buffer is accepted when the count is 0 and empties the list; with a count of 1 it is
  // refused.
  EXPECT_EQ(VectorArray_read_xyz(v.get(), nullptr, 0), 1);
  ExpectInStep(v.a, 0);
  // Writing to a null interleaved buffer fails even when the list is empty, whereas the
  // separate-buffer writer in the next test accepts nulls for an empty list.
  EXPECT_EQ(VectorArray_write_xyz(v.get(), nullptr, 0), 0);
}

TEST(VectorArrayBuffers, SeparateComponentBuffers) {
  const float x[] = {1, 2}, y[] = {3, 4}, z[] = {5, 6};
  Vecs v;
  ASSERT_EQ(VectorArray_read_zw_soa(v.get(), x, y, z, 2), 1);
  EXPECT_TRUE(SameVecs(v.vec(), {Vec3{1, 3, 5}, Vec3{2, 4, 6}}));
  float ox[2], oy[2], oz[2];
  EXPECT_EQ(VectorArray_write_zw_soa(v.get(), ox, oy, oz, 1), 0);
  // A single null among the three buffers is enough to refuse the call when there are elements to
  // write.
  EXPECT_EQ(VectorArray_write_zw_soa(v.get(), ox, nullptr, oz, 2), 0);
  ASSERT_EQ(VectorArray_write_zw_soa(v.get(), ox, oy, oz, 2), 1);
  EXPECT_EQ(oz[1], 6.0f);
  EXPECT_EQ(oy[0], 3.0f);

  Vecs fresh;
  EXPECT_EQ(VectorArray_read_zw_soa(fresh.get(), x, nullptr, z, 2), 0);
  ASSERT_EQ(VectorArray_read_zw_soa(fresh.get(), nullptr, nullptr, nullptr, 0), 1);
  EXPECT_EQ(VectorArray_write_zw_soa(fresh.get(), nullptr, nullptr, nullptr, 0), 1);
}

// A list whose components were sized apart is refused, not read past its end.
TEST(VectorArrayRecords, UnevenComponentsAreRefused) {
  Vecs v(Ramp(8));
  // The count is changed by hand to break the rule that all components have the same length.
  // Kernels that trusted the count of 8 would run past the 5 elements z now claims.
  v.a.z.count = 5;
  Vecs out;
  FloatArray lengths{nullptr, 0, 0};
  EXPECT_EQ(VectorArray_lengths(v.get(), &lengths), 0);
  EXPECT_EQ(VectorArray_copy(v.get(), out.get()), 0);
  EXPECT_EQ(VectorArray_normalized(v.get(), out.get()), 0);
  IntArray idx{nullptr, 0, 0};
  EXPECT_EQ(VectorArray_distance_filter(v.get(), Vec3{}, 0.0f, 100.0f, &idx), 0);
  // These arrays are bare records without a wrapper, so they are released here even though the
  // calls failed.
  PodArray_free(AsPod(&lengths));
  PodArray_free(AsPod(&idx));
}

}  // namespace
}  // namespace brim
