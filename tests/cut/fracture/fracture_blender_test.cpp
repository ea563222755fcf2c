// Twelve explicit sites on a cube and on a UV sphere against the piece
// volumes of Blender 3.4's Cell Fracture add-on with the same sites
// (fixture written by blender_cell_fracture_fixture.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cut/fracture/fracture_fixture.h"

namespace brim::test {
namespace {

#include "cut/fracture/blender_cell_fracture_fixture.inc"

// Runs the fracture with the fixture's sites in place of generated ones and checks that each piece
// is closed before taking its volume. The volumes come back in ascending order, so two lists pair
// up by size and not by piece number.
std::vector<double> PieceVolumes(const Geometry* g) {
  VectorArray sites;
  VectorArray_init(&sites);
  const uint64_t n = sizeof kCellSites / sizeof kCellSites[0];
  EXPECT_TRUE(VectorArray_resize(&sites, n));
  for (uint64_t i = 0; i < n; ++i) VectorArray_set(&sites, i, Vec3{kCellSites[i][0], kCellSites[i][1], kCellSites[i][2]});
  FractureOptions o = DefaultFractureOptions();
  o.sites = &sites;
  FractureRun r;
  RunFracture(g, &o, &r);
  EXPECT_EQ(r.status, kFractureDone);
  std::vector<double> v;
  for (uint64_t p = 0; p < r.pieces(); ++p) {
    // Entries p and p + 1 bound the faces of piece p, so the table holds one entry more than there
    // are pieces.
    EXPECT_EQ(OpenEdges(r.mesh(), r.result.piece_face_counts.data[p], r.result.piece_face_counts.data[p + 1]), 0u);
    v.push_back(r.result.piece_volume.data[p]);
  }
  // The options only point at the sites, so the array has to outlive the run.
  VectorArray_free(&sites);
  std::sort(v.begin(), v.end());
  return v;
}

// Pairs the lists by rank, so theirs must be ascending too. The count is asserted first because
// the loop reads theirs at each index of ours.
void ExpectVolumes(const std::vector<double>& ours, const double* theirs, size_t count) {
  ASSERT_EQ(ours.size(), count);
  for (size_t i = 0; i < count; ++i) EXPECT_NEAR(ours[i], theirs[i], 1e-3) << "piece " << i;
}

TEST(FractureBlender, CubeWithTwelveSitesMatchesCellFracture) {
  Mesh m;
  SetTriMesh(m.get(), TriMesh_cube(-1.0f, 1.0f));
  ExpectVolumes(PieceVolumes(m.get()), kCubeVolumes, sizeof kCubeVolumes / sizeof kCubeVolumes[0]);
}

TEST(FractureBlender, SphereWithTwelveSitesMatchesCellFracture) {
  std::vector<Vec3> points;
  for (const auto& p : kSpherePoints) points.push_back(Vec3{p[0], p[1], p[2]});
  FaceList faces;
  size_t at = 0;
  // The corner list is flat, so at carries the start of the next face: sizes 3 and 4 would take
  // corners 0 to 2 and then 3 to 6.
  for (uint32_t size : kSphereFaceSizes) {
    faces.emplace_back(kSphereCorners + at, kSphereCorners + at + size);
    at += size;
  }
  Mesh m;
  Mesh_set(m.get(), points, faces);
  ExpectVolumes(PieceVolumes(m.get()), kSphereVolumes, sizeof kSphereVolumes / sizeof kSphereVolumes[0]);
}

}  // namespace
}  // namespace brim::test
