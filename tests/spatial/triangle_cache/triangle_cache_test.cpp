// The triangle cache: triangulation, hierarchy and face map, reuse while the
// mesh is unchanged, rebuilds after edits, and the adjacency and projection
// records checked against an edge map and the plain formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "geometry/edit/geometry_edit.h"
#include "geometry/measure/geometry_measure.h"
#include "geometry/shells/geometry_shells.h"
#include "spatial/triangle_cache/triangle_cache.h"
#include "spatial/triangle_cache/triangle_cache_internal.h"
#include "geometry/shells/shells_oracle.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"

namespace brim::test {
namespace {

std::vector<int32_t> Ints(const IntArray& a) { return std::vector<int32_t>(a.data, a.data + a.count); }
// Same words seen as unsigned, the form in which Build and Adjacency_by_map take point indices.
std::vector<uint32_t> Words(const IntArray& a) {
  const auto* p = reinterpret_cast<const uint32_t*>(a.data);
  return std::vector<uint32_t>(p, p + a.count);
}

TEST(TriangleCache, QuadMeshIsTriangulatedAndMappedToFaces) {
  Mesh m;
  Mesh_unit_cube(m.get());
  ASSERT_EQ(Geometry_ensure_triangle_bvh(m.get(), 0), 1);
  EXPECT_EQ(m->tri_valid, 1u);
  // Six quads make twelve triangles of three corners. The two triangles of a quad follow each
  // other, which is why triangle t maps to face t / 2 below.
  EXPECT_EQ(m->tri_points.count, 36u);
  EXPECT_EQ(m->tri_corners.count, 0u) << "corners only on request";
  const Bvh* tree = Geometry_cached_bvh(m.get());
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->triangle_indices, &m->tri_points) << "the tree reads the record's own array";
  EXPECT_EQ(tree->points, &m->positions);
  for (uint32_t t = 0; t < 12; ++t) EXPECT_EQ(Bvh_original_index(tree, t), t / 2);
  // The keys are computed from the mesh as it is now and compared with those stored at the build,
  // so a match means the cache still describes this mesh.
  const TriangleCacheKeys k = Geometry_triangle_cache_keys(m.get());
  EXPECT_EQ(Geometry_triangle_cache_current(m.get(), &k), 1);
  // The counts belong to the source mesh, not to its triangles: 6 faces with 4 corners each, and 8
  // points.
  EXPECT_EQ(m->tri_face_count, 6u);
  EXPECT_EQ(m->tri_corner_count, 24u);
  EXPECT_EQ(m->tri_point_count, 8u);
}

TEST(TriangleCache, TriangleMeshKeepsItsCornerOrder) {
  Mesh m;
  Mesh_grid(m.get(), 4, 3, true);
  ASSERT_EQ(Geometry_ensure_triangle_bvh(m.get(), 1), 1);
  // With nothing to split, the triangle list repeats the mesh's corners in order, and the map from
  // triangle corners to mesh corners is the identity.
  EXPECT_EQ(Ints(m->tri_points), Ints(m->corner_points));
  std::vector<int32_t> identity(m->corner_points.count);
  for (size_t i = 0; i < identity.size(); ++i) identity[i] = static_cast<int32_t>(i);
  EXPECT_EQ(Ints(m->tri_corners), identity);
}

TEST(TriangleCache, ReusedWhileUnchangedAndRebuiltAfterATransform) {
  Mesh m;
  Mesh_uv_sphere(m.get(), 8, 12, 1.0f);
  ASSERT_EQ(Geometry_ensure_triangle_bvh(m.get(), 1), 1);
  // Reuse is checked by address: the later calls must leave the same tree and the same index
  // storage in place, not merely equal contents.
  const Bvh* tree = m->tri_bvh;
  const int32_t* points = m->tri_points.data;
  ASSERT_EQ(Geometry_ensure_triangle_bvh(m.get(), 1), 1);
  ASSERT_EQ(Geometry_ensure_triangle_bvh_locked(m.get()), 1);
  EXPECT_EQ(m->tri_bvh, tree);
  EXPECT_EQ(m->tri_points.data, points);

  Geometry_translate(m.get(), {5.0f, 0.0f, 0.0f});
  // Taken after the move, so these keys differ from the stored ones until the rebuild, and match
  // them afterwards without being computed again.
  const TriangleCacheKeys moved = Geometry_triangle_cache_keys(m.get());
  EXPECT_EQ(Geometry_triangle_cache_current(m.get(), &moved), 0);
  ASSERT_EQ(Geometry_ensure_triangle_bvh_corners_locked(m.get()), 1);
  EXPECT_EQ(Geometry_triangle_cache_current(m.get(), &moved), 1);
  EXPECT_EQ(m->tri_position_key, moved.position_key);
  // A unit sphere moved by 5 along x spans 4 to 6. Bounds still around the origin would mean that
  // the old tree had survived.
  const Bounds b = Bvh_bounds(m->tri_bvh);
  EXPECT_NEAR(b.min.x, 4.0f, 1e-5f);
  EXPECT_NEAR(b.max.x, 6.0f, 1e-5f);
  // The first float of a record is the x of the triangle's first corner. A tolerance of 0 asks for
  // an exact copy of the moved position.
  EXPECT_NEAR(m->tri_records.data[0], m->positions.x.data[m->tri_points.data[0]], 0.0f) << "records follow the points";
}

TEST(TriangleCache, EditRebuildsWithTheNewFaces) {
  Mesh m;
  Mesh_unit_cube(m.get());
  ASSERT_EQ(Geometry_ensure_triangle_bvh(m.get(), 1), 1);
  // Three new points apart from the cube, so the added face shares no point with the old ones.
  const uint32_t a = Geometry_add_point(m.get(), {3, 0, 0});
  const uint32_t b = Geometry_add_point(m.get(), {4, 0, 0});
  const uint32_t c = Geometry_add_point(m.get(), {3, 1, 0});
  ASSERT_EQ(Geometry_add_triangle(m.get(), a, b, c), 1);
  EXPECT_EQ(Geometry_cached_bvh(m.get()), nullptr) << "the edit dropped the cache";
  ASSERT_EQ(Geometry_ensure_triangle_bvh(m.get(), 1), 1);
  // The cube's 36 entries plus 3. Adjacency has one entry per triangle edge and so grows to the
  // same count.
  EXPECT_EQ(m->tri_points.count, 39u);
  EXPECT_EQ(m->tri_adjacency.count, 39u);
  // Triangles 0 to 11 come from the cube's faces 0 to 5, so the new triangle is number 12 and
  // belongs to face 6.
  EXPECT_EQ(Bvh_original_index(m->tri_bvh, 12), 6u);
}

TEST(TriangleCache, CornersAreAddedToACacheBuiltWithoutThem) {
  Mesh m;
  Mesh_grid(m.get(), 6, 5, false);
  ASSERT_EQ(Geometry_ensure_triangle_bvh(m.get(), 0), 1);
  const Bvh* tree = m->tri_bvh;
  EXPECT_EQ(m->tri_adjacency.count, 0u);
  ASSERT_EQ(Geometry_ensure_triangle_bvh(m.get(), 1), 1);
  EXPECT_EQ(m->tri_bvh, tree) << "adding corners keeps the hierarchy";
  const uint64_t n = m->tri_points.count / 3;
  EXPECT_EQ(m->tri_corners.count, 3 * n);
  EXPECT_EQ(m->tri_records.count, 16 * n);
  // The second argument is the point count: a grid of 6 by 5 cells has 7 * 6 = 42 points.
  EXPECT_EQ(Ints(m->tri_adjacency), Adjacency_by_map(Words(m->tri_points), 42));
}

TEST(TriangleCache, CopyRebuildsTheHierarchyWithEqualResults) {
  Mesh a, b;
  Mesh_uv_sphere(a.get(), 10, 14, 2.0f);
  ASSERT_EQ(Geometry_ensure_triangle_bvh(a.get(), 1), 1);
  ASSERT_EQ(Geometry_copy(a.get(), b.get()), 1);
  // The tree isn't carried over by the copy. A tree points at the arrays of its own mesh, so one
  // shared with the copy would go on reading a's data.
  EXPECT_EQ(b->tri_bvh, nullptr);
  const TriangleCacheKeys k = Geometry_triangle_cache_keys(b.get());
  EXPECT_EQ(Geometry_triangle_cache_current(b.get(), &k), 0);
  ASSERT_EQ(Geometry_ensure_triangle_bvh(b.get(), 1), 1);
  EXPECT_EQ(Ints(b->tri_points), Ints(a->tri_points));
  EXPECT_EQ(Ints(b->tri_adjacency), Ints(a->tri_adjacency));
  const float q[3] = {0.3f, 2.5f, -0.7f};
  ClosestHit ha, hb;
  ASSERT_EQ(Geometry_closest_point(a.get(), q, -1.0f, -1, &ha), 1);
  ASSERT_EQ(Geometry_closest_point(b.get(), q, -1.0f, -1, &hb), 1);
  // Both trees are built from equal input, so the answers are expected to be identical and not
  // just close.
  EXPECT_EQ(ha.primitive, hb.primitive);
  EXPECT_EQ(ha.distance2, hb.distance2);
}

struct RefusedCase {
  const char* name;
  std::vector<Vec3> points;
  FaceList faces;
};

class RefusedMeshes : public ::testing::TestWithParam<RefusedCase> {};

// A refused mesh must fail along every route: the cache, a query on the mesh, and a stand-alone
// tree. The query passes seed 0, which names no triangle here because no cache was built.
TEST_P(RefusedMeshes, GiveNoCacheAndNoHit) {
  const RefusedCase& c = GetParam();
  Mesh m;
  Mesh_set(m.get(), c.points, c.faces);
  EXPECT_EQ(Geometry_ensure_triangle_bvh(m.get(), 1), 0);
  EXPECT_EQ(Geometry_cached_bvh(m.get()), nullptr);
  const float q[3] = {0, 0, 0};
  ClosestHit h;
  EXPECT_EQ(Geometry_closest_point(m.get(), q, -1.0f, 0, &h), 0);
  EXPECT_EQ(h.found, 0);
  // The stand-alone build reports refusal by leaving the tree empty, so the tree has to be
  // initialised first.
  Bvh tree;
  Bvh_init(&tree);
  Geometry_build_triangle_bvh(m.get(), &tree, nullptr, 2);
  EXPECT_EQ(Bvh_is_empty(&tree), 1);
  Bvh_free(&tree);
}

// One bad corner refuses the whole mesh: in the last case the face 0, 1, 2 is valid but isn't
// built on its own. The names end up in the test names, where googletest accepts just letters,
// digits and underscores and needs them to be unique.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedMeshes,
    ::testing::Values(RefusedCase{"no_faces", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}},
                      RefusedCase{"no_points", {}, {{0, 1, 2}}},
                      RefusedCase{"only_faces_below_three_corners", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1}, {2}}},
                      RefusedCase{
                          "corner_out_of_range", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {2, 1, 4000000}}}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST(TriangleCache, NullIsRefused) {
  EXPECT_EQ(Geometry_ensure_triangle_bvh(nullptr, 1), 0);
  EXPECT_EQ(Geometry_ensure_triangle_bvh_locked(nullptr), 0);
  EXPECT_EQ(Geometry_ensure_triangle_bvh_corners_locked(nullptr), 0);
  // There is no result to compare; the call merely has to return.
  Geometry_build_triangle_bvh(nullptr, nullptr, nullptr, 0);
}

TEST(TriangleCache, StandAloneHierarchyOwnsItsIndicesAndMapsFaces) {
  Mesh m;
  // A quad followed by a triangle. The quad is split as a fan from its first corner into 0, 1, 2
  // and 0, 2, 3, so the triangles map to faces 0, 0 and 1.
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}}, {{0, 1, 2, 3}, {1, 4, 2}});
  Bvh tree;
  Bvh_init(&tree);
  Geometry_build_triangle_bvh(m.get(), &tree, nullptr, 0);
  ASSERT_EQ(Bvh_is_empty(&tree), 0);
  // Unlike the cached tree, which reads the mesh's tri_points, this one refers to an index array
  // of its own, released by Bvh_free.
  EXPECT_EQ(tree.triangle_indices, &tree.owned_indices);
  EXPECT_EQ(Ints(tree.owned_indices), (std::vector<int32_t>{0, 1, 2, 0, 2, 3, 1, 4, 2}));
  EXPECT_EQ(Bvh_original_index(&tree, 0), 0u);
  EXPECT_EQ(Bvh_original_index(&tree, 1), 0u);
  EXPECT_EQ(Bvh_original_index(&tree, 2), 1u);
  EXPECT_EQ(m->tri_valid, 0u) << "the mesh's own cache is untouched";
  Bvh_free(&tree);
}

// ------------------------------------------------------------ adjacency

struct Built {
  // Both arrays start out empty, so the destructor has something valid to free even if the build
  // never ran or an ASSERT left the test early.
  IntArray adjacency{};
  FloatArray records{};
  ~Built() {
    PodArray_free(AsPod(&adjacency));
    PodArray_free(AsPod(&records));
  }
};

// Returns void because the ASSERT macros need it. A failing ASSERT leaves this helper but not the
// calling test, which then goes on with whatever is in out.
void Build(const std::vector<uint32_t>& tri, const VectorArray* positions, Built* out) {
  IntArray t{};
  ASSERT_TRUE(PodArray_from_buffer(AsPod(&t), tri.data(), tri.size()));
  ASSERT_EQ(TriangleAdjacency_build(&t, positions, &out->adjacency, &out->records), 1);
  PodArray_free(AsPod(&t));
}

// The caller has to release the result with VectorArray_free. EXPECT is used because ASSERT can't
// return from a function with a result.
VectorArray Random_points(uint32_t n, uint32_t seed) {
  VectorArray p;
  VectorArray_init(&p);
  EXPECT_TRUE(VectorArray_random(&p, n, {-1, -1, -1}, {1, 1, 1}, seed));
  return p;
}

TEST(TriangleAdjacency, ThirdTriangleOnAnEdgeStaysUnlinked) {
  VectorArray p = Random_points(5, 1);
  Built b;
  // Three triangles on edge 0-1, opposite corner 2 in each.
  Build({0, 1, 2, 1, 0, 3, 0, 1, 4}, &p, &b);
  // Slot 3 * t + c holds the triangle across the edge opposite corner c, or -1. Slots 2 and 5 link
  // triangles 0 and 1 to each other; slot 8 belongs to the third triangle on that edge and stays
  // -1, so links remain mutual.
  EXPECT_EQ(Ints(b.adjacency), (std::vector<int32_t>{-1, -1, 1, -1, -1, 0, -1, -1, -1}));
  VectorArray_free(&p);
}

TEST(TriangleAdjacency, RandomSoupsMatchTheEdgeMap) {
  Rng rng(3);
  for (int round = 0; round < 30; ++round) {
    const uint32_t points = 4 + round;
    VectorArray p = Random_points(points, round);
    // From 5 triangles on 4 points up to 208 on 33. With so few points, edges shared by more than
    // two triangles and triangles that repeat a corner turn up, cases a regular mesh wouldn't
    // give.
    std::vector<uint32_t> tri(3 * (5 + 7 * round));
    for (auto& v : tri) v = rng.below(points + 2);  // a few out of range
    Built b;
    Build(tri, &p, &b);
    EXPECT_EQ(Ints(b.adjacency), Adjacency_by_map(tri, points)) << "round " << round;
    VectorArray_free(&p);
  }
}

TEST(TriangleAdjacency, LongPointListsAreSortedToo) {
  // A fan of 150 triangles around point 0: its list holds about 300 slots,
  // past the insertion sort and the stack buffer.
  const uint32_t spokes = 150;
  // The last spoke uses point i + 1 = 151, so 152 points are needed.
  VectorArray p = Random_points(spokes + 2, 9);
  std::vector<uint32_t> tri;
  for (uint32_t i = 1; i <= spokes; ++i) {
    tri.insert(tri.end(), {0, i, i + 1});
    tri.insert(tri.end(), {i + 1, i, 0});  // a second layer: every edge twice
  }
  Built b;
  Build(tri, &p, &b);
  EXPECT_EQ(Ints(b.adjacency), Adjacency_by_map(tri, spokes + 2));
  VectorArray_free(&p);
}

TEST(TriangleAdjacency, PooledAndSerialBuildsAgreeWorkerCount) {
  Mesh m;
  Mesh_grid(m.get(), 260, 260, true);
  const std::vector<uint32_t> tri = Words(m->corner_points);
  Built pooled, serial;
  Build(tri, &m->positions, &pooled);
  // Returns the previous setting, which is put back right after the build so that later tests
  // aren't forced to run serially. A failed ASSERT inside Build returns here, so the setting is
  // restored in that case too.
  const int32_t was = Parallel_set_serial(1);
  Build(tri, &m->positions, &serial);
  Parallel_set_serial(was);
  EXPECT_EQ(Ints(pooled.adjacency), Ints(serial.adjacency));
  EXPECT_EQ(Ints(pooled.adjacency), Adjacency_by_map(tri, static_cast<uint32_t>(m->positions.count)));
  // Equal counts must be certain before memcmp reads that many floats from both arrays. The
  // bytewise comparison is stricter than one of values, as it tells 0 from -0.
  ASSERT_EQ(pooled.records.count, serial.records.count);
  EXPECT_EQ(0, std::memcmp(pooled.records.data, serial.records.data, 4 * pooled.records.count));
}

TEST(TriangleAdjacency, TooFewOrRaggedEntriesBuildNothing) {
  VectorArray p = Random_points(4, 2);
  // Two entries are less than one triangle, and four are not a multiple of three. Build still
  // demands a result of 1, so such input counts as a success with empty outputs.
  for (const std::vector<uint32_t>& tri : {std::vector<uint32_t>{0, 1}, std::vector<uint32_t>{0, 1, 2, 3}}) {
    Built b;
    Build(tri, &p, &b);
    EXPECT_EQ(b.adjacency.count, 0u);
    EXPECT_EQ(b.records.count, 0u);
  }
  VectorArray_free(&p);
}

// ------------------------------------------------------------ records

TEST(TriangleRecords, HoldCornerEdgesInverseGramAndNormal) {
  VectorArray p;
  VectorArray_init(&p);
  const float xyz[] = {1, 2, 3, 4, 2, 3, 1, 2, 5, 0, 0, 0, 1, 1, 1, 2, 2, 2, 1e-7f, 0, 0, 0, 1e-7f, 0};
  ASSERT_TRUE(VectorArray_read_xyz(&p, xyz, 8));
  Built b;
  // A right triangle, a collinear one, one out of range, and a tiny one.
  Build({0, 1, 2, 3, 4, 5, 0, 1, 9, 3, 6, 7}, &p, &b);
  const float* r = b.records.data;
  // The layout is corner, e1, e2, the three distinct terms of the inverse Gram matrix, the normal,
  // and a flag for a usable triangle. Here e1 = (3, 0, 0) and e2 = (0, 0, 2), so the squared
  // lengths 9 and 4 invert to 1/9 and 1/4, and e1 x e2 = (0, -6, 0) gives the normal (0, -1, 0).
  const float right[16] = {1, 2, 3, 3, 0, 0, 0, 0, 2, 1.0f / 9, 0, 1.0f / 4, 0, -1, 0, 1};
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(r[k], right[k], 1e-6f) << "float " << k;
  // The edges (1, 1, 1) and (2, 2, 2) give a Gram determinant of 3 * 12 - 6 * 6 = 0. There is no
  // inverse, so the inverse, normal and flag are zero.
  for (int k = 9; k < 16; ++k) EXPECT_EQ(r[16 + k], 0.0f) << "collinear float " << k;
  EXPECT_EQ(r[16 + 4], 1.0f) << "edges are kept";
  // Point 9 is past the 8 given, so even the valid first corner is left out of the record.
  for (int k = 0; k < 16; ++k) EXPECT_EQ(r[32 + k], 0.0f) << "out of range float " << k;
  // e1 x e2 of squared length 1e-28: usable, but too short for a normal.
  EXPECT_EQ(r[48 + 15], 1.0f);
  // For this triangle e1 x e2 points along z, so the sum can't hide a normal through cancelling
  // parts.
  EXPECT_EQ(r[48 + 12] + r[48 + 13] + r[48 + 14], 0.0f);
  VectorArray_free(&p);
}

}  // namespace
}  // namespace brim::test
