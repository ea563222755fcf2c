// Vector lists and IndexLists: records that own several arrays.
#include <gtest/gtest.h>

#include "runtime/arrays/arrays.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

TEST(VectorLists, ResizeKeepsComponentsInStep) {
  VectorArray v;
  VectorArray_init(&v);
  EXPECT_EQ(VectorArray_length(&v), 0u);
  EXPECT_EQ(VectorArray_length(nullptr), 0u);
  // Resizing one list has to move every component array to the same count, so the test reads the
  // record's own count as well as the counts inside y and z. An index below v.count is then valid
  // in each of them.
  ASSERT_EQ(VectorArray_resize(&v, 10), 1);
  EXPECT_EQ(v.count, 10u);
  EXPECT_EQ(VectorArray_length(&v), 10u);
  EXPECT_EQ(v.y.count, 10u);
  EXPECT_EQ(v.z.count, 10u);
  VectorArray_free(&v);
  EXPECT_EQ(v.count, 0u);
  EXPECT_EQ(v.x.data, nullptr);

  Vector2Array v2;
  Vector2Array_init(&v2);
  ASSERT_EQ(Vector2Array_resize(&v2, 3), 1);
  EXPECT_EQ(v2.y.count, 3u);
  Vector2Array_free(&v2);

  Vector4Array v4;
  Vector4Array_init(&v4);
  ASSERT_EQ(Vector4Array_resize(&v4, 33), 1);
  EXPECT_EQ(v4.w.count, 33u);
  Vector4Array_free(&v4);
}

TEST(VectorLists, FailedResizeLeavesTheListEmpty) {
  VectorArray v;
  VectorArray_init(&v);
  ASSERT_EQ(VectorArray_resize(&v, 5), 1);
  // UINT64_MAX / 2 floats of 4 bytes need more bytes than 64 bits can count, so the request must
  // fail. Failure also drops the five elements held before; it does not fall back to them.
  EXPECT_EQ(VectorArray_resize(&v, UINT64_MAX / 2), 0);
  EXPECT_EQ(v.count, 0u);
  // All three components are checked because a resize that stopped halfway could leave one array
  // with storage and another without.
  for (FloatArray* c : {&v.x, &v.y, &v.z}) {
    EXPECT_EQ(c->data, nullptr);
    EXPECT_EQ(c->count, 0u);
  }
  // Still usable afterwards.
  ASSERT_EQ(VectorArray_resize(&v, 2), 1);
  VectorArray_free(&v);

  Vector2Array v2;
  Vector2Array_init(&v2);
  ASSERT_EQ(Vector2Array_resize(&v2, 5), 1);
  EXPECT_EQ(Vector2Array_resize(&v2, UINT64_MAX), 0);
  EXPECT_EQ(v2.count, 0u);
  EXPECT_EQ(v2.y.data, nullptr);

  Vector4Array v4;
  Vector4Array_init(&v4);
  ASSERT_EQ(Vector4Array_resize(&v4, 5), 1);
  EXPECT_EQ(Vector4Array_resize(&v4, UINT64_MAX), 0);
  EXPECT_EQ(v4.count, 0u);
  EXPECT_EQ(v4.w.data, nullptr);
}

// Three groups built the way engine code builds them: items from the engine heap.
IndexLists MakeGroups() {
  IndexLists l;
  IndexLists_init(&l);
  // Zeroed memory makes each group a valid empty array. items[1] stays in that state, and items[2]
  // starts from it when it is filled.
  l.items = static_cast<IntArray*>(Heap_calloc(3, sizeof(IntArray)));
  l.count = 3;
  // The elements take their own index as value, 0 to 3, which the copy test relies on when it
  // compares data[i] with i.
  EXPECT_EQ(IntArray_from_size(&l.items[0], 4), 1);
  // items[1] stays empty (never allocated)
  IntArray_fill(&l.items[2], 40, 9);
  return l;
}

TEST(IndexLists, CopyIsDeepAndIndependent) {
  IndexLists src = MakeGroups();
  ASSERT_NE(src.items, nullptr);
  IndexLists dst = IndexLists_copy(&src);
  ASSERT_EQ(dst.count, 3u);
  ASSERT_NE(dst.items, src.items);
  ASSERT_EQ(dst.items[0].count, 4u);
  // Both levels must be separate: the array of groups and each group's own data. A copy of the
  // group records alone would pass the counts and fail here.
  EXPECT_NE(dst.items[0].data, src.items[0].data);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(dst.items[0].data[i], i);
  EXPECT_EQ(dst.items[1].count, 0u);
  ASSERT_EQ(dst.items[2].count, 40u);
  EXPECT_EQ(dst.items[2].data[39], 9);
  // Freeing the source leaves the copy whole.
  IndexLists_free(&src);
  EXPECT_EQ(src.items, nullptr);
  EXPECT_EQ(src.count, 0u);
  EXPECT_EQ(dst.items[2].data[0], 9);
  IndexLists_free(&dst);
}

TEST(IndexLists, NullAndEmptySourcesCopyToNothing) {
  IndexLists empty;
  IndexLists_init(&empty);
  // The casts give both list elements one type. A bare nullptr beside a pointer would leave the
  // loop's initializer list without a deducible type.
  for (const IndexLists* src : {static_cast<const IndexLists*>(nullptr), static_cast<const IndexLists*>(&empty)}) {
    IndexLists c = IndexLists_copy(src);
    EXPECT_EQ(c.items, nullptr);
    EXPECT_EQ(c.count, 0u);
  }
  IndexLists_init(nullptr);
  IndexLists_free(nullptr);
}

}  // namespace
}  // namespace brim
