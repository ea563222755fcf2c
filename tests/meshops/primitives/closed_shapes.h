// Closed primitives with their analytic volumes and Euler characteristics,
// and a weld by exact position so faceted solids (whose faces own their
// points) can be checked for edge pairing like the others.
#pragma once

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "meshops/primitives/primitives.h"

namespace brim::test {

// Pairs each primitive's builder with the figures its mesh should give, and turns the built mesh
// into plain welded faces for checking. A test calls build on an empty Geometry, passes it to
// Weld_exact and compares the result with euler and volume. The welded copy holds its own data, so
// the Geometry can be freed right after. Volumes are those of the smooth solids, so round shapes
// match only within a tolerance. Euler is 2 for shapes without a hole and 0 for the tubes and the
// torus.
struct ClosedShape {
  std::string name;
  std::function<void(Geometry*)> build;
  int euler;
  double volume;
};

inline std::vector<ClosedShape> Closed_shapes() {
  const double pi = 3.14159265358979323846;
  // Edge length of an icosahedron whose corners lie at distance 1 from the centre, about 1.0515;
  // the volume formula below takes the edge, not the radius.
  const double ico_edge = 4.0 / std::sqrt(10.0 + 2.0 * std::sqrt(5.0));
  return {
      {"cube", [](Geometry* g) { Primitives_create_cube(g, 1, 1.0f, 2, 3, 4, 3, 2, 5); }, 2, 24.0},
      {"bounds", [](Geometry* g) { Primitives_create_bounds(g, Vec3{-1, 0, 2}, Vec3{1, 3, 3}); }, 2, 6.0},
      {"tetrahedron", [](Geometry* g) { Primitives_create_tetrahedron(g, 1.0f); }, 2, 8.0 / (9.0 * std::sqrt(3.0))},
      {"octahedron", [](Geometry* g) { Primitives_create_octahedron(g, 1.0f); }, 2, 4.0 / 3.0},
      {"icosahedron", [](Geometry* g) { Primitives_create_icosahedron(g, 1.0f); }, 2,
       5.0 / 12.0 * (3.0 + std::sqrt(5.0)) * ico_edge * ico_edge * ico_edge},
      {"sphere", [](Geometry* g) { Primitives_create_sphere(g, 1, 1.0f, 1.0f, 64, 64); }, 2, 4.0 / 3.0 * pi},
      {"sphere_quad", [](Geometry* g) { Primitives_create_sphere_quad(g, 1, 1.0f, 1.0f, 16); }, 2, 4.0 / 3.0 * pi},
      {"capsule", [](Geometry* g) { Primitives_create_capsule(g, 1, 1.0f, 0.5f, 3.0f, 64, 3, 32); }, 2,
       pi * 0.25 * 2.0 + 4.0 / 3.0 * pi * 0.125},
      {"cone", [](Geometry* g) { Primitives_create_cone(g, 1, 1.0f, 1.0f, 2.0f, 64, 3); }, 2, pi * 2.0 / 3.0},
      {"cone_one_ring", [](Geometry* g) { Primitives_create_cone(g, 1, 1.0f, 1.0f, 2.0f, 64, 1); }, 2, pi * 2.0 / 3.0},
      {"cylinder_simple_caps",
       [](Geometry* g) { Primitives_create_cylinder(g, 1, 1.0f, 1.0f, 2.0f, 64, 2, 1, 0, 0.0f); }, 2, 2.0 * pi},
      {"cylinder_ringed_caps",
       [](Geometry* g) { Primitives_create_cylinder(g, 1, 1.0f, 1.0f, 2.0f, 64, 2, 1, 3, 0.0f); }, 2, 2.0 * pi},
      {"cylinder_one_cap_ring",
       [](Geometry* g) { Primitives_create_cylinder(g, 1, 1.0f, 1.0f, 2.0f, 64, 1, 1, 1, 0.0f); }, 2, 2.0 * pi},
      {"tube_simple_caps",
       [](Geometry* g) { Primitives_create_cylinder(g, 1, 1.0f, 1.0f, 2.0f, 64, 2, 1, 0, 0.5f); }, 0, 1.5 * pi},
      {"tube_odd_simple_caps",
       [](Geometry* g) { Primitives_create_cylinder(g, 1, 1.0f, 1.0f, 2.0f, 65, 2, 1, 0, 0.5f); }, 0, 1.5 * pi},
      {"tube_ringed_caps",
       [](Geometry* g) { Primitives_create_cylinder(g, 1, 1.0f, 1.0f, 2.0f, 64, 2, 1, 3, 0.5f); }, 0, 1.5 * pi},
      {"tube_one_cap_ring",
       [](Geometry* g) { Primitives_create_cylinder(g, 1, 1.0f, 1.0f, 2.0f, 64, 2, 1, 1, 0.5f); }, 0, 1.5 * pi},
      {"torus", [](Geometry* g) { Primitives_create_torus(g, 1, 1.0f, 2.0f, 0.5f, 64, 64); }, 0,
       2.0 * pi * pi * 2.0 * 0.25},
  };
}

// Faces with corners renumbered so equal positions share one id.
struct WeldedFaces {
  // Number of distinct positions, equal to pos.size(); it doubles as the next free id while
  // welding.
  int points = 0;
  std::vector<std::vector<int>> faces;
  std::vector<std::array<double, 3>> pos;
};

inline WeldedFaces Weld_exact(const Geometry& g) {
  WeldedFaces w;
  // Keys compare exactly, with no tolerance: points a rounding step apart stay separate, while 0.0
  // and -0.0 count as equal.
  std::map<std::tuple<float, float, float>, int> ids;
  std::vector<int> remap(g.positions.count);
  for (uint64_t i = 0; i < g.positions.count; ++i) {
    const Vec3 p = VectorArray_get(&g.positions, i);
    // When the position is already known, emplace inserts nothing and returns the earlier entry,
    // so positions A, B, A get the ids 0, 1, 0.
    auto [it, fresh] = ids.emplace(std::make_tuple(p.x, p.y, p.z), w.points);
    if (fresh) {
      ++w.points;
      w.pos.push_back({p.x, p.y, p.z});
    }
    remap[i] = it->second;
  }
  // Offsets hold one more entry than there are faces. Writing f + 1 < count also copes with an
  // empty array, where the unsigned count - 1 would wrap round.
  for (uint64_t f = 0; f + 1 < g.face_offsets.count; ++f) {
    std::vector<int> face;
    for (int32_t c = g.face_offsets.data[f]; c < g.face_offsets.data[f + 1]; ++c)
      face.push_back(remap[static_cast<uint32_t>(g.corner_points.data[c])]);
    // Corner order and count are kept, so winding survives, and a face with two corners welded
    // together shows up as a repeated id.
    w.faces.push_back(face);
  }
  return w;
}

}  // namespace brim::test
