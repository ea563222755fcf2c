// Batches: allocation limits, which cables emission keeps and how it writes
// them, ids equal on every path, the run limits, emission twice, refused
// allocations leaving the output as it was, and the same bytes at any
// worker count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "cables/attributes/cable_attributes.h"
#include "cables/batch/cable_batch.h"
#include "curves/handle/curves_handle.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {

// The batch starts zeroed, so the destructor can run even if allocation was refused.
struct Batch {
  CableBatch b{};
  ~Batch() { CableBuilder_batch_free(&b); }
};

struct Set {
  Curves c;
  Set() { Curves_init(&c); }
  ~Set() { Curves_free(&c); }
};

// Cable i has counts[i] points at (i, p, 0.5 i) with radius 0.1 + 0.01 p.
void Fill(CableBatch* b) {
  for (uint64_t i = 0; i < b->cable_count; ++i)
    for (uint32_t p = b->point_offsets[i]; p < b->point_offsets[i + 1]; ++p) {
      const uint32_t k = p - b->point_offsets[i];
      b->x[p] = float(i), b->y[p] = float(k), b->z[p] = 0.5f * float(i);
      // Starts at 0.1 and grows slowly, well inside the emission's radius limits, so nothing is
      // clamped unless a test asks for it.
      b->radius[p] = 0.1f + 0.01f * float(k);
      b->pin[p] = float(k % 2);
    }
}

// An output of `curves` two-point curves (with attributes), optionally with
// point ids.
void Output(Curves* c, uint64_t curves, bool ids) {
  // The arrays are sized directly and not through pushes, so the attributes are synced once the
  // sizes are final and before ensure adds the cable columns.
  ASSERT_TRUE(VectorArray_resize(&c->positions, 2 * curves));
  for (uint64_t i = 0; i < 2 * curves; ++i)
    c->positions.x.data[i] = float(i), c->positions.y.data[i] = -1, c->positions.z.data[i] = 0;
  ASSERT_TRUE(FloatArray_resize_fill(&c->radius, 2 * curves, 0.3f));
  ASSERT_TRUE(IntArray_resize_zero(&c->offsets, curves + 1));
  // Runs up to and including `curves`: the extra entry is the end of the last curve.
  for (uint64_t i = 0; i <= curves; ++i) c->offsets.data[i] = int32_t(2 * i);
  ASSERT_TRUE(IntArray_resize_zero(&c->closed, curves));
  ASSERT_TRUE(Curves_sync_attributes(c));
  ASSERT_EQ(CableBuilder_cable_attrs_ensure(c), 1);
  if (ids) {
    ASSERT_EQ(Curves_assign_point_ids(c), 1);
  }
}

// `from` skips the curves that were in the output before, leaving only the appended ids.
std::vector<int64_t> Ids(Curves* c, uint64_t from) {
  CableAttrView v;
  EXPECT_EQ(CableBuilder_cable_attrs_get(c, &v), 1);
  return std::vector<int64_t>(v.id + from, v.id + Curves_curve_count(c));
}

TEST(CableBatch, AllocationLimits) {
  Batch empty;
  // With no cables the counts may be null. No block is allocated, and emitting such a batch
  // succeeds and adds nothing.
  ASSERT_EQ(CableBuilder_batch_alloc(&empty.b, 0, nullptr), 1);
  EXPECT_EQ(empty.b.block, nullptr);
  Set out;
  EXPECT_EQ(CableBuilder_batch_emit(&empty.b, &out.c, 1), 1);
  EXPECT_EQ(out.c.positions.count, 0u);
  struct Case {
    uint64_t cables;
    uint32_t points_each;
    uint32_t last_extra;
    int ok;
  };
  // Two separate limits, each tried at its edge: 200000 cables, and 6000000 points as 2 * 3000000.
  // The 200001 cables hold only 400002 points, so it is the cable count that refuses them.
  for (Case k : {Case{200000, 2, 0, 1}, Case{200001, 2, 0, 0}, Case{2, 3000000, 0, 1}, Case{2, 3000000, 1, 0}}) {
    std::vector<uint32_t> counts(k.cables, k.points_each);
    counts.back() += k.last_extra;
    Batch b;
    EXPECT_EQ(CableBuilder_batch_alloc(&b.b, k.cables, counts.data()), k.ok) << k.cables << " " << k.last_extra;
    if (k.ok) {
      EXPECT_EQ(b.b.point_offsets[k.cables], uint32_t(k.cables * k.points_each));
      // Reads the last cable's entry, so the zero fill has to reach the end of the column.
      EXPECT_EQ(b.b.flat[k.cables - 1], 0.0f);
    } else {
      // A refused allocation leaves the batch empty, with no block to free and no cables to walk.
      EXPECT_EQ(b.b.block, nullptr);
      EXPECT_EQ(b.b.cable_count, 0u);
    }
  }
}

TEST(CableBatch, DroppedCablesLeaveNoTrace) {
  // Cable 1 has a single point and is dropped for that alone.
  const uint32_t counts[] = {3, 1, 4, 3, 3, 5, 2, 4, 3};
  Batch b;
  ASSERT_EQ(CableBuilder_batch_alloc(&b.b, 9, counts), 1);
  Fill(&b.b);
  b.b.used_points = static_cast<uint32_t*>(Heap_calloc(9, sizeof(uint32_t)));
  ASSERT_NE(b.b.used_points, nullptr);
  // 100 is more than any cable has, so the used count must be cut to the cable's own: cable 0
  // still gives 3 points.
  for (uint32_t i = 0; i < 9; ++i) b.b.used_points[i] = 100;
  b.b.used_points[7] = 0;                            // no used point: dropped
  b.b.radius[b.b.point_offsets[8] + 2] = -INFINITY;  // an infinite radius: dropped
  b.b.used_points[3] = 1;                            // one used point: dropped
  b.b.radius[b.b.point_offsets[2] + 1] = NAN;        // cable 2: NaN radius, dropped
  b.b.used_points[5] = 3;                            // cable 5: three of five used...
  b.b.x[b.b.point_offsets[5] + 4] = INFINITY;        // ...so this is ignored
  b.b.radius[b.b.point_offsets[0]] = 0.0f;           // clamped up
  b.b.radius[b.b.point_offsets[4]] = 50000.0f;       // clamped down
  // Zero and negative flat values both become 1 on emission, while 0.25 is kept.
  b.b.flat[0] = -1, b.b.flat[4] = 0.25f, b.b.flat[6] = 0;
  b.b.id[4] = 1234;
  b.b.flags[6] = 9, b.b.slot[6] = 2, b.b.closed[6] = 1;
  Set out;
  // The last argument is the layer given to every emitted cable.
  ASSERT_EQ(CableBuilder_batch_emit(&b.b, &out.c, 3), 1);
  // Kept: cables 0, 4, 5, 6, in that order.
  ASSERT_EQ(Curves_curve_count(&out.c), 4u);
  // Lengths 3, 3, 3 and 2: cable 5 brings only its three used points out of five.
  EXPECT_EQ(std::vector<int32_t>(out.c.offsets.data, out.c.offsets.data + 5), (std::vector<int32_t>{0, 3, 6, 9, 11}));
  // Point 3 opens the second kept curve, and its x of 4 shows that it is cable 4. Point 6 belongs
  // to cable 5 in the same way.
  EXPECT_EQ(out.c.positions.x.data[3], 4.0f);
  EXPECT_EQ(out.c.positions.x.data[6], 5.0f);
  EXPECT_EQ(out.c.radius.data[0], 1e-6f);
  EXPECT_EQ(out.c.radius.data[3], 10000.0f);
  EXPECT_EQ(out.c.closed.data[3], 1);
  CableAttrView v;
  ASSERT_EQ(CableBuilder_cable_attrs_get(&out.c, &v), 1);
  EXPECT_EQ(v.flat[0], 1.0f);
  EXPECT_EQ(v.flat[1], 0.25f);
  EXPECT_EQ(v.flat[3], 1.0f);
  EXPECT_EQ(v.id[1], 1234);
  // A cable without an id is hashed by its place among the kept ones, not by its number in the
  // batch: cable 5 is third, so it gets index 2. Row 1 is left out because it brought its own id,
  // 1234.
  for (int r : {0, 2, 3}) {
    EXPECT_EQ(uint64_t(v.id[r]), CableBuilder_cable_id_hash(17, uint64_t(r))) << r;
    EXPECT_EQ(v.id[r] & 1, 1) << r;
  }
  EXPECT_EQ(v.flags[3], 9);
  EXPECT_EQ(v.slot[3], 2);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(v.layer[c], 3);
  // Fill alternates pins 0, 1, 0 along a cable, so this shows that point values travel with their
  // points.
  EXPECT_EQ(v.pin[1], 1.0f);
  EXPECT_EQ(v.pin[2], 0.0f);
}

TEST(CableBatch, IdsAgreeOnEveryPath) {
  const uint32_t counts[] = {2, 3, 4};
  Batch b;
  ASSERT_EQ(CableBuilder_batch_alloc(&b.b, 3, counts), 1);
  Fill(&b.b);
  b.b.id[1] = 77;
  // Three starting points for the same batch: an empty output, one with five curves, and one that
  // also carries point ids.
  Set fresh, in_place, with_ids;
  Output(&in_place.c, 5, false);
  Output(&with_ids.c, 5, true);
  ASSERT_EQ(CableBuilder_batch_emit(&b.b, &fresh.c, 1), 1);
  ASSERT_EQ(CableBuilder_batch_emit(&b.b, &in_place.c, 1), 1);
  ASSERT_EQ(CableBuilder_batch_emit(&b.b, &with_ids.c, 1), 1);
  const std::vector<int64_t> ids = Ids(&fresh.c, 0);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[1], 77);
  // Equal ids mean that the hash index counts from the batch's first kept cable. Counting from the
  // output's first curve would start at 5 here.
  EXPECT_EQ(Ids(&in_place.c, 5), ids);
  EXPECT_EQ(Ids(&with_ids.c, 5), ids);
  EXPECT_EQ(in_place.c.positions.count, 10u + 9u);
  EXPECT_EQ(with_ids.c.positions.count, 10u + 9u);
  // Past the 10 old points and the 2 of cable 0, this is the third point of cable 1, whose y is 2.
  EXPECT_EQ(in_place.c.positions.y.data[10 + 2 + 2], 2.0f);
  // Twice appends twice.
  ASSERT_EQ(CableBuilder_batch_emit(&b.b, &in_place.c, 1), 1);
  // 5 old curves and 3 for each of the two emissions.
  EXPECT_EQ(Curves_curve_count(&in_place.c), 11u);
}

TEST(CableBatch, RunLimitsLeaveTheOutputAsItWas) {
  Set out;
  // One below the curve limit: two more would make 200001.
  Output(&out.c, 199999, false);
  const uint64_t before = Curves_hash(&out.c);
  const uint32_t counts[] = {2, 2};
  Batch b;
  ASSERT_EQ(CableBuilder_batch_alloc(&b.b, 2, counts), 1);
  Fill(&b.b);
  EXPECT_EQ(CableBuilder_batch_emit(&b.b, &out.c, 1), 0);
  EXPECT_EQ(Curves_hash(&out.c), before);
  // The limit applies to the cables that are kept, and reaching exactly 200000 is allowed.
  b.b.radius[0] = NAN;  // only one kept now: it fits
  EXPECT_EQ(CableBuilder_batch_emit(&b.b, &out.c, 1), 1);
  EXPECT_EQ(Curves_curve_count(&out.c), 200000u);
}

// Round n refuses the n-th heap allocation: a refused emission leaves the
// output byte for byte as it was, a successful one equals the unhindered.
TEST(CableBatch, RefusedAllocationsLeaveTheOutputAsItWas) {
  const uint32_t counts[] = {3, 4, 2};
  Batch b;
  ASSERT_EQ(CableBuilder_batch_alloc(&b.b, 3, counts), 1);
  Fill(&b.b);
  uint64_t input = 0, full = 0;
  {
    Set out;
    Output(&out.c, 4, false);
    input = Curves_hash(&out.c);
    ASSERT_EQ(CableBuilder_batch_emit(&b.b, &out.c, 1), 1);
    // The result of an emission with no refusals, which the rounds below compare against.
    full = Curves_hash(&out.c);
  }
  uint64_t refusals = 0;
  for (uint64_t n = 1; n < 1000; ++n) {
    Set out;
    // Built before the scope opens, so only allocations made by the emission are counted and
    // refused. Each round starts from the same bytes.
    Output(&out.c, 4, false);
    int ok = 0;
    bool refused = false;
    {
      test::HeapFailScope scope(n);
      ok = CableBuilder_batch_emit(&b.b, &out.c, 1);
      refused = scope.refused();
    }
    // No refusal means that the emission finished in fewer than n allocations, so every one has
    // had its turn. The bound of 1000 only stops a runaway loop.
    if (!refused) break;
    ++refusals;
    // An emission may succeed despite a refusal, but then its result must be complete. A partly
    // written output matches neither hash.
    EXPECT_EQ(Curves_hash(&out.c), ok ? full : input) << n;
  }
  // If the scope refused nothing, the loop would end in its first round and the test would pass
  // without checking anything.
  EXPECT_GT(refusals, 0u);
}

TEST(CableBatch, WorkerCountLeavesTheEmittedBytesAlone) {
  std::vector<uint32_t> counts(500);
  for (size_t i = 0; i < counts.size(); ++i) counts[i] = uint32_t(2 + i % 7);
  Batch b;
  ASSERT_EQ(CableBuilder_batch_alloc(&b.b, counts.size(), counts.data()), 1);
  Fill(&b.b);
  // Drops cables 0, 13, 26 and so on, so where a kept cable lands depends on the drops before it.
  // With lengths from 2 to 8, workers cannot find their place from the cable number alone.
  for (size_t i = 0; i < counts.size(); i += 13) b.b.radius[b.b.point_offsets[i]] = NAN;
  uint64_t hashes[2];
  for (int serial = 0; serial < 2; ++serial) {
    const int32_t was = Parallel_set_serial(serial);
    Set out;
    Output(&out.c, 3, false);
    ASSERT_EQ(CableBuilder_batch_emit(&b.b, &out.c, 2), 1);
    hashes[serial] = Curves_hash(&out.c);
    // Puts the earlier setting back so that later tests in the process run as before.
    Parallel_set_serial(was);
  }
  EXPECT_EQ(hashes[0], hashes[1]);
}

}  // namespace
}  // namespace brim
