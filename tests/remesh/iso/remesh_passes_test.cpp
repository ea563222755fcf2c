// The pass engine: the split budget and its order, the parallel phases'
// slot reservation, the serial path's statistics, the live face count, and
// worker-count independence of a parallel pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "remesh_iso_support.h"

namespace brim {
namespace {

using test::Prepare;
using test::Snapshot;
using test::WorkingMesh;
using Tris = std::vector<std::array<uint32_t, 3>>;

// n separate squares, each cut along its diagonal; square k has side
// 1 + 0.002 (k / 2), so pairs tie. Under sizing 1 only the diagonals split.
void Squares(WorkingMesh& w, uint32_t n) {
  std::vector<Vec3> p;
  Tris t;
  for (uint32_t k = 0; k < n; ++k) {
    // The integer division k / 2 gives squares 0 and 1 side 1, squares 2 and 3 side 1.0002, and
    // squares 148 and 149 side 1.0148, so later squares have longer diagonals.
    const float s = 1.0f + 0.0002f * static_cast<float>(k / 2);
    // Forty squares fill a row at a pitch of 3: square 45 starts at (15, 3). No two squares touch,
    // so splitting one diagonal leaves the other candidates as they were.
    const float x = 3.0f * static_cast<float>(k % 40), y = 3.0f * static_cast<float>(k / 40);
    const uint32_t b = static_cast<uint32_t>(p.size());
    p.push_back({x, y, 0});
    p.push_back({x + s, y, 0});
    p.push_back({x + s, y + s, 0});
    p.push_back({x, y + s, 0});
    // Both triangles contain the diagonal b to b + 2, in opposite directions. It is the square's
    // one interior edge.
    t.push_back({b, b + 1, b + 2});
    t.push_back({b, b + 2, b + 3});
  }
  test::Working_mesh_build(w, p, t);
  Prepare(w.m, 1.0f);
  w.m.cell_size = 6.0f;
  Remesh_assign_partitions(w.m, 0, w.m.vertex_count);
}

TEST(RemeshPasses, FaceBudgetTakesTheLongestFirst) {
  WorkingMesh w;
  Squares(w, 150);
  RemeshMesh& m = w.m;
  m.face_limit = 1000;
  // Overwriting the count leaves room for 100 faces. An interior split adds two, so 50 of the 150
  // candidates fit.
  m.live_face_count = 900;
  // The candidates by brute force: key -L/S, ties by the lower half-edge.
  std::vector<std::pair<float, uint32_t>> want;
  for (uint32_t h = 0; h < 3 * m.face_count; ++h) {
    const int32_t o = m.opposite[h];
    // An interior edge is taken once, from its lower half-edge. A boundary half-edge has a
    // negative opposite and passes this test, so the sides are measured too.
    if (o >= 0 && h > static_cast<uint32_t>(o)) continue;
    const Vec3 a = m.positions[m.corner_vertex[h]], b = m.positions[m.corner_vertex[Remesh_next(h)]];
    const float L = (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
    if (L > m.split_ratio_sq) want.push_back({-L, h});
  }
  // One candidate per square shows that no side is long enough to qualify.
  ASSERT_EQ(want.size(), 150u);
  // Pairs compare by key and then by half-edge, so the negated length puts the longest edge first.
  // The first 50 entries are the diagonals of squares 100 to 149.
  std::sort(want.begin(), want.end());
  // The midpoints must be taken before the pass rewrites the corners. Comparing sets checks which
  // edges were split without depending on the order in which vertex slots were filled.
  std::set<std::pair<float, float>> midpoints;
  for (size_t i = 0; i < 50; ++i) {
    const uint32_t h = want[i].second;
    const Vec3 a = m.positions[m.corner_vertex[h]], b = m.positions[m.corner_vertex[Remesh_next(h)]];
    midpoints.insert({(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f});
  }
  const uint32_t before = m.vertex_count;
  EXPECT_EQ(Remesh_run_pass(m, kRemeshSplit, 0), 50);
  EXPECT_EQ(m.stats[kRemeshStatGathered + kRemeshSplit], 150u);
  EXPECT_EQ(m.live_face_count, 1000u);
  std::set<std::pair<float, float>> made;
  for (uint32_t v = before; v < m.vertex_count; ++v) made.insert({m.positions[v].x, m.positions[v].y});
  EXPECT_EQ(made, midpoints);
  // At the limit nothing more is applied, but the candidates still count.
  EXPECT_EQ(Remesh_run_pass(m, kRemeshSplit, 0), 0);
  // The counter accumulates over passes: 150 from the first and the 100 diagonals still unsplit
  // from the second.
  EXPECT_EQ(m.stats[kRemeshStatGathered + kRemeshSplit], 250u);
}

TEST(RemeshPasses, SplitRoomNeverWraps) {
  WorkingMesh w;
  Squares(w, 20);
  RemeshMesh& m = w.m;
  m.face_limit = 1000;
  // In unsigned arithmetic a room of 1000 - 1500 would become a number above four billion and let
  // every candidate through. The pass has to treat it as no room.
  m.live_face_count = 1500;  // past the limit
  const std::string before = Snapshot(m);
  EXPECT_EQ(Remesh_run_pass(m, kRemeshSplit, 0), 0);
  EXPECT_EQ(Snapshot(m), before);
}

TEST(RemeshPasses, ParallelSplitReservesTheWholeRangeAndStaysValid) {
  WorkingMesh w;
  Squares(w, 600);
  RemeshMesh& m = w.m;
  m.parallel = 1;
  const uint32_t vc = m.vertex_count, fc = m.face_count, live = m.live_face_count;
  const int64_t applied = Remesh_run_pass(m, kRemeshSplit, 0);
  EXPECT_EQ(applied, 600);
  EXPECT_EQ(m.vertex_count, vc + 600u) << "one vertex per candidate, taken or not";
  // The slot count is only bounded from below, since a reserved range may hold slots no split
  // used. The live count is exact: 600 splits at two faces each.
  EXPECT_GE(m.face_count, fc + 1200u);
  EXPECT_EQ(m.live_face_count, live + 1200u);
  EXPECT_EQ(test::Live_faces(m), live + 1200u);
  EXPECT_TRUE(test::Valid(m, "parallel split"));
}

TEST(RemeshPasses, FewCandidatesGoSerially) {
  WorkingMesh w;
  Squares(w, 300);
  RemeshMesh& m = w.m;
  m.parallel = 1;
  // Parallel mode is on, yet 300 candidates are too few for the parallel phases. All of them count
  // as serial and none as deferred.
  EXPECT_EQ(Remesh_run_pass(m, kRemeshSplit, 0), 300);
  EXPECT_EQ(m.stats[kRemeshStatSerial + kRemeshSplit], 300u);
  EXPECT_EQ(m.stats[kRemeshStatDeferred + kRemeshSplit], 0u);
  EXPECT_EQ(m.vertex_count, 1200u + 300u);
}

TEST(RemeshPasses, BoundarySplitsAndCollapsesMoveTheCountByTwo) {
  // A strip of triangles along a long boundary: splits there add one face
  // each, yet the count moves by two until compaction.
  WorkingMesh w;
  // The bottom edge has squared length 4 and the two others 1.36, so under sizing 1 only the
  // bottom one splits. The count goes from 1 to 3 while two faces really exist, and compaction
  // brings it back to 2.
  std::vector<Vec3> p = {{0, 0, 0}, {2, 0, 0}, {1, 0.6f, 0}};
  test::Working_mesh_build(w, p, Tris{{0, 1, 2}});
  Prepare(w.m, 1.0f);
  RemeshMesh& m = w.m;
  const int64_t applied = Remesh_run_pass(m, kRemeshSplit, 0);
  ASSERT_EQ(applied, 1);
  EXPECT_EQ(m.live_face_count, 3u);
  EXPECT_EQ(test::Live_faces(m), 2u);
  ASSERT_TRUE(Remesh_compact(m));
  EXPECT_EQ(m.live_face_count, 2u);
}

TEST(RemeshPasses, SinceStampAboveEveryStampGathersNothing) {
  WorkingMesh w;
  Squares(w, 10);
  RemeshCandidate* items = nullptr;
  // Starting from 99 shows that the gather itself writes the zero, even when it finds nothing.
  uint32_t count = 99;
  ASSERT_TRUE(Remesh_gather_candidates(w.m, kRemeshSplit, 1000, &items, &count));
  EXPECT_EQ(count, 0u);
  ASSERT_TRUE(Remesh_gather_candidates(w.m, kRemeshSplit, 0, &items, &count));
  EXPECT_EQ(count, 10u);
}

TEST(RemeshPasses, SortIsStableByKey) {
  for (uint32_t n : {5u, 48u, 49u, 3000u}) {
    std::vector<RemeshCandidate> items(n);
    uint32_t x = 12345;
    for (uint32_t i = 0; i < n; ++i) {
      x = x * 1664525u + 1013904223u;
      // The top byte of x becomes a key from -32 to 31.75 in steps of 0.25; a byte of 130 gives
      // 0.5. With 256 possible keys, 3000 items must tie, and the half-edge field records each
      // item's original place.
      items[i] = {i, static_cast<float>(static_cast<int32_t>(x >> 24) - 128) * 0.25f};
    }
    std::vector<RemeshCandidate> want = items;
    std::stable_sort(want.begin(), want.end(), [](auto& a, auto& b) { return a.key < b.key; });
    Remesh_sort_candidates(items.data(), n);
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ(items[i].halfedge, want[i].halfedge) << n << " at " << i;
      EXPECT_EQ(items[i].key, want[i].key);
    }
  }
}

// A bumpy grid large enough for the parallel phases of every kind.
void Bumpy(WorkingMesh& w) {
  std::vector<Vec3> p;
  Tris t;
  test::Grid_points(120, 1.0f, &p, &t);
  for (Vec3& q : p) {
    // The height is computed from the unshifted x, so this line has to come before the shift. The
    // shift depends on y alone and moves a whole row together.
    q.z = 0.3f * std::sin(q.x * 0.7f) * std::cos(q.y * 0.5f);
    q.x += 0.3f * std::sin(q.y * 1.3f);
  }
  test::Working_mesh_build(w, p, t);
  Prepare(w.m, 1.0f);
  // The top four bits of the product give 0 to 15, which maps to sizes from 0.6 to 1.4. Vertex 1
  // gets 9 and so 1.08. Nearby vertices thus ask for different sizes.
  for (uint32_t v = 0; v < w.m.vertex_count; ++v) w.m.sizing[v] = 0.6f + 0.8f * ((v * 2654435761u) >> 28) / 15.0f;
  w.m.cell_size = 8.0f;
  w.m.parallel = 1;
  Remesh_assign_partitions(w.m, 0, w.m.vertex_count);
}

TEST(RemeshWorkerCount, PassesAreByteIdenticalSerialAndPooled) {
  for (uint32_t op : {kRemeshSplit, kRemeshCollapse, kRemeshFlip, kRemeshShorten}) {
    SCOPED_TRACE(op);
    WorkingMesh pooled, serial;
    Bumpy(pooled);
    Bumpy(serial);
    const int64_t a = Remesh_run_pass(pooled.m, op, 0);
    // Only the worker setting changes: both meshes keep parallel = 1 and so run the same phases.
    // The previous setting is put back before any check.
    const int32_t was = Parallel_set_serial(1);
    const int64_t b = Remesh_run_pass(serial.m, op, 0);
    Parallel_set_serial(was);
    EXPECT_EQ(a, b);
    // Two passes that failed alike would also compare equal, so a negative result is ruled out
    // separately.
    EXPECT_GE(a, 0);
    const std::string sa = Snapshot(pooled.m), sb = Snapshot(serial.m);
    // Comparing to a bool keeps a failure message down to the sizes and the first differing
    // offset. The four-iterator mismatch stays in bounds when the lengths differ.
    EXPECT_TRUE(sa == sb) << "sizes " << sa.size() << " " << sb.size() << " first difference at byte "
                          << (std::mismatch(sa.begin(), sa.end(), sb.begin(), sb.end()).first - sa.begin());
    EXPECT_EQ(pooled.m.live_face_count, serial.m.live_face_count);
    EXPECT_TRUE(test::Valid(pooled.m, "pooled pass"));
  }
}

}  // namespace
}  // namespace brim
