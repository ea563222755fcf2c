// Instance-set records: resizing with ids, compaction, copies, the count
// limit, the object table and the hash relations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "instancing/instancing_fixtures.h"
#include "instancing/records/instancing_records.h"
#include "runtime/hash/hash.h"
#include "runtime/parallel/parallel.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {

using test::Bits;
using test::Disable;
using test::FakeGeometry;
using test::FakeId;
using test::Sources;
using test::TestSet;
using test::Xs;

// Copies the ids out for comparison; a record without ids gives an empty vector.
std::vector<uint64_t> Ids(const PointsRecord& p) {
  return std::vector<uint64_t>(p.placement_ids.data, p.placement_ids.data + p.placement_ids.count);
}

// Replaces the id array. The list needs one id per point for the record to stay valid. A failed
// ASSERT in here leaves just this helper, not the test that called it.
void GiveIds(PointsRecord* p, std::vector<uint64_t> ids) {
  ASSERT_TRUE(U64Array_resize(&p->placement_ids, ids.size()));
  std::memcpy(p->placement_ids.data, ids.data(), ids.size() * 8);
}

TEST(InstancingRecords, ResizeGrowsIdsFromTheirIndicesWithDefaultPoints) {
  TestSet s(3);
  GiveIds(&s->points, {7, 8, 9});
  ASSERT_TRUE(Instancing_resize(s.get(), 5));
  // Existing ids are kept, and a new point takes its own index as its id: 3 and 4 here.
  EXPECT_EQ(Ids(s->points), (std::vector<uint64_t>{7, 8, 9, 3, 4}));
  for (uint64_t i = 3; i < 5; ++i) {
    const Vec3 p = VectorArray_get(&s->points.positions, i), k = VectorArray_get(&s->points.scales, i),
               n = VectorArray_get(&s->points.normals, i), r = VectorArray_get(&s->points.rotations, i);
    EXPECT_EQ((std::vector<float>{p.x, p.y, p.z, r.x, r.y, r.z}), std::vector<float>(6, 0.0f));
    // Scales default to one and normals to +y, so these arrays cannot simply be zero-filled on
    // growth.
    EXPECT_EQ((std::vector<float>{k.x, k.y, k.z, n.x, n.y, n.z}), (std::vector<float>{1, 1, 1, 0, 1, 0}));
    EXPECT_EQ(BitArray_get(&s->points.enabled, i), 1);
    // -1 marks an instance without a source object.
    EXPECT_EQ(s->source_index.data[i], -1);
  }
  EXPECT_TRUE(Instancing_validate(s.get()));
  ASSERT_TRUE(Instancing_resize(s.get(), 0));
  // Shrinking to nothing also releases the id array, and the set still counts as valid.
  EXPECT_EQ(s->points.placement_ids.data, nullptr);
  EXPECT_TRUE(Instancing_is_valid(s.get()));
}

TEST(InstancingRecords, ResizeToTheSameCountMovesNoRevision) {
  TestSet s(4);
  // A plain struct copy that shares the array pointers of the original; it serves only to remember
  // the revision numbers.
  const PointsRecord before = s->points;
  const uint64_t objects = s->objects_revision;
  ASSERT_TRUE(Instancing_resize(s.get(), 4));
  EXPECT_EQ(s->points.positions_revision, before.positions_revision);
  EXPECT_EQ(s->points.mask_revision, before.mask_revision);
  EXPECT_EQ(s->objects_revision, objects);
}

TEST(InstancingRecords, ResizeZeroExtendsPointAttributes) {
  TestSet s(2);
  // The attribute's count must equal the number of points, 2 at this stage.
  AttributeEntry* e = AttributeTable_add(&s->points.attributes, "w", kAttributeFloat, kPointsDomain, 2, 1);
  ASSERT_NE(e, nullptr);
  static_cast<float*>(e->data)[0] = 5.0f;
  static_cast<float*>(e->data)[1] = 6.0f;
  ASSERT_TRUE(Instancing_resize(s.get(), 4));
  // Look the entry up again instead of carrying the old pointer across the resize, which has to
  // provide room for four values.
  e = AttributeTable_find(&s->points.attributes, "w", kPointsDomain);
  ASSERT_EQ(e->count, 4u);
  const float* w = static_cast<const float*>(e->data);
  EXPECT_EQ((std::vector<float>(w, w + 4)), (std::vector<float>{5, 6, 0, 0}));
}

TEST(InstancingRecords, CountLimit) {
  TestSet s;
  // One above the limit is refused before anything changes, so the set stays empty and valid.
  EXPECT_EQ(Instancing_resize(s.get(), kInstancingMaxCount + 1), 0);
  EXPECT_EQ(s->points.count, 0u);
  EXPECT_TRUE(Instancing_is_valid(s.get()));
  // The limit itself passes the check; what follows is only the allocation,
  // which the failure hook refuses here so no 24 GB are asked for.
  test::HeapFailScope refuse(1);
  // The result is ignored on purpose. A refused allocation proves that the call got past the count
  // check, which is what is being tested.
  Instancing_resize(s.get(), kInstancingMaxCount);
  EXPECT_TRUE(refuse.refused());
}

// The fixture gives point i the x coordinate i, so kept_x lists both the surviving positions and
// their original indices.
struct CompactCase {
  const char* name;
  std::vector<uint64_t> disabled;
  std::vector<float> kept_x;
};

class InstancingCompact : public ::testing::TestWithParam<CompactCase> {};

TEST_P(InstancingCompact, KeepsTheEnabledInOrderWithTheirIdsAttributesAndSources) {
  const CompactCase& c = GetParam();
  TestSet s(5);
  GiveIds(&s->points, {50, 51, 52, 53, 54});
  AttributeEntry* e = AttributeTable_add(&s->points.attributes, "tag", kAttributeInt64, kPointsDomain, 5, 1);
  ASSERT_NE(e, nullptr);
  for (int i = 0; i < 5; ++i) static_cast<int64_t*>(e->data)[i] = 100 + i;
  // The object has to exist before the source indices below refer to entry 0; a reference into an
  // empty table makes the set invalid.
  ASSERT_NE(Instancing_find_or_add_object(s.get(), FakeId(1), FakeGeometry(1), 1), kInstancingNoObject);
  // Odd instances come from object 0 and even ones from none, so a source that fails to move along
  // with its point shows up.
  for (int i = 0; i < 5; ++i) s->source_index.data[i] = i % 2 ? 0 : -1;
  Disable(s.get(), c.disabled);
  const uint64_t positions_before = s->points.positions_revision;
  ASSERT_TRUE(Instancing_compact(s.get()));
  ASSERT_TRUE(Instancing_validate(s.get()));
  EXPECT_EQ(Xs(s->points.positions), c.kept_x);
  std::vector<uint64_t> ids;
  std::vector<int64_t> tags;
  std::vector<int32_t> sources;
  for (float x : c.kept_x) {
    // The original index is read back from x, and the other expected values follow from it: x = 3
    // means id 53, tag 103 and source 0.
    const int i = static_cast<int>(x);
    ids.push_back(50 + i);
    tags.push_back(100 + i);
    sources.push_back(i % 2 ? 0 : -1);
  }
  // With no survivors the id array is not compared.
  if (!c.kept_x.empty()) EXPECT_EQ(Ids(s->points), ids);
  EXPECT_EQ(Sources(s.inst), sources);
  e = AttributeTable_find(&s->points.attributes, "tag", kPointsDomain);
  ASSERT_NE(e, nullptr);
  // The attribute itself survives even when all points go; it then holds zero values.
  ASSERT_EQ(e->count, c.kept_x.size());
  for (uint64_t k = 0; k < e->count; ++k) EXPECT_EQ(static_cast<int64_t*>(e->data)[k], tags[k]);
  EXPECT_EQ(Bits(s->points.enabled), std::vector<int>(c.kept_x.size(), 1));
  // With nothing disabled there is nothing to remove, and the position revision must not move.
  if (c.disabled.empty()) EXPECT_EQ(s->points.positions_revision, positions_before);
}

// The trailing lambda names each test after its case, so the names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, InstancingCompact,
                         ::testing::Values(CompactCase{"all_enabled", {}, {0, 1, 2, 3, 4}},
                                           CompactCase{"some", {1, 3}, {0, 2, 4}},
                                           CompactCase{"first_and_last", {0, 4}, {1, 2, 3}},
                                           CompactCase{"all_disabled", {0, 1, 2, 3, 4}, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InstancingRecords, CompactIsAllOrNothingUnderAllocationFailure) {
  // Allocation n is refused, with n rising by one each turn and a fresh set each time. The loop
  // ends when a run succeeds without meeting the refusal, which means that n has passed the last
  // allocation compaction makes.
  for (uint64_t n = 1;; ++n) {
    TestSet s(6);
    AttributeEntry* e = AttributeTable_add(&s->points.attributes, "w", kAttributeFloat, kPointsDomain, 6, 1);
    ASSERT_NE(e, nullptr);
    Disable(s.get(), {2, 5});
    const uint64_t before = Instancing_hash(s.get());
    int ok;
    bool refused;
    {
      // The scope closes before the checks below, so the refusal can hit compaction alone.
      test::HeapFailScope refuse(n);
      ok = Instancing_compact(s.get());
      refused = refuse.refused();
    }
    ASSERT_TRUE(Instancing_validate(s.get())) << "allocation " << n;
    if (!ok) {
      // A failed call must leave the content as it was, which the hash stands for here.
      EXPECT_EQ(Instancing_hash(s.get()), before) << "allocation " << n;
      continue;
    }
    // Points 2 and 5 are gone. A call may also succeed although an allocation was refused; its
    // result must then be complete, and the loop goes on.
    EXPECT_EQ(Xs(s->points.positions), (std::vector<float>{0, 1, 3, 4}));
    if (!refused) break;
  }
}

TEST(InstancingRecords, CopyOfASetWithoutInstancesKeepsItsObjects) {
  TestSet src;
  ASSERT_EQ(Instancing_find_or_add_object(src.get(), FakeId(1), FakeGeometry(1), 2), 0u);
  ASSERT_EQ(Instancing_find_or_add_object(src.get(), FakeId(2), FakeGeometry(2), 3), 1u);
  src->objects_revision = 41;
  src->points.positions_revision = 9;
  // The target starts with three points, so the copy has to remove them as well as bring in the
  // objects.
  TestSet dst(3);
  ASSERT_TRUE(Instancing_copy(src.get(), dst.get()));
  EXPECT_EQ(dst->points.count, 0u);
  // The source's 9 is not carried over when there are no points to copy, whereas the objects
  // revision of 41 is.
  EXPECT_EQ(dst->points.positions_revision, 1u);
  EXPECT_EQ(dst->object_count, 2u);
  EXPECT_EQ(dst->objects[1].id, FakeId(2));
  EXPECT_EQ(dst->objects[1].weight, 3.0f);
  EXPECT_EQ(dst->objects_revision, 41u);
  EXPECT_TRUE(Instancing_is_valid(dst.get()));
}

TEST(InstancingRecords, CopyIsDeepAndKeepsRevisions) {
  TestSet src(4);
  GiveIds(&src->points, {4, 3, 2, 1});
  // An arbitrary value set by hand, so that a revision counted anew in the copy would not match
  // it.
  src->points.mask_revision = 17;
  TestSet dst;
  ASSERT_TRUE(Instancing_copy(src.get(), dst.get()));
  EXPECT_EQ(Instancing_hash(dst.get()), Instancing_hash(src.get()));
  EXPECT_EQ(dst->points.mask_revision, 17u);
  // Equal content in separate storage.
  EXPECT_NE(dst->points.positions.x.data, src->points.positions.x.data);
  EXPECT_EQ(Ids(dst->points), Ids(src->points));
}

TEST(InstancingRecords, FindOrAddObjectMatchesAndGrows) {
  TestSet s;
  EXPECT_EQ(Instancing_find_or_add_object(s.get(), FakeId(1), FakeGeometry(1), 0.0f), 0u);
  EXPECT_EQ(s->object_capacity, 8u);
  // A weight of zero is stored as 1; the -3 further down is treated the same way.
  EXPECT_EQ(s->objects[0].weight, 1.0f);
  // The same id with another geometry is the same entry; the first geometry stays.
  EXPECT_EQ(Instancing_find_or_add_object(s.get(), FakeId(1), FakeGeometry(2), 5.0f), 0u);
  EXPECT_EQ(s->objects[0].geometry, FakeGeometry(1));
  // A null id matches on geometry, and only among null ids.
  EXPECT_EQ(Instancing_find_or_add_object(s.get(), nullptr, FakeGeometry(1), -3.0f), 1u);
  EXPECT_EQ(s->objects[1].weight, 1.0f);
  EXPECT_EQ(Instancing_find_or_add_object(s.get(), nullptr, FakeGeometry(1), 1.0f), 1u);
  EXPECT_EQ(Instancing_find_or_add_object(s.get(), nullptr, FakeGeometry(3), 2.5f), 2u);
  EXPECT_EQ(s->objects[2].weight, 2.5f);
  EXPECT_EQ(s->objects[2].id_copy, nullptr);
  std::vector<uint64_t> capacities;
  // Ids from 10 up avoid the one already in the table. Starting from 3 entries, the fourth still
  // fits in 8, the ninth forces 16 and the seventeenth forces 32.
  for (uintptr_t k = 10; s->object_count < 17; ++k) {
    ASSERT_NE(Instancing_find_or_add_object(s.get(), FakeId(k), nullptr, 1), kInstancingNoObject);
    if (capacities.empty() || capacities.back() != s->object_capacity) capacities.push_back(s->object_capacity);
  }
  EXPECT_EQ(capacities, (std::vector<uint64_t>{8, 16, 32}));
  EXPECT_EQ(Instancing_find_or_add_object(nullptr, FakeId(1), nullptr, 1), kInstancingNoObject);
}

TEST(InstancingRecords, ObjectTablePrimitives) {
  TestSet s(3);
  // Both pairs carry the same id, which find-or-add would have merged into one entry.
  const ObjectPair pairs[] = {{FakeId(1), FakeGeometry(1)}, {FakeId(1), FakeGeometry(2)}};
  ASSERT_TRUE(Instancing_set_object_table(s.get(), pairs, 2));
  EXPECT_EQ(s->object_count, 2u);  // no deduplication
  s->source_index.data[1] = 1;
  EXPECT_EQ(Instancing_object_at(s.get(), 1), FakeId(1));
  // Instance 0 still has source -1, and index 3 on the next line lies just past the last instance;
  // both give null.
  EXPECT_EQ(Instancing_object_at(s.get(), 0), nullptr);
  EXPECT_EQ(Instancing_object_at(s.get(), 3), nullptr);
  // A null list is refused when the count says there are pairs to read.
  EXPECT_EQ(Instancing_set_object_table(s.get(), nullptr, 2), 0);
  ASSERT_TRUE(Instancing_clear_objects(s.get()));
  // Clearing the table must also reset the instance that pointed at entry 1, or it would refer to
  // an object that is gone.
  EXPECT_EQ(Sources(s.inst), (std::vector<int32_t>{-1, -1, -1}));
  EXPECT_EQ(s->objects, nullptr);
  // An entry holds at least three pointers and a float, 32 bytes in a 64-bit build, so 2^59 of
  // them need at least 2^64 bytes, more than a size can express.
  EXPECT_EQ(Instancing_reserve_objects(s.get(), uint64_t{1} << 59), 0);
}

TEST(InstancingRecords, ValidationCatchesBrokenInvariantsAndNonFiniteValues) {
  TestSet s(20000);
  EXPECT_TRUE(Instancing_validate(s.get()));
  // The bad value sits in the last of 20000 points, so the scan has to reach the very end to find
  // it.
  VectorArray_set(&s->points.normals, 19999, Vec3{0, NAN, 0});
  // The quick check looks at structure and passes; the full one on the next line also reads the
  // values. Each fault is undone before the next, so that one cause is tested at a time.
  EXPECT_TRUE(Instancing_is_valid(s.get()));
  EXPECT_FALSE(Instancing_validate(s.get()));
  VectorArray_set(&s->points.normals, 19999, Vec3{0, 1, 0});
  s->source_index.data[5] = 0;  // no objects
  EXPECT_FALSE(Instancing_is_valid(s.get()));
  s->source_index.data[5] = -1;
  s->points.spatial_index_valid = 1;
  // A spatial index marked valid must belong to the current positions revision.
  s->points.spatial_index_revision = s->points.positions_revision + 1;
  EXPECT_FALSE(Points_is_valid(&s->points));
  s->points.spatial_index_valid = 0;
  // The count no longer matches the arrays, which still hold 20000 values.
  s->points.count = 19999;
  EXPECT_FALSE(Points_is_valid(&s->points));
  s->points.count = 20000;
  EXPECT_FALSE(Instancing_is_valid(nullptr));
}

TEST(InstancingRecords, RevisionsWrapToOne) {
  // The successor of the largest value is 1, not 0: the wrap skips zero.
  EXPECT_EQ(Revision_next(UINT64_MAX), 1u);
  EXPECT_EQ(Revision_next(1), 2u);
  TestSet s(2);
  s->points.positions_revision = UINT64_MAX;
  s->objects_revision = UINT64_MAX;
  // Touching a set advances both the positions and the objects revision.
  Instancing_touch(s.get());
  EXPECT_EQ(s->points.positions_revision, 1u);
  EXPECT_EQ(s->objects_revision, 1u);
}

TEST(InstancingHash, NullRecordsHashToTheArraySeed) {
  // Null is a defined input with one result for all three functions. The number is written out, so
  // a change to it fails here.
  EXPECT_EQ(Points_hash(nullptr), 0x243f6a8885a308d3u);
  EXPECT_EQ(Instancing_hash(nullptr), 0x243f6a8885a308d3u);
  EXPECT_EQ(Instancing_content_signature(nullptr), 0x243f6a8885a308d3u);
}

TEST(InstancingHash, WeightsMoveOnlyTheSignatureAndGeometriesOnlyTheIdentityHash) {
  TestSet s(3);
  ASSERT_EQ(Instancing_find_or_add_object(s.get(), FakeId(1), FakeGeometry(1), 1), 0u);
  s->source_index.data[0] = 0;
  const uint64_t h = Instancing_hash(s.get()), sig = Instancing_content_signature(s.get());
  // The weight enters the signature but not the identity hash. It is put back before the geometry
  // changes, so the second half sees a single difference.
  s->objects[0].weight = 2.0f;
  EXPECT_EQ(Instancing_hash(s.get()), h);
  EXPECT_NE(Instancing_content_signature(s.get()), sig);
  s->objects[0].weight = 1.0f;
  s->objects[0].geometry = FakeGeometry(2);
  EXPECT_NE(Instancing_hash(s.get()), h);
  EXPECT_EQ(Instancing_content_signature(s.get()), sig);
}

TEST(InstancingHash, EveryPerPointArrayEntersAndEqualContentHashesEqual) {
  TestSet a(300), b(300);
  EXPECT_EQ(Instancing_hash(a.get()), Instancing_hash(b.get()));
  EXPECT_EQ(Points_hash(&a->points), Points_hash(&b->points));
  const uint64_t h = Points_hash(&a->points);
  VectorArray* fields[] = {&b->points.positions, &b->points.rotations, &b->points.scales, &b->points.normals};
  // Twelve component arrays are tried, four vectors of three. Each has one value in the middle
  // changed and then restored exactly, so that the next change is again the sole difference from
  // h.
  for (VectorArray* f : fields) {
    for (FloatArray* c : {&f->x, &f->y, &f->z}) {
      const float old = c->data[123];
      c->data[123] = old + 0.5f;
      EXPECT_NE(Points_hash(&b->points), h);
      c->data[123] = old;
    }
  }
  EXPECT_EQ(Points_hash(&b->points), h);
  BitArray_set(&b->points.enabled, 7, 0);
  EXPECT_NE(Points_hash(&b->points), h);
  BitArray_set(&b->points.enabled, 7, 1);
  // Adding ids changes the hash even though no coordinate did; freeing them below brings it back
  // to h.
  ASSERT_TRUE(Points_ensure_placement_ids(&b->points));
  EXPECT_NE(Points_hash(&b->points), h);
  // Source indices enter the identity hash only.
  U64Array_free(&b->points.placement_ids);
  b->source_index.data[0] = -2;
  EXPECT_EQ(Points_hash(&b->points), h);
  EXPECT_NE(Instancing_hash(b.get()), Instancing_hash(a.get()));
}

// The items are hashed side by side; the value must not depend on how many
// workers do it.
TEST(InstancingHash, WorkerCountDoesNotChangeTheHashes) {
  // Large enough to give several workers something to share.
  TestSet s(200000);
  ASSERT_TRUE(Points_ensure_placement_ids(&s->points));
  const uint64_t pooled = Instancing_hash(s.get()), sig = Instancing_content_signature(s.get());
  // The switch is global and returns its former value, which is restored at the end for the tests
  // that follow.
  const int32_t prev = Parallel_set_serial(1);
  EXPECT_EQ(Instancing_hash(s.get()), pooled);
  EXPECT_EQ(Instancing_content_signature(s.get()), sig);
  Parallel_set_serial(prev);
}

TEST(InstancingRecords, PointsSettersResizeAndBumpTheirRevision) {
  PointsRecord p;
  Points_init(&p);
  VectorArray v;
  VectorArray_init(&v);
  ASSERT_TRUE(VectorArray_fill(&v, 4, Vec3{2, 2, 2}));
  // The record is empty, so setting four scales must grow it to four points first.
  ASSERT_TRUE(Points_set_scales(&p, &v));
  EXPECT_EQ(p.count, 4u);
  EXPECT_EQ(p.orientation_revision, 2u);
  EXPECT_EQ(VectorArray_get(&p.scales, 3).y, 2.0f);
  // The arrays that were not set get their defaults, here the +y normal, so the record validates
  // as a whole.
  EXPECT_EQ(VectorArray_get(&p.normals, 3).y, 1.0f);
  EXPECT_TRUE(Points_validate(&p));
  VectorArray_free(&v);
  // The freed array is empty, and setting positions from it shrinks the record to zero points.
  ASSERT_TRUE(Points_set_positions(&p, &v));
  EXPECT_EQ(p.count, 0u);
  Points_free(&p);
}

}  // namespace
}  // namespace brim
