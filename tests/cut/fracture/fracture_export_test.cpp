// The exported entry: the public option record's mapping, NULL handles and
// options, a failure's empty mesh, and the caller's mesh left as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>

#include "api/shapeforge.h"
#include "cut/fracture/fracture_fixture.h"
#include "geometry/handle/geometry_handle.h"
#include "runtime/parallel/parallel.h"
#include "support/alloc_failure.h"

namespace brim::test {
namespace {

// Pieces of a mesh as parts connected through shared points.
uint64_t Parts(const Geometry* g) {
  const uint64_t n = Geometry_point_count(g);
  // Union-find over point indices: each point starts as its own root, and every face then merges
  // the roots of its corners.
  std::vector<uint64_t> parent(n);
  for (uint64_t i = 0; i < n; ++i) parent[i] = i;
  // Each step hangs x on its grandparent and moves there, so chains shorten as they are walked.
  // Assignments run right to left, which leaves x at the new parent.
  auto find = [&](uint64_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  // Points that no corner refers to would stay their own roots and each count as a part, so they
  // are marked out here.
  std::vector<bool> used(n, false);
  for (uint64_t c = 0; c < Geometry_corner_count(g); ++c) used[g->corner_points.data[c]] = true;
  // Joining every later corner to the face's first one is enough to connect the face; a quad needs
  // three joins.
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f)
    for (int32_t c = g->face_offsets.data[f] + 1; c < g->face_offsets.data[f + 1]; ++c)
      parent[find(g->corner_points.data[c])] = find(g->corner_points.data[g->face_offsets.data[f]]);
  uint64_t parts = 0;
  for (uint64_t i = 0; i < n; ++i) parts += used[i] && find(i) == i;
  return parts;
}

class FractureExport : public ::testing::Test {
 protected:
  // The snapshot is taken after wrapping, so the comparison in TearDown covers just what happens
  // to the handle's mesh during the test body.
  void SetUp() override {
    Geometry_init(&built);
    SetTriMesh(&built, TriMesh_uv_sphere(24, 25, 1.0));
    Mesh_dress(&built, true);
    handle = CApi_wrap_geometry(&built);
    ASSERT_NE(handle, nullptr);
    before = MeshState_of(&handle->geometry);
  }
  // Runs after each test of the fixture, so the cancelled run is also held to leaving its input
  // alone. The comparison has to come before the release, as it reads the handle's geometry.
  void TearDown() override {
    EXPECT_TRUE(MeshState_of(&handle->geometry) == before) << "the caller's mesh changed";
    GeometryHandle_release(handle);
  }
  ::Geometry* api() { return reinterpret_cast<::Geometry*>(handle); }
  // The public pointer is the handle under another type, and the geometry is viewed in place, so
  // the result must not be used after the handle is released.
  static const Geometry* mesh(::Geometry* h) { return &reinterpret_cast<GeometryHandle*>(h)->geometry; }
  Geometry built;
  GeometryHandle* handle = nullptr;
  MeshState before;
};

TEST_F(FractureExport, NullOptionsAreTheDefaults) {
  ::Geometry* out = Vevuvez_Geometry_fracture(api(), nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Parts(mesh(out)), 32u);
  // The volume alone would not show a missing pair of caps: the two sides of a cut wind opposite
  // ways and cancel in the signed sum. The count of open edges does show it.
  EXPECT_EQ(OpenEdges(mesh(out), 0, Geometry_face_count(mesh(out))), 0u);
  EXPECT_NEAR(MeshVolume(mesh(out)), MeshVolume(&handle->geometry), 1e-4);
  GeometryHandle_release(reinterpret_cast<GeometryHandle*>(out));
}

TEST_F(FractureExport, ZeroedOptionsCollapseTheOneUncappedPieceOntoItsCentroid) {
  FractureApiOptions o;
  // A zeroed record is not the same as a null one: its zeros are taken as values, so the piece
  // scale of 0 shrinks the mesh to a point.
  std::memset(&o, 0, sizeof o);
  ::Geometry* out = Vevuvez_Geometry_fracture(api(), &o);
  ASSERT_NE(out, nullptr);
  const Geometry* g = mesh(out);
  ASSERT_GT(Geometry_point_count(g), 0u);
  EXPECT_EQ(Geometry_face_count(g), Geometry_face_count(&handle->geometry));  // caps off, one cell
  for (uint64_t p = 0; p < Geometry_point_count(g); ++p) {
    const Vec3 q = Point(g, p);
    EXPECT_LT(std::fabs(q.x) + std::fabs(q.y) + std::fabs(q.z), 1e-5) << p;
  }
  GeometryHandle_release(reinterpret_cast<GeometryHandle*>(out));
}

TEST_F(FractureExport, FieldsMapOntoTheOptions) {
  FractureApiOptions o;
  std::memset(&o, 0, sizeof o);
  o.site_count = 6;
  o.seed = 7;
  o.piece_scale = 1;
  // Any nonzero value is meant to switch the caps on; the zero open edges below depend on it.
  o.caps = 5;
  o.cell_scale_x = o.cell_scale_y = o.cell_scale_z = 1;
  o.scale_mode = 3;
  o.min_piece_fraction = -1;  // clamps to 0: every piece stays
  o.reserved = 0xDEADBEEF;    // never read
  ::Geometry* out = Vevuvez_Geometry_fracture(api(), &o);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Parts(mesh(out)), 6u);
  EXPECT_EQ(OpenEdges(mesh(out), 0, Geometry_face_count(mesh(out))), 0u);
  // Only the reserved field differs between the two runs, so equal states show both that it has no
  // effect and that one seed repeats its result.
  o.reserved = 0;
  ::Geometry* again = Vevuvez_Geometry_fracture(api(), &o);
  EXPECT_TRUE(MeshState_of(mesh(out)) == MeshState_of(mesh(again)));
  o.scale_mode = -1;  // gap mode
  o.piece_scale = 0.8f;
  ::Geometry* gap = Vevuvez_Geometry_fracture(api(), &o);
  // The bound asks for a clear loss of volume, not an exact ratio, while the piece count has to
  // stay at 6.
  EXPECT_LT(MeshVolume(mesh(gap)), 0.95 * MeshVolume(mesh(out)));
  EXPECT_EQ(Parts(mesh(gap)), 6u);
  for (::Geometry* h : {out, again, gap}) GeometryHandle_release(reinterpret_cast<GeometryHandle*>(h));
}

TEST_F(FractureExport, CancelGivesAnEmptyMesh) {
  std::atomic<uint32_t> flag{1};
  // The flag is already set when the run starts. The old one goes back before the first assertion,
  // because a fatal assertion returns early and would leave a pointer to this dead local
  // installed.
  const std::atomic<uint32_t>* old = Parallel_set_cancel_flag(&flag);
  ::Geometry* out = Vevuvez_Geometry_fracture(api(), nullptr);
  Parallel_set_cancel_flag(old);
  // A cancelled run still gives a handle, which has to be released; null is the answer to a null
  // input handle.
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Geometry_point_count(mesh(out)), 0u);
  EXPECT_EQ(Geometry_face_count(mesh(out)), 0u);
  GeometryHandle_release(reinterpret_cast<GeometryHandle*>(out));
}

TEST(FractureExportNull, NullHandleGivesNull) { EXPECT_EQ(Vevuvez_Geometry_fracture(nullptr, nullptr), nullptr); }

}  // namespace
}  // namespace brim::test
