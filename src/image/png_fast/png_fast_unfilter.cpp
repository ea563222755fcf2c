// Row unfiltering for the fast PNG path: pixels of 3 to 8 bytes go through
// one 128-bit register per pixel, carrying the previous pixel (and the one
// above it) from step to step; other sizes and the last bytes of a row take
// the plain byte loop, which gives the same bytes.
#include <cstring>

#if defined(__SSE4_1__)
#include <immintrin.h>
#endif

#include "image/png/png.h"
#include "image/png_fast/png_fast.h"

namespace brim {

namespace {

// Sub, Average and Paeth over bytes [from, row_bytes).
void Unfilter_bytes(uint8_t* row, const uint8_t* prev, uint64_t from, uint64_t row_bytes, uint32_t bpp,
                    uint32_t filter) {
  for (uint64_t i = from; i < row_bytes; ++i) {
    const int a = i >= bpp ? row[i - bpp] : 0, b = prev ? prev[i] : 0;
    if (filter == 1) {
      row[i] = static_cast<uint8_t>(row[i] + a);
    } else if (filter == 3) {
      row[i] = static_cast<uint8_t>(row[i] + ((a + b) >> 1));
    } else {
      const int c = prev && i >= bpp ? prev[i - bpp] : 0;
      row[i] = static_cast<uint8_t>(row[i] + Png_paeth(a, b, c));
    }
  }
}

#if defined(__SSE4_1__)
// Every lane works on its own byte, so the lanes past the pixel carry
// harmless values and only the pixel's own bytes are stored. Loads of 8
// bytes stay inside the row; the rest goes to the byte loop.
template <uint32_t kBpp, uint32_t kFilter, bool kHasPrev>
uint64_t Unfilter_pixels(uint8_t* row, const uint8_t* prev, uint64_t row_bytes) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi8(1);
  __m128i a = zero, c = zero;
  uint64_t i = 0;
  for (; i + 8 <= row_bytes; i += kBpp) {
    const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + i));
    const __m128i b = kHasPrev ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(prev + i)) : zero;
    __m128i r;
    if constexpr (kFilter == 1) {
      r = _mm_add_epi8(x, a);
    } else if constexpr (kFilter == 3) {
      // The rounded-up average less the dropped half bit.
      r = _mm_add_epi8(x, _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), ones)));
    } else {
      const __m128i a16 = _mm_unpacklo_epi8(a, zero), b16 = _mm_unpacklo_epi8(b, zero);
      const __m128i c16 = _mm_unpacklo_epi8(c, zero);
      const __m128i bc = _mm_sub_epi16(b16, c16), ac = _mm_sub_epi16(a16, c16);
      const __m128i pa = _mm_abs_epi16(bc), pb = _mm_abs_epi16(ac), pc = _mm_abs_epi16(_mm_add_epi16(bc, ac));
      // a unless another distance is smaller; then b unless c's is smaller.
      const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
      const __m128i take_c = _mm_and_si128(not_a, _mm_cmpgt_epi16(pb, pc));
      __m128i pred = _mm_blendv_epi8(a16, b16, not_a);
      pred = _mm_blendv_epi8(pred, c16, take_c);
      r = _mm_add_epi8(x, _mm_packus_epi16(pred, zero));
    }
    uint8_t out[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), r);
    std::memcpy(row + i, out, kBpp);
    a = r;
    c = b;
  }
  return i;
}

template <uint32_t kBpp>
uint64_t Unfilter_vector(uint8_t* row, const uint8_t* prev, uint64_t row_bytes, uint32_t filter) {
  if (filter == 1) return Unfilter_pixels<kBpp, 1, false>(row, prev, row_bytes);
  if (filter == 3)
    return prev ? Unfilter_pixels<kBpp, 3, true>(row, prev, row_bytes)
                : Unfilter_pixels<kBpp, 3, false>(row, prev, row_bytes);
  // Paeth without a row above is Sub.
  return prev ? Unfilter_pixels<kBpp, 4, true>(row, prev, row_bytes)
              : Unfilter_pixels<kBpp, 1, false>(row, prev, row_bytes);
}
#endif

// Bytes done by the vector loop (0 where there is none).
uint64_t Unfilter_fast(uint8_t* row, const uint8_t* prev, uint64_t row_bytes, uint32_t bpp, uint32_t filter) {
#if defined(__SSE4_1__)
  switch (bpp) {
    case 3: return Unfilter_vector<3>(row, prev, row_bytes, filter);
    case 4: return Unfilter_vector<4>(row, prev, row_bytes, filter);
    case 5: return Unfilter_vector<5>(row, prev, row_bytes, filter);
    case 6: return Unfilter_vector<6>(row, prev, row_bytes, filter);
    case 7: return Unfilter_vector<7>(row, prev, row_bytes, filter);
    case 8: return Unfilter_vector<8>(row, prev, row_bytes, filter);
    default: return 0;
  }
#else
  (void)row, (void)prev, (void)row_bytes, (void)bpp, (void)filter;
  return 0;
#endif
}

}  // namespace

int PngFast_unfilter_row(uint8_t* row, const uint8_t* prev, uint64_t row_bytes, uint32_t bpp, uint32_t filter) {
  switch (filter) {
    case 0: return 1;
    case 2:
      if (prev)
        for (uint64_t i = 0; i < row_bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
      return 1;
    case 1:
    case 3:
    case 4: Unfilter_bytes(row, prev, Unfilter_fast(row, prev, row_bytes, bpp, filter), row_bytes, bpp, filter); return 1;
    default: return 0;
  }
}

}  // namespace brim
