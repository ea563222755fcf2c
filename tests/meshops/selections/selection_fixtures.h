// Small meshes and brute-force answers for the selection tests: the
// oracles read the faces directly and never the engine's topology, except
// to translate a point pair into the engine's edge number.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "geometry/topology/edge_topology.h"
#include "support/mesh_fixtures.h"

namespace brim::test {

using Ids = std::vector<uint32_t>;

// Takes a result list, frees it and gives its entries.
inline Ids Take(IntArray a) {
  Ids out;
  for (uint64_t i = 0; i < a.count; ++i) out.push_back(static_cast<uint32_t>(a.data[i]));
  PodArray_free(AsPod(&a));
  return out;
}

// An input list freed on scope exit.
struct List {
  IntArray a{};
  explicit List(const std::vector<int64_t>& v) {
    for (int64_t x : v) IntArray_push(&a, static_cast<int32_t>(x));
  }
  ~List() { PodArray_free(AsPod(&a)); }
  List(const List&) = delete;
  List& operator=(const List&) = delete;
  const IntArray* get() const { return &a; }
};

// n x m quads on a torus (major radius 3, minor 1), every edge shared by
// two faces; point (i, j) is i * m + j, face (i, j) likewise.
inline PolyMesh Torus(uint32_t n, uint32_t m) {
  PolyMesh t;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = 0; j < m; ++j) {
      const double u = 2 * M_PI * i / n, v = 2 * M_PI * j / m;
      t.points.push_back(Vec3{static_cast<float>((3 + std::cos(v)) * std::cos(u)),
                              static_cast<float>((3 + std::cos(v)) * std::sin(u)), static_cast<float>(std::sin(v))});
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = 0; j < m; ++j) {
      const uint32_t i1 = (i + 1) % n, j1 = (j + 1) % m;
      t.faces.push_back({i * m + j, i1 * m + j, i1 * m + j1, i * m + j1});
    }
  }
  return t;
}

// Appends b to a, b's point indices moved past a's points.
inline PolyMesh Joined(PolyMesh a, const PolyMesh& b) {
  const uint32_t base = static_cast<uint32_t>(a.points.size());
  a.points.insert(a.points.end(), b.points.begin(), b.points.end());
  for (auto f : b.faces) {
    for (uint32_t& p : f) p += base;
    a.faces.push_back(f);
  }
  return a;
}

// Cubes of edge 1 ([0, 1]^3, area 6) and 2 ([3, 5]^3, area 24).
inline PolyMesh Two_cubes() { return Joined(PolyMesh_cube(0.0f, 1.0f), PolyMesh_cube(3.0f, 5.0f)); }

// The unit cube without its top (face 1): five faces, one open square.
inline PolyMesh Open_box() {
  PolyMesh c = PolyMesh_cube(0.0f, 1.0f);
  c.faces.erase(c.faces.begin() + 1);
  return c;
}

// ---------------------------------------------------------------- oracles

using Pair = std::pair<uint32_t, uint32_t>;
inline Pair Edge_of(uint32_t a, uint32_t b) { return a < b ? Pair{a, b} : Pair{b, a}; }

// Faces of each point pair joined by consecutive corners, once per use.
inline std::map<Pair, std::vector<uint32_t>> Pair_faces(const PolyMesh& m) {
  std::map<Pair, std::vector<uint32_t>> out;
  for (uint32_t f = 0; f < m.faces.size(); ++f) {
    const auto& face = m.faces[f];
    for (size_t c = 0; c < face.size(); ++c) out[Edge_of(face[c], face[(c + 1) % face.size()])].push_back(f);
  }
  return out;
}

// The engine's edge number of each point pair.
inline std::map<Pair, uint32_t> Edge_numbers(const EdgeTopology* t) {
  std::map<Pair, uint32_t> out;
  const uint32_t* e = reinterpret_cast<const uint32_t*>(t->edges.data);
  for (uint32_t i = 0; i < t->edge_count; ++i) out[Edge_of(e[2 * i], e[2 * i + 1])] = i;
  return out;
}

inline Ids Sorted(std::set<uint32_t> s) { return Ids(s.begin(), s.end()); }

}  // namespace brim::test
