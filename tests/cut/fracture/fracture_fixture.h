// Shared helpers of the fracture tests: a run through the driver into a
// test mesh, and measures of the output worked out here from its faces.
#pragma once

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "cut/fracture/fracture.h"
#include "geometry/record/geometry.h"
#include "support/mesh_fixtures.h"
#include "support/shapes.h"

namespace brim::test {

// Owns one result from construction to destruction. Copying is deleted because two owners would
// free the same result twice.
struct FractureRun {
  FractureResult result;
  FractureStatus status = kFractureDone;
  FractureRun() { FractureResult_init(&result); }
  ~FractureRun() { FractureResult_free(&result); }
  FractureRun(const FractureRun&) = delete;
  FractureRun& operator=(const FractureRun&) = delete;
  const Geometry* mesh() const { return result.geometry; }
  uint64_t faces() const { return result.geometry ? Geometry_face_count(result.geometry) : 0; }
  // Taken from the per-piece area array, not from the mesh, so tests can compare it with what the
  // faces show.
  uint64_t pieces() const { return result.piece_area.count; }
};

inline FractureOptions DefaultFractureOptions() {
  FractureOptions o;
  FractureOptions_init(&o);
  return o;
}

// The outcome is left in r->status, which callers check before they read the result.
inline void RunFracture(const Geometry* g, const FractureOptions* o, FractureRun* r) {
  Fracture_run(&r->result, g, o, &r->status);
}

inline Vec3 Point(const Geometry* g, uint64_t i) { return VectorArray_get(&g->positions, i); }

// Signed volume of faces [f0, f1) by the divergence theorem, in double.
inline double FacesVolume(const Geometry* g, uint64_t f0, uint64_t f1) {
  double v = 0;
  for (uint64_t f = f0; f < f1; ++f) {
    const int32_t s = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
    const Vec3 a = Point(g, g->corner_points.data[s]);
    // Fans each face from its first corner: corners 0 1 2 3 give the triangles 0 1 2 and 0 2 3.
    for (int32_t c = s + 1; c + 1 < e; ++c) {
      const Vec3 b = Point(g, g->corner_points.data[c]);
      const Vec3 d = Point(g, g->corner_points.data[c + 1]);
      // Signed volume of the tetrahedron from the origin to the triangle, a . (b x d) / 6. The sum
      // is independent of where the origin lies only if the faces close up.
      v += (double(a.x) * (double(b.y) * d.z - double(b.z) * d.y) -
            double(a.y) * (double(b.x) * d.z - double(b.z) * d.x) + double(a.z) * (double(b.x) * d.y - double(b.y) * d.x)) /
           6.0;
    }
  }
  return v;
}
inline double MeshVolume(const Geometry* g) { return FacesVolume(g, 0, Geometry_face_count(g)); }

// Directed edges of faces [f0, f1) without their reverse.
inline uint64_t OpenEdges(const Geometry* g, uint64_t f0, uint64_t f1) {
  std::map<std::pair<int32_t, int32_t>, int> count;
  for (uint64_t f = f0; f < f1; ++f) {
    const int32_t s = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
    for (int32_t c = s; c < e; ++c) {
      // The last corner of a face wraps round to its first.
      const int32_t a = g->corner_points.data[c], b = g->corner_points.data[c + 1 < e ? c + 1 : s];
      ++count[{a, b}];
    }
  }
  uint64_t open = 0;
  for (const auto& [k, n] : count) {
    const auto it = count.find({k.second, k.first});
    // Both directions must occur equally often. With a->b twice and b->a once, the first adds 2
    // and the second adds 1, so 3 are reported. Edges match by point index, so coincident points
    // with different indices leave their edges open.
    if (it == count.end() || it->second != n) open += n;
  }
  return open;
}

inline void SetTriMesh(Geometry* g, const TriMesh& m) { Mesh_set(g, m); }

}  // namespace brim::test
