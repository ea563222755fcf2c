// Stores of element-wise kernels that write a new array too large to stay
// in cache. An ordinary store first reads the line it writes (a third of a
// copy's traffic, a quarter of a two-input map's); a non-temporal store
// writes around the cache and skips that read. Only the traffic changes:
// the stored values are the same either way.
// Included only by the arrays .cpp files.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace brim::array_stream {

// Bytes a call reads and writes from which its outputs bypass the cache:
// about the size of a large last-level cache, so that a result small enough
// to be read again from cache is still written through it.
constexpr uint64_t kStreamFromBytes = uint64_t{32} << 20;

// Whether a kernel that moves `bytes` should stream an output at p. The
// streaming stores need 16-byte alignment, which the heap gives every block
// and which 8-element steps keep.
inline bool Use(uint64_t bytes, const float* p) {
  return bytes >= kStreamFromBytes && (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

// Eight floats at p, 16-byte aligned when Stream.
template <bool Stream>
inline void Store8(float* p, __m256 v) {
  if constexpr (Stream) {
    _mm_stream_ps(p, _mm256_castps256_ps128(v));
    _mm_stream_ps(p + 4, _mm256_extractf128_ps(v, 1));
  } else {
    _mm256_storeu_ps(p, v);
  }
}

// Streams eight floats staged at src (16-byte aligned) to dst. Two
// 16-byte loads: a block may have staged them in halves, and a load that
// spans two earlier stores waits for both to reach the cache.
inline void Stream8(float* dst, const float* src) {
  _mm_stream_ps(dst, _mm_load_ps(src));
  _mm_stream_ps(dst + 4, _mm_load_ps(src + 4));
}

// Streaming stores are weakly ordered: a chunk that made them fences before
// it reports done, so the thread joining the loop sees them.
template <bool Stream>
inline void Fence() {
  if constexpr (Stream) _mm_sfence();
}

}  // namespace brim::array_stream
