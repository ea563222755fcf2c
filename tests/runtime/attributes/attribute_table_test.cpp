/*
 * Covers the attribute table as a container: adding, finding, replacing, removing, growing and
 * clearing entries, and what remains after a failure. An entry is identified by its name hash
 * together with its domain, and entries stay in the order they were added. Pointers returned by an
 * add point into the table's array, so they hold only while the array does not move or shift. The
 * later tests refuse memory or lend the table a stack buffer, to check that nothing is lost or
 * freed wrongly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "attribute_fixture.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {

constexpr uint32_t kPoints = 1, kFaces = 3;

std::vector<std::string> Names(const AttributeTable* t) {
  std::vector<std::string> out;
  // Entries without a stored name appear as empty strings, so positions in the result match
  // positions in the table.
  for (uint64_t i = 0; i < t->count; ++i) out.push_back(t->entries[i].name != nullptr ? t->entries[i].name : "");
  return out;
}

bool All_zero(const void* p, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

TEST(AttributeTable, InitAndFree) {
  AttributeTable t;
  // Filling the record with a pattern first means that init must write every field tested below,
  // with no help from memory that was already zero.
  std::memset(&t, 0xab, sizeof(t));
  AttributeTable_init(&t);
  EXPECT_EQ(t.entries, nullptr);
  EXPECT_EQ(t.count, 0u);
  EXPECT_EQ(t.capacity, 0u);
  EXPECT_EQ(t.version, 1u);
  ASSERT_NE(AttributeTable_add(&t, "thickness", kAttributeFloat, kPoints, 4, 1), nullptr);
  AttributeTable_free(&t);
  EXPECT_EQ(t.entries, nullptr);
  EXPECT_EQ(t.count, 0u);
  EXPECT_EQ(t.capacity, 0u);
  // Freeing leaves version 0, while init and clear give a non-zero one.
  EXPECT_EQ(t.version, 0u);
}

TEST(AttributeTable, AddByNameStoresNameAndZeroedOwnedData) {
  ScopedTable t;
  AttributeEntry* e = AttributeTable_add(t.get(), "thickness", kAttributeFloat3, kPoints, 5, 3);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->name_hash, 0x0b698fa0ef816f3bull);
  EXPECT_EQ(e->type, kAttributeFloat3);
  EXPECT_EQ(e->domain, kPoints);
  EXPECT_EQ(e->owned, 1u);
  EXPECT_EQ(e->components, 3u);
  EXPECT_EQ(e->count, 5u);
  ASSERT_NE(e->name, nullptr);
  EXPECT_STREQ(e->name, "thickness");
  EXPECT_EQ(e->name_length, 9u);
  ASSERT_NE(e->data, nullptr);
  EXPECT_TRUE(All_zero(e->data, 5 * 12));
  // A new table has version 1 and the add raises it to 2. The entry takes the table's new version
  // as its own.
  EXPECT_EQ(t->version, 2u);
  EXPECT_EQ(e->version, 2u);
}

TEST(AttributeTable, AddVariantsDifferInNameAndFill) {
  ScopedTable t;
  AttributeEntry* by_hash = AttributeTable_add_by_hash(t.get(), 0x1234, kAttributeInt64, kFaces, 3, 1);
  ASSERT_NE(by_hash, nullptr);
  EXPECT_EQ(by_hash->name, nullptr);
  EXPECT_EQ(by_hash->name_length, 0u);
  EXPECT_TRUE(All_zero(by_hash->data, 24));

  AttributeEntry* empty = AttributeTable_add(t.get(), "", kAttributeBool, kFaces, 2, 1);
  ASSERT_NE(empty, nullptr);
  // An empty name is stored as no name at all, yet it still has a usable key, the hash of the
  // empty string.
  EXPECT_EQ(empty->name, nullptr);
  EXPECT_EQ(empty->name_hash, kAttributeNameBasis);

  AttributeEntry* raw = AttributeTable_add_uninitialized(t.get(), "raw", kAttributeFloat4, kFaces, 2, 4);
  ASSERT_NE(raw, nullptr);
  ASSERT_NE(raw->data, nullptr);
  EXPECT_STREQ(raw->name, "raw");

  // No elements: no data, still a live entry.
  AttributeEntry* none = AttributeTable_add(t.get(), "none", kAttributeFloat, kFaces, 0, 1);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->data, nullptr);
  // Comparing with the earlier pointer is valid because four entries fit in the first capacity of
  // 8, so the array has not moved.
  EXPECT_EQ(AttributeTable_find(t.get(), "none", kFaces), none);
  EXPECT_EQ(t->count, 4u);
}

TEST(AttributeTable, RejectedAddsChangeNothing) {
  ScopedTable t;
  ASSERT_NE(AttributeTable_add(t.get(), "a", kAttributeFloat, kPoints, 1, 1), nullptr);
  const uint64_t version = t->version;
  const uint32_t bad_types[] = {0, 7, 12};
  for (uint32_t type : bad_types) EXPECT_EQ(AttributeTable_add(t.get(), "b", type, kPoints, 1, 1), nullptr);
  EXPECT_EQ(AttributeTable_add(t.get(), nullptr, kAttributeFloat, kPoints, 1, 1), nullptr);
  // A hash of 0 is refused as a key, in line with lookup and removal, which find nothing under 0.
  // An unused slot is all zero, so 0 could not tell the two apart.
  EXPECT_EQ(AttributeTable_add_by_hash(t.get(), 0, kAttributeFloat, kPoints, 1, 1), nullptr);
  EXPECT_EQ(AttributeTable_add(nullptr, "a", kAttributeFloat, kPoints, 1, 1), nullptr);
  EXPECT_EQ(t->count, 1u);
  EXPECT_EQ(t->version, version);
}

TEST(AttributeTable, SameNameReplacesInPlacePerDomain) {
  ScopedTable t;
  ASSERT_NE(AttributeTable_add(t.get(), "thickness", kAttributeFloat, kPoints, 2, 1), nullptr);
  AttributeEntry* slot = AttributeTable_add(t.get(), "material_slot", kAttributeInt64, kFaces, 3, 1);
  ASSERT_NE(AttributeTable_add(t.get(), "seam", kAttributeBool, 4, 6, 1), nullptr);
  ASSERT_NE(slot, nullptr);
  // A value is planted in the old data, so that the zero check after the replacement also shows
  // that the old contents are gone.
  static_cast<int64_t*>(slot->data)[1] = 42;

  const uint64_t version = t->version;
  AttributeEntry* again = AttributeTable_add(t.get(), "material_slot", kAttributeInt64, kFaces, 5, 1);
  // Three entries leave the array in place, so equal pointers mean that the same slot was reused
  // and the order kept.
  ASSERT_EQ(again, slot);  // same position in the array
  EXPECT_EQ(t->count, 3u);
  EXPECT_EQ(again->count, 5u);
  EXPECT_TRUE(All_zero(again->data, 5 * 8));
  EXPECT_STREQ(again->name, "material_slot");
  EXPECT_GT(t->version, version);
  EXPECT_EQ((std::vector<std::string>{"thickness", "material_slot", "seam"}), Names(t.get()));

  // The same name in another domain is a different key. It adds a fourth entry and leaves the one
  // for kFaces with its 5 elements.
  AttributeEntry* points = AttributeTable_add(t.get(), "material_slot", kAttributeInt64, kPoints, 1, 1);
  ASSERT_NE(points, nullptr);
  EXPECT_EQ(t->count, 4u);
  EXPECT_EQ(AttributeTable_find(t.get(), "material_slot", kFaces)->count, 5u);
  EXPECT_EQ(AttributeTable_find(t.get(), "material_slot", kPoints)->count, 1u);
}

TEST(AttributeTable, FindByNameAndByHashNeedTheDomain) {
  ScopedTable t;
  AttributeEntry* a = AttributeTable_add(t.get(), "thickness", kAttributeFloat, kPoints, 1, 1);
  AttributeEntry* b = AttributeTable_add_by_hash(t.get(), 0x77, kAttributeFloat, kFaces, 1, 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The second add may have moved the array, so the entry is looked up again before its address is
  // compared.
  a = AttributeTable_find(t.get(), "thickness", kPoints);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(AttributeTable_find_hash(t.get(), Attribute_name_hash("thickness"), kPoints), a);
  EXPECT_EQ(AttributeTable_find(t.get(), "thickness", kFaces), nullptr);
  // Nearly the same name must not match; there is no lookup by prefix.
  EXPECT_EQ(AttributeTable_find(t.get(), "thicknes", kPoints), nullptr);
  EXPECT_EQ(AttributeTable_find_hash(t.get(), 0x77, kFaces), &t->entries[1]);
  EXPECT_EQ(AttributeTable_find_hash(t.get(), 0x77, kPoints), nullptr);
  EXPECT_EQ(AttributeTable_find_hash(t.get(), 0, kPoints), nullptr);
  EXPECT_EQ(AttributeTable_find(nullptr, "thickness", kPoints), nullptr);
}

TEST(AttributeTable, CapacityStartsAtEightAndDoubles) {
  ScopedTable t;
  for (int i = 0; i < 17; ++i) {
    const std::string name = "attr" + std::to_string(i);
    ASSERT_NE(AttributeTable_add(t.get(), name.c_str(), kAttributeFloat, kPoints, 3, 1), nullptr);
    // i counts from 0, so entries 1 to 8 fit in 8 slots, the ninth raises the capacity to 16 and
    // the seventeenth to 32.
    const uint64_t expected = i < 8 ? 8 : i < 16 ? 16 : 32;
    EXPECT_EQ(t->capacity, expected) << "after entry " << i + 1;
  }
  // Entries survive the moves of the array.
  for (int i = 0; i < 17; ++i) {
    const std::string name = "attr" + std::to_string(i);
    AttributeEntry* e = AttributeTable_find(t.get(), name.c_str(), kPoints);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, name.c_str());
  }
  // 20 slots already fit in 32, so nothing changes. Asking for 33 doubles the capacity to 64
  // rather than allocating the exact number.
  EXPECT_EQ(AttributeTable_reserve(t.get(), 20), 1);
  EXPECT_EQ(t->capacity, 32u);
  EXPECT_EQ(AttributeTable_reserve(t.get(), 33), 1);
  EXPECT_EQ(t->capacity, 64u);
  // The 47 slots past the last entry must be zero after growing, since zero is how an unused slot
  // looks.
  EXPECT_TRUE(All_zero(&t->entries[17], (64 - 17) * sizeof(AttributeEntry)));
  // No array can hold this many entries. The call has to fail without wrapping round in the
  // doubling or in the byte size.
  EXPECT_EQ(AttributeTable_reserve(t.get(), UINT64_MAX), 0);
  EXPECT_EQ(t->capacity, 64u);
  EXPECT_EQ(AttributeTable_reserve(nullptr, 1), 0);
}

TEST(AttributeTable, RemoveKeepsOrderAndZeroesFreedSlot) {
  ScopedTable t;
  ASSERT_NE(AttributeTable_add(t.get(), "first", kAttributeFloat, kPoints, 1, 1), nullptr);
  ASSERT_NE(AttributeTable_add(t.get(), "second", kAttributeFloat, kPoints, 2, 1), nullptr);
  ASSERT_NE(AttributeTable_add(t.get(), "third", kAttributeFloat, kPoints, 3, 1), nullptr);
  const uint64_t version = t->version;
  EXPECT_EQ(AttributeTable_remove(t.get(), "first", kPoints), 1);
  EXPECT_EQ(t->version, version + 1);
  EXPECT_EQ((std::vector<std::string>{"second", "third"}), Names(t.get()));
  EXPECT_EQ(t->entries[1].count, 3u);
  // The later entries moved down by one, which leaves an old duplicate in slot 2. Unless that slot
  // is zeroed, it would still hold pointers that now belong to slot 1.
  EXPECT_TRUE(All_zero(&t->entries[2], sizeof(AttributeEntry)));
  EXPECT_EQ(AttributeTable_find(t.get(), "first", kPoints), nullptr);

  EXPECT_EQ(AttributeTable_remove(t.get(), "first", kPoints), 0);
  EXPECT_EQ(AttributeTable_remove(t.get(), "third", kFaces), 0);
  EXPECT_EQ(AttributeTable_remove_hash(t.get(), 0, kPoints), 0);
  EXPECT_EQ(AttributeTable_remove(nullptr, "third", kPoints), 0);
  // None of the four failed removals counts as a change, so the version is still only one higher
  // than before.
  EXPECT_EQ(t->version, version + 1);

  EXPECT_EQ(AttributeTable_remove_hash(t.get(), Attribute_name_hash("third"), kPoints), 1);
  EXPECT_EQ((std::vector<std::string>{"second"}), Names(t.get()));
}

TEST(AttributeTable, ClearEmptiesAndRaisesVersion) {
  ScopedTable t;
  ASSERT_NE(AttributeTable_add(t.get(), "a", kAttributeFloat, kPoints, 10, 1), nullptr);
  ASSERT_NE(AttributeTable_add(t.get(), "b", kAttributeInt64, kFaces, 10, 1), nullptr);
  const uint64_t version = t->version;
  AttributeTable_clear(t.get());
  EXPECT_EQ(t->entries, nullptr);
  EXPECT_EQ(t->count, 0u);
  EXPECT_EQ(t->capacity, 0u);
  // Clearing raises the version and does not reset it, so a user who remembers the old number can
  // tell that the contents changed.
  EXPECT_EQ(t->version, version + 1);
  // Usable again.
  ASSERT_NE(AttributeTable_add(t.get(), "a", kAttributeFloat, kPoints, 1, 1), nullptr);
  EXPECT_EQ(t->capacity, 8u);
  AttributeTable_clear(nullptr);
  AttributeTable_free(nullptr);
  AttributeTable_init(nullptr);
}

TEST(AttributeTable, VersionsWrapFromLargestToOne) {
  // The successor of the largest version is 1, which skips 0, the version of a freed table.
  EXPECT_EQ(Attribute_version_next(UINT64_MAX), 1u);
  EXPECT_EQ(Attribute_version_next(UINT64_MAX - 1), UINT64_MAX);
  EXPECT_EQ(Attribute_version_next(1), 2u);

  ScopedTable t;
  t->version = UINT64_MAX;
  AttributeEntry* e = AttributeTable_add(t.get(), "a", kAttributeFloat, kPoints, 1, 1);
  ASSERT_NE(e, nullptr);
  // The wrap happens in the table's version first, and the new entry then receives the wrapped
  // value.
  EXPECT_EQ(e->version, 1u);
  EXPECT_EQ(t->version, 1u);

  t->version = UINT64_MAX;
  EXPECT_EQ(AttributeTable_remove(t.get(), "a", kPoints), 1);
  EXPECT_EQ(t->version, 1u);

  t->version = UINT64_MAX;
  AttributeTable_clear(t.get());
  EXPECT_EQ(t->version, 1u);

  e = AttributeTable_add(t.get(), "b", kAttributeFloat, kPoints, 2, 1);
  ASSERT_NE(e, nullptr);
  // From here on the entry's own counter is tested; zeroing, resizing and setting a value each
  // have to wrap it in the same way.
  e->version = UINT64_MAX;
  Attribute_zero(e);
  EXPECT_EQ(e->version, 1u);
  e->version = UINT64_MAX;
  ASSERT_EQ(Attribute_resize(e, 3), 1);
  EXPECT_EQ(e->version, 1u);
  e->version = UINT64_MAX;
  AttributeValue v{};
  v.type = kAttributeFloat;
  ASSERT_EQ(Attribute_set_value(e, 0, v), 1);
  EXPECT_EQ(e->version, 1u);
}

// A failed data allocation leaves the table as it was: no empty slot for a
// new name, and the old entry (data, version and all) for a replaced one.
TEST(AttributeTable, FailedDataAllocationLeavesTheTableAsItWas) {
  ScopedTable t;
  AttributeEntry* keep = AttributeTable_add(t.get(), "keep", kAttributeFloat, kPoints, 1, 1);
  ASSERT_NE(keep, nullptr);
  static_cast<float*>(keep->data)[0] = 2.5f;
  // The table hash covers keys, types, counts and data bytes, so comparing it later detects
  // changes in any of them.
  const uint64_t hash_before = AttributeTable_hash(t.get());
  EXPECT_EQ(AttributeTable_add(t.get(), "huge", kAttributeFloat4, kPoints, kUnallocatableCount, 4), nullptr);
  EXPECT_EQ(t->count, 1u);
  EXPECT_EQ(AttributeTable_find(t.get(), "huge", kPoints), nullptr);
  EXPECT_EQ(AttributeTable_hash(t.get()), hash_before);

  // This add would replace "keep" with another type. The old data may be released only once the
  // new memory has been obtained, or the entry would be lost on failure.
  EXPECT_EQ(AttributeTable_add(t.get(), "keep", kAttributeFloat4, kPoints, kUnallocatableCount, 4), nullptr);
  ASSERT_EQ(t->count, 1u);
  const AttributeEntry* still = AttributeTable_find(t.get(), "keep", kPoints);
  ASSERT_NE(still, nullptr);
  EXPECT_EQ(still->type, static_cast<uint32_t>(kAttributeFloat));
  EXPECT_EQ(static_cast<const float*>(still->data)[0], 2.5f);
  EXPECT_EQ(AttributeTable_hash(t.get()), hash_before);
}

// Memory refused at each allocation of a replacing add, the name's copy
// among them: the add fails and the old entry stays, name and data.
TEST(AttributeTable, RefusedReplacementKeepsTheOldEntry) {
  ScopedTable t;
  AttributeEntry* keep = AttributeTable_add(t.get(), "keep", kAttributeFloat, kPoints, 1, 1);
  ASSERT_NE(keep, nullptr);
  static_cast<float*>(keep->data)[0] = 2.5f;
  uint64_t n = 1;
  // Each round refuses a later allocation, starting with the first. The loop ends at the first add
  // that meets no refusal, which is also the first one to replace the entry, so every earlier
  // round starts from the same table.
  for (; n < 100; ++n) {
    AttributeEntry* e = nullptr;
    bool refused = false;
    {
      // The scope closes before the checks below, so they run with the heap working normally
      // again.
      test::HeapFailScope scope(n);
      e = AttributeTable_add(t.get(), "keep", kAttributeFloat4, kPoints, 3, 4);
      refused = scope.refused();
    }
    if (!refused) break;
    SCOPED_TRACE(n);
    EXPECT_EQ(e, nullptr);
    ASSERT_EQ(t->count, 1u);
    const AttributeEntry* still = AttributeTable_find(t.get(), "keep", kPoints);
    ASSERT_NE(still, nullptr);
    EXPECT_EQ(std::string(still->name, still->name_length), "keep");
    EXPECT_EQ(still->type, static_cast<uint32_t>(kAttributeFloat));
    EXPECT_EQ(static_cast<const float*>(still->data)[0], 2.5f);
  }
  // The loop must have seen at least two refusals. A smaller n would mean that one of the two
  // allocations was never tested.
  EXPECT_GT(n, 2u) << "the add takes the name's and the data's memory";
}

// Borrowed data belongs to someone else: the table must never free it. A
// wrong free of this stack buffer stops the process (engine heap) or is
// reported by the address sanitizer.
TEST(AttributeTable, BorrowedDataIsNeverFreed) {
  float buffer[4] = {1, 2, 3, 4};
  auto borrow = [&](AttributeTable* t, const char* name) {
    // A count of 0 creates the entry without data of its own, so setting the pointer to the buffer
    // does not leak an allocation.
    AttributeEntry* e = AttributeTable_add(t, name, kAttributeFloat, kPoints, 0, 1);
    EXPECT_NE(e, nullptr);
    if (e == nullptr) return;
    e->data = buffer;
    e->count = 4;
    e->owned = 0;
  };
  {
    // Four ways of dropping an entry are tried in turn: replacing it, removing it, clearing the
    // table and, at the end of the block, freeing it.
    ScopedTable t;
    borrow(t.get(), "a");
    EXPECT_EQ(Attribute_resize(&t->entries[0], 8), 0);  // borrowed data is not resized
    EXPECT_EQ(t->entries[0].data, buffer);
    ASSERT_NE(AttributeTable_add(t.get(), "a", kAttributeFloat, kPoints, 2, 1), nullptr);  // replace
    borrow(t.get(), "b");
    EXPECT_EQ(AttributeTable_remove(t.get(), "b", kPoints), 1);
    borrow(t.get(), "c");
    AttributeTable_clear(t.get());
    borrow(t.get(), "d");
  }  // free
  // The first and last floats still hold their values, so no path cleared or overwrote the
  // borrowed memory at either end.
  EXPECT_EQ(buffer[0], 1.0f);
  EXPECT_EQ(buffer[3], 4.0f);
}

}  // namespace
}  // namespace brim
