// Building the sampler's triangle-choice tables: running area sums laid out
// in Eytzinger (breadth-first) order, so the dart phase searches them with
// a cache-friendly descent. Header only: the _noisepoints module prepares
// these once per mesh (and per call for a weight-filtered subset), tests and
// benchmarks build them the same way.
#pragma once

#include <cmath>
#include <cstdint>

#include "noisepoints.h"
#include "parallel_patterns/parallel_patterns.h"

namespace noisepoints {

// Area of every triangle of `indices` (three per triangle), one per
// triangle, in parallel.
inline void triangle_areas(const float* x, const float* y, const float* z, const int32_t* indices, int64_t triangles,
                           float* areas) {
  brim::pp::parallel_for(int64_t{0}, triangles, [&](int64_t t) {
    const int32_t a = indices[3 * t], b = indices[3 * t + 1], c = indices[3 * t + 2];
    const float ux = x[b] - x[a], uy = y[b] - y[a], uz = z[b] - z[a];
    const float vx = x[c] - x[a], vy = y[c] - y[a], vz = z[c] - z[a];
    const float cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
    areas[t] = 0.5f * std::sqrt(cx * cx + cy * cy + cz * cz);
  });
}

// Fills area_table and slot_triangle (T + 1 slots each) from the areas of
// T triangles and returns the total area. The table is an implicit binary
// tree rooted at slot 1 (below slot k sit 2k and 2k + 1); walked in order
// it visits the running sums in triangle order. Slot 0 keeps 0 and the
// last triangle.
inline float build_area_table(const float* areas, int64_t triangles, AreaTableVector& area_table,
                              IntVector& slot_triangle) {
  const uint64_t slots = static_cast<uint64_t>(triangles) + 1;
  area_table.resize(slots);
  slot_triangle.resize(slots);
  float sum = 0.0f;
  // Running sums go into the table's in-order positions; an explicit stack
  // walks the implicit tree without recursion.
  int64_t i = 0;
  uint64_t stack[64];
  int depth = 0;
  uint64_t k = 1;
  const uint64_t T = static_cast<uint64_t>(triangles);
  while (depth > 0 || k <= T) {
    if (k <= T) {
      stack[depth++] = k;
      k = 2 * k;
      continue;
    }
    k = stack[--depth];
    sum += areas[i];
    area_table[k] = sum;
    slot_triangle[k] = static_cast<int32_t>(i);
    ++i;
    k = 2 * k + 1;
  }
  area_table[0] = 0.0f;
  slot_triangle[0] = static_cast<int32_t>(triangles - 1);
  return sum;
}

}  // namespace noisepoints
