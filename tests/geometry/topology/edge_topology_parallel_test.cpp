// The bucketed build of meshes from 65,536 corners: same edges and
// adjacency as brute force, numbered bucket by bucket, whatever the number
// of workers.
#include <gtest/gtest.h>

#include <utility>

#include "geometry/topology/edge_topology.h"
#include "geometry/topology/topology_oracle.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"

namespace brim::test {
namespace {

// Owns one record for the length of a scope, so that tests holding several builds at once free
// each of them, on early returns too.
struct Topology {
  EdgeTopology t;
  Topology() { EdgeTopology_init(&t); }
  ~Topology() { EdgeTopology_free(&t); }
  EdgeTopology* operator->() { return &t; }
  EdgeTopology* get() { return &t; }
};

// Reads the signed storage as unsigned words, the way offsets and indices are meant. An empty
// array gives an empty vector.
std::vector<uint32_t> Words(const IntArray& a) {
  const auto* p = reinterpret_cast<const uint32_t*>(a.data);
  return std::vector<uint32_t>(p, p + a.count);
}

// Compares arrays word by word and not as sets, so both builds must number edges and order lists
// identically. Neighbour lists are left out, as they come from a separate call and not from the
// build.
void Expect_same_record(const EdgeTopology* a, const EdgeTopology* b) {
  EXPECT_EQ(a->edge_count, b->edge_count);
  EXPECT_EQ(a->lookup_mask, b->lookup_mask);
  const IntArray EdgeTopology::*arrays[] = {
      &EdgeTopology::edges,          &EdgeTopology::face_corner_offsets, &EdgeTopology::corner_edges,
      &EdgeTopology::edge_face_offsets, &EdgeTopology::edge_faces,      &EdgeTopology::point_face_offsets,
      &EdgeTopology::point_faces,    &EdgeTopology::point_edge_offsets, &EdgeTopology::point_edges,
      &EdgeTopology::lookup_keys_a,  &EdgeTopology::lookup_keys_b,      &EdgeTopology::lookup_values};
  for (size_t i = 0; i < std::size(arrays); ++i) {
    // The number printed on failure is the position in the table above: array 4, for example, is
    // edge_faces.
    EXPECT_EQ(Words(a->*arrays[i]), Words(b->*arrays[i])) << "array " << i;
  }
}

// Builds on the pool and with every loop inline; both must agree.
void Build_both_ways(const Geometry* g, EdgeTopology* pooled, EdgeTopology* inline_built) {
  ASSERT_EQ(EdgeTopology_build(g, pooled), 1);
  const int32_t was = Parallel_set_serial(1);
  ASSERT_EQ(EdgeTopology_build(g, inline_built), 1);
  Parallel_set_serial(was);
}

struct LargeCase {
  const char* name;
  uint32_t nx, ny;
  bool triangles;
};

class LargeGrids : public ::testing::TestWithParam<LargeCase> {};

TEST_P(LargeGrids, WorkerCountIndependentBucketedBuild) {
  const LargeCase& c = GetParam();
  Mesh m;
  Mesh_grid(m.get(), c.nx, c.ny, c.triangles);
  ASSERT_GE(m->corner_points.count, kEdgeParallelMinCorners);
  Topology pooled, inline_built;
  Build_both_ways(m.get(), pooled.get(), inline_built.get());
  // Here lookup_mask is a marker for the layout and not a slot mask. The sizes differ from the
  // flat table as well: lookup_keys_a has one entry more than there are buckets, and lookup_keys_b
  // is empty.
  EXPECT_EQ(pooled->lookup_mask, kEdgeLookupBucketed);
  EXPECT_EQ(pooled->lookup_keys_a.count, kEdgeBucketCount + 1);
  EXPECT_EQ(pooled->lookup_keys_b.count, 0u);
  Expect_matches_oracle(m.get(), pooled.get(), true);
  Expect_same_record(pooled.get(), inline_built.get());
  // Euler: a grid of nx x ny cells has nx(ny+1) + ny(nx+1) (+ nx ny diagonals) edges.
  const uint64_t grid_edges = uint64_t{c.nx} * (c.ny + 1) + uint64_t{c.ny} * (c.nx + 1);
  // For the 130 x 130 quads this is 2 * 130 * 131 = 34060. For the 110 x 100 triangles it is 11110
  // + 11100 + 11000 = 33210, the last term being one diagonal per cell.
  EXPECT_EQ(pooled->edge_count, grid_edges + (c.triangles ? uint64_t{c.nx} * c.ny : 0));
}

// The sizes lie just above the 65,536 corner threshold: 130 * 130 * 4 = 67600, 110 * 100 * 6 =
// 66000 and 16400 * 4 = 65600. A slightly smaller grid would fail the ASSERT_GE in the test.
INSTANTIATE_TEST_SUITE_P(EdgeTopology, LargeGrids,
                         ::testing::Values(LargeCase{"quads", 130, 130, false},
                                           LargeCase{"triangles", 110, 100, true},
                                           LargeCase{"long_strip", 16400, 1, false}),
                         [](const ::testing::TestParamInfo<LargeCase>& info) { return info.param.name; });

TEST(EdgeTopologyParallel, WorkerCountIndependentWithIrregularFaces) {
  // Short faces, repeated and out-of-range points inside a mesh large
  // enough for the bucketed path.
  Mesh m;
  Mesh_grid(m.get(), 130, 130, false);
  const uint32_t points = uint32_t(Geometry_point_count(m.get()));
  FaceList faces = Mesh_faces(m.get());
  for (uint32_t i = 0; i < 500; ++i) {
    // Each round adds five kinds of face: one corner and no edge, an edge met twice by the same
    // face, a point joined to itself, a point past the end of the positions, and no corners at
    // all.
    faces.push_back({i});
    faces.push_back({i, i + 1});
    faces.push_back({i, i, i + 7});
    faces.push_back({i, points + i, i + 2});
    faces.push_back({});
  }
  std::vector<Vec3> p(points);
  // The positions are read out before Mesh_set replaces the mesh's contents.
  for (uint32_t i = 0; i < points; ++i) p[i] = VectorArray_get(&m->positions, i);
  Mesh_set(m.get(), p, faces);
  Topology pooled, inline_built;
  Build_both_ways(m.get(), pooled.get(), inline_built.get());
  Expect_matches_oracle(m.get(), pooled.get(), true);
  Expect_same_record(pooled.get(), inline_built.get());
}

TEST(EdgeTopologyParallel, WorkerCountIndependentOnFansAndShuffledFaces) {
  // One point on every triangle (lists far longer than a handful) and the
  // faces of a grid in scrambled order, so per-point lists gather entries
  // from all over the face range.
  Mesh m;
  Mesh_grid(m.get(), 120, 120, true);
  const uint32_t points = uint32_t(Geometry_point_count(m.get()));
  FaceList faces = Mesh_faces(m.get());
  // The last triangle is {0, 2999, 3000}, so point 0 is joined to each of the points 1 to 3000.
  for (uint32_t i = 1; i < 3000; ++i) faces.push_back({0, i, i + 1});
  Rng r(23);
  // Shuffles from the back, swapping each face with one at or before its own place. The fixed seed
  // gives the same order on every run.
  for (size_t i = faces.size() - 1; i > 0; --i) std::swap(faces[i], faces[r.below(uint32_t(i + 1))]);
  std::vector<Vec3> p(points);
  for (uint32_t i = 0; i < points; ++i) p[i] = VectorArray_get(&m->positions, i);
  Mesh_set(m.get(), p, faces);
  Topology pooled, inline_built;
  Build_both_ways(m.get(), pooled.get(), inline_built.get());
  Expect_matches_oracle(m.get(), pooled.get(), true);
  Expect_same_record(pooled.get(), inline_built.get());
  const uint32_t* list;
  uint32_t n;
  ASSERT_TRUE(EdgeTopology_vertex_edges(pooled.get(), 0, &list, &n));
  // The fan alone accounts for 3000 edges at point 0. The bound is a minimum because the grid may
  // give that point further edges.
  EXPECT_GE(n, 3000u);
}

TEST(EdgeTopologyParallel, SoupsRepeatsAndFansMatchBruteForce) {
  // Every edge once (separate triangles: each bucket's table as full as it
  // gets), every edge many times (a few triangles repeated: nearly every
  // occurrence is found again), both mixed in scrambled order, and a fan
  // round the highest point, whose spokes' keys differ only in their upper
  // halves.
  struct Case {
    const char* name;
    uint32_t separate, repeats, fan;
  };
  for (const Case c : {Case{"soup", 24000, 0, 0}, Case{"repeated", 0, 24000, 0}, Case{"mixed", 12000, 12000, 0},
                       Case{"fan", 0, 0, 30000}}) {
    FaceList faces;
    for (uint32_t i = 0; i < c.separate; ++i) faces.push_back({3 * i, 3 * i + 1, 3 * i + 2});
    const uint32_t base = 3 * c.separate;
    for (uint32_t i = 0; i < c.repeats; ++i) {
      // Five triangles in a strip, each touching the next in a point but sharing no edge, hence 15
      // edges however often they repeat. Round 7 gives k = base + 4 and the forward order; round 2
      // gives the same triangle reversed, so both directions must find the same edge.
      const uint32_t k = base + 2 * (i % 5);
      faces.push_back(i % 2 ? std::vector<uint32_t>{k, k + 1, k + 2} : std::vector<uint32_t>{k + 2, k + 1, k});
    }
    // The highest index of all, which also sets the number of points. With fan = 30000 and base =
    // 0 the rim runs from 12 to 30012 and the hub is 30013.
    const uint32_t hub = base + 13 + c.fan;  // past the rim points base + 12 .. base + 12 + fan
    for (uint32_t i = 0; i < c.fan; ++i) faces.push_back({base + 12 + i, base + 12 + i + 1, hub});
    Rng r(41);
    for (size_t i = faces.size() - 1; i > 0; --i) std::swap(faces[i], faces[r.below(uint32_t(i + 1))]);
    std::vector<Vec3> p(hub + 1);
    for (uint32_t i = 0; i < p.size(); ++i) p[i] = Vec3{float(i % 97), float(i / 97), 0.0f};
    Mesh m;
    Mesh_set(m.get(), p, faces);
    ASSERT_GE(m->corner_points.count, kEdgeParallelMinCorners) << c.name;
    Topology pooled, inline_built;
    Build_both_ways(m.get(), pooled.get(), inline_built.get());
    EXPECT_EQ(pooled->lookup_mask, kEdgeLookupBucketed) << c.name;
    Expect_matches_oracle(m.get(), pooled.get(), true);
    Expect_same_record(pooled.get(), inline_built.get());
    // Separate triangles share nothing and give 3 edges each. A fan of n triangles has n rim edges
    // and n + 1 spokes, so 30000 triangles give 60001. The mixed case has 36000 + 15 = 36015.
    EXPECT_EQ(pooled->edge_count, 3 * c.separate + (c.repeats ? 15 : 0) + (c.fan ? 2 * c.fan + 1 : 0)) << c.name;
  }
}

// The first flag asks for edge faces and the second for the lookup. What is built must equal the
// full build's arrays, so leaving lists out may not change the edge numbering.
TEST(EdgeTopologyParallel, PartialBuildListsOnlyWhatIsAsked) {
  Mesh m;
  Mesh_grid(m.get(), 130, 130, false);
  Topology full, partial;
  ASSERT_EQ(EdgeTopology_build(m.get(), full.get()), 1);
  ASSERT_EQ(EdgeTopology_build_with(m.get(), partial.get(), 0, 0), 1);
  EXPECT_EQ(Words(partial->edges), Words(full->edges));
  EXPECT_EQ(Words(partial->corner_edges), Words(full->corner_edges));
  // Differs from the serial path, which lists edge faces even when they are not asked for.
  EXPECT_EQ(partial->edge_faces.count, 0u);
  EXPECT_EQ(partial->lookup_mask, 0u);
  EXPECT_EQ(partial->point_faces.count, 0u);

  Topology with_faces;
  ASSERT_EQ(EdgeTopology_build_with(m.get(), with_faces.get(), 1, 0), 1);
  EXPECT_EQ(Words(with_faces->edge_faces), Words(full->edge_faces));
  EXPECT_EQ(Words(with_faces->edge_face_offsets), Words(full->edge_face_offsets));
}

TEST(EdgeTopologyParallel, OnlySingleCornerFacesGiveNoEdges) {
  Mesh m;
  FaceList faces(70000);
  // Spreads 70000 single corners evenly over ten points, so each point, such as point 3 below, is
  // used by 7000 faces.
  for (uint32_t i = 0; i < faces.size(); ++i) faces[i] = {i % 10};
  Mesh_set(m.get(), std::vector<Vec3>(10), faces);
  Topology t;
  ASSERT_EQ(EdgeTopology_build(m.get(), t.get()), 1);
  EXPECT_EQ(t->edge_count, 0u);
  // An offsets array has one entry more than the things it covers, so with no edges a single 0
  // remains.
  EXPECT_EQ(Words(t->edge_face_offsets), std::vector<uint32_t>{0});
  EXPECT_EQ(t->edge_faces.count, 0u);
  const uint32_t* list;
  uint32_t n;
  ASSERT_TRUE(EdgeTopology_vertex_faces(t.get(), 3, &list, &n));
  EXPECT_EQ(n, 7000u);
}

TEST(EdgeTopologyParallel, CopyKeepsTheBucketedLookup) {
  Mesh m;
  Mesh_grid(m.get(), 130, 130, true);
  Topology src, dst;
  ASSERT_EQ(EdgeTopology_build(m.get(), src.get()), 1);
  ASSERT_EQ(src->lookup_mask, kEdgeLookupBucketed);
  ASSERT_EQ(EdgeTopology_copy(src.get(), dst.get()), 1);
  // The marker has to be copied along with the arrays, since the bucketed lookup_keys_a is laid
  // out differently from the flat one.
  EXPECT_EQ(dst->lookup_mask, kEdgeLookupBucketed);
  EXPECT_EQ(Words(dst->lookup_keys_a), Words(src->lookup_keys_a));
  EXPECT_EQ(dst->lookup_keys_a.count, kEdgeBucketCount + 1);
  Expect_same_record(src.get(), dst.get());
}

TEST(EdgeTopologyParallel, NotApplicableBelowTheCornerThreshold) {
  Mesh m;
  Mesh_grid(m.get(), 20, 20, false);
  Topology t;
  ASSERT_EQ(EdgeTopology_build_with(m.get(), t.get(), 1, 1), 1);  // sets face_corner_offsets
  // A grid of 20 x 20 has only 1600 corners. The 0 means that the bucketed build does not apply,
  // while the call above succeeds on the same mesh through the serial path.
  EXPECT_EQ(EdgeTopology_build_parallel(m.get(), t.get(), 1, 1), 0);
}

}  // namespace
}  // namespace brim::test
