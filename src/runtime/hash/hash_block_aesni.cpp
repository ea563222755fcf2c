// The AES-NI block routine: eight 128-bit AES lanes take 128 bytes of every
// 192-byte chunk and eight CRC lanes its last 64, so rounds and CRCs overlap.
#include <immintrin.h>

#include <cstring>

#include "runtime/hash/hash.h"
#include "runtime/hash/hash_internal.h"

namespace brim {

namespace {
// The memcpy lets p have any alignment; a plain uint64_t read through a cast pointer would not.
inline uint64_t LoadU64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline __m128i Load128(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
}  // namespace

// Each input byte enters exactly one lane, and the lanes meet only in the final trees.
// Hash_block_vaes also calls this for its tails, so n may be below 64 here. The length is not
// mixed in: 17 bytes and the same 17 followed by a zero byte give one value, and Hash_bytes
// separates them by passing n to Finish. For n = 500, two chunks take 384 bytes, seven 16-byte
// steps take 112 and the last 4 are padded.
uint64_t Hash_block_aesni(const void* data, uint64_t n, uint64_t seed) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint64_t a[16], b[16];
  Hash_aes_lanes_init(seed, a, b);
  // _mm_set_epi64x takes the high half first, hence b before a.
  __m128i s0 = _mm_set_epi64x(static_cast<int64_t>(b[0]), static_cast<int64_t>(a[0]));
  __m128i s1 = _mm_set_epi64x(static_cast<int64_t>(b[1]), static_cast<int64_t>(a[1]));
  __m128i s2 = _mm_set_epi64x(static_cast<int64_t>(b[2]), static_cast<int64_t>(a[2]));
  __m128i s3 = _mm_set_epi64x(static_cast<int64_t>(b[3]), static_cast<int64_t>(a[3]));
  __m128i s4 = _mm_set_epi64x(static_cast<int64_t>(b[4]), static_cast<int64_t>(a[4]));
  __m128i s5 = _mm_set_epi64x(static_cast<int64_t>(b[5]), static_cast<int64_t>(a[5]));
  __m128i s6 = _mm_set_epi64x(static_cast<int64_t>(b[6]), static_cast<int64_t>(a[6]));
  __m128i s7 = _mm_set_epi64x(static_cast<int64_t>(b[7]), static_cast<int64_t>(a[7]));
  // The round keys stay fixed for the whole block, one per lane.
  const __m128i r0 = _mm_set_epi64x(static_cast<int64_t>(b[8]), static_cast<int64_t>(a[8]));
  const __m128i r1 = _mm_set_epi64x(static_cast<int64_t>(b[9]), static_cast<int64_t>(a[9]));
  const __m128i r2 = _mm_set_epi64x(static_cast<int64_t>(b[10]), static_cast<int64_t>(a[10]));
  const __m128i r3 = _mm_set_epi64x(static_cast<int64_t>(b[11]), static_cast<int64_t>(a[11]));
  const __m128i r4 = _mm_set_epi64x(static_cast<int64_t>(b[12]), static_cast<int64_t>(a[12]));
  const __m128i r5 = _mm_set_epi64x(static_cast<int64_t>(b[13]), static_cast<int64_t>(a[13]));
  const __m128i r6 = _mm_set_epi64x(static_cast<int64_t>(b[14]), static_cast<int64_t>(a[14]));
  const __m128i r7 = _mm_set_epi64x(static_cast<int64_t>(b[15]), static_cast<int64_t>(a[15]));
  uint64_t c[8];
  Hash_crc_lanes_init(seed, c);
  // Lanes 4 to 7 may start above 32 bits. The CRC instruction reads only the low 32 bits of its
  // running value, so the carry counts only when n is below 192 and no lane is updated.
  uint64_t c0 = c[0], c1 = c[1], c2 = c[2], c3 = c[3], c4 = c[4], c5 = c[5], c6 = c[6], c7 = c[7];

  uint64_t rem = n;
  while (rem >= 192) {
    // A chunk spans three 64-byte cache lines. Near the end of the buffer these addresses lie past
    // it, which a prefetch tolerates because it never faults.
    _mm_prefetch(reinterpret_cast<const char*>(p + kHashPrefetchAhead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(p + kHashPrefetchAhead + 64), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(p + kHashPrefetchAhead + 128), _MM_HINT_T0);
    // The data is XORed in before the round so that it passes through the AES byte substitution
    // and column mixing; given as the round key it would only be XORed onto the result.
    s0 = _mm_aesenc_si128(_mm_xor_si128(s0, Load128(p + 0)), r0);
    s1 = _mm_aesenc_si128(_mm_xor_si128(s1, Load128(p + 16)), r1);
    s2 = _mm_aesenc_si128(_mm_xor_si128(s2, Load128(p + 32)), r2);
    s3 = _mm_aesenc_si128(_mm_xor_si128(s3, Load128(p + 48)), r3);
    s4 = _mm_aesenc_si128(_mm_xor_si128(s4, Load128(p + 64)), r4);
    s5 = _mm_aesenc_si128(_mm_xor_si128(s5, Load128(p + 80)), r5);
    s6 = _mm_aesenc_si128(_mm_xor_si128(s6, Load128(p + 96)), r6);
    s7 = _mm_aesenc_si128(_mm_xor_si128(s7, Load128(p + 112)), r7);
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
  // Runs at most once, since fewer than 192 bytes remain. The CRC lanes get nothing here.
  while (rem >= 128) {
    s0 = _mm_aesenc_si128(_mm_xor_si128(s0, Load128(p + 0)), r0);
    s1 = _mm_aesenc_si128(_mm_xor_si128(s1, Load128(p + 16)), r1);
    s2 = _mm_aesenc_si128(_mm_xor_si128(s2, Load128(p + 32)), r2);
    s3 = _mm_aesenc_si128(_mm_xor_si128(s3, Load128(p + 48)), r3);
    s4 = _mm_aesenc_si128(_mm_xor_si128(s4, Load128(p + 64)), r4);
    s5 = _mm_aesenc_si128(_mm_xor_si128(s5, Load128(p + 80)), r5);
    s6 = _mm_aesenc_si128(_mm_xor_si128(s6, Load128(p + 96)), r6);
    s7 = _mm_aesenc_si128(_mm_xor_si128(s7, Load128(p + 112)), r7);
    p += 128;
    rem -= 128;
  }
  // At most seven steps, all chained through lane 0, so the order of the pieces still affects the
  // result.
  while (rem >= 16) {
    s0 = _mm_aesenc_si128(_mm_xor_si128(s0, Load128(p)), r0);
    p += 16;
    rem -= 16;
  }
  if (rem) {
    // Copying the last 1 to 15 bytes into a zeroed buffer avoids reading past the end of the
    // input.
    alignas(16) unsigned char last[16] = {};
    std::memcpy(last, p, rem);
    s0 = _mm_aesenc_si128(_mm_xor_si128(s0, _mm_load_si128(reinterpret_cast<const __m128i*>(last))), r0);
  }

  const __m128i s[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
  uint64_t d[8];
  for (int j = 0; j < 8; ++j) {
    d[j] = Hash_combine(static_cast<uint64_t>(_mm_cvtsi128_si64(s[j])),
                        static_cast<uint64_t>(_mm_extract_epi64(s[j], 1)));
  }
  const uint64_t cr[8] = {c0, c1, c2, c3, c4, c5, c6, c7};
  // Hash_combine is not symmetric, so swapping the AES and CRC sides would change every hash.
  return Hash_combine(Hash_tree8(d), Hash_tree8(cr));
}

}  // namespace brim
