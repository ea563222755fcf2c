// The kernels behind the normal routines: point accumulation, sharp edges
// by angle, corner flags from edges, the crease-bounded corner split over
// the topology, and the routines that write point normals into the mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/normals/normals.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

struct Vectors {
  VectorArray v;
  explicit Vectors(VectorArray a) : v(a) {}
  ~Vectors() { VectorArray_free(&v); }
  uint64_t size() const { return VectorArray_length(&v); }
  Vec3 operator[](uint64_t i) const { return VectorArray_get(&v, i); }
};

bool Same_bits(const VectorArray& a, const VectorArray& b) {
  if (VectorArray_length(&a) != VectorArray_length(&b)) return false;
  for (uint64_t i = 0; i < VectorArray_length(&a); ++i) {
    const Vec3 x = VectorArray_get(&a, i), y = VectorArray_get(&b, i);
    if (x.x != y.x || x.y != y.y || x.z != y.z) return false;
  }
  return true;
}

void Expect_vec(Vec3 a, Vec3 b, float tol, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

// ---- point accumulation

// One point over the faces `list` of per-face vectors (x, 1, 0).
Vec3 Accumulate(const std::vector<float>& fx, const std::vector<uint32_t>& list) {
  const std::vector<float> fy(fx.size(), 1.0f), fz(fx.size(), 0.0f);
  const uint32_t off[2] = {0, uint32_t(list.size())};
  float ox = -1, oy = -1, oz = -1;
  const VertexNormalsContext c{1, fx.data(), fy.data(), fz.data(), fx.size(), off, list.data(), &ox, &oy, &oz};
  MeshOps_vertex_normals_body(c, 0, 0, 5);  // the end is clipped to the point count
  return {ox, oy, oz};
}

TEST(VertexNormalsBody, EightFaceBlocksFixTheSumOrder) {
  // x: 1e8 and -1e8 pair up inside a block and cancel before the ones are
  // added, so the block sum is 6; in list order the ones vanish against
  // 1e8 and the sum is 3. y sums to 8 either way.
  const std::vector<float> fx = {1e8f, 1, 1, 1, -1e8f, 1, 1, 1, 0};
  const Vec3 blocked = Accumulate(fx, {0, 1, 2, 3, 4, 5, 6, 7});
  Expect_vec(blocked, {0.6f, 0.8f, 0}, 1e-6f, "block of eight");
  // A face out of range inside the first eight ends the blocks: one by one
  // in list order, the bad face skipped, and the ones lost again.
  const Vec3 single = Accumulate(fx, {0, 1, 2, 3, 4, 5, 6, 99, 7});
  const float len = std::sqrt(3.0f * 3.0f + 8.0f * 8.0f);
  EXPECT_FLOAT_EQ(single.x, 3.0f / len);
  const Vec3 bad_first = Accumulate(fx, {0, 99, 1, 2, 3, 4, 5, 6, 7});
  Expect_vec(bad_first, single, 1e-7f, "bad face in the block");
  // Faces that cancel give the zero vector, not NaN.
  const Vec3 cancel = Accumulate({0}, {});
  EXPECT_TRUE(cancel.x == 0 && cancel.y == 0 && cancel.z == 0);
}

// ---- sharp edges

TEST(SharpEdgesBody, OnlyTwoFaceEdgesBeyondTheLimitAreSharp) {
  // Face normals: 0 +z, 1 +x (90 degrees from 0), 2 tilted 89 degrees from 0.
  const float r = 89.0f * 0.017453292f;
  const float fx[3] = {0, 1, std::sin(r)}, fy[3] = {0, 0, 0}, fz[3] = {1, 0, std::cos(r)};
  // Edges: {0,1} at 90; {0,2} at 89; boundary {0}; non-manifold {0,1,2};
  // a face past the face count {0,7}; broken offsets.
  const uint32_t off[7] = {0, 2, 4, 5, 8, 10, 9};
  const uint32_t faces[10] = {0, 1, 0, 2, 0, 0, 1, 2, 0, 7};
  uint8_t sharp[6];
  for (const float angle : {90.0f, 89.5f, 88.0f}) {
    SharpEdgesContext c{off, faces, fx, fy, fz, sharp, std::cos(angle * 0.017453292f), 6, 3};
    MeshOps_sharp_edges_by_angle_body(c, 0, 0, 6);
    // The float cosine of 90 degrees is just below 0, so a right angle
    // stays soft at 90.
    EXPECT_EQ(sharp[0], angle < 90.0f ? 1 : 0) << angle;
    EXPECT_EQ(sharp[1], angle < 89.0f ? 1 : 0) << angle;
    for (int e = 2; e < 6; ++e) EXPECT_EQ(sharp[e], 0) << angle << " edge " << e;
  }
}

TEST(SharpEdgesBody, GroupsOfEightAgreeWithSingleEdges) {
  // Twenty edges cycling through two faces at 90 and 89 degrees, a border,
  // three faces and a face past the count: the first sixteen go in groups
  // of eight, the last four one by one, and any split of the range gives
  // the same bytes.
  const float r = 89.0f * 0.017453292f;
  const float fx[3] = {0, 1, std::sin(r)}, fy[3] = {0, 0, 0}, fz[3] = {1, 0, std::cos(r)};
  const std::vector<std::vector<uint32_t>> kinds = {{0, 1}, {0, 2}, {0}, {0, 1, 2}, {0, 7}};
  const uint8_t want_at_88[5] = {1, 1, 0, 0, 0};
  std::vector<uint32_t> off = {0}, faces;
  for (int e = 0; e < 20; ++e) {
    faces.insert(faces.end(), kinds[e % 5].begin(), kinds[e % 5].end());
    off.push_back(uint32_t(faces.size()));
  }
  for (const uint64_t split : {0u, 3u, 8u, 13u, 20u}) {
    std::vector<uint8_t> sharp(20, 9);
    const SharpEdgesContext c{off.data(), faces.data(), fx, fy, fz, sharp.data(), std::cos(88.0f * 0.017453292f),
                              20, 3};
    MeshOps_sharp_edges_by_angle_body(c, 0, 0, split);
    MeshOps_sharp_edges_by_angle_body(c, 0, split, 99);
    for (int e = 0; e < 20; ++e) EXPECT_EQ(sharp[e], want_at_88[e % 5]) << "split " << split << " edge " << e;
  }
}

TEST(SharpEdgesBody, CubeAt90DegreesHasNoSharpEdgeAnd89HasAllOnBothRoutes) {
  for (bool topology : {false, true}) {
    for (const auto& [angle, flagged] : {std::pair{90.0f, 0}, std::pair{89.0f, 24}}) {
      Mesh m;
      Mesh_unit_cube(m.get());
      if (topology) {
        ASSERT_NE(Geometry_edge_topology(m.get()), nullptr);
      }
      MeshOps_set_normals(m.get(), 2, angle, 0);
      ASSERT_EQ(m->corner_flags.count, 24u);
      int set = 0;
      for (uint64_t c = 0; c < 24; ++c) set += m->corner_flags.data[c] != 0;
      EXPECT_EQ(set, flagged) << angle << (topology ? " topology" : " vertex faces");
    }
  }
}

TEST(CornerFlagsFromEdges, TriangleCornerTakesTheEdgeToItsNextCorner) {
  Mesh m;
  Mesh_two_triangles(m.get());  // (0, 1, 2), (2, 1, 3): shared edge 1-2
  const EdgeTopology* t = Geometry_edge_topology(m.get());
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(MeshOps_corner_flags_resize(m.get(), 6));
  std::vector<uint8_t> sharp(t->edge_count, 0);
  uint32_t shared = 0, a = 0, b = 0;
  for (uint32_t e = 0; e < t->edge_count; ++e) {
    EdgeTopology_edge_points(t, e, &a, &b);
    if (a == 1 && b == 2) shared = e;
  }
  sharp[shared] = 1;
  const CornerFlagsFromEdgesContext c{m.get(), t, sharp.data(), t->edge_count, 2, 1};
  MeshOps_corner_flags_from_edges_body(c, 0, 0, 2);
  // Corner 1 leaves 1 -> 2 in face 0, corner 3 leaves 2 -> 1 in face 1.
  EXPECT_EQ(std::vector<int32_t>(m->corner_flags.data, m->corner_flags.data + 6),
            (std::vector<int32_t>{0, 1, 0, 1, 0, 0}));
}

TEST(CornerFlagsResize, ResetsTheSummaryAndKeepsAFittingArray) {
  Mesh m;
  Mesh_unit_cube(m.get());
  MeshOps_set_normals(m.get(), 1, 0, 0);
  ASSERT_EQ(Geometry_corner_flags_summary(m.get()), 3u);
  const int32_t* kept = m->corner_flags.data;
  ASSERT_EQ(MeshOps_corner_flags_resize(m.get(), 24), 1);
  EXPECT_EQ(m->corner_flags.data, kept);
  EXPECT_EQ(m->corner_flag_summary, 0u);
  EXPECT_EQ(Geometry_corner_flags_summary(m.get()), 3u);
  ASSERT_EQ(MeshOps_corner_flags_resize(m.get(), 30), 1);
  EXPECT_EQ(m->corner_flags.count, 30u);
  EXPECT_EQ(MeshOps_corner_flags_resize(nullptr, 4), 0);
}

// ---- the corner split over the topology

struct SplitCase {
  std::string name;
  std::vector<Vec3> points;
  FaceList faces;
  std::vector<uint32_t> hard_corners;  // all corners when it holds just ~0u
  // Expected normal of corner c.
  std::vector<Vec3> want;
};

const std::vector<Vec3> kCubePoints = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                       {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
const FaceList kCubeFaces = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};

std::vector<Vec3> Cube_corner_want(bool hard) {
  Mesh m;
  Mesh_set(m.get(), kCubePoints, kCubeFaces);
  std::vector<Vec3> out;
  for (uint64_t f = 0; f < 6; ++f) {
    for (int32_t c = m->face_offsets.data[f]; c < m->face_offsets.data[f + 1]; ++c) {
      const Vec3 p = VectorArray_get(&m->positions, uint32_t(m->corner_points.data[c]));
      out.push_back(hard ? MeshOps_face_normal(m.get(), uint32_t(f)) : Vec3_normalize(Vec3_sub(p, {0.5f, 0.5f, 0.5f})));
    }
  }
  return out;
}

class CornerSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CornerSplit, GroupsFollowTheCreases) {
  const SplitCase& c = GetParam();
  Mesh m;
  Mesh_set(m.get(), c.points, c.faces);
  ASSERT_TRUE(MeshOps_corner_flags_resize(m.get(), m->corner_points.count));
  for (uint64_t k = 0; k < m->corner_flags.count; ++k) m->corner_flags.data[k] = 0;
  for (uint32_t k : c.hard_corners) {
    if (k == ~0u) {
      for (uint64_t q = 0; q < m->corner_flags.count; ++q) m->corner_flags.data[q] = 1;
    } else {
      m->corner_flags.data[k] = 1;
    }
  }
  VectorArray split, adjacency;
  VectorArray_init(&split);
  VectorArray_init(&adjacency);
  ASSERT_EQ(MeshOps_split_corner_normals_adjacency(m.get(), nullptr, &adjacency), 1);
  ASSERT_EQ(VectorArray_length(&adjacency), c.want.size());
  for (uint64_t k = 0; k < c.want.size(); ++k) {
    Expect_vec(VectorArray_get(&adjacency, k), c.want[k], 1e-6f, c.name + " corner " + std::to_string(k));
  }
  ASSERT_EQ(MeshOps_split_corner_normals(m.get(), nullptr, &split, nullptr, nullptr), 1);
  EXPECT_TRUE(Same_bits(split, adjacency)) << c.name;
  VectorArray_free(&split);
  VectorArray_free(&adjacency);
}

INSTANTIATE_TEST_SUITE_P(
    MeshOps, CornerSplit,
    ::testing::Values(
        SplitCase{"cube_every_corner_hard", kCubePoints, kCubeFaces, {~0u}, Cube_corner_want(true)},
        SplitCase{"cube_no_corner_hard", kCubePoints, kCubeFaces, {}, Cube_corner_want(false)},
        // Creases on the open borders of a fold (faces +Z and +Y) have
        // nothing to cross: the faces still join across their shared edge
        // 0-1, and points 2 and 3 have one face each.
        SplitCase{"crease_on_a_border_edge",
                  {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                  {{0, 1, 2}, {0, 3, 1}},
                  {1, 2, 3, 4},
                  {Vec3_normalize({0, 1, 1}), Vec3_normalize({0, 1, 1}), {0, 0, 1}, Vec3_normalize({0, 1, 1}),
                   {0, 1, 0}, Vec3_normalize({0, 1, 1})}},
        // Back to back: the normals cancel and the group takes +Y.
        SplitCase{"cancelling_faces", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 1}}, {}, std::vector<Vec3>(6, {0, 1, 0})},
        // Faces meeting only along an edge from point 0 back to point 0:
        // that edge is never crossed, so each keeps its own normal there.
        SplitCase{"degenerate_edge_is_not_crossed",
                  {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}},
                  {{0, 0, 1, 2}, {0, 3, 4, 0}},
                  {},
                  {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}}}),
    [](const auto& info) { return info.param.name; });

TEST(CornerSplit, ContextRefusesATopologyOfOtherFaceSizes) {
  CornerSplitContext c{};
  EXPECT_EQ(MeshOps_corner_split_context_init(nullptr, &c), 0);
  Mesh m;
  Mesh_unit_cube(m.get());
  ASSERT_EQ(MeshOps_corner_split_context_init(m.get(), &c), 1);
  EXPECT_EQ(c.max_faces, 3u);
  EXPECT_GE(c.thread_count, 1u);
  MeshOps_corner_split_context_free(&c);
  EXPECT_EQ(c.creases, nullptr);
  // A topology left over from a cube with faces of other sizes but the same
  // counts (as after an edit that forgot to invalidate).
  Mesh other;
  Mesh_set(other.get(), kCubePoints, {{0, 3, 2}, {4, 5, 6, 7, 1}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}});
  ASSERT_NE(Geometry_edge_topology(other.get()), nullptr);
  ASSERT_EQ(EdgeTopology_copy(&other->topology, &m->topology), 1);
  m->topology_valid = 1;
  EXPECT_EQ(MeshOps_corner_split_context_init(m.get(), &c), 0);
  EXPECT_EQ(c.creases, nullptr);
}

TEST(CornerSplit, LargeMixedMeshDoesNotDependOnWorkerCount) {
  Mesh m;
  Mesh_uv_sphere(m.get(), 120, 90, 1.0f);
  for (uint64_t i = 0; i < m->positions.x.count; i += 7) m->positions.x.data[i] *= 1.05f;
  MeshOps_set_normals(m.get(), 2, 3.0f, 0);
  ASSERT_EQ(Geometry_corner_flags_summary(m.get()), 2u);
  VectorArray pooled, serial;
  VectorArray_init(&pooled);
  VectorArray_init(&serial);
  ASSERT_EQ(MeshOps_split_corner_normals_adjacency(m.get(), &m->normals, &pooled), 1);
  const int32_t was = Parallel_set_serial(1);
  ASSERT_EQ(MeshOps_split_corner_normals_adjacency(m.get(), &m->normals, &serial), 1);
  Parallel_set_serial(was);
  EXPECT_TRUE(Same_bits(pooled, serial));
  VectorArray_free(&pooled);
  VectorArray_free(&serial);
}

// ---- point normals into the mesh

TEST(VertexNormalsIntoChannel, MatchesTheComputedNormalsAndRefusesOtherCounts) {
  Mesh m;
  Mesh_uv_sphere(m.get(), 30, 40, 2.0f);
  const uint64_t points = m->positions.x.count, faces = Geometry_face_count(m.get());
  Vectors want(MeshOps_vertex_normals(m.get()));
  m->has_normals = 0;
  EXPECT_EQ(MeshOps_vertex_normals_into_channel(m.get(), points + 1, faces), 0);
  EXPECT_EQ(MeshOps_vertex_normals_into_channel(m.get(), points, faces - 1), 0);
  EXPECT_EQ(m->has_normals, 0u);
  EXPECT_EQ(VectorArray_length(&m->normals), 0u);
  for (bool topology : {false, true}) {
    if (topology) {
      ASSERT_NE(Geometry_edge_topology(m.get()), nullptr);
    }
    ASSERT_EQ(MeshOps_vertex_normals_into_channel(m.get(), points, faces), 1);
    EXPECT_EQ(m->has_normals, 1u);
    EXPECT_TRUE(Same_bits(m->normals, want.v)) << topology;
  }
  EXPECT_EQ(MeshOps_vertex_normals_into_channel(nullptr, 1, 1), 0);
}

TEST(RefreshVertexNormals, ReplacesAnyChannelAndTurnsItOn) {
  Mesh m;
  Mesh_two_triangles(m.get());
  ASSERT_TRUE(VectorArray_zeros(&m->normals, 6));  // per corner, stale
  m->has_normals = 1;
  MeshOps_refresh_vertex_normals(m.get());
  ASSERT_EQ(VectorArray_length(&m->normals), 4u);
  for (uint32_t p = 0; p < 4; ++p) Expect_vec(VectorArray_get(&m->normals, p), {0, 0, 1}, 1e-6f, "flat pair");
  Mesh points_only;
  Mesh_set(points_only.get(), {{0, 0, 0}, {1, 1, 1}}, {});
  MeshOps_refresh_vertex_normals(points_only.get());
  EXPECT_EQ(points_only->has_normals, 1u);
  ASSERT_EQ(VectorArray_length(&points_only->normals), 2u);
  EXPECT_EQ(VectorArray_get(&points_only->normals, 1).x, 0.0f);
  MeshOps_refresh_vertex_normals(nullptr);
}

}  // namespace
}  // namespace brim::test
