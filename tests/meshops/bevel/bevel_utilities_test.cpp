// The shared helpers: parallelogram corner, the repair's cell lookup against
// brute force, buffer growth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "meshops/bevel/bevel.h"
#include "runtime/heap/heap.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

// Checks the helpers on small inputs with answers worked out by hand, and on random ones drawn
// from fixed seeds, so a failure repeats from run to run. The lookup tests share one path:
// cell_entry turns mesh points into cell records, BevelRepair_sort_cells orders them, and
// BevelRepair_nearest_point searches that sorted list with the same cell size that built it. The
// sort is also tested alone, because entries of one cell have to keep their input order. The
// growth test carries one buffer and its capacity through successive calls, so its steps depend on
// their order.
TEST(BevelUtilities, ParallelogramCorner) {
  Vec3d corner{9, 9, 9}, la{9, 9, 9}, lc{9, 9, 9};
  // Right angle at b, legs 1 and 2.
  const Vec3d a{1, 0, 0}, b{0, 0, 0}, c{0, 2, 0};
  // The corner is a + c - b = (1, 2, 0). The legs come out pointing at b: b - a = (-1, 0, 0) and b
  // - c = (0, -2, 0).
  ASSERT_EQ(Bevel_parallelogram_corner(a, b, c, &corner, &la, &lc), 1);
  EXPECT_EQ(corner.x, 1.0);
  EXPECT_EQ(corner.y, 2.0);
  EXPECT_EQ(corner.z, 0.0);
  EXPECT_EQ(la.x, -1.0);
  EXPECT_EQ(lc.y, -2.0);

  struct Refused {
    Vec3d a, b, c;
  } refused[] = {
      {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}},     // collinear
      {{0, 0, 0}, {1, 0, 0}, {3, 1e-7, 0}},  // nearly so
      {{1, 1, 1}, {1, 1, 1}, {0, 2, 0}},     // zero leg
      {{0, 2, 0}, {1, 1, 1}, {1, 1, 1}},
  };
  for (const auto& r : refused) {
    // The fives are a marker: a refused call has to leave the corner as it found it.
    Vec3d out{5, 5, 5};
    EXPECT_EQ(Bevel_parallelogram_corner(r.a, r.b, r.c, &out, &la, &lc), 0);
    EXPECT_EQ(out.x, 5.0);
  }
}

// Rounds down rather than toward zero: at size 0.2, x = -0.05 gives cell -1, while truncation
// would put it in cell 0 together with x = 0.05.
BevelCellEntry cell_entry(const Geometry* g, uint32_t p, double size) {
  return BevelCellEntry{static_cast<int64_t>(std::floor(g->positions.x.data[p] / size)),
                        static_cast<int64_t>(std::floor(g->positions.y.data[p] / size)),
                        static_cast<int64_t>(std::floor(g->positions.z.data[p] / size)), p};
}

TEST(BevelUtilities, NearestPointAgreesWithBruteForce) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<Vec3> pts;
  for (int i = 0; i < 400; ++i) pts.push_back({u(rng), u(rng), u(rng)});
  // Exact duplicates: the later one must win.
  pts.push_back(pts[10]);
  // The copies get indices 400 and 401, so a query at point 10 has to answer 401.
  pts.push_back(pts[10]);
  test::Mesh m;
  test::Mesh_set(m.get(), pts, {{0, 1, 2}});
  // The search ball is as wide as one cell, so it reaches at most two cells along each axis.
  const double size = 0.2, radius = 0.1;
  std::vector<BevelCellEntry> cells;
  for (uint32_t p = 0; p < pts.size(); ++p) cells.push_back(cell_entry(m.get(), p, size));
  BevelRepair_sort_cells(cells.data(), cells.size());
  for (size_t i = 1; i < cells.size(); ++i) EXPECT_LE(BevelRepair_cell_order(&cells[i - 1], &cells[i]), 0);

  for (int q = 0; q < 300; ++q) {
    const Vec3d at{u(rng), u(rng), u(rng)};
    double best = radius * radius;
    int32_t want = -1;
    for (uint32_t p = 0; p < pts.size(); ++p) {
      const double d = Vec3d_length_sq(Vec3d_sub(Vec3d_of(pts[p]), at));
      // The <= does two jobs: a point exactly at the radius counts, and of equally near points the
      // highest index wins.
      if (d <= best) best = d, want = static_cast<int32_t>(p);
    }
    EXPECT_EQ(BevelRepair_nearest_point(m.get(), cells.data(), cells.size(), size, at, radius), want) << q;
  }
  EXPECT_EQ(BevelRepair_nearest_point(m.get(), cells.data(), cells.size(), size, Vec3d_of(pts[10]), radius), 401);
  EXPECT_EQ(BevelRepair_nearest_point(m.get(), cells.data(), cells.size(), size, Vec3d{5, 5, 5}, radius), -1);
}

TEST(BevelUtilities, NearestPointAcrossACellBoundary) {
  // The point sits exactly on the boundary x = 0.5 (cell 1 of size 0.5); the
  // query lies in cell 0.
  test::Mesh m;
  test::Mesh_set(m.get(), {{0.5f, 0.1f, 0.1f}, {3, 3, 3}, {4, 4, 4}}, {{0, 1, 2}});
  std::vector<BevelCellEntry> cells;
  for (uint32_t p = 0; p < 3; ++p) cells.push_back(cell_entry(m.get(), p, 0.5));
  BevelRepair_sort_cells(cells.data(), cells.size());
  EXPECT_EQ(cells[0].cx, 1);
  // The point is about 0.05 away, inside the radius, but a search of the query's own cell alone
  // would answer -1.
  EXPECT_EQ(BevelRepair_nearest_point(m.get(), cells.data(), cells.size(), 0.5, Vec3d{0.45, 0.1, 0.1}, 0.1), 0);
}

TEST(BevelUtilities, SortKeepsTheOrderInsideACell) {
  std::vector<BevelCellEntry> cells;
  // p % 3 and p % 2 give six cells of 33 or 34 entries each, with neighbours in the input always
  // in different cells. Points go in ascending, so input order within a cell is point order.
  for (uint64_t p = 0; p < 200; ++p) cells.push_back({static_cast<int64_t>(p % 3), 0, static_cast<int64_t>(p % 2), p});
  BevelRepair_sort_cells(cells.data(), cells.size());
  for (size_t i = 1; i < cells.size(); ++i) {
    if (BevelRepair_cell_order(&cells[i - 1], &cells[i]) == 0) {
      EXPECT_LT(cells[i - 1].point, cells[i].point);
    }
  }
}

// Drawn cell lists (few and many entries, narrow and wide spans, negative
// cells, spans past 32 bits, crowded cells) come out as the standard
// library's stable sort by cell leaves them.
TEST(BevelUtilities, SortMatchesAStableSortByCell) {
  std::mt19937_64 rng(20270111);
  for (int round = 0; round < 60; ++round) {
    const uint64_t count = round % 3 == 0 ? 1 + rng() % 300 : 200 + rng() % 6000;
    const int kind = static_cast<int>(rng() % 4);
    // A span of 4 allows only 64 cells, so long lists crowd them; 2^40 makes the coordinates need
    // more than 32 bits.
    const int64_t span = kind == 0 ? 4 : (kind == 1 ? 5000 : (kind == 2 ? int64_t{1} << 30 : int64_t{1} << 40));
    const int64_t base = static_cast<int64_t>(rng() % 2000001) - 1000000;
    std::vector<BevelCellEntry> cells(count);
    for (uint64_t i = 0; i < count; ++i) {
      auto draw = [&] { return base + static_cast<int64_t>(rng() % static_cast<uint64_t>(span)) - span / 2; };
      // The entry's index serves as its point, so comparing points below also shows whether equal
      // cells kept their order.
      cells[i] = BevelCellEntry{draw(), draw(), draw(), i};
    }
    std::vector<BevelCellEntry> want = cells;
    std::stable_sort(want.begin(), want.end(), [](const BevelCellEntry& a, const BevelCellEntry& b) {
      return BevelRepair_cell_order(&a, &b) < 0;
    });
    BevelRepair_sort_cells(cells.data(), count);
    for (uint64_t i = 0; i < count; ++i) {
      ASSERT_EQ(cells[i].point, want[i].point) << "round " << round << " entry " << i;
      ASSERT_EQ(cells[i].cx, want[i].cx);
      ASSERT_EQ(cells[i].cy, want[i].cy);
      ASSERT_EQ(cells[i].cz, want[i].cz);
    }
  }
}

TEST(BevelUtilities, GrowBuffer) {
  void* buffer = nullptr;
  uint32_t capacity = 0;
  ASSERT_EQ(Bevel_grow_buffer(&buffer, &capacity, 100, 4), 1);
  EXPECT_EQ(capacity, 128u);
  static_cast<int32_t*>(buffer)[99] = 42;
  void* before = buffer;
  // The block still holds 128 elements; understating it shows that a need of 90 that already fits
  // leaves even an odd capacity alone.
  capacity = 100;
  EXPECT_EQ(Bevel_grow_buffer(&buffer, &capacity, 90, 4), 1);
  EXPECT_EQ(capacity, 100u);
  EXPECT_EQ(buffer, before);
  // Back to the real size, so the next call has to grow, and the 42 at index 99 has to survive the
  // move.
  capacity = 128;
  ASSERT_EQ(Bevel_grow_buffer(&buffer, &capacity, 129, 4), 1);
  EXPECT_EQ(capacity, 256u);
  EXPECT_EQ(static_cast<int32_t*>(buffer)[99], 42);
  // A need past 2^31 cannot double within 32 bits: refused, nothing changed.
  before = buffer;
  // With one-byte elements it is the capacity that runs out: doubling from 256 reaches 2^31, one
  // short of the need, and the next step, 2^32, does not fit a uint32_t.
  EXPECT_EQ(Bevel_grow_buffer(&buffer, &capacity, (uint64_t{1} << 31) + 1, 1), 0);
  EXPECT_EQ(capacity, 256u);
  EXPECT_EQ(buffer, before);
  // The refused call left the old block in place, so it still has to be freed here.
  Heap_free(buffer);
}

}  // namespace
}  // namespace brim
