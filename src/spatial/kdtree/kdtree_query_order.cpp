// Queries sorted along a Morton curve: each one's cell in a grid over the
// batch's bounding box, the cell's bits interleaved into one key, then the
// query numbers put in key order by stable counting passes, a digit each.
#include <algorithm>
#include <utility>

#include "runtime/parallel/parallel.h"
#include "spatial/kdtree/kdtree_internal.h"

namespace brim {

namespace {

constexpr uint32_t kDigitBits = 10;
constexpr uint32_t kBuckets = 1u << kDigitBits;

// A coordinate's 10-bit cell: NaN gives 0.
inline uint32_t Cell(float c, float lo, float inv) {
  float t = (c - lo) * inv;
  if (!(t >= 0.0f)) t = 0.0f;
  if (t > 1.0f) t = 1.0f;
  return static_cast<uint32_t>(std::floor(t * 1023.0f + 0.5f));
}

// Bit b of x, y and z lands in bits 3b, 3b + 1 and 3b + 2.
inline uint32_t Interleave(uint32_t x, uint32_t y, uint32_t z) {
  uint32_t key = 0;
  for (uint32_t b = 0; b < kDigitBits; ++b) {
    key |= ((x >> b) & 1u) << (3 * b);
    key |= ((y >> b) & 1u) << (3 * b + 1);
    key |= ((z >> b) & 1u) << (3 * b + 2);
  }
  return key;
}

}  // namespace

const uint32_t* Kd_query_order(const float* x, const float* y, const float* z, uint64_t n) {
  if (n == 0 || n > UINT32_MAX) return nullptr;
  KdScratch* s = Kd_thread_scratch();
  // Each entry is a key in the high half and its query number in the low
  // half, so a pass reads and writes whole entries in order rather than
  // looking keys up through query numbers.
  auto* entries = static_cast<uint64_t*>(Kd_scratch_reserve(&s->keys, 2 * n, kKdU32ScratchFirst, sizeof(uint64_t)));
  if (!entries) return nullptr;
  auto* order = static_cast<uint32_t*>(Kd_scratch_reserve(&s->radix, n, kKdU32ScratchFirst, sizeof(uint32_t)));
  if (!order) return nullptr;

  const float* c[3] = {x, y, z};
  float lo[3], inv[3];
  for (int a = 0; a < 3; ++a) {
    float mn = kKdFloatMax, mx = -kKdFloatMax;
    for (uint64_t i = 0; i < n; ++i) {
      const float v = c[a][i];
      if (v < mn) mn = v;
      if (v > mx) mx = v;
    }
    const float extent = mx - mn;
    lo[a] = mn;
    inv[a] = extent > 1e-20f ? 1.0f / extent : 0.0f;
  }
  // A stable sort has one outcome whatever the chunks; these keep each
  // pass's cursor table small.
  const uint64_t chunk = std::max<uint64_t>(8192, (n + 127) / 128);
  uint64_t* src = entries;
  uint64_t* dst = entries + n;
  Parallel_for(0, n, chunk, [&](uint32_t, uint64_t b, uint64_t e) {
    for (uint64_t i = b; i < e; ++i) {
      const uint32_t key =
          Interleave(Cell(x[i], lo[0], inv[0]), Cell(y[i], lo[1], inv[1]), Cell(z[i], lo[2], inv[2]));
      src[i] = static_cast<uint64_t>(key) << 32 | i;
    }
  });
  for (uint32_t pass = 0; pass < 3; ++pass) {
    const uint32_t shift = 32 + pass * kDigitBits;
    auto digit = [shift](uint64_t e) { return static_cast<uint32_t>(e >> shift) & (kBuckets - 1); };
    const int ok = Parallel_bucket_scan_write(
        n, chunk, kBuckets, nullptr,
        [&](uint64_t, uint64_t b, uint64_t e, uint64_t* row) {
          for (uint64_t i = b; i < e; ++i) ++row[digit(src[i])];
        },
        [&](uint64_t, uint64_t b, uint64_t e, uint64_t* row) {
          for (uint64_t i = b; i < e; ++i) {
            const uint64_t v = src[i];
            dst[row[digit(v)]++] = v;
          }
        });
    if (!ok) return nullptr;
    std::swap(src, dst);
  }
  Parallel_for(0, n, chunk, [&](uint32_t, uint64_t b, uint64_t e) {
    for (uint64_t i = b; i < e; ++i) order[i] = static_cast<uint32_t>(src[i]);
  });
  return order;
}

}  // namespace brim
