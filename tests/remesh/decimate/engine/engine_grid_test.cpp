// Change tracking: grid and cache sizes, cell mapping limits, marks against
// an exact record of marked cells, and when stored verdicts still hold.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>
#include <tuple>

#include "remesh/decimate/decimate_candidates.h"
#include "remesh/decimate/decimate_change_grid.h"
#include "remesh/decimate/decimate_thin_parts.h"
#include "remesh/decimate/engine/engine_fixtures.h"

namespace brim {
namespace {

using test::Loaded;

// Fixture of two facing sheets, 200 triangles each, on which thin-part detection has run, because
// grid creation is refused without it. The checks are EXPECT since gtest's ASSERT macros cannot be
// used in a constructor, so a failure here is reported but the test body still runs.
struct GridSheets {
  Loaded l;
  GridSheets() : l(test::Facing_sheets(10, 10, 0.005f)) {
    EXPECT_TRUE(l.t->ok);
    EXPECT_EQ(Decimate_detect_thin_parts(l.s()), 1);
  }
  DecimateState* s() { return l.s(); }
};

TEST(SimplifyEngineGrid, SizesFollowTheLiveCount) {
  struct Case {
    // All sizes are powers of two, so `mask` (buckets minus one) can select a bucket. 200 live
    // shows the floor of 4096. 10000 gives 8192 buckets but 16384 verdict slots. At 4000000 both
    // sizes, 1048576 and 2097152, stay below the live count.
    uint64_t live, buckets, verdicts;
  } cases[] = {{200, 4096, 4096}, {10000, 8192, 16384}, {4000000, uint64_t{1} << 20, uint64_t{1} << 21}};
  for (const Case& c : cases) {
    // Each case needs its own record, because creating a grid where one exists also returns 1 and
    // would not show which count set the sizes.
    GridSheets g;
    DecimateState* s = g.s();
    ASSERT_NE(s->thin_bvh, nullptr);
    const uint64_t live = s->live_count;
    s->live_count = c.live;  // only the sizes read it
    ASSERT_EQ(ChangeGrid_create(s), 1);
    s->live_count = live;
    EXPECT_EQ(s->change_grid->mask + 1, c.buckets) << c.live;
    EXPECT_EQ(s->verdict_capacity, c.verdicts) << c.live;
    EXPECT_EQ(ChangeGrid_create(s), 1);  // already there
  }
  // Loaded alone does not run thin-part detection, so creation must return 0 and leave the pointer
  // null.
  Loaded none(test::TriMesh_cube());
  EXPECT_EQ(ChangeGrid_create(none.s()), 0);
  EXPECT_EQ(none.s()->change_grid, nullptr);
}

TEST(SimplifyEngineGrid, CellSizeIsTwiceTheMeanEdgeAndEpsilonFollowsTheExtent) {
  GridSheets g;
  DecimateState* s = g.s();
  ASSERT_EQ(ChangeGrid_create(s), 1);
  double sum = 0;
  uint64_t edges = 0;
  // Edges are summed per triangle, so an inner edge counts twice and a border edge once. A 10 x 10
  // sheet adds 600 lengths for its 320 distinct edges, and the expected mean carries this
  // weighting.
  for (uint64_t t = 0; t < s->triangle_count; ++t) {
    if (!s->triangles[t].alive) continue;
    for (int k = 0; k < 3; ++k) {
      const double* a = s->vertices[s->triangles[t].v[k]].position;
      const double* b = s->vertices[s->triangles[t].v[(k + 1) % 3]].position;
      sum += std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
      ++edges;
    }
  }
  EXPECT_NEAR(1.0 / s->change_grid->inverse_cell, 2 * sum / edges, 1e-12);
  // The added 1 keeps epsilon at 1e-6 or more however small the mesh is.
  EXPECT_NEAR(s->change_grid->epsilon, (1.0 + s->diagonal) * 1e-6, 1e-9);
}

TEST(SimplifyEngineGrid, CellBoxesRefuseFarNanAndHugeBoxes) {
  GridSheets g;
  ASSERT_EQ(ChangeGrid_create(g.s()), 1);
  ChangeGrid* grid = g.s()->change_grid;
  const double cell = 1.0 / grid->inverse_cell;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double lo[3], hi[3];
    // Bounds from 0.5 to 3.5 cover cells 0 to 3, 64 in all, and stay fine; 4.5 reaches cell 4,
    // makes 80 and goes coarse. A coarse cell is 8 fine ones wide, so 2e9 becomes 2.5e8 and fits
    // under 1e9, while 1e11 becomes 1.25e10 and is refused. Refusal has to come before any
    // conversion to int, which is undefined in C++ for NaN, infinity and values out of range.
    int ok, coarse;
  } cases[] = {
      {"one cell", {0.1 * cell, 0.1 * cell, 0.1 * cell}, {0.2 * cell, 0.2 * cell, 0.2 * cell}, 1, 0},
      {"4 x 4 x 4 fine", {0.5 * cell, 0.5 * cell, 0.5 * cell}, {3.5 * cell, 3.5 * cell, 3.5 * cell}, 1, 0},
      {"5 x 4 x 4 goes coarse", {0.5 * cell, 0.5 * cell, 0.5 * cell}, {4.5 * cell, 3.5 * cell, 3.5 * cell}, 1, 1},
      {"wider than 64 coarse cells", {0, 0, 0}, {70 * 8 * cell, 0.5 * cell, 0.5 * cell}, 0, 0},
      {"beyond 1e9 fine cells, within at the coarse level", {2e9 * cell, 0, 0}, {2e9 * cell, 0, 0}, 1, 1},
      {"beyond 1e9 coarse cells", {1e11 * cell, 0, 0}, {1e11 * cell, 0, 0}, 0, 0},
      {"below -1e9 cells", {-3e10 * cell, 0, 0}, {-3e10 * cell, 0, 0}, 0, 0},
      {"NaN", {nan, 0, 0}, {0.1, 0.1, 0.1}, 0, 0},
      {"infinite", {0, 0, 0}, {std::numeric_limits<double>::infinity(), 0, 0}, 0, 0},
  };
  for (const auto& c : cases) {
    CellBox b{};
    EXPECT_EQ(ChangeGrid_cell_box(grid, c.lo, c.hi, &b), c.ok) << c.name;
    // A refused box has no level, so the 0 in those rows is only a filler.
    if (c.ok) EXPECT_EQ(b.coarse, c.coarse) << c.name;
  }
}

// The guarantee is one-sided: a collision may report a change that did not happen, but a real
// change must be reported.
TEST(SimplifyEngineGrid, MarksNeverHideAChangeAndHugeMarksAreGlobal) {
  GridSheets g;
  DecimateState* s = g.s();
  ASSERT_EQ(ChangeGrid_create(s), 1);
  ChangeGrid* grid = s->change_grid;
  // Set before the first mark, so that marks and queries all use the same 64 buckets.
  grid->mask = 63;  // few buckets: many collisions
  const double cell = 1.0 / grid->inverse_cell;
  // Exact record: the last count of every fine cell any mark touched.
  std::map<std::tuple<int, int, int>, uint32_t> last;
  std::mt19937 rng(7);
  // Marks reach 6 cells in width, too wide for the fine level, while the queries below stay within
  // 2, so fine queries must also notice large marks.
  std::uniform_real_distribution<double> pos(-20 * cell, 20 * cell), size(0.0, 6 * cell);
  for (int i = 0; i < 300; ++i) {
    double lo[3], hi[3];
    for (int k = 0; k < 3; ++k) lo[k] = pos(rng), hi[k] = lo[k] + size(rng);
    ChangeGrid_mark(grid, lo, hi, 0);
    // Floor is needed because a plain cast rounds towards zero and would put -0.5 in cell 0
    // instead of -1. Widening by epsilon records the neighbour cell when a box ends just short of
    // its border.
    for (int x = int(std::floor((lo[0] - grid->epsilon) / cell)); x <= int(std::floor((hi[0] + grid->epsilon) / cell)); ++x)
      for (int y = int(std::floor((lo[1] - grid->epsilon) / cell)); y <= int(std::floor((hi[1] + grid->epsilon) / cell)); ++y)
        for (int z = int(std::floor((lo[2] - grid->epsilon) / cell)); z <= int(std::floor((hi[2] + grid->epsilon) / cell));
             ++z)
          last[{x, y, z}] = grid->count;
  }
  // After a global change every older query would answer yes, and the loop below would prove
  // nothing.
  ASSERT_EQ(grid->global_change, 0u);
  uint64_t checked = 0;
  for (int i = 0; i < 2000; ++i) {
    double lo[3], hi[3];
    for (int k = 0; k < 3; ++k) lo[k] = pos(rng), hi[k] = lo[k] + size(rng) / 3;
    CellBox b;
    // The exact record is kept in fine cells, so coarse boxes cannot be compared with it.
    if (!ChangeGrid_cell_box(grid, lo, hi, &b) || b.coarse) continue;
    // The result lies between 0 and count - 1, and the comparison is strict: a cell marked at
    // count 120 has changed since 119 but not since 120.
    const uint32_t since = rng() % grid->count;
    bool changed = false;
    for (int x = b.x0; x <= b.x1; ++x)
      for (int y = b.y0; y <= b.y1; ++y)
        for (int z = b.z0; z <= b.z1; ++z) {
          auto it = last.find({x, y, z});
          changed |= it != last.end() && it->second > since;
        }
    if (changed) {
      EXPECT_EQ(ChangeGrid_changed_since(grid, &b, since), 1);
      ++checked;
    }
    // No mark is newer than the current count, so even shared buckets must answer no.
    EXPECT_EQ(ChangeGrid_changed_since(grid, &b, grid->count), 0);
  }
  EXPECT_GT(checked, 100u);
  // A mark wider than 64 coarse cells changes everything.
  CellBox far;
  const double flo[3] = {1000 * cell, 1000 * cell, 1000 * cell}, fhi[3] = {1000.5 * cell, 1000.5 * cell, 1000.5 * cell};
  ASSERT_EQ(ChangeGrid_cell_box(grid, flo, fhi, &far), 1);
  // Taken right before the wide mark, so only that mark can count as newer for `far`, which it
  // does not touch.
  const uint32_t before = grid->count;
  const double wlo[3] = {-1e3, 0, 0}, whi[3] = {1e3, 0, 0};
  ChangeGrid_mark(grid, wlo, whi, 5);
  EXPECT_EQ(grid->global_change, before + 1);
  EXPECT_EQ(grid->global_pending, 5);
  EXPECT_EQ(ChangeGrid_changed_since(grid, &far, before), 1);
  EXPECT_EQ(ChangeGrid_has_pending(grid, &far, 5), 1);
}

TEST(SimplifyEngineGrid, PendingStampsMarkTheirCells) {
  GridSheets g;
  ASSERT_EQ(ChangeGrid_create(g.s()), 1);
  ChangeGrid* grid = g.s()->change_grid;
  const double cell = 1.0 / grid->inverse_cell;
  const double lo[3] = {0.2 * cell, 0.2 * cell, 0.2 * cell}, hi[3] = {0.4 * cell, 0.4 * cell, 0.4 * cell};
  const double flo[3] = {30.2 * cell, 0.2 * cell, 0.2 * cell}, fhi[3] = {30.4 * cell, 0.4 * cell, 0.4 * cell};
  CellBox here, there;
  ASSERT_EQ(ChangeGrid_cell_box(grid, lo, hi, &here), 1);
  ASSERT_EQ(ChangeGrid_cell_box(grid, flo, fhi, &there), 1);
  ChangeGrid_mark(grid, lo, hi, 9);
  EXPECT_EQ(ChangeGrid_has_pending(grid, &here, 9), 1);
  // A pending query matches the exact stamp, so 10 is not found in a cell stamped 9.
  EXPECT_EQ(ChangeGrid_has_pending(grid, &here, 10), 0);
  // A bucket collision may say yes; a different cell usually says no.
  if (ChangeGrid_has_pending(grid, &there, 9)) GTEST_SKIP() << "bucket collision";
}

// A refused position; a witness of -1 means that no crossing triangle is known.
EvalCollisionItem Refused(int32_t witness) { return EvalCollisionItem{{0, 0, 0}, witness, 0}; }

TEST(SimplifyEngineGrid, VerdictsHoldUntilTheirSpaceOrWitnessesOrVersionsChange) {
  GridSheets g;
  DecimateState* s = g.s();
  ASSERT_EQ(Decimate_create_rejection_table(s), 1);
  ASSERT_EQ(ChangeGrid_create(s), 1);
  ChangeGrid* grid = s->change_grid;
  const double cell = 1.0 / grid->inverse_cell;
  const double lo[3] = {0.2 * cell, 0.2 * cell, 0.2 * cell}, hi[3] = {0.4 * cell, 0.4 * cell, 0.4 * cell};
  const double flo[3] = {40.2 * cell, 40.2 * cell, 0.2 * cell}, fhi[3] = {40.4 * cell, 40.4 * cell, 0.4 * cell};
  CellBox box;
  ASSERT_EQ(ChangeGrid_cell_box(grid, lo, hi, &box), 1);

  // Cell-box verdict: survives a change far away, not one inside.
  const EvalCollisionItem accepted[1] = {{{0, 0, 0}, -1, 1}};
  // Stored as (3, 1) and found as (1, 3): the order of the pair does not matter. The accepted item
  // has no witness, so the verdict rests on the box alone.
  VerdictCache_store(s, 3, 1, 2, &box, accepted, 1);
  const CollisionVerdict* v = VerdictCache_find(s, 1, 3, 1);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->faces_removed, 2u);
  EXPECT_EQ(v->witness_count, 0u);
  ChangeGrid_mark(grid, flo, fhi, 0);
  // The far mark may share a bucket with the box and void the verdict rightly, so survival is only
  // required when the grid reports no change.
  if (!ChangeGrid_changed_since(grid, &box, v->grid_count)) EXPECT_NE(VerdictCache_find(s, 1, 3, 1), nullptr);
  ChangeGrid_mark(grid, lo, hi, 0);
  EXPECT_EQ(VerdictCache_find(s, 1, 3, 1), nullptr);

  // Witness verdict: survives changes inside its space while its witness
  // triangles keep their stamps; only when witnesses are allowed.
  const EvalCollisionItem items[2] = {Refused(5), Refused(8)};
  VerdictCache_store(s, 4, 6, 1, &box, items, 2);
  ChangeGrid_mark(grid, lo, hi, 0);
  // Triangle 7 is not among the witnesses 5 and 8, so its newer stamp must not matter.
  s->modification_stamps[7] = grid->count;
  ASSERT_NE(VerdictCache_find(s, 4, 6, 1), nullptr);
  EXPECT_EQ(VerdictCache_find(s, 4, 6, 1)->witness_count, 2u);
  // With witnesses disallowed the box decides, and the mark inside it has already voided that.
  EXPECT_EQ(VerdictCache_find(s, 4, 6, 0), nullptr);
  ChangeGrid_mark(grid, flo, fhi, 0);
  // One changed witness of the two is enough, since the refusal of its position is no longer
  // proven.
  s->modification_stamps[8] = grid->count;
  EXPECT_EQ(VerdictCache_find(s, 4, 6, 1), nullptr);

  // A version change voids both caches for the pair.
  VerdictCache_store(s, 10, 11, 1, &box, items, 2);
  Decimate_rejection_store(s, 10, 12);
  ASSERT_NE(VerdictCache_find(s, 10, 11, 1), nullptr);
  ASSERT_EQ(Decimate_rejection_lookup(s, 12, 10), 1);
  // Vertex 10 belongs to both stored pairs, so a single increment must void the verdict and the
  // rejection alike.
  ++s->vertex_versions[10];
  EXPECT_EQ(VerdictCache_find(s, 10, 11, 1), nullptr);
  EXPECT_EQ(Decimate_rejection_lookup(s, 10, 12), 0);

  // The stall relaxation's invalidation voids every verdict stored before.
  VerdictCache_store(s, 20, 21, 1, &box, items, 2);
  ASSERT_NE(VerdictCache_find(s, 20, 21, 1), nullptr);
  // The witness triangles keep their stamps here, so this call has to void even verdicts that
  // ordinary marks leave standing.
  ChangeGrid_invalidate_all(grid);
  EXPECT_EQ(VerdictCache_find(s, 20, 21, 1), nullptr);
  // More than six items, or an item without a witness, store the box.
  const EvalCollisionItem mixed[2] = {Refused(5), Refused(-1)};
  // Triangle 5 proves only the first refusal; the second has no witness, so the whole verdict
  // falls back to the box and is found with witnesses disallowed.
  VerdictCache_store(s, 30, 31, 1, &box, mixed, 2);
  ASSERT_NE(VerdictCache_find(s, 30, 31, 0), nullptr);
  EXPECT_EQ(VerdictCache_find(s, 30, 31, 0)->witness_count, 0u);
}

}  // namespace
}  // namespace brim
