/*
 * Tests how field values are read as C++ scalars, how type names become type ids, and how array
 * edits change a packed array. Scalar cases store raw bits in an inline value and convert them
 * through the as_double, as_bool and as_token calls. Edit cases run a list of operations, in
 * order, over a byte vector of 32-bit integers and compare the whole result. Conversions report an
 * unsuitable type by returning false, whereas an edit that cannot be applied is skipped and the
 * list still succeeds.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "usd/layer/layer.h"

namespace brim {
namespace {

BrimUsdFieldValue inline_value(uint8_t type, uint64_t bits) {
  BrimUsdFieldValue v{};
  v.kind = kBrimUsdValueInline;
  v.value_type = type;
  v.payload.bits = bits;
  return v;
}

// Copies the bytes, since reading a double through an integer pointer would break the aliasing
// rules.
uint64_t double_bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

TEST(UsdLayerValues, ScalarConversions) {
  // The bits are read according to the type. Int and UInt share 0xFFFFFFFF but give -1 and
  // 4294967295, so the sign must come from bit 31. Half 0x3E00 has exponent 15, a scale of 1, and
  // fraction 512/1024, hence 1.5. The UInt64 maximum has no exact double and rounds to 2^64.
  const struct {
    uint8_t type;
    uint64_t bits;
    double want;
  } cases[] = {
      {1, 1, 1.0},                                // Bool
      {2, 0xFFFFFF00000000FFull, 255.0},          // UChar: low 32 bits, unsigned
      {3, 0xFFFFFFFFull, -1.0},                   // Int
      {4, 0xFFFFFFFFull, 4294967295.0},           // UInt
      {5, ~0ull, -1.0},                           // Int64
      {6, ~0ull, 18446744073709551615.0},         // UInt64
      {7, 0x3E00, 1.5},                           // Half
      {8, 0x3FC00000, 1.5},                       // Float
      {9, double_bits(-2.25), -2.25},             // Double
      {56, double_bits(24.0), 24.0},              // TimeCode
  };
  for (const auto& c : cases) {
    const BrimUsdFieldValue v = inline_value(c.type, c.bits);
    double d = 0;
    ASSERT_TRUE(BrimUsdFieldValue_as_double(&v, &d)) << int(c.type);
    EXPECT_EQ(d, c.want) << int(c.type);
  }
  // Starts at neither 0 nor 1, so a call that leaves the output alone shows up.
  uint8_t b = 7;
  // Truth means not equal to zero: NaN counts as true, and negative zero as false although its
  // sign bit is set.
  const BrimUsdFieldValue nan = inline_value(9, double_bits(std::nan("")));
  ASSERT_TRUE(BrimUsdFieldValue_as_bool(&nan, &b));
  EXPECT_EQ(b, 1);
  const BrimUsdFieldValue zero = inline_value(8, 0x80000000u);  // -0.0f
  ASSERT_TRUE(BrimUsdFieldValue_as_bool(&zero, &b));
  EXPECT_EQ(b, 0);
  BrimUsdFieldValue matrix{};
  matrix.kind = kBrimUsdValueArenaScalar;
  matrix.value_type = 15;
  b = 7;
  EXPECT_FALSE(BrimUsdFieldValue_as_bool(&matrix, &b));
  EXPECT_EQ(b, 7);  // untouched
  uint32_t token = 5;
  // An asset path's payload is read as a token index, but not as a number, as the last check
  // shows.
  const BrimUsdFieldValue asset = inline_value(12, 0x1234);
  ASSERT_TRUE(BrimUsdFieldValue_as_token(&asset, &token));
  EXPECT_EQ(token, 0x1234u);
  const BrimUsdFieldValue integer = inline_value(3, 9);
  EXPECT_FALSE(BrimUsdFieldValue_as_token(&integer, &token));
  double d;
  EXPECT_FALSE(BrimUsdFieldValue_as_double(&asset, &d));
}

// Names are case-sensitive, and role names map to the plain type they are stored as: color3f gives
// 24, the same id as float3. An unknown name gives id 0 with the array flag cleared, even when it
// ends in brackets.
TEST(UsdLayerValues, TypeNames) {
  const struct {
    const char* name;
    uint32_t id;
    uint8_t array;
  } cases[] = {{"float3[]", 24, 1}, {"[]", 0, 0}, {"color3f", 24, 0}, {"frame4d", 15, 0}, {"texCoord2h[]", 21, 1},
               {"timecode", 56, 0}, {"Float3", 0, 0}, {"float3[", 0, 0}, {"opaque", 0, 0}, {"pathExpression", 57, 0},
               {"", 0, 0}, {"int[]", 3, 1}};
  for (const auto& c : cases) {
    // Starts at 9 to prove that the flag is written for failed lookups too.
    uint8_t array = 9;
    EXPECT_EQ(BrimUsdValueType_from_name(c.name, &array), c.id) << c.name;
    EXPECT_EQ(array, c.array) << c.name;
  }
}

// Packs the integers in host byte order, the form the edit code works on.
std::vector<uint8_t> ints(std::vector<int32_t> v) {
  std::vector<uint8_t> b(v.size() * 4);
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

struct EditCase {
  const char* what;
  std::vector<int32_t> start;
  std::vector<BrimUsdArrayEdit> edits;
  std::vector<int32_t> want;
};

// Without a literal index the edit carries no value. Otherwise the index becomes a byte offset, so
// literal 1 is at offset 4.
BrimUsdArrayEdit edit(uint8_t op, int64_t argument, int32_t literal_index = -1) {
  BrimUsdArrayEdit e{};
  e.op = op;
  e.argument = argument;
  if (literal_index >= 0) {
    e.has_value = 1;
    e.literal_offset = uint32_t(literal_index) * 4;
  }
  return e;
}

TEST(UsdLayerValues, ArrayEdits) {
  // Literals: 9, 7, 0.
  const std::vector<int32_t> literals = {9, 7, 0};
  // Takes its value from the array being edited instead of the literals. In {4, 5, 6}, index -3 is
  // 3 - 3 = 0, which holds 4; index 3 is one past the end.
  BrimUsdArrayEdit from_first{};
  from_first.op = kBrimUsdEditAppend;
  from_first.has_value = 1;
  from_first.value_is_index = 1;
  from_first.source_index = -3;
  BrimUsdArrayEdit from_nowhere = from_first;
  from_nowhere.source_index = 3;
  // Later edits see the result of earlier ones. In the first case the write at -1 gives {1, 2, 9},
  // the insert gives {7, 1, 2, 9}, and the erase at 10 is out of range and changes nothing. In the
  // last case the third edit asks for 2^32 + 1 four-byte elements, one more than 16 GiB can hold.
  const EditCase cases[] = {
      {"write -1, insert 0, erase 10", {1, 2, 3},
       {edit(kBrimUsdEditWrite, -1, 0), edit(kBrimUsdEditInsert, 0, 1), edit(kBrimUsdEditErase, 10)}, {7, 1, 2, 9}},
      {"resize 5 with 0", {1, 2}, {edit(kBrimUsdEditResize, 5, 2)}, {1, 2, 0, 0, 0}},
      {"maxsize 1", {1, 2}, {edit(kBrimUsdEditMaxSize, 1)}, {1}},
      {"minsize 3 without a value", {1}, {edit(kBrimUsdEditMinSize, 3)}, {1, 0, 0}},
      {"negative sizes do nothing", {1, 2},
       {edit(kBrimUsdEditMinSize, -5), edit(kBrimUsdEditMaxSize, -1), edit(kBrimUsdEditResize, -1)}, {1, 2}},
      {"append and prepend", {5}, {edit(kBrimUsdEditAppend, 0, 0), edit(kBrimUsdEditPrepend, 0, 1)}, {7, 5, 9}},
      {"insert at n, erase -1", {1, 2}, {edit(kBrimUsdEditInsert, 2, 0), edit(kBrimUsdEditErase, -1)}, {1, 2}},
      {"value from an element counted from the end", {4, 5, 6}, {from_first}, {4, 5, 6, 4}},
      {"value from no element skips the edit", {4, 5, 6}, {from_nowhere}, {4, 5, 6}},
      // A size a file can set to 2^63 would append for ever; past the
      // array limit the edit is skipped like an out-of-range one.
      {"minsize and resize past the array limit", {1},
       {edit(kBrimUsdEditMinSize, int64_t(1) << 62), edit(kBrimUsdEditResize, INT64_MAX),
        edit(kBrimUsdEditMinSize, int64_t((uint64_t(16) << 30) / 4 + 1))},
       {1}},
  };
  for (const EditCase& c : cases) {
    std::vector<uint8_t> array = ints(c.start);
    // The list only points at the edits and literals, so both must outlive the call.
    const BrimUsdArrayEditList list{uint32_t(c.edits.size()), c.edits.data(),
                                    reinterpret_cast<const uint8_t*>(literals.data())};
    // The 4 is the element size in bytes. Success is expected even where edits are skipped.
    ASSERT_TRUE(BrimUsdArrayEdit_apply(&list, 4, &array)) << c.what;
    EXPECT_EQ(array, ints(c.want)) << c.what;
  }
}

}  // namespace
}  // namespace brim
