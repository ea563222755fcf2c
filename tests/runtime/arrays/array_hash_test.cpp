#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/arrays/arrays.h"
#include "runtime/hash/hash.h"

namespace brim {
namespace {

// Records over caller-owned storage; the hashes only read them.
PodArray Pod(void* data, uint64_t count) { return PodArray{data, count, count}; }

TEST(PodArrayHash, EmptyArrayKnownValue) {
  PodArray empty{nullptr, 0, 0};
  EXPECT_EQ(PodArray_hash(&empty), 0x07c7630f117e1e64ull);
  float storage[4] = {};
  PodArray zero_count = Pod(storage, 0);
  EXPECT_EQ(PodArray_hash(&zero_count), 0x07c7630f117e1e64ull);
  // Null data counts as empty whatever the count field says.
  PodArray no_data{nullptr, 5, 0};
  EXPECT_EQ(PodArray_hash(&no_data), 0x07c7630f117e1e64ull);
  EXPECT_EQ(PodArray_hash(nullptr), 0u);
}

TEST(PodArrayHash, FloatAndIntWithTheSameBitsHashAlike) {
  for (uint64_t n : {1, 15, 16, 17, 1000, 70000}) {
    std::vector<float> f(n);
    std::vector<int32_t> i(n);
    for (uint64_t k = 0; k < n; ++k) {
      f[k] = static_cast<float>(k) * 0.37f - 11.0f;
      std::memcpy(&i[k], &f[k], 4);
    }
    FloatArray fa{f.data(), n, n};
    IntArray ia{i.data(), n, n};
    EXPECT_EQ(PodArray_hash(AsPod(&fa)), PodArray_hash(AsPod(&ia))) << n;
  }
}

TEST(PodArrayHash, FollowsContentAndCountOnly) {
  std::vector<int32_t> a(300, 0), b(400, 0);
  PodArray ra = Pod(a.data(), 300);
  PodArray rb = Pod(b.data(), 300);  // spare capacity beyond the count is ignored
  b[350] = 12345;
  rb.capacity = 400;
  EXPECT_EQ(PodArray_hash(&ra), PodArray_hash(&rb));
  rb.count = 301;  // one more zero element
  EXPECT_NE(PodArray_hash(&ra), PodArray_hash(&rb));
  rb.count = 300;
  b[299] = 1;
  EXPECT_NE(PodArray_hash(&ra), PodArray_hash(&rb));
  // Same bytes through Hash_bytes with the array seed, then the count.
  EXPECT_EQ(PodArray_hash(&ra), Hash_fold(Hash_bytes(a.data(), 1200, kHashArraySeed) ^ 300, kHashK1));
}

TEST(BitArrayHash, SpareStorageBeyondTheWordsInUseIsIgnored) {
  struct Case {
    uint64_t bits;
  } cases[] = {{1}, {16}, {17}, {33}, {1000}};
  for (const Case& c : cases) {
    const uint64_t used = (c.bits + 15) / 16;
    std::vector<uint16_t> w1(used + 4, 0), w2(used + 4, 0xffff);
    for (uint64_t k = 0; k < used; ++k) w1[k] = w2[k] = static_cast<uint16_t>(0x5a5a ^ (k * 7919));
    // Tail bits of the last word in use are 0.
    if (c.bits % 16) w1[used - 1] = w2[used - 1] = static_cast<uint16_t>(w1[used - 1] & ((1u << (c.bits % 16)) - 1));
    BitArray a{w1.data(), c.bits, used + 4};
    BitArray b{w2.data(), c.bits, used + 4};
    EXPECT_EQ(BitArray_hash(&a), BitArray_hash(&b)) << c.bits;
    // The last bit in use does count.
    w2[(c.bits - 1) / 16] ^= static_cast<uint16_t>(1u << ((c.bits - 1) % 16));
    EXPECT_NE(BitArray_hash(&a), BitArray_hash(&b)) << c.bits;
  }
}

TEST(BitArrayHash, BitCountEntersAndEmptyIsDefined) {
  uint16_t words[2] = {0, 0};
  BitArray a{words, 3, 2}, b{words, 4, 2};
  EXPECT_NE(BitArray_hash(&a), BitArray_hash(&b));
  BitArray empty{nullptr, 0, 0};
  EXPECT_EQ(BitArray_hash(&empty), Hash_fold(kHashArraySeed, kHashK1));
  BitArray no_words{nullptr, 40, 0};
  EXPECT_EQ(BitArray_hash(&no_words), BitArray_hash(&empty));
  EXPECT_EQ(BitArray_hash(nullptr), 0u);
}

}  // namespace
}  // namespace brim
