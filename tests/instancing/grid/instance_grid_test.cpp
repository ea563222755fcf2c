// The instance grid: its build over the edge cases as one table, the cell
// coordinate and reach rules, chain storage and its allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "instancing/grid/instance_grid.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Points {
  VectorArray v;
  explicit Points(const std::vector<Vec3>& pts) {
    VectorArray_init(&v);
    for (Vec3 p : pts) VectorArray_push(&v, p);
  }
  ~Points() { VectorArray_free(&v); }
};

bool Zeroed(const InstanceGrid& g) {
  InstanceGrid z;
  std::memset(&z, 0, sizeof(z));
  return std::memcmp(&g, &z, sizeof(g)) == 0;
}

struct BuildCase {
  std::string name;
  std::vector<Vec3> points;
  Vec3 cell;
  int ok;
  int32_t cells[3];     // expected counts; 0 = not checked
  float inverse[3];     // expected inverse cell; 0 = not checked
  float origin[3];      // checked when cells[0] is set
};

TEST(InstanceGrid, BuildCases) {
  const float min_inv = 1.0f / kInstanceGridMinCell;
  const std::vector<BuildCase> cases = {
      {"empty set builds a zeroed grid", {}, {1, 1, 1}, 1, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {"one location gives three cells an axis",
       {{2, 3, 4}, {2, 3, 4}, {2, 3, 4}},
       {1, 1, 1},
       1,
       {3, 3, 3},
       {1, 1, 1},
       {1, 2, 3}},
      {"zero and NaN sizes act as the minimum",
       {{0, 0, 0}, {0, 0, 0}},
       {0, kNaN, 1},
       1,
       {3, 3, 3},
       {min_inv, min_inv, 1},
       {-kInstanceGridMinCell, -kInstanceGridMinCell, -1}},
      {"negative size acts by its absolute value",
       {{0, 0, 0}, {4, 0, 0}},
       {-2, 1, 1},
       1,
       {5, 3, 3},
       {0.5f, 1, 1},
       {-2, -1, -1}},
      {"infinite size acts as the minimum",
       {{0, 0, 0}},
       {kInf, 1, 1},
       1,
       {3, 3, 3},
       {min_inv, 1, 1},
       {-kInstanceGridMinCell, -1, -1}},
      {"an axis beyond 2^31 - 1 cells fails", {{0, 0, 0}, {1e5f, 0, 0}}, {1e-5f, 1, 1}, 0, {}, {}, {}},
      {"a NaN coordinate fails", {{0, 0, 0}, {kNaN, 0, 0}}, {1, 1, 1}, 0, {}, {}, {}},
      {"an infinite coordinate fails", {{0, 0, 0}, {0, 0, -kInf}}, {1, 1, 1}, 0, {}, {}, {}},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.name);
    Points pts(c.points);
    InstanceGrid g;
    std::memset(&g, 0x5A, sizeof(g));
    const float cell[3] = {c.cell.x, c.cell.y, c.cell.z};
    ASSERT_EQ(Instancing_grid_init(&g, &pts.v, cell, 1), c.ok);
    if (!c.ok || c.points.empty()) {
      EXPECT_TRUE(Zeroed(g));
      continue;
    }
    uint64_t total = 1;
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(g.cells[k], c.cells[k]) << k;
      EXPECT_FLOAT_EQ(g.inverse_cell[k], c.inverse[k]) << k;
      EXPECT_FLOAT_EQ(g.origin[k], c.origin[k]) << k;
      total *= static_cast<uint64_t>(g.cells[k]);
    }
    EXPECT_EQ(g.cell_total, total);
    ASSERT_NE(g.heads, nullptr);
    ASSERT_NE(g.next, nullptr);
    for (uint64_t i = 0; i < g.cell_total; ++i) EXPECT_EQ(g.heads[i], kInstanceGridNone);
    // Every point files at a coordinate inside the margins.
    for (Vec3 p : c.points)
      for (int k = 0; k < 3; ++k) {
        const int32_t q = Instancing_grid_coord(&g, k, (&p.x)[k]);
        EXPECT_GE(q, 1);
        EXPECT_LE(q, g.cells[k] - 2);
      }
    Instancing_grid_free(&g);
    EXPECT_TRUE(Zeroed(g));
  }
}

TEST(InstanceGrid, MissingInputsFail) {
  Points pts({{0, 0, 0}});
  const float cell[3] = {1, 1, 1};
  InstanceGrid g;
  EXPECT_EQ(Instancing_grid_init(nullptr, &pts.v, cell, 0), 0);
  EXPECT_EQ(Instancing_grid_init(&g, nullptr, cell, 0), 0);
  EXPECT_TRUE(Zeroed(g));
  // A component array that lost its storage.
  Heap_free(pts.v.y.data);
  pts.v.y.data = nullptr;
  pts.v.y.capacity = 0;
  EXPECT_EQ(Instancing_grid_init(&g, &pts.v, cell, 0), 0);
  EXPECT_TRUE(Zeroed(g));
}

// The cell total stays near eight cells a point: cells double from the
// request until the untruncated per-axis product fits, and not once more.
TEST(InstanceGrid, TinyCellsOverAWideSpreadDoubleUntilTheBudgetHolds) {
  std::vector<Vec3> v;
  for (int i = 0; i < 100; ++i) {
    const float t = static_cast<float>(i) / 99.0f;
    v.push_back({1000 * t, 1000 * t * t, 1000 * (1 - t)});
  }
  Points pts(v);
  const float request = 0.01f;
  const float cell[3] = {request, request, request};
  InstanceGrid g;
  ASSERT_EQ(Instancing_grid_init(&g, &pts.v, cell, 0), 1);
  EXPECT_EQ(g.heads, nullptr);
  EXPECT_EQ(g.next, nullptr);
  const double size = 1.0 / g.inverse_cell[0];
  const double doublings = std::log2(size / request);
  EXPECT_NEAR(doublings, std::round(doublings), 1e-3);
  auto product = [&](double c) {
    const double e = 1000.0 / c + 3.0;
    return e * e * e;
  };
  EXPECT_LE(product(size), 100 * 8 + 4096);
  EXPECT_GT(product(size / 2), 100 * 8 + 4096);
  EXPECT_LE(g.cell_total, 4896u);
}

TEST(InstanceGrid, EndsOfTheExtentMapInsideTheMargins) {
  Points pts({{-3, 0, 0}, {7, 0, 0}, {1.3f, 0, 0}});
  const float cell[3] = {1, 1, 1};
  InstanceGrid g;
  ASSERT_EQ(Instancing_grid_init(&g, &pts.v, cell, 0), 1);
  ASSERT_EQ(g.cells[0], 13);
  EXPECT_EQ(Instancing_grid_coord(&g, 0, -3.0f), 1);
  EXPECT_EQ(Instancing_grid_coord(&g, 0, 7.0f), 11);
  EXPECT_EQ(Instancing_grid_coord(&g, 0, 1.3f), 5);
}

TEST(InstanceGrid, CellCountRule) {
  struct Case {
    float value, origin, inverse;
    int32_t limit, want;
  };
  const Case cases[] = {
      {0.5f, 0, 1, 10, 1},   {1.0f, 0, 1, 10, 1},  {1.5f, 0, 1, 10, 1},  {2.0f, 0, 1, 10, 2},
      {9.99f, 0, 1, 10, 9},  {10.0f, 0, 1, 10, 10}, {50.0f, 0, 1, 10, 10}, {kNaN, 0, 1, 10, 1},
      {kInf, 0, 1, 10, 10},  {-kInf, 0, 1, 10, 1},  {5.0f, 1, 0.5f, 10, 2}, {-5.0f, 0, 1, 10, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Instancing_cell_count(c.value, c.origin, c.inverse, c.limit), c.want)
        << c.value << " " << c.origin << " " << c.inverse;
}

TEST(InstanceGrid, CellReachRule) {
  struct Case {
    float distance, inverse;
    int32_t cells, want;
  };
  const Case cases[] = {
      {0, 1, 10, 0},    {2.5f, 1, 10, 3}, {2.0f, 1, 10, 2},  {0.1f, 1, 10, 1},    {-1, 1, 10, 0},
      {kNaN, 1, 10, 0}, {kInf, 1, 10, 10}, {10, 1, 10, 10}, {1e30f, 1e30f, 5, 5}, {2.5f, 1, 4, 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Instancing_cell_reach(c.distance, c.inverse, c.cells), c.want) << c.distance << " " << c.cells;
}

TEST(InstanceGrid, ChainsWalkNewestFirst) {
  Points pts({{0, 0, 0}, {0.1f, 0, 0}, {5, 5, 5}, {0.2f, 0, 0}});
  const float cell[3] = {1, 1, 1};
  InstanceGrid g;
  ASSERT_EQ(Instancing_grid_init(&g, &pts.v, cell, 1), 1);
  for (uint32_t i = 0; i < 4; ++i) {
    const Vec3 p = VectorArray_get(&pts.v, i);
    Instancing_grid_insert(&g, Instancing_grid_cell_of(&g, p.x, p.y, p.z), i);
  }
  std::vector<uint32_t> walk;
  for (uint32_t i = g.heads[Instancing_grid_cell_of(&g, 0, 0, 0)]; i != kInstanceGridNone; i = g.next[i])
    walk.push_back(i);
  EXPECT_EQ(walk, (std::vector<uint32_t>{3, 1, 0}));
  EXPECT_EQ(g.heads[0], kInstanceGridNone);
  Instancing_grid_free(&g);
}

TEST(InstanceGrid, StorageAllocationFailureLeavesAZeroedGrid) {
  Points pts({{0, 0, 0}, {3, 3, 3}});
  const float cell[3] = {1, 1, 1};
  for (uint64_t nth : {1u, 2u}) {
    InstanceGrid g;
    Heap_fail_nth(nth);
    EXPECT_EQ(Instancing_grid_init(&g, &pts.v, cell, 1), 0) << nth;
    Heap_fail_nth(0);
    EXPECT_TRUE(Zeroed(g)) << nth;
  }
  // Storage asked for later, after a build without it.
  InstanceGrid g;
  ASSERT_EQ(Instancing_grid_init(&g, &pts.v, cell, 0), 1);
  Heap_fail_nth(1);
  EXPECT_EQ(Instancing_grid_allocate(&g), 0);
  Heap_fail_nth(0);
  EXPECT_EQ(g.heads, nullptr);
  ASSERT_EQ(Instancing_grid_allocate(&g), 1);
  EXPECT_EQ(g.heads[g.cell_total - 1], kInstanceGridNone);
  Instancing_grid_free(&g);
}

}  // namespace
}  // namespace brim
