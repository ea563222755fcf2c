// Meshes and plane sets shared by the cross-section tests and their peer
// comparison: a turned icosphere and a turned torus (so no coordinate is
// round), planes at round heights, and a run of the section into a set.
#pragma once

#include <cmath>
#include <vector>

#include "curves/cross_section/cross_section.h"
#include "geometry/measure/geometry_measure.h"
#include "meshops/primitives/primitives.h"
#include "support/mesh_fixtures.h"

namespace brim::test {

inline void SectionIcosphere(Geometry* g) {
  Mesh_set(g, TriMesh_icosphere(4, 1.0f));
  Geometry_rotate(g, 0.3f, 0.7f, 0.2f);
}

inline void SectionTorus(Geometry* g) {
  Geometry_free(g);
  Primitives_create_torus(g, 1, 1.0f, 1.0f, 0.35f, 64, 28);
  Geometry_rotate(g, 0.9f, 0.4f, 0.1f);
}

// n planes z = z0 + k * dz, origins only (the normal comes from the options).
inline std::vector<Vec3> PlaneOrigins(int n, float z0, float dz) {
  std::vector<Vec3> o;
  for (int k = 0; k < n; ++k) o.push_back(Vec3{0.0f, 0.0f, z0 + static_cast<float>(k) * dz});
  return o;
}

struct SectionRun {
  Curves c;
  SectionRun(Geometry* g, const std::vector<Vec3>& origins, const float rotation[3], bool per_plane,
             float tolerance = 0.0f, int32_t join = 1) {
    Curves_init(&c);
    VectorArray o, r;
    VectorArray_init(&o);
    VectorArray_init(&r);
    for (const Vec3& p : origins) VectorArray_push(&o, p);
    CrossSectionOptions opt;
    CrossSectionOptions_init(&opt);
    opt.origins = &o;
    for (int k = 0; k < 3; ++k) opt.rotation[k] = rotation[k];
    if (per_plane) {
      // Two equal rotations: the same planes through the triangle tree.
      VectorArray_push(&r, Vec3{rotation[0], rotation[1], rotation[2]});
      VectorArray_push(&r, Vec3{rotation[0], rotation[1], rotation[2]});
      opt.rotations = &r;
    }
    if (tolerance > 0.0f) opt.tolerance = tolerance;
    opt.join = join;
    Curves_cross_section(g, &opt, &c);
    VectorArray_free(&o);
    VectorArray_free(&r);
  }
  ~SectionRun() { Curves_free(&c); }
  SectionRun(const SectionRun&) = delete;
  SectionRun& operator=(const SectionRun&) = delete;
  const Curves* get() const { return &c; }
};

}  // namespace brim::test
