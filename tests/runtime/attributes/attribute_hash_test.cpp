/*
 * Checks the entry and table hashes against a second implementation written here in plain,
 * sequential form. Fill makes varied tables, and Model_entry and Model_table compute the expected
 * values, with Mix as their common step. Other tests establish which fields take part by changing
 * one thing at a time and comparing with the unchanged hash. The large-data test compares the
 * default and the serial mode, since the result must not depend on how the work is divided.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "attribute_fixture.h"
#include "runtime/hash/hash.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

// These must equal the constants used by the runtime's hash, or every comparison with the model
// fails. S is both the seed for hashing data bytes and the result for a null entry or table.
constexpr uint64_t P = 0xc2b2ae3d27d4eb4full, K = 0x9e3779b97f4a7c15ull, S = 0x243f6a8885a308d3ull,
                   I = 0xba081331fae974c6ull;

uint64_t Mix(uint64_t a, uint64_t b) {
  // The full 128-bit product is folded by xoring its upper and lower halves. With a = 2^63 and b =
  // 4 the product is 2^65, so the upper half is 2, the lower half 0 and the result 2.
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(p >> 64) ^ static_cast<uint64_t>(p);
}

// The entry and table hashes written from their definitions.
uint64_t Model_entry(const AttributeEntry& e) {
  // Each field is mixed with the result of the one before, so the order of these steps is part of
  // the definition. The version, the stored name text and the ownership flag are not read at all.
  const uint64_t f = Mix(e.name_hash ^ P, I) ^ K;
  uint64_t x = Mix(e.type ^ P, f) ^ K;
  x = Mix(x, e.domain ^ P) ^ K;
  const uint64_t c = Mix(e.components ^ P, x) ^ K;
  const uint64_t b = Mix(e.count ^ P, c);
  // An entry without data or elements ends here, with the count standing in for the hash of the
  // bytes.
  if (e.data == nullptr || e.count == 0) return Mix(e.count ^ b, P);
  const uint64_t h = Hash_bytes(e.data, e.count * Attribute_element_size(e.type, e.components), S) ^ P;
  return Mix(Mix(h, b ^ K) ^ e.count, P);
}

uint64_t Model_table(const AttributeTable& t) {
  // The running value c feeds into every entry's step, which makes the result depend on entry
  // order. The count goes in at the start and again at the end.
  uint64_t c = Mix(t.count ^ P, I);
  for (uint64_t i = 0; i < t.count; ++i) c = Mix(Model_entry(t.entries[i]) ^ P, c ^ K);
  return Mix(t.count ^ c, P);
}

// n entries of varied types, sizes and contents (some without data).
void Fill(AttributeTable* t, int n) {
  for (int i = 0; i < n; ++i) {
    const std::string name = "a" + std::to_string(i);
    const uint32_t type = 1 + static_cast<uint32_t>(i % 6);
    // Every fifth entry, i = 4, 9 and so on, gets no elements; the others grow with i, so entry 1
    // has 10 and entry 2 has 17.
    const uint64_t count = i % 5 == 4 ? 0 : static_cast<uint64_t>(3 + 7 * i);
    AttributeEntry* e = AttributeTable_add(t, name.c_str(), type, 1 + i % 3, count, 1 + i % 4);
    ASSERT_NE(e, nullptr);
    unsigned char* b = static_cast<unsigned char*>(e->data);
    // Passing 0 components is fine because types 1 to 6 have a fixed element size.
    const uint64_t bytes = count * Attribute_element_size(type, 0);
    // Bool elements are kept to 0 or 1, while the other types receive arbitrary bytes.
    for (uint64_t k = 0; k < bytes; ++k) b[k] = type == kAttributeBool ? (k + i) % 2 : static_cast<unsigned char>(k * 31 + i);
  }
}

TEST(AttributeHash, NullsGiveTheSeed) {
  EXPECT_EQ(Attribute_hash(nullptr), S);
  EXPECT_EQ(AttributeTable_hash(nullptr), S);
}

// 0 and 1 entries hash one by one; 2 to 16 share stack scratch; more use heap
// scratch. All must agree with the plain definition.
TEST(AttributeHash, MatchesModelAcrossEntryCounts) {
  for (int n : {0, 1, 2, 5, 16, 17, 40}) {
    SCOPED_TRACE(n);
    ScopedTable t;
    Fill(t.get(), n);
    EXPECT_EQ(AttributeTable_hash(t.get()), Model_table(t.t));
    for (uint64_t i = 0; i < t->count; ++i) EXPECT_EQ(Attribute_hash(&t->entries[i]), Model_entry(t->entries[i]));
  }
}

TEST(AttributeHash, EqualTablesHashEqual) {
  ScopedTable a, b;
  Fill(a.get(), 7);
  Fill(b.get(), 7);
  // Versions, stored names and ownership do not enter the hash.
  b->version = 99;
  b->entries[2].version = 5;
  // Removing the stored name leaves name_hash as it was, and that hash is what enters the result.
  ASSERT_EQ(Attribute_set_name(&b->entries[3], nullptr, 0), 1);
  EXPECT_EQ(AttributeTable_hash(a.get()), AttributeTable_hash(b.get()));
}

TEST(AttributeHash, EachFieldAndEachDataByteCounts) {
  ScopedTable base;
  Fill(base.get(), 3);
  const uint64_t h0 = AttributeTable_hash(base.get());
  struct Case {
    const char* what;
    std::function<void(AttributeTable*)> change;
  };
  const Case cases[] = {
      {"name", [](AttributeTable* t) { t->entries[1].name_hash = Attribute_name_hash("b1"); }},
      {"type", [](AttributeTable* t) { t->entries[1].type = kAttributeFloat2; }},  // same element size as int64
      {"domain", [](AttributeTable* t) { t->entries[0].domain += 1; }},
      {"components", [](AttributeTable* t) { t->entries[0].components += 1; }},
      {"first data byte", [](AttributeTable* t) { static_cast<unsigned char*>(t->entries[1].data)[0] ^= 1; }},
      {"last data byte",
       [](AttributeTable* t) {
         AttributeEntry& e = t->entries[2];
         // Entry 2 holds 17 floats of 4 bytes, so this flips the top bit of byte 67, the very last
         // one.
         static_cast<unsigned char*>(e.data)[e.count * 4 - 1] ^= 0x80;
       }},
      {"count", [](AttributeTable* t) { ASSERT_EQ(Attribute_resize(&t->entries[0], t->entries[0].count + 1), 1); }},
      {"order",
       [](AttributeTable* t) {
         // The entries are swapped as whole records, so each data pointer still has exactly one
         // owner when the table is freed.
         AttributeEntry tmp = t->entries[0];
         t->entries[0] = t->entries[1];
         t->entries[1] = tmp;
       }},
      {"one more entry", [](AttributeTable* t) { ASSERT_NE(AttributeTable_add(t, "x", kAttributeFloat, 1, 0, 1), nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTable t;
    // Every case starts from a fresh copy. Checking that it still hashes to h0 ensures that a
    // later difference comes from the change alone.
    ASSERT_EQ(AttributeTable_copy(base.get(), t.get()), 1);
    ASSERT_EQ(AttributeTable_hash(t.get()), h0);
    c.change(t.get());
    EXPECT_NE(AttributeTable_hash(t.get()), h0);
  }
}

// Data spanning several 256 KiB blocks in several entries.
TEST(AttributeHash, LargeDataWorkerCount) {
  ScopedTable t;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "big" + std::to_string(i);
    // The counts are 131077, 196613 and 262149 elements of 12 bytes. The first takes 1572924
    // bytes, which is six blocks of 256 KiB and 60 bytes over, so a partial last block is covered
    // too.
    const uint64_t n = (uint64_t{1} << 16) * (i + 2) + 5;
    AttributeEntry* e = AttributeTable_add_uninitialized(t.get(), name.c_str(), kAttributeFloat3, 1, n, 3);
    ASSERT_NE(e, nullptr);
    float* f = static_cast<float*>(e->data);
    for (uint64_t k = 0; k < n * 3; ++k) f[k] = static_cast<float>((k * 2654435761u + i) % 100003);
  }
  const uint64_t parallel = AttributeTable_hash(t.get());
  // The earlier setting is kept and put back right after the second hash, so that later tests in
  // the same process run in the mode they expect.
  const int32_t prev = Parallel_set_serial(1);
  const uint64_t serial = AttributeTable_hash(t.get());
  Parallel_set_serial(prev);
  EXPECT_EQ(parallel, serial);
  EXPECT_EQ(parallel, Model_table(t.t));
}

}  // namespace
}  // namespace brim
