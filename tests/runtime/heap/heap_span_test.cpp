// Large blocks, the span cache and its retention limit, and regions.
#include "runtime/heap/heap.h"

#if !BRIM_HEAP_SYSTEM

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "runtime/heap/heap_internal.h"

namespace brim {
namespace {

// Exercises large blocks at three levels: the plan that sizes them, the per-heap cache that keeps
// freed spans, and the regions that hand out 64 KiB units. A total of up to 2 MiB comes from a
// region, a larger one from a system span. A freed span goes into its heap's cache until the
// retention limit pushes it out. Tests that need exact counters create a heap of their own,
// because the thread's heap can carry spans over from earlier tests.
constexpr size_t KiB = 1024;
constexpr size_t MiB = 1024 * 1024;

TEST(HeapSpans, LargeBlockPlans) {
  struct Case {
    size_t size;
    bool grow;
    size_t units;
    size_t commit;
    size_t reserve;
  };
  // A non-zero units means a region span and reserve is then 0; units 0 means a system span of
  // reserve bytes. 100000 grown has a total of 100128, twice that is 200256, and this takes 4
  // units of 65536. At a 2 MiB total growing no longer doubles the units, which stay at 32. The
  // first grown system span shows a floor of 16 MiB, as twice its total is only just over 4 MiB.
  const Case cases[] = {
      // 16385 rounds to 18432, plus the header, to 20 KiB.
      {16385, false, 1, 20 * KiB, 0},
      // Grown blocks reserve twice their total.
      {16385, true, 1, 20 * KiB, 0},
      {100000, true, 4, 110592, 0},
      // Past 256 KiB the reservation wish is an eighth larger.
      {300000, false, 6, 331776, 0},
      // A total of exactly 2 MiB still comes from a region...
      {2 * MiB - 128, false, 32, 2 * MiB, 0},
      {2 * MiB - 128, true, 32, 2 * MiB, 0},
      // ...one byte more is a system span.
      {2 * MiB - 127, false, 0, 2 * MiB + 4 * KiB, Heap_round_up(2 * MiB + 1 + (2 * MiB + 1) / 8, 64 * KiB)},
      {2 * MiB - 127, true, 0, 2 * MiB + 4 * KiB, 16 * MiB},
      {20 * MiB, true, 0, 20 * MiB + 4 * KiB, Heap_round_up(2 * (20 * MiB + 128), 64 * KiB)},
  };
  for (const Case& c : cases) {
    HeapLargePlan plan;
    ASSERT_TRUE(Heap_large_plan(c.size, c.grow, &plan));
    // The header takes 128 bytes, and total counts it before any rounding.
    EXPECT_EQ(plan.total, c.size + 128) << c.size;
    EXPECT_EQ(plan.units, c.units) << c.size << " grow " << c.grow;
    EXPECT_EQ(plan.commit, c.commit) << c.size << " grow " << c.grow;
    EXPECT_EQ(plan.reserve, c.reserve) << c.size << " grow " << c.grow;
  }
  HeapLargePlan plan;
  // The total must stay below 2^62: this size plus the header is exactly 2^62 and is refused, one
  // byte less passes.
  EXPECT_FALSE(Heap_large_plan((size_t{1} << 62) - 128, false, &plan));
  EXPECT_TRUE(Heap_large_plan((size_t{1} << 62) - 129, false, &plan));
  EXPECT_EQ(Heap_alloc(SIZE_MAX), nullptr);
  // Adding the 128-byte header here would wrap to 27, so an unchecked sum would look like a tiny
  // request.
  EXPECT_EQ(Heap_alloc(SIZE_MAX - 100), nullptr);
}

TEST(HeapSpans, TwoMebibyteTotalIsTheRegionLimit) {
  void* region_block = Heap_alloc(2 * MiB - 128);
  void* system_block = Heap_alloc(2 * MiB - 127);
  ASSERT_NE(region_block, nullptr);
  ASSERT_NE(system_block, nullptr);
  const HeapPage* r = Heap_page_of(region_block);
  const HeapPage* s = Heap_page_of(system_block);
  EXPECT_EQ(r->system, 0);
  EXPECT_EQ(r->reserved, 2 * MiB);
  EXPECT_EQ(s->system, 1);
  EXPECT_GE(s->reserved, 2 * MiB + 64 * KiB);
  EXPECT_EQ(s->origin, s);
  for (const HeapPage* span : {r, s}) {
    EXPECT_EQ(span->tag, kHeapTagLarge);
    EXPECT_EQ(span->span_state, kSpanLive);
    EXPECT_EQ(span->owner_heap, Heap_thread_heap());
  }
  Heap_free(region_block);
  Heap_free(system_block);
  EXPECT_EQ(r->tag, kHeapTagFree);
}

TEST(HeapSpans, SmallestLargeBlockTakesOneUnit) {
  // In a heap of its own the span comes fresh, so its geometry is exact.
  ThreadHeap* heap = Heap_create();
  ASSERT_NE(heap, nullptr);
  auto* p = static_cast<unsigned char*>(Heap_alloc_large(heap, 16385, false, false));
  ASSERT_NE(p, nullptr);
  const HeapPage* span = Heap_page_of(p);
  EXPECT_EQ(span->owner_heap, heap);
  EXPECT_EQ(span->system, 0);
  EXPECT_GE(span->reserved, 64 * KiB);
  EXPECT_GE(span->committed, 20 * KiB);
  EXPECT_EQ(span->dirty_limit, span->committed);
  // used_bytes counts the bytes asked for, while retained_bytes below counts committed memory, so
  // the two differ for the same span.
  EXPECT_EQ(heap->used_bytes, 16385u);
  std::memset(p, 1, 16385);
  Heap_free(p);
  EXPECT_EQ(heap->used_bytes, 0u);
  // The header is read after the free; that works because a retained span keeps its memory
  // committed.
  EXPECT_EQ(heap->retained_bytes.load(), span->committed);
  EXPECT_EQ(span->span_state, kSpanRetained);
}

TEST(HeapSpans, BinEdges) {
  struct Case {
    uint64_t bytes;
    unsigned bin;
  };
  // Region bins split each doubling above 16 KiB in eight and include their upper edge: 32768 ends
  // bin 7 and 32769 opens bin 8. Sizes up to 16 KiB share bin 0, and 55 is the last bin.
  const Case region[] = {{4096, 0},      {16384, 0},      {16385, 0},       {20480, 1}, {32768, 7},
                         {32769, 8},     {65536, 15},     {65537, 16},      {2 * MiB, 55}, {2 * MiB + 1, 55}};
  for (const Case& c : region) EXPECT_EQ(Heap_region_bin(c.bytes), c.bin) << c.bytes;
  // System bins split each doubling in four and include their lower edge: 3 MiB is two quarter
  // steps past 2 MiB, hence 56 + 2 = 58. Sizes outside the range clamp to 56 or 163.
  const Case system[] = {{2 * MiB - 1, 56}, {2 * MiB, 56},  {3 * MiB, 58},   {4 * MiB - 1, 59},
                         {4 * MiB, 60},     {uint64_t{1} << 47, 160}, {(uint64_t{1} << 48) - 1, 163},
                         {uint64_t{1} << 48, 163}};
  for (const Case& c : system) EXPECT_EQ(Heap_system_bin(c.bytes), c.bin) << c.bytes;
  // The last step compares 2 MiB with a size past it, so the clamped end is covered too.
  for (uint64_t c = 4096; c <= 2 * MiB; c += 4096) ASSERT_LE(Heap_region_bin(c), Heap_region_bin(c + 4096)) << c;
}

TEST(HeapSpans, FreedSpansAreReusedAndBorrowedByOtherHeaps) {
  void* p = Heap_alloc(777777);
  ASSERT_NE(p, nullptr);
  Heap_free(p);
  void* q = Heap_alloc(777777);
  EXPECT_EQ(q, p);
  Heap_free(q);
  // A heap with an empty cache borrows a span and stamps it as its own.
  auto retained_everywhere = [] {
    uint64_t sum = 0;
    const uint32_t n = g_heap.table_count.load();
    for (uint32_t i = 0; i < n; ++i) sum += g_heap.table[i].load()->retained_bytes.load();
    return sum;
  };
  const uint64_t before = retained_everywhere();
  ThreadHeap* other = Heap_create();
  void* r = Heap_alloc_large(other, 777777, false, false);
  ASSERT_NE(r, nullptr);
  // The borrowed span has left the retained count of the heap that cached it, which shows that no
  // fresh span was used.
  EXPECT_LT(retained_everywhere(), before);
  EXPECT_EQ(Heap_page_of(r)->owner_heap, other);
  Heap_free(r);
  // Freeing does not send a borrowed span back to its former heap; it stays in the borrower's
  // cache.
  EXPECT_EQ(Heap_page_of(r)->owner_heap, other);
  EXPECT_EQ(Heap_page_of(r)->span_state, kSpanRetained);
}

// Spans whose sizes keep growing cannot serve each other, so every free
// leaves one more span in the cache.
TEST(HeapSpans, RetentionKeepsTheLimitAndAtMostEightDecommittedSystemSpans) {
  ThreadHeap* heap = Heap_create();
  ASSERT_NE(heap, nullptr);
  std::vector<HeapPage*> spans;
  double size = 3.0 * MiB;
  // A system span reserves about an eighth more than its total, so a step of 1.2 outgrows the
  // previous one. The sizes run from 3 to about 96 MiB and add up to about 560 MiB, well past the
  // limit.
  for (int i = 0; i < 20; ++i, size *= 1.2) {
    void* p = Heap_alloc_large(heap, static_cast<size_t>(size), false, false);
    ASSERT_NE(p, nullptr);
    HeapPage* span = Heap_page_of(p);
    ASSERT_EQ(span->system, 1);
    ASSERT_EQ(span->owner_heap, heap);
    spans.push_back(span);
    Heap_free(p);
    const uint64_t floor = uint64_t{256} * MiB;
    // Each block is freed before the next is taken, so the peak is one block, at most about 96
    // MiB. An eighth more is 108 MiB, and the 256 MiB floor decides throughout.
    const uint64_t grown = heap->peak_used + heap->peak_used / 8;
    EXPECT_LE(heap->retained_bytes.load(), floor > grown ? floor : grown) << i;
    EXPECT_LE(heap->decommitted_count, kHeapDecommittedKept) << i;
  }
  EXPECT_GT(heap->retained_bytes.load(), uint64_t{128} * MiB);
  EXPECT_EQ(heap->decommitted_count, kHeapDecommittedKept);
  // The newest spans keep their memory; evicted ones shrink to a page.
  EXPECT_EQ(spans.back()->span_state, kSpanRetained);
  unsigned decommitted = 0;
  for (HeapPage* span = heap->decommitted_head; span; span = span->span_next) {
    // The one page left holds the header with the list links, which this walk itself reads.
    EXPECT_EQ(span->committed, 4096u);
    EXPECT_LE(span->dirty_limit, 4096u);
    EXPECT_EQ(span->system, 1);
    ++decommitted;
  }
  EXPECT_EQ(decommitted, kHeapDecommittedKept);
  uint64_t retained = 0;
  for (HeapPage* span = heap->retained_head; span; span = span->span_next) retained += span->committed;
  // The counter must equal the committed bytes on the retained list, or the limit would be applied
  // to a wrong sum.
  EXPECT_EQ(retained, heap->retained_bytes.load());
}

TEST(HeapSpans, RetentionFollowsThePeakAndRegionSpansGoHome) {
  ThreadHeap* heap = Heap_create();
  ASSERT_NE(heap, nullptr);
  constexpr int kBlocks = 300;
  std::vector<void*> blocks;
  for (int i = 0; i < kBlocks; ++i) {
    void* p = Heap_alloc_large(heap, 1 * MiB, false, false);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(Heap_page_of(p)->system, 0);
    blocks.push_back(p);
  }
  uint64_t committed = 0;
  for (void* p : blocks) committed += Heap_page_of(p)->committed;
  // All 300 blocks are live at once, so the limit becomes 337.5 MiB. At 1 MiB plus 4 KiB each the
  // spans commit about 301 MiB, which fits.
  EXPECT_EQ(heap->peak_used, uint64_t{kBlocks} * MiB);
  for (void* p : blocks) Heap_free(p);
  // 1.125 x the peak exceeds the floor, so everything stays.
  EXPECT_EQ(heap->retained_bytes.load(), committed);

  // Once the peak has lapsed the floor applies again.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  // Sleeping changes nothing in the heap by itself; this round trip makes it apply the lower
  // limit.
  void* p = Heap_alloc_large(heap, 1 * MiB, false, false);
  Heap_free(p);
  EXPECT_LE(heap->retained_bytes.load(), uint64_t{256} * MiB);
  // Eviction should stop just below the floor: at 1028 KiB each, 255 spans fit in 256 MiB. This
  // bound catches a trim that drops far too much.
  EXPECT_GT(heap->retained_bytes.load(), uint64_t{250} * MiB);
  // The oldest spans went back to their regions.
  const HeapPage* oldest = Heap_page_of(blocks[0]);
  // The oldest span is compared by address and not read, as it no longer belongs to this heap.
  for (HeapPage* span = heap->retained_head; span; span = span->span_next) ASSERT_NE(span, oldest);
  EXPECT_EQ(heap->retained_tail->span_next, nullptr);
}

TEST(HeapSpans, SecondEmptyRegionIsReleased) {
  HeapRegion* ra = nullptr;
  HeapRegion* rb = nullptr;
  // Unit 0 of a region is not handed out, so this asks for all the rest and only an entirely empty
  // region can serve it. Two such blocks must lie in different regions.
  void* a = Heap_region_alloc(kHeapRegionUnits - 1, &ra);
  void* b = Heap_region_alloc(kHeapRegionUnits - 1, &rb);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(ra, rb);
  EXPECT_EQ(a, ra->base + kHeapUnit);
  uint32_t regions = 0;
  uint32_t spare = 0;
  Heap_region_census(&regions, &spare);
  const uint32_t before = regions;
  // A spare left by earlier tests would have been used up by the two requests above.
  EXPECT_EQ(spare, 0u);

  Heap_region_free(ra, a, kHeapRegionUnits - 1, 0);
  Heap_region_census(&regions, &spare);
  EXPECT_EQ(regions, before);
  EXPECT_EQ(spare, 1u);
  Heap_region_free(rb, b, kHeapRegionUnits - 1, 0);
  Heap_region_census(&regions, &spare);
  // With ra already kept as the spare, rb is released, so rb must not be used from here on.
  EXPECT_EQ(regions, before - 1);
  EXPECT_EQ(spare, 1u);

  // The kept spare serves the next request without a new reservation.
  HeapRegion* rc = nullptr;
  void* c = Heap_region_alloc(kHeapRegionUnits - 1, &rc);
  EXPECT_EQ(rc, ra);
  Heap_region_census(&regions, &spare);
  EXPECT_EQ(regions, before - 1);
  EXPECT_EQ(spare, 0u);
  Heap_region_free(rc, c, kHeapRegionUnits - 1, 0);
}

TEST(HeapSpans, RegionUnitsAreFirstFitFromTheHint) {
  HeapRegion* r1 = nullptr;
  HeapRegion* r2 = nullptr;
  HeapRegion* r3 = nullptr;
  // Fill a region but for a hole, then check the hole is found again.
  void* whole = Heap_region_alloc(kHeapRegionUnits - 1, &r1);
  ASSERT_NE(whole, nullptr);
  // The whole block starts at unit 1, so offset 100 is unit 101 and the hole covers units 101 to
  // 105.
  Heap_region_free(r1, static_cast<char*>(whole) + 100 * kHeapUnit, 5, 0);
  EXPECT_EQ(r1->free_units, 5u);
  EXPECT_EQ(r1->hint, 101u);
  void* three = Heap_region_alloc(3, &r2);
  if (r2 != r1) {
    // An older region had room first; the hole cannot be observed here.
    Heap_region_free(r2, three, 3, 0);
    // The hole is free already, so only the parts on either side go back: units 1 to 100, then 106
    // to the end.
    Heap_region_free(r1, whole, 100, 0);
    Heap_region_free(r1, static_cast<char*>(whole) + 105 * kHeapUnit, kHeapRegionUnits - 106, 0);
    GTEST_SKIP() << "needs a process whose regions are all full or new";
  }
  EXPECT_EQ(three, r1->base + 101 * kHeapUnit);
  // Three units from 101 end at 103, so the next search starts at 104, where the last two units of
  // the hole fit the request below.
  EXPECT_EQ(r1->hint, 104u);
  void* two = Heap_region_alloc(2, &r3);
  EXPECT_EQ(r3, r1);
  EXPECT_EQ(two, r1->base + 104 * kHeapUnit);
  EXPECT_EQ(r1->free_units, 0u);
  // The four frees cover 100, 3, 2 and kHeapRegionUnits - 106 units, together kHeapRegionUnits -
  // 1, so each unit goes back exactly once.
  Heap_region_free(r1, r1->base + kHeapUnit, 100, 0);
  Heap_region_free(r1, three, 3, 0);
  Heap_region_free(r1, two, 2, 0);
  Heap_region_free(r1, r1->base + 106 * kHeapUnit, kHeapRegionUnits - 106, 0);
}

}  // namespace
}  // namespace brim

#endif  // !BRIM_HEAP_SYSTEM
