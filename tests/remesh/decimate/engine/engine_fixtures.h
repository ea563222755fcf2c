// Meshes and working records for the thin-part, collision, change-grid,
// engine and planar tests: facing sheets, needles, and a record loaded as
// the driver loads it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "remesh/decimate/collapse/collapse_fixtures.h"
#include "support/mesh_fixtures.h"
#include "support/shapes.h"

namespace brim::test {

// An nx x ny sheet over [0, w] x [0, w] at height z(x, y); flip reverses
// its winding so that two sheets face each other.
template <class Height>
TriMesh Sheet(uint32_t nx, uint32_t ny, float w, bool flip, Height&& z) {
  TriMesh m;
  for (uint32_t j = 0; j <= ny; ++j)
    for (uint32_t i = 0; i <= nx; ++i) {
      const float x = w * static_cast<float>(i) / nx, y = w * static_cast<float>(j) / ny;
      m.add_point(Vec3{x, y, z(x, y)});
    }
  for (uint32_t j = 0; j < ny; ++j)
    for (uint32_t i = 0; i < nx; ++i) {
      const uint32_t a = j * (nx + 1) + i, b = a + 1, c = a + nx + 1, d = c + 1;
      if (flip) {
        m.add_triangle(a, c, b);
        m.add_triangle(b, c, d);
      } else {
        m.add_triangle(a, b, c);
        m.add_triangle(b, d, c);
      }
    }
  return m;
}

// Two wavy sheets `gap` apart (a fraction of the unit width), the lower
// facing up and the upper facing down.
inline TriMesh Facing_sheets(uint32_t nx, uint32_t ny, float gap, float amplitude = 0.02f) {
  auto wave = [=](float x, float y) { return amplitude * std::sin(6.0f * x) * std::cos(5.0f * y); };
  TriMesh m = Sheet(nx, ny, 1.0f, false, wave);
  m.append(Sheet(nx, ny, 1.0f, true, [&](float x, float y) { return wave(x, y) + gap; }));
  return m;
}

// Loads m into a record without the topology stage's regions when asked.
struct Loaded {
  Mesh g;
  Topology* t = nullptr;
  Loaded(const TriMesh& m, float ratio = 0.5f, bool drop_regions = true) {
    Mesh_set(g.get(), m);
    t = new Topology(g.get(), ratio);
    if (drop_regions) {
      Heap_free(t->s.region_ids);
      t->s.region_ids = nullptr;
    }
  }
  ~Loaded() { delete t; }
  DecimateState* s() { return &t->s; }
};

inline uint64_t Thin_count(const DecimateState* s) {
  uint64_t n = 0;
  for (uint64_t v = 0; v < s->vertex_count; ++v) n += (s->vertices[v].flags & kDecimateThin) != 0;
  return n;
}

}  // namespace brim::test
