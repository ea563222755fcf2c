/*
 * Exercises single attribute entries: element sizes, resizing, zeroing, naming, and reading and
 * writing one element as an AttributeValue. Nearly all entries are created through a ScopedTable,
 * which owns and frees them, while a few are built by hand to reach states that adding refuses.
 * Two rules run through the tests. A change to the data raises the entry's version by one, and a
 * refused call leaves the data and the version as they were.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "attribute_fixture.h"

namespace brim {
namespace {

TEST(AttributeElement, SizesAndValidTypes) {
  struct Case {
    uint32_t type, components;
    uint64_t size;
    int valid;
  };
  // Types 1 to 6 have a fixed size whatever the component count says: type 3 with 7 components is
  // still 4 bytes. Types 7 and 99 are invalid yet have a size of 4 bytes per component, so 5
  // components give 20. The last row shows that this product is formed in 64 bits and does not
  // wrap.
  const Case cases[] = {
      {1, 1, 1, 1},  {2, 1, 8, 1},  {3, 7, 4, 1},  {4, 0, 8, 1},   {5, 3, 12, 1}, {6, 4, 16, 1},
      {12, 9, 1, 0}, {0, 0, 8, 0},  {7, 3, 12, 0}, {99, 5, 20, 0}, {7, UINT32_MAX, uint64_t{UINT32_MAX} * 4, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Attribute_element_size(c.type, c.components), c.size) << c.type << "/" << c.components;
    EXPECT_EQ(Attribute_type_is_valid(c.type), c.valid) << c.type;
  }
}

TEST(AttributeEntry, ResizeGrowKeepsHeadAndZeroesTail) {
  ScopedTable t;
  AttributeEntry* e = AttributeTable_add(t.get(), "w", kAttributeFloat3, 1, 2, 3);
  ASSERT_NE(e, nullptr);
  float* f = static_cast<float*>(e->data);
  // Two elements of three floats are numbered 1 to 6, so a kept float can be told from a zeroed
  // one.
  for (int i = 0; i < 6; ++i) f[i] = static_cast<float>(i + 1);
  const uint64_t version = e->version;
  ASSERT_EQ(Attribute_resize(e, 5), 1);
  EXPECT_EQ(e->count, 5u);
  EXPECT_EQ(e->version, version + 1);
  // Resizing may move the data, so the pointer has to be read again from the entry before use.
  f = static_cast<float*>(e->data);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(f[i], static_cast<float>(i + 1));
  for (int i = 6; i < 15; ++i) EXPECT_EQ(f[i], 0.0f) << i;

  // Shrinking and growing again does not resurrect old values.
  ASSERT_EQ(Attribute_resize(e, 1), 1);
  // Shrinking to one element kept floats 0 to 2. Floats 3 to 5 come back as zero although 4, 5 and
  // 6 once stood there.
  ASSERT_EQ(Attribute_resize(e, 2), 1);
  f = static_cast<float*>(e->data);
  EXPECT_EQ(f[2], 3.0f);
  EXPECT_EQ(f[3], 0.0f);
  EXPECT_EQ(f[5], 0.0f);
}

TEST(AttributeEntry, ResizeEdgeCases) {
  ScopedTable t;
  AttributeEntry* e = AttributeTable_add(t.get(), "w", kAttributeInt64, 1, 3, 1);
  ASSERT_NE(e, nullptr);
  const uint64_t version = e->version;
  EXPECT_EQ(Attribute_resize(e, 3), 1);  // same count: no change
  EXPECT_EQ(e->version, version);

  // 2^63 elements of 8 bytes cannot be expressed in 64 bits. The old count, data and version must
  // all survive the refusal.
  EXPECT_EQ(Attribute_resize(e, kUnallocatableCount), 0);  // size overflows
  EXPECT_EQ(e->count, 3u);
  EXPECT_NE(e->data, nullptr);
  EXPECT_EQ(e->version, version);

  // Resizing to 0 releases the data and still counts as a change, so the version goes up.
  ASSERT_EQ(Attribute_resize(e, 0), 1);
  EXPECT_EQ(e->data, nullptr);
  EXPECT_EQ(e->count, 0u);
  EXPECT_EQ(e->version, version + 1);

  // From no data every element is new and zero.
  ASSERT_EQ(Attribute_resize(e, 4), 1);
  ASSERT_NE(e->data, nullptr);
  const int64_t* v = static_cast<const int64_t*>(e->data);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], 0);

  EXPECT_EQ(Attribute_resize(nullptr, 1), 0);
  AttributeEntry bad{};
  // Borrowed data is refused by resize as well, so owned is set here to leave the type as the
  // reason for the failure.
  bad.owned = 1;
  bad.type = 12;
  EXPECT_EQ(Attribute_resize(&bad, 1), 0);
}

TEST(AttributeEntry, ZeroClearsDataAndRaisesVersion) {
  ScopedTable t;
  AttributeEntry* e = AttributeTable_add_uninitialized(t.get(), "z", kAttributeFloat4, 1, 3, 4);
  ASSERT_NE(e, nullptr);
  // Uninitialized memory might happen to be zero. The non-zero pattern makes certain that
  // Attribute_zero did the clearing, over all 48 bytes.
  std::memset(e->data, 0x5a, 3 * 16);
  const uint64_t version = e->version;
  Attribute_zero(e);
  EXPECT_EQ(e->version, version + 1);
  const unsigned char* b = static_cast<const unsigned char*>(e->data);
  for (int i = 0; i < 48; ++i) ASSERT_EQ(b[i], 0) << i;
  Attribute_zero(nullptr);
}

TEST(AttributeEntry, SetName) {
  ScopedTable t;
  AttributeEntry* e = AttributeTable_add_by_hash(t.get(), 5, kAttributeFloat, 1, 1, 1);
  ASSERT_NE(e, nullptr);
  const uint64_t version = e->version, table_version = t->version;

  // The stored name is cut at the stated length and gets its own terminator, since it reads back
  // as a C string.
  ASSERT_EQ(Attribute_set_name(e, "thickness_extra", 9), 1);  // only `length` bytes
  EXPECT_STREQ(e->name, "thickness");
  EXPECT_EQ(e->name_length, 9u);

  // The explicit length of 3 takes in the nul in the middle, which a stored name may not contain.
  const char with_nul[] = {'a', '\0', 'b'};
  EXPECT_EQ(Attribute_set_name(e, with_nul, 3), 0);
  EXPECT_EQ(Attribute_set_name(e, nullptr, 2), 0);
  EXPECT_EQ(Attribute_set_name(e, "x", uint64_t{UINT32_MAX} + 1), 0);
  EXPECT_EQ(Attribute_set_name(nullptr, "x", 1), 0);
  EXPECT_STREQ(e->name, "thickness");  // failures keep the old name

  // Null with length 0 removes the name, whereas null with length 2 is an error. Lookups keep
  // working afterwards because they use the hash, not the text.
  ASSERT_EQ(Attribute_set_name(e, nullptr, 0), 1);
  EXPECT_EQ(e->name, nullptr);
  EXPECT_EQ(e->name_length, 0u);
  EXPECT_EQ(e->name_hash, 5u);  // the key does not change
  EXPECT_EQ(e->version, version);
  EXPECT_EQ(t->version, table_version);
}

TEST(AttributeEntry, ValuesRoundTripPerType) {
  ScopedTable t;
  struct Case {
    uint32_t type;
    AttributeValue value;
  };
  AttributeValue b{}, i{}, f{}, f2{}, f3{}, f4{};
  b.payload.b = 7;  // stored and read back as 1
  i.payload.i = -0x123456789abcdef;
  f.payload.d = 0.1;  // narrowed to float, widened back
  f2.payload.f[0] = 1.5f, f2.payload.f[1] = -2.5f;
  f3.payload.f[0] = 1, f3.payload.f[1] = 2, f3.payload.f[2] = 3;
  f4.payload.f[0] = 4, f4.payload.f[1] = 5, f4.payload.f[2] = 6, f4.payload.f[3] = 7;
  const Case cases[] = {{kAttributeBool, b},   {kAttributeInt64, i},  {kAttributeFloat, f},
                        {kAttributeFloat2, f2}, {kAttributeFloat3, f3}, {kAttributeFloat4, f4}};
  for (Case c : cases) {
    SCOPED_TRACE(c.type);
    // The name and domain are the same in every round, so each add replaces the entry from the
    // round before and starts again from zeroed data.
    AttributeEntry* e = AttributeTable_add(t.get(), "v", c.type, 3, 4, 1);
    ASSERT_NE(e, nullptr);
    c.value.type = static_cast<int32_t>(c.type);
    const uint64_t version = e->version;
    ASSERT_EQ(Attribute_set_value(e, 2, c.value), 1);
    EXPECT_EQ(e->version, version + 1);

    AttributeValue out;
    // Filling the result with 0xcd first exposes any payload byte that the read fails to set. The
    // comparison below covers the whole payload, so lanes the type does not use must come back as
    // zero.
    std::memset(&out, 0xcd, sizeof(out));
    ASSERT_EQ(Attribute_get_value(e, 2, &out), 1);
    EXPECT_EQ(out.type, static_cast<int32_t>(c.type));
    EXPECT_EQ(out.valid, 1);
    EXPECT_EQ(out.domain, 3);
    AttributeValue expected{};
    expected.payload = c.value.payload;
    // The vector types are consecutive, so Float2 gives 2 lanes, Float3 gives 3 and Float4 gives
    // 4. Zero marks the scalar types.
    const uint64_t lanes = c.type >= kAttributeFloat2 ? c.type - kAttributeFloat2 + 2 : 0;
    if (c.type == kAttributeBool) {
      // The payload is cleared before the one expected member is set, so that the remaining bytes
      // compare as zero. An int64 needs no such step and keeps the payload it was given.
      expected.payload = {};
      expected.payload.b = 1;
      EXPECT_EQ(static_cast<const uint8_t*>(e->data)[2], 1);
    } else if (c.type == kAttributeFloat) {
      expected.payload = {};
      expected.payload.d = static_cast<double>(0.1f);
    } else if (lanes != 0) {
      expected.payload = {};
      std::memcpy(expected.payload.f, c.value.payload.f, lanes * 4);
    }
    EXPECT_EQ(std::memcmp(&out.payload, &expected.payload, sizeof(out.payload)), 0);

    // Neighbours are untouched.
    ASSERT_EQ(Attribute_get_value(e, 1, &out), 1);
    AttributeValue zero{};
    EXPECT_EQ(std::memcmp(&out.payload, &zero.payload, sizeof(out.payload)), 0);
    ASSERT_EQ(Attribute_get_value(e, 3, &out), 1);
    EXPECT_EQ(std::memcmp(&out.payload, &zero.payload, sizeof(out.payload)), 0);
  }
}

TEST(AttributeEntry, ValueAccessRejects) {
  ScopedTable t;
  AttributeEntry* e = AttributeTable_add(t.get(), "f", kAttributeFloat, 1, 2, 1);
  ASSERT_NE(e, nullptr);
  AttributeValue v{};
  v.type = kAttributeFloat2;
  v.payload.f[0] = 9;
  const uint64_t version = e->version;
  // The value's type has to match the entry's exactly; a Float2 is not narrowed to fit a Float
  // entry.
  EXPECT_EQ(Attribute_set_value(e, 0, v), 0);  // another type
  v.type = kAttributeFloat;
  EXPECT_EQ(Attribute_set_value(e, 2, v), 0);  // out of range
  EXPECT_EQ(Attribute_set_value(nullptr, 0, v), 0);
  EXPECT_EQ(e->version, version);
  EXPECT_EQ(static_cast<const float*>(e->data)[0], 0.0f);

  AttributeValue out{};
  EXPECT_EQ(Attribute_get_value(e, 2, &out), 0);
  EXPECT_EQ(Attribute_get_value(e, 0, nullptr), 0);
  EXPECT_EQ(Attribute_get_value(nullptr, 0, &out), 0);
  EXPECT_EQ(out.valid, 0);

  AttributeEntry* empty = AttributeTable_add(t.get(), "e", kAttributeFloat, 1, 0, 1);
  ASSERT_NE(empty, nullptr);
  // With no elements even index 0 is out of range, and the entry has no data pointer to read from.
  EXPECT_EQ(Attribute_get_value(empty, 0, &out), 0);
  EXPECT_EQ(Attribute_set_value(empty, 0, v), 0);

  AttributeEntry odd{};
  float storage = 1;
  // The count, the data and the value's type all agree in this hand-built entry, so type 12 itself
  // is what both calls reject.
  odd.type = 12;
  odd.count = 1;
  odd.data = &storage;
  v.type = 12;
  EXPECT_EQ(Attribute_get_value(&odd, 0, &out), 0);
  EXPECT_EQ(Attribute_set_value(&odd, 0, v), 0);
}

}  // namespace
}  // namespace brim
