// Inputs several benchmarks share: a seeded uniform stream, a bumpy closed
// sphere and the scatter terrain, so side-by-side runs of different files
// see the same data.
#pragma once

#include <cmath>
#include <cstdint>

#include "geometry/record/geometry.h"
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

// The scatter benchmarks' terrain of about 1M triangles, into an
// initialised g: point (i, j) of the 709 x 709 lattice at x = 1000 i / 708,
// y = 1000 j / 708, z = 20 sin(x / 60) cos(y / 45) + 8 sin(x / 13 + y / 17);
// cell (i, j) the triangles (a, a + 1, a + 710) and (a, a + 710, a + 709),
// a = 709 j + i. The peer scripts build it from the same formula.
inline void Bench_scatter_terrain(Geometry* g) {
  constexpr uint32_t kCells = 708;
  constexpr double kSize = 1000.0;
  const uint32_t n = kCells + 1;
  (void)VectorArray_resize(&g->positions, uint64_t{n} * n);
  for (uint32_t j = 0; j < n; ++j)
    for (uint32_t i = 0; i < n; ++i) {
      const double x = kSize * i / kCells, y = kSize * j / kCells;
      const double z = 20.0 * std::sin(x / 60.0) * std::cos(y / 45.0) + 8.0 * std::sin(x / 13.0 + y / 17.0);
      VectorArray_set(&g->positions, uint64_t{j} * n + i, Vec3{float(x), float(y), float(z)});
    }
  const uint64_t tris = uint64_t{2} * kCells * kCells;
  (void)PodArray_resize(AsPod(&g->corner_points), 3 * tris);
  (void)PodArray_resize(AsPod(&g->face_offsets), tris + 1);
  uint64_t k = 0, f = 0;
  for (uint32_t j = 0; j < kCells; ++j)
    for (uint32_t i = 0; i < kCells; ++i) {
      const int32_t a = int32_t(j * n + i), b = int32_t(n);
      for (int32_t v : {a, a + 1, a + b + 1, a, a + b + 1, a + b}) {
        if (k % 3 == 0) g->face_offsets.data[f++] = int32_t(k);
        g->corner_points.data[k++] = v;
      }
    }
  g->face_offsets.data[f] = int32_t(k);
}

}  // namespace brim
