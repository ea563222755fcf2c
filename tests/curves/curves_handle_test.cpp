// The Curves handle through its exports: hash rules, copies, appends,
// bounds, counts; the hash at different worker counts.
#include "curves/handle/curves_handle.h"

#include <gtest/gtest.h>

#include "api/shapeforge.h"
#include "curves_fixtures.h"
#include "runtime/parallel/parallel.h"
#include "support/random.h"

// The copy-failure cases ask for blocks no allocator can give; the
// sanitizer must answer them with null as the C runtime does.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace brim {
namespace {

using test::OwnedCurves;

::Curves* H(Curves* c) { return reinterpret_cast<::Curves*>(c); }

// The second set of fills stores a whole frame for each of the three points, so h0 is taken with
// frames present and the edit to one normal really alters stored data.
TEST(CurvesHash, ARadiusChangesItAStoredFrameDoesNot) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}}};
  ASSERT_TRUE(VectorArray_fill(&c->frame_tangents, 3, Vec3{1, 0, 0}));
  ASSERT_TRUE(VectorArray_fill(&c->frame_normals, 3, Vec3{0, 1, 0}));
  ASSERT_TRUE(VectorArray_fill(&c->frame_binormals, 3, Vec3{0, 0, 1}));
  const uint64_t h0 = Vevuvez_Curves_hash(H(c.get()));
  c->frame_normals.y.data[1] = 0.5f;
  EXPECT_EQ(Vevuvez_Curves_hash(H(c.get())), h0);
  // The radius is edited last, so h0 still serves as the baseline for both comparisons.
  c->radius.data[1] = 2.0f;
  EXPECT_NE(Vevuvez_Curves_hash(H(c.get())), h0);
}

TEST(CurvesHash, SetsThatDifferOnlyInKeepingIdsHashApart) {
  OwnedCurves a{{{{0, 0, 0}, {1, 0, 0}}}};
  OwnedCurves b{{{{0, 0, 0}, {1, 0, 0}}}};
  EXPECT_EQ(Curves_hash(a.get()), Curves_hash(b.get()));
  ASSERT_TRUE(Curves_assign_point_ids(b.get()));
  EXPECT_NE(Curves_hash(a.get()), Curves_hash(b.get()));
  // The next id takes part too.
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}};
  ASSERT_TRUE(Curves_assign_point_ids(c.get()));
  EXPECT_EQ(Curves_hash(b.get()), Curves_hash(c.get()));
  // Both sets hold the same ids and a next id of 2 here. Raising only the counter to 9 means
  // next_point_id alone can account for the difference.
  c->next_point_id = 9;
  EXPECT_NE(Curves_hash(b.get()), Curves_hash(c.get()));
}

TEST(CurvesHash, AnAttributeValueChangesIt) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}};
  AttributeEntry* e = AttributeTable_add(&c->attributes, "w", kAttributeFloat, kCurvesDomainPoint, 2, 0);
  ASSERT_NE(e, nullptr);
  const uint64_t h0 = Curves_hash(c.get());
  // The value is written in place through the entry, so the next hash has to read the attribute's
  // data and not just its name and type.
  static_cast<float*>(e->data)[1] = 3.0f;
  EXPECT_NE(Curves_hash(c.get()), h0);
}

// Builds 200 curves of 600 points, 120000 in all, every second one closed, then hashes the same
// set once in serial mode and once with the earlier setting.
TEST(CurvesHandleWorkerCount, HashDoesNotDependOnTheProcessors) {
  OwnedCurves c;
  VectorArray p;
  VectorArray_init(&p);
  test::Rng rng(7);
  for (int k = 0; k < 200; ++k) {
    // The array is reused, so it is emptied first; otherwise curve k would also carry the points
    // of the curves before it.
    VectorArray_clear(&p);
    for (int i = 0; i < 600; ++i)
      VectorArray_push(&p, Vec3{rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)});
    Curves_add_curve(c.get(), &p, k & 1);
  }
  VectorArray_free(&p);
  ASSERT_TRUE(Curves_assign_point_ids(c.get()));
  // Checked against a value computed serially in this process: the pinned
  // reruns compare it on 1, 2 and 3 processors.
  const int32_t was = Parallel_set_serial(1);
  const uint64_t serial = Curves_hash(c.get());
  // The earlier setting has to return before the second hash, or both sides would be computed
  // serially and the comparison would show nothing.
  Parallel_set_serial(was);
  EXPECT_EQ(Curves_hash(c.get()), serial);
}

TEST(CurvesHandle, CopyKeepsIdsAndHash) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}, {{{1, 0, 0}, {3, 0, 0}}, 1}};
  ASSERT_TRUE(Curves_assign_point_ids(c.get()));
  ::Curves* copy = Vevuvez_Curves_copy(H(c.get()));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Vevuvez_Curves_hash(copy), Vevuvez_Curves_hash(H(c.get())));
  // The two curves meet at (1, 0, 0), yet ids go by point and not by position: four points take
  // four ids, which leaves 4 as the next.
  EXPECT_EQ(reinterpret_cast<Curves*>(copy)->next_point_id, 4u);
  Vevuvez_release_curves(copy);
}

TEST(CurvesHandle, ACopyThatCannotBeMadeIsNull) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}};
  const uint64_t real = c->radius.count;
  // A count of 2^60 makes the radius block too large to allocate, so the copy fails partway
  // through the channels and must give null.
  c->radius.count = uint64_t{1} << 60;
  EXPECT_EQ(Vevuvez_Curves_copy(H(c.get())), nullptr);
  // The true count goes back before c is destroyed, so that Curves_free sees an array that matches
  // its storage.
  c->radius.count = real;
}

// The exported segment count returns curves, 3 here, while the record's own Curves_segment_count
// adds up line segments: 0 for the lone point, 3 for the open curve and 3 for the closed triangle,
// 6 in all.
TEST(CurvesHandle, SegmentCountCountsCurves) {
  OwnedCurves c{{{{0, 0, 0}}}, {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}}, {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 1}};
  EXPECT_EQ(Vevuvez_Curves_segment_count(H(c.get())), 3u);
  EXPECT_EQ(Vevuvez_Curves_point_count(H(c.get())), 8u);
  EXPECT_EQ(Curves_segment_count(c.get()), 6u);
}

TEST(CurvesHandle, AppendToItselfDoublesTheCurves) {
  ::Curves* h = nullptr;
  {
    OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}};
    // The handle is a copy that outlives c, so the append works on a set that came from the export
    // and is released through it.
    h = Vevuvez_Curves_copy(H(c.get()));
  }
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Vevuvez_Curves_append(h, h), 1);
  EXPECT_EQ(Vevuvez_Curves_segment_count(h), 2u);
  EXPECT_EQ(Vevuvez_Curves_native(h), static_cast<void*>(h));
  Vevuvez_release_curves(h);
}

TEST(CurvesHandle, BoundsWriteOnlyTheOutputsGiven) {
  OwnedCurves c{{{{-1, 2, 3}, {4, -5, 6}}}};
  float lo_x = 0, hi_z = 0;
  // Asks for the first and last of the six outputs only. The box runs from (-1, -5, 3) to (4, 2,
  // 6), so a mix-up in the order of the outputs would show.
  EXPECT_EQ(Vevuvez_Curves_bounds(H(c.get()), &lo_x, nullptr, nullptr, nullptr, nullptr, &hi_z), 1);
  EXPECT_EQ(lo_x, -1.0f);
  EXPECT_EQ(hi_z, 6.0f);
  EXPECT_EQ(Vevuvez_Curves_bounds(H(c.get()), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  Vevuvez_release_curves(nullptr);
}

}  // namespace
}  // namespace brim
