/*
 * Splits input into LZ4 blocks behind one leading byte: 0 means a single block takes the rest, any
 * other value counts chunks that each follow a 4-byte size. Chunks are compressed independently,
 * so decompression can hand each to the block decoder with only the remaining output room.
 * Compression reports failure as 0 and decompression as -1.
 */
#include <cstring>

#include "usd/crate_codec/crate_codec.h"

namespace brim {

// A chunk can add 16 bytes of block slack and a 4-byte size, hence 20 for each.
uint64_t BrimUsdCrate_lz4_bound(uint64_t n) { return n + n / 255 + 20 * (n / kBrimUsdLz4MaxBlock) + 37; }

uint64_t BrimUsdCrate_lz4_compress(const uint8_t* src, uint64_t n, uint8_t* dst, uint64_t capacity) {
  if (!dst || capacity < BrimUsdCrate_lz4_bound(n)) return 0;
  if (n <= kBrimUsdLz4MaxBlock) {
    dst[0] = 0;
    const uint64_t block = BrimUsdCrate_lz4_compress_block(src, n, dst + 1, capacity - 1);
    return block ? 1 + block : 0;
  }
  const uint64_t chunks = (n + kBrimUsdLz4MaxBlock - 1) / kBrimUsdLz4MaxBlock;
  if (chunks > kBrimUsdLz4MaxChunks) return 0;
  dst[0] = uint8_t(chunks);
  uint64_t at = 1;
  for (uint64_t done = 0; done < n;) {
    const uint64_t part = n - done < kBrimUsdLz4MaxBlock ? n - done : kBrimUsdLz4MaxBlock;
    if (capacity - at < 4) return 0;
    const uint64_t block = BrimUsdCrate_lz4_compress_block(src + done, part, dst + at + 4, capacity - at - 4);
    if (!block) return 0;
    const int32_t size = int32_t(block);
    std::memcpy(dst + at, &size, 4);
    at += 4 + block;
    done += part;
  }
  return at;
}

int64_t BrimUsdCrate_lz4_decompress(const uint8_t* src, uint64_t size, uint8_t* dst, uint64_t capacity) {
  if (!src || size == 0) return -1;
  const uint8_t chunks = src[0];
  if (chunks == 0) {
    // A lone 0 byte decodes to nothing; compressing empty input writes two bytes, the 0 and an
    // empty token.
    if (size == 1) return 0;
    return BrimUsdCrate_lz4_decompress_block(src + 1, size - 1, dst, capacity);
  }
  uint64_t at = 1, written = 0;
  for (uint32_t k = 0; k < chunks; ++k) {
    if (size - at < 4) return -1;
    int32_t block;
    std::memcpy(&block, src + at, 4);
    at += 4;
    if (block < 0 || uint64_t(block) > size - at) return -1;
    const int64_t got = BrimUsdCrate_lz4_decompress_block(src + at, uint64_t(block), dst + written, capacity - written);
    if (got < 0) return -1;
    written += uint64_t(got);
    at += uint64_t(block);
  }
  return int64_t(written);
}

}  // namespace brim
