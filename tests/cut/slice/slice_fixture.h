// Shared helpers of the slice tests: runs with the thread's selections
// captured, a closed torus, and measures worked out here by brute force.
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cut/helpers/cut_helpers.h"
#include "cut/mirror_cut/mirror_cut.h"
#include "cut/plane_cut/plane_cut.h"
#include "cut/planar_cut/planar_cut_fixture.h"
#include "cut/slice/slice.h"
#include "geometry/selections/op_selections.h"
#include "geometry/topology/edge_topology.h"
#include "support/mesh_fixtures.h"
#include "support/shapes.h"

namespace brim::test {

struct Selections {
  bool present = false;
  std::map<std::string, std::vector<int32_t>> sets;
  uint32_t faces = 0, edges = 0, points = 0;
};

// Runs f with a fresh current selection list and copies what it left.
template <class F>
Selections WithSelections(F&& f) {
  OpSelectionList list{};
  OpSelections_set_current(&list);
  f();
  OpSelections_reset_current();
  Selections s;
  s.present = list.count > 0;
  for (uint64_t i = 0; i < list.count; ++i) {
    const OpSelection& e = list.items[i];
    s.sets[e.key] = std::vector<int32_t>(e.indices.data, e.indices.data + e.indices.count);
  }
  s.faces = list.face_count, s.edges = list.edge_count, s.points = list.point_count;
  OpSelections_free(&list);
  return s;
}

inline SliceOptions DefaultSlice() {
  SliceOptions o;
  SliceOptions_init(&o);
  return o;
}

// A closed torus about z: rings around the tube, segments around the axis.
inline TriMesh TriMesh_torus(uint32_t segments, uint32_t rings, float major, float minor) {
  TriMesh m;
  for (uint32_t i = 0; i < segments; ++i) {
    const double u = 2 * M_PI * i / segments;
    for (uint32_t j = 0; j < rings; ++j) {
      const double v = 2 * M_PI * j / rings;
      const double r = major + minor * std::cos(v);
      m.add_point(Vec3{float(r * std::cos(u)), float(r * std::sin(u)), float(minor * std::sin(v))});
    }
  }
  for (uint32_t i = 0; i < segments; ++i) {
    for (uint32_t j = 0; j < rings; ++j) {
      const uint32_t a = i * rings + j, b = ((i + 1) % segments) * rings + j;
      const uint32_t c = ((i + 1) % segments) * rings + (j + 1) % rings, d = i * rings + (j + 1) % rings;
      m.add_triangle(a, b, c);
      m.add_triangle(a, c, d);
    }
  }
  return m;
}

// Undirected edges used by exactly one face.
inline uint64_t BoundaryEdges(const Geometry* g) {
  std::map<std::pair<int32_t, int32_t>, int> uses;
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f) {
    const int32_t s = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
    for (int32_t c = s; c < e; ++c) {
      int32_t a = g->corner_points.data[c], b = g->corner_points.data[c + 1 < e ? c + 1 : s];
      ++uses[{std::min(a, b), std::max(a, b)}];
    }
  }
  uint64_t open = 0;
  for (const auto& [k, n] : uses) open += n == 1;
  return open;
}

// Triangles as sorted point triples (positions rounded), sorted, for
// comparing two meshes whatever their point numbering.
inline std::vector<std::vector<float>> SortedTriangles(const Geometry* g) {
  std::vector<std::vector<float>> out;
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f) {
    const int32_t s = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
    for (int32_t c = s + 1; c + 1 < e; ++c) {
      std::vector<std::vector<float>> pts;
      for (int32_t k : {s, c, c + 1}) {
        const Vec3 p = VectorArray_get(&g->positions, g->corner_points.data[k]);
        // Rounded, so centroids summed in another order still compare equal.
        auto r = [](float v) { return std::round(v * 1e5f) / 1e5f; };
        pts.push_back({r(p.x), r(p.y), r(p.z)});
      }
      // Rotate so the smallest point comes first, keeping the winding.
      const size_t m = std::min_element(pts.begin(), pts.end()) - pts.begin();
      std::vector<float> t;
      for (size_t k = 0; k < 3; ++k) t.insert(t.end(), pts[(m + k) % 3].begin(), pts[(m + k) % 3].end());
      out.push_back(t);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Largest distance from a point of a to the nearest point of b (points
// only; meshes here are reflected copies, so points match points).
inline double PointHausdorff(const Geometry* a, const Geometry* b) {
  double worst = 0;
  for (uint64_t i = 0; i < Geometry_point_count(a); ++i) {
    const Vec3 p = VectorArray_get(&a->positions, i);
    double best = INFINITY;
    for (uint64_t j = 0; j < Geometry_point_count(b); ++j) {
      const Vec3 q = VectorArray_get(&b->positions, j);
      const double dx = double(p.x) - q.x, dy = double(p.y) - q.y, dz = double(p.z) - q.z;
      best = std::min(best, dx * dx + dy * dy + dz * dz);
    }
    worst = std::max(worst, best);
  }
  return std::sqrt(worst);
}

}  // namespace brim::test
