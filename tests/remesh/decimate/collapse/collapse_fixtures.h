// Working records for the collapse pipeline's tests: a mesh taken through
// loading, stitching and the topology stage as the driver does it.
#pragma once

#include <gtest/gtest.h>

#include "geometry/record/geometry.h"
#include "geometry/triangulate/triangulate.h"
#include "remesh/decimate/decimate_driver.h"
#include "remesh/decimate/decimate_internal.h"
#include "remesh/decimate/decimate_load.h"
#include "remesh/decimate/decimate_topology.h"
#include "runtime/heap/heap.h"
#include "support/mesh_fixtures.h"
#include "support/shapes.h"

namespace brim {

inline Geometry Collapse_simplify(const Geometry* in, float ratio) {
  DecimateOptions o;
  DecimateOptions_init(&o);
  o.ratio = ratio;
  return Decimate_simplify(in, &o);
}

// Simplifies in into out, whose empty mesh is released first.
inline void Collapse_simplify_into(test::Mesh* out, const Geometry* in, float ratio) {
  Geometry_free(out->get());
  out->g = Collapse_simplify(in, ratio);
}

// The record after the topology stage (or after loading only); released
// on scope exit.
struct Topology {
  DecimateState s{};
  IntArray slots{};
  bool ok = false;
  Topology(const Geometry* g, float ratio, bool topology = true, DecimateOptions* given = nullptr) {
    DecimateOptions o;
    DecimateOptions_init(&o);
    o.ratio = ratio;
    if (given) o = *given;
    o = Decimate_clamp_options(&o);
    s.serial_eval.serial_form = 1;
    s.input = g;
    Decimate_apply_options(&s, &o);
    const uint64_t n = Geometry_point_count(g);
    s.point_uvs = g->has_uvs && VectorArray_length(&g->uvs) == n;
    s.point_colors = g->has_colors && VectorArray_length(&g->colors) == n;
    slots = MeshOps_triangle_corner_indices(g, 2, nullptr);
    const uint64_t uvs = g->has_uvs ? VectorArray_length(&g->uvs) : 0;
    uint64_t needles = 0;
    ok = Decimate_allocate_working_arrays(&s, n, slots.count / 3, uvs && (uvs == n || uvs == Geometry_corner_count(g))) &&
         Decimate_load_mesh(&s, g, &slots, &o, &needles) && Decimate_stitch_seams(&s) &&
         Decimate_drop_unreferenced_vertices(&s);
    s.condition_fans = static_cast<uint32_t>(Decimate_wants_condition_fans(s.ratio, needles, s.live_count));
    if (ok && topology) ok = Decimate_build_topology(&s) != 0;
    EXPECT_TRUE(ok);
  }
  ~Topology() {
    PodArray_free(AsPod(&slots));
    Decimate_release_state(&s);
  }
  Topology(const Topology&) = delete;
  Topology& operator=(const Topology&) = delete;
};

}  // namespace brim
