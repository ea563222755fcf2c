// The detangle broad phase grid: cell geometry, the cell cap, kept geometry
// and slot order, rebuilds, refreshes and the padding the wide loads read.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "curves/curves_fixtures.h"
#include "curves/detangle/detangle_fixtures.h"
#include "curves/detangle/detangle_internal.h"
#include "runtime/hash/hash.h"

namespace brim {
namespace {

using test::CurveSpec;
using test::OwnedCurves;

// A grid over a curve set with every point free.
struct GridFixture {
  OwnedCurves curves;
  DetangleSegments segs{};
  DetangleGrid grid{};
  std::vector<float> mobility;
  ParallelSlots<DetangleBoundsRecord> records;
  explicit GridFixture(std::initializer_list<CurveSpec> shapes) : curves(shapes) {
    EXPECT_EQ(records.init(2), 1);
    EXPECT_EQ(DetangleSegments_build(curves.get(), 0, &segs), 1);
    mobility.assign(curves->positions.count, 1.0f);
    EXPECT_EQ(DetangleGrid_reserve(&grid, segs.segment_count), 1);
  }
  ~GridFixture() {
    DetangleGrid_free(&grid);
    DetangleSegments_free(&segs);
  }
  int Build(float separation) {
    return DetangleGrid_build(curves.get(), &segs, &grid, mobility.data(), separation, &records, 0);
  }
  // Cell coordinates of segment s's midpoint in the current geometry.
  void Cell(uint32_t s, int32_t out[3]) const {
    const uint32_t c = grid.segment_cell[s];
    out[0] = static_cast<int32_t>(c % grid.nx);
    out[1] = static_cast<int32_t>((c / grid.nx) % grid.ny);
    out[2] = static_cast<int32_t>(c / (grid.nx * grid.ny));
  }
};

// One segment of length 1 with separation 1: D = 1 + 2 * 0.5 = 2. Thirteen
// cells per axis at 1.15 D would pass the cap of 1026 cells, so the cell
// doubles to 2.3 D and the grid has 8 x 8 x 8 cells.
TEST(DetangleGrid, OneSegmentGivesEightCellsPerAxis) {
  GridFixture f({{{Vec3{0, 0, 0}, Vec3{1, 0, 0}}, 0}});
  ASSERT_EQ(f.Build(1.0f), 1);
  EXPECT_EQ(f.grid.nx, 8);
  EXPECT_EQ(f.grid.ny, 8);
  EXPECT_EQ(f.grid.nz, 8);
  EXPECT_EQ(f.grid.cell_count, 512u);
  EXPECT_NEAR(1.0f / f.grid.inv_cell, 2.3f * 2.0f, 1e-5f);
  int32_t c[3];
  f.Cell(0, c);
  for (int k = 0; k < 3; ++k) {
    EXPECT_GE(c[k], 1);
    EXPECT_LE(c[k], 6);
  }
  EXPECT_EQ(f.grid.cell_start[f.grid.cell_count], 1u);
}

// A span of 1e30 over segments of length 1e-3 used to overflow the per-axis
// count before the cap was checked; the cell now doubles until the grid fits.
TEST(DetangleGrid, HugeSpanOverTinyCellsStaysUnderTheCap) {
  GridFixture f({{{Vec3{0, 0, 0}, Vec3{1e-3f, 0, 0}}, 0}, {{Vec3{1e30f, 0, 0}, Vec3{1e30f, 1e-3f, 0}}, 0}});
  ASSERT_EQ(f.Build(0.0f), 1);
  EXPECT_LE(f.grid.cell_count, DetangleGrid_cell_cap(2));
  EXPECT_EQ(f.grid.cell_count, static_cast<uint64_t>(f.grid.nx) * f.grid.ny * f.grid.nz);
  int32_t a[3], b[3];
  f.Cell(0, a);
  f.Cell(1, b);
  EXPECT_NE(a[0], b[0]);
  for (const int32_t* c : {a, b})
    for (int k = 0; k < 3; ++k)
      EXPECT_TRUE(c[k] >= 1 && c[k] <= (k == 0 ? f.grid.nx : k == 1 ? f.grid.ny : f.grid.nz) - 2);
}

TEST(DetangleGrid, MidpointsThatCannotBeComparedFailTheBuild) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  GridFixture f({{{Vec3{nan, 0, 0}, Vec3{nan, 0, 0}}, 0}});
  EXPECT_EQ(f.Build(1.0f), 0);
}

TEST(DetangleGrid, SlotsAreSortedByCellThenSegmentAndPaddingNeverMatches) {
  GridFixture f({{{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{2, 0, 0}, Vec3{3, 0, 0}}, 0},
                 {{Vec3{0, 0.1f, 0}, Vec3{1, 0.1f, 0}, Vec3{2, 0.1f, 0}}, 0}});
  ASSERT_EQ(f.Build(0.5f), 1);
  const uint64_t n = f.segs.segment_count;
  for (uint64_t k = 0; k + 1 < n; ++k) {
    const bool ordered =
        f.grid.slot_cell[k] < f.grid.slot_cell[k + 1] ||
        (f.grid.slot_cell[k] == f.grid.slot_cell[k + 1] && f.grid.slots[k].segment < f.grid.slots[k + 1].segment);
    EXPECT_TRUE(ordered) << k;
  }
  for (uint64_t s = 0; s < n; ++s) EXPECT_EQ(f.grid.slots[f.grid.segment_slot[s]].segment, s);
  for (uint64_t k = n; k < n + 8; ++k) {
    EXPECT_GT(f.grid.box_min_x[k], f.grid.box_max_x[k]);
    EXPECT_EQ(f.grid.slot_curve[k], -1e30f);
  }
}

TEST(DetangleGrid, KeptGeometryKeepsTheSlotOrder) {
  GridFixture f({{{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{2, 0, 0}}, 0}, {{Vec3{5, 5, 5}, Vec3{5, 6, 5}}, 0}});
  ASSERT_EQ(f.Build(0.3f), 1);
  const std::vector<uint32_t> slots(f.grid.segment_slot, f.grid.segment_slot + f.segs.segment_count);
  const float inv = f.grid.inv_cell;
  // A move far below a cell keeps every midpoint in its cell.
  for (uint64_t i = 0; i < f.curves->positions.count; ++i) f.curves->positions.y.data[i] += 1e-4f;
  ASSERT_EQ(f.Build(0.3f), 1);
  EXPECT_EQ(f.grid.inv_cell, inv);
  EXPECT_EQ(std::vector<uint32_t>(f.grid.segment_slot, f.grid.segment_slot + f.segs.segment_count), slots);
  EXPECT_EQ(f.grid.slots[f.grid.segment_slot[0]].p0[1], 1e-4f);
}

TEST(DetangleGrid, LargerSegmentsForceNewGeometry) {
  GridFixture f({{{Vec3{0, 0, 0}, Vec3{1, 0, 0}}, 0}, {{Vec3{3, 3, 3}, Vec3{3, 4, 3}}, 0}});
  ASSERT_EQ(f.Build(0.2f), 1);
  const float half = f.grid.half_cell;
  f.curves->positions.x.data[1] = 1.0f + 2.0f * half;  // the half extent grows past the half cell
  ASSERT_EQ(f.Build(0.2f), 1);
  EXPECT_GT(f.grid.half_cell, half);
}

// A midpoint that leaves the interior of a kept grid makes the build choose
// new geometry in the same call; every midpoint ends in an interior cell.
TEST(DetangleGrid, MidpointLeavingTheInteriorRebuildsOnce) {
  GridFixture f({{{Vec3{0, 0, 0}, Vec3{1, 0, 0}}, 0}, {{Vec3{0, 2, 0}, Vec3{1, 2, 0}}, 0}});
  ASSERT_EQ(f.Build(0.2f), 1);
  const float origin = f.grid.origin[0];
  const int32_t nx = f.grid.nx;
  const float far = origin + static_cast<float>(nx + 3) / f.grid.inv_cell;
  f.curves->positions.x.data[2] = far;
  f.curves->positions.x.data[3] = far + 1.0f;
  ASSERT_EQ(f.Build(0.2f), 1);
  EXPECT_TRUE(f.grid.origin[0] != origin || f.grid.nx != nx);
  for (uint32_t s = 0; s < 2; ++s) {
    int32_t c[3];
    f.Cell(s, c);
    EXPECT_GE(c[0], 1);
    EXPECT_LE(c[0], f.grid.nx - 2);
  }
  EXPECT_EQ(f.grid.valid, 1u);
}

TEST(DetangleGrid, RefreshReportsAMoveOfMoreThanOneCell) {
  GridFixture f({{{Vec3{0, 0, 0}, Vec3{0.5f, 0, 0}}, 0}, {{Vec3{0, 3, 0}, Vec3{0.5f, 3, 0}}, 0}});
  ASSERT_EQ(f.Build(0.1f), 1);
  const float cell = 1.0f / f.grid.inv_cell;
  const uint32_t frontier[1] = {0};
  f.curves->positions.x.data[0] += 0.9f * cell;
  f.curves->positions.x.data[1] += 0.9f * cell;
  EXPECT_EQ(DetangleGrid_refresh(f.curves.get(), &f.segs, &f.grid, frontier, 1, 0.1f), 1);
  EXPECT_EQ(f.grid.slots[f.grid.segment_slot[0]].p0[0], f.curves->positions.x.data[0]);
  f.curves->positions.x.data[0] += 2.5f * cell;
  f.curves->positions.x.data[1] += 2.5f * cell;
  EXPECT_EQ(DetangleGrid_refresh(f.curves.get(), &f.segs, &f.grid, frontier, 1, 0.1f), 0);
  // The slot holds the new ends either way; its cell stays.
  const uint32_t k = f.grid.segment_slot[0];
  EXPECT_EQ(f.grid.slots[k].p1[0], f.curves->positions.x.data[1]);
  EXPECT_EQ(f.grid.box_max_x[k], f.curves->positions.x.data[1] + 0.05f);
  EXPECT_EQ(f.grid.slot_cell[k], f.grid.segment_cell[0]);
}

// Every slot's box within the y and z extent of its row of cells: what lets
// the search after a refresh skip a row that misses the query box.
void ExpectRowsCoverTheirBoxes(const DetangleGrid& g, uint64_t n) {
  ASSERT_EQ(g.row_bounds_valid, 1u);
  for (uint64_t k = 0; k < n; ++k) {
    const float* b = g.row_bounds + 4 * (g.slot_cell[k] / static_cast<uint32_t>(g.nx));
    EXPECT_LE(b[0], g.box_min_y[k]);
    EXPECT_GE(b[1], g.box_max_y[k]);
    EXPECT_LE(b[2], g.box_min_z[k]);
    EXPECT_GE(b[3], g.box_max_z[k]);
  }
}

// A contact pass over the listed slots in the five-wide mode; `rows` off
// reads every row of the neighbourhood.
std::vector<float> FiveWidePass(GridFixture& f, const std::vector<uint32_t>& slots, bool rows, float separation) {
  const uint64_t n = f.segs.segment_count;
  std::vector<float> out(7 * n, 0.0f);
  std::vector<uint8_t> touched(n, 0);
  ParallelSlots<DetangleWorkerSlot> worker;
  EXPECT_EQ(worker.init(1), 1);
  worker.at(0) = {};
  DetangleContactJob job{};
  job.grid = &f.grid;
  job.segments = &f.segs;
  job.separation = separation;
  job.stiffness = 1.0f;
  job.relaxation = 3.0f;
  for (int c = 0; c < 3; ++c) {
    job.delta0[c] = out.data() + c * n;
    job.delta1[c] = out.data() + (3 + c) * n;
  }
  job.workers = &worker;
  job.statistics = 1;
  job.queries = slots.data();
  job.touched = touched.data();
  job.penetration_sum = out.data() + 6 * n;
  job.mode = 2;
  job.direction[1] = 1.0f;
  const uint32_t kept = f.grid.row_bounds_valid;
  if (!rows) f.grid.row_bounds_valid = 0;
  Detangle_contact_pass(&job, 0, 0, slots.size());
  f.grid.row_bounds_valid = kept;
  for (uint8_t t : touched) out.push_back(t);
  out.push_back(static_cast<float>(worker[0].contacts));
  out.push_back(worker[0].max_penetration);
  return out;
}

// Refreshes after nudging every third curve by up to 0.4 cells: the row
// extents keep covering every box (also the boxes moved by the second
// refresh), and the five-wide contact pass gives the same bits with and
// without skipping rows. A build, and a refresh that reports a long move,
// drop the extents.
TEST(DetangleGrid, RowExtentsCoverEveryBoxAndLeaveTheFiveWideSearchUnchanged) {
  GridFixture f({{{Vec3{0, 0, 0}, Vec3{1, 0, 0}}, 0}});
  test::BuildTangle(f.curves.get(), 31, 300, 10, 6.0f, 0.25f, 4, false);
  DetangleSegments_free(&f.segs);
  ASSERT_EQ(DetangleSegments_build(f.curves.get(), 0, &f.segs), 1);
  f.mobility.assign(f.curves->positions.count, 1.0f);
  DetangleGrid_free(&f.grid);
  ASSERT_EQ(DetangleGrid_reserve(&f.grid, f.segs.segment_count), 1);
  const float separation = 0.12f;
  ASSERT_EQ(f.Build(separation), 1);
  EXPECT_EQ(f.grid.row_bounds_valid, 0u);
  const uint64_t n = f.segs.segment_count;
  const float cell = 1.0f / f.grid.inv_cell;
  uint64_t seed = 5;
  for (int round = 0; round < 2; ++round) {
    std::vector<uint32_t> list;
    const uint64_t curves = Curves_curve_count(f.curves.get());
    for (uint64_t c = round; c < curves; c += 3) {
      for (uint32_t s = f.segs.curve_first_segment[c]; s < f.segs.curve_first_segment[c + 1]; ++s) list.push_back(s);
      for (int32_t p = f.curves->offsets.data[c]; p < f.curves->offsets.data[c + 1]; ++p) {
        f.curves->positions.x.data[p] += test::TangleUniform(&seed, -0.4f, 0.4f) * cell;
        f.curves->positions.y.data[p] += test::TangleUniform(&seed, -0.4f, 0.4f) * cell;
        f.curves->positions.z.data[p] += test::TangleUniform(&seed, -0.4f, 0.4f) * cell;
      }
    }
    ASSERT_EQ(DetangleGrid_refresh(f.curves.get(), &f.segs, &f.grid, list.data(), list.size(), separation), 1);
    ExpectRowsCoverTheirBoxes(f.grid, n);
    std::vector<uint32_t> slots;
    for (uint32_t s : list) slots.push_back(f.grid.segment_slot[s]);
    const std::vector<float> skipping = FiveWidePass(f, slots, true, separation);
    const std::vector<float> every_row = FiveWidePass(f, slots, false, separation);
    ASSERT_EQ(skipping.size(), every_row.size());
    EXPECT_EQ(std::memcmp(skipping.data(), every_row.data(), skipping.size() * sizeof(float)), 0);
    EXPECT_GT(every_row[8 * n], 0.0f);  // the tangle has contacts
  }
  const uint32_t one[1] = {0};
  f.curves->positions.x.data[0] += 3.0f * cell;
  f.curves->positions.x.data[1] += 3.0f * cell;
  EXPECT_EQ(DetangleGrid_refresh(f.curves.get(), &f.segs, &f.grid, one, 1, separation), 0);
  EXPECT_EQ(f.grid.row_bounds_valid, 0u);
  ASSERT_EQ(DetangleGrid_refresh(f.curves.get(), &f.segs, &f.grid, one, 0, separation), 1);
  EXPECT_EQ(f.grid.row_bounds_valid, 1u);
  ASSERT_EQ(f.Build(separation), 1);
  EXPECT_EQ(f.grid.row_bounds_valid, 0u);
}

}  // namespace
}  // namespace brim
