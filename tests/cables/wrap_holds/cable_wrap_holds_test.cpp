// Hold lists: chains with and without heads, the copied samples, and a
// failed growth that keeps the earlier items.
#include <gtest/gtest.h>

#include <vector>

#include "cables/wrap_holds/cable_wrap_holds.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {

TEST(CableWrapHolds, WithoutHeadsEveryItemEndsItsChain) {
  CableWrapHolds h{};
  const float arc[2] = {0.5f, 0.75f};
  const float off[6] = {1, 2, 3, 4, 5, 6};
  // Curve and kind both cycle through 0, 1, 2. The head table is null here, so items of the same
  // curve are not linked to each other.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(CableWrap_holds_add(&h, uint32_t(i % 3), arc, off, 2, uint8_t(i % 3), 0.1f));
  ASSERT_EQ(h.count, 100u);
  ASSERT_EQ(h.sample_count, 200u);
  for (uint64_t i = 0; i < h.count; ++i) {
    EXPECT_EQ(h.next[i], -1);
    EXPECT_EQ(h.first[i], 2 * i);
    EXPECT_EQ(h.kind[i], i % 3 ? 1 : 0);  // any non-zero kind is a push-out
  }
  EXPECT_EQ(h.sample_arc[199], 0.75f);
  // Offsets are packed three floats to a sample: the last of the 200 samples starts at 597, and
  // its z is at 599.
  EXPECT_EQ(h.sample_offset[3 * 199 + 2], 6.0f);
  CableWrap_holds_free(&h);
}

TEST(CableWrapHolds, HeadsChainACurvesItemsFromTheNewest) {
  std::vector<int32_t> head(4, -1);
  CableWrapHolds h{};
  h.head = head.data();
  const float arc[1] = {0.0f};
  const float off[3] = {0, 0, 0};
  const uint32_t curves[] = {2, 1, 2, 2, 0};
  for (uint32_t c : curves) ASSERT_TRUE(CableWrap_holds_add(&h, c, arc, off, 1, 0, 0.3f));
  // Items 0, 2 and 3 belong to curve 2. Each add puts the new item in front, so the chain reads 3,
  // 2, 0 and ends at -1.
  EXPECT_EQ(head[2], 3);
  EXPECT_EQ(h.next[3], 2);
  EXPECT_EQ(h.next[2], 0);
  EXPECT_EQ(h.next[0], -1);
  EXPECT_EQ(head[1], 1);
  EXPECT_EQ(h.next[1], -1);
  EXPECT_EQ(head[3], -1);
  // An item without samples is still an item.
  ASSERT_TRUE(CableWrap_holds_add(&h, 3, nullptr, nullptr, 0, 0, 0.3f));
  EXPECT_EQ(h.samples[5], 0u);
  // With no samples, first still records the sample count at the time of the add, here 5.
  EXPECT_EQ(h.first[5], 5u);
  CableWrap_holds_free(&h);
  // The head table belongs to the caller, so freeing the list leaves the pointer in place.
  EXPECT_EQ(h.head, head.data());
}

TEST(CableWrapHolds, FailedGrowthKeepsEarlierItems) {
  std::vector<float> arc(64, 1.0f), off(3 * 64, 2.0f);
  int refusals = 0;
  // Each round refuses a different allocation of the second add, so the failure lands at
  // successive steps of the growth. Once n exceeds the number of allocations made, nothing is
  // refused and the add must succeed.
  for (uint64_t n = 1; n < 12; ++n) {
    CableWrapHolds h{};
    ASSERT_TRUE(CableWrap_holds_add(&h, 0, arc.data(), off.data(), 64, 0, 0.1f));
    bool ok = false, refused = false;
    {
      test::HeapFailScope fail(n);
      ok = CableWrap_holds_add(&h, 1, arc.data(), off.data(), 64, 0, 0.1f);
      refused = fail.refused();
    }
    EXPECT_EQ(ok, !refused) << n;
    refusals += refused;
    if (!ok) {
      EXPECT_EQ(h.count, 1u) << n;
      EXPECT_EQ(h.sample_count, 64u) << n;
      // The same add is repeated after the failure to show that the list can still grow, and that
      // its new samples start at 64 as if nothing had happened.
      ASSERT_TRUE(CableWrap_holds_add(&h, 1, arc.data(), off.data(), 64, 0, 0.1f)) << n;
    }
    EXPECT_EQ(h.count, 2u);
    EXPECT_EQ(h.first[1], 64u);
    EXPECT_EQ(h.sample_offset[3 * 127], 2.0f);
    EXPECT_EQ(h.sample_arc[127], 1.0f);
    CableWrap_holds_free(&h);
  }
  // Without this check the test would pass even if no round had reached an allocation.
  EXPECT_GT(refusals, 0);
}

}  // namespace
}  // namespace brim
