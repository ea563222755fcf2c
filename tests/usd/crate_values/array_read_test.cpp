/*
 * Checks how a layer turns array representations into views of count, type and data. A test writes
 * bytes into a CrateBytes image, puts a CrateLayer over it, wraps a representation with
 * crate_array and passes that to BrimUsdLayer_read_crate_array. The image has to be finished
 * before the layer is built, because the layer takes the image's pointer and size at that moment.
 * A view points either into the image, for plain numbers, or at a decoded buffer, for ids and
 * compressed data, and the tests tell the two apart by comparing addresses.
 */
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crate_fixture.h"
#include "usd/crate_codec/crate_codec.h"

namespace brim {
namespace {

// Builds by hand the field value that the value decoder gives for an array. The payload carries
// the whole representation, flags included, since the array reader needs the compressed bit as
// well as the offset.
BrimUsdFieldValue crate_array(uint64_t rep) {
  BrimUsdFieldValue v{};
  v.kind = kBrimUsdValueCrateArray;
  v.value_type = uint8_t(BrimUsdRep_type(rep));
  v.payload.bits = rep;
  return v;
}

// Copies with memcpy because view.data may be misaligned for T. The second argument counts
// scalars, not elements: a Vec3f view of 2 elements needs 6. With 0 the data pointer is not
// touched, as it may be null.
template <typename T>
std::vector<T> view_values(const BrimUsdArrayView& view, uint64_t scalars) {
  std::vector<T> out(scalars);
  if (scalars) std::memcpy(out.data(), view.data, scalars * sizeof(T));
  return out;
}

// Compressed integers behind their u64 size, as arrays of kinds 3 to 6 hold them.
template <typename T>
void put_compressed_ints(CrateBytes* image, const std::vector<T>& values) {
  std::vector<uint8_t> coded;
  if constexpr (sizeof(T) == 4) {
    // Sized to the worst case first, then cut to the length the compressor returns.
    coded.resize(BrimUsdCrate_compressed_ints32_bound(values.size()));
    coded.resize(BrimUsdCrate_compress_ints32(reinterpret_cast<const int32_t*>(values.data()), values.size(),
                                              coded.data(), coded.size(), nullptr));
  } else {
    // 64-bit streams by hand: common delta 0, every value a code-3 i64.
    std::vector<uint8_t> stream(8 + (2 * values.size() + 7) / 8, 0);
    // Four two-bit codes share a byte, lowest bits first. Value 5 lands in stream[9], shifted by
    // 2. Four values need one code byte, so their stream is 8 + 1 + 32 = 41 bytes.
    for (size_t i = 0; i < values.size(); ++i) stream[8 + i / 4] |= uint8_t(3 << (2 * (i % 4)));
    // Starting from 0 makes the first delta the first value itself.
    int64_t prev = 0;
    for (T v : values) {
      // Subtracted as unsigned because the step may not fit in an i64: from 3 to INT64_MIN it
      // wraps to INT64_MAX - 2, and adding it back wraps to the right value.
      const int64_t delta = int64_t(uint64_t(v) - uint64_t(prev));
      prev = int64_t(v);
      const size_t at = stream.size();
      stream.resize(at + 8);
      std::memcpy(stream.data() + at, &delta, 8);
    }
    coded.resize(BrimUsdCrate_lz4_bound(stream.size()));
    coded.resize(BrimUsdCrate_lz4_compress(stream.data(), stream.size(), coded.data(), coded.size()));
  }
  // A size of 0 from the compressor would otherwise be written as if it were valid data.
  ASSERT_FALSE(coded.empty());
  image->put<uint64_t>(coded.size());
  image->put_bytes(coded.data(), coded.size());
}

TEST(UsdCrateArrays, CountFieldsFollowTheCrateVersion) {
  const std::vector<float> values = {1.5f, 2.5f, -1.0f};
  // The 0x400 layout has four extra bytes before a u32 count, 0x600 has the u32 count alone, and
  // the two later versions have a u64 count. With the array at offset 8, the floats start at 16,
  // 12, 16 and 16.
  const struct {
    uint32_t version;
    uint32_t skipped, count_bytes;
  } cases[] = {{0x400, 4, 4}, {0x600, 0, 4}, {0x700, 0, 8}, {0xA00, 0, 8}};
  for (const auto& c : cases) {
    CrateBytes image;
    const uint64_t at = image.at();
    // A filler that cannot pass for the count of 3 if the reader fails to skip it.
    if (c.skipped) image.put<uint32_t>(0xDEADBEEF);
    if (c.count_bytes == 4) image.put<uint32_t>(3);
    else image.put<uint64_t>(3);
    image.put_bytes(values.data(), 12);
    CrateLayer l(image, c.version);
    BrimUsdFieldValue v = crate_array(crate_rep(kBrimUsdTypeFloat, at, false, true));
    BrimUsdArrayView view;
    ASSERT_TRUE(BrimUsdLayer_read_crate_array(&l.layer, &v, &view)) << std::hex << c.version;
    EXPECT_EQ(view.count, 3u);
    EXPECT_EQ(view.value_type, kBrimUsdTypeFloat);
    EXPECT_EQ(view_values<float>(view, 3), values);
    // Equal addresses show that plain numbers are not copied, so such a view lasts no longer than
    // the image.
    EXPECT_EQ(view.data, image.bytes.data() + at + c.skipped + c.count_bytes) << "served from the file";
  }
}

TEST(UsdCrateArrays, OddOffsetsGiveMisalignedViews) {
  CrateBytes image;
  // Pushes the array to offset 9. Its u64 count ends at 17, where the integers begin.
  image.put<uint8_t>(0);
  const uint64_t at = image.put<uint64_t>(2);
  image.put<int32_t>(-7);
  image.put<int32_t>(9);
  CrateLayer l(image, 0x800);
  BrimUsdFieldValue v = crate_array(crate_rep(kBrimUsdTypeInt, at, false, true));
  BrimUsdArrayView view;
  ASSERT_TRUE(BrimUsdLayer_read_crate_array(&l.layer, &v, &view));
  // Checks the flag against the real address, and the next check then pins the expected answer.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(view.data) % 4 != 0, view.misaligned == 1);
  EXPECT_EQ(view.misaligned, 1) << "the image starts 16-aligned, so offset 17 is odd";
  EXPECT_EQ(view_values<int32_t>(view, 2), (std::vector<int32_t>{-7, 9}));
}

TEST(UsdCrateArrays, EmptyTruncatedAndWrappingCounts) {
  CrateBytes image;
  // (2^62 + 1) * 4 wraps to 4 bytes, which the file holds.
  const uint64_t wrapping = image.put<uint64_t>((uint64_t(1) << 62) + 1);
  image.put<int32_t>(5);
  image.put<int32_t>(6);
  // Three floats claimed, two held, then the end of the file.
  const uint64_t short_array = image.put<uint64_t>(3);
  image.put<float>(1.0f);
  // This last float also cuts short_array off: two floats are 8 bytes where three need 12.
  const uint64_t count_at_end = image.put<float>(2.0f);  // 4 bytes: half a u64 count
  CrateLayer l(image, 0x800);
  BrimUsdArrayView view;
  // Payload 0 stands for an empty array, which is a success with no data rather than a failure.
  BrimUsdFieldValue v = crate_array(crate_rep(kBrimUsdTypeFloat, 0, false, true));
  ASSERT_TRUE(BrimUsdLayer_read_crate_array(&l.layer, &v, &view));
  EXPECT_EQ(view.count, 0u);
  EXPECT_EQ(view.data, nullptr);
  // The wrapping count is tried as plain integers, as mapped ids and as compressed data. The
  // offset equal to the image size leaves no room for a count at all, and a dictionary has no
  // fixed element size.
  const uint64_t failing[] = {
      crate_rep(kBrimUsdTypeFloat, short_array, false, true),
      crate_rep(kBrimUsdTypeInt, wrapping, false, true),
      crate_rep(kBrimUsdTypeToken, wrapping, false, true),
      crate_rep(kBrimUsdTypeInt, wrapping, false, true, true),
      crate_rep(kBrimUsdTypeFloat, count_at_end, false, true),
      crate_rep(kBrimUsdTypeFloat, image.bytes.size(), false, true),
      crate_rep(kBrimUsdTypeDictionary, short_array, false, true),
  };
  for (uint64_t rep : failing) {
    v = crate_array(rep);
    EXPECT_FALSE(BrimUsdLayer_read_crate_array(&l.layer, &v, &view)) << std::hex << rep;
  }
  // An entry left by a failed read could be handed to a later reader as if it were complete.
  for (const BrimUsdArrayStripe& s : l.layer.stripes) EXPECT_EQ(s.count, 0u) << "nothing partial is cached";
}

TEST(UsdCrateArrays, CompressedArraysDecodeEveryComponent) {
  CrateBytes image;
  const std::vector<int32_t> ints = {5, -3, 100000, 7, 7, 7, -2000000000};
  const uint64_t int_at = image.put<uint64_t>(ints.size());
  // Plain integer arrays have no tag byte: the compressed size follows the element count directly.
  // The float arrays below put a one-byte tag between the two.
  put_compressed_ints(&image, ints);
  const std::vector<int64_t> wide = {int64_t(1) << 40, -1, 3, INT64_MIN};
  const uint64_t wide_at = image.put<uint64_t>(wide.size());
  put_compressed_ints(&image, wide);
  // A Vec3f array of 2 elements: 6 floats from integers ('i').
  const std::vector<int32_t> six = {1, -2, 3, 40, 50, -60};
  const uint64_t vec_at = image.put<uint64_t>(2);
  image.put<uint8_t>('i');
  // The stream holds components, so its length is the element count of 2 times 3.
  put_compressed_ints(&image, six);
  // Halfs from a table ('t'): indexes 1, 0, 1 into {1.0, -2.0}.
  const uint64_t half_at = image.put<uint64_t>(3);
  image.put<uint8_t>('t');
  // The table is a u32 entry count followed by the entries themselves, and the compressed indexes
  // come after it.
  image.put<uint32_t>(2);
  image.put<uint16_t>(0x3C00);
  image.put<uint16_t>(0xC000);
  put_compressed_ints(&image, std::vector<int32_t>{1, 0, 1});
  CrateLayer l(image, 0x800);

  BrimUsdArrayView view;
  BrimUsdFieldValue v = crate_array(crate_rep(kBrimUsdTypeInt, int_at, false, true, true));
  ASSERT_TRUE(BrimUsdLayer_read_crate_array(&l.layer, &v, &view));
  EXPECT_EQ(view_values<int32_t>(view, view.count), ints);
  // Decoded values sit in a buffer of their own, so the file offset has no say in their alignment.
  EXPECT_EQ(view.misaligned, 0);
  v = crate_array(crate_rep(kBrimUsdTypeInt64, wide_at, false, true, true));
  ASSERT_TRUE(BrimUsdLayer_read_crate_array(&l.layer, &v, &view));
  EXPECT_EQ(view_values<int64_t>(view, view.count), wide);
  v = crate_array(crate_rep(kBrimUsdTypeVec3f, vec_at, false, true, true));
  ASSERT_TRUE(BrimUsdLayer_read_crate_array(&l.layer, &v, &view));
  // Fatal, because the next check copies six floats from the view.
  ASSERT_EQ(view.count, 2u);
  EXPECT_EQ(view_values<float>(view, 6), (std::vector<float>{1, -2, 3, 40, 50, -60}));
  v = crate_array(crate_rep(kBrimUsdTypeHalf, half_at, false, true, true));
  ASSERT_TRUE(BrimUsdLayer_read_crate_array(&l.layer, &v, &view));
  EXPECT_EQ(view_values<uint16_t>(view, 3), (std::vector<uint16_t>{0xC000, 0x3C00, 0xC000}));
  // Compression is for numbers only.
  v = crate_array(crate_rep(kBrimUsdTypeToken, int_at, false, true, true));
  EXPECT_FALSE(BrimUsdLayer_read_crate_array(&l.layer, &v, &view));
  v = crate_array(crate_rep(kBrimUsdTypeBool, int_at, false, true, true));
  EXPECT_FALSE(BrimUsdLayer_read_crate_array(&l.layer, &v, &view));
}

TEST(UsdCrateArrays, IdArraysMapEveryIndexOrFail) {
  CrateBytes image;
  const uint64_t good = image.put<uint64_t>(3);
  image.put<uint32_t>(2);
  image.put<uint32_t>(0);
  image.put<uint32_t>(3);
  const uint64_t bad = image.put<uint64_t>(2);
  // Index 1 has a mapping, so one bad index after a good one has to fail the whole array.
  image.put<uint32_t>(1);
  image.put<uint32_t>(4);  // one past the maps
  CrateLayer l(image, 0x800);
  // Tokens and asset paths go through the token map, strings and path expressions through the
  // string map. The different bases show which map was used: index 2 gives 1002 or 2002.
  const struct {
    uint32_t type;
    uint32_t base;
  } cases[] = {{kBrimUsdTypeToken, 1000},
               {kBrimUsdTypeAssetPath, 1000},
               {kBrimUsdTypeString, 2000},
               {kBrimUsdTypePathExpression, 2000}};
  for (const auto& c : cases) {
    BrimUsdArrayView view;
    BrimUsdFieldValue v = crate_array(crate_rep(c.type, good, false, true));
    ASSERT_TRUE(BrimUsdLayer_read_crate_array(&l.layer, &v, &view)) << c.type;
    EXPECT_EQ(view_values<uint32_t>(view, 3), (std::vector<uint32_t>{c.base + 2, c.base, c.base + 3}));
    EXPECT_NE(view.data, image.bytes.data() + good + 8) << "ids are decoded, not served from the file";
    v = crate_array(crate_rep(c.type, bad, false, true));
    EXPECT_FALSE(BrimUsdLayer_read_crate_array(&l.layer, &v, &view)) << c.type;
  }
  // A scalar token with the same index reads as token 0 instead.
  BrimUsdFieldValue scalar;
  ASSERT_TRUE(l.read(crate_rep(kBrimUsdTypeToken, 4, true), &scalar));
  EXPECT_EQ(scalar.payload.bits, 0u);
}

TEST(UsdCrateArrays, FifteenThreadsShareOneDecodedBuffer) {
  CrateBytes image;
  std::vector<int32_t> ints(100000);
  // Gives values from -3000 to 4918 with changing steps. For i = 100, 10000 % 7919 is 2081, so the
  // entry is -919.
  for (size_t i = 0; i < ints.size(); ++i) ints[i] = int32_t(i * i % 7919) - 3000;
  const uint64_t at = image.put<uint64_t>(ints.size());
  put_compressed_ints(&image, ints);
  CrateLayer l(image, 0x800);
  const uint64_t rep = crate_rep(kBrimUsdTypeInt, at, false, true, true);
  // Sized before the threads start, since each thread holds a reference to its own element and
  // growing the vector would move them.
  std::vector<BrimUsdArrayView> views(15);
  std::vector<std::thread> threads;
  for (auto& view : views) {
    threads.emplace_back([&l, &view, rep] {
      BrimUsdFieldValue v = crate_array(rep);
      // A failed read is marked with null and judged after the join, in the test's own thread.
      if (!BrimUsdLayer_read_crate_array(&l.layer, &v, &view)) view.data = nullptr;
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_NE(views[0].data, nullptr);
  for (const auto& view : views) {
    // Equal pointers mean that the threads were given one buffer, not equal copies.
    EXPECT_EQ(view.data, views[0].data);
    EXPECT_EQ(view.count, ints.size());
  }
  EXPECT_EQ(view_values<int32_t>(views[0], ints.size()), ints);
  // One entry in the stripe chosen for this representation: racing readers have not left a second
  // one.
  EXPECT_EQ(l.layer.stripes[BrimUsdLayer_stripe_of(rep)].count, 1u);
}

TEST(UsdCrateArrays, ArrayViewServesBothArrayKinds) {
  CrateBytes image;
  const uint64_t at = image.put<uint64_t>(1);
  image.put<double>(3.25);
  CrateLayer l(image, 0x800);
  const uint32_t ids[2] = {5, 6};
  BrimUsdFieldValue memory{};
  memory.kind = kBrimUsdValueArray;
  memory.value_type = kBrimUsdTypeToken;
  memory.count = 2;
  // An array already in memory is served from this pointer, so ids has to outlive the view.
  memory.payload.pointer = ids;
  BrimUsdArrayView view;
  ASSERT_TRUE(BrimUsdLayer_array_view(&l.layer, &memory, &view));
  EXPECT_EQ(view.data, ids);
  EXPECT_EQ(view.count, 2u);
  EXPECT_EQ(view.value_type, kBrimUsdTypeToken);
  BrimUsdFieldValue file = crate_array(crate_rep(kBrimUsdTypeDouble, at, false, true));
  ASSERT_TRUE(BrimUsdLayer_array_view(&l.layer, &file, &view));
  EXPECT_EQ(view_values<double>(view, 1), std::vector<double>{3.25});
  BrimUsdFieldValue scalar{};
  // A scalar has no elements to view and is refused instead of being treated as an array of one.
  scalar.kind = kBrimUsdValueInline;
  EXPECT_FALSE(BrimUsdLayer_array_view(&l.layer, &scalar, &view));
}

}  // namespace
}  // namespace brim
