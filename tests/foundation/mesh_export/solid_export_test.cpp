// Export of a solid as an indexed mesh: output vertices per property row,
// merge pairs, run order by source, face ids, tangents and the normal
// fix-up of the run transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "support/shapes.h"

#include "foundation/construction/construct_fixture.h"

namespace brim_boolean {
namespace {

using test::Mesh_from;
using test::Tetra;

// The tetrahedron with one property channel: vertex 0 appears twice, with
// rows 0.25 and 0.75, the second copy (vertex 4) used by the last face at
// that corner.
SolidMesh TetraWithSplitCorner() {
  SolidMesh m;
  m.stride = 4;
  const test::Triangles t = Tetra();
  for (uint64_t v = 0; v < 4; ++v) m.vertex_data.insert(m.vertex_data.end(), {t.points[v].x, t.points[v].y, t.points[v].z, 0.25});
  m.vertex_data.insert(m.vertex_data.end(), {0.0, 0.0, 0.0, 0.75});
  m.triangles = {0, 2, 1, 0, 1, 3, 4, 3, 2, 1, 2, 3};
  m.merge_from = {4};
  m.merge_to = {0};
  return m;
}

TEST(SolidConstructExport, CornersWithDifferentRowsBecomeTwoMergedVertices) {
  Solid::Impl s(TetraWithSplitCorner());
  ASSERT_EQ(s.status, kSolidOk);
  SolidMesh out;
  Solid::Impl::to_mesh(out, s, -1);
  ASSERT_EQ(out.stride, 4u);
  ASSERT_EQ(out.vertex_data.size(), 5u * 4);
  ASSERT_EQ(out.merge_from.size(), 1u);
  const uint64_t a = out.merge_from[0], b = out.merge_to[0];
  EXPECT_LT(b, a);  // tied to the first vertex of the position
  for (int c = 0; c < 3; ++c) EXPECT_EQ(out.vertex_data[4 * a + c], out.vertex_data[4 * b + c]);
  EXPECT_EQ((std::set<double>{out.vertex_data[4 * a + 3], out.vertex_data[4 * b + 3]}), (std::set<double>{0.25, 0.75}));
  // Two corners with one row share a vertex: 12 corners, 5 vertices.
  EXPECT_EQ(std::set<uint64_t>(out.triangles.begin(), out.triangles.end()).size(), 5u);
  EXPECT_EQ(test::Triangle_set(out), test::Triangle_set(TetraWithSplitCorner()));
  EXPECT_TRUE(test::Closed(out));
  // Back in, the same solid.
  Solid::Impl again(out);
  ASSERT_EQ(again.status, kSolidOk);
  SolidMesh twice;
  Solid::Impl::to_mesh(twice, again, -1);
  EXPECT_EQ(test::Triangle_set(twice), test::Triangle_set(out));
  EXPECT_EQ(twice.merge_from.size(), 1u);
}

TEST(SolidConstructExport, FaceIdMinusOneExportsThePatch) {
  // No face ids: every triangle's face id is its coplanar patch, so the
  // cube's 12 triangles come out as 6 faces, two triangles each, in one plane.
  Solid::Impl s(Mesh_from(test::Triangles_from(brim::test::TriMesh_cube())));
  ASSERT_EQ(s.status, kSolidOk);
  SolidMesh out;
  Solid::Impl::to_mesh(out, s, -1);
  ASSERT_EQ(out.face_ids.size(), 12u);
  std::map<uint64_t, std::set<std::pair<int, double>>> planes;  // face id -> (axis, coordinate) shared by all corners
  for (uint64_t t = 0; t < 12; ++t) {
    std::set<std::pair<int, double>> common;
    for (int axis = 0; axis < 3; ++axis) {
      std::set<double> values;
      for (uint64_t k = 0; k < 3; ++k) values.insert(out.vertex_data[3 * out.triangles[3 * t + k] + static_cast<uint64_t>(axis)]);
      if (values.size() == 1) common.insert({axis, *values.begin()});
    }
    ASSERT_EQ(common.size(), 1u);
    auto [it, fresh] = planes.emplace(out.face_ids[t], common);
    if (!fresh) {
      EXPECT_EQ(it->second, common);
    }
  }
  EXPECT_EQ(planes.size(), 6u);
  // Given face ids win over the patch.
  SolidMesh m = Mesh_from(test::Triangles_from(brim::test::TriMesh_cube()));
  for (uint64_t t = 0; t < 12; ++t) m.face_ids.push_back(100 + t);
  Solid::Impl named(m);
  Solid::Impl::to_mesh(out, named, -1);
  EXPECT_EQ(std::set<uint64_t>(out.face_ids.begin(), out.face_ids.end()).size(), 12u);
  for (uint64_t f : out.face_ids) EXPECT_GE(f, 100u);
}

TEST(SolidConstructExport, LowerSourceIdComesFirst) {
  // Run 0 (source 9) near the origin, run 1 (source 3) far away.
  test::Triangles both = Tetra();
  const test::Triangles far = Tetra({5, 0, 0});
  for (const auto& p : far.points) both.points.push_back(p);
  for (int c : far.corners) both.corners.push_back(c + 4);
  SolidMesh m = Mesh_from(both);
  m.run_source_ids = {9, 3};
  m.run_offsets = {0, 12, 24};
  Solid::Impl s(m);
  ASSERT_EQ(s.status, kSolidOk);
  SolidMesh out;
  Solid::Impl::to_mesh(out, s, -1);
  EXPECT_EQ(out.run_source_ids, (std::vector<uint32_t>{3, 9}));
  EXPECT_EQ(out.run_offsets, (std::vector<uint64_t>{0, 12, 24}));
  EXPECT_EQ(out.run_transforms.size(), 24u);
  for (uint64_t c = 0; c < 24; ++c) EXPECT_EQ(out.vertex_data[3 * out.triangles[c]] >= 5.0, c < 12) << c;
  EXPECT_EQ(test::Triangle_set(out), test::Triangle_set(m));
}

TEST(SolidConstructExport, TangentsAreCopiedAsGivenAndExportedInHalfedgeOrder) {
  // Input corner c carries the tangent (c, c + 0.25, c + 0.5, c + 0.75); the
  // solid reorders its halfedges, and each tangent must still sit on a
  // corner at the position of the input corner it was given for.
  const SolidMesh m = [] {
    SolidMesh r = Mesh_from(test::Triangles_from(brim::test::TriMesh_cube()));
    for (uint64_t c = 0; c < r.triangles.size(); ++c)
      r.tangents.insert(r.tangents.end(), {double(c), c + 0.25, c + 0.5, c + 0.75});
    return r;
  }();
  Solid::Impl s(m);
  ASSERT_EQ(s.status, kSolidOk);
  SolidMesh out;
  Solid::Impl::to_mesh(out, s, -1);
  ASSERT_EQ(out.tangents.size(), m.tangents.size());
  const std::vector<test::Point> in_pos = test::Positions_of(m), out_pos = test::Positions_of(out);
  std::multiset<double> firsts;
  for (uint64_t k = 0; k < out.triangles.size(); ++k) {
    const double c = out.tangents[4 * k];
    EXPECT_EQ(out.tangents[4 * k + 3], c + 0.75);
    firsts.insert(c);
    EXPECT_EQ(out_pos[out.triangles[k]], in_pos[m.triangles[static_cast<uint64_t>(c)]]) << k;
  }
  EXPECT_EQ(firsts.size(), 36u);
  EXPECT_EQ(std::set<double>(firsts.begin(), firsts.end()).size(), 36u);
}

TEST(SolidConstructExport, ShortTangentListIsNeverReadPastItsEnd) {
  // One tangent for twelve corners: the build keeps what was given and
  // pads the rest of the corners with zeros.
  SolidMesh m = Mesh_from(Tetra());
  m.tangents = {1, 2, 3, 4};
  Solid::Impl s(m);
  ASSERT_EQ(s.status, kSolidOk);
  SolidMesh out;
  Solid::Impl::to_mesh(out, s, -1);
  ASSERT_EQ(out.tangents.size(), 48u);
  std::multiset<double> values(out.tangents.begin(), out.tangents.end());
  EXPECT_EQ(values.count(0.0), 44u);
  EXPECT_EQ(values.count(4.0), 1u);
}

// A tetrahedron whose three property channels hold the normal n at every
// corner, in one run with the given transform and flags.
SolidMesh TetraWithNormal(linalg::double3 n, const std::vector<double>& transform, uint8_t flags) {
  const test::Triangles t = Tetra();
  SolidMesh m;
  m.stride = 6;
  for (const auto& p : t.points) m.vertex_data.insert(m.vertex_data.end(), {p.x, p.y, p.z, n.x, n.y, n.z});
  for (int c : t.corners) m.triangles.push_back(static_cast<uint64_t>(c));
  m.run_source_ids = {1};
  m.run_transforms = transform;
  m.run_flags = {flags};
  return m;
}

TEST(SolidConstructExport, NormalsFollowTheInverseTranspose) {
  const std::vector<double> stretch = {2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};  // x doubled
  struct Case {
    const char* name;
    std::vector<double> transform;
    uint8_t flags;
    linalg::double3 in, expected;
  };
  const double r5 = 1.0 / std::sqrt(5.0);
  const std::vector<Case> cases = {
      // (A^-T) (1, 1, 0) = (0.5, 1, 0), normalised.
      {"stretched", stretch, 0, {1, 1, 0}, {r5, 2 * r5, 0}},
      {"stretched and reversed", stretch, 1, {1, 1, 0}, {-r5, -2 * r5, 0}},
      {"has normals: renormalised only", stretch, 2, {3, 4, 0}, {0.6, 0.8, 0}},
      {"singular transform", std::vector<double>(12, 0.0), 0, {1, 0, 0}, {0, 0, 0}},
      {"zero normal", stretch, 0, {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Solid::Impl s(TetraWithNormal(c.in, c.transform, c.flags));
    ASSERT_EQ(s.status, kSolidOk);
    SolidMesh out;
    Solid::Impl::to_mesh(out, s, 0);
    ASSERT_FALSE(out.vertex_data.empty());
    for (uint64_t v = 0; v < out.vertex_data.size() / 6; ++v) {
      EXPECT_NEAR(out.vertex_data[6 * v + 3], c.expected.x, 1e-15);
      EXPECT_NEAR(out.vertex_data[6 * v + 4], c.expected.y, 1e-15);
      EXPECT_NEAR(out.vertex_data[6 * v + 5], c.expected.z, 1e-15);
    }
  }
}

TEST(SolidConstructExport, GetMeshFixesNormalsOnlyWhenEveryRunHasThem) {
  {
    Solid::Impl s(TetraWithNormal({3, 4, 0}, {}, 2));
    EXPECT_EQ(s.export_normal_index(), 0);
    const SolidMesh out = s.get_mesh();
    EXPECT_DOUBLE_EQ(out.vertex_data[3], 0.6);
  }
  {
    Solid::Impl s(TetraWithNormal({3, 4, 0}, {}, 0));
    EXPECT_EQ(s.export_normal_index(), -1);
    const SolidMesh out = s.get_mesh();
    EXPECT_EQ(out.vertex_data[3], 3.0);
  }
}

TEST(SolidConstructExport, EmptyAndSourceSolids) {
  Solid::Impl empty;
  empty.prop_count = 2;
  empty.provenance.runs[7] = RunInfo{};
  empty.provenance.runs[3] = RunInfo{};
  SolidMesh out;
  Solid::Impl::to_mesh(out, empty, -1);
  EXPECT_EQ(out.stride, 5u);
  EXPECT_TRUE(out.triangles.empty());
  EXPECT_EQ(out.run_offsets, (std::vector<uint64_t>{0, 0, 0}));
  // A source solid keeps its order and exports no transforms.
  Solid::Impl s(Mesh_from(Tetra()));
  s.provenance.source_id = 2;
  for (TriSource& t : s.provenance.tri_sources) t.source_id = 5 - static_cast<int32_t>(&t - s.provenance.tri_sources.data());
  Solid::Impl::to_mesh(out, s, -1);
  EXPECT_TRUE(out.run_transforms.empty());
  for (uint64_t c = 0; c < out.triangles.size(); ++c)
    EXPECT_EQ(out.triangles[c], static_cast<uint64_t>(s.halfedges.start_vertex[c]));
}

}  // namespace
}  // namespace brim_boolean
