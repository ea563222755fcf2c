// A driver state run up to a chosen point on a mesh built in code, for the
// tests of the fans, slot offsets, clamp, rings and edge profiles.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/bevel.h"
#include "support/alloc_failure.h"
#include "support/mesh_fixtures.h"

namespace brim::test {

// The edge between points a and b, or -1.
inline int32_t Edge_of(Geometry* g, uint32_t a, uint32_t b) {
  EdgeTopology* t = Geometry_edge_topology(g);
  for (uint32_t e = 0; e < t->edge_count; ++e) {
    uint32_t p = 0, q = 0;
    EdgeTopology_edge_points(t, e, &p, &q);
    if ((p == a && q == b) || (p == b && q == a)) return static_cast<int32_t>(e);
  }
  return -1;
}

inline std::vector<int32_t> All_edges(Geometry* g) {
  std::vector<int32_t> all(Geometry_edge_topology(g)->edge_count);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int32_t>(i);
  return all;
}

inline BevelOptions Bevel_options(float width, uint32_t segments = 1) {
  BevelOptions o{};
  o.width = width;
  o.segments = segments;
  o.profile = 0.5f;
  o.boundary = 1;
  o.clamp = 1;
  o.miter = 0;
  return o;
}

// One driver state: set-up and selection by `prepare`, then the stages
// from the fans on by `stages`; released at scope exit.
struct BevelRun {
  BevelState s{};
  std::vector<int32_t> edges;
  BevelOptions options{};
  ~BevelRun() { BevelState_free(&s); }
  bool prepare(Geometry* g, std::vector<int32_t> list, const BevelOptions& o, int32_t mode = kBevelModeUncarved,
               const Vector2Array* profile = nullptr) {
    edges = std::move(list);
    options = o;
    const IntArray view = IntArray_view(edges);
    if (!BevelDriver_setup(&s, g, &options, &view, profile)) return false;
    if (!BevelDriver_mesh_arrays(&s) || !BevelDriver_select(&s, &view, &options) || !BevelDriver_face_normals(&s)) {
      return false;
    }
    BevelDriver_edge_widths(&s, 1.0);
    return BevelDriver_carve_settings(&s, &options, mode, nullptr) != 0;
  }
  // The stages up to the commit, which is left out so that the state
  // still describes the mesh it was built on.
  int32_t stages(int32_t mode = kBevelModeUncarved) {
    const BevelCommitStep before =
        BevelDriver_set_commit_for_test([](BevelState*, const BevelPlan*, BevelOutput*) { return int32_t{1}; });
    const int32_t r = BevelDriver_stages(&s, &options, nullptr, nullptr, mode, nullptr);
    BevelDriver_set_commit_for_test(before);
    return r;
  }
  const BevelVertex* vertex(uint32_t point) const {
    const uint32_t v = s.point_vertex[point];
    return v == kBevelNone ? nullptr : &s.vertices[v];
  }
  Vec3d position(uint32_t p) const { return Bevel_point_position(&s, p); }
};

// Distance from p to the line through a and b.
inline double Line_distance(Vec3d p, Vec3d a, Vec3d b) {
  const Vec3d d = Vec3d_normalize(Vec3d_sub(b, a));
  return Vec3d_length(Vec3d_cross(Vec3d_sub(p, a), d));
}

}  // namespace brim::test

namespace brim {
inline constexpr double kTestPi = 3.14159265358979323846;
using test::FaceList;
using test::PolyMesh;
using test::PolyMesh_cube;
}  // namespace brim
