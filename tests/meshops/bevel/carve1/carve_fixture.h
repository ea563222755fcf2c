// A BevelState over a test mesh, filled the way the driver fills it for a
// carve run (set-up, per-mesh arrays, selection, face normals, widths,
// carve settings), with the carve record and its touched flags made.
#pragma once

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/bevel.h"
#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_walker.h"
#include "runtime/heap/heap.h"
#include "support/alloc_failure.h"
#include "support/mesh_fixtures.h"

namespace brim::test {

struct CarveMesh {
  Mesh mesh;
  BevelState s{};
  CarveState* c = nullptr;

  CarveMesh() = default;
  CarveMesh(const CarveMesh&) = delete;
  CarveMesh& operator=(const CarveMesh&) = delete;
  ~CarveMesh() { BevelState_free(&s); }

  // Fills the state for `edges` (an empty list selects edge 0, needed by
  // the set-up, and leaves it unselected afterwards). carve_snap becomes
  // `snap` when it is not negative.
  ::testing::AssertionResult prepare(std::vector<int32_t> edges = {}, float width = 0.1f, double snap = -1.0,
                                     int32_t mode = kBevelModeCarveBorder) {
    const bool none = edges.empty();
    if (none) edges.push_back(0);
    BevelOptions o{};
    o.width = width;
    o.segments = 1;
    o.profile = 0.5f;
    o.clamp = 1;
    o.boundary = 1;
    const IntArray list = IntArray_view(edges);
    if (!BevelDriver_setup(&s, mesh.get(), &o, &list, nullptr)) return ::testing::AssertionFailure() << "setup";
    if (!BevelDriver_mesh_arrays(&s)) return ::testing::AssertionFailure() << "mesh arrays";
    if (!BevelDriver_select(&s, &list, &o)) return ::testing::AssertionFailure() << "select";
    if (!BevelDriver_face_normals(&s)) return ::testing::AssertionFailure() << "normals";
    BevelDriver_edge_widths(&s, 1.0);
    if (!BevelDriver_carve_settings(&s, &o, mode, nullptr)) return ::testing::AssertionFailure() << "carve settings";
    if (none) {
      s.edge_bevel[s.bevel_edges[0].edge] = kBevelNone;
      s.bevel_edge_count = 0;
    }
    if (snap >= 0.0) s.carve_snap = snap;
    c = BevelState_carve(&s);
    if (!c) return ::testing::AssertionFailure() << "carve record";
    c->touched = static_cast<uint8_t*>(Heap_calloc(s.mesh_point_count, 1));
    return c->touched ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "touched";
  }

  Vec3d at(uint32_t p) const {
    const VectorArray& v = mesh.g.positions;
    return Vec3d{v.x.data[p], v.y.data[p], v.z.data[p]};
  }
  CarveLocation point(uint32_t p) const { return CarveLocation{kCarveAtPoint, p, 0.0, at(p)}; }
  CarveLocation face(uint32_t f, Vec3d p) const { return CarveLocation{kCarveInFace, f, 0.0, p}; }
  // The edge joining points a and b, or kBevelNone.
  uint32_t edge(uint32_t a, uint32_t b) const {
    for (uint32_t e = 0; e < s.mesh_edge_count; ++e) {
      uint32_t p = 0, q = 0;
      EdgeTopology_edge_points(s.topology, e, &p, &q);
      if ((p == a && q == b) || (p == b && q == a)) return e;
    }
    return kBevelNone;
  }
};

// A walker for a walk from `from` towards `to` in the plane that holds the
// segment and `normal`.
inline CarveWalker Walker_towards(BevelState* s, Vec3d from, Vec3d to, Vec3d normal, const CarveLocation* target) {
  CarveWalker w{};
  w.state = s;
  w.origin = from;
  const Vec3d d = Vec3d_sub(to, from);
  w.distance = Vec3d_length(d);
  w.direction = Bevel_normalize(d);
  w.plane_normal = Bevel_normalize(Vec3d_cross(w.direction, normal));
  w.target = target;
  w.start_vertex = kBevelNone;
  w.record_stops = 1;
  return w;
}

// Frees a walker's stops on scope exit.
struct WalkerStops {
  CarveWalker* w;
  ~WalkerStops() { Heap_free(w->stops); }
};

}  // namespace brim::test
