/*
 * Checks how one 64-bit value representation becomes a BrimUsdFieldValue. Each test writes its
 * bytes with CrateBytes, builds representations from the offsets with crate_rep, and decodes them
 * through CrateLayer::read. Small results arrive in payload.bits, while larger ones are reached
 * through payload.pointer, with the fixture's arena as their storage, so those pointers die with
 * the CrateLayer. An image has to be complete before its layer is built, because the layer records
 * the pointer and size then. The fixture maps indexes 0 to 3, so larger indexes such as 7 and 9
 * stand for missing ones.
 */
#include <cstring>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "crate_fixture.h"

namespace brim {
namespace {

// Crate version 0.8.0, in the form in which crate_version stores it.
constexpr uint32_t k08 = 0x800;
// Expected for a path index outside the map, and for a reference's prim path that is the absolute
// root.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Gives the expected payload for a double: 1.5 becomes 0x3FF8000000000000. Comparing bits also
// tells apart values that compare equal, such as 0.0 and -0.0.
uint64_t bits_of(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

// Copies n scalars from where the payload points. Nothing here compares n with the value, so the
// caller has to know that the decoded form holds that many of type T.
template <typename T>
std::vector<T> arena_values(const BrimUsdFieldValue& v, size_t n) {
  std::vector<T> out(n);
  std::memcpy(out.data(), v.payload.pointer, n * sizeof(T));
  return out;
}

TEST(UsdCrateValues, InlinedScalarsDecodeInThePayload) {
  CrateBytes image;
  CrateLayer l(image, k08);
  // Small vectors pack one signed byte per component, lowest byte first. 0x02FF01 is 1, -1, 2, or
  // 0x3C00, 0xBC00, 0x4000 as halfs, and 0x80FF is -1 and -128 as floats. The Bool payload 0x700
  // has a zero low byte, so a decoder that looked at that byte alone would give 0.
  const struct {
    const char* what;
    uint32_t type;
    uint64_t payload;
    // Separate from type because an UnregisteredValue is reported as a String.
    uint8_t want_type;
    uint64_t want;
  } cases[] = {
      {"Float 1.5 keeps its bits", kBrimUsdTypeFloat, 0x3FC00000, kBrimUsdTypeFloat, 0x3FC00000},
      {"Double widens an f32", kBrimUsdTypeDouble, 0x3FC00000, kBrimUsdTypeDouble, bits_of(1.5)},
      {"TimeCode widens an f32", kBrimUsdTypeTimeCode, 0xBF800000, kBrimUsdTypeTimeCode, bits_of(-1.0)},
      {"Int64 sign-extends", kBrimUsdTypeInt64, 0xFFFFFFFF, kBrimUsdTypeInt64, ~0ull},
      {"UInt64 zero-extends", kBrimUsdTypeUInt64, 0xFFFFFFFF, kBrimUsdTypeUInt64, 4294967295ull},
      {"Int keeps the low 32 bits", kBrimUsdTypeInt, 0x12FFFFFFFE, kBrimUsdTypeInt, 0xFFFFFFFE},
      {"Bool becomes 0 or 1", kBrimUsdTypeBool, 0x700, kBrimUsdTypeBool, 1},
      {"Vec2h stays raw", kBrimUsdTypeVec2h, 0x40003C00, kBrimUsdTypeVec2h, 0x40003C00},
      {"Token through the token map", kBrimUsdTypeToken, 2, kBrimUsdTypeToken, 1002},
      {"Token outside the map is 0", kBrimUsdTypeToken, 9, kBrimUsdTypeToken, 0},
      {"AssetPath is a token", kBrimUsdTypeAssetPath, 0, kBrimUsdTypeAssetPath, 1000},
      {"String through the string map", kBrimUsdTypeString, 1, kBrimUsdTypeString, 2001},
      {"String outside the map is 0", kBrimUsdTypeString, 4, kBrimUsdTypeString, 0},
      {"PathExpression is a string", kBrimUsdTypePathExpression, 3, kBrimUsdTypePathExpression, 2003},
      {"Specifier", kBrimUsdTypeSpecifier, 2, kBrimUsdTypeSpecifier, 2},
      {"Variability", kBrimUsdTypeVariability, 1, kBrimUsdTypeVariability, 1},
      {"UnregisteredValue reads as a String", kBrimUsdTypeUnregisteredValue, 1, kBrimUsdTypeString, 2001},
      // Components as signed bytes: 1, -1, 2 in half precision.
      {"Vec3h", kBrimUsdTypeVec3h, 0x02FF01, kBrimUsdTypeVec3h, 0x4000BC003C00ull},
      {"Vec2i", kBrimUsdTypeVec2i, 0xFE05, kBrimUsdTypeVec2i, 0xFFFFFFFE00000005ull},
      {"Vec2f", kBrimUsdTypeVec2f, 0x80FF, kBrimUsdTypeVec2f, (0xC3000000ull << 32) | 0xBF800000ull},
  };
  for (const auto& c : cases) {
    BrimUsdFieldValue v;
    ASSERT_TRUE(l.read(crate_rep(c.type, c.payload, true), &v)) << c.what;
    EXPECT_EQ(v.kind, kBrimUsdValueInline) << c.what;
    EXPECT_EQ(v.value_type, c.want_type) << c.what;
    EXPECT_EQ(v.payload.bits, c.want) << c.what;
  }
  // Strings and tokens ignore the inlined bit.
  BrimUsdFieldValue v;
  ASSERT_TRUE(l.read(crate_rep(kBrimUsdTypeString, 3), &v));
  EXPECT_EQ(v.payload.bits, 2003u);
  // A block has no data, so the type alone decides and payload 0 is no obstacle.
  ASSERT_TRUE(l.read(crate_rep(kBrimUsdTypeValueBlock, 0), &v));
  EXPECT_EQ(v.kind, kBrimUsdValueBlock);
}

TEST(UsdCrateValues, InlinedWideValuesLandInTheArena) {
  CrateBytes image;
  CrateLayer l(image, k08);
  BrimUsdFieldValue v;
  // Three floats take 12 bytes and do not fit in the 8-byte payload, although their inlined form
  // is just three signed bytes.
  ASSERT_TRUE(l.read(crate_rep(kBrimUsdTypeVec3f, 0x02FF01, true), &v));
  EXPECT_EQ(v.kind, kBrimUsdValueArenaScalar);
  EXPECT_EQ(arena_values<float>(v, 3), (std::vector<float>{1, -1, 2}));

  // An inlined matrix stores its diagonal, one signed byte per entry, and the rest is zero: 0x0403
  // gives 3 and 4.
  ASSERT_TRUE(l.read(crate_rep(kBrimUsdTypeMatrix2d, 0x0403, true), &v));
  EXPECT_EQ(v.kind, kBrimUsdValueArenaScalar);
  EXPECT_EQ(arena_values<double>(v, 4), (std::vector<double>{3, 0, 0, 4}));

  ASSERT_TRUE(l.read(crate_rep(kBrimUsdTypeMatrix4d, 0xFC030201, true), &v));
  std::vector<double> m(16, 0.0);
  // Diagonal entry i of a 4x4 matrix is at index 5 * i. The top byte 0xFC is -4.
  m[0] = 1, m[5] = 2, m[10] = 3, m[15] = -4;
  EXPECT_EQ(arena_values<double>(v, 16), m);

  ASSERT_TRUE(l.read(crate_rep(kBrimUsdTypeQuatd, 0x04030201, true), &v));
  EXPECT_EQ(arena_values<double>(v, 4), (std::vector<double>{1, 2, 3, 4}));
  // From the low byte up: 0xFF is -1, 0x00 is 0, 0x7F is 127 and 0x80 is -128, which covers both
  // ends of the signed byte range.
  ASSERT_TRUE(l.read(crate_rep(kBrimUsdTypeVec4i, 0x807F00FF, true), &v));
  EXPECT_EQ(arena_values<int32_t>(v, 4), (std::vector<int32_t>{-1, 0, 127, -128}));
}

TEST(UsdCrateValues, StoredFormsReadTheirBytesInsideTheFile) {
  CrateBytes image;
  // Values follow each other without padding: this one is at 8, the double at 12, the half at 20
  // and the matrix at 22. The decoder therefore has to cope with doubles that are not aligned in
  // the file.
  const uint64_t int_at = image.put<int32_t>(-123456);
  const uint64_t double_at = image.put<double>(0.1);
  const uint64_t half_at = image.put<uint16_t>(0x3C00);
  std::vector<double> m3(9);
  for (int i = 0; i < 9; ++i) m3[i] = i * 0.5;
  const uint64_t matrix_at = image.put_bytes(m3.data(), 72);
  // Occupies bytes 94 to 97 of a 98-byte image, so an Int here ends exactly at the end of the
  // file.
  const uint64_t last = image.put<uint32_t>(7);  // the last four bytes
  CrateLayer l(image, k08);
  BrimUsdFieldValue v;
  ASSERT_TRUE(l.read(crate_rep(kBrimUsdTypeInt, int_at), &v));
  EXPECT_EQ(int32_t(v.payload.bits), -123456);
  ASSERT_TRUE(l.read(crate_rep(kBrimUsdTypeDouble, double_at), &v));
  EXPECT_EQ(v.payload.bits, bits_of(0.1));
  ASSERT_TRUE(l.read(crate_rep(kBrimUsdTypeHalf, half_at), &v));
  EXPECT_EQ(v.payload.bits, 0x3C00u);
  ASSERT_TRUE(l.read(crate_rep(kBrimUsdTypeMatrix3d, matrix_at), &v));
  EXPECT_EQ(v.kind, kBrimUsdValueArenaScalar);
  EXPECT_EQ(arena_values<double>(v, 9), m3);
  // A form running past the end, or starting past it, is not decodable.
  EXPECT_TRUE(l.read(crate_rep(kBrimUsdTypeInt, last), &v));
  // Needs bytes 94 to 101, four more than there are.
  EXPECT_FALSE(l.read(crate_rep(kBrimUsdTypeDouble, last), &v));
  // The 72 bytes of the 3x3 matrix were enough for Matrix3d, but a 4x4 matrix needs 128 and would
  // end at 150.
  EXPECT_FALSE(l.read(crate_rep(kBrimUsdTypeMatrix4d, matrix_at), &v));
  EXPECT_FALSE(l.read(crate_rep(kBrimUsdTypeInt, image.bytes.size()), &v));
  // The largest offset a payload can carry, to try the bounds check at the extreme.
  EXPECT_FALSE(l.read(crate_rep(kBrimUsdTypeInt, kBrimUsdRepPayloadMask), &v));
}

TEST(UsdCrateValues, UnsupportedRepresentationsFail) {
  CrateBytes image;
  // Gives payload 8 real bytes to point at, so the stored forms below are not refused merely for
  // starting past the end of the file.
  image.put<uint64_t>(0);
  CrateLayer l(image, k08);
  // The array edit bit makes even an inlined Int fail, though the same value decodes without it.
  // UnregisteredValue fails here in its stored form, while its inlined form reads as a String.
  const uint64_t reps[] = {
      crate_rep(kBrimUsdTypeInt, 5, true) | kBrimUsdRepArrayEdit,
      crate_rep(kBrimUsdTypeFloat, 8, false, true) | kBrimUsdRepArrayEdit,
      crate_rep(kBrimUsdTypeInvalid, 0, true),
      crate_rep(kBrimUsdTypeSpline, 8),
      crate_rep(kBrimUsdTypeAnimationBlock, 0, true),
      crate_rep(kBrimUsdTypeUnregisteredValueListOp, 8),
      crate_rep(kBrimUsdTypeUnregisteredValue, 8),
      crate_rep(61, 0, true),
      crate_rep(255, 0, true),
      crate_rep(kBrimUsdTypeDictionary, 8, false, true),  // arrays need an element size
  };
  for (uint64_t rep : reps) {
    BrimUsdFieldValue v;
    EXPECT_FALSE(l.read(rep, &v)) << std::hex << rep;
  }
  // An array is left in the file: kind 5 holding the whole representation.
  BrimUsdFieldValue v;
  // The compressed bit is set to check that flags survive, since whoever reads the array later
  // gets nothing but this payload.
  const uint64_t array = crate_rep(kBrimUsdTypeFloat, 8, false, true, true);
  ASSERT_TRUE(l.read(array, &v));
  EXPECT_EQ(v.kind, kBrimUsdValueCrateArray);
  EXPECT_EQ(v.payload.bits, array);
}

TEST(UsdCrateValues, DictionariesKeepGoingPastBadValues) {
  CrateBytes image;
  // Inner dictionary: { s1: Float 2.0 }.
  const uint64_t inner = image.put<uint64_t>(1);
  // An entry is a u32 string index as key, then an i64 jump measured from its own position, then
  // whatever the jump leads to. A jump of 8 lands just behind itself, so the entry takes 20 bytes.
  image.put<uint32_t>(1);
  image.put_jump_to_next(crate_rep(kBrimUsdTypeFloat, 0x40000000, true));
  // Outer: { s0: Int 7, s2: the inner one, s3: a jump too short, s1: bit 60 }.
  const uint64_t outer = image.put<uint64_t>(4);
  image.put<uint32_t>(0);
  image.put_jump_to_next(crate_rep(kBrimUsdTypeInt, 7, true));
  image.put<uint32_t>(2);
  // The inner dictionary was written first because its offset is needed here.
  image.put_jump_to_next(crate_rep(kBrimUsdTypeDictionary, inner));
  image.put<uint32_t>(3);
  // A jump of 4 would land inside its own eight bytes. No representation follows: the next key
  // comes directly after the jump field, and the decoder has to resume there to find the fourth
  // entry.
  image.put<int64_t>(4);
  image.put<uint32_t>(1);
  image.put_jump_to_next(crate_rep(kBrimUsdTypeInt, 1, true) | kBrimUsdRepArrayEdit);
  // Cut off: claims two entries, holds one.
  const uint64_t cut = image.put<uint64_t>(2);
  // This has to stay the last form in the image, since bytes written after it could be read as the
  // missing second entry.
  image.put<uint32_t>(0);
  image.put_jump_to_next(crate_rep(kBrimUsdTypeInt, 7, true));
  CrateLayer l(image, k08);

  BrimUsdFieldValue v;
  // Payload 0 and the inlined bit both mean an empty dictionary. The second case carries the
  // offset of a dictionary with four entries, which must not be followed.
  for (uint64_t empty : {crate_rep(kBrimUsdTypeDictionary, 0), crate_rep(kBrimUsdTypeDictionary, outer, true)}) {
    ASSERT_TRUE(l.read(empty, &v));
    EXPECT_EQ(v.kind, kBrimUsdValueDictionary);
    EXPECT_EQ(v.count, 0u);
  }
  ASSERT_TRUE(l.read(crate_rep(kBrimUsdTypeDictionary, outer), &v));
  ASSERT_EQ(v.kind, kBrimUsdValueDictionary);
  // Fatal, because the checks below index four entries. The two undecodable ones still count and
  // keep their place and key.
  ASSERT_EQ(v.count, 4u);
  const auto* e = static_cast<const BrimUsdDictEntry*>(v.payload.pointer);
  EXPECT_EQ(e[0].key, 2000u);
  EXPECT_EQ(e[0].value.kind, kBrimUsdValueInline);
  EXPECT_EQ(e[0].value.payload.bits, 7u);
  EXPECT_EQ(e[1].key, 2002u);
  ASSERT_EQ(e[1].value.kind, kBrimUsdValueDictionary);
  ASSERT_EQ(e[1].value.count, 1u);
  const auto* in = static_cast<const BrimUsdDictEntry*>(e[1].value.payload.pointer);
  EXPECT_EQ(in[0].key, 2001u);
  EXPECT_EQ(in[0].value.payload.bits, 0x40000000u);
  EXPECT_EQ(e[2].key, 2003u);
  EXPECT_EQ(e[2].value.kind, kBrimUsdValueUnsupported);
  EXPECT_EQ(e[3].key, 2001u);
  EXPECT_EQ(e[3].value.kind, kBrimUsdValueUnsupported);
  // The payload of an unsupported value is cleared, so the 1 from the representation does not leak
  // through.
  EXPECT_EQ(e[3].value.payload.bits, 0u);

  // A missing entry fails the whole dictionary, unlike an entry whose value is bad, because there
  // is no further key to read.
  EXPECT_FALSE(l.read(crate_rep(kBrimUsdTypeDictionary, cut), &v));
}

// A field that is a chain of k Value jumps ending in Int 42.
CrateBytes value_chain(uint32_t k, uint64_t* first) {
  CrateBytes image;
  *first = image.at();
  for (uint32_t i = 1; i <= k; ++i) {
    // A link is 16 bytes, a jump and a representation. For k = 2 the first link is at 8 and its
    // representation at 16 names offset 24, where the second link holds the Int.
    const uint64_t next_jump = image.at() + 16;
    image.put_jump_to_next(i < k ? crate_rep(kBrimUsdTypeValue, next_jump) : crate_rep(kBrimUsdTypeInt, 42, true));
  }
  return image;
}

TEST(UsdCrateValues, ThirtyTwoNestedValueJumpsDecodeAndThirtyThreeFail) {
  // A single jump, the deepest chain that still decodes, and one jump more.
  for (uint32_t k : {1u, 32u, 33u}) {
    uint64_t first;
    const CrateBytes image = value_chain(k, &first);
    CrateLayer l(image, k08);
    BrimUsdFieldValue v;
    const bool ok = l.read(crate_rep(kBrimUsdTypeValue, first), &v);
    // Tied to the constant the decoder exports, so raising the limit makes the case of 33 expect
    // success.
    EXPECT_EQ(ok, k <= kBrimUsdMaxValueDepth) << k;
    if (ok) {
      EXPECT_EQ(v.kind, kBrimUsdValueInline);
      EXPECT_EQ(v.value_type, kBrimUsdTypeInt);
      EXPECT_EQ(v.payload.bits, 42u);
    }
  }
}

// Counts the Int leaves under a value, following dictionaries.
uint64_t int_leaves(const BrimUsdFieldValue& v) {
  // Inline values of other types would count too, so this suits trees whose leaves are known to be
  // Ints.
  if (v.kind == kBrimUsdValueInline) return 1;
  if (v.kind != kBrimUsdValueDictionary) return 0;
  uint64_t n = 0;
  const auto* e = static_cast<const BrimUsdDictEntry*>(v.payload.pointer);
  // Entries that share one dictionary in the file are counted once per path leading to it, so the
  // result is the size of the expanded tree.
  for (uint32_t i = 0; i < v.count; ++i) n += int_leaves(e[i].value);
  return n;
}

// Dictionaries whose entries all jump to the same next dictionary: level i
// of `levels` is reached fan^i times, the last level's entries are Ints.
// With `loop` the last level points back at the first.
CrateBytes shared_dictionaries(uint32_t levels, uint32_t fan, bool loop, uint64_t* first) {
  CrateBytes image;
  // The offset of every level. The first is used for the loop and for the result, so levels has to
  // be at least 1.
  std::vector<uint64_t> starts;
  const uint64_t entry_bytes = 4 + 16;
  for (uint32_t level = 0; level < levels; ++level) {
    starts.push_back(image.at());
    // Computed before the entries are written: a u64 count and fan entries of 20 bytes. With a fan
    // of 2 a level takes 48 bytes, so levels start at 8, 56, 104 and so on.
    const uint64_t next = image.at() + 8 + fan * entry_bytes;
    image.put<uint64_t>(fan);
    for (uint32_t i = 0; i < fan; ++i) {
      image.put<uint32_t>(i);
      uint64_t rep = crate_rep(kBrimUsdTypeDictionary, next);
      // For the last level next is the end of the image, so it has to be replaced. With one level
      // and loop set, the entries lead back to the dictionary that holds them.
      if (level + 1 == levels) rep = loop ? crate_rep(kBrimUsdTypeDictionary, starts[0]) : crate_rep(kBrimUsdTypeInt, 1, true);
      image.put_jump_to_next(rep);
    }
  }
  *first = starts[0];
  return image;
}

TEST(UsdCrateValues, SharedValuesDecodeUntilTheFieldsItemBudgetRunsOut) {
  uint64_t first;
  {
    // 2^11 leaves reached through 11 shared levels: well inside the budget.
    const CrateBytes image = shared_dictionaries(11, 2, false, &first);
    // The image is 8 + 11 * 48 = 536 bytes, yet it expands to 2 + 4 + ... + 2048 = 4094 entries.
    CrateLayer l(image, k08);
    BrimUsdFieldValue v;
    ASSERT_TRUE(l.read(crate_rep(kBrimUsdTypeDictionary, first), &v));
    EXPECT_EQ(int_leaves(v), uint64_t(1) << 11);
  }
  {
    // Four entries looping back to their own dictionary: 4^32 decodes within
    // the depth limit from a few hundred bytes. The budget ends the field.
    const CrateBytes image = shared_dictionaries(1, 4, true, &first);
    CrateLayer l(image, k08);
    BrimUsdFieldValue v;
    // Running out of budget fails the whole field. It is not turned into an unsupported entry as a
    // single bad value would be.
    EXPECT_FALSE(l.read(crate_rep(kBrimUsdTypeDictionary, first), &v));
    // A next field starts with a budget of its own.
    ASSERT_TRUE(l.read(crate_rep(kBrimUsdTypeInt, 3, true), &v));
    EXPECT_EQ(v.payload.bits, 3u);
  }
  {
    // The same reached through time samples: the samples share the budget.
    CrateBytes image = shared_dictionaries(1, 4, true, &first);
    // The samples are added to the same image, so both can name the looping dictionary by its
    // offset.
    const uint64_t times = image.put<uint64_t>(2);
    image.put<double>(0.0);
    image.put<double>(1.0);
    // Time samples begin with a jump to the representation of the times. A second jump leads to
    // the sample count, and one representation per sample follows.
    const uint64_t p = image.put<int64_t>(8);
    image.put<uint64_t>(crate_rep(kBrimUsdTypeDoubleVector, times));
    image.put<int64_t>(8);
    image.put<uint64_t>(2);
    image.put<uint64_t>(crate_rep(kBrimUsdTypeDictionary, first));
    image.put<uint64_t>(crate_rep(kBrimUsdTypeDictionary, first));
    CrateLayer l(image, k08);
    BrimUsdFieldValue v;
    // A sample with an undecodable value is normally kept as unsupported, but an exhausted budget
    // has to end the field here as well.
    EXPECT_FALSE(l.read(crate_rep(kBrimUsdTypeTimeSamples, p), &v));
  }
}

TEST(UsdCrateValues, HostileCountsFailBeforeAllocating) {
  CrateBytes image;
  // Multiplied by an item size of 4, 8 or 16, 2^62 wraps to 0 in 64 bits. A check on the product
  // alone would accept it, so the count itself has to be bounded.
  const uint64_t huge = image.put<uint64_t>(uint64_t(1) << 62);
  image.put<uint64_t>(0);
  image.put<uint64_t>(0);
  // A list op whose first list claims 2^62 items.
  const uint64_t list = image.put<uint8_t>(0x03);
  // Used below for tokens and for references, which differ in item size and in how an item is
  // read.
  image.put<uint64_t>(uint64_t(1) << 62);
  // Time samples claiming 2^62 samples.
  const uint64_t samples = image.put<int64_t>(8);
  image.put<uint64_t>(crate_rep(kBrimUsdTypeDoubleVector, 0));
  image.put<int64_t>(8);
  image.put<uint64_t>(uint64_t(1) << 62);
  // Just under the dictionary limit, in a file far too small for it.
  const uint64_t dict = image.put<uint64_t>(0x1000000);
  // The whole image is 81 bytes, while 0x1000000 entries of 20 bytes would need 335544320.
  CrateLayer l(image, k08);
  const uint64_t reps[] = {
      crate_rep(kBrimUsdTypeDictionary, huge),     crate_rep(kBrimUsdTypeDictionary, dict),
      crate_rep(kBrimUsdTypeTokenVector, huge),    crate_rep(kBrimUsdTypeDoubleVector, huge),
      crate_rep(kBrimUsdTypeLayerOffsetVector, huge), crate_rep(kBrimUsdTypeTokenListOp, list),
      crate_rep(kBrimUsdTypeReferenceListOp, list), crate_rep(kBrimUsdTypeTimeSamples, samples),
  };
  for (uint64_t rep : reps) {
    BrimUsdFieldValue v;
    EXPECT_FALSE(l.read(rep, &v)) << std::hex << rep;
  }
  // Looked at once after the loop, so memory taken by any one of the representations would show.
  EXPECT_EQ(l.arena.total, 0u) << "a hostile count allocated";
}

TEST(UsdCrateValues, ListOpsMapTheirItems) {
  // A list op opens with a byte of flags: bit 0x01 marks it explicit, and each of the other bits
  // announces one list, stored as a u64 count and its items. Absent lists take no bytes. The flags
  // do not follow the order of the lists: prepended is 0x20 and ordered is 0x10, yet the prepended
  // items come first in the file.
  CrateBytes image;
  // explicit, explicit items [t0, t9], deleted [t1]
  const uint64_t tokens = image.put<uint8_t>(0x01 | 0x02 | 0x08);
  image.put<uint64_t>(2);
  image.put<uint32_t>(0);
  image.put<uint32_t>(9);
  image.put<uint64_t>(1);
  image.put<uint32_t>(1);
  // appended Int64 [-5]
  const uint64_t int64s = image.put<uint8_t>(0x40);
  image.put<uint64_t>(1);
  image.put<int64_t>(-5);
  // prepended paths [p2, p7] and ordered [p1]
  const uint64_t paths = image.put<uint8_t>(0x20 | 0x10);
  image.put<uint64_t>(2);
  image.put<uint32_t>(2);
  image.put<uint32_t>(7);
  image.put<uint64_t>(1);
  image.put<uint32_t>(1);
  // added references: (s1, p0, 2.0, 0.5, {s2: Int 9}) and (s0, p1, 0, 1, {})
  const uint64_t refs = image.put<uint8_t>(0x04);
  image.put<uint64_t>(2);
  // A reference is a string index, a path index, two doubles for offset and scale, and a
  // dictionary written in place, starting with its u64 count.
  image.put<uint32_t>(1);
  image.put<uint32_t>(0);
  image.put<double>(2.0);
  image.put<double>(0.5);
  image.put<uint64_t>(1);
  image.put<uint32_t>(2);
  image.put_jump_to_next(crate_rep(kBrimUsdTypeInt, 9, true));
  image.put<uint32_t>(0);
  image.put<uint32_t>(1);
  image.put<double>(0.0);
  image.put<double>(1.0);
  // A count of 0 still has to be present, even though the reference has no custom data.
  image.put<uint64_t>(0);
  // One payload item (s3, p2) with offsets in 0.8.0, without them before.
  const uint64_t payload = image.put<uint32_t>(3);
  image.put<uint32_t>(2);
  image.put<double>(10.0);
  image.put<double>(2.0);
  const uint64_t payload_list = image.put<uint8_t>(0x02);
  image.put<uint64_t>(1);
  image.put<uint32_t>(3);
  image.put<uint32_t>(2);
  CrateLayer l(image, k08);
  // Changed after construction but before any read. Path index 1 is used both by the ordered path
  // list and by the second reference, which are expected to treat the root differently.
  l.layer.crate_path_map[1] = 0;  // the absolute root: no prim

  BrimUsdFieldValue v;
  ASSERT_TRUE(l.read(crate_rep(kBrimUsdTypeTokenListOp, tokens), &v));
  ASSERT_EQ(v.kind, kBrimUsdValueListOp);
  // For a list op this holds the kind of its items, not the type number from the representation.
  EXPECT_EQ(v.value_type, kBrimUsdItemToken);
  // Lists have fixed slots: 0 explicit, 1 added, 2 prepended, 3 appended, 4 deleted and 5 ordered.
  // Flag 0x08 therefore fills slot 4, and 0x40 fills slot 3.
  auto* op = static_cast<const BrimUsdListOp*>(v.payload.pointer);
  EXPECT_EQ(op->is_explicit, 1);
  ASSERT_EQ(op->counts[0], 2u);
  EXPECT_EQ(static_cast<const uint32_t*>(op->items[0])[0], 1000u);
  // Token index 9 has no mapping and becomes 0 while the list keeps its length. An id array read
  // through the layer fails as a whole in that case.
  EXPECT_EQ(static_cast<const uint32_t*>(op->items[0])[1], 0u);
  EXPECT_EQ(op->counts[1] + op->counts[2] + op->counts[3] + op->counts[5], 0u);
  ASSERT_EQ(op->counts[4], 1u);
  EXPECT_EQ(static_cast<const uint32_t*>(op->items[4])[0], 1001u);

  ASSERT_TRUE(l.read(crate_rep(kBrimUsdTypeInt64ListOp, int64s), &v));
  op = static_cast<const BrimUsdListOp*>(v.payload.pointer);
  EXPECT_EQ(v.value_type, kBrimUsdItemInt64);
  EXPECT_EQ(op->is_explicit, 0);
  ASSERT_EQ(op->counts[3], 1u);
  // The item sits right behind the flag byte and the count, so it is not aligned in the file.
  EXPECT_EQ(static_cast<const int64_t*>(op->items[3])[0], -5);

  ASSERT_TRUE(l.read(crate_rep(kBrimUsdTypePathListOp, paths), &v));
  op = static_cast<const BrimUsdListOp*>(v.payload.pointer);
  ASSERT_EQ(op->counts[2], 2u);
  EXPECT_EQ(static_cast<const uint32_t*>(op->items[2])[0], 3002u);
  // A path without a mapping keeps its slot too, but as kNone, because 0 is the root.
  EXPECT_EQ(static_cast<const uint32_t*>(op->items[2])[1], kNone);
  ASSERT_EQ(op->counts[5], 1u);
  EXPECT_EQ(static_cast<const uint32_t*>(op->items[5])[0], 0u);  // the root stays a path in path lists

  ASSERT_TRUE(l.read(crate_rep(kBrimUsdTypeReferenceListOp, refs), &v));
  op = static_cast<const BrimUsdListOp*>(v.payload.pointer);
  EXPECT_EQ(v.value_type, kBrimUsdItemReference);
  ASSERT_EQ(op->counts[1], 2u);
  const auto* r = static_cast<const BrimUsdReference*>(op->items[1]);
  // Asset paths of references go through the string map, not the token map.
  EXPECT_EQ(r[0].asset_path, 2001u);
  EXPECT_EQ(r[0].prim_path, 3000u);
  EXPECT_EQ(r[0].layer_offset, 2.0);
  EXPECT_EQ(r[0].layer_scale, 0.5);
  ASSERT_EQ(r[0].custom_data.kind, kBrimUsdValueDictionary);
  ASSERT_EQ(r[0].custom_data.count, 1u);
  EXPECT_EQ(static_cast<const BrimUsdDictEntry*>(r[0].custom_data.payload.pointer)[0].value.payload.bits, 9u);
  EXPECT_EQ(r[1].asset_path, 2000u);
  // The root is no prim to refer to, so here the same mapped 0 turns into kNone.
  EXPECT_EQ(r[1].prim_path, kNone);
  // An empty dictionary on a reference is reported as no value at all, not as a dictionary with
  // count 0.
  EXPECT_EQ(r[1].custom_data.kind, kBrimUsdValueNone);

  ASSERT_TRUE(l.read(crate_rep(kBrimUsdTypePayload, payload), &v));
  ASSERT_EQ(v.kind, kBrimUsdValuePayload);
  // A single payload points at one reference struct, without a list op around it.
  r = static_cast<const BrimUsdReference*>(v.payload.pointer);
  EXPECT_EQ(r->asset_path, 2003u);
  EXPECT_EQ(r->prim_path, 3002u);
  EXPECT_EQ(r->layer_offset, 10.0);
  EXPECT_EQ(r->layer_scale, 2.0);

  // Before 0.8.0 a payload item is two indexes only.
  l.layer.crate_version = 0x700;
  ASSERT_TRUE(l.read(crate_rep(kBrimUsdTypePayloadListOp, payload_list), &v));
  op = static_cast<const BrimUsdListOp*>(v.payload.pointer);
  EXPECT_EQ(v.value_type, kBrimUsdItemPayload);
  ASSERT_EQ(op->counts[0], 1u);
  r = static_cast<const BrimUsdReference*>(op->items[0]);
  EXPECT_EQ(r->asset_path, 2003u);
  // Without stored offsets the item gets the neutral pair, offset 0 and scale 1.
  EXPECT_EQ(r->layer_offset, 0.0);
  EXPECT_EQ(r->layer_scale, 1.0);
  l.layer.crate_version = k08;  // 0.8.0 wants 16 more bytes than the file holds
  EXPECT_FALSE(l.read(crate_rep(kBrimUsdTypePayloadListOp, payload_list), &v));
}

TEST(UsdCrateValues, VectorsCopyAndMapTheirItems) {
  CrateBytes image;
  const uint64_t ids = image.put<uint64_t>(2);
  image.put<uint32_t>(1);
  // Index 9 has no mapping, so the cases below show what a missing index becomes: 0 for tokens and
  // strings, kNone for paths.
  image.put<uint32_t>(9);
  const uint64_t doubles = image.put<uint64_t>(2);
  image.put<double>(1.5);
  image.put<double>(-2.0);
  // Claims three items, and 28 bytes follow: five u32 values and the count after them. That is
  // enough for three 4-byte tokens but not for three 16-byte layer offsets, so one form both fails
  // and succeeds below.
  const uint64_t truncated = image.put<uint64_t>(3);
  image.put<uint32_t>(0);
  image.put<uint32_t>(0);
  image.put<uint32_t>(0);
  image.put<uint32_t>(0);
  image.put<uint32_t>(0);
  // Ends the image, so an empty vector has to be accepted with no bytes after its count.
  const uint64_t empty_at_end = image.put<uint64_t>(0);
  CrateLayer l(image, k08);

  const struct {
    uint32_t type;
    uint8_t kind, value_type;
    // The u32 values expected in the arena. Its length also tells the loop whether the items are
    // pairs.
    std::vector<uint32_t> want;
  } id_cases[] = {
      {kBrimUsdTypePathVector, kBrimUsdValuePathVector, kBrimUsdTypePathVector, {3001, kNone}},
      {kBrimUsdTypeTokenVector, kBrimUsdValueArray, kBrimUsdTypeToken, {1001, 0}},
      {kBrimUsdTypeStringVector, kBrimUsdValueArray, kBrimUsdTypeString, {2001, 0}},
      // Two pairs: the second is the next form's u64 count of 2, as (2, 0).
      {kBrimUsdTypeVariantSelectionMap, kBrimUsdValueVariantSelections, kBrimUsdTypeVariantSelectionMap,
       {2001, 0, 2002, 2000}},
      {kBrimUsdTypeRelocates, kBrimUsdValueRelocates, kBrimUsdTypeRelocates, {3001, kNone, 3002, 3000}},
  };
  for (const auto& c : id_cases) {
    BrimUsdFieldValue v;
    ASSERT_TRUE(l.read(crate_rep(c.type, ids), &v)) << c.type;
    EXPECT_EQ(v.kind, c.kind) << c.type;
    EXPECT_EQ(v.value_type, c.value_type) << c.type;
    // For selections and relocates v.count is the number of pairs, so 2 items stand for 4 values.
    const uint32_t pairs = c.want.size() == 4 ? 2 : 1;
    ASSERT_EQ(v.count * pairs, c.want.size()) << c.type;
    std::vector<uint32_t> got(c.want.size());
    std::memcpy(got.data(), v.payload.pointer, got.size() * 4);
    EXPECT_EQ(got, c.want) << c.type;
  }
  BrimUsdFieldValue v;
  ASSERT_TRUE(l.read(crate_rep(kBrimUsdTypeDoubleVector, doubles), &v));
  EXPECT_EQ(v.kind, kBrimUsdValueArray);
  EXPECT_EQ(v.value_type, kBrimUsdTypeDouble);
  ASSERT_EQ(v.count, 2u);
  EXPECT_EQ(arena_values<double>(v, 2), (std::vector<double>{1.5, -2.0}));
  // Reads the same count of 2 as pairs of doubles. The second pair runs into the bytes of the next
  // form, so nothing but the count is checked.
  ASSERT_TRUE(l.read(crate_rep(kBrimUsdTypeLayerOffsetVector, doubles), &v));
  EXPECT_EQ(v.kind, kBrimUsdValueLayerOffsets);
  ASSERT_EQ(v.count, 2u) << "16-byte pairs";

  EXPECT_FALSE(l.read(crate_rep(kBrimUsdTypeLayerOffsetVector, truncated), &v));
  ASSERT_TRUE(l.read(crate_rep(kBrimUsdTypeTokenVector, truncated), &v));
  EXPECT_EQ(v.count, 3u);
  ASSERT_TRUE(l.read(crate_rep(kBrimUsdTypeTokenVector, empty_at_end), &v));
  EXPECT_EQ(v.count, 0u);
  // As with dictionaries, payload 0 or the inlined bit means empty. The second case names a vector
  // that has items, which shows that its offset is ignored.
  for (uint64_t rep : {crate_rep(kBrimUsdTypePathVector, 0), crate_rep(kBrimUsdTypeRelocates, ids, true)}) {
    ASSERT_TRUE(l.read(rep, &v));
    EXPECT_EQ(v.count, 0u);
    EXPECT_EQ(v.payload.pointer, nullptr);
  }
}

TEST(UsdCrateValues, TimeSamplesPairTimesWithValues) {
  CrateBytes image;
  // Times as a DoubleVector: {1.0, 2.5}.
  const uint64_t times = image.put<uint64_t>(2);
  image.put<double>(1.0);
  image.put<double>(2.5);
  // Times as an uncompressed Double array (u64 count in 0.8.0): {4.0, 8.0}.
  const uint64_t array = image.put<uint64_t>(2);
  image.put<double>(4.0);
  image.put<double>(8.0);
  // Appends a time samples form and returns its start. It writes into image, so the calls have to
  // come before the CrateLayer is built.
  auto samples = [&](uint64_t times_rep, uint64_t count) {
    const uint64_t p = image.put<int64_t>(8);  // the times representation follows
    image.put<uint64_t>(times_rep);
    image.put<int64_t>(8);  // the count follows
    image.put<uint64_t>(count);
    // Both value representations are written whatever the count says, which lets the mismatch case
    // claim 1 without changing the bytes.
    image.put<uint64_t>(crate_rep(kBrimUsdTypeFloat, 0x3F800000, true));
    image.put<uint64_t>(crate_rep(kBrimUsdTypeFloat, 1, true) | kBrimUsdRepArrayEdit);
    return p;
  };
  const uint64_t with_vector = samples(crate_rep(kBrimUsdTypeDoubleVector, times), 2);
  // The bytes have the same shape as the vector's, a u64 count and doubles. The difference is in
  // the representation, type Double with the array bit.
  const uint64_t with_array = samples(crate_rep(kBrimUsdTypeDouble, array, false, true), 2);
  // Two times against a count of 1: the pairing would be ambiguous, so the form has to fail.
  const uint64_t mismatch = samples(crate_rep(kBrimUsdTypeDoubleVector, times), 1);
  // The offset is that of a usable Double array, so the refusal comes from the declared type.
  const uint64_t wrong_type = samples(crate_rep(kBrimUsdTypeFloat, array, false, true), 2);
  CrateLayer l(image, k08);

  for (auto [p, t0, t1] : {std::tuple{with_vector, 1.0, 2.5}, std::tuple{with_array, 4.0, 8.0}}) {
    BrimUsdFieldValue v;
    ASSERT_TRUE(l.read(crate_rep(kBrimUsdTypeTimeSamples, p), &v));
    ASSERT_EQ(v.kind, kBrimUsdValueTimeSamples);
    ASSERT_EQ(v.count, 2u);
    const auto* s = static_cast<const BrimUsdTimeSample*>(v.payload.pointer);
    EXPECT_EQ(s[0].time, t0);
    EXPECT_EQ(s[1].time, t1);
    EXPECT_EQ(s[0].value.kind, kBrimUsdValueInline);
    EXPECT_EQ(s[0].value.payload.bits, 0x3F800000u);
    // A sample with an undecodable value keeps its time and type, and the samples around it stay
    // usable.
    EXPECT_EQ(s[1].value.kind, kBrimUsdValueUnsupported);
    EXPECT_EQ(s[1].value.value_type, kBrimUsdTypeFloat);
  }
  BrimUsdFieldValue v;
  EXPECT_FALSE(l.read(crate_rep(kBrimUsdTypeTimeSamples, mismatch), &v));
  EXPECT_FALSE(l.read(crate_rep(kBrimUsdTypeTimeSamples, wrong_type), &v));
}

}  // namespace
}  // namespace brim
