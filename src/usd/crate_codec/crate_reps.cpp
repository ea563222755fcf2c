/*
 * Builds inlined value representations, hashes byte ranges and packs integer arrays into their
 * stored form. An array is first coded as deltas around a common value, serially or, from two
 * blocks up, in parallel passes that count, size and then write. The coded bytes are then framed
 * as a single LZ4 block or as several chunks compressed independently. The pool jobs share a
 * context structure whose buffers are allocated beforehand on the calling thread, so the workers
 * only fill slots of their own. The serial flag changes how the work is run, not the bytes
 * produced.
 */
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "runtime/parallel/parallel.h"

#include "usd/crate_codec/crate_codec.h"

namespace brim {

// The type takes bits 48 to 55 and the inlined bit is bit 62: type 3 with payload 5 gives
// 0x4003000000000005. Higher bits of either argument are masked off so that they cannot spill into
// another field.
uint64_t BrimUsdCrate_inline_rep(uint32_t type_id, uint64_t payload) {
  return uint64_t(type_id & 0xff) << 48 | (payload & 0xffffffffffffULL) | 1ULL << 62;  // inlined bit
}

uint64_t BrimUsdCrate_pack_int8s(const int8_t* values, uint32_t count) {
  uint64_t payload = 0;
  // The cast to uint8_t stops the sign of a negative value from filling the bytes above it: {1,
  // -1} packs to 0xFF01.
  for (uint32_t k = 0; k < count && k < 6; ++k) payload |= uint64_t(uint8_t(values[k])) << (8 * k);
  return payload;
}

uint64_t BrimUsdCrate_hash_bytes(const void* data, uint64_t n) {
  constexpr uint64_t kPrime = 0x100000001b3ULL;
  const auto* p = static_cast<const uint8_t*>(data);
  // The length is mixed into the start value, so inputs that differ only in trailing zero bytes
  // start from different states.
  uint64_t h = n ^ 0x14650fb0739d0383ULL;
  uint64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);  // little-endian targets
    h = (h ^ w) * kPrime;
    // A multiplication carries changes only towards higher bits; the shift brings some of them
    // back down before the next word.
    h ^= h >> 29;
  }
  // The last one to seven bytes are mixed singly: 11 bytes make one word and three single steps,
  // and nothing past n is read.
  for (; i < n; ++i) h = (h ^ p[i]) * kPrime;
  return h;
}

uint64_t BrimUsdCrate_encode_int_array(const int32_t* values, uint64_t n, uint8_t* out) {
  // An empty array is coded as these four zero bytes alone, so out needs room for them even when n
  // is 0.
  std::memset(out, 0, 4);
  if (n == 0) return 4;
  // Only deltas inside [-1024, 1023] compete for the common value, so a
  // fixed table counts them without allocating.
  static constexpr int32_t kLow = -1024;
  static constexpr int32_t kSlots = 2048;
  uint64_t counts[kSlots] = {};
  uint32_t prev = 0;
  for (uint64_t i = 0; i < n; ++i) {
    // The subtraction is done unsigned, where wrapping is defined, and the first value is taken
    // against 0. For {5, 6, 7, 9} the deltas are 5, 1, 1, 2 and the common value becomes 1.
    const int32_t d = int32_t(uint32_t(values[i]) - prev);
    prev = uint32_t(values[i]);
    if (d >= kLow && d < kLow + kSlots) ++counts[d - kLow];
  }
  int32_t common = 1023;
  uint64_t best = 0;
  // Upward scan with >=: ties go to the larger delta.
  for (int32_t s = 0; s < kSlots; ++s) {
    if (counts[s] != 0 && counts[s] >= best) {
      best = counts[s];
      common = s + kLow;
    }
  }
  return BrimUsdCrate_encode_ints32_with(values, n, common, out);
}

namespace {

constexpr uint64_t kIntArrayChunk = 4194304;

// The window coding of a large array in blocks on the pool: per-block
// counts of the window deltas, then per-block payload sizes once the common
// value is known, then every block writes its codes and payloads at its
// prefix offset. The bytes equal the serial coding. Blocks hold a multiple
// of 4 elements so no two share a code byte.
constexpr uint64_t kEncodeBlock = 1 << 20;
// The window must equal the one in BrimUsdCrate_encode_int_array, or the two coders could choose
// different common values and their bytes would differ.
constexpr int32_t kWindowLow = -1024;
constexpr int32_t kWindowSlots = 2048;

// Shared by the three passes. The pointers are borrowed; values, n and blocks stay fixed, common
// is set after counting, and the offsets are turned from sizes into positions before anything is
// written.
struct EncodeBlocks {
  const int32_t* values;
  uint64_t n;
  uint64_t blocks;
  int32_t common;
  uint8_t* codes;     // the 2-bit codes of all elements
  uint8_t* payloads;  // the first payload byte
  std::vector<uint64_t> counts;   // kWindowSlots per block
  std::vector<uint64_t> offsets;  // payload bytes per block, then their prefix
};

// Looks back into the input instead of carrying a previous value, so a block can start anywhere,
// even where the element before belongs to another block.
inline int32_t DeltaAt(const int32_t* v, uint64_t i) {
  return int32_t(uint32_t(v[i]) - (i ? uint32_t(v[i - 1]) : 0u));
}

// The common value is tested first and costs nothing whatever its size. With common = 300, the
// delta 300 takes 0 bytes, 100 takes 1, 301 takes 2 and 70000 takes 4. SizeBlock and WriteBlock
// both use this function, which keeps the reserved and the written sizes equal.
inline uint32_t PayloadBytes(int32_t d, int32_t common) {
  if (d == common) return 0;
  if (d >= -128 && d <= 127) return 1;
  if (d >= -32768 && d <= 32767) return 2;
  return 4;
}

void CountBlock(void* context, uint32_t, uint64_t first, uint64_t end) {
  EncodeBlocks& job = *static_cast<EncodeBlocks*>(context);
  for (uint64_t b = first; b < end; ++b) {
    // Each block has its own table of counts, so no locking is needed; the tables are summed once
    // all blocks are done.
    uint64_t* counts = job.counts.data() + b * kWindowSlots;
    const uint64_t hi = std::min(job.n, (b + 1) * kEncodeBlock);
    for (uint64_t i = b * kEncodeBlock; i < hi; ++i) {
      const int32_t d = DeltaAt(job.values, i);
      if (d >= kWindowLow && d < kWindowLow + kWindowSlots) ++counts[d - kWindowLow];
    }
  }
}

void SizeBlock(void* context, uint32_t, uint64_t first, uint64_t end) {
  EncodeBlocks& job = *static_cast<EncodeBlocks*>(context);
  for (uint64_t b = first; b < end; ++b) {
    uint64_t bytes = 0;
    const uint64_t hi = std::min(job.n, (b + 1) * kEncodeBlock);
    for (uint64_t i = b * kEncodeBlock; i < hi; ++i) bytes += PayloadBytes(DeltaAt(job.values, i), job.common);
    job.offsets[b] = bytes;
  }
}

void WriteBlock(void* context, uint32_t, uint64_t first, uint64_t end) {
  EncodeBlocks& job = *static_cast<EncodeBlocks*>(context);
  for (uint64_t b = first; b < end; ++b) {
    uint8_t* p = job.payloads + job.offsets[b];
    const uint64_t lo = b * kEncodeBlock, hi = std::min(job.n, lo + kEncodeBlock);
    // The codes are combined with OR below, so their bytes must start at zero. Rounding up covers
    // a last block that does not fill its final byte.
    std::memset(job.codes + lo / 4, 0, (hi - lo + 3) / 4);
    for (uint64_t i = lo; i < hi; ++i) {
      const int32_t d = DeltaAt(job.values, i);
      const uint32_t bytes = PayloadBytes(d, job.common);
      // Codes 0, 1 and 2 equal the payload size, and 3 stands for four bytes, the only size that
      // does not fit two bits.
      const uint32_t code = bytes == 4 ? 3 : bytes;
      if (bytes == 1) {
        *p = uint8_t(int8_t(d));
      } else if (bytes == 2) {
        const int16_t h = int16_t(d);
        std::memcpy(p, &h, 2);
      } else if (bytes == 4) {
        std::memcpy(p, &d, 4);
      }
      p += bytes;
      // Four elements share a byte, lowest bits first: element 5 goes into byte 1, bits 2 and 3.
      job.codes[i / 4] |= uint8_t(code << (2 * (i % 4)));
    }
  }
}

// The same bytes as BrimUsdCrate_encode_int_array, for n of two blocks or more.
uint64_t EncodeIntArrayBlocks(const int32_t* values, uint64_t n, uint8_t* out) {
  EncodeBlocks job{};
  job.values = values;
  job.n = n;
  job.blocks = (n + kEncodeBlock - 1) / kEncodeBlock;
  job.counts.assign(job.blocks * kWindowSlots, 0);
  job.offsets.assign(job.blocks + 1, 0);
  Parallel_for_each(0, job.blocks, CountBlock, &job);
  int32_t common = 1023;
  uint64_t best = 0;
  for (int32_t s = 0; s < kWindowSlots; ++s) {
    uint64_t total = 0;
    // Summing over the blocks gives the counts of the whole array, so the choice does not depend
    // on where blocks begin.
    for (uint64_t b = 0; b < job.blocks; ++b) total += job.counts[b * kWindowSlots + s];
    if (total != 0 && total >= best) {  // ties go to the larger delta
      best = total;
      common = s + kWindowLow;
    }
  }
  job.common = common;
  Parallel_for_each(0, job.blocks, SizeBlock, &job);
  uint64_t at = 0;
  // Turns sizes into start offsets in place. Sizes {10, 4} and the zero in the extra last slot
  // become {0, 10, 14}, and at ends as the total of 14 payload bytes.
  for (uint64_t b = 0; b <= job.blocks; ++b) {
    const uint64_t bytes = job.offsets[b];
    job.offsets[b] = at;
    at += bytes;
  }
  std::memcpy(out, &common, 4);
  job.codes = out + 4;
  // The codes take two bits per element, rounded up to whole bytes, so the payloads of 5 elements
  // begin 2 bytes after the codes.
  job.payloads = job.codes + (2 * n + 7) / 8;
  Parallel_for_each(0, job.blocks, WriteBlock, &job);
  return uint64_t(job.payloads + at - out);
}

struct ChunkJob {
  const uint8_t* coded;
  uint64_t length;
  uint64_t chunk;
  std::vector<std::vector<uint8_t>>* blocks;
};

void CompressChunks(void* context, uint32_t, uint64_t first, uint64_t end) {
  const ChunkJob& job = *static_cast<const ChunkJob*>(context);
  for (uint64_t j = first; j < end; ++j) {
    const uint64_t lo = j * job.chunk, hi = std::min(job.length, lo + job.chunk);
    std::vector<uint8_t>& block = (*job.blocks)[j];
    // The arguments are evaluated before the resize, so the compressor sees the full buffer. The
    // resize then only shrinks it and allocates nothing on a worker; a failed block ends up empty,
    // which the caller tests for.
    block.resize(BrimUsdCrate_lz4_compress_block(job.coded + lo, hi - lo, block.data(), block.size()));
  }
}

// The type of the argument decides how many bytes are written, so the casts at the calls are part
// of the stored layout.
template <class T>
void put_le(std::vector<uint8_t>& out, T v) {
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &v, sizeof(T));
}

}  // namespace

bool BrimUsdCrate_compress_int_array(const int32_t* values, uint64_t n, bool serial, std::vector<uint8_t>* out) {
  out->clear();
  try {
    std::vector<uint8_t> coded(BrimUsdCrate_encoded_ints32_size(n));
    // The parallel coder starts at 2 * 2^20 = 2097152 elements. Its tables are vectors that can
    // throw, so the call has to stay inside this try block.
    const uint64_t e = !serial && n >= 2 * kEncodeBlock ? EncodeIntArrayBlocks(values, n, coded.data())
                                                        : BrimUsdCrate_encode_int_array(values, n, coded.data());
    put_le(*out, n);
    put_le(*out, uint64_t(0));  // framed length, set below
    if (e <= kIntArrayChunk) {
      out->resize(16 + BrimUsdCrate_lz4_bound(e));
      const uint64_t framed = BrimUsdCrate_lz4_compress(coded.data(), e, out->data() + 16, out->size() - 16);
      if (framed == 0) return false;
      out->resize(16 + framed);
    } else {
      // For 10000000 coded bytes k is 3 and f is 3333334, leaving 3333332 for the last chunk. When
      // k is held at its maximum, the chunks grow beyond 4 MiB instead.
      const uint64_t k = std::min<uint64_t>((e + kIntArrayChunk - 1) / kIntArrayChunk, kBrimUsdLz4MaxChunks);
      const uint64_t f = (e + k - 1) / k;
      std::vector<std::vector<uint8_t>> blocks(k);
      for (uint64_t j = 0; j < k; ++j) blocks[j].resize(BrimUsdCrate_lz4_block_bound(f));
      ChunkJob job{coded.data(), e, f, &blocks};
      if (serial) {
        CompressChunks(&job, 0, 0, k);
      } else {
        Parallel_for_each(0, k, CompressChunks, &job);
      }
      // The frame is written by hand here: the chunk count, then each block after its 32-bit size,
      // in input order whatever order the workers finished in.
      out->push_back(uint8_t(k));
      for (const std::vector<uint8_t>& block : blocks) {
        if (block.empty()) return false;
        put_le(*out, int32_t(block.size()));
        out->insert(out->end(), block.begin(), block.end());
      }
    }
    // The length leaves out the 16 bytes of the two leading words and is stored in the second of
    // them, at offset 8.
    const uint64_t framed = out->size() - 16;
    std::memcpy(out->data() + 8, &framed, 8);
    return true;
  } catch (const std::bad_alloc&) {
    out->clear();
    return false;
  }
}

}  // namespace brim
