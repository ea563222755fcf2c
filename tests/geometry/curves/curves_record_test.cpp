// The curve set record: initialisation, release, curve count.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "geometry/curves/curves.h"
#include "runtime/heap/heap.h"

namespace brim::test {
namespace {

// Takes a curve set record through its life: initialise, fill, drop the caches, release and
// initialise again. A shared filler gives the record heap memory to release, and a byte scan then
// shows whether the record was cleared. The curve count follows from the offsets array, so the
// tests change the count by replacing the offsets.
bool All_zero(const void* p, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (b[i]) return false;
  }
  return true;
}

void Set_offsets(Curves* c, const std::vector<int32_t>& offsets) {
  // Curves_init leaves a 0 in the array; without this free, {0, 4} would become {0, 0, 4} and
  // count one curve too many. An empty list leaves no offsets at all.
  PodArray_free(AsPod(&c->offsets));
  for (int32_t o : offsets) ASSERT_TRUE(IntArray_push(&c->offsets, o));
}

// Every owned part of a set filled: channels, frames, attributes, ids and a
// built arc-length cache.
void Fill_everything(Curves* c) {
  const uint64_t n = 5;
  ASSERT_TRUE(VectorArray_resize(&c->positions, n));
  ASSERT_TRUE(FloatArray_fill(&c->radius, n, 1.0f));
  ASSERT_TRUE(FloatArray_fill(&c->roll, n, 0.0f));
  ASSERT_TRUE(VectorArray_resize(&c->normals, n));
  ASSERT_TRUE(VectorArray_resize(&c->colors, n));
  ASSERT_TRUE(VectorArray_resize(&c->frame_tangents, n));
  ASSERT_TRUE(VectorArray_resize(&c->frame_normals, n));
  ASSERT_TRUE(VectorArray_resize(&c->frame_binormals, n));
  // The element count follows the domain: one value for each of the 5 points here, and one for
  // each of the 2 curves in the next table entry.
  ASSERT_NE(AttributeTable_add(&c->attributes, "width", kAttributeFloat, kCurvesDomainPoint, n, 1),
            nullptr);
  ASSERT_NE(AttributeTable_add(&c->attributes, "id", kAttributeInt64, kCurvesDomainCurve, 2, 1),
            nullptr);
  // Curve 0 owns points 0 to 2 and curve 1 points 3 and 4; the last offset equals the 5 points
  // resized above.
  Set_offsets(c, {0, 3, 5});
  ASSERT_TRUE(IntArray_push(&c->closed, 1));
  ASSERT_TRUE(IntArray_push(&c->closed, 0));
  ASSERT_TRUE(IntArray_from_size(&c->point_ids, n));
  c->next_point_id = uint32_t(n);

  // The cache is put together by hand from heap blocks. Once it is stored in the record at the
  // end, the record owns it and Curves_free or Curves_free_caches releases it.
  auto* cache = static_cast<ArcLengthCache*>(Heap_calloc(1, sizeof(ArcLengthCache)));
  ASSERT_NE(cache, nullptr);
  cache->curves = static_cast<ArcLengthCurve*>(Heap_calloc(2, sizeof(ArcLengthCurve)));
  cache->curve_count = 2;
  cache->lengths = static_cast<float*>(Heap_calloc(6, sizeof(float)));
  cache->length_count = 6;
  cache->curve_starts = static_cast<float*>(Heap_calloc(3, sizeof(float)));
  c->arc_length_cache = cache;
}

TEST(CurvesRecord, InitHoldsOneOffsetAndZeroCurves) {
  Curves c;
  // Over zeroed memory, a field that init forgot could pass as zero by chance.
  std::memset(&c, 0xab, sizeof(c));  // init must not read earlier contents
  Curves_init(&c);
  ASSERT_EQ(c.offsets.count, 1u);
  EXPECT_EQ(c.offsets.data[0], 0);
  EXPECT_EQ(Curves_curve_count(&c), 0u);
  EXPECT_EQ(VectorArray_length(&c.positions), 0u);
  EXPECT_EQ(c.closed.count, 0u);
  EXPECT_EQ(c.point_ids.count, 0u);
  EXPECT_EQ(c.next_point_id, 0u);
  EXPECT_EQ(c.arc_length_cache, nullptr);
  EXPECT_EQ(c.attributes.count, 0u);
  // The version starts at 1, so an init that merely zeroed the record would fail here.
  EXPECT_EQ(c.attributes.version, 1u);
  Curves_free(&c);
}

TEST(CurvesRecord, CurveCountIsOffsetsMinusOne) {
  struct Case {
    std::vector<int32_t> offsets;
    uint64_t curves;
  };
  // No offsets must give 0 rather than 0 - 1 wrapped round in an unsigned type. Four equal offsets
  // are three curves without points.
  const Case cases[] = {
      {{}, 0}, {{0}, 0}, {{0, 4}, 1}, {{0, 3, 5}, 2}, {{0, 0, 0, 0}, 3},
  };
  for (const Case& k : cases) {
    Curves c;
    Curves_init(&c);
    Set_offsets(&c, k.offsets);
    EXPECT_EQ(Curves_curve_count(&c), k.curves) << k.offsets.size() << " offsets";
    Curves_free(&c);
  }
  EXPECT_EQ(Curves_curve_count(nullptr), 0u);
}

TEST(CurvesRecord, FreeReleasesEverythingAndLeavesTheRecordZero) {
  Curves c;
  Curves_init(&c);
  Fill_everything(&c);
  Curves_free(&c);
  // The offsets go too: unlike a fresh record, a released one has not even the leading 0, and the
  // count must still be 0.
  EXPECT_TRUE(All_zero(&c, sizeof(c)));
  EXPECT_EQ(Curves_curve_count(&c), 0u);
  Curves_free(&c);  // a zeroed set frees nothing
  EXPECT_TRUE(All_zero(&c, sizeof(c)));
  Curves_free(nullptr);
  Curves_init(nullptr);
}

TEST(CurvesRecord, SetCanBeInitialisedAgainAfterFree) {
  Curves c;
  Curves_init(&c);
  Fill_everything(&c);
  Curves_free(&c);
  Curves_init(&c);
  EXPECT_EQ(c.offsets.count, 1u);
  EXPECT_EQ(Curves_curve_count(&c), 0u);
  Curves_free(&c);
}

TEST(CurvesRecord, FreeCachesDropsOnlyTheCache) {
  Curves c;
  Curves_init(&c);
  Fill_everything(&c);
  Curves_free_caches(&c);
  EXPECT_EQ(c.arc_length_cache, nullptr);
  EXPECT_EQ(Curves_curve_count(&c), 2u);
  EXPECT_EQ(VectorArray_length(&c.positions), 5u);
  Curves_free_caches(&c);  // no cache: nothing to do
  Curves_free_caches(nullptr);
  Curves_free(&c);
}

}  // namespace
}  // namespace brim::test
