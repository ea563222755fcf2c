// Winding flips, inflation and quadrangulation, and the worker-count
// independence of every edit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "geometry/frame/meshops_frame.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/topology_edits/edit_cores.h"
#include "meshops/topology_edits/topology_edits_fixtures.h"
#include "runtime/parallel/parallel.h"

namespace brim::test {
namespace {

// Builds small meshes, runs one edit in place and compares faces, corner data and normals with
// values worked out by hand. Since the edits overwrite their mesh, a test that needs the earlier
// state copies it into vectors first. Normals and UVs may be stored per point or per corner, told
// apart by array length, so several meshes are shaped to make those two counts differ. The last
// test chains most of the edits over two equal spheres, one with the worker pool and one serial,
// and expects identical results.
std::vector<int32_t> Ints_of(const IntArray& a) { return std::vector<int32_t>(a.data, a.data + a.count); }

// ------------------------------------------------------------ winding

TEST(Flip, CubeTwiceRestoresCornersFlagsAndAttributes) {
  Mesh m;
  Mesh_unit_cube(m.get());
  Geometry_ensure_corner_flags(m.get());
  // On four-corner faces a step of three marks different sides from face to face: corners 0 and 3
  // of the first, corner 2 of the second, corner 1 of the third.
  for (uint64_t c = 0; c < m->corner_flags.count; c += 3) m->corner_flags.data[c] = 1;
  std::vector<float> corner_values(Geometry_corner_count(m.get()));
  for (size_t c = 0; c < corner_values.size(); ++c) corner_values[c] = float(c);
  ASSERT_TRUE(Add_float(m.get(), "c", kGeometryDomainCorner, corner_values));
  const auto points = Ints_of(m->corner_points), flags = Ints_of(m->corner_flags);
  MeshOps_flip(m.get());
  // Without this check a flip that did nothing would pass the round trip.
  EXPECT_NE(Ints_of(m->corner_points), points);
  MeshOps_flip(m.get());
  EXPECT_EQ(Ints_of(m->corner_points), points);
  EXPECT_EQ(Ints_of(m->corner_flags), flags);
  EXPECT_EQ(Floats(Geometry_find_attribute(m.get(), "c", kGeometryDomainCorner)), corner_values);
}

// The hard side from corner 0 to corner 1 is the same side after the flip.
TEST(Flip, SideFlagStaysOnItsSide) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
  Geometry_ensure_corner_flags(m.get());
  m->corner_flags.data[0] = 1;
  MeshOps_flip(m.get());
  EXPECT_EQ(Mesh_faces(m.get()), (FaceList{{3, 2, 1, 0}}));
  // Flag c belongs to the side from corner c to the next one. Side 0-1 now runs from 1 to 0 and
  // starts at corner 2 of (3 2 1 0), so the flag moves from slot 0 to slot 2.
  EXPECT_EQ(Ints_of(m->corner_flags), (std::vector<int32_t>{0, 0, 1, 0}));
}

TEST(Flip, PointNormalsRecomputedCornerNormalsReordered) {
  Mesh m;
  // The unused fourth point makes four normals mean per point and three mean per corner.
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {9, 9, 9}}, {{0, 1, 2}});
  ASSERT_TRUE(VectorArray_fill(&m->normals, 4, {0, 0, 1}));
  m->has_normals = 1;
  MeshOps_flip(m.get());
  EXPECT_FLOAT_EQ(m->normals.z.data[0], -1.0f);
  Mesh c;
  Mesh_set(c.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {9, 9, 9}}, {{0, 1, 2}});
  ASSERT_TRUE(VectorArray_resize(&c->normals, 3));
  for (uint32_t k = 0; k < 3; ++k) VectorArray_set(&c->normals, k, {float(k), 0, 1});
  c->has_normals = 1;
  MeshOps_flip(c.get());
  // Each x held its corner number, so 2 1 0 shows the normals reversed along with the corners.
  EXPECT_EQ((std::vector<float>(c->normals.x.data, c->normals.x.data + 3)), (std::vector<float>{2, 1, 0}));
  EXPECT_FLOAT_EQ(c->normals.z.data[0], 1.0f);  // moved, not negated
}

TEST(FlipFaces, DetachGivesTheFaceItsOwnPoints) {
  Mesh m;
  Mesh_grid(m.get(), 2, 1, false);
  const uint64_t points = Geometry_point_count(m.get());
  ASSERT_TRUE(VectorArray_fill(&m->normals, points, {0, 0, 1}));
  m->has_normals = 1;
  const FaceList before = Mesh_faces(m.get());
  Ints one{0};
  // The last argument asks for the flipped face to be detached from its neighbour.
  MeshOps_flip_faces(m.get(), one.get(), 1);
  // The two points on the shared side are copied; only face 0 uses them.
  ASSERT_EQ(Geometry_point_count(m.get()), points + 2);
  const FaceList after = Mesh_faces(m.get());
  EXPECT_EQ(after[1], before[1]);
  for (uint32_t p : after[0]) EXPECT_EQ(std::count(after[1].begin(), after[1].end(), p), 0);
  // Opposite normals can both be stored per point here because the faces no longer share one.
  for (uint32_t p : after[0]) EXPECT_FLOAT_EQ(m->normals.z.data[p], -1.0f);
  for (uint32_t p : after[1]) EXPECT_FLOAT_EQ(m->normals.z.data[p], 1.0f);
}

TEST(FlipFaces, WithoutDetachPointNormalsBecomePerCorner) {
  Mesh m;
  Mesh_grid(m.get(), 2, 1, false);
  const uint64_t points = Geometry_point_count(m.get());
  ASSERT_TRUE(VectorArray_fill(&m->normals, points, {0, 0, 1}));
  m->has_normals = 1;
  Ints one{1};
  MeshOps_flip_faces(m.get(), one.get(), 0);
  // The two shared points would need +z for face 0 and -z for face 1, which one entry per point
  // cannot hold, so the 6 normals become 8, one per corner.
  ASSERT_EQ(m->normals.count, Geometry_corner_count(m.get()));
  EXPECT_EQ(Geometry_point_count(m.get()), points);
  for (uint32_t c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(m->normals.z.data[c], 1.0f);
  for (uint32_t c = 4; c < 8; ++c) EXPECT_FLOAT_EQ(m->normals.z.data[c], -1.0f);
}

// ------------------------------------------------------------ inflate

TEST(Inflate, TinyDistanceChangesNothingNotEvenNormals) {
  Mesh m;
  Mesh_unit_cube(m.get());
  MeshOps_inflate(m.get(), 1e-21f);
  // Still no normals, so the edit stopped before computing any.
  EXPECT_EQ(m->has_normals, 0u);
  // The coordinate is 0, where even a shift of about 1e-22 would show; added to 1 it would be lost
  // to rounding.
  EXPECT_EQ(Point(m.get(), 0).x, 0.0f);
}

TEST(Inflate, CornerNormalsReplacedByPointNormals) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {2, 1, 3}});
  // Six entries are one per corner. They point along x, so using them would leave z at 0 instead
  // of 2.
  ASSERT_TRUE(VectorArray_fill(&m->normals, 6, {1, 0, 0}));
  m->has_normals = 1;
  MeshOps_inflate(m.get(), 2.0f);
  EXPECT_EQ(m->normals.count, 4u);
  for (uint32_t p = 0; p < 4; ++p) EXPECT_FLOAT_EQ(Point(m.get(), p).z, 2.0f);
}

TEST(Inflate, FacesMoveOnlyTheirPointsAndAFullLengthListMovesAll) {
  Mesh m;
  Mesh_grid(m.get(), 2, 1, false);
  Ints first{0};
  MeshOps_inflate_faces(m.get(), first.get(), 1.0f);
  const FaceList f = Mesh_faces(m.get());
  for (uint32_t p = 0; p < Geometry_point_count(m.get()); ++p) {
    const bool in_first = std::count(f[0].begin(), f[0].end(), p) > 0;
    // The two points shared with face 1 count as part of face 0 and move too; fabs keeps the check
    // independent of which way the grid faces.
    EXPECT_FLOAT_EQ(std::fabs(Point(m.get(), p).z), in_first ? 1.0f : 0.0f) << p;
  }
  Mesh n;
  Mesh_grid(n.get(), 2, 1, false);
  Ints any_two{0, 0};  // as long as the face count: every point moves
  MeshOps_inflate_faces(n.get(), any_two.get(), 1.0f);
  // Only face 0 is named, twice, yet the points that belong to face 1 alone move as well.
  for (uint32_t p = 0; p < Geometry_point_count(n.get()); ++p) EXPECT_FLOAT_EQ(std::fabs(Point(n.get(), p).z), 1.0f);
}

// ------------------------------------------------------------ quads

// Two triangles over the shared edge (0, 1), the second folded up by angle
// degrees about the x axis.
void Folded(Geometry* g, double degrees) {
  const double r = degrees * M_PI / 180.0;
  // The second normal works out as (0, sin r, cos r) against (0, 0, 1) for the first, so the
  // cosine between the faces is exactly cos r.
  Mesh_set(g, {{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, -float(std::cos(r)), float(std::sin(r))}},
           {{0, 1, 2}, {1, 0, 3}});
}

struct FoldCase {
  double degrees;
  // Faces left afterwards: 1 when the pair merged into a quad, 2 when it stayed apart.
  size_t faces;
};

class QuadFold : public ::testing::TestWithParam<FoldCase> {};

TEST_P(QuadFold, CosineRuleAtPointEightSixSix) {
  Mesh m;
  Folded(m.get(), GetParam().degrees);
  MeshOps_quadrangulate(m.get());
  EXPECT_EQ(Mesh_faces(m.get()).size(), GetParam().faces);
}

// The limit of 0.866 is the cosine of 30 degrees. 29 gives 0.875 and merges, 31 gives 0.857 and
// does not, so the two cases close in on it from both sides.
INSTANTIATE_TEST_SUITE_P(Angles, QuadFold,
                         ::testing::Values(FoldCase{0, 1}, FoldCase{29, 1}, FoldCase{31, 2}, FoldCase{45, 2}));

TEST(Quadrangulate, SquareKeepsWindingAndCornerUvs) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {2, 1, 3}});
  ASSERT_TRUE(VectorArray_resize(&m->uvs, 6));
  const uint32_t cp[6] = {0, 1, 2, 2, 1, 3};
  // u records the point and v the triangle (0 first, 1 second), so each merged corner shows where
  // its UV came from.
  for (uint32_t c = 0; c < 6; ++c) VectorArray_set(&m->uvs, c, {float(cp[c]), float(c >= 3), 0});
  m->has_uvs = 1;
  MeshOps_quadrangulate(m.get());
  // T = (a b s) = (2 0 1) read from the shared edge 1 -> 2, partner c = 3.
  EXPECT_EQ(Mesh_faces(m.get()), (FaceList{{0, 1, 3, 2}}));
  EXPECT_GT(MeshOps_face_normal(m.get(), 0).z, 0.9f);
  // u must still equal the point number, even though the merge changed the corner order.
  for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(m->uvs.x.data[c], float(m->corner_points.data[c]));
  EXPECT_EQ(m->uvs.y.data[2], 1.0f);  // the partner's own corner
}

TEST(Quadrangulate, OppositeWindingsAndNonTrianglesStay) {
  Mesh m;
  // Both triangles run the shared side from 1 to 2, so one faces up and the other down; a
  // consistent pair would cross it in opposite directions.
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 2, 3}});
  MeshOps_quadrangulate(m.get());
  EXPECT_EQ(Mesh_faces(m.get()).size(), 2u);
  Mesh q;
  Mesh_unit_cube(q.get());
  ASSERT_NE(Geometry_edge_topology(q.get()), nullptr);
  MeshOps_quadrangulate(q.get());
  EXPECT_EQ(Geometry_face_count(q.get()), 6u);
}

TEST(Quadrangulate, StripOfThreeGivesOneQuadAndOneTriangle) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}}, {{0, 1, 2}, {2, 1, 3}, {3, 1, 4}});
  MeshOps_quadrangulate(m.get());
  const FaceList f = Mesh_faces(m.get());
  ASSERT_EQ(f.size(), 2u);
  // The middle triangle borders both others but can join only one quad, leaving 4 + 3 corners.
  // Either pairing is accepted.
  EXPECT_EQ(f[0].size() + f[1].size(), 7u);
}

TEST(QuadOrder, ScoreDescendingTiesByLowerEdgeKeyThenInputOrder) {
  // The third value is the score and the fourth the edge key; the first serves to identify each
  // entry afterwards. The key 1 << 40 has zero low 32 bits, so a comparison cut to 32 bits would
  // wrongly put it ahead of key 3.
  std::vector<QuadCandidate> c = {{0, 1, 0.5f, 9}, {2, 3, 0.9f, 4}, {4, 5, 0.5f, 3}, {6, 7, 0.5f, 9},
                                  {8, 9, -0.25f, 1}, {10, 11, 0.5f, uint64_t{1} << 40}};
  ASSERT_TRUE(MeshOps_sort_quad_candidates(c.data(), c.size()));
  std::vector<uint32_t> order;
  for (const auto& q : c) order.push_back(q.triangle_a);
  // 0.9 leads, then the 0.5 ties by key 3, 9, 9 and 1 << 40, with entry 0 before entry 6 as they
  // came in, and the negative score last.
  EXPECT_EQ(order, (std::vector<uint32_t>{2, 4, 0, 6, 10, 8}));
}

// ------------------------------------------------------------ worker count

void Run_edits(Geometry* g) {
  const uint32_t edges = MeshOps_edge_count(g);
  Ints collapse, split, flip;
  for (uint32_t e = 0; e < edges; e += 7) IntArray_push(collapse.get(), static_cast<int32_t>(e));
  MeshOps_edges_collapse(g, collapse.get());
  // Edge indices hold only for the current topology, so each list is made right before its edit,
  // from a fresh count.
  for (uint32_t e = 0; e < MeshOps_edge_count(g); e += 3) IntArray_push(flip.get(), static_cast<int32_t>(e));
  MeshOps_edges_flip(g, flip.get());
  MeshOps_quadrangulate(g);
  for (uint32_t e = 0; e < MeshOps_edge_count(g); e += 5) IntArray_push(split.get(), static_cast<int32_t>(e));
  MeshOps_edges_split(g, split.get(), nullptr, 2, nullptr);
  MeshOps_flip(g);
  // Leaves point normals on the mesh, which gives the normal hash in the comparison something to
  // cover.
  MeshOps_inflate(g, 0.25f);
  MeshOps_compact_unused_vertices(g);
}

TEST(TopologyEdits, EditsMatchASerialRunWorkerCount) {
  // The pool as the process finds it (re-run pinned to 1, 2 and 3 cpus)
  // against every loop on the calling thread.
  Mesh a;
  Mesh_set(a.get(), TriMesh_uv_sphere(60, 80, 1.0));
  Run_edits(a.get());
  Mesh b;
  Mesh_set(b.get(), TriMesh_uv_sphere(60, 80, 1.0));
  // The call returns the previous setting, which is put back below so that later tests in the
  // process do not stay serial.
  const int32_t old = Parallel_set_serial(1);
  Run_edits(b.get());
  Parallel_set_serial(old);
  EXPECT_EQ(Ints_of(a->corner_points), Ints_of(b->corner_points));
  EXPECT_EQ(Ints_of(a->face_offsets), Ints_of(b->face_offsets));
  // Hashes allow no tolerance: a sum whose order depended on the worker count could differ in its
  // last bit and fail here.
  EXPECT_EQ(VectorArray_hash(&a->positions), VectorArray_hash(&b->positions));
  EXPECT_EQ(VectorArray_hash(&a->normals), VectorArray_hash(&b->normals));
}

}  // namespace
}  // namespace brim::test
