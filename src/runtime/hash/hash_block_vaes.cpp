// The VAES block routine: the AES-NI lanes in pairs, one pair per 256-bit
// register, finished by a mix of its own. Tails shorter than 128 bytes are
// left to the AES-NI routine.
#include <immintrin.h>

#include <cstring>

#include "runtime/hash/hash.h"
#include "runtime/hash/hash_internal.h"

namespace brim {

namespace {

// Enables these instruction sets for the marked functions alone; sse4.2 is there for the CRC
// instructions. The processor must have them by the time one of these functions runs.
#define BRIM_VAES_TARGET __attribute__((target("vaes,avx2,sse4.2")))

// Arguments go in memory order, lowest half first, while _mm256_set_epi64x wants the highest
// first.
BRIM_VAES_TARGET inline __m256i LanePair(uint64_t lo0, uint64_t hi0, uint64_t lo1, uint64_t hi1) {
  return _mm256_set_epi64x(static_cast<int64_t>(hi1), static_cast<int64_t>(lo1), static_cast<int64_t>(hi0),
                           static_cast<int64_t>(lo0));
}

BRIM_VAES_TARGET inline __m256i Load256(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline uint64_t LoadU64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

// The bulk loops leave the same lane values as Hash_block_aesni would, but the closing mix
// differs, so the two routines disagree even without a tail. For n = 500, two chunks take 384
// bytes and the remaining 116 go to Hash_block_aesni.
BRIM_VAES_TARGET uint64_t Hash_block_vaes(const void* data, uint64_t n, uint64_t seed) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint64_t a[16], b[16];
  Hash_aes_lanes_init(seed, a, b);
  // Register i holds lane 2i in its low half and lane 2i + 1 in its high half.
  __m256i s01 = LanePair(a[0], b[0], a[1], b[1]);
  __m256i s23 = LanePair(a[2], b[2], a[3], b[3]);
  __m256i s45 = LanePair(a[4], b[4], a[5], b[5]);
  __m256i s67 = LanePair(a[6], b[6], a[7], b[7]);
  // Keys start at index 8 and are paired like the states, so lane j still uses key j + 8.
  const __m256i k01 = LanePair(a[8], b[8], a[9], b[9]);
  const __m256i k23 = LanePair(a[10], b[10], a[11], b[11]);
  const __m256i k45 = LanePair(a[12], b[12], a[13], b[13]);
  const __m256i k67 = LanePair(a[14], b[14], a[15], b[15]);
  uint64_t c[8];
  Hash_crc_lanes_init(seed, c);
  uint64_t c0 = c[0], c1 = c[1], c2 = c[2], c3 = c[3], c4 = c[4], c5 = c[5], c6 = c[6], c7 = c[7];

  uint64_t rem = n;
  while (rem >= 192) {
    _mm_prefetch(reinterpret_cast<const char*>(p + kHashPrefetchAhead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(p + kHashPrefetchAhead + 64), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(p + kHashPrefetchAhead + 128), _MM_HINT_T0);
    // The instruction runs a separate AES round in each 128-bit half, so the two lanes of a
    // register never mix.
    s01 = _mm256_aesenc_epi128(_mm256_xor_si256(s01, Load256(p + 0)), k01);
    s23 = _mm256_aesenc_epi128(_mm256_xor_si256(s23, Load256(p + 32)), k23);
    s45 = _mm256_aesenc_epi128(_mm256_xor_si256(s45, Load256(p + 64)), k45);
    s67 = _mm256_aesenc_epi128(_mm256_xor_si256(s67, Load256(p + 96)), k67);
    c0 = _mm_crc32_u64(c0, LoadU64(p + 128));
    c1 = _mm_crc32_u64(c1, LoadU64(p + 136));
    c2 = _mm_crc32_u64(c2, LoadU64(p + 144));
    c3 = _mm_crc32_u64(c3, LoadU64(p + 152));
    c4 = _mm_crc32_u64(c4, LoadU64(p + 160));
    c5 = _mm_crc32_u64(c5, LoadU64(p + 168));
    c6 = _mm_crc32_u64(c6, LoadU64(p + 176));
    c7 = _mm_crc32_u64(c7, LoadU64(p + 184));
    p += 192;
    rem -= 192;
  }
  // Runs at most once and leaves less than 128 bytes for the tail.
  while (rem >= 128) {
    s01 = _mm256_aesenc_epi128(_mm256_xor_si256(s01, Load256(p + 0)), k01);
    s23 = _mm256_aesenc_epi128(_mm256_xor_si256(s23, Load256(p + 32)), k23);
    s45 = _mm256_aesenc_epi128(_mm256_xor_si256(s45, Load256(p + 64)), k45);
    s67 = _mm256_aesenc_epi128(_mm256_xor_si256(s67, Load256(p + 96)), k67);
    p += 128;
    rem -= 128;
  }

  // _mm256_store_si256 requires the 32-byte alignment. Lane j lands in st[2 * j] (low half) and
  // st[2 * j + 1] (high half).
  alignas(32) uint64_t st[16];
  _mm256_store_si256(reinterpret_cast<__m256i*>(st + 0), s01);
  _mm256_store_si256(reinterpret_cast<__m256i*>(st + 4), s23);
  _mm256_store_si256(reinterpret_cast<__m256i*>(st + 8), s45);
  _mm256_store_si256(reinterpret_cast<__m256i*>(st + 12), s67);
  uint64_t d[8];
  for (int j = 0; j < 8; ++j) d[j] = Hash_combine(st[2 * j], st[2 * j + 1]);
  // x and y are the two halves of what Hash_tree8 would build from the CRC lanes. Instead of being
  // joined directly, y is first combined with kHashEmptyGroup and only then with x.
  const uint64_t x = Hash_combine(Hash_combine(c0, c1), Hash_combine(c2, c3));
  const uint64_t y = Hash_combine(Hash_combine(c4, c5), Hash_combine(c6, c7));
  const uint64_t v = Hash_combine(Hash_tree8(d), Hash_combine(x, Hash_combine(y, kHashEmptyGroup)));
  if (rem == 0) return v;
  // The changed seed gives the tail lane states and keys of its own. With rem below 128, only AES
  // lane 0 absorbs data in that call; the other lanes add just their start values.
  return Hash_combine(v, Hash_block_aesni(p, rem, seed ^ kHashK1));
}

#undef BRIM_VAES_TARGET

}  // namespace brim
