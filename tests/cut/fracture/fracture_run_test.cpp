// The driver on closed and open meshes: closed pieces whose volumes add up
// to the input's, the run's option repairs and its failure paths.
#include <gtest/gtest.h>

#include <cmath>

#include "cut/fracture/fracture_fixture.h"

namespace brim::test {
namespace {

TEST(FractureRun, DefaultSphereGivesClosedPiecesFillingTheSphere) {
  Mesh m;
  SetTriMesh(m.get(), TriMesh_uv_sphere(100, 101, 1.0));
  ASSERT_GT(Geometry_face_count(m.get()), 19000u);
  const FractureOptions o = DefaultFractureOptions();
  FractureRun r;
  RunFracture(m.get(), &o, &r);
  ASSERT_EQ(r.status, kFractureDone);
  ASSERT_GT(r.faces(), 0u);
  EXPECT_EQ(r.pieces(), 32u);
  EXPECT_EQ(OpenEdges(r.mesh(), 0, r.faces()), 0u);
  double sum = 0;
  for (uint64_t p = 0; p < r.pieces(); ++p) {
    const uint64_t f0 = r.result.piece_face_counts.data[p], f1 = r.result.piece_face_counts.data[p + 1];
    EXPECT_EQ(OpenEdges(r.mesh(), f0, f1), 0u) << "piece " << p;
    const double v = FacesVolume(r.mesh(), f0, f1);
    EXPECT_GT(v, 0.0) << "piece " << p;
    sum += v;
  }
  const double whole = MeshVolume(m.get());
  EXPECT_NEAR(sum, whole, 1e-4 * whole);
}

}  // namespace
}  // namespace brim::test
