// Helpers of the carve2 selection-to-rows suites: meshes built from
// points that are shared by coordinate, input edges looked up by their
// points, and a state run up to the clamp or through the rows.
#pragma once

#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "../carve2_fixture.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_pipeline.h"
#include "support/alloc_failure.h"

namespace brim::test {

// Points entered once per exact coordinate, so that faces share them.
struct Shared {
  std::vector<Vec3> points;
  FaceList faces;
  std::map<std::tuple<float, float, float>, uint32_t> index;
  uint32_t at(float x, float y, float z) {
    auto [it, fresh] = index.emplace(std::make_tuple(x, y, z), static_cast<uint32_t>(points.size()));
    if (fresh) points.push_back({x, y, z});
    return it->second;
  }
  void set(Geometry* g) const { Mesh_set(g, points, faces); }
};

// The axis-aligned box [lo, hi] with each face cut into n x n quads, wound outwards.
inline Shared Carve2Fixture_box(Vec3 lo, Vec3 hi, uint32_t n) {
  Shared s;
  // Each face: a corner and two spanning axes whose cross product points out.
  struct Side {
    int axis;     // fixed axis
    bool top;     // at hi on that axis
  };
  const Side sides[6] = {{0, false}, {0, true}, {1, false}, {1, true}, {2, false}, {2, true}};
  auto coord = [&](int axis, double t) {
    const float a = axis == 0 ? lo.x : axis == 1 ? lo.y : lo.z;
    const float b = axis == 0 ? hi.x : axis == 1 ? hi.y : hi.z;
    return static_cast<float>(a + (b - a) * t);
  };
  for (const Side& side : sides) {
    int u = (side.axis + 1) % 3, v = (side.axis + 2) % 3;
    if (!side.top) std::swap(u, v);
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t j = 0; j < n; ++j) {
        std::vector<uint32_t> f;
        const double corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (const auto& c : corners) {
          float p[3];
          p[side.axis] = coord(side.axis, side.top ? 1 : 0);
          p[u] = coord(u, (i + c[0]) / n);
          p[v] = coord(v, (j + c[1]) / n);
          f.push_back(s.at(p[0], p[1], p[2]));
        }
        s.faces.push_back(f);
      }
  }
  return s;
}

// The input edge between the points at a and b, or -1.
inline int32_t Carve2Fixture_input_edge(Geometry* g, Vec3 a, Vec3 b) {
  const EdgeTopology* t = Geometry_edge_topology(g);
  if (!t) return -1;
  const float* X = g->positions.x.data;
  const float* Y = g->positions.y.data;
  const float* Z = g->positions.z.data;
  auto is = [&](uint32_t p, Vec3 q) { return X[p] == q.x && Y[p] == q.y && Z[p] == q.z; };
  for (uint32_t e = 0; e < t->edge_count; ++e) {
    uint32_t p = 0, q = 0;
    EdgeTopology_edge_points(t, e, &p, &q);
    if ((is(p, a) && is(q, b)) || (is(p, b) && is(q, a))) return static_cast<int32_t>(e);
  }
  return -1;
}

// The selected edge between the working vertices at a and b, or -1.
inline int32_t Carve2Fixture_selected(const Carve2State& s, Vec3 a, Vec3 b) {
  auto is = [&](uint32_t v, Vec3 q) {
    const double* p = s.mesh.positions + 3ull * v;
    return p[0] == q.x && p[1] == q.y && p[2] == q.z;
  };
  for (uint32_t i = 0; i < s.selected_count; ++i)
    if ((is(s.selected_lo[i], a) && is(s.selected_hi[i], b)) || (is(s.selected_lo[i], b) && is(s.selected_hi[i], a)))
      return static_cast<int32_t>(i);
  return -1;
}

// A state run to the clamp (or through the rows), freed on scope exit.
struct Carve2Run {
  Carve2State s{};
  BevelOptions options{};
  Carve2Run() {
    options.width = 0.1f;
    options.segments = 2;
    options.profile = 0.5f;
    options.crease_angle = 30.0f;
  }
  ~Carve2Run() { Carve2State_free(&s); }
  int32_t run(Geometry* g, std::vector<int32_t> edges, int32_t through_rows = 0) {
    Carve2State_free(&s);
    IntArray sel = IntArray_view(edges);
    return Carve2_run_for_test(&s, g, &sel, &options, through_rows);
  }
};

}  // namespace brim::test
