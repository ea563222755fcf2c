/*
 * Builds attribute tables, copies them with AttributeTable_copy and checks that the result is
 * equal in content but shares no memory with its source. Fill_source supplies a varied source, and
 * Expect_same does the comparison for most of the tests. The contract exercised is that a copy
 * replaces whatever the destination held, owns all its data, and on failure leaves the destination
 * untouched down to its pointers. Null, self, empty and zeroed-slot sources each have their own
 * expected result.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "attribute_fixture.h"

namespace brim {
namespace {

// A source with a named, a hashed, an empty-named and an element-less entry.
void Fill_source(AttributeTable* t) {
  AttributeEntry* a = AttributeTable_add(t, "thickness", kAttributeFloat, 1, 5, 1);
  for (int i = 0; i < 5; ++i) static_cast<float*>(a->data)[i] = 0.5f * static_cast<float>(i);
  // The versions 77 and 1234 are written directly, so a copy that numbered its entries or its
  // table afresh would not match them.
  a->version = 77;
  AttributeEntry* b = AttributeTable_add_by_hash(t, 0xabc, kAttributeInt64, 3, 2, 1);
  // Only the middle element is set. The others keep the zero that the add gave them, so the
  // expected contents are fully determined.
  static_cast<int64_t*>(b->data)[1] = -9;
  ASSERT_NE(AttributeTable_add(t, "", kAttributeBool, 4, 3, 1), nullptr);
  ASSERT_NE(AttributeTable_add(t, "later", kAttributeFloat4, 5, 0, 4), nullptr);
  t->version = 1234;
}

// Compares two tables by content and demands separate storage for names and data. Ownership and
// capacity are left out, since they may differ between equal tables: a borrowed source entry
// becomes an owned one in the copy.
void Expect_same(const AttributeTable* a, const AttributeTable* b) {
  ASSERT_EQ(a->count, b->count);
  EXPECT_EQ(a->version, b->version);
  for (uint64_t i = 0; i < a->count; ++i) {
    SCOPED_TRACE(i);
    const AttributeEntry& x = a->entries[i];
    const AttributeEntry& y = b->entries[i];
    EXPECT_EQ(x.name_hash, y.name_hash);
    EXPECT_EQ(x.type, y.type);
    EXPECT_EQ(x.domain, y.domain);
    EXPECT_EQ(x.components, y.components);
    EXPECT_EQ(x.count, y.count);
    EXPECT_EQ(x.version, y.version);
    EXPECT_EQ(x.name_length, y.name_length);
    EXPECT_EQ(x.name == nullptr, y.name == nullptr);
    if (x.name != nullptr && y.name != nullptr) {
      EXPECT_STREQ(x.name, y.name);
      EXPECT_NE(x.name, y.name);
    }
    // The byte count comes from the source entry. It is used only when both data pointers are set,
    // so element-less entries never reach memcmp.
    const uint64_t bytes = x.count * Attribute_element_size(x.type, x.components);
    EXPECT_EQ(x.data == nullptr, y.data == nullptr);
    if (x.data != nullptr && y.data != nullptr) {
      EXPECT_NE(x.data, y.data);
      EXPECT_EQ(std::memcmp(x.data, y.data, bytes), 0);
    }
  }
  EXPECT_EQ(AttributeTable_hash(a), AttributeTable_hash(b));
}

TEST(AttributeCopy, DeepCopyReplacesDestination) {
  ScopedTable src, dst;
  Fill_source(src.get());
  // An entry that the source lacks is put in the destination first, to show that copying replaces
  // the table and does not merge into it.
  ASSERT_NE(AttributeTable_add(dst.get(), "old", kAttributeFloat3, 1, 100, 3), nullptr);
  ASSERT_EQ(AttributeTable_copy(src.get(), dst.get()), 1);
  Expect_same(src.get(), dst.get());
  // Four entries fit in 8 slots, the smallest capacity a table allocates.
  EXPECT_EQ(dst->capacity, 8u);
  for (uint64_t i = 0; i < dst->count; ++i) EXPECT_EQ(dst->entries[i].owned, 1u);
  EXPECT_EQ(AttributeTable_find(dst.get(), "old", 1), nullptr);

  // Independent storage: changing the copy leaves the source alone.
  static_cast<float*>(dst->entries[0].data)[0] = 99;
  EXPECT_EQ(static_cast<float*>(src->entries[0].data)[0], 0.0f);
}

TEST(AttributeCopy, BorrowedSourceDataBecomesOwned) {
  int64_t buffer[3] = {10, 20, 30};
  ScopedTable src, dst;
  // Adding with a count of 0 allocates no data, so pointing the entry at the stack buffer
  // afterwards loses nothing. With owned at 0, freeing the source leaves the buffer alone.
  AttributeEntry* e = AttributeTable_add(src.get(), "ids", kAttributeInt64, 6, 0, 1);
  ASSERT_NE(e, nullptr);
  e->data = buffer;
  e->count = 3;
  e->owned = 0;
  ASSERT_EQ(AttributeTable_copy(src.get(), dst.get()), 1);
  ASSERT_EQ(dst->count, 1u);
  EXPECT_EQ(dst->entries[0].owned, 1u);
  EXPECT_NE(dst->entries[0].data, static_cast<void*>(buffer));
  EXPECT_EQ(std::memcmp(dst->entries[0].data, buffer, sizeof(buffer)), 0);
}

TEST(AttributeCopy, LargeDataWorkerCount) {
  ScopedTable src, dst;
  // 6 MiB of 16-byte elements is 393216, and the 3 extra make 393219 elements or 6291504 bytes, so
  // the size is not a whole number of MiB.
  const uint64_t n = (uint64_t{6} << 20) / 16 + 3;  // above the parallel copy threshold
  AttributeEntry* e = AttributeTable_add_uninitialized(src.get(), "big", kAttributeFloat4, 1, n, 4);
  ASSERT_NE(e, nullptr);
  float* f = static_cast<float*>(e->data);
  // The data was added uninitialized, so every float has to be written before it is compared and
  // hashed. Values below 9973 are exact in a float.
  for (uint64_t i = 0; i < n * 4; ++i) f[i] = static_cast<float>(i % 9973);
  ASSERT_EQ(AttributeTable_copy(src.get(), dst.get()), 1);
  Expect_same(src.get(), dst.get());
}

// Failures leave the destination exactly as it was.
TEST(AttributeCopy, AllOrNothing) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; the borrowed buffer
    // is passed in as an argument.
    void (*spoil)(AttributeTable* src, void* borrowed);
  };
  const Case cases[] = {
      {"nul inside the stated name length",
       [](AttributeTable* src, void*) {
         AttributeEntry* e = AttributeTable_find(src, "thickness", 1);
         // The stored length stays 9 while the text now ends after three characters. A name with a
         // nul within its length is refused, so the copy fails.
         e->name[3] = '\0';
       }},
      {"data that cannot be allocated",
       [](AttributeTable* src, void* borrowed) {
         // The count is far beyond the four floats really there, but its byte size overflows
         // before any of them could be read. Clearing owned keeps the fixture from freeing stack
         // memory.
         AttributeEntry* e = AttributeTable_add(src, "huge", kAttributeFloat4, 2, 0, 4);
         e->data = borrowed;
         e->owned = 0;
         e->count = kUnallocatableCount;
       }},
  };
  float borrowed[4] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTable src, dst, before;
    Fill_source(src.get());
    c.spoil(src.get(), borrowed);
    AttributeEntry* d = AttributeTable_add(dst.get(), "mine", kAttributeInt64, 1, 2, 1);
    static_cast<int64_t*>(d->data)[0] = 5;
    // This deep snapshot holds the destination's contents independently. The shallow copy on the
    // next line shares its pointers and could not reveal a change to the data behind them.
    ASSERT_EQ(AttributeTable_copy(dst.get(), before.get()), 1);
    const AttributeTable shallow = dst.t;

    EXPECT_EQ(AttributeTable_copy(src.get(), dst.get()), 0);
    // Comparing the raw bytes of the table record also catches a destination that was rebuilt with
    // equal contents at a new address.
    EXPECT_EQ(std::memcmp(&shallow, &dst.t, sizeof(shallow)), 0);
    Expect_same(before.get(), dst.get());
    ASSERT_EQ(dst->count, 1u);
    EXPECT_EQ(static_cast<int64_t*>(dst->entries[0].data)[0], 5);
  }
}

TEST(AttributeCopy, NullAndSelf) {
  ScopedTable dst;
  Fill_source(dst.get());
  EXPECT_EQ(AttributeTable_copy(dst.get(), nullptr), 0);

  ScopedTable same, reference;
  Fill_source(same.get());
  Fill_source(reference.get());
  // Copying a table onto itself must succeed and change nothing. A second, identically filled
  // table serves as the reference, because Expect_same requires the two sides to have different
  // pointers.
  ASSERT_EQ(AttributeTable_copy(same.get(), same.get()), 1);
  Expect_same(reference.get(), same.get());

  // A null source resets the destination to the state of a new table, version 1. An empty but real
  // source, further down, passes on its own version 42 instead.
  ASSERT_EQ(AttributeTable_copy(nullptr, dst.get()), 1);
  EXPECT_EQ(dst->count, 0u);
  EXPECT_EQ(dst->entries, nullptr);
  EXPECT_EQ(dst->version, 1u);

  ScopedTable empty;
  empty->version = 42;
  Fill_source(dst.get());
  ASSERT_EQ(AttributeTable_copy(empty.get(), dst.get()), 1);
  EXPECT_EQ(dst->count, 0u);
  EXPECT_EQ(dst->version, 42u);
}

// An unused (all zero) slot among the entries is copied as one rather
// than making the copy fail.
TEST(AttributeCopy, EmptiedSlotIsCopied) {
  ScopedTable src, dst;
  Fill_source(src.get());
  // Reserving first guarantees that the slot at index count exists. The next line zeroes that slot
  // and raises the count from 4 to 5.
  ASSERT_TRUE(AttributeTable_reserve(src.get(), src->count + 1));
  std::memset(static_cast<void*>(&src->entries[src->count++]), 0, sizeof(AttributeEntry));
  ASSERT_EQ(src->count, 5u);
  ASSERT_EQ(AttributeTable_copy(src.get(), dst.get()), 1);
  Expect_same(src.get(), dst.get());
}

}  // namespace
}  // namespace brim
