// Inputs and peer-mesh conversions the simplifier benchmarks share: the
// displaced icosphere, and the soup to and from the peer library's surface
// mesh.
#pragma once

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace remesh_bench {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Surface = CGAL::Surface_mesh<Kernel::Point_3>;

// Generates a closed, rippled sphere as flat coordinate and index arrays, and converts such arrays
// to and from the mesh types the benchmarks need. The arrays are the common form: three floats a
// point, three indices a triangle. A geometry result is first copied back into them and then takes
// the same route into a surface mesh as the generated input.
struct Soup {
  std::vector<float> xyz;
  std::vector<unsigned int> indices;
};

// A unit icosphere subdivided `subdivisions` times (20 x 4^s triangles),
// its radius rippled by a few sines so that no two regions look alike.
inline Soup Displaced_icosphere(uint32_t subdivisions) {
  Soup m;
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  // The 12 corners of an icosahedron, not yet of unit length. Work stays in double until the final
  // cast to float.
  std::vector<double> p = {-1, t, 0, 1, t, 0, -1, -t, 0, 1, -t, 0, 0, -1, t, 0, 1, t,
                           0, -1, -t, 0, 1, -t, t, 0, -1, t, 0, 1, -t, 0, -1, -t, 0, 1};
  std::vector<unsigned int> f = {0, 11, 5, 0, 5,  1,  0, 1, 7, 0, 7,  10, 0, 10, 11, 1, 5, 9, 5, 11,
                                 4, 11, 10, 2, 10, 7, 6, 7, 1, 8, 3, 9, 4, 3, 4, 2, 3, 2, 6, 3,
                                 6, 8,  3, 8, 9, 4, 9, 5, 2, 4, 11, 6, 2, 10, 8, 6, 7, 9, 8, 1};
  auto unit = [&](size_t i) {
    const double l = std::sqrt(p[3 * i] * p[3 * i] + p[3 * i + 1] * p[3 * i + 1] + p[3 * i + 2] * p[3 * i + 2]);
    for (int k = 0; k < 3; ++k) p[3 * i + k] /= l;
  };
  for (size_t i = 0; i < 12; ++i) unit(i);
  for (uint32_t s = 0; s < subdivisions; ++s) {
    // One map per level, because the edges of the previous level no longer exist after the split.
    std::unordered_map<uint64_t, unsigned int> mid;
    mid.reserve(f.size());
    auto midpoint = [&](unsigned int a, unsigned int b) {
      // The smaller index goes in the high half, so edges 5-2 and 2-5 give the same key. The two
      // triangles on an edge thus share one midpoint and the surface stays closed.
      const uint64_t key = a < b ? (uint64_t{a} << 32) | b : (uint64_t{b} << 32) | a;
      auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      const unsigned int i = static_cast<unsigned int>(p.size() / 3);
      for (int k = 0; k < 3; ++k) p.push_back(0.5 * (p[3 * a + k] + p[3 * b + k]));
      unit(i);
      mid.emplace(key, i);
      return i;
    };
    std::vector<unsigned int> g;
    g.reserve(4 * f.size());
    for (size_t i = 0; i < f.size(); i += 3) {
      const unsigned int a = f[i], b = f[i + 1], c = f[i + 2];
      const unsigned int ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
      // Three corner triangles and the middle one, all with the parent's winding. One level turns
      // 20 triangles and 12 points into 80 and 42.
      g.insert(g.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
    }
    f.swap(g);
  }
  m.xyz.resize(p.size());
  for (size_t i = 0; i < p.size() / 3; ++i) {
    const double x = p[3 * i], y = p[3 * i + 1], z = p[3 * i + 2];
    // The ripple is applied only after the last subdivision, since `unit` would pull new midpoints
    // back onto the sphere. The radius stays within 0.93 to 1.07.
    const double r = 1.0 + 0.05 * std::sin(7 * x) * std::sin(5 * y) * std::sin(6 * z) + 0.02 * std::sin(23 * x + 17 * z);
    for (int k = 0; k < 3; ++k) m.xyz[3 * i + k] = static_cast<float>(p[3 * i + k] * r);
  }
  m.indices = f;
  return m;
}

// Each point becomes a vertex even if no triangle uses it, so a reduced index list can be passed
// with the full point array. Both array lengths must be multiples of 3.
inline Surface To_surface(const std::vector<float>& xyz, const std::vector<unsigned int>& idx) {
  Surface s;
  std::vector<Surface::Vertex_index> v;
  v.reserve(xyz.size() / 3);
  for (size_t i = 0; i < xyz.size(); i += 3) v.push_back(s.add_vertex(Kernel::Point_3(xyz[i], xyz[i + 1], xyz[i + 2])));
  for (size_t i = 0; i < idx.size(); i += 3) s.add_face(v[idx[i]], v[idx[i + 1]], v[idx[i + 2]]);
  return s;
}

// Reads the corners as a flat triangle list without looking at the face offsets, so all faces of
// `g` must be triangles. The result holds copies, and `g` may be freed afterwards.
inline Surface From_geometry(const brim::Geometry* g) {
  std::vector<float> xyz;
  for (uint64_t i = 0; i < brim::Geometry_point_count(g); ++i) {
    const brim::Vec3 p = brim::VectorArray_get(&g->positions, i);
    xyz.insert(xyz.end(), {p.x, p.y, p.z});
  }
  std::vector<unsigned int> idx(g->corner_points.data, g->corner_points.data + g->corner_points.count);
  return To_surface(xyz, idx);
}

// The triangle soup as a geometry of its own (g initialised here).
inline void Fill_geometry(const std::vector<float>& xyz, const std::vector<unsigned int>& idx, brim::Geometry* g) {
  using namespace brim;
  Geometry_init(g);
  const uint64_t n = xyz.size() / 3, t = idx.size() / 3;
  VectorArray_resize(&g->positions, n);
  for (uint64_t i = 0; i < n; ++i) VectorArray_set(&g->positions, i, Vec3{xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]});
  PodArray_resize(AsPod(&g->corner_points), 3 * t);
  // 12 bytes is three 4-byte indices, one triangle.
  std::memcpy(g->corner_points.data, idx.data(), 12 * t);
  PodArray_resize(AsPod(&g->face_offsets), t + 1);
  // One offset more than there are faces: two triangles give 0, 3, 6. The last value, 3 * t, has
  // to fit in int32_t.
  for (uint64_t k = 0; k <= t; ++k) g->face_offsets.data[k] = static_cast<int32_t>(3 * k);
}

// The soup into a fresh half-edge mesh of the other peer library.
template <class Mesh>
void Fill_peer_mesh(const std::vector<float>& xyz, const std::vector<unsigned int>& idx, Mesh* m) {
  // Maps soup indices to the handles the mesh hands out, which the faces are then built from.
  std::vector<typename Mesh::VertexHandle> v;
  v.reserve(xyz.size() / 3);
  for (size_t i = 0; i < xyz.size(); i += 3) v.push_back(m->add_vertex(typename Mesh::Point(xyz[i], xyz[i + 1], xyz[i + 2])));
  for (size_t i = 0; i < idx.size(); i += 3) m->add_face(v[idx[i]], v[idx[i + 1]], v[idx[i + 2]]);
}

}  // namespace remesh_bench
