// Feature edges, vertex kinds and the projector: the cube with and without
// sharp flags, the 10 x 10 cube, a tent whose ridge lines prune from free
// ends, discs bending at their boundary, and projector hits against brute
// force.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "meshops/primitives/primitives.h"
#include "quad/quad_features/quad_features.h"
#include "quad/quad_mesh/quad_mesh_fixtures.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {
namespace {

using test::Mesh;
using test::WorkMesh;

// Owns the detected arrays for one scope, so they are released even when a failing ASSERT returns
// from the test early. The braces on f zero its fields, which gives the destructor defined values
// when detection never ran.
struct Features {
  QuadRemeshFeatures f{};
  ~Features() { QuadRemesh_free_features(&f); }
};

// Loads the library defaults first and then overwrites three fields; the other order would lose
// the arguments. The parameters run crease, detect, free_boundary, while the tent's Case struct
// lists free_boundary before detect.
QuadRemeshOptions Options(float crease = 30.0f, uint32_t detect = 1, uint32_t free_boundary = 0) {
  QuadRemeshOptions o;
  QuadRemesh_default_options(&o);
  o.crease_angle = crease;
  o.detect_features = detect;
  o.free_boundary = free_boundary;
  return o;
}

uint32_t Detect(const WorkMesh& w, const QuadRemeshOptions& o, Features* f) {
  return QuadRemesh_detect_features(&w.m, nullptr, &o, nullptr, &f->f);
}

// The tests below expect kind 0 inside a flat area, 1 along a straight line, 2 where a boundary
// bends enough and 3 where three cube edges meet.
uint32_t KindCount(const QuadRemeshFeatures& f, uint8_t kind) {
  uint32_t n = 0;
  for (uint32_t v = 0; v < f.vertex_count; ++v) n += f.vertex_kind[v] == kind;
  return n;
}

// A tent along x: z = 2 - |y| for |y| < 2, flat beyond, y in -8..8; three
// feature lines (the ridge at 90 degrees, two folds at 45) of nx segments.
void Tent(Geometry* g, uint32_t nx) {
  // Sixteen rows shifted by 8 put grid lines exactly on y = -2, 0 and 2, so the ridge and both
  // folds run along mesh edges. The shift has to come before z, which is computed from the shifted
  // y.
  test::PolyMesh m = test::PolyMesh_grid(nx, 16);
  for (Vec3& p : m.points) {
    p.y -= 8.0f;
    p.z = std::max(0.0f, 2.0f - std::fabs(p.y));
  }
  test::Mesh_set(g, m);
}

TEST(QuadFeatures, CubeWithoutFlagsRaisesTheCreaseAngle) {
  Mesh g;
  test::Mesh_set(g.get(), test::TriMesh_cube());
  WorkMesh w;
  ASSERT_EQ(test::Work_prepare(w, g.get()), kQuadOk);
  Features f;
  ASSERT_EQ(Detect(w, Options(), &f), kQuadOk);
  EXPECT_EQ(f.f.edge_count, 0u);  // 12 of 18 edges at 90 degrees: the angle rises to 91
  EXPECT_EQ(f.f.corner_count, 0u);
  // Without detection the closed cube has no feature at all either.
  Features off;
  ASSERT_EQ(Detect(w, Options(30, 0, 0), &off), kQuadOk);
  EXPECT_EQ(off.f.edge_count, 0u);
}

TEST(QuadFeatures, CubeWithSharpFlagsHasTwelveEdgesAndEightCorners) {
  Mesh g;
  test::Mesh_set(g.get(), test::PolyMesh_cube());
  // One flag for each face corner: six quads give 24 flags, which mark the 12 cube edges from both
  // sides. The diagonals added by triangulation carry no flag, so 12 of the 18 edges are expected,
  // although the same angles without flags give none.
  ASSERT_TRUE(IntArray_resize_fill(&g->corner_flags, Geometry_corner_count(g.get()), 1));
  WorkMesh w;
  ASSERT_EQ(test::Work_prepare(w, g.get()), kQuadOk);
  Features f;
  ASSERT_EQ(Detect(w, Options(), &f), kQuadOk);
  EXPECT_EQ(f.f.edge_count, 12u);
  EXPECT_EQ(f.f.corner_count, 8u);
  EXPECT_EQ(KindCount(f.f, 3), 8u);
  for (uint32_t v = 0; v < 8; ++v) EXPECT_EQ(f.f.vertex_valence[v], 3u);
  uint32_t flagged = 0;
  for (uint32_t h = 0; h < w.m.halfedge_count; ++h) flagged += f.f.edge_flags[h];
  // In a closed mesh each feature edge has two half-edges and both must be flagged: 2 * 12 = 24.
  EXPECT_EQ(flagged, 24u);
}

TEST(QuadFeatures, TenByTenCubeKeepsItsHundredAndTwentyEdges) {
  Mesh g;
  Geometry_free(g.get());  // the generator initialises its output
  Primitives_create_cube(g.get(), 1, 1.0f, 1, 1, 1, 10, 10, 10);
  // With the flags gone, the edges below have to be found by their angle alone.
  Geometry_clear_corner_flags(g.get());
  WorkMesh w;
  ASSERT_EQ(test::Work_prepare(w, g.get()), kQuadOk);
  // Six sides of 10 x 10 quads, two triangles each. That makes 1800 edges with 120 of them at 90
  // degrees, a far smaller share than the plain cube's 12 of 18, and here the crease angle is
  // expected to stay low enough to keep them.
  ASSERT_EQ(w.m.triangle_count, 1200u);
  Features f;
  ASSERT_EQ(Detect(w, Options(), &f), kQuadOk);
  EXPECT_EQ(f.f.edge_count, 120u);
  EXPECT_EQ(KindCount(f.f, 3), 8u);
  // Ten segments on a cube edge have nine inner vertices, and the two end vertices are counted as
  // kind 3 above.
  EXPECT_EQ(KindCount(f.f, 1), 12u * 9u);
  // Every feature half-edge lies on the box's edges: two coordinates at 0 or 1 extremes.
  for (uint32_t h = 0; h < w.m.halfedge_count; ++h) {
    if (!f.f.edge_flags[h]) continue;
    // A half-edge stores its start vertex; its end is the start of the next half-edge in the
    // triangle.
    for (uint32_t v : {w.m.halfedges[h].vertex, w.m.halfedges[w.m.halfedges[h].next].vertex}) {
      const Vec3 p = VectorArray_get(&w.m.mesh.positions, v);
      int extreme = 0;
      for (float c : {p.x, p.y, p.z}) extreme += std::fabs(std::fabs(c) - 0.5f) < 1e-5f || c == 0.0f || c == 1.0f;
      EXPECT_GE(extreme, 2);
    }
  }
}

TEST(QuadFeatures, TentLinesPruneFromFreeEndsForEightRounds) {
  struct Case {
    uint32_t nx, free_boundary, detect;
    float crease;
    uint32_t edges;
  };
  // The 72 is the boundary of the 20 x 16 grid, 2 * (20 + 16). It counts as a feature while the
  // boundary is held and drops out once it is free, which also leaves the three lines with free
  // ends to prune.
  const Case cases[] = {
      {20, 1, 1, 30, 3 * 4},            // 8 rounds take 16 of each 20-segment line
      {12, 1, 1, 30, 0},                // 12-segment lines vanish within 6 rounds
      {20, 0, 1, 30, 3 * 20 + 72},      // held boundary: no free ends
      {20, 0, 1, 0, 3 * 20 + 72},       // 0 detects as 30
      {20, 0, 1, 60, 20 + 72},          // only the ridge beats 60 degrees
      {20, 0, 0, 30, 72},               // without detection only the boundary
  };
  for (const Case& c : cases) {
    Mesh g;
    Tent(g.get(), c.nx);
    WorkMesh w;
    ASSERT_EQ(test::Work_prepare(w, g.get()), kQuadOk);
    Features f;
    ASSERT_EQ(Detect(w, Options(c.crease, c.detect, c.free_boundary), &f), kQuadOk);
    EXPECT_EQ(f.f.edge_count, c.edges) << c.nx << " " << c.free_boundary << " " << c.crease;
  }
  // A sharp-flagged line is never pruned.
  Mesh g;
  Tent(g.get(), 20);
  ASSERT_TRUE(IntArray_resize_fill(&g->corner_flags, Geometry_corner_count(g.get()), 0));
  const test::FaceList faces = test::Mesh_faces(g.get());
  // c is the index of face q's first corner in the flat flag array. The step adds the size of face
  // q before q moves on; swapping the two would add the next face's size and read past the list at
  // the end.
  for (size_t q = 0, c = 0; q < faces.size(); c += faces[q].size(), ++q) {
    for (size_t k = 0; k < faces[q].size(); ++k) {
      const Vec3 a = VectorArray_get(&g->positions, faces[q][k]);
      const Vec3 b = VectorArray_get(&g->positions, faces[q][(k + 1) % faces[q].size()]);
      // The flag of corner k stands for the edge from k to k + 1. The exact comparison works
      // because the ridge's y is a whole number minus 8, which is exactly zero in float.
      if (a.y == 0.0f && b.y == 0.0f) g->corner_flags.data[c + k] = 1;
    }
  }
  WorkMesh w;
  ASSERT_EQ(test::Work_prepare(w, g.get()), kQuadOk);
  Features f;
  ASSERT_EQ(Detect(w, Options(30, 1, 1), &f), kQuadOk);
  // The ridge keeps all 20 segments, while the two unflagged folds still shrink from 20 to 4 each,
  // 28 in total.
  EXPECT_EQ(f.f.edge_count, 20u + 2 * 4u);
}

TEST(QuadFeatures, DiscBoundaryKindsFollowTheBend) {
  struct Case {
    uint32_t segments;
    uint8_t kind;
  };
  // The rim turns by 360 / segments degrees at each vertex: 30 and about 32.7 stay kind 1, 36 and
  // 45 become kind 2. The limit these cases pin therefore lies between 32.7 and 36, not at the
  // crease angle of 30.
  for (const Case c : {Case{12, 1}, Case{11, 1}, Case{10, 2}, Case{8, 2}}) {
    std::vector<Vec3> pts{{0, 0, 0}};
    test::FaceList faces;
    for (uint32_t i = 0; i < c.segments; ++i) {
      const double a = 2.0 * 3.141592653589793 * i / c.segments;
      pts.push_back({static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0});
      // The modulo closes the fan: with 12 segments the last triangle is 0, 12, 1.
      faces.push_back({0, 1 + i, 1 + (i + 1) % c.segments});
    }
    Mesh g;
    test::Mesh_set(g.get(), pts, faces);
    WorkMesh w;
    ASSERT_EQ(test::Work_prepare(w, g.get()), kQuadOk);
    Features f;
    ASSERT_EQ(Detect(w, Options(), &f), kQuadOk);
    EXPECT_EQ(f.f.edge_count, c.segments);
    EXPECT_EQ(f.f.vertex_kind[0], 0);
    for (uint32_t v = 1; v <= c.segments; ++v) EXPECT_EQ(f.f.vertex_kind[v], c.kind) << c.segments;
    uint32_t out[4];
    // Boundary half-edges have no twin, so rim vertex 1 has one flagged half-edge leaving it and
    // one arriving. A result of 2 means that both are found.
    EXPECT_EQ(QuadRemesh_feature_halfedges_at(&w.m, f.f.edge_flags, 1, out, 4), 2u);
  }
}

TEST(QuadFeatures, NullArguments) {
  QuadRemeshFeatures f{};
  const QuadRemeshOptions o = Options();
  EXPECT_EQ(QuadRemesh_detect_features(nullptr, nullptr, &o, nullptr, &f), kQuadInvalid);
  // Passes by returning: freeing a null pointer must be harmless.
  QuadRemesh_free_features(nullptr);
}

// Squared distance from p to the segment a-b, with the foot point clamped to the ends. For p = (3,
// 4, 0), a = (0, 0, 0), b = (1, 0, 0), t is 3, clamped to 1, and the result is 4 + 16 = 20. A
// segment of zero length takes t = 0 and gives the distance to a, which the corner search relies
// on.
float SegmentDistance2(Vec3 p, Vec3 a, Vec3 b) {
  const double abx = b.x - a.x, aby = b.y - a.y, abz = b.z - a.z;
  const double apx = p.x - a.x, apy = p.y - a.y, apz = p.z - a.z;
  const double ll = abx * abx + aby * aby + abz * abz;
  double t = ll > 0 ? (apx * abx + apy * aby + apz * abz) / ll : 0.0;
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  const double dx = apx - t * abx, dy = apy - t * aby, dz = apz - t * abz;
  return static_cast<float>(dx * dx + dy * dy + dz * dz);
}

TEST(QuadProjector, HitsMatchBruteForce) {
  Mesh g;
  Tent(g.get(), 20);
  WorkMesh w;
  ASSERT_EQ(test::Work_prepare(w, g.get()), kQuadOk);
  Features f;
  ASSERT_EQ(Detect(w, Options(), &f), kQuadOk);
  QuadRemeshProjector p;
  QuadRemesh_init_projector(&p);
  ASSERT_TRUE(QuadRemesh_build_projector(&p, &w.m, &f.f));
  const VectorArray& pts = p.segments.positions;
  // Two stored points for each edge and one for each corner.
  EXPECT_EQ(VectorArray_length(&pts), 2ull * f.f.edge_count + f.f.corner_count);
  ASSERT_FALSE(Bvh_is_empty(&p.edge_bvh));
  ASSERT_FALSE(Bvh_is_empty(&p.corner_bvh));
  std::vector<std::pair<Vec3, Vec3>> segs;
  std::vector<Vec3> corners;
  for (uint32_t h = 0; h < w.m.halfedge_count; ++h) {
    const uint32_t t = w.m.halfedges[h].twin;
    // Takes each edge once, from its lower-numbered half-edge; a boundary edge has a single
    // half-edge, which is always taken.
    if (f.f.edge_flags[h] && (t == kQuadNone || h < t))
      segs.emplace_back(VectorArray_get(&w.m.mesh.positions, w.m.halfedges[h].vertex),
                        VectorArray_get(&w.m.mesh.positions, w.m.halfedges[w.m.halfedges[h].next].vertex));
  }
  for (uint32_t v = 0; v < w.m.vertex_count; ++v)
    if (f.f.vertex_kind[v] >= 2) corners.push_back(VectorArray_get(&w.m.mesh.positions, v));
  std::mt19937 rng(5);
  // The ranges reach past the tent on every side, so queries also land beyond segment ends and off
  // the surface.
  std::uniform_real_distribution<float> ux(-2, 22), uy(-10, 10), uz(-1, 4);
  for (int i = 0; i < 200; ++i) {
    const Vec3 q{ux(rng), uy(rng), uz(rng)};
    float best = 1e30f, best_corner = 1e30f;
    for (const auto& s : segs) best = std::min(best, SegmentDistance2(q, s.first, s.second));
    for (const Vec3& c : corners) best_corner = std::min(best_corner, SegmentDistance2(q, c, c));
    const float qa[3] = {q.x, q.y, q.z};
    const ClosestHit e = Bvh_closest_point(&p.edge_bvh, qa, -1.0f);
    const ClosestHit c = Bvh_closest_point(&p.corner_bvh, qa, -1.0f);
    ASSERT_TRUE(e.found);
    ASSERT_TRUE(c.found);
    // The tolerance grows with the distance: 1e-4 close to a feature, 0.01 at a squared distance
    // of 99.
    EXPECT_NEAR(e.distance2, best, 1e-4f * (1 + best));
    EXPECT_NEAR(c.distance2, best_corner, 1e-4f * (1 + best_corner));
  }
  QuadRemesh_free_projector(&p);

  // No features: nothing stored, both trees empty, still a success.
  Mesh cube;
  test::Mesh_set(cube.get(), test::TriMesh_cube());
  WorkMesh wc;
  ASSERT_EQ(test::Work_prepare(wc, cube.get()), kQuadOk);
  Features fc;
  ASSERT_EQ(Detect(wc, Options(), &fc), kQuadOk);
  QuadRemeshProjector empty;
  QuadRemesh_init_projector(&empty);
  ASSERT_TRUE(QuadRemesh_build_projector(&empty, &wc.m, &fc.f));
  EXPECT_EQ(VectorArray_length(&empty.segments.positions), 0u);
  EXPECT_TRUE(Bvh_is_empty(&empty.edge_bvh));
  EXPECT_TRUE(Bvh_is_empty(&empty.corner_bvh));
  QuadRemesh_free_projector(&empty);
}

}  // namespace
}  // namespace brim
