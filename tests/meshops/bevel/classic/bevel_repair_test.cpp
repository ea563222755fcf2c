// The degenerate-input repair: untouched meshes, the weld of a collapsed
// selected edge with its neighbours' weights carried over, the chain
// extension across a short bridge, and every allocation refused in turn.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../offsets/offsets_fixture.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/bevel.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "support/alloc_failure.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

constexpr float kSliver = 1e-7f;

// Three quads along x, the middle one a sliver of width 1e-7: the weld
// folds its two short edges away.
void Mesh_sliver_strip(Geometry* g) {
  const float xs[4] = {0.0f, 1.0f, 1.0f + kSliver, 2.0f};
  std::vector<Vec3> pts;
  for (float y : {0.0f, 1.0f}) {
    for (float x : xs) pts.push_back(Vec3{x, y, 0.0f});
  }
  test::Mesh_set(g, pts, {{0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}});
}

struct Remapped {
  Vec3d a, b;
  float weight;
};

std::vector<Remapped> remapped(Geometry* g, const IntArray& edges, const FloatArray& weights) {
  EdgeTopology* t = Geometry_edge_topology(g);
  std::vector<Remapped> out;
  for (uint64_t i = 0; i < edges.count; ++i) {
    uint32_t p = 0, q = 0;
    EdgeTopology_edge_points(t, static_cast<uint32_t>(edges.data[i]), &p, &q);
    const VectorArray& v = g->positions;
    Vec3d a{v.x.data[p], v.y.data[p], v.z.data[p]}, b{v.x.data[q], v.y.data[q], v.z.data[q]};
    if (a.x > b.x) std::swap(a, b);
    out.push_back(Remapped{a, b, weights.data[edges.data[i]]});
  }
  return out;
}

struct Outputs {
  IntArray edges{};
  FloatArray weights{};
  ~Outputs() {
    Heap_free(edges.data);
    Heap_free(weights.data);
  }
};

TEST(BevelRepair, MeshWithoutDegenerateFaceIsLeftAlone) {
  test::Mesh mesh;
  test::Mesh_unit_cube(mesh.get());
  std::vector<int32_t> all = test::All_edges(mesh.get());
  const test::MeshState before = test::MeshState_of(mesh.get());
  const IntArray view = test::IntArray_view(all);
  const BevelOptions o = test::Bevel_options(0.1f);
  Outputs out;
  testing::internal::CaptureStderr();
  EXPECT_EQ(BevelRepair_degenerate(mesh.get(), &view, &o, &out.edges, &out.weights), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(test::MeshState_of(mesh.get()), before);
  EXPECT_EQ(out.edges.count, 0u);
  EXPECT_EQ(out.weights.count, 0u);
}

TEST(BevelRepair, RefusesZeroWidthAndEmptyMeshes) {
  test::Mesh mesh;
  Mesh_sliver_strip(mesh.get());
  std::vector<int32_t> sel = {0};
  const IntArray view = test::IntArray_view(sel);
  Outputs out;
  for (float width : {0.0f, -1.0f, std::nanf("")}) {
    const BevelOptions o = test::Bevel_options(width);
    EXPECT_EQ(BevelRepair_degenerate(mesh.get(), &view, &o, &out.edges, &out.weights), 0) << width;
  }
  test::Mesh empty;
  const BevelOptions o = test::Bevel_options(0.1f);
  EXPECT_EQ(BevelRepair_degenerate(empty.get(), &view, &o, &out.edges, &out.weights), 0);
  EXPECT_EQ(mesh->positions.count, 8u);
}

// The selected chain along y = 0 runs through the sliver: its short edge
// collapses and leaves the selection, the two long edges keep their weights.
TEST(BevelRepair, CollapsedSelectedEdgeDropsOutAndWeightsFollow) {
  test::Mesh mesh;
  Mesh_sliver_strip(mesh.get());
  const int32_t e01 = test::Edge_of(mesh.get(), 0, 1), e12 = test::Edge_of(mesh.get(), 1, 2),
                e23 = test::Edge_of(mesh.get(), 2, 3);
  std::vector<float> w(Geometry_edge_topology(mesh.get())->edge_count, 9.0f);
  w[e01] = 0.5f, w[e12] = 0.25f, w[e23] = 0.75f;
  FloatArray weights{w.data(), w.size(), w.size()};
  BevelOptions o = test::Bevel_options(0.1f);
  o.edge_weights = &weights;
  std::vector<int32_t> sel = {e01, e12, e23};
  const IntArray view = test::IntArray_view(sel);
  Outputs out;
  ASSERT_EQ(BevelRepair_degenerate(mesh.get(), &view, &o, &out.edges, &out.weights), 1);
  EXPECT_EQ(mesh->positions.count, 6u);
  EXPECT_EQ(mesh->face_offsets.count, 3u);
  EXPECT_EQ(out.weights.count, Geometry_edge_topology(mesh.get())->edge_count);
  const std::vector<Remapped> r = remapped(mesh.get(), out.edges, out.weights);
  ASSERT_EQ(r.size(), 2u);
  const double expect_x[2][2] = {{0, 1}, {1, 2}};
  const float expect_w[2] = {0.5f, 0.75f};
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(r[i].a.x, expect_x[i][0], 1e-6);
    EXPECT_NEAR(r[i].b.x, expect_x[i][1], 1e-6);
    EXPECT_EQ(r[i].a.y, 0.0);
    EXPECT_EQ(r[i].b.y, 0.0);
    EXPECT_EQ(r[i].weight, expect_w[i]);
  }
  // Every other edge of the repaired mesh has weight 1.
  int ones = 0;
  for (uint64_t i = 0; i < out.weights.count; ++i) ones += out.weights.data[i] == 1.0f;
  EXPECT_EQ(ones, static_cast<int>(out.weights.count) - 2);
}

// A flat 3 x 2 grid whose middle column is 0.04 wide: the two selected
// interior edges on y = 1 end at the short edge between them, which is
// below half the width 0.1 and is added with the weight of the edge it
// continues. Edges across the chain are neither short nor sharp.
TEST(BevelRepair, ExtensionBridgesShortGapBetweenChainEnds) {
  const float xs[4] = {0.0f, 1.0f, 1.04f, 2.04f};
  std::vector<Vec3> pts;
  for (float y : {0.0f, 1.0f, 2.0f}) {
    for (float x : xs) pts.push_back(Vec3{x, y, 0.0f});
  }
  test::FaceList faces;
  for (uint32_t j = 0; j < 2; ++j) {
    for (uint32_t i = 0; i < 3; ++i) faces.push_back({4 * j + i, 4 * j + i + 1, 4 * j + i + 5, 4 * j + i + 4});
  }
  test::Mesh mesh;
  test::Mesh_set(mesh.get(), pts, faces);
  EdgeTopology* t = Geometry_edge_topology(mesh.get());
  const int32_t left = test::Edge_of(mesh.get(), 4, 5), gap = test::Edge_of(mesh.get(), 5, 6),
                right = test::Edge_of(mesh.get(), 6, 7);
  Outputs out;
  ASSERT_TRUE(FloatArray_resize_fill(&out.weights, t->edge_count, 1.0f));
  for (int32_t e : {left, right}) ASSERT_TRUE(IntArray_push(&out.edges, e));
  out.weights.data[left] = 0.3f;
  out.weights.data[right] = 0.6f;

  struct Case {
    float width;
    bool bridged;
  };
  for (const Case c : {Case{0.1f, true}, Case{0.07f, false}}) {
    out.edges.count = 2;
    out.weights.data[gap] = 1.0f;
    ASSERT_EQ(BevelRepair_extend_selection(mesh.get(), t, &out.edges, &out.weights, c.width), 1);
    if (c.bridged) {
      ASSERT_EQ(out.edges.count, 3u) << c.width;
      EXPECT_EQ(out.edges.data[2], gap);
      EXPECT_EQ(out.weights.data[gap], 0.3f);  // from the left edge, the first to reach it
    } else {
      EXPECT_EQ(out.edges.count, 2u) << c.width;
      EXPECT_EQ(out.weights.data[gap], 1.0f);
    }
  }
}

// Every allocation of the repair refused in turn: each round ends with the
// repaired mesh and the full remapped selection, or 0 and the input exactly
// as it was.
TEST(BevelRepair, RefusedAllocationLeavesInputOrFullResult) {
  test::Mesh reference;
  Mesh_sliver_strip(reference.get());
  std::vector<int32_t> sel = {test::Edge_of(reference.get(), 0, 1), test::Edge_of(reference.get(), 1, 2),
                              test::Edge_of(reference.get(), 2, 3)};
  const IntArray view = test::IntArray_view(sel);
  const BevelOptions o = test::Bevel_options(0.1f);
  Outputs full;
  ASSERT_EQ(BevelRepair_degenerate(reference.get(), &view, &o, &full.edges, &full.weights), 1);
  const test::MeshState repaired = test::MeshState_of(reference.get());
  const std::vector<int32_t> full_edges(full.edges.data, full.edges.data + full.edges.count);

  int failures = 0;
  for (uint64_t n = 1;; ++n) {
    test::Mesh mesh;
    Mesh_sliver_strip(mesh.get());
    ASSERT_NE(Geometry_edge_topology(mesh.get()), nullptr);
    const test::MeshState input = test::MeshState_of(mesh.get());
    Outputs out;
    int32_t result = 0;
    bool refused = false;
    {
      test::HeapFailScope scope(n);
      result = BevelRepair_degenerate(mesh.get(), &view, &o, &out.edges, &out.weights);
      refused = scope.refused();
    }
    if (!refused) {
      EXPECT_EQ(result, 1);
      break;
    }
    if (result) {
      EXPECT_EQ(test::MeshState_of(mesh.get()), repaired) << "round " << n;
      EXPECT_EQ(std::vector<int32_t>(out.edges.data, out.edges.data + out.edges.count), full_edges) << n;
    } else {
      ++failures;
      EXPECT_EQ(test::MeshState_of(mesh.get()), input)
          << "round " << n << ":" << test::MeshState_difference(test::MeshState_of(mesh.get()), input);
    }
    EXPECT_TRUE(test::Mesh_caches_valid(mesh.get())) << n;
    ASSERT_LT(n, 10000u);
  }
  EXPECT_GT(failures, 0);
}

// A repair given a place for the mesh as it was hands the caller's mesh
// over whole, and leaves it empty when there is nothing to repair.
TEST(BevelRepair, HandsBackTheMeshAsItWas) {
  test::Mesh mesh;
  Mesh_sliver_strip(mesh.get());
  const test::MeshState input = test::MeshState_of(mesh.get());
  std::vector<int32_t> sel = {test::Edge_of(mesh.get(), 0, 1)};
  const IntArray view = test::IntArray_view(sel);
  const BevelOptions o = test::Bevel_options(0.1f);
  Outputs out;
  test::Mesh original;
  ASSERT_EQ(BevelRepair_degenerate(mesh.get(), &view, &o, &out.edges, &out.weights, original.get()), 1);
  EXPECT_EQ(test::MeshState_of(original.get()), input);
  EXPECT_EQ(mesh->positions.count, 6u);

  test::Mesh cube, untouched;
  test::Mesh_unit_cube(cube.get());
  std::vector<int32_t> edge = {0};
  const IntArray one = test::IntArray_view(edge);
  Outputs none;
  EXPECT_EQ(BevelRepair_degenerate(cube.get(), &one, &o, &none.edges, &none.weights, untouched.get()), 0);
  EXPECT_EQ(untouched->positions.count, 0u);
}

// Run by itself with BRIM_BEVEL_DEBUG set: the sliver strip welds two
// points into their neighbours and loses the sliver face.
TEST(BevelRepairDebug, ReportsTheRepairCounts) {
  if (!Os_env_is_set("BRIM_BEVEL_DEBUG")) GTEST_SKIP() << "needs BRIM_BEVEL_DEBUG";
  test::Mesh mesh;
  Mesh_sliver_strip(mesh.get());
  std::vector<int32_t> sel = {test::Edge_of(mesh.get(), 0, 1)};
  const IntArray view = test::IntArray_view(sel);
  const BevelOptions o = test::Bevel_options(0.1f);
  Outputs out;
  testing::internal::CaptureStderr();
  ASSERT_EQ(BevelRepair_degenerate(mesh.get(), &view, &o, &out.edges, &out.weights), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "bevel: repaired degenerate input (welded 2, collapsed 0 edges, removed 1 faces)\n");
}

}  // namespace
}  // namespace brim
