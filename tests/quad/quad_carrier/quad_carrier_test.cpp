// The carrier (twins, refinement, normals), the launch rules and kernels,
// level 0, coarsening and colouring, and results equal at 1 and 15 workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include "quad/quad_carrier/quad_carrier.h"
#include "quad/quad_mesh/quad_mesh_fixtures.h"
#include "runtime/parallel/parallel.h"
#include "support/shapes.h"

namespace brim {
namespace {

// These tests drive the carrier and the levels made from it, and check them against hand-worked
// tables or brute force. Most cases start in Carrier, which copies points and corners, sets the
// flags and builds the twins last, because twins are derived from the corner list and the vertex
// count. A level is then built from the carrier or written directly by GraphLevel, and can be
// coloured and coarsened, with each coarse level going through the same steps. Take records that
// whole path so that a serial run and a pooled run can be compared. The serial switch, the patch
// simplifier and g_seen_locks are shared across tests, so a test that overrides the switch or the
// simplifier puts it back before it ends.
QuadCarrier Carrier(const std::vector<Vec3>& pts, const std::vector<uint32_t>& corners,
                    std::vector<uint8_t> flags = {}) {
  QuadCarrier c;
  for (const Vec3& p : pts) c.positions.insert(c.positions.end(), {p.x, p.y, p.z});
  c.corners = corners;
  c.corner_flags = flags.empty() ? std::vector<uint8_t>(corners.size(), 0) : flags;
  c.vertex_flags.assign(pts.size(), 0);
  QuadCarrier_build_twins(c.corners, static_cast<uint32_t>(pts.size()), &c.twins);
  return c;
}

QuadCarrier Carrier(const test::TriMesh& m) { return Carrier(m.points, m.corners); }

// Twins against brute force: the one corner running the other way along
// the same edge, when the edge has exactly two corners.
void ExpectTwinsMatchBruteForce(const QuadCarrier& c) {
  const uint32_t n = static_cast<uint32_t>(c.corners.size());
  ASSERT_EQ(c.twins.size(), n);
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t a = c.corners[k], b = c.corners[QuadCarrier_next_corner(k)];
    std::vector<uint32_t> same_edge;
    // Every corner is compared with every other, so this suits small meshes only. The key has to
    // be equal for both directions of an edge, since the direction is tested separately once the
    // candidates are known.
    for (uint32_t j = 0; j < n; ++j) {
      const uint32_t x = c.corners[j], y = c.corners[QuadCarrier_next_corner(j)];
      if (j != k && QuadCarrier_edge_key(x, y) == QuadCarrier_edge_key(a, b)) same_edge.push_back(j);
    }
    int32_t want = -1;
    // One other corner means that the edge has exactly two, and starting at b means that it runs
    // from b to a. For {0, 1, 2, 2, 1, 3}, corner 1 runs 1-2 and corner 3 runs 2-1, so they are
    // twins. For {0, 1, 2, 1, 2, 3} both run 1-2 and the answer stays -1.
    if (same_edge.size() == 1 && c.corners[same_edge[0]] == b) want = static_cast<int32_t>(same_edge[0]);
    EXPECT_EQ(c.twins[k], want) << "corner " << k;
  }
}

TEST(QuadCarrier, TwinsPairOnlyOppositeTwoCornerEdges) {
  const std::vector<Vec3> pts{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0.5f, 0.5f, 1}};
  struct Case {
    const char* what;
    std::vector<uint32_t> corners;
  };
  const Case cases[] = {
      {"opposite", {0, 1, 2, 2, 1, 3}},
      {"same way", {0, 1, 2, 1, 2, 3}},
      {"three on an edge", {0, 1, 2, 1, 0, 3, 0, 1, 4}},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    const QuadCarrier q = Carrier(pts, c.corners);
    ExpectTwinsMatchBruteForce(q);
  }
  const QuadCarrier q = Carrier(pts, {0, 1, 2, 2, 1, 3});
  EXPECT_EQ(q.twins[1], 3);
  EXPECT_EQ(q.twins[3], 1);
  std::vector<int32_t> none;
  QuadCarrier_build_twins({}, 0, &none);
  EXPECT_TRUE(none.empty());
  // Above 4096 vertices the buckets are paired on the pool: same table.
  const QuadCarrier big = Carrier(test::TriMesh_grid(80, 80));
  ASSERT_GT(big.positions.size() / 3, 4096u);
  // Brute force is kept to a 6 x 5 grid. The large one has 38400 corners, which would take over a
  // billion comparisons, so it is checked by its pair count and by symmetry instead.
  ExpectTwinsMatchBruteForce(Carrier(test::TriMesh_grid(6, 5)));
  uint32_t paired = 0;
  for (int32_t t : big.twins) paired += t >= 0;
  // Edges: 80 x 81 in each direction and 6400 diagonals, 320 of them open.
  EXPECT_EQ(paired, 2u * (2 * 80 * 81 + 80 * 80 - 4 * 80));
  // A twin must point back at its partner. This catches a crossed or one-sided pairing that the
  // total count above would miss.
  for (uint32_t k = 0; k < big.twins.size(); ++k) {
    if (big.twins[k] >= 0) EXPECT_EQ(big.twins[big.twins[k]], static_cast<int32_t>(k));
  }
}

// The split list has one entry per corner: the id of the point on the edge that starts there, or
// -1 to leave that edge whole. Both halves of a split edge inherit its flag and new interior edges
// get 0. With D = 1 and point 3 on edge 0-1, the children are (0, 3, 2) and (3, 1, 2): 0-3 and 3-1
// keep flag 1, while 3-2 and its opposite get 0.
TEST(QuadCarrier, RefinementForEachSplitCount) {
  // Triangle (0, 1, 2) with flags (1, 2, 3 stand for distinct edges); the
  // new points 3, 4, 5 lie on the edges 0-1, 1-2, 2-0.
  const std::vector<Vec3> pts{{0, 0, 0}, {4, 0, 0}, {0, 2, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}};
  struct Case {
    const char* what;
    std::vector<int32_t> split;
    std::vector<uint32_t> corners;
    std::vector<uint8_t> flags;
  };
  const Case cases[] = {
      {"D = 0", {-1, -1, -1}, {0, 1, 2}, {1, 2, 3}},
      {"D = 1", {3, -1, -1}, {0, 3, 2, 3, 1, 2}, {1, 0, 3, 1, 2, 0}},
      {"D = 1 on the last edge", {-1, -1, 5}, {2, 5, 1, 5, 0, 1}, {3, 0, 2, 3, 1, 0}},
      // u = 2, k = 0: a = 0, b = 1, c = 2, ma = 3, mb = 4; |ma - c|^2 = 8 >= |a - mb|^2 = 5.
      {"D = 2", {3, 4, -1}, {3, 1, 4, 0, 3, 4, 0, 4, 2}, {1, 2, 0, 1, 0, 0, 0, 2, 3}},
      {"D = 3", {3, 4, 5}, {0, 3, 5, 3, 1, 4, 5, 4, 2, 3, 4, 5}, {1, 0, 3, 1, 2, 0, 0, 2, 3, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    QuadCarrier q = Carrier(pts, {0, 1, 2}, {1, 2, 3});
    QuadCarrier_refine(&q, c.split);
    EXPECT_EQ(q.corners, c.corners) << c.what;
    EXPECT_EQ(q.corner_flags, c.flags) << c.what;
    // Refinement changes the corner list, so the old twins no longer apply. This confirms that the
    // table was rebuilt for the new corners.
    ExpectTwinsMatchBruteForce(q);
  }
  // D = 1 pairs the new interior edge.
  QuadCarrier one = Carrier(pts, {0, 1, 2}, {1, 2, 3});
  QuadCarrier_refine(&one, {3, -1, -1});
  // The children are (0, 3, 2) and (3, 1, 2), so corner 1 runs 3-2 and corner 5 runs 2-3 along the
  // edge that the split created.
  EXPECT_EQ(one.twins[1], 5);
  EXPECT_EQ(one.twins[5], 1);

  // A tie draws the diagonal from a to mb: |ma - c|^2 = |a - mb|^2 = 2.
  const std::vector<Vec3> tie{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1, 0, 0}, {1, 1, 0}};
  QuadCarrier t = Carrier(tie, {0, 1, 2}, {1, 2, 3});
  QuadCarrier_refine(&t, {3, 4, -1});
  EXPECT_EQ(t.corners, (std::vector<uint32_t>{3, 1, 4, 0, 3, 4, 0, 4, 2}));
  // |ma - c|^2 = 0.26 below |a - mb|^2 = 2.57: the other diagonal.
  const std::vector<Vec3> other{{0, 0, 0}, {2, 0, 0}, {0, 0.5f, 0}, {0.1f, 0, 0}, {1.6f, 0.1f, 0}};
  QuadCarrier o = Carrier(other, {0, 1, 2}, {1, 2, 3});
  QuadCarrier_refine(&o, {3, 4, -1});
  // The diagonal now joins ma = 3 to c = 2, giving (0, 3, 2) and (3, 4, 2) in place of a fan
  // around a. The cut-off corner triangle (3, 1, 4) comes first for either diagonal.
  EXPECT_EQ(o.corners, (std::vector<uint32_t>{3, 1, 4, 0, 3, 2, 3, 4, 2}));
  EXPECT_EQ(o.corner_flags, (std::vector<uint8_t>{1, 2, 0, 1, 0, 3, 0, 2, 0}));
}

// Points 0 to 4 form a closed pyramid whose triangles contribute by their angle at each vertex.
// Points 5 and 6 belong only to (5, 6, 5), which has no area and hence no direction, so their
// expected normal is the fallback (0, 0, 1).
TEST(QuadCarrier, AngleWeightedNormalsMatchNumpy) {
  // tests/quad/oracle/angle_normals.py
  const QuadCarrier c = Carrier({{0, 0, 0}, {2, 0, 0.1f}, {2.2f, 1.3f, 0}, {-0.1f, 1, 0.4f}, {0.7f, 0.4f, 1.5f},
                                 {5, 5, 5}, {6, 5, 5}},
                                {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4, 0, 3, 2, 0, 2, 1, 5, 6, 5});
  const float want[7][3] = {
      {-0.6515603f, -0.5794926f, -0.4895482f}, {0.7080748f, -0.6575823f, -0.2573238f},
      {0.7210755f, 0.6294778f, -0.2894958f},   {-0.7869785f, 0.6125582f, -0.0737383f},
      {-0.1076258f, -0.1302390f, 0.9856239f},  {0.0000000f, 0.0000000f, 1.0000000f},
      {0.0000000f, 0.0000000f, 1.0000000f},
  };
  std::vector<float> n;
  QuadCarrier_vertex_normals(&c, &n);
  ASSERT_EQ(n.size(), 21u);
  for (int v = 0; v < 7; ++v)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(n[3 * v + k], want[v][k], 2e-6f) << v;
}

TEST(QuadCarrier, ReferenceTangents) {
  struct Case {
    float v[3], t[3];
  };
  // The zero vector has no perpendicular to choose, and the expected result is the fixed unit
  // vector (0, 0, 1) rather than NaN. The input (0, 0, -2) shows that the tangent has unit length
  // even when the input has not.
  const Case cases[] = {
      {{0, 0, 1}, {-1, 0, 0}}, {{1, 0, 0}, {0, -1, 0}}, {{0, 1, 0}, {1, 0, 0}}, {{0, 0, 0}, {0, 0, 1}},
      {{0, 0, -2}, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    float t[3];
    QuadField_reference_tangent(c.v, t);
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(t[k], c.t[k]);
  }
  // Any direction: unit and perpendicular.
  std::mt19937 rng(3);
  std::normal_distribution<float> d;
  for (int i = 0; i < 100; ++i) {
    const float v[3] = {d(rng), d(rng), d(rng)};
    float t[3];
    QuadField_reference_tangent(v, t);
    EXPECT_NEAR(t[0] * t[0] + t[1] * t[1] + t[2] * t[2], 1.0f, 1e-5f);
    EXPECT_NEAR(t[0] * v[0] + t[1] * v[1] + t[2] * v[2], 0.0f, 1e-5f);
  }
}

// Up to inline_max items the body runs in a single call and the result is 0 tasks. Above that, the
// range is cut into blocks and the result is their number, rounded up: 1500 items in blocks of 256
// give 6 tasks, the last covering 1280 to 1500. With n = 0 the body is not called at all.
TEST(QuadLaunch, ThresholdsRunInlineOrInBlocksWithTheSameResult) {
  struct Case {
    uint64_t n, inline_max, block;
    uint32_t tasks;
  };
  const Case cases[] = {{512, 512, 512, 0}, {513, 512, 512, 2}, {256, 256, 256, 0}, {257, 256, 256, 2},
                        {1500, 256, 256, 6}, {0, 512, 512, 0}};
  for (const Case& c : cases) {
    std::vector<uint64_t> inline_out(c.n, 0), out(c.n, 0);
    for (uint64_t i = 0; i < c.n; ++i) inline_out[i] = i * i + 7;
    std::mutex m;
    std::vector<std::pair<uint64_t, uint64_t>> calls;
    // Blocks can run at the same time. They write to out without a lock because their ranges do
    // not overlap, but appending to calls changes the shared vector and needs the mutex. The order
    // of the calls is not fixed, hence the sort before they are compared.
    const uint32_t tasks = QuadField_launch_blocks(c.n, c.inline_max, c.block, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) out[i] = i * i + 7;
      std::lock_guard<std::mutex> g(m);
      calls.emplace_back(lo, hi);
    });
    EXPECT_EQ(tasks, c.tasks) << c.n;
    EXPECT_EQ(out, inline_out) << c.n;
    std::sort(calls.begin(), calls.end());
    if (c.tasks == 0) {
      EXPECT_EQ(calls.size(), c.n ? 1u : 0u);
    } else {
      ASSERT_EQ(calls.size(), c.tasks);
      for (uint32_t t = 0; t < c.tasks; ++t) {
        EXPECT_EQ(calls[t].first, t * c.block);
        EXPECT_EQ(calls[t].second, std::min((t + 1) * c.block, c.n));
      }
    }
  }
  // The counters are plain integers, so this relies on each index belonging to one range per
  // launch. Indices 0 to 4095 are covered by both launches and end at 2, while index 4096 is
  // reached only by the second.
  std::vector<uint32_t> hits(4097, 0);
  auto body = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) ++hits[i];
  };
  EXPECT_EQ(QuadField_launch(4096, kQuadRowsInline, kQuadRowsInline, body), 0u);
  EXPECT_EQ(QuadField_launch(4097, kQuadRowsInline, kQuadRowsInline, body), 1u);
  for (uint32_t i = 0; i < 4096; ++i) EXPECT_EQ(hits[i], 2u);
  EXPECT_EQ(hits[4096], 1u);
  // In serial mode even 513 items, one above the limit, count as inline and give 0 tasks. This
  // launch also increments hits, so it has to follow the checks on them. The previous mode is
  // restored for later tests.
  const int32_t old = Parallel_set_serial(1);
  EXPECT_EQ(QuadField_launch_blocks(513, 512, 512, body), 0u);
  Parallel_set_serial(old);
}

// Each row is sorted and stripped of repeats within its own slot, and kept receives the new
// length. Row 0 {5, 5, 5} becomes {5}, row 1 is empty, and row 2 {3, 1, 3, 2, 9, 9} becomes {1, 2,
// 3, 9}. The level's offsets 0, 1, 1, 5 are the running sums of those lengths, and the copy uses
// them to close the gaps left between rows. Starting kept at 99 proves that the empty row's 0 was
// really written.
TEST(QuadKernels, SortUniqueRowsAndCopy) {
  std::vector<uint32_t> cols{5, 5, 5, 3, 1, 3, 2, 9, 9};
  const std::vector<uint32_t> offsets{0, 3, 3, 9};
  std::vector<uint32_t> kept(3, 99);
  QuadRowsContext ctx{cols.data(), offsets.data(), kept.data()};
  QuadField_sort_unique_rows_range(&ctx, 0, 3);
  EXPECT_EQ(kept, (std::vector<uint32_t>{1, 0, 4}));
  QuadFieldLevel level;
  level.adjacency_offsets = {0, 1, 1, 5};
  level.adjacency_columns.assign(5, 0);
  QuadCopyContext copy{cols.data(), offsets.data(), kept.data(), &level};
  QuadField_copy_range(&copy, 0, 3);
  EXPECT_EQ(level.adjacency_columns, (std::vector<uint32_t>{5, 1, 2, 3, 9}));
}

// The simplifier is installed as a plain function pointer and cannot capture anything, so the
// locks it receives are handed to the test through this global.
std::vector<uint8_t> g_seen_locks;
size_t RecordingSimplifier(uint32_t* destination, const uint32_t* indices, size_t index_count, const float*, size_t,
                           size_t, const uint8_t* locks, size_t target, float, uint32_t) {
  // The number of local vertices is not passed by name, so the copy length is taken from the
  // triangle count: 30 indices give 12 flags. The stub must therefore be used with a patch that
  // has at least that many local vertices.
  g_seen_locks.assign(locks, locks + index_count / 3 + 2);
  // Keep the first triangle only.
  std::memcpy(destination, indices, 3 * sizeof(uint32_t));
  (void)target;
  // The return value counts indices, not triangles, so one kept triangle is 3.
  return 3;
}

TEST(QuadKernels, PatchOfTenOfAThousandAsksForTwoHundredTenIndices) {
  EXPECT_EQ(QuadField_patch_target_indices(500, 10, 1000), 210u);
  const test::TriMesh grid = test::TriMesh_grid(25, 20);  // 1000 triangles
  ASSERT_EQ(grid.triangles(), 1000u);
  std::vector<float> pos;
  for (const Vec3& p : grid.points) pos.insert(pos.end(), {p.x, p.y, p.z});
  std::vector<uint32_t> tri_ids;
  for (uint32_t t = 100; t < 110; ++t) tri_ids.push_back(t);
  // Each pair is a half-open range into tri_ids, not a start and a length. {0, 10} covers all ten
  // ids and {10, 10} is empty.
  const QuadPatch patches[2] = {{0, 10}, {10, 10}};
  const uint64_t target = 500;
  const uint32_t total = 1000, options = 0;
  // Both outputs start with stale values, so the checks below show that a patch replaces its list
  // and that an empty patch clears it.
  std::vector<uint32_t> out[2] = {{1, 2, 3}, {4, 5}};
  QuadPatchContext ctx{patches, grid.corners.data(), tri_ids.data(), pos.data(), nullptr, nullptr,
                       &target, &total, &options, out};
  // The request record keeps counting across calls, so the test compares it with an earlier
  // reading instead of expecting an absolute value.
  const QuadPatchRequest before = QuadField_patch_requests();
  QuadField_simplify_patch_range(&ctx, 0, 2);
  const QuadPatchRequest after = QuadField_patch_requests();
  EXPECT_EQ(after.calls, before.calls + 1);  // the empty patch asks nothing
  EXPECT_EQ(after.last_target_index_count, 210u);
  EXPECT_EQ(after.last_index_count, 30u);
  // A target above the patch keeps it: the same triangles in global ids.
  ASSERT_EQ(out[0].size(), 30u);
  for (uint32_t k = 0; k < 30; ++k) EXPECT_EQ(out[0][k], grid.corners[300 + k]);
  EXPECT_TRUE(out[1].empty());

  // Lock flags from either array reach the simplifier per local vertex.
  std::vector<uint8_t> lock_a(grid.points.size(), 0), lock_b(grid.points.size(), 0);
  // Triangles 100 to 109 occupy corners 300 to 329, and their lowest vertex id becomes local
  // vertex 0. Only lock_b marks it, so seeing the flag there proves that a lock in one array is
  // enough.
  const uint32_t lowest = *std::min_element(grid.corners.begin() + 300, grid.corners.begin() + 330);
  lock_b[lowest] = 1;
  ctx.lock_a = lock_a.data();
  ctx.lock_b = lock_b.data();
  QuadField_set_patch_simplifier(&RecordingSimplifier);
  QuadField_simplify_patch_range(&ctx, 0, 1);
  // The override is removed before the assertions, because a failed ASSERT leaves the test at once
  // and would keep the stub installed for later tests.
  QuadField_set_patch_simplifier(nullptr);
  ASSERT_FALSE(g_seen_locks.empty());
  EXPECT_EQ(g_seen_locks[0], 1);  // local vertex 0 is the lowest global id
  ASSERT_EQ(out[0].size(), 3u);
  for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(out[0][k], grid.corners[300 + k]);
}

// ------------------------------------------------------------ levels

TEST(QuadLevel, LevelZeroFromTheCarrier) {
  // Point 3 is used by no triangle; triangle (1, 1, 2) repeats a corner.
  const QuadCarrier c = Carrier({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {9, 9, 9}}, {0, 1, 2, 1, 1, 2});
  QuadFieldLevel l;
  QuadFieldLevel_build(&l, &c);
  ASSERT_EQ(l.vertex_count, 4u);
  // Vertex 1 lists itself because the repeated corner forms an edge 1-1, so code that walks a row
  // must be ready for a self entry. Vertex 3 has an empty row, seen as the equal offsets 7, 7.
  EXPECT_EQ(l.adjacency_offsets, (std::vector<uint32_t>{0, 2, 5, 7, 7}));
  EXPECT_EQ(l.adjacency_columns, (std::vector<uint32_t>{1, 2, 0, 1, 2, 0, 1}));
  EXPECT_EQ(l.adjacency_weights, std::vector<float>(7, 1.0f));
  // A triangle gives a third of its area to each corner: 1/2 shared by three is 1/6. The triangle
  // with the repeated corner adds nothing.
  EXPECT_FLOAT_EQ(l.areas[0], 1.0f / 6.0f);
  EXPECT_FLOAT_EQ(l.areas[3], 0.0f);
  EXPECT_FLOAT_EQ(l.normals[3 * 3 + 2], 1.0f);
  EXPECT_FLOAT_EQ(l.tangents[0], -1.0f);  // normal (0, 0, 1)

  // On a sphere every row is the brute-force neighbour set.
  const test::TriMesh s = test::TriMesh_icosphere(2);
  const QuadCarrier sc = Carrier(s);
  QuadFieldLevel ls;
  QuadFieldLevel_build(&ls, &sc);
  // A std::set is sorted and free of repeats, so comparing it with a row also checks that the
  // row's columns ascend.
  std::vector<std::set<uint32_t>> nb(s.points.size());
  for (uint32_t k = 0; k < s.corners.size(); ++k) {
    const uint32_t a = s.corners[k], b = s.corners[QuadCarrier_next_corner(k)];
    nb[a].insert(b);
    nb[b].insert(a);
  }
  double area = 0, total = 0;
  for (uint32_t v = 0; v < ls.vertex_count; ++v) {
    const std::vector<uint32_t> row(ls.adjacency_columns.begin() + ls.adjacency_offsets[v],
                                    ls.adjacency_columns.begin() + ls.adjacency_offsets[v + 1]);
    EXPECT_EQ(row, std::vector<uint32_t>(nb[v].begin(), nb[v].end()));
    total += ls.areas[v];
  }
  for (uint32_t t = 0; t < s.triangles(); ++t) {
    const Vec3 a = s.points[s.corners[3 * t]], b = s.points[s.corners[3 * t + 1]], d = s.points[s.corners[3 * t + 2]];
    const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z, vx = d.x - a.x, vy = d.y - a.y, vz = d.z - a.z;
    area += 0.5 * std::sqrt(std::pow(uy * vz - uz * vy, 2) + std::pow(uz * vx - ux * vz, 2) + std::pow(ux * vy - uy * vx, 2));
  }
  // Because the thirds of each triangle add up to the whole, the vertex areas must sum to the
  // surface area. Both sums use double to keep rounding out of the comparison.
  EXPECT_NEAR(total, area, 1e-4 * area);
}

// The level is written without a carrier, so a test can pick any graph. Edges are stored in both
// directions and repeats collapse in the sets. Vertex v sits at x = v with normal (0, 0, 1) and
// area 1, so a merged position shows which vertices went into it. Tangents, colours, targets and
// constraints stay empty unless the test fills them.
QuadFieldLevel GraphLevel(uint32_t n, const std::vector<std::pair<uint32_t, uint32_t>>& edges) {
  QuadFieldLevel l;
  l.vertex_count = n;
  std::vector<std::set<uint32_t>> rows(n);
  for (auto [a, b] : edges) {
    rows[a].insert(b);
    rows[b].insert(a);
  }
  l.adjacency_offsets.push_back(0);
  for (uint32_t v = 0; v < n; ++v) {
    l.adjacency_columns.insert(l.adjacency_columns.end(), rows[v].begin(), rows[v].end());
    l.adjacency_offsets.push_back(static_cast<uint32_t>(l.adjacency_columns.size()));
  }
  l.adjacency_weights.assign(l.adjacency_columns.size(), 1.0f);
  l.positions.assign(3ull * n, 0.0f);
  l.normals.assign(3ull * n, 0.0f);
  for (uint32_t v = 0; v < n; ++v) {
    l.positions[3 * v] = static_cast<float>(v);
    l.normals[3 * v + 2] = 1.0f;
  }
  l.areas.assign(n, 1.0f);
  return l;
}

TEST(QuadLevel, CoarseningRules) {
  // No edges: every vertex a single, refused at 0.92.
  QuadFieldLevel edgeless = GraphLevel(10, {});
  QuadFieldLevel coarse;
  std::vector<uint32_t> map;
  EXPECT_FALSE(QuadFieldLevel_coarsen(&edgeless, &coarse, &map));
  EXPECT_EQ(coarse.vertex_count, 0u);
  EXPECT_TRUE(coarse.positions.empty());

  // A path 0-1-2-3: pairs (0, 1) and (2, 3); duplicate neighbours merge.
  QuadFieldLevel path = GraphLevel(4, {{0, 1}, {1, 2}, {2, 3}, {0, 3}});
  path.areas = {0, 0, 1, 3};
  path.target_weights = {1, 1, 0, 0};
  path.target_directions = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};  // 90 degrees apart: the same 4-fold direction
  path.constraint_kinds = {0, 1, 2, 1};
  // Vertex v carries the point (v, v, v), so the coarse value tells which vertex supplied the
  // constraint.
  path.constraint_points = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
  path.constraint_directions = path.constraint_points;
  path.target_directions.resize(12);
  ASSERT_TRUE(QuadFieldLevel_coarsen(&path, &coarse, &map));
  // Scores dot(n) x area ratio: only 2-3 (1/3) beats the zero-area pairs,
  // so it is matched first.
  ASSERT_EQ(coarse.vertex_count, 2u);
  // Coarse ids follow the order of matching: 2-3 is matched first and becomes 0, then 0-1 becomes
  // 1.
  EXPECT_EQ(map, (std::vector<uint32_t>{1, 1, 0, 0}));
  // The position is the mean weighted by area: x = 2 with area 1 and x = 3 with area 3 give 11 / 4
  // = 2.75.
  EXPECT_FLOAT_EQ(coarse.positions[0], (1 * 2 + 3 * 3) / 4.0f);
  EXPECT_FLOAT_EQ(coarse.areas[0], 4.0f);
  // Zero areas: the midpoint, area 0.
  EXPECT_FLOAT_EQ(coarse.positions[3], 0.5f);
  EXPECT_FLOAT_EQ(coarse.areas[1], 0.0f);
  // 0-3 and 1-2 both join the two coarse vertices: one entry of weight 2.
  EXPECT_EQ(coarse.adjacency_offsets, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(coarse.adjacency_columns, (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(coarse.adjacency_weights, (std::vector<float>{2.0f, 2.0f}));
  EXPECT_FLOAT_EQ(coarse.tangents[0], -1.0f);
  EXPECT_EQ(coarse.target_weights[0], 0.0f);
  EXPECT_NEAR(coarse.target_weights[1], 2.0f, 1e-5f);
  // The merged direction may lie along either axis with either sign. For a unit vector in the
  // plane, |x| + |y| is 1 only on an axis, so this accepts all four equivalent answers.
  EXPECT_NEAR(std::fabs(coarse.target_directions[3]) + std::fabs(coarse.target_directions[4]), 1.0f, 1e-5f);
  // In both pairs the larger kind wins and brings its own point: 2 over 1 takes vertex 2's, and 1
  // over 0 takes vertex 1's.
  EXPECT_EQ(coarse.constraint_kinds, (std::vector<uint8_t>{2, 1}));
  EXPECT_EQ(coarse.constraint_points[0], 2.0f);
  EXPECT_EQ(coarse.constraint_points[3], 1.0f);

  // Targets 45 degrees apart cancel in the 4-fold sense.
  QuadFieldLevel cancel = GraphLevel(2, {{0, 1}});
  cancel.target_weights = {1, 1};
  const float h = std::sqrt(0.5f);
  // In the 4-fold sense the angle counts four times, so 45 degrees becomes 180. The two equal
  // weights then oppose each other and leave 0.
  cancel.target_directions = {1, 0, 0, h, h, 0};
  QuadFieldLevel c2;
  ASSERT_TRUE(QuadFieldLevel_coarsen(&cancel, &c2, &map));
  EXPECT_EQ(c2.target_weights[0], 0.0f);
}

void ExpectProperColouring(const QuadFieldLevel& l) {
  ASSERT_FALSE(l.color_offsets.empty());
  EXPECT_EQ(l.color_offsets.front(), 0u);
  EXPECT_EQ(l.color_offsets.back(), l.vertex_count);
  ASSERT_EQ(l.color_order.size(), l.vertex_count);
  std::vector<uint32_t> color(l.vertex_count, ~0u);
  for (uint32_t c = 0; c + 1 < l.color_offsets.size(); ++c) {
    EXPECT_LT(l.color_offsets[c], l.color_offsets[c + 1]) << "empty class " << c;
    for (uint32_t i = l.color_offsets[c]; i < l.color_offsets[c + 1]; ++i) {
      const uint32_t v = l.color_order[i];
      // The value ~0u means not yet coloured, so a vertex listed twice fails here. As color_order
      // holds exactly vertex_count entries, no repeats also means that none is left out.
      EXPECT_EQ(color[v], ~0u);
      color[v] = c;
      if (i > l.color_offsets[c]) EXPECT_LT(l.color_order[i - 1], v);
    }
  }
  for (uint32_t v = 0; v < l.vertex_count; ++v) {
    for (uint32_t e = l.adjacency_offsets[v]; e < l.adjacency_offsets[v + 1]; ++e) {
      const uint32_t w = l.adjacency_columns[e];
      // A self entry would always match its own colour and says nothing about the colouring, so it
      // is skipped.
      if (w != v) EXPECT_NE(color[v], color[w]) << v << " " << w;
    }
    // Greedy: every smaller colour is taken by a neighbour.
    std::set<uint32_t> taken;
    // Only neighbours with a smaller id count, as if vertices were coloured in id order and each
    // took the lowest free colour. A vertex of colour 2 needs such neighbours with colours 0 and
    // 1. Together with the check above, this permits just one colouring for a given graph, which
    // keeps the result independent of the worker count.
    for (uint32_t e = l.adjacency_offsets[v]; e < l.adjacency_offsets[v + 1]; ++e)
      if (l.adjacency_columns[e] < v) taken.insert(color[l.adjacency_columns[e]]);
    for (uint32_t c = 0; c < color[v]; ++c) EXPECT_TRUE(taken.count(c)) << v;
  }
}

TEST(QuadLevel, ColouringIsProperOnThreeMeshesAndUnbounded) {
  QuadFieldLevel grid, sphere;
  const QuadCarrier gc = Carrier(test::TriMesh_grid(30, 20));
  QuadFieldLevel_build(&grid, &gc);
  QuadFieldLevel_color(&grid);
  ExpectProperColouring(grid);
  const QuadCarrier sc = Carrier(test::TriMesh_icosphere(3));
  QuadFieldLevel_build(&sphere, &sc);
  QuadFieldLevel_color(&sphere);
  ExpectProperColouring(sphere);
  // A coarse level of the sphere.
  QuadFieldLevel coarse;
  std::vector<uint32_t> map;
  ASSERT_TRUE(QuadFieldLevel_coarsen(&sphere, &coarse, &map));
  QuadFieldLevel_color(&coarse);
  ExpectProperColouring(coarse);
  // K_300: every vertex its own class, past the 255 a byte could hold.
  std::vector<std::pair<uint32_t, uint32_t>> all;
  for (uint32_t a = 0; a < 300; ++a)
    for (uint32_t b = a + 1; b < 300; ++b) all.emplace_back(a, b);
  QuadFieldLevel k300 = GraphLevel(300, all);
  QuadFieldLevel_color(&k300);
  EXPECT_EQ(k300.color_offsets.size(), 301u);
  ExpectProperColouring(k300);
  QuadFieldLevel empty;
  QuadFieldLevel_color(&empty);
  EXPECT_EQ(empty.color_offsets, (std::vector<uint32_t>{0}));
  EXPECT_TRUE(empty.color_order.empty());
}

// ------------------------------------------------------------ workers

struct Snapshot {
  std::vector<QuadRemeshHalfedge> halfedges;
  std::vector<uint32_t> corners, vertex_he;
  std::vector<float> points;
  uint32_t counters[4];
  std::vector<std::vector<uint32_t>> level_u32;
  std::vector<std::vector<float>> level_f32;
};

Snapshot Take(bool serial) {
  const int32_t old = Parallel_set_serial(serial ? 1 : 0);
  Snapshot s;
  // A soup: a grid of quads with every third flipped, copied points and a
  // repeated face.
  test::PolyMesh m = test::PolyMesh_grid(120, 90, 0.1f);
  for (size_t f = 0; f < m.faces.size(); f += 3) std::reverse(m.faces[f].begin(), m.faces[f].end());
  const uint32_t base = static_cast<uint32_t>(m.points.size());
  for (uint32_t i = 0; i < 500; ++i) m.points.push_back(m.points[i]);
  // The first corner of every second face among the first 400 moves to one of the copied points,
  // and the modulo keeps the id within the 500 copies.
  for (uint32_t i = 0; i < 400; i += 2) m.faces[i][0] = base + m.faces[i][0] % 500;
  // The copy is made after the edits above, so it matches face 7 exactly. It ensures that there is
  // a duplicate to drop, which the test later expects to find in counters[1].
  m.faces.push_back(m.faces[7]);
  test::Mesh g;
  test::Mesh_set(g.get(), m);
  test::WorkMesh w;
  // EXPECT is used because an ASSERT returns without a value and so cannot appear in a function
  // that returns a Snapshot.
  EXPECT_EQ(test::Work_prepare(w, g.get()), kQuadOk);
  s.halfedges.assign(w.m.halfedges, w.m.halfedges + w.m.halfedge_count);
  s.vertex_he.assign(w.m.vertex_halfedge, w.m.vertex_halfedge + w.m.vertex_count);
  for (uint32_t c = 0; c < w.m.halfedge_count; ++c) s.corners.push_back(w.corner(c));
  for (uint32_t v = 0; v < w.m.vertex_count; ++v) {
    const Vec3 p = VectorArray_get(&w.m.mesh.positions, v);
    s.points.insert(s.points.end(), {p.x, p.y, p.z});
  }
  s.counters[0] = w.m.dropped_degenerate;
  s.counters[1] = w.m.dropped_duplicates;
  s.counters[2] = w.m.unused_vertices;
  s.counters[3] = w.m.split_nonmanifold;
  // Levels over the carrier of the prepared mesh.
  QuadCarrier c;
  c.positions = s.points;
  c.corners = s.corners;
  c.corner_flags.assign(c.corners.size(), 0);
  c.vertex_flags.assign(w.m.vertex_count, 0);
  QuadCarrier_build_twins(c.corners, w.m.vertex_count, &c.twins);
  s.level_u32.push_back(std::vector<uint32_t>(c.twins.begin(), c.twins.end()));
  QuadFieldLevel level;
  QuadFieldLevel_build(&level, &c);
  // Each pass colours the current level, records it and then tries to coarsen it. A refused
  // coarsening ends the loop early, and otherwise the coarse level replaces the current one for
  // the next pass.
  for (int depth = 0; depth < 3; ++depth) {
    QuadFieldLevel_color(&level);
    s.level_u32.push_back(level.adjacency_offsets);
    s.level_u32.push_back(level.adjacency_columns);
    s.level_u32.push_back(level.color_offsets);
    s.level_u32.push_back(level.color_order);
    s.level_f32.push_back(level.positions);
    s.level_f32.push_back(level.normals);
    s.level_f32.push_back(level.tangents);
    s.level_f32.push_back(level.areas);
    s.level_f32.push_back(level.adjacency_weights);
    QuadFieldLevel next;
    std::vector<uint32_t> map;
    if (!QuadFieldLevel_coarsen(&level, &next, &map)) break;
    s.level_u32.push_back(map);
    QuadFieldLevel_move(&level, &next);
  }
  Parallel_set_serial(old);
  return s;
}

TEST(QuadWorkerCount, PreparedMeshAndLevelsAreTheSameSerialAndOnThePool) {
  const Snapshot a = Take(true), b = Take(false);
  // The sizes must agree before memcmp runs, since it reads the same number of bytes from both
  // buffers.
  ASSERT_EQ(a.halfedges.size(), b.halfedges.size());
  EXPECT_EQ(std::memcmp(a.halfedges.data(), b.halfedges.data(), a.halfedges.size() * sizeof(QuadRemeshHalfedge)), 0);
  EXPECT_EQ(a.corners, b.corners);
  EXPECT_EQ(a.vertex_he, b.vertex_he);
  EXPECT_EQ(std::memcmp(a.counters, b.counters, sizeof(a.counters)), 0);
  EXPECT_GT(a.counters[1], 0u);
  ASSERT_EQ(a.points.size(), b.points.size());
  EXPECT_EQ(std::memcmp(a.points.data(), b.points.data(), a.points.size() * 4), 0);
  EXPECT_EQ(a.level_u32, b.level_u32);
  ASSERT_EQ(a.level_f32.size(), b.level_f32.size());
  for (size_t i = 0; i < a.level_f32.size(); ++i) {
    ASSERT_EQ(a.level_f32[i].size(), b.level_f32[i].size());
    // The floats are compared bit by bit without a tolerance, so even a sum taken in another
    // order, or a zero of the other sign, counts as a difference between serial and pooled runs.
    EXPECT_EQ(std::memcmp(a.level_f32[i].data(), b.level_f32[i].data(), a.level_f32[i].size() * 4), 0) << i;
  }
  // The twins and one level give 5 lists. One coarsening adds its map and the four lists of the
  // next level, making 10, so a count of at least 9 cannot be reached without it.
  EXPECT_GE(a.level_u32.size(), 9u);  // at least one coarsening happened
}

}  // namespace
}  // namespace brim
