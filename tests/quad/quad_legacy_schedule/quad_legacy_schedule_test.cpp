// Level-0 set-up, random starts, constraint propagation, the sweep
// schedule and the level-0 normal smoothing and alignment constraints,
// against a sequentially stepped generator, closed forms and hand-made
// two-level hierarchies.
#include "quad/quad_legacy_schedule/quad_legacy_schedule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "quad/quad_legacy_mesh/quad_legacy_mesh_fixture.h"

namespace brim {
namespace {

using test::QuadTestMesh;
constexpr uint32_t kNone = kQuadFieldInvalid;

// The generator stepped one draw at a time from its published defaults.
struct SteppedPcg {
  uint64_t state = 0x853c49e6748fea9bULL;
  uint32_t next() {
    const uint64_t old = state;
    state = old * 0x5851f42d4c957f2dULL + 0xda3e39cb94b95bdbULL;
    const uint32_t x = static_cast<uint32_t>(((old >> 18) ^ old) >> 27);
    const uint32_t rot = static_cast<uint32_t>(old >> 59);
    return (x >> rot) | (x << ((32 - rot) & 31));
  }
  float next_float() {
    const uint32_t bits = (next() >> 9) | 0x3f800000u;
    float f;
    std::memcpy(&f, &bits, 4);
    return f - 1.0f;
  }
};

// A flat n x n grid of unit squares in z = 0, each split along a diagonal.
QuadTestMesh FlatGrid(uint32_t n) {
  std::vector<float> xyz;
  std::vector<uint32_t> tri;
  for (uint32_t j = 0; j <= n; ++j) {
    for (uint32_t i = 0; i <= n; ++i) xyz.insert(xyz.end(), {float(i), float(j), 0.0f});
  }
  auto id = [&](uint32_t i, uint32_t j) { return j * (n + 1) + i; };
  for (uint32_t j = 0; j < n; ++j) {
    for (uint32_t i = 0; i < n; ++i) {
      tri.insert(tri.end(), {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j), id(i + 1, j + 1), id(i, j + 1)});
    }
  }
  return test::QuadTestMesh_make(xyz, tri);
}

// Level 0 of a mesh moved in through the set-up operations, then built.
QuadFieldHierarchy Build(const QuadTestMesh& m, float scale, bool build = true) {
  QuadFieldHierarchy h = QuadFieldHierarchy_init();
  test::QuadTestTables t = test::QuadTestTables_build(m);
  QuadFieldHierarchy_set_adjacency(h, QuadField_build_adjacency(m.F, t.first_edge, t.opposite, t.is_non_manifold));
  QuadFieldMatrixf N, V = m.V;
  QuadField_smooth_normals(m.F, m.V, t.first_edge, t.opposite, t.is_non_manifold, N);
  QuadFieldVectorf A;
  QuadField_dual_areas(m.F, m.V, t.first_edge, t.opposite, t.is_non_manifold, A);
  QuadFieldMatrixu F = m.F;
  QuadFieldHierarchy_set_faces(h, F);
  QuadFieldHierarchy_set_positions(h, V);
  QuadFieldHierarchy_set_normals(h, N);
  QuadFieldHierarchy_set_areas(h, A);
  QuadFieldHierarchy_set_opposites(h, t.opposite);
  h.scale = scale;
  if (build) QuadFieldHierarchy_build(h);
  return h;
}

bool SameBits(const QuadFieldMatrixf& a, const QuadFieldMatrixf& b) {
  return a.rows() == b.rows() && a.cols() == b.cols() &&
         std::memcmp(a.data(), b.data(), sizeof(float) * static_cast<size_t>(a.size())) == 0;
}

TEST(QuadLegacySchedule, SetUpMovesPositionsAndExchangesFaces) {
  const QuadTestMesh m = FlatGrid(2);
  QuadFieldHierarchy h = QuadFieldHierarchy_init();
  h.V.resize(3);  // stale levels go
  QuadFieldMatrixf V = m.V;
  QuadFieldHierarchy_set_positions(h, V);
  EXPECT_EQ(V.size(), 0);
  ASSERT_EQ(h.V.size(), 1u);
  EXPECT_EQ(QuadFieldHierarchy_vertex_count(h, 0), 9u);
  QuadFieldVectorf A = QuadFieldVectorf::Constant(9, 2.0f);
  QuadFieldHierarchy_set_areas(h, A);
  EXPECT_EQ(A.size(), 9);  // copied, kept
  QuadFieldMatrixu F = m.F;
  h.F.resize(3, 1);
  h.F.setConstant(7);
  QuadFieldHierarchy_set_faces(h, F);
  EXPECT_EQ(h.F, m.F);
  ASSERT_EQ(F.cols(), 1);
  EXPECT_EQ(F(0, 0), 7u);
}

// On a flat grid every frame is s = x, t = y, so the starts are closed
// forms of the stepped generator's draws.
TEST(QuadLegacySchedule, RandomStartsFollowTheSteppedGenerator) {
  QuadFieldHierarchy h = Build(FlatGrid(4), 0.5f);
  QuadFieldHierarchy_reset_solution(h);
  ASSERT_EQ(h.Q.size(), h.V.size());
  const QuadFieldMatrixf &Q = h.Q[0], &O = h.O[0], &V = h.V[0];
  SteppedPcg orientation, position;
  for (uint32_t i = 0; i < 25; ++i) {
    const float u = orientation.next_float();
    const float angle = static_cast<float>(static_cast<double>(2.0f * u) * M_PI);
    EXPECT_EQ(Q(0, i), std::cos(angle)) << i;
    EXPECT_EQ(Q(1, i), std::sin(angle)) << i;
    EXPECT_EQ(Q(2, i), 0.0f);
    const float x = 2.0f * position.next_float() - 1.0f, y = 2.0f * position.next_float() - 1.0f;
    EXPECT_EQ(O(0, i), V(0, i) + x * 0.5f) << i;
    EXPECT_EQ(O(1, i), V(1, i) + y * 0.5f) << i;
    EXPECT_EQ(O(2, i), 0.0f);
  }
  EXPECT_EQ(h.sweep_variant, 0);
}

TEST(QuadLegacySchedule, RandomStartsIdenticalAtAnySplitAndWidthWorkerCount) {
  QuadFieldHierarchy h = Build(test::QuadTestMesh_torus(24, 12), 0.1f);
  QuadFieldHierarchy_reset_solution(h);
  const QuadFieldMatrixf Q0 = h.Q[0], O0 = h.O[0];
  const std::vector<QuadFieldMatrixf> all_Q = h.Q, all_O = h.O;
  h.sweep_variant = 3;
  QuadFieldHierarchy_reset_solution(h);  // twice: identical
  EXPECT_EQ(h.sweep_variant, 0);
  for (size_t l = 0; l < h.Q.size(); ++l) {
    EXPECT_TRUE(SameBits(h.Q[l], all_Q[l])) << l;
    EXPECT_TRUE(SameBits(h.O[l], all_O[l])) << l;
  }
  {
    quad_parallel::WidthScope wide(8);
    QuadFieldHierarchy_reset_solution(h);
  }
  for (size_t l = 0; l < h.Q.size(); ++l) {
    EXPECT_TRUE(SameBits(h.Q[l], all_Q[l])) << l;
    EXPECT_TRUE(SameBits(h.O[l], all_O[l])) << l;
  }
  const uint32_t n = h.vertex_count(0);
  for (uint32_t cut : {1u, 7u, 100u, n - 1}) {
    QuadFieldMatrixf Q(3, n), O(3, n);
    QuadField_init_random_orientation_range(h.N[0], Q, quad_parallel::blocked_range(cut, n));
    QuadField_init_random_orientation_range(h.N[0], Q, quad_parallel::blocked_range(0, cut));
    QuadField_init_random_position_range(h.N[0], h.V[0], O, h.scale, quad_parallel::blocked_range(cut, n));
    QuadField_init_random_position_range(h.N[0], h.V[0], O, h.scale, quad_parallel::blocked_range(0, cut));
    EXPECT_TRUE(SameBits(Q, Q0)) << cut;
    EXPECT_TRUE(SameBits(O, O0)) << cut;
  }
}

// ------------------------------------------------------------ propagation

struct Child {
  float qw, ow;
  QuadFieldVec3 q, o;
};

// Two fine vertices in z = 0 (normals +z) under one coarse vertex at
// height 0 with normal +z; the second child may be missing.
QuadFieldHierarchy TwoLevels(const Child& c0, const Child* c1) {
  QuadFieldHierarchy h = QuadFieldHierarchy_init();
  h.scale = 1.0f;
  h.V = {QuadFieldMatrixf(3, 2), QuadFieldMatrixf(3, 1)};
  h.N = h.V;
  h.V[0] << 0, 1, 0, 0, 0, 0;
  h.V[1] << 0.5f, 0, 0;
  for (auto& N : h.N) N.row(2).setOnes(), N.row(0).setZero(), N.row(1).setZero();
  h.graphs.resize(2);
  h.coarse_to_fine = {QuadFieldMatrixu(2, 1)};
  h.coarse_to_fine[0] << 0, (c1 ? 1u : kNone);
  h.orientation_targets = {QuadFieldMatrixf::Zero(3, 2), QuadFieldMatrixf::Constant(3, 1, 9.0f)};
  h.position_targets = h.orientation_targets;
  h.orientation_weights = {QuadFieldVectorf::Zero(2), QuadFieldVectorf::Constant(1, 9.0f)};
  h.position_weights = h.orientation_weights;
  const Child* children[2] = {&c0, c1};
  for (int i = 0; i < 2; ++i) {
    if (!children[i]) continue;
    h.orientation_weights[0](i) = children[i]->qw;
    h.position_weights[0](i) = children[i]->ow;
    for (int k = 0; k < 3; ++k) {
      h.orientation_targets[0](k, i) = children[i]->q[k];
      h.position_targets[0](k, i) = children[i]->o[k];
    }
  }
  return h;
}

QuadFieldVec3 ColOf(const QuadFieldMatrixf& M, int i) { return {{M(0, i), M(1, i), M(2, i)}}; }

TEST(QuadLegacySchedule, PropagationMergesChildren) {
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    Child c0;
    bool has_c1;
    Child c1;
    float qw, ow;     // coarse weights
    QuadFieldVec3 q;  // coarse targets (checked when finite)
    QuadFieldVec3 o;
  };
  const Case cases[] = {
      // a lone child is copied, then projected and normalised
      {"lone child", {2.0f, 3.0f, {{0, 3, 4}}, {{1, 2, 5}}}, false, {}, 1.0f, 1.0f, {{0, 1, 0}}, {{1, 2, 0}}},
      // only the second child set
      {"second only", {0, 0, {{1, 0, 0}}, {{0, 0, 0}}}, true, {1.0f, 0.5f, {{0, 1, 0}}, {{2, 1, 1}}}, 1.0f, 1.0f,
       {{0, 1, 0}}, {{2, 1, 0}}},
      // weights 1 + 1 give 1; agreeing directions stay; positions on the same node
      {"both", {1, 1, {{1, 0, 0}}, {{0, 0, 0}}}, true, {1, 1, {{1, 0, 0}}, {{0, 0, 0}}}, 1.0f, 1.0f, {{1, 0, 0}},
       {{0, 0, 0}}},
      // no constrained child: zero targets, zero weights
      {"none", {0, 0, {{1, 0, 0}}, {{1, 1, 1}}}, true, {0, 0, {{1, 0, 0}}, {{1, 1, 1}}}, 0.0f, 0.0f, {{0, 0, 0}},
       {{0, 0, 0}}},
      // a negative weight is kept as it is
      {"negative", {-2.0f, -1.0f, {{1, 0, 0}}, {{0, 0, 0}}}, false, {}, -2.0f, -1.0f, {{1, 0, 0}}, {{0, 0, 0}}},
      // a target along the normal projects to zero and stays unnormalised
      {"vanishing", {1, 0, {{0, 0, 2}}, {{0, 0, 0}}}, false, {}, 1.0f, 0.0f, {{0, 0, 0}}, {{0, 0, 0}}},
      // a NaN weight takes part and stays NaN
      {"nan", {nan, 0, {{0, 1, 0}}, {{0, 0, 0}}}, false, {}, nan, 0.0f, {{0, 1, 0}}, {{0, 0, 0}}},
  };
  for (const Case& c : cases) {
    QuadFieldHierarchy h = TwoLevels(c.c0, c.has_c1 ? &c.c1 : nullptr);
    QuadFieldHierarchy_propagate_constraints(h, 4, 4);
    const float qw = h.orientation_weights[1](0), ow = h.position_weights[1](0);
    if (std::isnan(c.qw)) {
      EXPECT_TRUE(std::isnan(qw)) << c.name;
    } else {
      EXPECT_EQ(qw, c.qw) << c.name;
    }
    EXPECT_EQ(ow, c.ow) << c.name;
    const QuadFieldVec3 q = ColOf(h.orientation_targets[1], 0), o = ColOf(h.position_targets[1], 0);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(q[k], c.q[k], 1e-6f) << c.name << " q" << k;
      EXPECT_NEAR(o[k], c.o[k], 1e-6f) << c.name << " o" << k;
    }
  }
}

// Two perpendicular constraints agree up to a quarter turn: the weighted
// sum of the agreeing pair, normalised, whatever the weights' ratio.
TEST(QuadLegacySchedule, PropagationCombinesQuarterTurnedTargets) {
  const Child a{1.0f, 0.0f, {{1, 0, 0}}, {{0, 0, 0}}};
  const Child b{3.0f, 0.0f, {{0, 1, 0}}, {{0, 0, 0}}};
  QuadFieldHierarchy h = TwoLevels(a, &b);
  QuadFieldHierarchy_propagate_constraints(h, 4, 4);
  const QuadFieldVec3 q = ColOf(h.orientation_targets[1], 0);
  EXPECT_NEAR(std::fabs(q[0]) + std::fabs(q[1]), 1.0f, 1e-6f);
  EXPECT_NEAR(std::fabs(q[0] * q[1]), 0.0f, 1e-6f);  // one axis, not the diagonal
  EXPECT_EQ(h.orientation_weights[1](0), 1.0f);
}

TEST(QuadLegacySchedule, SymmetriesOutsideTheKernelsThrow) {
  const Child a{1.0f, 1.0f, {{1, 0, 0}}, {{0, 0, 0}}};
  QuadFieldHierarchy h = TwoLevels(a, nullptr);
  for (auto [r, p] : {std::pair{5, 4}, {4, 5}, {0, 0}, {3, 3}}) {
    try {
      QuadFieldHierarchy_propagate_constraints(h, r, p);
      ADD_FAILURE() << r << " " << p;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Unsupported symmetry!");
    }
  }
  for (auto [r, p] : {std::pair{2, 3}, {4, 4}, {6, 3}, {6, 4}}) EXPECT_NO_THROW(QuadFieldHierarchy_propagate_constraints(h, r, p));
  QuadFieldHierarchy empty = QuadFieldHierarchy_init();
  EXPECT_NO_THROW(QuadFieldHierarchy_propagate_constraints(empty, 4, 4));
}

// ------------------------------------------------------------ schedule

TEST(QuadLegacySchedule, ZeroIterationsMeanSixSweepsWorkerCount) {
  QuadFieldHierarchy base = Build(test::QuadTestMesh_torus(24, 12), 0.15f);
  QuadFieldHierarchy_reset_solution(base);
  QuadFieldHierarchy_clear_constraints(base);
  auto run = [&](uint32_t iterations, uint32_t width) {
    QuadFieldHierarchy h = Build(test::QuadTestMesh_torus(24, 12), 0.15f);
    QuadFieldHierarchy_reset_solution(h);
    QuadFieldHierarchy_clear_constraints(h);
    quad_parallel::WidthScope scope(width);
    QuadFieldHierarchy_optimize(h, QuadFieldKind::kOrientation, iterations);
    QuadFieldHierarchy_optimize(h, QuadFieldKind::kPosition, iterations);
    return std::pair{h.Q[0], h.O[0]};
  };
  const auto zero = run(0, 1), six = run(6, 1), five = run(5, 1), wide = run(0, 8);
  EXPECT_TRUE(SameBits(zero.first, six.first));
  EXPECT_TRUE(SameBits(zero.second, six.second));
  EXPECT_FALSE(SameBits(zero.first, five.first));
  EXPECT_TRUE(SameBits(zero.first, wide.first));
  EXPECT_TRUE(SameBits(zero.second, wide.second));
  // the fields moved away from their random starts
  EXPECT_FALSE(SameBits(zero.first, base.Q[0]));
}

// ------------------------------------------------------------ normal smoothing

QuadFieldAdjacency Graph(const std::vector<std::vector<uint32_t>>& rows) {
  uint64_t total = 0;
  for (auto& r : rows) total += r.size();
  QuadFieldAdjacency g;
  g.vertex_count = static_cast<uint32_t>(rows.size());
  g.rows.reset(new QuadFieldLink*[rows.size() + 1]);
  g.links.reset(new QuadFieldLink[total]);
  QuadFieldLink* at = g.links.get();
  for (size_t v = 0; v < rows.size(); ++v) {
    g.rows[v] = at;
    for (uint32_t id : rows[v]) *at++ = {id, 1.0f, 0};
  }
  g.rows[rows.size()] = at;
  return g;
}

TEST(QuadLegacySchedule, NormalSmoothingSkipsCreasesAndAwayFacingNeighbours) {
  QuadFieldHierarchy h = QuadFieldHierarchy_init();
  // 0 links 1 (tilted) and 2 (facing away); 1 links 0; 2 links 1 only
  // facing away; 3 is a crease vertex linked to 1.
  QuadFieldHierarchy_set_adjacency(h, Graph({{1, 2}, {0}, {3}, {1}}));
  QuadFieldMatrixf N(3, 4);
  N << 0, 0.6f, 0, 1, 0, 0, 0, 0, 1, 0.8f, -1, 0;
  QuadFieldHierarchy_set_normals(h, N);
  QuadField_smooth_field_normals(h, {3});
  const QuadFieldMatrixf& M = h.N[0];
  // vertex 0: w = 0.8 for 1, 0 for 2: m = n0 + n1
  auto expect_unit = [&](int v, double x, double y, double z) {
    const double len = std::sqrt(x * x + y * y + z * z);
    EXPECT_NEAR(M(0, v), x / len, 1e-6) << v;
    EXPECT_NEAR(M(1, v), y / len, 1e-6) << v;
    EXPECT_NEAR(M(2, v), z / len, 1e-6) << v;
  };
  expect_unit(0, 0.6, 0, 1.8);
  expect_unit(1, 0.6, 0, 1.8);  // reads the old normal of 0, not its new one
  expect_unit(2, 0, 0, -1);     // only neighbour faces away
  expect_unit(3, 1, 0, 0);      // crease
}

// ------------------------------------------------------------ alignment

TEST(QuadLegacySchedule, FlatGridBoundaryAndCornersAreConstrained) {
  QuadFieldHierarchy h = Build(FlatGrid(3), 1.0f);
  QuadFieldHierarchy_clear_constraints(h);
  std::set<uint32_t> creases;
  QuadField_set_alignment_constraints(h, creases, {}, true);
  EXPECT_TRUE(creases.empty());
  for (uint32_t v = 0; v < 16; ++v) {
    const uint32_t i = v % 4, j = v / 4;
    const bool on_x_side = j == 0 || j == 3, on_y_side = i == 0 || i == 3;
    const float qw = h.orientation_weights[0](v);
    if (!on_x_side && !on_y_side) {
      EXPECT_EQ(qw, 0.0f) << v;
      EXPECT_EQ(h.position_weights[0](v), 0.0f) << v;
      continue;
    }
    EXPECT_EQ(qw, 1.0f) << v;
    EXPECT_EQ(h.position_weights[0](v), 1.0f) << v;
    const QuadFieldVec3 q = ColOf(h.orientation_targets[0], v);
    // along its boundary side (corners: along either side, up to 4-fold)
    if (on_x_side && !on_y_side) EXPECT_NEAR(std::fabs(q[0]), 1.0f, 1e-6f) << v;
    if (on_y_side && !on_x_side) EXPECT_NEAR(std::fabs(q[1]), 1.0f, 1e-6f) << v;
    EXPECT_NEAR(std::fabs(q[0]) + std::fabs(q[1]), 1.0f, 1e-6f) << v;
    EXPECT_EQ(ColOf(h.position_targets[0], v)[0], h.V[0](0, v));
    EXPECT_EQ(ColOf(h.position_targets[0], v)[1], h.V[0](1, v));
  }
}

// Corner 0 of the triangle sees its two unit-length boundary edges at
// 45 degrees: their 4-fold directions cancel. Corner 1 sits at 67.5 degrees.
TEST(QuadLegacySchedule, FortyFiveDegreeCornerStaysUnconstrained) {
  const float c = static_cast<float>(std::sqrt(0.5));
  QuadFieldHierarchy h = Build(test::QuadTestMesh_make({0, 0, 0, 1, 0, 0, c, c, 0}, {0, 1, 2}), 1.0f);
  QuadFieldHierarchy_clear_constraints(h);
  std::set<uint32_t> creases;
  QuadField_set_alignment_constraints(h, creases, {}, true);
  EXPECT_EQ(h.orientation_weights[0](0), 0.0f);
  EXPECT_EQ(h.position_weights[0](0), 0.0f);
  const QuadFieldVec3 o = ColOf(h.position_targets[0], 0);  // point still set
  EXPECT_EQ(o[0], 0.0f);
  EXPECT_EQ(o[1], 0.0f);
  EXPECT_EQ(o[2], 0.0f);
  EXPECT_EQ(h.orientation_weights[0](1), 1.0f);
}

TEST(QuadLegacySchedule, FlaggedEdgesJoinTheCreaseSet) {
  // a closed torus has no boundary: only flagged edges constrain
  const QuadTestMesh m = test::QuadTestMesh_torus(8, 6);
  QuadFieldHierarchy h = Build(m, 0.5f);
  QuadFieldHierarchy_clear_constraints(h);
  std::set<uint32_t> creases;
  QuadField_set_alignment_constraints(h, creases, {}, true);  // no boundary, no flags
  for (uint32_t v = 0; v < h.vertex_count(0); ++v) ASSERT_EQ(h.orientation_weights[0](v), 0.0f);
  QuadField_set_alignment_constraints(h, creases, {}, false);  // nothing at all
  EXPECT_TRUE(creases.empty());
  // a ring of edges around the tube at i = 0: vertices 0..5
  std::set<uint64_t> ring;
  for (uint32_t j = 0; j < 6; ++j) ring.insert(QuadField_edge_key(j, (j + 1) % 6));
  QuadField_set_alignment_constraints(h, creases, ring, false);
  EXPECT_EQ(creases, (std::set<uint32_t>{0, 1, 2, 3, 4, 5}));
  for (uint32_t v = 0; v < h.vertex_count(0); ++v) {
    EXPECT_EQ(h.orientation_weights[0](v), v < 6 ? 1.0f : 0.0f) << v;
  }
  // the target runs along the ring: orthogonal to the tube's axis direction (y at u = 0)
  for (uint32_t v = 0; v < 6; ++v) EXPECT_NEAR(h.orientation_targets[0](1, v), 0.0f, 1e-5f) << v;
}

TEST(QuadLegacySchedule, ZeroLengthFlaggedEdgeStillMarksItsEnds) {
  // vertices 1 and 3 coincide; the flagged edge 1-3 has no length
  QuadFieldHierarchy h = Build(test::QuadTestMesh_make({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0}, {0, 1, 2, 2, 1, 3}), 1.0f,
                               false);
  h.orientation_targets.resize(1);
  h.position_targets.resize(1);
  h.orientation_weights.resize(1);
  h.position_weights.resize(1);
  QuadFieldHierarchy_clear_constraints(h);
  std::set<uint32_t> creases;
  QuadField_set_alignment_constraints(h, creases, {QuadField_edge_key(1, 3)}, false);
  EXPECT_EQ(creases, (std::set<uint32_t>{1, 3}));
  for (uint32_t v = 0; v < 4; ++v) EXPECT_EQ(h.position_weights[0](v), 0.0f);
}

}  // namespace
}  // namespace brim
