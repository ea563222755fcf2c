// Channel-rich meshes made through the exported interface from a seed:
// box UVs, colours, normals by angle (hard edges as corner normals and
// flags) and, on request, the face attributes of a coarse segmentation.
// Sizes, placements and seeds are drawn from the seed, so a range of seeds
// is a range of inputs of one kind.
#pragma once

#include <cstdint>

#include "api/shapeforge.h"
#include "geometry/handle/geometry_handle.h"
#include "support/random.h"

namespace brim::test {

// The engine mesh inside a handle.
inline Geometry* Api_mesh_of(::Geometry* h) { return h ? &reinterpret_cast<GeometryHandle*>(h)->geometry : nullptr; }

inline ::Geometry* Api_dress(::Geometry* g, Rng& rng, bool attributes) {
  Vevuvez_Geometry_uv_box(g);
  Vevuvez_Geometry_random_hsv_colors(g, 1 + rng.below(999), nullptr);
  const float angles[3] = {25.0f, 30.0f, 40.0f};
  Vevuvez_Geometry_set_normals(g, 2, angles[rng.below(3)], 0);
  if (attributes) {
    const ::SegmentOptions o{120.0f, 6, 3, 0.26f, 0, 1, 1, 0, 1 + rng.below(1u << 20)};
    Vevuvez_Geometry_segment(g, &o);
  }
  return g;
}

inline ::Geometry* Api_dressed_torus(uint64_t seed, bool attributes) {
  Rng rng(seed);
  ::Geometry* g = Vevuvez_Geometry_create_torus(1.0f, rng.uniform(0.25f, 0.45f), rng.uniform_int(12, 21),
                                                rng.uniform_int(6, 11));
  return Api_dress(g, rng, attributes);
}

// A torus and a cube apart: two shells.
inline ::Geometry* Api_dressed_two_parts(uint64_t seed, bool attributes) {
  Rng rng(seed);
  ::Geometry* g = Vevuvez_Geometry_create_torus(1.0f, 0.3f, rng.uniform_int(10, 17), rng.uniform_int(6, 9));
  const int32_t n = rng.uniform_int(2, 3);
  ::Geometry* b = Vevuvez_Geometry_create_cube(1.0f, 1.0f, 1.0f, n, n, n);
  Vevuvez_Geometry_translate(b, 2.6f + rng.uniform(0.0f, 0.5f), 0.2f, 0.0f);
  Vevuvez_Geometry_append(g, b);
  Duvezaz_uravovu_didoradu(b);
  return Api_dress(g, rng, attributes);
}

}  // namespace brim::test
