// Small helpers the sampler's files share: float bit views, the dart cap,
// the merge of chunk boxes.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "runtime/heap/heap.h"
#include "runtime/math/math.h"
#include "runtime/parallel/parallel.h"
#include "spatial/sampler/sampler.h"

namespace brim {

// Most darts one throw may make.
inline constexpr uint64_t kPoissonMaxDarts = 22500000ull;

inline uint32_t Poisson_float_bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}
inline float Poisson_bits_float(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}
inline uint64_t Poisson_double_bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}
inline bool Poisson_finite(float f) { return (Poisson_float_bits(f) & 0x7f800000u) != 0x7f800000u; }

// Per-axis fmin / fmax of two boxes, the merge of the chunked box
// reductions. Unlike Bounds_union it needs no validity test: an empty box
// is the identity.
inline Bounds Poisson_box_merge(const Bounds& a, const Bounds& b) {
  return Bounds{{std::fmin(a.min.x, b.min.x), std::fmin(a.min.y, b.min.y), std::fmin(a.min.z, b.min.z)},
                {std::fmax(a.max.x, b.max.x), std::fmax(a.max.y, b.max.y), std::fmax(a.max.z, b.max.z)}};
}

// The distinct corner vertices of the marked triangles, ascending.
[[nodiscard]] int PoissonSamplerContext_marked_vertices(const PoissonSamplerContext* ctx, IntArray* out);

}  // namespace brim
