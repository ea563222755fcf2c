// Fill kernels: every length around the 8- and 32-element store widths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "runtime/arrays/arrays.h"

namespace brim {
namespace {

// Checks the fill family by reading array storage directly, both below the element count and past
// it. Each test starts a record with PodArray_init, runs several fills on the same storage and
// ends with PodArray_free. The lengths sit one below, on and one above 8, 32 and 64, with 40 as 32
// + 8 and 1000 as a long run; 0 checks that an empty fill succeeds.
const uint64_t kLengths[] = {0, 1, 7, 8, 9, 31, 32, 33, 40, 63, 64, 65, 1000};

TEST(ArrayFill, FloatFillsWriteEveryElementAndNothingBeyond) {
  for (uint64_t n : kLengths) {
    FloatArray a;
    PodArray_init(AsPod(&a));
    // Poison the storage past n to see the kernel stop at the count.
    ASSERT_EQ(FloatArray_fill(&a, n + 40, -7.0f), 1);
    // The storage already holds n + 40 elements, so this shorter fill is expected to reuse it. The
    // second loop below therefore reads past the count but stays inside the allocation.
    ASSERT_EQ(FloatArray_fill(&a, n, 2.5f), 1);
    ASSERT_EQ(a.count, n);
    for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(a.data[i], 2.5f) << n << " " << i;
    for (uint64_t i = n; i < n + 40; ++i) ASSERT_EQ(a.data[i], -7.0f) << n << " " << i;
    ASSERT_EQ(FloatArray_zeros(&a, n), 1);
    for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(a.data[i], 0.0f);
    ASSERT_EQ(FloatArray_ones(&a, n), 1);
    for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(a.data[i], 1.0f);
    PodArray_free(AsPod(&a));
  }
}

TEST(ArrayFill, IntFillAndFromSize) {
  for (uint64_t n : kLengths) {
    IntArray a;
    PodArray_init(AsPod(&a));
    ASSERT_EQ(IntArray_fill(&a, n, -3), 1);
    for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(a.data[i], -3);
    ASSERT_EQ(IntArray_from_size(&a, n), 1);
    ASSERT_EQ(a.count, n);
    for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(a.data[i], static_cast<int32_t>(i)) << n;
    ASSERT_EQ(IntArray_zeros(&a, n), 1);
    for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(a.data[i], 0);
    PodArray_free(AsPod(&a));
  }
}

TEST(ArrayFill, ResizeFillKeepsOldElementsAndFillsOnlyTheNewOnes) {
  FloatArray a;
  PodArray_init(AsPod(&a));
  ASSERT_EQ(FloatArray_fill(&a, 5, 1.0f), 1);
  // Elements 0 to 4 must stay 1.0, and the 40 new ones start at index 5, off any 8-element
  // boundary.
  ASSERT_EQ(FloatArray_resize_fill(&a, 45, 4.0f), 1);
  ASSERT_EQ(a.count, 45u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.data[i], 1.0f);
  for (int i = 5; i < 45; ++i) EXPECT_EQ(a.data[i], 4.0f);
  // Shrinking only lowers the count: the old values stay in the storage.
  ASSERT_EQ(FloatArray_resize_fill(&a, 3, 9.0f), 1);
  EXPECT_EQ(a.count, 3u);
  EXPECT_EQ(a.data[4], 1.0f);
  // Negative zero is written as all-zero bytes.
  ASSERT_EQ(FloatArray_resize_fill(&a, 10, -0.0f), 1);
  // The bits are compared because -0.0f == 0.0f holds for either sign.
  for (int i = 3; i < 10; ++i) {
    uint32_t bits;
    std::memcpy(&bits, &a.data[i], 4);
    EXPECT_EQ(bits, 0u) << i;
  }
  // NaN is written as it is.
  ASSERT_EQ(FloatArray_resize_fill(&a, 12, NAN), 1);
  EXPECT_TRUE(std::isnan(a.data[11]));
  PodArray_free(AsPod(&a));

  IntArray b;
  PodArray_init(AsPod(&b));
  ASSERT_EQ(IntArray_resize_fill(&b, 3, 6), 1);
  ASSERT_EQ(IntArray_resize_zero(&b, 37), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b.data[i], 6);
  for (int i = 3; i < 37; ++i) EXPECT_EQ(b.data[i], 0);
  PodArray_free(AsPod(&b));
}

TEST(ArrayFill, FailedFillLeavesTheRecord) {
  IntArray a;
  PodArray_init(AsPod(&a));
  ASSERT_EQ(IntArray_fill(&a, 3, 1), 1);
  // At 4 bytes an element, this count and UINT64_MAX / 2 both overflow a 64-bit byte size, so the
  // calls must return 0 before touching count or data.
  EXPECT_EQ(IntArray_fill(&a, UINT64_MAX, 2), 0);
  EXPECT_EQ(IntArray_resize_fill(&a, UINT64_MAX, 2), 0);
  EXPECT_EQ(IntArray_from_size(&a, UINT64_MAX / 2), 0);
  ASSERT_EQ(a.count, 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a.data[i], 1);
  PodArray_free(AsPod(&a));
}

}  // namespace
}  // namespace brim
