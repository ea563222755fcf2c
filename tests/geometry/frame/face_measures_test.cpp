// Face centres, normals and areas against geometric oracles.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "geometry/frame/meshops_frame.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"

namespace brim::test {
namespace {

// The batch routine writes each component to an array of its own, so the results are kept that way
// and center and normal put the vectors back together for comparison.
struct Measures {
  std::vector<float> cx, cy, cz, nx, ny, nz, area;
  // The fill of -9 is neither zero nor a result these tests expect, so a face the routine skipped
  // shows up instead of passing for a zeroed one.
  explicit Measures(size_t n) : cx(n, -9), cy(n, -9), cz(n, -9), nx(n, -9), ny(n, -9), nz(n, -9), area(n, -9) {}
  Vec3 center(size_t f) const { return {cx[f], cy[f], cz[f]}; }
  Vec3 normal(size_t f) const { return {nx[f], ny[f], nz[f]}; }
};

// Every output is requested and sized to the face count, so the routine may write exactly one
// value per face into each array.
Measures Measure(const Geometry* g) {
  Measures m(Geometry_face_count(g));
  MeshOps_face_centers_normals_areas(g, m.cx.data(), m.cy.data(), m.cz.data(), m.nx.data(), m.ny.data(), m.nz.data(),
                                     m.area.data());
  return m;
}

void Expect_near(Vec3 a, Vec3 b, float tol, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

TEST(FaceMeasures, UnitCubeHasUnitAreasOutwardNormalsAndFaceCentres) {
  Mesh m;
  Mesh_unit_cube(m.get());
  const Measures r = Measure(m.get());
  for (size_t f = 0; f < 6; ++f) {
    const Vec3 c = r.center(f);
    EXPECT_FLOAT_EQ(r.area[f], 1.0f) << f;
    // Centres lie on the cube's faces, and the outward normal points from
    // the cube's centre through them.
    const Vec3 out = Vec3_scale(Vec3_sub(c, {0.5f, 0.5f, 0.5f}), 2.0f);
    Expect_near(r.normal(f), out, 1e-6f, "face " + std::to_string(f));
    // This also checks the centre itself. The centre (0.5,0.5,1) gives (0,0,1), of length 1, while
    // a centre off the face plane would give another length.
    EXPECT_FLOAT_EQ(Vec3_length(out), 1.0f);
  }
}

TEST(FaceMeasures, NonPlanarQuadNormalIsTheCrossProductOfItsDiagonals) {
  // Newell's normal of a quad equals (p2 - p0) x (p3 - p1); its half length
  // is the quad's vector area.
  Rng rng(7);
  // The fixed seed makes all trials repeat from run to run, so a trial number in a failure message
  // can be reproduced.
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<Vec3> p(4);
    for (Vec3& v : p) v = {rng.uniform(-2.0f, 2.0f), rng.uniform(-2.0f, 2.0f), rng.uniform(-2.0f, 2.0f)};
    Mesh m;
    Mesh_set(m.get(), p, {{0, 1, 2, 3}});
    const Measures r = Measure(m.get());
    // The reference is worked out in double from the float corners, so its own rounding stays far
    // below the tolerances used here.
    const double d1[3] = {double(p[2].x) - p[0].x, double(p[2].y) - p[0].y, double(p[2].z) - p[0].z};
    const double d2[3] = {double(p[3].x) - p[1].x, double(p[3].y) - p[1].y, double(p[3].z) - p[1].z};
    const double n[3] = {d1[1] * d2[2] - d1[2] * d2[1], d1[2] * d2[0] - d1[0] * d2[2], d1[0] * d2[1] - d1[1] * d2[0]};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // When the diagonals are almost parallel their cross product is close to zero and its
    // direction is mostly rounding error, so such quads are left out.
    if (len < 1e-3) continue;
    EXPECT_NEAR(r.nx[0], n[0] / len, 1e-4) << trial;
    EXPECT_NEAR(r.ny[0], n[1] / len, 1e-4) << trial;
    EXPECT_NEAR(r.nz[0], n[2] / len, 1e-4) << trial;
    // The area tolerance grows with len because the rounding error of the area grows with its
    // size. The normal has unit length and can use a fixed one.
    EXPECT_NEAR(r.area[0], 0.5 * len, 1e-4 * len) << trial;
    // The centre is the plain average of the corners, not weighted by area.
    const Vec3 mean = Vec3_scale(Vec3_add(Vec3_add(p[0], p[1]), Vec3_add(p[2], p[3])), 0.25f);
    Expect_near(r.center(0), mean, 1e-5f, "centre");
    // The single-face routine agrees.
    Expect_near(MeshOps_face_normal(m.get(), 0), r.normal(0), 1e-6f, "single face");
  }
}

TEST(FaceMeasures, TrianglePathMatchesPolygonPathUpToRounding) {
  // The same triangles measured on an all-triangle mesh and on one that also
  // holds a quad (so the polygon path runs).
  Mesh tris, mixed;
  Mesh_grid(tris.get(), 5, 4, true);
  FaceList faces = Mesh_faces(tris.get());
  std::vector<Vec3> points(tris->positions.x.count);
  for (size_t i = 0; i < points.size(); ++i) {
    points[i] = VectorArray_get(&tris->positions, i);
    // Heights repeat every 7 points while the grid has 6 points in a row, so neighbouring rows get
    // different heights and the surface is uneven.
    points[i].z = 0.1f * float(i % 7);  // not planar
  }
  Mesh_set(tris.get(), points, faces);
  // The quad goes last so that every triangle keeps the same face index in both meshes. Corners 0,
  // 1, 7, 6 go round one grid cell.
  faces.push_back({0, 1, 7, 6});
  Mesh_set(mixed.get(), points, faces);
  const Measures a = Measure(tris.get()), b = Measure(mixed.get());
  // The loop stops before the last face, because the quad exists only in the mixed mesh and a has
  // no entry for it.
  for (size_t f = 0; f + 1 < faces.size(); ++f) {
    Expect_near(a.normal(f), b.normal(f), 1e-6f, "normal " + std::to_string(f));
    Expect_near(a.center(f), b.center(f), 1e-6f, "centre " + std::to_string(f));
    EXPECT_NEAR(a.area[f], b.area[f], 1e-6f);
  }
}

// One triangle as the definition reads: centroid, the cross product of
// its two edges from the first corner, its length; zeros below 1e-20 of
// squared length, for NaN and for a bad index.
struct OneFace {
  float c[3], n[3], area;
};
OneFace Face_by_definition(const std::vector<Vec3>& p, const uint32_t t[3]) {
  OneFace r{};
  // The indices are tested before any point is read, and a bad one leaves all seven outputs zero,
  // the centre included.
  if (t[0] >= p.size() || t[1] >= p.size() || t[2] >= p.size()) return r;
  const Vec3 a = p[t[0]], b = p[t[1]], q = p[t[2]];
  // The sum order and the multiplication by 0.33333334f, rather than a division by 3, are part of
  // the expected result. Float addition does not associate, so rearranging either could change the
  // last bit.
  r.c[0] = (a.x + b.x + q.x) * 0.33333334f;
  r.c[1] = (a.y + b.y + q.y) * 0.33333334f;
  r.c[2] = (a.z + b.z + q.z) * 0.33333334f;
  const float ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
  const float vx = q.x - a.x, vy = q.y - a.y, vz = q.z - a.z;
  const float nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
  const float s = nx * nx + ny * ny + nz * nz;
  // Written as a negated > so that NaN also ends here. The centre has been stored by now, so a
  // sliver keeps its centroid and loses only its normal and area.
  if (!(s > 1e-20f)) return r;
  const float len = std::sqrt(s);
  r.n[0] = nx / len, r.n[1] = ny / len, r.n[2] = nz / len;
  r.area = 0.5f * len;
  return r;
}

TEST(FaceMeasures, TriangleLanesMatchTheDefinitionBitForBit) {
  // Drawn triangles of every scale, slivers, repeated corners, NaN and
  // infinite coordinates and bad indices, in counts that leave a part
  // of a lane block, with each output asked for alone too.
  Rng rng(0x7a1f);
  for (int round = 0; round < 12; ++round) {
    // At least one face and three points are drawn, so the later calls to below never get zero as
    // their bound.
    const uint32_t P = 3 + rng.below(200), T = 1 + rng.below(300);
    std::vector<Vec3> points(P);
    for (Vec3& v : points) {
      // The squared normal length grows with the fourth power of the scale. Near 2^-70 it
      // underflows to zero and near 2^60 it overflows to infinity, so both ends of the float range
      // are reached.
      const float scale = std::ldexp(1.0f, rng.uniform_int(-70, 60));
      v = {scale * rng.uniform(-1, 1), scale * rng.uniform(-1, 1), scale * rng.uniform(-1, 1)};
      if (rng.chance(0.02)) v.y = std::nanf("");
      if (rng.chance(0.02)) v.z = -INFINITY;
    }
    // Copying points makes different indices share a position, which gives zero-length edges that
    // an index comparison would not find.
    for (int k = 0; k < 4; ++k) points[rng.below(P)] = points[rng.below(P)];
    FaceList faces(T);
    for (auto& f : faces) f = {rng.below(P), rng.below(P), rng.below(P)};
    for (int k = 0; k < 3; ++k) faces[rng.below(T)][1] = faces[rng.below(T)][0];
    Mesh m;
    Mesh_set(m.get(), points, faces);
    // The mesh must be recognised as all triangles, otherwise the polygon path would run and the
    // lanes would go untested.
    ASSERT_EQ(MeshOps_implicit_face_size(m.get()), 3u);
    std::vector<uint32_t> bad;
    for (int k = 0; k < 3; ++k) {
      const uint32_t c = rng.below(3 * T);
      // The bad index is written into the finished mesh. It begins at P, the first value past the
      // points, so the bound itself is tested.
      m->corner_points.data[c] = int32_t(P + rng.below(5));
      bad.push_back(c);
    }
    const Measures r = Measure(m.get());
    std::vector<float> alone(T, -9);
    // Only the y component of the normal is requested. Leaving out the other outputs must not
    // change its bits, and it is compared with entry 4 of want.
    MeshOps_face_centers_normals_areas(m.get(), nullptr, nullptr, nullptr, nullptr, alone.data(), nullptr, nullptr);
    for (uint32_t f = 0; f < T; ++f) {
      // Corners are read back from the mesh because the bad indices were put there and not into
      // faces.
      const uint32_t t[3] = {uint32_t(m->corner_points.data[3 * f]), uint32_t(m->corner_points.data[3 * f + 1]),
                             uint32_t(m->corner_points.data[3 * f + 2])};
      const OneFace e = Face_by_definition(points, t);
      const float want[7] = {e.c[0], e.c[1], e.c[2], e.n[0], e.n[1], e.n[2], e.area};
      const float got[7] = {r.cx[f], r.cy[f], r.cz[f], r.nx[f], r.ny[f], r.nz[f], r.area[f]};
      for (int k = 0; k < 7; ++k) {
        // Comparing bit patterns lets a NaN match an identical NaN and keeps 0 and -0 apart. A
        // float comparison would do the opposite in both cases.
        EXPECT_EQ(std::bit_cast<uint32_t>(got[k]), std::bit_cast<uint32_t>(want[k]))
            << "round " << round << " face " << f << " output " << k << ": " << got[k] << " for " << want[k];
      }
      EXPECT_EQ(std::bit_cast<uint32_t>(alone[f]), std::bit_cast<uint32_t>(want[4])) << "face " << f;
    }
  }
}

TEST(FaceMeasures, OnlyRequestedOutputsAreWritten) {
  Mesh m;
  Mesh_unit_cube(m.get());
  // The fill of -1 cannot be mistaken for a cube area or centre.
  std::vector<float> area(6, -1.0f), cx(6, -1.0f);
  MeshOps_face_centers_normals_areas(m.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, area.data());
  for (float a : area) EXPECT_FLOAT_EQ(a, 1.0f);
  MeshOps_face_centers_normals_areas(m.get(), cx.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_FLOAT_EQ(cx[3], 1.0f);
  // Null mesh and no faces: nothing happens.
  MeshOps_face_centers_normals_areas(nullptr, cx.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  Mesh empty;
  MeshOps_face_centers_normals_areas(empty.get(), cx.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  // The 1 left by the cube call is still there, so neither the null mesh nor the empty one wrote
  // to the array.
  EXPECT_FLOAT_EQ(cx[3], 1.0f);
}

struct DegenerateCase {
  std::string name;
  std::vector<Vec3> points;
  FaceList faces;
  // Index of the degenerate face within faces, used to look up the batch results and passed to the
  // single-face routine.
  size_t face;
};

class DegenerateFaces : public ::testing::TestWithParam<DegenerateCase> {};

// Each case's face must measure as zero (centre, normal, area) while the
// unit triangle appended after it keeps its true measures.
TEST_P(DegenerateFaces, GiveZerosWithoutDisturbingOtherFaces) {
  const DegenerateCase& c = GetParam();
  std::vector<Vec3> points = c.points;
  // The added triangle's corners follow the case's own points. With three points in the case it
  // becomes {3, 4, 5}, and an index such as 99 stays out of range.
  const uint32_t base = uint32_t(points.size());
  points.push_back({0, 0, 0});
  points.push_back({1, 0, 0});
  points.push_back({0, 1, 0});
  FaceList faces = c.faces;
  faces.push_back({base, base + 1, base + 2});
  Mesh m;
  Mesh_set(m.get(), points, faces);
  const Measures r = Measure(m.get());
  EXPECT_EQ(r.nx[c.face], 0.0f);
  EXPECT_EQ(r.ny[c.face], 0.0f);
  EXPECT_EQ(r.nz[c.face], 0.0f);
  EXPECT_EQ(r.area[c.face], 0.0f);
  const size_t last = faces.size() - 1;
  // A tolerance of 0 asks for the exact normal, so any trace of the bad face in its neighbour's
  // result fails the test.
  Expect_near(r.normal(last), {0, 0, 1}, 0.0f, "good face");
  EXPECT_FLOAT_EQ(r.area[last], 0.5f);
  const Vec3 n = MeshOps_face_normal(m.get(), uint32_t(c.face));
  EXPECT_EQ(n.x, 0.0f);
  EXPECT_EQ(n.y, 0.0f);
  EXPECT_EQ(n.z, 0.0f);
}

// The collinear case leaves a mesh of triangles only, while the others hold a face with two or
// four corners. Both the triangle path and the polygon path therefore meet a degenerate face.
INSTANTIATE_TEST_SUITE_P(
    FaceMeasures, DegenerateFaces,
    ::testing::Values(
        DegenerateCase{"collinear_triangle", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {{0, 1, 2}}, 0},
        // Newell sum of squared length about 1e-21, below the 1e-20 limit.
        DegenerateCase{"tiny_polygon", {{0, 0, 0}, {4e-11f, 0, 0}, {4e-11f, 4e-11f, 0}, {0, 4e-11f, 0}},
                       {{0, 1, 2, 3}}, 0},
        DegenerateCase{"point_out_of_range_in_polygon", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {{0, 1, 2, 99}}, 0},
        DegenerateCase{"two_corners", {{0, 0, 0}, {1, 0, 0}}, {{0, 1}}, 0}),
    [](const auto& info) { return info.param.name; });

TEST(FaceMeasures, OutOfRangePointInTriangleMeshIsZeroedNotRead) {
  // All-triangle meshes take the eight-wide path; a bad index there must
  // not be dereferenced either.
  Mesh m;
  Mesh_grid(m.get(), 4, 3, true);
  // This is the second corner of face 5, entry 16 of the corner list. The value is positive, so a
  // test for negative indices alone would not stop it.
  m->corner_points.data[3 * 5 + 1] = 1 << 30;
  const Measures r = Measure(m.get());
  EXPECT_EQ(r.area[5], 0.0f);
  EXPECT_EQ(r.cx[5], 0.0f);
  for (size_t f = 0; f < r.area.size(); ++f) {
    // Faces handled in the same group of eight as face 5 must keep their area, so zeroing has to
    // work per lane and not per group.
    if (f != 5) {
      EXPECT_FLOAT_EQ(r.area[f], 0.5f) << f;
    }
  }
}

TEST(FaceMeasures, FaceWhoseOffsetsRunBackwardsOrPastTheCornersCountsAsEmpty) {
  Mesh m;
  Mesh_unit_cube(m.get());
  // Adjacent faces share an offset, so this also makes face 2 run from 2 to 12. That is why only
  // faces 0, 1 and 5 are checked. An unsigned 2 - 4 would wrap to a huge corner count if the order
  // were not tested first.
  m->face_offsets.data[2] = 2;     // face 1 is [4, 2)
  m->face_offsets.data[6] = 1000;  // face 5 is [20, 1000) of 24 corners
  const Measures r = Measure(m.get());
  EXPECT_FLOAT_EQ(r.area[0], 1.0f);
  for (size_t f : {1u, 5u}) {
    EXPECT_EQ(r.area[f], 0.0f) << f;
    EXPECT_EQ(r.cx[f], 0.0f) << f;
    EXPECT_EQ(r.nz[f], 0.0f) << f;
  }
}

// Swapping one routine for the other changes results on small faces. Legs of 1e-4 give a normal of
// length 1e-8, whose square is 10,000 times the batch limit of 1e-20 yet still under the
// single-face limit.
TEST(FaceMeasures, SingleFaceThresholdIsStricterThanTheBatch) {
  // |N|^2 about 1e-16: a unit normal in the batch, zero for the single face.
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {1e-4f, 0, 0}, {0, 1e-4f, 0}}, {{0, 1, 2}});
  const Measures r = Measure(m.get());
  EXPECT_FLOAT_EQ(r.nz[0], 1.0f);
  const Vec3 single = MeshOps_face_normal(m.get(), 0);
  EXPECT_EQ(single.z, 0.0f);
  EXPECT_EQ(MeshOps_face_normal(m.get(), 1).z, 0.0f);  // out of range
  EXPECT_EQ(MeshOps_face_normal(nullptr, 0).z, 0.0f);
}

TEST(FaceMeasures, FaceNormalsAndAreasArrays) {
  Mesh m;
  Mesh_unit_cube(m.get());
  // Both results belong to the caller, and each has its own release call below. That also makes it
  // fine to assign new arrays to n and a afterwards.
  VectorArray n = MeshOps_face_normals(m.get());
  FloatArray a = MeshOps_face_areas(m.get());
  ASSERT_EQ(VectorArray_length(&n), 6u);
  ASSERT_EQ(a.count, 6u);
  EXPECT_FLOAT_EQ(VectorArray_get(&n, 0).z, -1.0f);
  EXPECT_FLOAT_EQ(a.data[4], 1.0f);
  VectorArray_free(&n);
  PodArray_free(AsPod(&a));
  Mesh empty;
  n = MeshOps_face_normals(empty.get());
  a = MeshOps_face_areas(empty.get());
  EXPECT_EQ(VectorArray_length(&n), 0u);
  EXPECT_EQ(a.count, 0u);
}

TEST(FaceMeasures, CentreAndTangentOfOneFace) {
  Mesh m;
  // First three corners coincide; the tangent is the vector to the fourth.
  Mesh_set(m.get(), {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {3, 1, 1}, {0, 0, 0}}, {{0, 1, 2, 3}, {4, 4}, {0, 1, 2}});
  // The tangent is the raw difference (3,1,1) - (1,1,1) = (2,0,0). It is not scaled to unit
  // length, so callers needing a direction must normalise it.
  const Vec3 t = MeshOps_face_tangent(m.get(), 0);
  Expect_near(t, {2, 0, 0}, 0.0f, "tangent");
  // Coinciding corners still count one by one: x is (1 + 1 + 1 + 3) / 4 = 1.5.
  Expect_near(MeshOps_face_center(m.get(), 0), {1.5f, 1, 1}, 1e-6f, "centre");
  Expect_near(MeshOps_face_tangent(m.get(), 1), {1, 0, 0}, 0.0f, "coinciding points");
  Expect_near(MeshOps_face_tangent(m.get(), 2), {1, 0, 0}, 0.0f, "all corners coincide");
  Expect_near(MeshOps_face_tangent(m.get(), 9), {1, 0, 0}, 0.0f, "out of range");
  // A bad face index gives the origin here, whereas the tangent falls back to (1,0,0).
  Expect_near(MeshOps_face_center(m.get(), 9), {0, 0, 0}, 0.0f, "out of range");
}

TEST(FaceMeasures, ResultsDoNotDependOnWorkerCount) {
  Mesh m;
  Mesh_uv_sphere(m.get(), 60, 90,
                 2.0f);  // over 4,096 faces, quads and triangles
  const Measures parallel = Measure(m.get());
  // The previous setting is kept and put back after each serial run, since the switch would
  // otherwise carry over into the later tests of this process.
  const int32_t was = Parallel_set_serial(1);
  const Measures serial = Measure(m.get());
  Parallel_set_serial(was);
  // The vectors are compared exactly, without a tolerance. Each face's result must depend on that
  // face alone and not on where the work was split.
  EXPECT_EQ(parallel.nx, serial.nx);
  EXPECT_EQ(parallel.cz, serial.cz);
  EXPECT_EQ(parallel.area, serial.area);

  Mesh tris;
  // A mesh of triangles only takes a different path from the sphere, so the comparison is repeated
  // for it.
  Mesh_grid(tris.get(), 70, 40, true);
  const Measures tp = Measure(tris.get());
  Parallel_set_serial(1);
  const Measures ts = Measure(tris.get());
  Parallel_set_serial(was);
  EXPECT_EQ(tp.area, ts.area);
  EXPECT_EQ(tp.cx, ts.cx);
}

}  // namespace
}  // namespace brim::test
