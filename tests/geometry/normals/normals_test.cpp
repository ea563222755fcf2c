// Vertex and corner normals, the corner-flag summary and the normal modes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "geometry/normals/normals.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"

namespace brim::test {
namespace {

// Owns a VectorArray result.
struct Vectors {
  VectorArray v;
  explicit Vectors(VectorArray a) : v(a) {}
  // The destructor frees the wrapped array, so the caller hands it over for good: it must not free
  // it as well, and a Vectors must not be copied, or two destructors would free the same data.
  ~Vectors() { VectorArray_free(&v); }
  uint64_t size() const { return VectorArray_length(&v); }
  Vec3 operator[](uint64_t i) const { return VectorArray_get(&v, i); }
};

// Compares with the float operators, so +0 and -0 count as equal and a NaN fails even against
// itself. Arrays of different length differ; two empty ones are equal.
bool Same_bits(const VectorArray& a, const VectorArray& b) {
  if (VectorArray_length(&a) != VectorArray_length(&b)) return false;
  const uint64_t n = VectorArray_length(&a);
  for (uint64_t i = 0; i < n; ++i) {
    const Vec3 x = VectorArray_get(&a, i), y = VectorArray_get(&b, i);
    if (x.x != y.x || x.y != y.y || x.z != y.z) return false;
  }
  return true;
}

// A tolerance of 0 demands equal values, and a NaN fails at any tolerance. The checks are
// non-fatal, so a wrong vector reports all of its bad components.
void Expect_vec(Vec3 a, Vec3 b, float tol, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

// A roof: two planes meeting at 90 degrees along x = 0, from a grid of
// nx x ny quads folded upwards on the side x > 0.
void Roof(Geometry* g, uint32_t nx, uint32_t ny) {
  Mesh_grid(g, nx, ny, false);
  // The integer division comes before the conversion: nx = 6 gives 3, and nx = 5 gives 2.
  const float fold = float(nx / 2);
  for (uint64_t i = 0; i < g->positions.x.count; ++i) {
    const float x = g->positions.x.data[i];
    if (x > fold) {
      // Height takes the distance past the fold, so the folded part keeps its size and stands
      // upright. With the fold at 3, a point at x = 5 moves to x = 3, z = 2. The local copy of x
      // keeps the two writes independent of their order.
      g->positions.z.data[i] = x - fold;
      g->positions.x.data[i] = fold;
    }
  }
}

TEST(VertexNormals, SphereMatchesTheAnalyticNormal) {
  Mesh m;
  Mesh_uv_sphere(m.get(), 24, 48, 3.0f);
  Vectors n(MeshOps_vertex_normals(m.get()));
  ASSERT_EQ(n.size(), m->positions.x.count);
  for (uint64_t i = 0; i < n.size(); ++i) {
    // On a sphere about the origin the direction of the position is the outward normal. The flat
    // faces only approximate it, hence the bound of 0.999, which allows about 2.5 degrees.
    const Vec3 want = Vec3_normalize(VectorArray_get(&m->positions, i));
    EXPECT_GT(Vec3_dot(n[i], want), 0.999f) << i;
    EXPECT_NEAR(Vec3_length(n[i]), 1.0f, 1e-5f);
  }
}

TEST(VertexNormals, PlainSumOfUnitFaceNormals) {
  // Point 0 lies on a big face (+z) and a small one (+x): unweighted sum.
  Mesh m;
  // The big face has area 50 and the small one 0.005. An area-weighted sum would be almost exactly
  // +z, while the plain sum of +z and +x is (1, 0, 1), which normalises to (r, 0, r).
  Mesh_set(m.get(), {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0.1f, 0}, {0, 0, 0.1f}, {7, 7, 7}},
           {{0, 1, 2}, {0, 3, 4}});
  Vectors n(MeshOps_vertex_normals(m.get()));
  ASSERT_EQ(n.size(), 6u);
  const float r = 1.0f / std::sqrt(2.0f);
  Expect_vec(n[0], {r, 0, r}, 1e-6f, "shared point");
  Expect_vec(n[5], {0, 0, 0}, 0.0f, "unused point");
  // The topology's point-face lists give the same normals.
  ASSERT_NE(Geometry_edge_topology(m.get()), nullptr);
  // The first result was taken before Geometry_edge_topology was called and this one after it.
  // That order must stay, or the two calls no longer start from different states of the mesh.
  Vectors t(MeshOps_vertex_normals(m.get()));
  EXPECT_TRUE(Same_bits(n.v, t.v));
}

TEST(VertexNormals, NoFacesGivesZerosAndNoPointsNothing) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}}, {});
  // Points without faces still get one entry each, a zero vector. An empty result is kept for a
  // mesh without points and for a null mesh, so callers can't rely on unit length.
  Vectors n(MeshOps_vertex_normals(m.get()));
  ASSERT_EQ(n.size(), 2u);
  Expect_vec(n[1], {0, 0, 0}, 0.0f, "no faces");
  Mesh empty;
  Vectors e(MeshOps_vertex_normals(empty.get()));
  EXPECT_EQ(e.size(), 0u);
  Vectors null(MeshOps_vertex_normals(nullptr));
  EXPECT_EQ(null.size(), 0u);
}

TEST(VertexNormals, CopyPrefersStoredPointNormals) {
  Mesh m;
  Mesh_unit_cube(m.get());
  // The length of 7 is deliberate: a stored normal has to come back as it is, neither recomputed
  // nor normalised.
  ASSERT_TRUE(VectorArray_fill(&m->normals, 8, {0, 0, 7}));
  m->has_normals = 1;
  Vectors stored(MeshOps_copy_vertex_normals(m.get()));
  EXPECT_EQ(stored[3].z, 7.0f);
  // The array still holds its eight entries; clearing has_normals alone makes the copy ignore them
  // and compute fresh unit normals.
  m->has_normals = 0;
  Vectors computed(MeshOps_copy_vertex_normals(m.get()));
  EXPECT_NEAR(Vec3_length(computed[3]), 1.0f, 1e-6f);
}

TEST(VertexNormals, LargeMeshDoesNotDependOnWorkerCount) {
  Mesh m;
  Mesh_uv_sphere(m.get(), 200, 180, 1.0f);
  Vectors a(MeshOps_vertex_normals(m.get()));
  // Float addition depends on its order, so exact agreement means that each point's face normals
  // are summed in the same order with and without workers. The previous setting is saved and put
  // back so that later tests run as before.
  const int32_t was = Parallel_set_serial(1);
  Vectors b(MeshOps_vertex_normals(m.get()));
  Parallel_set_serial(was);
  EXPECT_TRUE(Same_bits(a.v, b.v));
}

// The summary is 1 when no corner is hard, 2 when some are, 3 when all are, and 0 for a null mesh.
TEST(CornerFlagsSummary, SmoothMixedFlat) {
  Mesh m;
  Mesh_two_triangles(m.get());
  EXPECT_EQ(Geometry_corner_flags_summary(m.get()), 1u);  // no flag array
  Geometry_ensure_corner_flags(m.get());
  EXPECT_EQ(Geometry_corner_flags_summary(m.get()), 1u);
  // Any nonzero flag counts as hard, not just 1.
  m->corner_flags.data[2] = 5;
  // Writes straight into the flag array go unnoticed by the cached summary. Setting the field to 0
  // forces a new count; the same write without it, further down, still reads 2 although all six
  // flags are set.
  m->corner_flag_summary = 0;
  EXPECT_EQ(Geometry_corner_flags_summary(m.get()), 2u);
  for (int c = 0; c < 6; ++c) m->corner_flags.data[c] = 1;
  EXPECT_EQ(Geometry_corner_flags_summary(m.get()), 2u);  // cached
  m->corner_flag_summary = 0;
  EXPECT_EQ(Geometry_corner_flags_summary(m.get()), 3u);
  EXPECT_EQ(Geometry_corner_flags_summary(nullptr), 0u);
}

// ---- corner normals by summary

struct CornerCase {
  // Also serves as the test's name, so it must be unique and use only letters, digits and
  // underscores.
  std::string name;
  std::function<void(Geometry*)> build;
  // What Geometry_corner_flags_summary must return once build has run; it pins down which kind of
  // shading the case exercises.
  uint32_t summary;
  // Expected normal of corner c of the mesh.
  std::function<Vec3(Geometry*, uint64_t)> expect;
};

// Face f owns the corners from face_offsets[f] up to, but not including, face_offsets[f + 1]. On
// the cube, corner 5 lies in 4 to 8 and so belongs to face 1. A corner outside all faces gives a
// zero vector, which can't match a unit normal.
Vec3 Face_normal_of_corner(Geometry* g, uint64_t c) {
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f) {
    if (c >= uint64_t(g->face_offsets.data[f]) && c < uint64_t(g->face_offsets.data[f + 1])) {
      return MeshOps_face_normal(g, uint32_t(f));
    }
  }
  return {0, 0, 0};
}

class CornerNormals : public ::testing::TestWithParam<CornerCase> {};

TEST_P(CornerNormals, FollowTheSummary) {
  const CornerCase& c = GetParam();
  Mesh m;
  c.build(m.get());
  EXPECT_EQ(Geometry_corner_flags_summary(m.get()), c.summary);
  Vectors n(MeshOps_corner_normals_default(m.get()));
  ASSERT_EQ(n.size(), m->corner_points.count);
  for (uint64_t k = 0; k < n.size(); ++k) Expect_vec(n[k], c.expect(m.get(), k), 1e-5f, c.name + " corner " + std::to_string(k));
  // The adjacency variant and caller-supplied lists give the same bits.
  VertexCorners vc;
  ASSERT_EQ(MeshOps_vertex_corners_build(m.get(), &vc), 1);
  Vectors w(MeshOps_corner_normals_with(m.get(), nullptr, &vc));
  EXPECT_TRUE(Same_bits(n.v, w.v));
  // The lists belong to this test and are released only after the call that reads them.
  MeshOps_vertex_corners_clear(&vc);
  // An environment variable is shared by the whole process, so it is set for this one call and
  // removed before the comparison. Left in place, it would reach the tests that run later.
  setenv("BRIM_CORNER_NORMALS_ADJACENCY", "1", 1);
  Vectors a(MeshOps_corner_normals_default(m.get()));
  unsetenv("BRIM_CORNER_NORMALS_ADJACENCY");
  EXPECT_TRUE(Same_bits(n.v, a.v));
}

INSTANTIATE_TEST_SUITE_P(
    MeshOps, CornerNormals,
    ::testing::Values(
        CornerCase{"cube_flat",
                   [](Geometry* g) {
                     Mesh_unit_cube(g);
                     MeshOps_set_normals(g, 1, 0, 0);
                   },
                   3, Face_normal_of_corner},
        CornerCase{"cube_smooth",
                   [](Geometry* g) { Mesh_unit_cube(g); }, 1,
                   [](Geometry* g, uint64_t c) {
                     // The cube spans 0 to 1, so the direction from its centre is the even mix of
                     // the three faces at a point: (1, 1, 1) gives (1, 1, 1) / sqrt(3).
                     const Vec3 p = VectorArray_get(&g->positions, uint32_t(g->corner_points.data[c]));
                     return Vec3_normalize(Vec3_sub(p, {0.5f, 0.5f, 0.5f}));
                   }},
        CornerCase{"cube_by_angle_30",
                   [](Geometry* g) {
                     Mesh_unit_cube(g);
                     // Every edge of the cube turns by 90 degrees, more than 30, so all corners
                     // become hard and the result equals flat shading.
                     MeshOps_set_normals(g, 2, 30, 0);
                   },
                   3, Face_normal_of_corner},
        CornerCase{"cube_by_angle_100",
                   [](Geometry* g) {
                     Mesh_unit_cube(g);
                     // Now 90 degrees stays below the limit, no edge is hard, and the expected
                     // normals are those of the smooth cube.
                     MeshOps_set_normals(g, 2, 100, 0);
                   },
                   1,
                   [](Geometry* g, uint64_t c) {
                     const Vec3 p = VectorArray_get(&g->positions, uint32_t(g->corner_points.data[c]));
                     return Vec3_normalize(Vec3_sub(p, {0.5f, 0.5f, 0.5f}));
                   }},
        // Mixed: only the crease of the roof is hard, so every corner takes
        // the normal of its own plane.
        CornerCase{"roof_mixed",
                   [](Geometry* g) {
                     Roof(g, 6, 3);
                     // The limit of 45 lies between the 0 degrees inside each plane and the 90 at
                     // the crease.
                     MeshOps_set_normals(g, 2, 45, 0);
                   },
                   2, Face_normal_of_corner},
        // Mixed on a cube: the bottom face's two edges at point 0 are hard,
        // so at point 0 the bottom face splits from the other two; a single
        // hard edge elsewhere cannot split a closed corner, so every other
        // point stays smooth.
        CornerCase{"cube_two_hard_edges",
                   [](Geometry* g) {
                     Mesh_unit_cube(g);
                     Geometry_ensure_corner_flags(g);
                     // Face 0 = {0, 3, 2, 1}: corner 0 leaves 0 -> 3, corner 3
                     // leaves 1 -> 0.
                     g->corner_flags.data[0] = 1;
                     // Only the bottom face's corners are flagged, not those of its neighbours
                     // across the same edges: a flag on one side is enough to split. No summary
                     // has been requested yet, so no cached value needs clearing.
                     g->corner_flags.data[3] = 1;
                   },
                   2,
                   [](Geometry* g, uint64_t c) {
                     const uint32_t p = uint32_t(g->corner_points.data[c]);
                     const Vec3 pos = VectorArray_get(&g->positions, p);
                     // This test must come first: corners 1 to 3 belong to the bottom face too,
                     // but lie at other points and stay smooth.
                     if (p != 0) return Vec3_normalize(Vec3_sub(pos, {0.5f, 0.5f, 0.5f}));
                     if (c < 4) return Vec3{0, 0, -1};
                     const float r = 1.0f / std::sqrt(2.0f);
                     // The two remaining faces at point 0 look along -x and -y, so their group
                     // averages to (-1, -1, 0) / sqrt(2).
                     return Vec3{-r, -r, 0};
                   }}),
    [](const auto& info) { return info.param.name; });

TEST(CornerNormals, StoredCornerChannelIsCopied) {
  Mesh m;
  Mesh_two_triangles(m.get());
  // Six entries match the mesh's six corners, not its four points; the length is what marks the
  // stored channel as per corner.
  ASSERT_TRUE(VectorArray_fill(&m->normals, 6, {0, 1, 0}));
  m->has_normals = 1;
  Vectors n(MeshOps_corner_normals_default(m.get()));
  ASSERT_EQ(n.size(), 6u);
  EXPECT_EQ(n[4].y, 1.0f);
}

TEST(CornerNormals, SmoothCornerWithPointOutOfRangeEmptiesTheResult) {
  Mesh m;
  Mesh_two_triangles(m.get());
  // The mesh has four points, so 40 has no reference normal. One such smooth corner empties the
  // whole result, so a caller must check the length before reading.
  m->corner_points.data[4] = 40;
  Vectors ref(MeshOps_vertex_normals(m.get()));
  Vectors n(MeshOps_corner_normals(m.get(), &ref.v, nullptr));
  EXPECT_EQ(n.size(), 0u);
}

TEST(CornerNormals, ReferenceNormalsComeFromTheArgumentFirst) {
  Mesh m;
  Mesh_two_triangles(m.get());
  VectorArray ref;
  VectorArray_init(&ref);
  ASSERT_TRUE(VectorArray_fill(&ref, 4, {1, 0, 0}));
  Vectors n(MeshOps_corner_normals(m.get(), &ref, nullptr));
  ASSERT_EQ(n.size(), 6u);
  EXPECT_EQ(n[2].x, 1.0f);
  VectorArray_free(&ref);
}

// Random flags on meshes with large-valence points: the corner-list
// variant (linear scan, sorted sides, heap work areas) and the topology
// variant agree bit for bit.
TEST(CornerNormals, SplitVariantsAgreeOnHighValencePointsWorkerCount) {
  // The segment count sets how many corners meet at each pole, which takes the split through small
  // and large groups.
  for (uint32_t segments : {7u, 30u, 60u}) {
    Mesh m;
    Mesh_uv_sphere(m.get(), 12, segments, 1.0f);
    Geometry_ensure_corner_flags(m.get());
    Rng rng(segments);
    for (uint64_t c = 0; c < m->corner_flags.count; ++c) m->corner_flags.data[c] = rng.below(5) == 0;
    VectorArray split, adjacency;
    VectorArray_init(&split);
    VectorArray_init(&adjacency);
    Vectors ref(MeshOps_vertex_normals(m.get()));
    // Both variants return 1 on success, and both arrays must be initialised beforehand, since a
    // VectorArray declared without an initialiser holds indeterminate values.
    ASSERT_EQ(MeshOps_split_corner_normals(m.get(), &ref.v, &split, nullptr, nullptr), 1);
    ASSERT_EQ(MeshOps_split_corner_normals_adjacency(m.get(), &ref.v, &adjacency), 1);
    EXPECT_TRUE(Same_bits(split, adjacency)) << segments;
    // Every corner normal is a unit vector on the outside of the sphere.
    for (uint64_t c = 0; c < m->corner_points.count; ++c) {
      const Vec3 n = VectorArray_get(&split, c);
      EXPECT_NEAR(Vec3_length(n), 1.0f, 1e-5f);
      // The sphere is centred on the origin, so a positive product with the position means the
      // normal points outwards.
      EXPECT_GT(Vec3_dot(n, VectorArray_get(&m->positions, uint32_t(m->corner_points.data[c]))), 0.0f);
    }
    VectorArray_free(&split);
    VectorArray_free(&adjacency);
  }
}

TEST(CornerNormals, FaceHoldingThePointTwiceJoinsOneGroup) {
  // Face 1 is a bow tie through point 0 (corners 3 and 6); face 0 shares
  // the edge 0-3 with its second visit only. Every corner at point 0 must
  // land in one group: face 0 plus face 1, counted once.
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
           {{3, 0, 5}, {0, 1, 2, 0, 3, 4}});
  Geometry_ensure_corner_flags(m.get());
  m->corner_flags.data[1] = 1;  // edge 0 -> 5: a border edge, mixed summary
  ASSERT_EQ(Geometry_corner_flags_summary(m.get()), 2u);
  const float r = 1.0f / std::sqrt(2.0f);
  // Face 0 has the normal (-r, -r, 0) and the bow tie +z, so counting each once gives (-r, -r, 1).
  // Counting the bow tie for both of its visits would give z = 2 and a visibly steeper normal.
  const Vec3 want = Vec3_normalize({-r, -r, 1.0f});
  VectorArray split, adjacency;
  VectorArray_init(&split);
  VectorArray_init(&adjacency);
  ASSERT_EQ(MeshOps_split_corner_normals(m.get(), nullptr, &split, nullptr, nullptr), 1);
  ASSERT_EQ(MeshOps_split_corner_normals_adjacency(m.get(), nullptr, &adjacency), 1);
  for (uint64_t c : {1u, 3u, 6u}) Expect_vec(VectorArray_get(&split, c), want, 1e-6f, "corner " + std::to_string(c));
  EXPECT_TRUE(Same_bits(split, adjacency));
  VectorArray_free(&split);
  VectorArray_free(&adjacency);
}

TEST(CornerNormals, SplitHandsBackItsVertexCorners) {
  Mesh m;
  Roof(m.get(), 4, 2);
  MeshOps_set_normals(m.get(), 2, 45, 0);
  VectorArray out;
  VectorArray_init(&out);
  VertexCorners vc{};
  ASSERT_EQ(MeshOps_split_corner_normals(m.get(), nullptr, &out, &vc, nullptr), 1);
  EXPECT_NE(vc.offsets, nullptr);
  EXPECT_EQ(vc.corner_count, m->corner_points.count);
  // Passing a VertexCorners hands the lists to the caller, who must clear them.
  MeshOps_vertex_corners_clear(&vc);
  VectorArray_free(&out);
}

TEST(CornerNormals, SplitFailsOnTwoCornerFacesAndAdjacencyTakesOver) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 1, 2}, {0, 3}, {0, 2, 3}});
  Geometry_ensure_corner_flags(m.get());
  m->corner_flags.data[2] = 1;  // edge 2 -> 0 of face 0 is hard
  VectorArray out;
  VectorArray_init(&out);
  // Failure is reported by 0 with the output left empty. MeshOps_corner_normals_default, called
  // below on the same mesh, still delivers all eight normals.
  EXPECT_EQ(MeshOps_split_corner_normals(m.get(), nullptr, &out, nullptr, nullptr), 0);
  EXPECT_EQ(VectorArray_length(&out), 0u);
  Vectors n(MeshOps_corner_normals_default(m.get()));
  ASSERT_EQ(n.size(), 8u);
  Expect_vec(n[0], {0, 0, 1}, 1e-6f, "face 0 alone at point 0");
  // Corner 5 is the first of face 2, after three corners and two. Its points 0, 2 and 3 give +x.
  // The hard edge 0-2 keeps out face 0, and the two-corner face sharing edge 0-3 must add nothing.
  Expect_vec(n[5], {1, 0, 0}, 1e-6f, "face 2 at point 0");
  VectorArray_free(&out);
}

// ---- normal modes

struct ModeCase {
  std::string name;
  int mode;
  // In degrees; it matters to mode 2, while modes 0 and 1 give their result without it.
  float angle;
  uint32_t summary;  // after the call
};

class NormalModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(NormalModes, CubeFlagsAndPointNormals) {
  const ModeCase& c = GetParam();
  Mesh m;
  Mesh_unit_cube(m.get());
  MeshOps_set_normals(m.get(), c.mode, c.angle, 0);
  EXPECT_EQ(Geometry_corner_flags_summary(m.get()), c.summary);
  ASSERT_EQ(m->has_normals, 1u);
  // Eight entries for eight points, even in flat mode: the stored channel stays smooth and per
  // point, and hardness lives in the corner flags alone.
  ASSERT_EQ(VectorArray_length(&m->normals), 8u);
  for (uint32_t p = 0; p < 8; ++p) {
    const Vec3 want = Vec3_normalize(Vec3_sub(VectorArray_get(&m->positions, p), {0.5f, 0.5f, 0.5f}));
    Expect_vec(VectorArray_get(&m->normals, p), want, 1e-6f, c.name);
  }
}

// The cube's 90-degree edges decide the outcome: limits of 30, 0, below 0 and NaN make them all
// hard, while 100, 180 and beyond make none hard. Mode 7 at 30 degrees gives 1, where mode 2 gives
// 3, so an unknown mode acts as smooth.
INSTANTIATE_TEST_SUITE_P(
    MeshOps, NormalModes,
    ::testing::Values(ModeCase{"smooth", 0, 0, 1}, ModeCase{"flat", 1, 0, 3}, ModeCase{"angle_30", 2, 30, 3},
                      ModeCase{"angle_100", 2, 100, 1}, ModeCase{"angle_0", 2, 0, 3}, ModeCase{"angle_neg", 2, -5, 3},
                      ModeCase{"angle_nan", 2, std::numeric_limits<float>::quiet_NaN(), 3},
                      ModeCase{"angle_180", 2, 180, 1}, ModeCase{"angle_400", 2, 400, 1}, ModeCase{"mode_7", 7, 30, 1}),
    [](const auto& info) { return info.param.name; });

TEST(NormalModes, BoundaryEdgesAreNeverHard) {
  // Two triangles folded at 90 degrees: only the shared edge's corners are
  // flagged, whatever the angle.
  Mesh m;
  // The first face looks along +z and the second along +y. They share the edge 0-1, and the other
  // four edges are borders.
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 1, 2}, {0, 3, 1}});
  for (float angle : {1.0f, 45.0f, 89.0f}) {
    MeshOps_set_normals(m.get(), 2, angle, 0);
    ASSERT_EQ(m->corner_flags.count, 6u);
    // Face 0 = {0, 1, 2}: corner 0 leaves 0 -> 1 (shared). Face 1 = {0, 3,
    // 1}: corner 5 leaves 1 -> 0 (shared).
    const std::vector<int32_t> flags(m->corner_flags.data, m->corner_flags.data + 6);
    EXPECT_EQ(flags, (std::vector<int32_t>{1, 0, 0, 0, 0, 1})) << angle;
  }
  // At 91 the 90-degree fold no longer counts. The mesh still carries the hard flags of the last
  // pass, so this also shows that a call replaces old flags and that the summary follows.
  MeshOps_set_normals(m.get(), 2, 91, 0);
  EXPECT_EQ(Geometry_corner_flags_summary(m.get()), 1u);
}

TEST(NormalModes, TopologyAndVertexFacePathsFlagTheSameCorners) {
  Mesh a, b;
  Mesh_uv_sphere(a.get(), 9, 13, 1.0f);
  Mesh_uv_sphere(b.get(), 9, 13, 1.0f);
  // Only b has its topology built beforehand; this is what sets the two meshes apart, so a must
  // not get one here.
  ASSERT_NE(Geometry_edge_topology(b.get()), nullptr);
  for (float angle : {5.0f, 25.0f, 35.0f, 60.0f}) {
    MeshOps_set_normals(a.get(), 2, angle, 0);
    MeshOps_set_normals(b.get(), 2, angle, 0);
    ASSERT_EQ(a->corner_flags.count, b->corner_flags.count);
    const std::vector<int32_t> fa(a->corner_flags.data, a->corner_flags.data + a->corner_flags.count);
    const std::vector<int32_t> fb(b->corner_flags.data, b->corner_flags.data + b->corner_flags.count);
    EXPECT_EQ(fa, fb) << angle;
    EXPECT_TRUE(Same_bits(a->normals, b->normals)) << angle;
  }
}

TEST(NormalModes, FlipLeavesInwardPointAndCornerNormals) {
  Mesh m;
  Mesh_uv_sphere(m.get(), 10, 16, 1.0f);
  // Mode 0 is smooth; by angle 10 the edges across meridians near the
  // equator are hard and those near the poles are not: mixed.
  for (float angle : {0.0f, 10.0f}) {
    // The angle 0 stands for the smooth case here and selects mode 0; it is not a limit of 0 for
    // mode 2, which would make edges hard.
    MeshOps_set_normals(m.get(), angle == 0.0f ? 0 : 2, angle, 1);
    const uint32_t summary = Geometry_corner_flags_summary(m.get());
    EXPECT_EQ(summary, angle == 0.0f ? 1u : 2u);
    for (uint64_t p = 0; p < m->positions.x.count; ++p) {
      EXPECT_LT(Vec3_dot(VectorArray_get(&m->normals, p), VectorArray_get(&m->positions, p)), 0.0f);
    }
    // This call takes no flip argument, so the inward direction has to reach it through what
    // MeshOps_set_normals left on the mesh.
    Vectors n(MeshOps_corner_normals_default(m.get()));
    ASSERT_EQ(n.size(), m->corner_points.count);
    for (uint64_t c = 0; c < n.size(); ++c) {
      EXPECT_LT(Vec3_dot(n[c], VectorArray_get(&m->positions, uint32_t(m->corner_points.data[c]))), 0.0f) << c;
    }
  }
}

TEST(NormalModes, EmptyMeshGetsAnEmptyChannel) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}}, {});
  m->has_normals = 0;
  MeshOps_set_normals(m.get(), 1, 0, 0);
  // The channel is marked present though it holds nothing, and the lone point gets no entry.
  // Readers must therefore check the length as well as has_normals.
  EXPECT_EQ(m->has_normals, 1u);
  EXPECT_EQ(VectorArray_length(&m->normals), 0u);
  EXPECT_EQ(m->corner_flags.count, 0u);
  MeshOps_set_normals(nullptr, 1, 0, 0);
}

TEST(NormalModes, FaceWeightedModeRunsTheFaceWeightedNormalsWithTheFlip) {
  for (int flip : {0, 1}) {
    Mesh a, b;
    Mesh_unit_cube(a.get());
    Mesh_unit_cube(b.get());
    MeshOps_set_normals(a.get(), 3, 0, flip);
    FaceWeightedNormalsOptions o;
    Normals_face_weighted_defaults(&o);
    o.flip = flip;
    Normals_face_weighted(b.get(), &o, nullptr);
    ASSERT_EQ(a->has_normals, 1u);
    EXPECT_TRUE(Same_bits(a->normals, b->normals)) << flip;
    // Mode 3 creates no flag array, unlike the by-angle mode.
    EXPECT_EQ(a->corner_flags.count, 0u);
    // Corner 0 of the cube: the three faces pull equally.
    const float r = (flip ? -1.0f : 1.0f) / std::sqrt(3.0f);
    // The index is a point, the one whose outward direction is (1, 1, 1). Its three faces weigh
    // the same, so each component is 1 / sqrt(3), about 0.577, negated under the flip.
    Expect_vec(VectorArray_get(&a->normals, 6), {r, r, r}, 1e-6f, "corner 6");
  }
}

TEST(NormalModes, LargeMeshByAngleDoesNotDependOnWorkerCount) {
  Mesh a, b;
  Mesh_uv_sphere(a.get(), 120, 90, 1.0f);
  Mesh_uv_sphere(b.get(), 120, 90, 1.0f);
  // Perturb so that some edges exceed the angle.
  for (Geometry* g : {a.get(), b.get()}) {
    // Both meshes get the identical change, so any later difference comes from the worker setting.
    for (uint64_t i = 0; i < g->positions.x.count; i += 7) g->positions.x.data[i] *= 1.05f;
  }
  MeshOps_set_normals(a.get(), 2, 3.0f, 0);
  const int32_t was = Parallel_set_serial(1);
  MeshOps_set_normals(b.get(), 2, 3.0f, 0);
  Parallel_set_serial(was);
  const std::vector<int32_t> fa(a->corner_flags.data, a->corner_flags.data + a->corner_flags.count);
  const std::vector<int32_t> fb(b->corner_flags.data, b->corner_flags.data + b->corner_flags.count);
  EXPECT_EQ(fa, fb);
  // A mixed summary makes sure that the comparison below covers split corners, not just smooth
  // ones.
  EXPECT_EQ(Geometry_corner_flags_summary(a.get()), 2u);
  Vectors ca(MeshOps_corner_normals_default(a.get()));
  Parallel_set_serial(1);
  Vectors cb(MeshOps_corner_normals_default(b.get()));
  Parallel_set_serial(was);
  EXPECT_TRUE(Same_bits(ca.v, cb.v));
}

TEST(NormalsFromArray, LengthMustMatchAndNormaliseReplacesZeros) {
  Mesh m;
  Mesh_two_triangles(m.get());
  VectorArray in;
  VectorArray_init(&in);
  // Three entries fit neither the four points nor the six corners. The call must refuse them and
  // leave has_normals and the channel untouched.
  ASSERT_TRUE(VectorArray_fill(&in, 3, {0, 0, 2}));
  EXPECT_EQ(MeshOps_set_normals_from_array(m.get(), &in, 1), 0);
  EXPECT_EQ(m->has_normals, 0u);
  EXPECT_EQ(VectorArray_length(&m->normals), 0u);
  ASSERT_TRUE(VectorArray_fill(&in, 4, {0, 0, 2}));
  VectorArray_set(&in, 1, {0, 0, 0});
  // Without the normalise argument the values are stored as given, so the length of 2 survives.
  EXPECT_EQ(MeshOps_set_normals_from_array(m.get(), &in, 0), 1);
  EXPECT_EQ(VectorArray_get(&m->normals, 0).z, 2.0f);
  EXPECT_EQ(MeshOps_set_normals_from_array(m.get(), &in, 1), 1);
  // Within the reciprocal square-root estimate, whose last bit differs
  // between processors; the fallback is exact.
  Expect_vec(VectorArray_get(&m->normals, 0), {0, 0, 1}, 2e-7f, "normalised");
  Expect_vec(VectorArray_get(&m->normals, 1), {0, 0, 1}, 0.0f, "zero becomes +z");
  EXPECT_EQ(m->has_normals, 1u);
  EXPECT_EQ(MeshOps_set_normals_from_array(m.get(), nullptr, 0), 0);
  EXPECT_EQ(MeshOps_set_normals_from_array(nullptr, &in, 0), 0);
  VectorArray_free(&in);
}

TEST(NormalsFromArray, EnsurePointNormals) {
  Mesh m;
  Mesh_two_triangles(m.get());
  EXPECT_EQ(MeshOps_ensure_point_normals(m.get(), 4), 1);
  EXPECT_EQ(m->has_normals, 1u);
  EXPECT_EQ(VectorArray_length(&m->normals), 4u);
  const float* kept = m->normals.x.data;
  EXPECT_EQ(MeshOps_ensure_point_normals(m.get(), 4), 1);
  // An unchanged pointer shows that a channel of the right size is kept, not allocated again.
  EXPECT_EQ(m->normals.x.data, kept);
  // Nothing to do counts as success here: a null mesh or a count of 0 returns 1, whereas
  // MeshOps_set_normals_from_array returns 0 for a null mesh.
  EXPECT_EQ(MeshOps_ensure_point_normals(nullptr, 4), 1);
  EXPECT_EQ(MeshOps_ensure_point_normals(m.get(), 0), 1);
}

}  // namespace
}  // namespace brim::test
