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

// Undirected edges (by point index) used by exactly one face, by brute
// force.
uint64_t OnceUsedEdges(const Geometry* g) {
  std::map<std::pair<int32_t, int32_t>, int> uses;
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f) {
    const int32_t s = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
    for (int32_t c = s; c < e; ++c) {
      int32_t a = g->corner_points.data[c], b = g->corner_points.data[c + 1 < e ? c + 1 : s];
      if (a > b) std::swap(a, b);
      ++uses[{a, b}];
    }
  }
  uint64_t once = 0;
  for (const auto& [k, n] : uses) once += n == 1;
  return once;
}

struct Drawn {
  std::vector<Vec3> points;
  FaceList faces;
};

Drawn FromTriMesh(const TriMesh& m) {
  Drawn d;
  d.points = m.points;
  for (size_t t = 0; t + 2 < m.corners.size(); t += 3) {
    d.faces.push_back({m.corners[t], m.corners[t + 1], m.corners[t + 2]});
  }
  return d;
}

Drawn FromPolyMesh(const PolyMesh& m) {
  Drawn d;
  d.points = m.points;
  d.faces = m.faces;
  return d;
}

// Degenerates a closed mesh without touching its faces' point lists:
// points moved onto a neighbour (coincident points, faces of no area),
// onto the middle of an opposite side or just off it (collinear corners,
// slivers), and onto the plane through y = level or about the cut's
// tolerance off it (points on the cut).
// kind 0 to 3 makes every move of that kind, 4 draws each move's kind.
void Degenerate(Drawn* d, Rng* rng, float level, uint32_t moves, uint32_t kind) {
  for (uint32_t k = 0; k < moves; ++k) {
    const std::vector<uint32_t>& face = d->faces[rng->below(uint32_t(d->faces.size()))];
    const uint32_t n = uint32_t(face.size()), i = rng->below(n);
    Vec3& p = d->points[face[i]];
    const Vec3 a = d->points[face[(i + 1) % n]], b = d->points[face[(i + 2) % n]];
    const uint32_t drawn = rng->below(4);
    switch (kind < 4 ? kind : drawn) {
      case 0:
        p = a;
        break;
      case 1:
        p = Vec3_scale(Vec3_add(a, b), 0.5f);
        break;
      case 2: {
        const float t = rng->uniform(0.0f, 1.0f);
        p = Vec3_add(Vec3_add(a, Vec3_scale(Vec3_sub(b, a), t)), Vec3{0, 1e-6f * rng->uniform(-1.0f, 1.0f), 0});
        break;
      }
      default: {
        // On the plane, or about the cut's tolerance (extent 2e-6) off it.
        const float offsets[5] = {0.0f, 1e-6f, -1e-6f, 4e-6f, -4e-6f};
        p.y = level + offsets[rng->below(5)];
        break;
      }
    }
  }
}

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
// plane at two heights, it stays closed, as it does unbevelled.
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
