// PodArray growth, sizing and bulk copies.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/arrays/arrays.h"

namespace brim {
namespace {

// Exercises the untyped array record of data, count and capacity through its float and int views.
// Records are initialised before use and freed at the end, since nothing here frees them
// automatically. Growth starts at 16 elements and doubles, and a failed call must leave the record
// as it was. Shrinking keeps the storage, so the tests compare data pointers and capacities as
// well as contents.
std::vector<float> Values(const FloatArray& a) { return std::vector<float>(a.data, a.data + a.count); }

TEST(PodArray, PushGrowsFromSixteenByDoubling) {
  FloatArray a;
  PodArray_init(AsPod(&a));
  std::vector<uint64_t> capacities;
  for (int i = 0; i < 17; ++i) {
    ASSERT_EQ(FloatArray_push(&a, static_cast<float>(i)), 1);
    // Recorded after every push, so entry 15 belongs to the sixteenth element, which still fits,
    // and entry 16 to the seventeenth, which forces the step to 32.
    capacities.push_back(a.capacity);
  }
  EXPECT_EQ(capacities[0], 16u);
  EXPECT_EQ(capacities[15], 16u);
  EXPECT_EQ(capacities[16], 32u);
  ASSERT_EQ(a.count, 17u);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(a.data[i], static_cast<float>(i));
  PodArray_free(AsPod(&a));
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.count, 0u);
  EXPECT_EQ(a.capacity, 0u);
}

TEST(PodArray, GrowKeepsDoubledCapacityAndHonoursElementSize) {
  uint64_t cap = 0;
  // From capacity 0 the growth goes 16, 32, 64, 128 and stops at the first value holding 100. The
  // chosen capacity comes back through cap.
  void* p = PodArray_grow(nullptr, &cap, 100, 8);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(cap, 128u);
  std::memset(p, 0xAB, 128 * 8);  // the whole capacity is usable
  // Already large enough: same storage, same capacity.
  EXPECT_EQ(PodArray_grow(p, &cap, 128, 8), p);
  EXPECT_EQ(cap, 128u);
  // Growth from a non-power-of-two capacity doubles it.
  uint64_t odd = 5;
  void* q = PodArray_grow(nullptr, &odd, 6, 4);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(odd, 10u);
  // The raw blocks are wrapped in records so that PodArray_free can release them with the
  // capacities they were grown to.
  PodArray a{p, 0, cap};
  PodArray_free(&a);
  PodArray b{q, 0, odd};
  PodArray_free(&b);
}

TEST(PodArray, GrowRejectsUnrepresentableCountsWithoutTouchingTheRecord) {
  struct Case {
    uint64_t need;
    size_t element_size;
  };
  // In the last row 2^62 - 8 elements of 4 bytes still fit in 64 bits, but doubling from 16 lands
  // on 2^62 elements, whose 2^64 bytes do not. The second row asks for 2^62 directly.
  const Case cases[] = {
      {1, 0},                            // no element size
      {UINT64_MAX / 4 + 1, 4},           // bytes overflow
      {UINT64_MAX, 2},                   // bytes overflow
      {(UINT64_MAX / 4) - 7, 4},         // doubling overshoots the byte range
  };
  for (const Case& c : cases) {
    uint64_t cap = 0;
    EXPECT_EQ(PodArray_grow(nullptr, &cap, c.need, c.element_size), nullptr) << c.need;
    EXPECT_EQ(cap, 0u);
  }
}

TEST(PodArray, FailedGrowthLeavesContentsAndCapacity) {
  FloatArray a;
  PodArray_init(AsPod(&a));
  ASSERT_EQ(FloatArray_fill(&a, 20, 3.5f), 1);
  // A copy of the record only, sharing the storage with a. It serves for comparing fields later
  // and must not be freed.
  const FloatArray before = a;
  EXPECT_EQ(PodArray_resize(AsPod(&a), UINT64_MAX / 2), 0);
  EXPECT_EQ(PodArray_reserve(AsPod(&a), UINT64_MAX), 0);
  // 20 + (UINT64_MAX - 5) wraps to 14, which would seem to fit the present capacity, so the sum
  // itself has to be checked.
  EXPECT_EQ(PodArray_reserve_more(AsPod(&a), UINT64_MAX - 5), 0);  // count + n overflows
  EXPECT_EQ(PodArray_set_count(AsPod(&a), UINT64_MAX / 4 + 1), 0);
#if !defined(__SANITIZE_ADDRESS__)
  // Representable in bytes but far beyond memory: the reallocation fails.
  EXPECT_EQ(PodArray_resize(AsPod(&a), uint64_t{1} << 60), 0);
#endif
  EXPECT_EQ(a.data, before.data);
  EXPECT_EQ(a.count, before.count);
  EXPECT_EQ(a.capacity, before.capacity);
  EXPECT_EQ(Values(a), std::vector<float>(20, 3.5f));
  PodArray_free(AsPod(&a));
}

TEST(PodArray, ResizeOfNullDataRecordStartsEmpty) {
  // Stale count and capacity with null data must not be trusted.
  PodArray a{nullptr, 7, 1000};
  // Believing the stale capacity of 1000 would skip the allocation and leave data null. A capacity
  // of 16 shows that growth began from nothing.
  ASSERT_EQ(PodArray_resize(&a, 3), 1);
  ASSERT_NE(a.data, nullptr);
  EXPECT_EQ(a.count, 3u);
  EXPECT_EQ(a.capacity, 16u);
  PodArray_free(&a);

  PodArray b{nullptr, 7, 1000};
  // A resize to 0 allocates nothing but still resets the stale count and capacity.
  ASSERT_EQ(PodArray_resize(&b, 0), 1);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.count, 0u);
  EXPECT_EQ(b.capacity, 0u);
}

TEST(PodArray, ShrinkKeepsStorageAndTruncateClearCannotGrow) {
  IntArray a;
  PodArray_init(AsPod(&a));
  ASSERT_EQ(IntArray_from_size(&a, 40), 1);
  int32_t* data = a.data;
  const uint64_t cap = a.capacity;
  ASSERT_EQ(PodArray_resize(AsPod(&a), 5), 1);
  EXPECT_EQ(a.data, data);
  EXPECT_EQ(a.capacity, cap);
  // Truncating to more than the current 5 elements changes nothing; only the next call, to 2,
  // lowers the count.
  PodArray_truncate(AsPod(&a), 10);
  EXPECT_EQ(a.count, 5u);
  PodArray_truncate(AsPod(&a), 2);
  EXPECT_EQ(a.count, 2u);
  PodArray_clear(AsPod(&a));
  EXPECT_EQ(a.count, 0u);
  EXPECT_EQ(a.capacity, cap);
  // set_count grows back over the kept storage; old values are still there.
  ASSERT_EQ(PodArray_set_count(AsPod(&a), 4), 1);
  EXPECT_EQ(a.data[3], 3);
  PodArray_free(AsPod(&a));
}

TEST(PodArray, ReserveMoreCountsFromTheCount) {
  IntArray a;
  PodArray_init(AsPod(&a));
  ASSERT_EQ(IntArray_zeros(&a, 16), 1);
  // The 16 elements fill the first allocation, so room for one more means 17 and capacity doubles
  // to 32. The count stays, as reserving adds no elements.
  ASSERT_EQ(PodArray_reserve_more(AsPod(&a), 1), 1);
  EXPECT_EQ(a.count, 16u);
  EXPECT_EQ(a.capacity, 32u);
  ASSERT_EQ(PodArray_reserve(AsPod(&a), 10), 1);  // never shrinks
  EXPECT_EQ(a.capacity, 32u);
  PodArray_free(AsPod(&a));
}

TEST(PodArray, CopyReplacesContentsAndOntoItselfIsANoop) {
  FloatArray src, dst;
  PodArray_init(AsPod(&src));
  PodArray_init(AsPod(&dst));
  const float values[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(PodArray_from_buffer(AsPod(&src), values, 5), 1);
  ASSERT_EQ(FloatArray_fill(&dst, 100, 9.0f), 1);
  ASSERT_EQ(PodArray_copy(AsPod(&src), AsPod(&dst)), 1);
  EXPECT_EQ(Values(dst), std::vector<float>(values, values + 5));
  // Different pointers prove that the elements were copied, so freeing both records at the end
  // releases two separate blocks.
  EXPECT_NE(dst.data, src.data);

  float* before = src.data;
  ASSERT_EQ(PodArray_copy(AsPod(&src), AsPod(&src)), 1);
  EXPECT_EQ(src.data, before);
  EXPECT_EQ(Values(src), std::vector<float>(values, values + 5));

  // An empty source (never allocated) empties the destination.
  FloatArray empty;
  PodArray_init(AsPod(&empty));
  ASSERT_EQ(PodArray_copy(AsPod(&empty), AsPod(&dst)), 1);
  EXPECT_EQ(dst.count, 0u);
  PodArray_free(AsPod(&src));
  PodArray_free(AsPod(&dst));
}

TEST(PodArray, AppendToItselfDoublesTheContentsAcrossAMove) {
  IntArray a;
  PodArray_init(AsPod(&a));
  ASSERT_EQ(IntArray_from_size(&a, 16), 1);
  ASSERT_EQ(a.capacity, 16u);  // full: the self-append must reallocate
  // Growth may move the block that is also the source, so the elements must be read from the new
  // place. Afterwards index 20 holds 4, the same as index 4.
  ASSERT_EQ(PodArray_append(AsPod(&a), AsPod(&a)), 1);
  ASSERT_EQ(a.count, 32u);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(a.data[i], i % 16) << i;
  PodArray_free(AsPod(&a));
}

TEST(PodArray, AppendAddsAfterTheCount) {
  IntArray a, b, empty;
  PodArray_init(AsPod(&a));
  PodArray_init(AsPod(&b));
  PodArray_init(AsPod(&empty));
  ASSERT_EQ(IntArray_fill(&a, 3, 7), 1);
  ASSERT_EQ(IntArray_from_size(&b, 20), 1);
  ASSERT_EQ(PodArray_append(AsPod(&a), AsPod(&b)), 1);
  ASSERT_EQ(a.count, 23u);
  EXPECT_EQ(a.data[2], 7);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(a.data[3 + i], i);
  ASSERT_EQ(PodArray_append(AsPod(&a), AsPod(&empty)), 1);
  EXPECT_EQ(a.count, 23u);
  // A destination that was never allocated gets its first storage from the append.
  ASSERT_EQ(PodArray_append(AsPod(&empty), AsPod(&b)), 1);
  EXPECT_EQ(empty.count, 20u);
  PodArray_free(AsPod(&a));
  PodArray_free(AsPod(&b));
  PodArray_free(AsPod(&empty));
}

TEST(PodArray, FromBufferCopiesAndZeroOnlySetsTheCount) {
  IntArray a;
  PodArray_init(AsPod(&a));
  const int32_t v[] = {-1, 0, 5};
  ASSERT_EQ(PodArray_from_buffer(AsPod(&a), v, 3), 1);
  EXPECT_EQ(a.data[0], -1);
  EXPECT_EQ(a.data[2], 5);
  int32_t* data = a.data;
  // A null buffer is accepted with a count of 0 and the old storage is kept. With a count of 2 it
  // is refused, as there is nothing to read.
  ASSERT_EQ(PodArray_from_buffer(AsPod(&a), nullptr, 0), 1);
  EXPECT_EQ(a.count, 0u);
  EXPECT_EQ(a.data, data);
  EXPECT_EQ(PodArray_from_buffer(AsPod(&a), nullptr, 2), 0);
  PodArray_free(AsPod(&a));
}

}  // namespace
}  // namespace brim
