// The driver's set-up run alone: option checks, selection, face normals and
// the offset width across each edge, on small meshes whose answers follow
// from their angles.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/bevel.h"
#include "support/alloc_failure.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

BevelOptions plain(float width) {
  BevelOptions o{};
  o.width = width;
  o.segments = 1;
  o.profile = 0.5f;
  o.boundary = 1;
  o.clamp = 1;
  return o;
}

int32_t edge_of(Geometry* g, uint32_t a, uint32_t b) {
  const EdgeTopology* t = Geometry_edge_topology(g);
  for (uint32_t e = 0; e < t->edge_count; ++e) {
    uint32_t p = 0, q = 0;
    EdgeTopology_edge_points(t, e, &p, &q);
    if ((p == a && q == b) || (p == b && q == a)) return static_cast<int32_t>(e);
  }
  return -1;
}

struct Picked {
  uint32_t edge;
  float width;
  uint8_t flat;
  bool active;
  uint32_t face_a, face_b;
};

struct Selection {
  bool set_up = false;
  bool selected = false;
  std::vector<Picked> records;
  uint32_t segments = 0;
  int32_t nonuniform = -1;
  std::vector<float> profile_t;
};

Selection select(Geometry* g, std::vector<int32_t> edges, const BevelOptions& o, double scale = 1.0,
                 const Vector2Array* table = nullptr) {
  Selection out;
  BevelState s{};
  const IntArray list = test::IntArray_view(edges);
  out.set_up = BevelDriver_setup(&s, g, &o, &list, table);
  if (out.set_up) {
    out.segments = s.segments;
    out.nonuniform = s.profile_nonuniform;
    out.profile_t.assign(s.profile_t, s.profile_t + s.segments + 1);
    EXPECT_EQ(BevelDriver_mesh_arrays(&s), 1);
    out.selected = BevelDriver_select(&s, &list, &o);
    if (out.selected) {
      EXPECT_EQ(BevelDriver_face_normals(&s), 1);
      BevelDriver_edge_widths(&s, scale);
    }
    for (uint32_t i = 0; i < s.bevel_edge_count; ++i) {
      const BevelEdgeRecord& r = s.bevel_edges[i];
      out.records.push_back({r.edge, r.width, r.flat, BevelState_active(&s, i), r.face_a, r.face_b});
    }
  }
  BevelDriver_finish(&s, kBevelFinished);
  return out;
}

TEST(BevelSelect, CubeEdgesTakeWidthOverRootTwo) {
  test::Mesh m;
  test::Mesh_unit_cube(m.get());
  std::vector<int32_t> all;
  for (int32_t e = 0; e < 12; ++e) all.push_back(e);
  const Selection s = select(m.get(), all, plain(0.1f));
  ASSERT_EQ(s.records.size(), 12u);
  for (const Picked& p : s.records) {
    EXPECT_TRUE(p.active);
    EXPECT_NEAR(p.width, 0.1 / std::sqrt(2.0), 1e-7);
    EXPECT_EQ(p.flat, 0);
    EXPECT_NE(p.face_a, p.face_b);
  }
  // The scale multiplies the working width.
  const Selection half = select(m.get(), {3}, plain(0.1f), 0.5);
  EXPECT_NEAR(half.records[0].width, 0.05 / std::sqrt(2.0), 1e-7);
}

TEST(BevelSelect, CoplanarAndBoundaryEdgesTakeHalfTheWidth) {
  test::Mesh m;
  test::Mesh_grid(m.get(), 2, 1, false);  // points 0..2 bottom row, 3..5 top
  const int32_t inner = edge_of(m.get(), 1, 4), outer = edge_of(m.get(), 0, 1);
  const Selection s = select(m.get(), {inner, outer}, plain(0.2f));
  ASSERT_EQ(s.records.size(), 2u);
  for (const Picked& p : s.records) {
    EXPECT_TRUE(p.active);
    EXPECT_FLOAT_EQ(p.width, 0.1f);
    EXPECT_EQ(p.flat, 1);
  }
  EXPECT_EQ(s.records[1].face_b, kBevelNone);  // one face only
}

TEST(BevelSelect, FoldedFacesTakeAHundredthOfTheWidth) {
  test::Mesh m;
  test::Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5f, 1, 0}}, {{0, 1, 2}, {1, 0, 3}});
  const Selection s = select(m.get(), {edge_of(m.get(), 0, 1)}, plain(0.5f));
  ASSERT_EQ(s.records.size(), 1u);
  EXPECT_TRUE(s.records[0].active);
  EXPECT_FLOAT_EQ(s.records[0].width, 0.005f);
  EXPECT_EQ(s.records[0].flat, 0);
}

TEST(BevelSelect, ListFiltering) {
  test::Mesh m;
  test::Mesh_unit_cube(m.get());
  // Out of range, negative and repeated entries give one record per edge.
  const Selection s = select(m.get(), {5, 12, -1, 5, 7, 5}, plain(0.1f));
  ASSERT_EQ(s.records.size(), 2u);
  EXPECT_EQ(s.records[0].edge, 5u);
  EXPECT_EQ(s.records[1].edge, 7u);

  // Faces running the edge the same way: found, then dropped.
  test::Mesh same;
  test::Mesh_set(same.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}}, {{0, 1, 2}, {0, 1, 3}});
  const Selection d = select(same.get(), {edge_of(same.get(), 0, 1)}, plain(0.1f));
  ASSERT_EQ(d.records.size(), 1u);
  EXPECT_FALSE(d.records[0].active);

  // Boundary edges without `boundary`: nothing selected.
  test::Mesh grid;
  test::Mesh_grid(grid.get(), 2, 1, false);
  BevelOptions no_boundary = plain(0.1f);
  no_boundary.boundary = 0;
  EXPECT_FALSE(select(grid.get(), {edge_of(grid.get(), 0, 1), edge_of(grid.get(), 2, 5)}, no_boundary).selected);
  EXPECT_EQ(select(grid.get(), {edge_of(grid.get(), 0, 1), edge_of(grid.get(), 1, 4)}, no_boundary).records.size(),
            1u);
}

TEST(BevelSelect, WeightsScaleOrDropTheEdge) {
  test::Mesh m;
  test::Mesh_unit_cube(m.get());
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> w{2.0f, 0.0f, -1.0f, inf, std::nanf(""), 1e30f};
  FloatArray weights{w.data(), w.size(), w.size()};
  BevelOptions o = plain(1e10f);
  o.edge_weights = &weights;
  // Edge 5 lies past the weights: the plain width.
  const Selection s = select(m.get(), {0, 1, 2, 3, 4, 5, 6}, o);
  ASSERT_EQ(s.records.size(), 2u);
  EXPECT_EQ(s.records[0].edge, 0u);
  EXPECT_NEAR(s.records[0].width, 2e10 / std::sqrt(2.0), 2e3);
  EXPECT_EQ(s.records[1].edge, 6u);
  // 1e10 * 1e30 overflows the float: dropped like the zero, negative and NaN weights.
}

TEST(BevelSelect, OptionChecks) {
  test::Mesh m;
  test::Mesh_unit_cube(m.get());
  BevelOptions o = plain(0.1f);
  o.segments = 200;
  EXPECT_EQ(select(m.get(), {0}, o).segments, 128u);
  o.segments = 0;
  EXPECT_EQ(select(m.get(), {0}, o).segments, 1u);
  for (float bad : {0.0f, -1.0f, std::nanf(""), std::numeric_limits<float>::infinity()}) {
    EXPECT_FALSE(select(m.get(), {0}, plain(bad)).set_up) << bad;
  }
  EXPECT_FALSE(select(m.get(), {}, plain(0.1f)).set_up);
  test::Mesh empty;
  EXPECT_FALSE(select(empty.get(), {0}, plain(0.1f)).set_up);
}

TEST(BevelSelect, ProfileTableThatDoesNotRiseRevertsToUniform) {
  test::Mesh m;
  test::Mesh_unit_cube(m.get());
  BevelOptions o = plain(0.1f);
  o.segments = 4;
  // y = x^2: rises strictly, reshapes the samples.
  std::vector<float> x{0.0f, 0.25f, 0.5f, 0.75f, 1.0f}, y{0.0f, 0.0625f, 0.25f, 0.5625f, 1.0f};
  Vector2Array t{5, {x.data(), 5, 5}, {y.data(), 5, 5}};
  Selection s = select(m.get(), {0}, o, 1.0, &t);
  EXPECT_EQ(s.nonuniform, 1);
  EXPECT_FLOAT_EQ(s.profile_t[2], 0.25f);
  // A step of 1e-6 or less anywhere: uniform again.
  std::vector<float> flat{0.0f, 0.3f, 0.3f + 1e-7f, 0.6f, 1.0f};
  Vector2Array f{5, {x.data(), 5, 5}, {flat.data(), 5, 5}};
  s = select(m.get(), {0}, o, 1.0, &f);
  EXPECT_EQ(s.nonuniform, 0);
  for (int i = 0; i <= 4; ++i) EXPECT_FLOAT_EQ(s.profile_t[i], i / 4.0f);
  // Non-finite entries keep their uniform value; out-of-range ones clamp.
  std::vector<float> odd{0.0f, std::nanf(""), 0.6f, 7.0f, 1.0f};
  Vector2Array n{5, {x.data(), 5, 5}, {odd.data(), 5, 5}};
  s = select(m.get(), {0}, o, 1.0, &n);
  // 0.75 -> 7 clamps to 1, equal to the end: no rise, uniform.
  EXPECT_EQ(s.nonuniform, 0);
}

// Every refusal leaves the mesh as it was, or, when it came after the
// commit had all it needed, the whole bevel; the driver answers 1. A carve
// run with the border rebuild that a refusal stops answers 3 once the cut
// has run, or 0 before it, and leaves the mesh alone.
TEST(BevelSelect, RefusedAllocationsLeaveTheMeshIdenticalOrBevelled) {
  for (int32_t mode : {kBevelModeProbe, kBevelModeUncarved, kBevelModeCarveBorder}) {
    std::vector<int32_t> edges{0, 1, 2, 3};
    const IntArray list = test::IntArray_view(edges);
    const BevelOptions o = plain(0.1f);
    test::Mesh reference;
    test::Mesh_unit_cube(reference.get());
    test::Mesh_dress(reference.get(), true);
    const test::MeshState before = test::MeshState_of(reference.get());
    const int32_t want = Bevel_run(reference.get(), &list, &o, nullptr, nullptr, mode, 1.0, nullptr, nullptr);
    const bool carve = mode == kBevelModeCarveBorder;
    ASSERT_EQ(want, kBevelFinished) << "mode " << mode;
    const test::MeshState bevelled = test::MeshState_of(reference.get());
    EXPECT_FALSE(bevelled == before) << "mode " << mode;
    for (uint64_t n = 1;; ++n) {
      test::Mesh m;
      test::Mesh_unit_cube(m.get());
      test::Mesh_dress(m.get(), true);
      bool refused;
      int32_t r;
      {
        test::HeapFailScope fail(n);
        r = Bevel_run(m.get(), &list, &o, nullptr, nullptr, mode, 1.0, nullptr, nullptr);
        refused = fail.refused();
      }
      EXPECT_TRUE(r == kBevelFinished || (carve && (r == kBevelCarveFailed || r == kBevelBorderFailed)))
          << "mode " << mode << " refusal " << n;
      const test::MeshState after = test::MeshState_of(m.get());
      if (refused) {
        EXPECT_TRUE(after == before || after == bevelled) << "mode " << mode << " refusal " << n;
      } else {
        EXPECT_EQ(after, bevelled) << "mode " << mode;
        break;
      }
    }
  }
}

}  // namespace
}  // namespace brim
