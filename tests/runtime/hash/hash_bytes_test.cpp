#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hash_reference.h"
#include "runtime/hash/hash.h"
#include "runtime/hash/hash_internal.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

namespace ref = hashref;

// The model routine matching what this process chose.
ref::BlockFn Chosen_model() {
  switch (Hash_current_routine()) {
    case kHashRoutineVaes: return ref::block_vaes;
    case kHashRoutineAesni: return ref::block_aesni;
    default: return ref::block_crc32;
  }
}

// Turns the serial switch on for one scope.
struct SerialScope {
  int32_t prev = Parallel_set_serial(1);
  ~SerialScope() { Parallel_set_serial(prev); }
};

TEST(HashBytes, EmptyOrNullGivesTheSeed) {
  const char byte = 'x';
  EXPECT_EQ(Hash_bytes(&byte, 0, 0x1234), 0x1234u);
  EXPECT_EQ(Hash_bytes(nullptr, 0, 99), 99u);
  EXPECT_EQ(Hash_bytes(nullptr, 1000, 7), 7u);
}

TEST(HashBytes, KnownValueOfAbc) {
  EXPECT_EQ(Hash_bytes("abc", 3, 0), 0x6e46e68095a3997cull);
  EXPECT_EQ(ref::bytes(reinterpret_cast<const uint8_t*>("abc"), 3, 0, ref::block_crc32), 0x6e46e68095a3997cull);
}

// Lengths around the block boundary: one block, one block and a byte (a
// second block under 64 bytes takes the CRC routine), and several blocks.
TEST(HashBytes, MatchesTheModelAcrossBlockBoundaries) {
  const uint64_t kMax = 2 * kHashBlockSize + 4099;
  const auto data = ref::pattern(kMax, 11);
  const ref::BlockFn model = Chosen_model();
  for (uint64_t n : {uint64_t{1}, uint64_t{63}, uint64_t{64}, uint64_t{300}, kHashBlockSize - 1, kHashBlockSize,
                     kHashBlockSize + 1, kHashBlockSize + 64, 2 * kHashBlockSize, kMax}) {
    for (uint64_t seed : {uint64_t{0}, uint64_t{0xabcdef0123456789ull}}) {
      EXPECT_EQ(Hash_bytes(data.data(), n, seed), ref::bytes(data.data(), n, seed, model)) << "n=" << n;
    }
  }
}

TEST(HashBytes, LengthEntersTheHash) {
  // Trailing zero bytes change nothing in the blocks, only the length does.
  const uint8_t zeros[16] = {};
  EXPECT_NE(Hash_bytes(zeros, 3, 0), Hash_bytes(zeros, 4, 0));
  EXPECT_NE(Hash_bytes(zeros, 8, 0), Hash_bytes(zeros, 9, 0));
}

// A change in any block, also one hashed by another worker, shows.
TEST(HashBytes, EveryBlockCounts) {
  auto data = ref::pattern(5 * kHashBlockSize, 12);
  const uint64_t base = Hash_bytes(data.data(), data.size(), 1);
  for (uint64_t k = 0; k < 5; ++k) {
    data[k * kHashBlockSize + 12345] ^= 1;
    EXPECT_NE(Hash_bytes(data.data(), data.size(), 1), base) << "block " << k;
    data[k * kHashBlockSize + 12345] ^= 1;
  }
  // Swapping two equal-length blocks must change the hash (block seeds
  // differ), although the blocks are joined by XOR.
  std::vector<uint8_t> swapped(data);
  std::memcpy(swapped.data(), data.data() + kHashBlockSize, kHashBlockSize);
  std::memcpy(swapped.data() + kHashBlockSize, data.data(), kHashBlockSize);
  EXPECT_NE(Hash_bytes(swapped.data(), swapped.size(), 1), base);
}

TEST(HashBytes, SerialAndPooledAgreeOn8MiBWorkerCount) {
  const auto data = ref::pattern(8u << 20, 13);
  const uint64_t pooled = Hash_bytes(data.data(), data.size(), 42);
  uint64_t serial;
  {
    SerialScope s;
    serial = Hash_bytes(data.data(), data.size(), 42);
  }
  EXPECT_EQ(pooled, serial);
  // Blocks by hand, each with its own seed, joined by XOR.
  uint64_t x = 0;
  for (uint64_t k = 0; k < 32; ++k) x ^= Hash_block(data.data() + k * kHashBlockSize, kHashBlockSize, Hash_fold(k + 1, 42));
  EXPECT_EQ(pooled, Hash_fold(data.size() ^ kHashK1, 42 ^ x ^ kHashK2));
}

// Nested use: a hash issued from inside a loop body gives the same value.
struct NestedCtx {
  const uint8_t* data;
  uint64_t n;
  uint64_t out[8];
};

TEST(HashBytes, InsideAParallelLoopWorkerCount) {
  const auto data = ref::pattern(6 * kHashBlockSize + 5, 14);
  NestedCtx ctx{data.data(), data.size(), {}};
  Parallel_for(0, 8, 1,
               [](void* c, uint32_t, uint64_t lo, uint64_t hi) {
                 auto* n = static_cast<NestedCtx*>(c);
                 for (uint64_t i = lo; i < hi; ++i) n->out[i] = Hash_bytes(n->data, n->n, i);
               },
               &ctx);
  for (uint64_t i = 0; i < 8; ++i) EXPECT_EQ(ctx.out[i], Hash_bytes(data.data(), data.size(), i)) << i;
}

// ------------------------------------------------------------ many buffers

struct Buffers {
  std::vector<std::vector<uint8_t>> store;
  std::vector<const void*> ptrs;
  std::vector<uint64_t> lens, seeds;

  void add(const void* p, uint64_t len, uint64_t seed) {
    ptrs.push_back(p);
    lens.push_back(len);
    seeds.push_back(seed);
  }
  void add_bytes(uint64_t len, uint64_t seed) {
    store.push_back(ref::pattern(len, seed));
    add(store.back().data(), len, seed);
  }
  std::vector<uint64_t> many() const {
    std::vector<uint64_t> out(ptrs.size(), 0xdddddddddddddddd);
    Hash_bytes_many(ptrs.data(), lens.data(), seeds.data(), ptrs.size(), out.data());
    return out;
  }
  void expect_each(const std::vector<uint64_t>& out) const {
    for (size_t i = 0; i < ptrs.size(); ++i)
      EXPECT_EQ(out[i], Hash_bytes(ptrs[i], lens[i], seeds[i])) << "buffer " << i << " len " << lens[i];
  }
};

TEST(HashBytesMany, EmptyTenBytesAndOneMiB) {
  Buffers b;
  b.store.reserve(3);
  b.add_bytes(0, 0x77);
  b.add_bytes(10, 0x78);
  b.add_bytes(1u << 20, 0x79);
  const auto out = b.many();
  EXPECT_EQ(out[0], 0x77u);
  b.expect_each(out);
}

// Null pointers and zero lengths contribute no blocks and take their seed,
// also between buffers that do have blocks.
TEST(HashBytesMany, BuffersWithoutBlocksGiveTheirSeed) {
  Buffers b;
  b.store.reserve(4);
  b.add(nullptr, 0, 1);
  b.add_bytes(kHashBlockSize + 3, 2);
  b.add(nullptr, 500, 3);
  b.add(b.store[0].data(), 0, 4);
  b.add_bytes(70, 5);
  b.add(nullptr, 0, 6);
  const auto out = b.many();
  EXPECT_EQ(out[0], 1u);
  EXPECT_EQ(out[2], 3u);
  EXPECT_EQ(out[3], 4u);
  EXPECT_EQ(out[5], 6u);
  b.expect_each(out);
}

// More than 32 buffers and more than 64 blocks take heap tables.
TEST(HashBytesMany, LargeTablesWorkerCount) {
  Buffers b;
  b.store.reserve(48);
  for (uint64_t i = 0; i < 45; ++i) {
    if (i % 7 == 3) {
      b.add(nullptr, 0, i);
    } else {
      // Mix of short, sub-block and multi-block buffers: about 90 blocks.
      const uint64_t len = i % 5 == 0 ? 9 * kHashBlockSize + i : i % 5 == 1 ? 100 + i : 3000 * i + 1;
      b.add_bytes(len, 1000 + i);
    }
  }
  const auto pooled = b.many();
  b.expect_each(pooled);
  SerialScope s;
  EXPECT_EQ(b.many(), pooled);
}

TEST(HashBytesMany, NothingHappensForZeroBuffersOrNullOut) {
  uint64_t out = 5;
  const void* p = "abc";
  const uint64_t len = 3, seed = 9;
  Hash_bytes_many(&p, &len, &seed, 0, &out);
  EXPECT_EQ(out, 5u);
  Hash_bytes_many(&p, &len, &seed, 1, nullptr);
  Hash_bytes_many(&p, &len, &seed, 1, &out);
  EXPECT_EQ(out, Hash_bytes("abc", 3, 9));
}

}  // namespace
}  // namespace brim
