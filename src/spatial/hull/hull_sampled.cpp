// A quick hull for a small cap on big input: ask the extreme-point index for
// the farthest point along many directions (the lattice ones and a spiral),
// build the capped hull of the points found, and fit it against the whole
// input through the same index.
#include <algorithm>
#include <cmath>

#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/hull/hull_internal.h"

namespace brim {

int Hull_build_sampled(const VectorArray* points, uint32_t vertex_limit, VectorArray* out_vertices,
                       IntArray* out_triangles, HullStatus* status) {
  *status = kHullOutOfMemory;
  const uint64_t cap = vertex_limit;
  const uint64_t m = std::min<uint64_t>(std::max<uint64_t>(16 * cap, 1024), 8192);
  const uint64_t count = 26 + m;
  HeapScope scratch;
  double* dirs = scratch.alloc_array<double>(count * 3);
  uint32_t* found = scratch.alloc_array<uint32_t>(count);
  SupportIndex index;
  if (!dirs || !found || !SupportIndex_build(&index, points->x.data, points->y.data, points->z.data, points->x.count))
    return 0;
  uint64_t d = 0;
  for (int i = -1; i <= 1; ++i) {
    for (int j = -1; j <= 1; ++j) {
      for (int k = -1; k <= 1; ++k) {
        if (i == 0 && j == 0 && k == 0) continue;
        const double len = std::sqrt(static_cast<double>(i * i + j * j + k * k));
        dirs[3 * d] = i / len;
        dirs[3 * d + 1] = j / len;
        dirs[3 * d + 2] = k / len;
        ++d;
      }
    }
  }
  for (uint64_t k = 0; k < m; ++k, ++d) {
    const double z = 1.0 - 2.0 * (static_cast<double>(k) + 0.5) / static_cast<double>(m);
    const double rho = std::sqrt(std::fmax(0.0, 1.0 - z * z));
    const double phi = static_cast<double>(k) * kHullGoldenAngle;
    dirs[3 * d] = rho * std::cos(phi);
    dirs[3 * d + 1] = rho * std::sin(phi);
    dirs[3 * d + 2] = z;
  }
  Parallel_for(0, count, 8, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t d = lo; d < hi; ++d) {
      double proj;
      uint32_t at;
      found[d] = SupportIndex_query(&index, dirs + 3 * d, &proj, &at) ? at : kHullNone;
    }
  });
  int ok = 1;
  for (uint64_t i = 0; i < count && ok; ++i) ok = found[i] != kHullNone;
  if (ok) {
    // The found points form a set: keep them in input order.
    std::sort(found, found + count);
    const uint64_t unique = static_cast<uint64_t>(std::unique(found, found + count) - found);
    VectorArray subset;
    VectorArray_init(&subset);
    ok = VectorArray_resize(&subset, unique);
    for (uint64_t i = 0; ok && i < unique; ++i) {
      subset.x.data[i] = points->x.data[found[i]];
      subset.y.data[i] = points->y.data[found[i]];
      subset.z.data[i] = points->z.data[found[i]];
    }
    if (ok) ok = ConvexHull_build(&subset, vertex_limit, 0, &index, out_vertices, out_triangles, status);
    VectorArray_free(&subset);
  }
  SupportIndex_free(&index);
  return ok;
}

}  // namespace brim
