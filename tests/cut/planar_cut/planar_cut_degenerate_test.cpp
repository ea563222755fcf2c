// Capped cuts of closed meshes that hold coincident points, faces of no
// area and slivers: every loop the planes cut is closed again, so the
// result has no open edge. The drawn family and the terrain the clamped
// bevel leaves in that state.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "api/api_geometry_frame.h"
#include "api/shapeforge.h"
#include "cut/planar_cut/planar_cut_fixture.h"
#include "cut/slice/slice_fixture.h"
#include "support/random.h"

namespace brim::test {
namespace {

TEST(PlanarCutDegenerate, CappedCutsOfClosedMeshesLeaveNoOpenEdge) {
  Rng rng(0xc0ffee209);
  const auto shapes = [](uint32_t k) -> Drawn {
    switch (k) {
      case 0:
        return FromTriMesh(TriMesh_uv_sphere(10, 16, 1.0));
      case 1:
        return FromTriMesh(TriMesh_torus(16, 8, 1.0f, 0.35f));
      case 2:
        return FromPolyMesh(PolyMesh_uv_sphere(8, 12, 1.0));  // quads and pole fans
      default:
        return FromTriMesh(TriMesh_icosphere(2, 1.0f));
    }
  };
  for (int trial = 0; trial < 150; ++trial) {
    const uint32_t shape = rng.below(4);
    Drawn d = shapes(shape);
    const float position = rng.uniform(0.2f, 0.8f);
    // The relative position's plane, to put points on it.
    float lo = d.points[0].y, hi = d.points[0].y;
    for (const Vec3& p : d.points) lo = std::fmin(lo, p.y), hi = std::fmax(hi, p.y);
    const uint32_t moves = 1 + rng.below(uint32_t(d.faces.size() / 3));
    const uint32_t kind = uint32_t(trial % 5);
    Degenerate(&d, &rng, lo + position * (hi - lo), moves, kind);
    Mesh g;
    Mesh_set(g.get(), d.points, d.faces);
    ASSERT_EQ(OnceUsedEdges(g.get()), 0u);
    const int32_t mode = int32_t(rng.below(4));
    PlanarCutOptions o = CutOptions();
    o.normal[0] = 0, o.normal[1] = 1, o.normal[2] = 0;
    o.mode = mode;
    o.cap = 1;
    o.position = position;
    o.count = 1 + rng.below(3);
    o.spacing = rng.uniform(0.05f, 0.3f);
    o.gap = rng.uniform(0.02f, 0.1f);
    SCOPED_TRACE(testing::Message() << "trial " << trial << " shape " << shape << " moves " << moves << " of kind "
                                    << kind << " mode " << mode << " count " << o.count << " position " << position);
    CutResult r;
    RunCut(g.get(), &o, &r);
    if (r.status == kPlanarCutNothingKept) continue;
    ASSERT_EQ(r.status, kPlanarCutDone);
    ASSERT_GT(Geometry_face_count(r.mesh.get()), 0u);
    EXPECT_EQ(OnceUsedEdges(r.mesh.get()), 0u);
  }
}

// The terrain of the outside-faults folder (closed) with its sharp edges
// bevelled under the uniform clamp, which shrinks bands to nothing where
// they meet: coincident points and faces of no area. Cut capped below one
// plane at three heights, it stays closed, as it does unbevelled.
TEST(PlanarCutDegenerate, BevelledTerrainCutsClosed) {
  const std::string path = std::string(BRIM_TESTDATA_DIR) + "/outside-faults/bevel_terrain_chain.obj";
  for (const float width : {0.0f, 0.02f, 0.4f}) {
    SCOPED_TRACE(testing::Message() << "width " << width);
    ::Geometry* h = Vevuvez_Geometry_load(path.c_str());
    if (!h) GTEST_SKIP() << "no " << path;
    const Geometry* g = Api_mesh(h);
    ASSERT_EQ(OnceUsedEdges(g), 0u);
    ASSERT_EQ(Vevuvez_Geometry_set_normals(h, 2, 40.0f, 0), 1);
    if (width > 0) {
      ::IntArray* sharp = Vevuvez_Geometry_filter_sharp_edges(h, 1);
      ASSERT_NE(sharp, nullptr);
      const BevelEdgesOptions b{width, 2, 0.5f, 0, 1, 3};
      ASSERT_EQ(Vevuvez_Geometry_bevel_edges(h, sharp, &b), 1);
      Vevuvez_release_int_array(sharp);
      ASSERT_EQ(OnceUsedEdges(g), 0u);
    }
    for (const float position : {0.75f, 0.5f, 0.25f}) {
      PlanarCutOptions o = CutOptions();
      o.normal[0] = 0, o.normal[1] = 1, o.normal[2] = 0;
      o.mode = 1;
      o.position = position;
      CutResult r;
      RunCut(g, &o, &r);
      ASSERT_EQ(r.status, kPlanarCutDone) << "position " << position;
      EXPECT_GT(Geometry_face_count(r.mesh.get()), 0u);
      EXPECT_EQ(OnceUsedEdges(r.mesh.get()), 0u) << "position " << position;
    }
    Duvezaz_uravovu_didoradu(h);
  }
}

}  // namespace
}  // namespace brim::test
