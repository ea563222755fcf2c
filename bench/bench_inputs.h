// Inputs several benchmarks share: a seeded uniform stream and a bumpy
// closed sphere, so side-by-side runs of different files see the same data.
#pragma once

#include <cmath>
#include <cstdint>

#include "runtime/arrays/arrays.h"
#include "runtime/hash/hash.h"

namespace brim {

// A float in [lo, hi) from the top 24 bits of the next SplitMix64 draw.
inline float Bench_uniform(uint64_t* state, float lo, float hi) {
  return lo + (hi - lo) * static_cast<float>(SplitMix64_next(state) >> 40) * (1.0f / 16777216.0f);
}

// A closed sphere of radius 50 with bumps, about n triangles, appended to
// m->points and m->indices.
template <class Mesh>
void Bench_bumpy_sphere(Mesh* m, uint32_t n) {
  const uint32_t rings = static_cast<uint32_t>(std::sqrt(n / 4.0));
  const uint32_t segments = 2 * rings;
  for (uint32_t r = 0; r <= rings; ++r) {
    const double phi = M_PI * r / rings;
    for (uint32_t g = 0; g < segments; ++g) {
      const double th = 2 * M_PI * g / segments;
      const double rad = 50.0 * (1.0 + 0.05 * std::sin(7 * th) * std::sin(5 * phi));
      VectorArray_push(&m->points, Vec3{static_cast<float>(rad * std::sin(phi) * std::cos(th)),
                                        static_cast<float>(rad * std::sin(phi) * std::sin(th)),
                                        static_cast<float>(rad * std::cos(phi))});
    }
  }
  for (uint32_t r = 0; r < rings; ++r) {
    for (uint32_t g = 0; g < segments; ++g) {
      const int32_t a = static_cast<int32_t>(r * segments + g),
                    b = static_cast<int32_t>(r * segments + (g + 1) % segments);
      const int32_t c = a + static_cast<int32_t>(segments), d = b + static_cast<int32_t>(segments);
      for (int32_t v : {a, c, d, a, d, b}) IntArray_push(&m->indices, v);
    }
  }
}

}  // namespace brim
