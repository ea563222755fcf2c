// The micro-edge merge and its helpers: the segment grid against brute
// force, the solver against the residual, a cut-off cube corner merged to
// where its planes meet, refused allocations leaving everything as it was,
// and grids over tiny cells and far coordinates.
#include <cmath>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "carve2_field_fixture.h"
#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_geometry.h"
#include "meshops/bevel/carve2/carve2_grid.h"
#include "meshops/bevel/carve2/carve2_micro.h"
#include "meshops/bevel/carve2/carve2_pipeline.h"
#include "meshops/bevel/carve2/carve2_select.h"

namespace brim::test {
namespace {

// Projects p onto the line through a and b and clamps the parameter to [0, 1], so points past an
// end measure to that end. A segment of zero length has dd = 0, which would divide by zero; t = 0
// then gives the plain distance to a.
double SegmentDistance(const double* p, const double* a, const double* b) {
  double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  double t = dd > 0 ? ((p[0] - a[0]) * d[0] + (p[1] - a[1]) * d[1] + (p[2] - a[2]) * d[2]) / dd : 0;
  t = std::fmin(1, std::fmax(0, t));
  double r = 0;
  for (int i = 0; i < 3; ++i) r += (a[i] + t * d[i] - p[i]) * (a[i] + t * d[i] - p[i]);
  return std::sqrt(r);
}

// The contract checked here has two halves: within one cell of a segment the grid must return the
// exact minimum, and farther out it may return a larger distance or nothing at all, but never one
// below the true minimum.
TEST(Carve2SegmentGrid, NearestMatchesBruteForceWithinOneCell) {
  std::mt19937 rng(1380);
  // With offsets up to 0.05 per axis a segment is at most about 0.087 long, slightly more than the
  // cell of 0.08, so some segments have to be registered in several cells.
  std::uniform_real_distribution<double> u(0, 1), small(-0.05, 0.05);
  Carve2Mesh m{};
  std::vector<uint32_t> lo, hi;
  for (uint32_t i = 0; i < 300; ++i) {
    const double a[3] = {u(rng), u(rng), u(rng)};
    ASSERT_NE(Carve2Mesh_add_vertex(&m, a[0], a[1], a[2]), kCarve2None);
    ASSERT_NE(Carve2Mesh_add_vertex(&m, a[0] + small(rng), a[1] + small(rng), a[2] + small(rng)), kCarve2None);
    lo.push_back(2 * i);
    // The second vertex is added even when the segment doesn't use it, which keeps the numbering
    // 2i and 2i + 1 valid for the segments that follow.
    hi.push_back(i % 7 == 0 ? 2 * i : 2 * i + 1);  // some of zero length
  }
  const double cell = 0.08;
  Carve2SegmentGrid grid{};
  ASSERT_EQ(Carve2SegmentGrid_build(&m, lo.data(), hi.data(), 300, &grid, cell), 1);
  uint32_t near = 0;
  for (int q = 0; q < 10000; ++q) {
    // Queries run from -0.1 to 1.1 on each axis, so some fall outside the region the segments
    // fill.
    const double p[3] = {u(rng) * 1.2 - 0.1, u(rng) * 1.2 - 0.1, u(rng) * 1.2 - 0.1};
    double best = 1e300;
    for (uint32_t s = 0; s < 300; ++s)
      best = std::fmin(best, SegmentDistance(p, m.positions + 3 * lo[s], m.positions + 3 * hi[s]));
    // -2 is neither an index nor the -1 for no hit, so a call that leaves seg unwritten is caught
    // by the checks below.
    int32_t seg = -2;
    const double got = Carve2SegmentGrid_nearest(&m, lo.data(), hi.data(), &grid, p, &seg);
    if (best <= cell) {
      ++near;
      ASSERT_NEAR(got, best, 1e-15) << q;
      ASSERT_GE(seg, 0);
      // The returned index is judged by its distance and not compared with the brute-force index,
      // since two segments may be equally near.
      EXPECT_NEAR(SegmentDistance(p, m.positions + 3 * lo[seg], m.positions + 3 * hi[seg]), best, 1e-15);
    } else {
      EXPECT_GE(got, best) << q;
      if (got == 1e300) EXPECT_EQ(seg, -1);
    }
  }
  // Guards against a vacuous pass: the exact half of the contract must have been exercised by more
  // than a tenth of the queries.
  EXPECT_GT(near, 1000u);
  Carve2SegmentGrid_free(&grid);
  Carve2Mesh_free(&m);
}

TEST(Carve2SegmentGrid, CellNumbersStayInRange) {
  constexpr double kLimit = 4611686018427387904.0;
  EXPECT_EQ(Carve2_cell_coordinate(1.0, 1e-30), static_cast<int64_t>(kLimit));
  EXPECT_EQ(Carve2_cell_coordinate(-1e300, 1e-300), -static_cast<int64_t>(kLimit));
  EXPECT_EQ(Carve2_cell_coordinate(NAN, 1), -static_cast<int64_t>(kLimit));
  EXPECT_EQ(Carve2_cell_coordinate(-2.5, 1), -3);
  EXPECT_EQ(Carve2_cell_coordinate(7.0, 2), 3);
  // A segment across 10^20 cells is left out, without the count overflowing.
  Carve2Mesh m{};
  ASSERT_NE(Carve2Mesh_add_vertex(&m, 0, 0, 0), kCarve2None);
  ASSERT_NE(Carve2Mesh_add_vertex(&m, 1, 1, 1), kCarve2None);
  ASSERT_NE(Carve2Mesh_add_vertex(&m, 1e6, 1e6, 1e6), kCarve2None);
  const uint32_t lo[2] = {0, 2}, hi[2] = {1, 2};
  Carve2SegmentGrid grid{};
  // The point at 1e6 would have cell number 1e26 and is clamped to the limit on each axis. Its
  // segment still covers a single cell, and the query at the same point clamps to the same cell,
  // so it is found at distance 0.
  ASSERT_EQ(Carve2SegmentGrid_build(&m, lo, hi, 2, &grid, 1e-20), 1);
  EXPECT_EQ(grid.entry_count, 1u) << "only the point segment is registered";
  int32_t seg = -2;
  const double p[3] = {1e6, 1e6, 1e6};
  EXPECT_EQ(Carve2SegmentGrid_nearest(&m, lo, hi, &grid, p, &seg), 0.0);
  EXPECT_EQ(seg, 1);
  Carve2SegmentGrid_free(&grid);
  Carve2Mesh_free(&m);
}

TEST(Carve2Solve, SolvesSmallSystemsAndRefusesSingularOnes) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1, 1);
  for (uint32_t n : {1u, 2u, 3u, 4u}) {
    for (int round = 0; round < 50; ++round) {
      // b is overwritten with the solution, so a0 and b0 keep the system as it was for the
      // residual a0 * x - b0.
      double a[16], a0[16], b[4], b0[4];
      for (uint32_t i = 0; i < n * n; ++i) a[i] = a0[i] = u(rng);
      for (uint32_t i = 0; i < n; ++i) b[i] = b0[i] = u(rng);
      // A system of one unknown is left out, because a zero there makes it singular instead of
      // merely needing a row exchange.
      if (round == 0 && n > 1) {  // a zero leading entry needs the pivot
        a[0] = a0[0] = 0;
      }
      ASSERT_EQ(Carve2_solve(a, b, n), 1);
      for (uint32_t i = 0; i < n; ++i) {
        double r = -b0[i];
        for (uint32_t j = 0; j < n; ++j) r += a0[i * n + j] * b[j];
        EXPECT_NEAR(r, 0, 1e-9) << n << " " << round;
      }
    }
  }
  // The second row is twice the first, so no unique solution exists and the solver must answer 0.
  double singular[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1}, b[3] = {1, 1, 1};
  EXPECT_EQ(Carve2_solve(singular, b, 3), 0);
}

// The unit cube with its corner (1,1,1) cut off by a triangle of legs eps.
Shared CutCorner(float eps) {
  Shared s;
  auto at = [&](float x, float y, float z) { return s.at(x, y, z); };
  // Each point lies eps from (1,1,1) along one of the three cube edges that met there, so the
  // edges between them are eps * sqrt(2) long, about 0.0014 for eps = 0.001. The faces below are
  // wound so that their normals point outward.
  const uint32_t px = at(1 - eps, 1, 1), py = at(1, 1 - eps, 1), pz = at(1, 1, 1 - eps);
  s.faces = {
      {at(0, 0, 0), at(0, 1, 0), at(1, 1, 0), at(1, 0, 0)},          // z = 0
      {at(0, 0, 0), at(1, 0, 0), at(1, 0, 1), at(0, 0, 1)},          // y = 0
      {at(0, 0, 0), at(0, 0, 1), at(0, 1, 1), at(0, 1, 0)},          // x = 0
      {at(0, 0, 1), at(1, 0, 1), py, px, at(0, 1, 1)},               // z = 1
      {at(0, 1, 0), at(0, 1, 1), px, pz, at(1, 1, 0)},               // y = 1
      {at(1, 0, 0), at(1, 1, 0), pz, py, at(1, 0, 1)},               // x = 1
      {px, py, pz},                                                  // the cut
  };
  return s;
}

// (M + lambda I) x = r + lambda c over the faces around the cut, by Cramer's rule.
void ExpectedCorner(const Shared& sh, double eps_out[3]) {
  // M and r sum area-weighted plane equations, W is the total weight and c the centroid of the
  // cut's points. The system is built from the input points with its own arithmetic, so it doesn't
  // lean on the solver under test.
  double M[9] = {0}, r[3] = {0}, W = 0, c[3] = {0};
  // The cut's points sum to 3 - eps and the other cube corners to at most 2, so 2.5 separates them
  // as long as eps stays below 0.5.
  auto in = [&](uint32_t p) { return sh.points[p].x + sh.points[p].y + sh.points[p].z > 2.5f; };
  uint32_t members = 0;
  for (uint32_t p = 0; p < sh.points.size(); ++p)
    if (in(p)) {
      c[0] += sh.points[p].x;
      c[1] += sh.points[p].y;
      c[2] += sh.points[p].z;
      ++members;
    }
  for (double& x : c) x /= members;
  for (const auto& f : sh.faces) {
    // Newell's sum over the polygon's edges: its direction is the face normal and its length twice
    // the area, for five-sided faces as well as triangles.
    double n[3] = {0, 0, 0};
    for (size_t k = 0; k < f.size(); ++k) {
      const Vec3 p = sh.points[f[k]], q = sh.points[f[(k + 1) % f.size()]];
      n[0] += (double(p.y) - q.y) * (double(p.z) + q.z);
      n[1] += (double(p.z) - q.z) * (double(p.x) + q.x);
      n[2] += (double(p.x) - q.x) * (double(p.y) + q.y);
    }
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    const double A = len / 2;
    for (double& x : n) x /= len;
    const Vec3 q = sh.points[f[0]];
    const double nq = n[0] * q.x + n[1] * q.y + n[2] * q.z;
    // A face counts once for each cut point it has: the three five-sided faces twice, the cut
    // triangle three times, and the three faces away from the corner not at all.
    for (uint32_t p : f) {
      if (!in(p)) continue;
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) M[3 * i + j] += A * n[i] * n[j];
        r[i] += A * n[i] * nq;
      }
      W += A;
    }
  }
  // The small pull toward the centroid keeps the system solvable even if the planes don't fix a
  // point. Here W is about 6 and lambda about 0.006 against diagonal entries near 2, so with eps =
  // 0.001 the result is only about 1e-6 away from (1,1,1).
  const double lambda = 0.001 * W;
  for (int i = 0; i < 3; ++i) {
    M[4 * i] += lambda;
    r[i] += lambda * c[i];
  }
  auto det = [](const double* m) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
  };
  const double D = det(M);
  // Column k is replaced by the right-hand side in a fresh copy each time, as M is needed intact
  // for the next unknown.
  for (int k = 0; k < 3; ++k) {
    double m[9];
    std::memcpy(m, M, sizeof(m));
    for (int i = 0; i < 3; ++i) m[3 * i + k] = r[i];
    eps_out[k] = det(m) / D;
  }
}

// A cut cube brought to the state just before the merge. eps must stay declared ahead of sh, whose
// initializer reads it; a test that changes eps has to rebuild sh before calling stage().
struct MicroCase {
  Carve2Scope c;
  Mesh g;
  float eps = 0.001f;
  Shared sh = CutCorner(eps);
  void stage() {
    sh.set(g.get());
    Carve2_setup(&c.s, &c.options, nullptr);
    ASSERT_EQ(c.import_and_clean(g.get()), 1);
    // The selected edge ends at one of the cut's points, so the merge has to redirect the
    // selection as well as the faces.
    std::vector<int32_t> edges{Carve2Fixture_input_edge(g.get(), {0, 1, 1}, {1 - eps, 1, 1})};
    IntArray sel = IntArray_view(edges);
    ASSERT_EQ(Carve2_select_edges(&c.s, g.get(), &sel, c.weld.data()), 1);
    ASSERT_EQ(c.s.selected_count, 1u);
  }
};

TEST(Carve2Micro, ACutCornerMergesWhereItsPlanesMeet) {
  MicroCase k;
  k.stage();
  Carve2State& s = k.c.s;
  const uint32_t faces_before = s.mesh.face_count;
  // Three points becoming one vertex count as two merges.
  EXPECT_EQ(Carve2_merge_micro_edges(&s), 2u);
  double want[3];
  ExpectedCorner(k.sh, want);
  // The root is the vertex the cut's corners now share; every live face has it or not at all.
  uint32_t root = kCarve2None;
  for (uint32_t f = 0; f < s.mesh.face_count; ++f) {
    // Replaced faces stay in the arrays with another state, so only kept faces describe the
    // current surface.
    if (s.mesh.face_states[f] != kCarve2Kept) continue;
    for (uint32_t c = s.mesh.face_offsets[f]; c < s.mesh.face_offsets[f + 1]; ++c) {
      const double* p = s.mesh.positions + 3ull * s.mesh.corner_vertices[c];
      if (p[0] + p[1] + p[2] > 2.9) {
        if (root == kCarve2None) root = s.mesh.corner_vertices[c];
        EXPECT_EQ(s.mesh.corner_vertices[c], root);
      }
    }
  }
  ASSERT_NE(root, kCarve2None);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(s.mesh.positions[3ull * root + i], want[i], 1e-9) << i;
  EXPECT_NEAR(want[0], 1.0, 1e-3);
  // Six quads again: the three five-sided faces lost a corner, the cut vanished.
  uint32_t live = 0;
  for (uint32_t f = 0; f < s.mesh.face_count; ++f)
    if (s.mesh.face_states[f] == kCarve2Kept) {
      ++live;
      EXPECT_EQ(Carve2Mesh_face_size(&s.mesh, f), 4u);
    }
  EXPECT_EQ(live, 6u);
  // The three five-sided faces are replaced by new four-sided ones appended at the end; the
  // triangle collapses and needs no replacement.
  EXPECT_EQ(s.mesh.face_count, faces_before + 3);
  // The selected edge now ends at the root; the cube's other edges are the creases.
  ASSERT_EQ(s.selected_count, 1u);
  EXPECT_TRUE(s.selected_lo[0] == root || s.selected_hi[0] == root);
  // The cube has 12 edges once the corner is whole, and one of them is selected.
  EXPECT_EQ(s.crease_map.count, 11u);
}

// Every byte the merge may change, for comparison.
struct Snapshot {
  std::vector<double> positions;
  std::vector<uint32_t> offsets, corners, lo, hi;
  std::vector<uint8_t> states;
  std::vector<float> weights;
  uint32_t selected_map_count, crease_count;
  std::vector<uint64_t> crease_keys;
  explicit Snapshot(const Carve2State& s) {
    const Carve2Mesh& m = s.mesh;
    positions.assign(m.positions, m.positions + 3ull * m.vertex_count);
    offsets.assign(m.face_offsets, m.face_offsets + m.face_count + 1);
    corners.assign(m.corner_vertices, m.corner_vertices + m.corner_count);
    states.assign(m.face_states, m.face_states + m.face_count);
    lo.assign(s.selected_lo, s.selected_lo + s.selected_count);
    hi.assign(s.selected_hi, s.selected_hi + s.selected_count);
    weights.assign(s.selected_weight, s.selected_weight + s.selected_count);
    selected_map_count = s.selected_map.count;
    crease_count = s.crease_map.count;
    // The whole slot array is copied, mask + 1 entries, so the order of the keys in the table
    // counts too. A table without storage leaves crease_keys empty.
    if (s.crease_map.keys) crease_keys.assign(s.crease_map.keys, s.crease_map.keys + s.crease_map.mask + 1ull);
  }
  // Doubles are compared exactly, without tolerance: a rollback has to put back the old values and
  // not recompute them.
  bool operator==(const Snapshot& o) const {
    return positions == o.positions && offsets == o.offsets && corners == o.corners && states == o.states &&
           lo == o.lo && hi == o.hi && weights == o.weights && selected_map_count == o.selected_map_count &&
           crease_count == o.crease_count && crease_keys == o.crease_keys;
  }
};

// Refuses the nth allocation for n = 1, 2, 3 and so on, each time on a freshly staged case, until
// n exceeds the number of allocations the merge makes and nothing is refused.
TEST(Carve2Micro, ARefusedAllocationLeavesMeshSelectionAndCreasesAsTheyWere) {
  MicroCase clean;
  clean.stage();
  const uint32_t merges = Carve2_merge_micro_edges(&clean.c.s);
  ASSERT_EQ(merges, 2u);
  const Snapshot merged(clean.c.s);
  uint32_t failures = 0;
  for (uint64_t n = 1;; ++n) {
    MicroCase k;
    k.stage();
    const Snapshot before(k.c.s);
    uint32_t got = 0;
    bool refused = false;
    {
      // Only the merge runs inside this scope, so staging and the snapshots aren't counted.
      // Whether a refusal happened must be read before the scope ends.
      HeapFailScope fail(n);
      got = Carve2_merge_micro_edges(&k.c.s);
      refused = fail.refused();
    }
    if (!refused) {
      EXPECT_EQ(got, merges);
      break;
    }
    if (got == 0) {
      ++failures;
      // After a refusal there are two valid outcomes: answer 0 with the state untouched, or carry
      // on without that memory and reach the full result. A partial merge fails both checks.
      EXPECT_TRUE(Snapshot(k.c.s) == before) << "refusal " << n;
    } else {
      EXPECT_EQ(got, merges) << n;
      EXPECT_TRUE(Snapshot(k.c.s) == merged) << "refusal " << n;
    }
  }
  EXPECT_GT(failures, 10u);
}

TEST(Carve2Micro, OnlyEdgesShorterThanAFifthOfTheReachMerge) {
  // Reach 0.1 / (2 cos 45) = 0.0707: a cut of legs 0.05 (edges 0.0707) stays.
  for (float eps : {0.05f, 0.001f}) {
    MicroCase k;
    k.eps = eps;
    // A fifth of the reach is about 0.0141. Legs of 0.001 give edges of 0.0014, which merge, while
    // edges of 0.0707 are far above the limit.
    k.sh = CutCorner(eps);
    k.stage();
    EXPECT_EQ(Carve2_merge_micro_edges(&k.c.s), eps < 0.01f ? 2u : 0u) << eps;
  }
}

// A cube without micro edges: nothing merges, and the merge is no part of the result.
TEST(Carve2Micro, NothingToMergeAnswersZero) {
  Mesh g;
  Mesh_unit_cube(g.get());
  Carve2Scope c;
  Carve2_setup(&c.s, &c.options, nullptr);
  ASSERT_EQ(c.import_and_clean(g.get()), 1);
  std::vector<int32_t> edges{0};
  IntArray sel = IntArray_view(edges);
  ASSERT_EQ(Carve2_select_edges(&c.s, g.get(), &sel, c.weld.data()), 1);
  // An answer of 0 is also what a refused merge returns, so the state is compared as well as the
  // count.
  const Snapshot before(c.s);
  EXPECT_EQ(Carve2_merge_micro_edges(&c.s), 0u);
  EXPECT_TRUE(Snapshot(c.s) == before);
}

// The cut-off cube beside a triangular bipyramid whose equator edge a-b is
// 0.004 long: merging a and b would give the faces (N, r, x) and (S, r, x)
// the same half-edge r -> x, so that cluster is pinned and left, while the
// cube's corner still merges in the next attempt.
TEST(Carve2Micro, AMergeThatRepeatsAHalfEdgeIsUndoneAndPinned) {
  Shared sh = CutCorner(0.001f);
  const uint32_t a = sh.at(11, -0.002f, 0), b = sh.at(11, 0.002f, 0), x = sh.at(9, 0, 0), n = sh.at(10, 0, 1),
                 south = sh.at(10, 0, -1);
  // With a and b both replaced by r, (n, b, x) and (south, a, x) would run r -> x, and (n, x, a)
  // and (south, x, b) would run x -> r. The two faces holding edge a-b itself would collapse.
  const FaceList pyramid = {{n, a, b}, {n, b, x}, {n, x, a}, {south, b, a}, {south, x, b}, {south, a, x}};
  sh.faces.insert(sh.faces.end(), pyramid.begin(), pyramid.end());
  Mesh g;
  sh.set(g.get());
  Carve2Scope c;
  Carve2_setup(&c.s, &c.options, nullptr);
  ASSERT_EQ(c.import_and_clean(g.get()), 1);
  std::vector<int32_t> edges{Carve2Fixture_input_edge(g.get(), {0, 1, 1}, {0.999f, 1, 1}),
                             Carve2Fixture_input_edge(g.get(), {10, 0, 1}, {9, 0, 0})};
  IntArray sel = IntArray_view(edges);
  ASSERT_EQ(Carve2_select_edges(&c.s, g.get(), &sel, c.weld.data()), 1);
  ASSERT_EQ(c.s.selected_count, 2u);
  // The pyramid alone: the only candidate's merge is undone, nothing is left to merge.
  auto pyramid_faces = [&]() {
    FaceList out;
    for (uint32_t f = 0; f < c.s.mesh.face_count; ++f) {
      if (c.s.mesh.face_states[f] != kCarve2Kept) continue;
      // The cube lies within x <= 1 and the bipyramid from x = 9 on, so the first corner is enough
      // to tell which solid a face belongs to.
      const double* p = c.s.mesh.positions + 3ull * c.s.mesh.corner_vertices[c.s.mesh.face_offsets[f]];
      if (p[0] > 5) out.emplace_back(c.s.mesh.corner_vertices + c.s.mesh.face_offsets[f],
                                     c.s.mesh.corner_vertices + c.s.mesh.face_offsets[f + 1]);
    }
    return out;
  };
  const FaceList before = pyramid_faces();
  ASSERT_EQ(before.size(), 6u);
  std::vector<double> pyramid_points;
  for (uint32_t v = 0; v < c.s.mesh.vertex_count; ++v)
    if (c.s.mesh.positions[3ull * v] > 5)
      pyramid_points.insert(pyramid_points.end(), c.s.mesh.positions + 3ull * v, c.s.mesh.positions + 3ull * v + 3);
  EXPECT_EQ(Carve2_merge_micro_edges(&c.s), 2u) << "the cube's corner, in the second attempt";
  // Faces are compared as lists of vertex indices in array order, so an undone merge must restore
  // numbering and order, not just the shape.
  EXPECT_EQ(pyramid_faces(), before);
  std::vector<double> after;
  for (uint32_t v = 0; v < c.s.mesh.vertex_count; ++v)
    if (c.s.mesh.positions[3ull * v] > 5)
      after.insert(after.end(), c.s.mesh.positions + 3ull * v, c.s.mesh.positions + 3ull * v + 3);
  EXPECT_EQ(after, pyramid_points);
}

// CutCorner mirrored onto the origin: the cut's points lie eps from 0,
// where a float can hold them however small eps is.
Shared CutOrigin(float eps) {
  // Serves only as a template: with eps = 0.5 the coordinates are exactly 0, 0.5 and 1, which map
  // can tell apart by equality and turn into 1, eps and 0.
  const Shared corner = CutCorner(0.5f);
  Shared s;
  auto map = [&](float c) { return c == 1 ? 0.0f : (c == 0 ? 1.0f : eps); };
  for (const auto& f : corner.faces) {
    std::vector<uint32_t> g;
    // Mirroring all three axes turns the faces inside out, so each corner list is reversed to keep
    // the normals outward.
    for (size_t k = f.size(); k-- > 0;) {
      const Vec3 p = corner.points[f[k]];
      g.push_back(s.at(map(p.x), map(p.y), map(p.z)));
    }
    s.faces.push_back(g);
  }
  return s;
}

TEST(Carve2Micro, ACutFarBelowTheUnitMergesWithCellNumbersInRange) {
  // Reach 7e-21: the unit-long network edges span 1.4e20 cells, past int64.
  Mesh g;
  CutOrigin(1e-22f).set(g.get());
  Carve2Scope c;
  // A fifth of the reach is then about 1.4e-21, and the cut's edges of 1.4e-22 are below it, so
  // the same two merges are due as at ordinary size.
  c.options.width = 1e-20f;
  Carve2_setup(&c.s, &c.options, nullptr);
  ASSERT_EQ(c.import_and_clean(g.get()), 1);
  std::vector<int32_t> edges{Carve2Fixture_input_edge(g.get(), {1, 0, 0}, {1e-22f, 0, 0})};
  ASSERT_GE(edges[0], 0);
  IntArray sel = IntArray_view(edges);
  ASSERT_EQ(Carve2_select_edges(&c.s, g.get(), &sel, c.weld.data()), 1);
  ASSERT_EQ(c.s.selected_count, 1u);
  EXPECT_EQ(Carve2_merge_micro_edges(&c.s), 2u);
}

// Tiny widths and far coordinates: the grids' cell numbers stay defined
// (the sanitizer build checks), and a far box behaves as at the origin.
TEST(Carve2Micro, TinyWidthsAndFarBoxesRunClean) {
  {
    Mesh g;
    Mesh_unit_cube(g.get());
    Carve2Run r;
    r.options.width = 1e-20f;
    r.options.clamp = 1;
    EXPECT_EQ(r.run(g.get(), {0, 1, 2}), 1);
    EXPECT_EQ(r.s.selected_count, 3u);
  }
  auto run = [](Vec3 lo, Carve2Run* r) {
    Mesh g;
    // Steps of 12.5 are exact in float even at 1e6, where floats are 0.0625 apart, so the far box
    // is an exact translate of the near one and the edge lookups match.
    Carve2Fixture_box(lo, {lo.x + 100, lo.y + 100, lo.z + 100}, 8).set(g.get());
    std::vector<int32_t> edges;
    for (int k = 0; k < 8; ++k)
      edges.push_back(Carve2Fixture_input_edge(g.get(), {lo.x + 12.5f * k, lo.y, lo.z}, {lo.x + 12.5f * (k + 1), lo.y, lo.z}));
    // The width is far below the float spacing at 1e6, and 1e6 / 1e-4 is 1e10, past the range of
    // 32-bit integers.
    r->options.width = 1e-4f;
    r->options.clamp = 1;
    return r->run(g.get(), edges);
  };
  Carve2Run near, far;
  ASSERT_EQ(run({0, 0, 0}, &near), 1);
  ASSERT_EQ(run({1e6f, 1e6f, 1e6f}, &far), 1);
  EXPECT_EQ(far.s.selected_count, near.s.selected_count);
  EXPECT_EQ(far.s.mesh.vertex_count, near.s.mesh.vertex_count);
  EXPECT_EQ(far.s.chain_count, near.s.chain_count);
  EXPECT_EQ(far.s.node_count, near.s.node_count);
  // The tolerance is tighter than the spacing of doubles near 1e6, about 1.2e-10, so an offset
  // that picked up rounding from the far position would show.
  for (uint32_t v = 0; v < near.s.vertex_offset_count; ++v)
    EXPECT_NEAR(far.s.vertex_offset[v], near.s.vertex_offset[v], 1e-12) << v;
}

}  // namespace
}  // namespace brim::test
