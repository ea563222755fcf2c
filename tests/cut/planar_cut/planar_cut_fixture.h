// Shared helpers of the planar cut tests: a cut through the driver with
// the thread's selections captured, and mesh measures worked out here.
#pragma once

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cut/planar_cut/planar_cut.h"
#include "geometry/selections/op_selections.h"
#include "support/mesh_fixtures.h"
#include "support/shapes.h"

namespace brim::test {

struct CutResult {
  Mesh mesh;
  PlanarCutStatus status = kPlanarCutDone;
  std::vector<int32_t> cap_faces;
  std::vector<int32_t> boundary;
  bool has_selections = false;
};

inline PlanarCutOptions CutOptions() {
  PlanarCutOptions o;
  PlanarCutOptions_init(&o);
  return o;
}

inline void RunCut(const Geometry* g, const PlanarCutOptions* o, CutResult* r, bool execute_only = false) {
  OpSelectionList list{};
  OpSelections_set_current(&list);
  Geometry out = execute_only ? PlanarCut_execute(g, o, &r->status) : PlanarCut_run(g, o, &r->status);
  Geometry_move(r->mesh.get(), &out);
  Geometry_free(&out);
  OpSelections_reset_current();
  for (uint64_t i = 0; i < list.count; ++i) {
    const OpSelection& s = list.items[i];
    std::vector<int32_t> v(s.indices.data, s.indices.data + s.indices.count);
    if (std::string(s.key) == "cap_faces") r->cap_faces = v, r->has_selections = true;
    if (std::string(s.key) == "boundary_loops") r->boundary = v;
  }
  OpSelections_free(&list);
}

// Signed volume by the divergence theorem over fan triangles, in double.
inline double SignedVolume(const Geometry* g) {
  double v = 0;
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f) {
    const int32_t s = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
    const Vec3 a = VectorArray_get(&g->positions, g->corner_points.data[s]);
    for (int32_t c = s + 1; c + 1 < e; ++c) {
      const Vec3 b = VectorArray_get(&g->positions, g->corner_points.data[c]);
      const Vec3 d = VectorArray_get(&g->positions, g->corner_points.data[c + 1]);
      v += (double(a.x) * (double(b.y) * d.z - double(b.z) * d.y) - double(a.y) * (double(b.x) * d.z - double(b.z) * d.x) +
            double(a.z) * (double(b.x) * d.y - double(b.y) * d.x)) /
           6.0;
    }
  }
  return v;
}

// Undirected edges used other than twice, counted by brute force.
inline uint64_t OpenEdges(const Geometry* g) {
  std::map<std::pair<int32_t, int32_t>, int> uses;
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f) {
    const int32_t s = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
    for (int32_t c = s; c < e; ++c) {
      int32_t a = g->corner_points.data[c], b = g->corner_points.data[c + 1 < e ? c + 1 : s];
      if (a > b) std::swap(a, b);
      ++uses[{a, b}];
    }
  }
  uint64_t open = 0;
  for (const auto& [k, n] : uses) open += n != 2;
  return open;
}

}  // namespace brim::test
