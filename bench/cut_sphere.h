// The cut benchmarks' input: a closed UV sphere of 500 rings by 1,000
// segments (about 1M triangles), as plain arrays and as a Geometry.
#pragma once

#include <cmath>
#include <cstring>
#include <vector>

#include "geometry/record/geometry.h"

namespace cut_bench {

using namespace brim;

// p packs x, y, z per point and t packs three point indices per triangle, so the counts are the
// sizes divided by 3.
struct Input {
  std::vector<float> p;
  std::vector<int32_t> t;
};

// rings x segments quads as triangles plus the pole fans: 2 r s triangles.
inline const Input& Sphere() {
  static Input in = [] {
    Input m;
    // Gives 1 + 499 * 1000 + 1 = 499,002 points and 2 * 1000 + 498 * 2000 = 998,000 triangles.
    const int rings = 500, segs = 1000;
    m.p.insert(m.p.end(), {0, 0, 1});
    for (int i = 1; i < rings; ++i) {
      const double th = M_PI * i / rings;
      for (int j = 0; j < segs; ++j) {
        const double ph = 2 * M_PI * j / segs;
        m.p.insert(m.p.end(), {float(std::sin(th) * std::cos(ph)), float(std::sin(th) * std::sin(ph)), float(std::cos(th))});
      }
    }
    m.p.insert(m.p.end(), {0, 0, -1});
    const int south = 1 + (rings - 1) * segs;
    // Rings count from 1, since point 0 is the north pole. The modulo closes the seam: at(1, 1000)
    // is at(1, 0), point 1.
    auto at = [&](int i, int j) { return 1 + (i - 1) * segs + (j % segs); };
    for (int j = 0; j < segs; ++j) m.t.insert(m.t.end(), {0, at(1, j), at(1, j + 1)});
    for (int i = 1; i + 1 < rings; ++i) {
      for (int j = 0; j < segs; ++j) {
        m.t.insert(m.t.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
        m.t.insert(m.t.end(), {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
      }
    }
    // j + 1 comes before j here, the reverse of the north fan, so that these triangles also face
    // outward.
    for (int j = 0; j < segs; ++j) m.t.insert(m.t.end(), {south, at(rings - 1, j + 1), at(rings - 1, j)});
    return m;
  }();
  return in;
}

// Initialises g itself, so callers pass a bare Geometry and free it afterwards.
inline void Fill(Geometry* g) {
  const Input& in = Sphere();
  Geometry_init(g);
  const uint64_t n = in.p.size() / 3, t = in.t.size() / 3;
  (void)VectorArray_resize(&g->positions, n);
  for (uint64_t i = 0; i < n; ++i) VectorArray_set(&g->positions, i, Vec3{in.p[3 * i], in.p[3 * i + 1], in.p[3 * i + 2]});
  (void)PodArray_resize(reinterpret_cast<PodArray*>(&g->corner_points), 3 * t);
  std::memcpy(g->corner_points.data, in.t.data(), in.t.size() * 4);
  (void)PodArray_resize(reinterpret_cast<PodArray*>(&g->face_offsets), t + 1);
  // One entry more than there are faces: face f owns corners 3f up to 3(f + 1), and the last entry
  // closes the final face.
  for (uint64_t f = 0; f <= t; ++f) g->face_offsets.data[f] = static_cast<int32_t>(3 * f);
}
}  // namespace cut_bench
