// The wrap grid: item splitting and merging, the counting sort against
// std::stable_sort, the same grid with and without the pool, refit against
// rebuild, and the nearest-point query against a brute-force scan of every
// segment.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "cables/support/cable_wrap_fixture.h"
#include "cables/wrap_grid/cable_wrap_grid.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using test::WrapSet;

// Frees the curve view when the test leaves scope, also when a failed ASSERT returns early. The
// constructor uses EXPECT because ASSERT returns from its function, which a constructor does not
// allow. Declare it after the WrapSet it looks into, so that it is destroyed first. Later edits to
// the positions are seen through it without a new init.
struct View {
  CableWrapCurves v{};
  explicit View(Curves* c) { EXPECT_EQ(CableWrap_curves_init(&v, c, 2), 1); }
  ~View() { CableWrap_curves_free(&v); }
};

// Starts out zeroed and is freed on every way out of the test, including a failed ASSERT.
struct Grid {
  CableWrapGrid g{};
  ~Grid() { CableWrap_grid_free(&g); }
};

TEST(CableWrapGrid, ZeroLengthSegmentIsOneItemAndLongOnesSplitAt4096) {
  WrapSet s;
  s.add({{1, 1, 1}, {1, 1, 1}}, 0.01f);
  s.add({{0, 0, 0}, {4097 * 0.5f, 0, 0}}, 0.01f);  // one past 4096 half cells of 1
  s.add({{0, 2, 0}, {3.5f * 0.5f, 2, 0}}, 0.01f);  // 3.5 half cells: 4 pieces
  s.attrs();
  View v(&s.c);
  CableWrapGrid g{};
  // With a half cell of 0.5, the second segment is 4097 half cells long and stops at the cap of
  // 4096 pieces, while 1.75 / 0.5 = 3.5 rounds up to 4. The build below has a cell of 1, so it
  // makes the same 1 + 4096 + 4 = 4101 items.
  EXPECT_EQ(CableWrap_grid_curve_items(&g, &v.v, 0, 0.5f, 0, 0), 1u);
  EXPECT_EQ(CableWrap_grid_curve_items(&g, &v.v, 1, 0.5f, 0, 0), 4096u);
  EXPECT_EQ(CableWrap_grid_curve_items(&g, &v.v, 2, 0.5f, 0, 0), 4u);
  Grid built;
  ASSERT_EQ(CableWrap_grid_build(&built.g, &v.v, 1.0f, 0.0f, 255), 1);
  ASSERT_EQ(built.g.item_count, 4101u);
  // The zero-length item covers its point grown by the radius.
  EXPECT_EQ(built.g.item_first[0], 0u);
  EXPECT_EQ(built.g.item_last[0], 1u);
  // A box is six floats, the lower corner and then the upper one, so index 3 is the upper x: 1 +
  // 0.01.
  EXPECT_FLOAT_EQ(built.g.item_box[0], 0.99f);
  EXPECT_FLOAT_EQ(built.g.item_box[3], 1.01f);
  // Piece k of the split segment covers [k / d, (k + 1) / d].
  EXPECT_FLOAT_EQ(built.g.item_range[2 * 1 + 1], 1.0f / 4096.0f);
  // item_range holds two fractions per item, start and end. Item 0 is the zero-length segment and
  // items 1 to 4096 the split one, so item 4097 is the first of the four pieces and ends at a
  // quarter.
  EXPECT_FLOAT_EQ(built.g.item_range[2 * 4097 + 1], 0.25f);
}

TEST(CableWrapGrid, ShortSegmentsMergeUpToHalfACellAnd64Segments) {
  WrapSet s;
  s.line({0, 0, 0}, 11, 0.1f, 0.01f);   // 10 segments of 0.1: half cell 0.45 takes 4
  s.line({0, 1, 0}, 101, 1e-4f, 0.01f);  // 100 tiny segments: 64 per item
  s.attrs();
  View v(&s.c);
  Grid g;
  ASSERT_EQ(CableWrap_grid_build(&g.g, &v.v, 0.9f, 0.0f, 255), 1);
  std::vector<std::pair<uint32_t, uint32_t>> items;
  for (uint32_t i = 0; i < g.g.item_count; ++i) items.push_back({g.g.item_first[i], g.g.item_last[i]});
  // Pairs are first and last point, and neighbouring items of a curve share a point. Four segments
  // of 0.1 fit into 0.45 and a fifth would not, so 10 segments fall into 4, 4 and 2. The second
  // curve starts at point 11: 64 segments reach point 75 and the other 36 reach 111. No item runs
  // from point 10 to 11, across two curves.
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {{0, 4}, {4, 8}, {8, 10}, {11, 75}, {75, 111}};
  EXPECT_EQ(items, expected);
}

TEST(CableWrapGrid, CountingSortEqualsStableSortByBucket) {
  std::mt19937 rng(7);
  for (uint64_t n : {0ull, 1ull, 1000ull, 70000ull, 300000ull}) {
    for (uint32_t table : {1024u, 4096u, 1u << 20}) {
      std::vector<uint32_t> buckets(n);
      // Few distinct buckets make long runs whose order the sort must keep.
      const uint32_t spread = (n % 2) ? table : 37;
      for (auto& b : buckets) b = (rng() % spread) * (table / spread ? 1 : 1) % table;
      // The order array keeps at least one slot so that its pointer is usable when n is 0; it is
      // cut back to n before the comparison. The starts need one more slot than there are buckets,
      // because bucket b runs from starts[b] to starts[b + 1].
      std::vector<uint32_t> order(n ? n : 1), starts(table + 1);
      ASSERT_EQ(CableWrap_grid_sort(buckets.data(), n, table, starts.data(), order.data()), 1);
      std::vector<uint32_t> want(n);
      // Starting from ascending indices, a stable sort by bucket has exactly one valid result, so
      // the orders can be compared element by element.
      std::iota(want.begin(), want.end(), 0u);
      std::stable_sort(want.begin(), want.end(), [&](uint32_t a, uint32_t b) { return buckets[a] < buckets[b]; });
      order.resize(n);
      EXPECT_EQ(order, want) << n << " " << table;
      for (uint32_t b = 0; b < table; ++b) {
        // The expected start is the number of elements in lower buckets. That also settles empty
        // buckets, which must start where the next one does.
        const uint64_t lo = std::lower_bound(want.begin(), want.end(), b,
                                             [&](uint32_t e, uint32_t v) { return buckets[e] < v; }) -
                            want.begin();
        ASSERT_EQ(starts[b], lo) << n << " " << table << " " << b;
      }
      EXPECT_EQ(starts[table], n);
    }
  }
}

// A bundle of wavy cables for the larger checks.
void Wavy(WrapSet& s, int cables, int points, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int c = 0; c < cables; ++c) {
    std::vector<Vec3> p;
    Vec3 at{u(rng), u(rng), u(rng)};
    for (int i = 0; i < points; ++i) {
      p.push_back(at);
      // Every seventh step is zero, so two neighbouring points coincide and the cable gets a
      // segment without length; the others advance x by 0.02 to 0.12.
      const float step = (i % 7 == 3) ? 0.0f : 0.02f + 0.05f * (u(rng) + 1.0f);
      at = Vec3{at.x + step, at.y + 0.3f * step * u(rng), at.z + 0.3f * step * u(rng)};
    }
    s.add(p, 0.005f + 0.01f * (u(rng) + 1.0f));
  }
}

// Copies the counts and every array of the grid into one byte string, so equality means the same
// bits, including the order of the entries and the exact floats.
std::vector<uint8_t> Bytes(const CableWrapGrid& g) {
  std::vector<uint8_t> out;
  auto put = [&](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  };
  put(&g.entry_count, sizeof(g.entry_count));
  put(&g.item_count, sizeof(g.item_count));
  put(&g.mask, sizeof(g.mask));
  put(g.keys, g.entry_count * 8);
  put(g.entry_items, g.entry_count * 4);
  // mask is one less than the number of buckets, and the starts have one closing value, hence mask
  // + 2. Widening first keeps the sum and the byte count out of 32-bit arithmetic.
  put(g.bucket_starts, (uint64_t(g.mask) + 2) * 4);
  put(g.item_first, g.item_count * 4ull);
  put(g.item_last, g.item_count * 4ull);
  put(g.item_range, g.item_count * 8ull);
  put(g.item_box, g.item_count * 24ull);
  return out;
}

TEST(CableWrapGrid, WorkerCountSerialAndParallelBuildsAreIdentical) {
  WrapSet s;
  Wavy(s, 400, 100, 3);  // 40000 points, well over 65535 entries
  s.attrs();
  View v(&s.c);
  Grid par, ser;
  ASSERT_EQ(CableWrap_grid_build(&par.g, &v.v, 0.06f, 0.03f, 255), 1);
  // Makes sure the compared build really is a large one; a change to the cables that shrinks it
  // fails here instead of weakening the test.
  EXPECT_GT(par.g.entry_count, 65535u);
  const int32_t was = Parallel_set_serial(1);
  ASSERT_EQ(CableWrap_grid_build(&ser.g, &v.v, 0.06f, 0.03f, 255), 1);
  Parallel_set_serial(was);
  EXPECT_EQ(Bytes(par.g), Bytes(ser.g));
}

TEST(CableWrapGrid, SelectionMaskPicksHosts) {
  WrapSet s;
  s.line({0, 0, 0}, 3, 0.1f, 0.01f);
  s.line({0, 1, 0}, 3, 0.1f, 0.04f);
  CableAttrView a = s.attrs();
  // The flag is set before the view is made, since the view carries each curve's selection.
  a.flags[1] = kCableFlagRigid;  // selection 2
  View v(&s.c);
  Grid only1, all;
  // The mask has one bit per selection value: 1 << 1 admits selection 1 alone, and 255 admits both
  // curves. A curve left out adds neither items nor its radius, so the largest radius stays 0.01.
  // The two segments of 0.1 fit into the half cell of 0.25, which makes one item ending at point
  // 2.
  ASSERT_EQ(CableWrap_grid_build(&only1.g, &v.v, 0.5f, 0.0f, 1u << 1), 1);
  ASSERT_EQ(CableWrap_grid_build(&all.g, &v.v, 0.5f, 0.0f, 255), 1);
  EXPECT_EQ(only1.g.item_count, 1u);
  EXPECT_EQ(only1.g.item_last[0], 2u);
  EXPECT_FLOAT_EQ(only1.g.largest_radius, 0.01f);
  EXPECT_EQ(all.g.item_count, 2u);
  EXPECT_FLOAT_EQ(all.g.largest_radius, 0.04f);
}

TEST(CableWrapGrid, UpdateRefitsWithinThePadOfTheLastRebuild) {
  WrapSet s;
  s.line({0, 0, 0}, 5, 0.1f, 0.01f);
  s.attrs();
  View v(&s.c);
  // The saved positions live outside both blocks, so the second grid is measured against the
  // rebuild of the first.
  CableWrapGridSaved saved{};
  int rebuilt = -1;
  {
    // Pad 0: any move rebuilds.
    Grid g;
    ASSERT_EQ(CableWrap_grid_build(&g.g, &v.v, 0.5f, 0.0f, 255), 1);
    ASSERT_EQ(CableWrap_grid_update(&g.g, &v.v, 0.5f, 0.0f, &saved, &rebuilt), 1);
    EXPECT_EQ(rebuilt, 1);  // nothing saved yet
    ASSERT_EQ(CableWrap_grid_update(&g.g, &v.v, 0.5f, 0.0f, &saved, &rebuilt), 1);
    EXPECT_EQ(rebuilt, 0);  // nothing moved
    s.c.positions.y.data[2] += 1e-6f;
    ASSERT_EQ(CableWrap_grid_update(&g.g, &v.v, 0.5f, 0.0f, &saved, &rebuilt), 1);
    EXPECT_EQ(rebuilt, 1);
  }
  {
    Grid g;
    ASSERT_EQ(CableWrap_grid_build(&g.g, &v.v, 0.5f, 0.03f, 255), 1);
    ASSERT_EQ(CableWrap_grid_update(&g.g, &v.v, 0.5f, 0.03f, &saved, &rebuilt), 1);
    EXPECT_EQ(rebuilt, 0);  // saved at the last rebuild above, nothing moved since
    // 0.02 then 0.02 more: each step is within the pad, the total is not.
    s.c.positions.y.data[2] += 0.02f;
    ASSERT_EQ(CableWrap_grid_update(&g.g, &v.v, 0.5f, 0.03f, &saved, &rebuilt), 1);
    EXPECT_EQ(rebuilt, 0);
    // The refit box follows the moved point.
    EXPECT_NEAR(g.g.item_box[4], 0.02f + 1e-6f + 0.01f, 1e-6f);
    s.c.positions.y.data[2] += 0.02f;
    ASSERT_EQ(CableWrap_grid_update(&g.g, &v.v, 0.5f, 0.03f, &saved, &rebuilt), 1);
    EXPECT_EQ(rebuilt, 1);
    // The copy stores all x, then all y, then all z, so with five points the y of point 2 is at 5
    // + 2. A rebuild renews it, and later moves are measured from there.
    EXPECT_EQ(saved.xyz[5 + 2], s.c.positions.y.data[2]);
  }
  CableWrap_grid_saved_free(&saved);
}

TEST(CableWrapGrid, WorkerCountUpdateSeesAMoveInAnyChunk) {
  // 100,000 points (coarse cells keep the rebuilds cheap), compared in
  // chunks on the pool: a move past the pad at the first, a middle or the
  // last point rebuilds, one within it refits, on the pool and under the
  // serial switch alike.
  for (int serial = 0; serial < 2; ++serial) {
    SCOPED_TRACE(serial ? "serial" : "pool");
    const int32_t was = Parallel_set_serial(serial);
    // Each case builds its own curves and an empty saved copy, so no drift carries over. The two
    // moves of 0.02 add up to 0.04, past the pad of 0.03, though neither passes it alone.
    for (uint64_t at : {0ull, 65537ull, 99999ull}) {
      SCOPED_TRACE(at);
      WrapSet s;
      Wavy(s, 400, 250, 5);
      s.attrs();
      View v(&s.c);
      ASSERT_EQ(v.v.point_count, 100000u);
      CableWrapGridSaved saved{};
      Grid g;
      int rebuilt = -1;
      ASSERT_EQ(CableWrap_grid_build(&g.g, &v.v, 0.5f, 0.03f, 255), 1);
      ASSERT_EQ(CableWrap_grid_update(&g.g, &v.v, 0.5f, 0.03f, &saved, &rebuilt), 1);
      EXPECT_EQ(rebuilt, 1);  // nothing saved yet
      s.c.positions.z.data[at] += 0.02f;
      ASSERT_EQ(CableWrap_grid_update(&g.g, &v.v, 0.5f, 0.03f, &saved, &rebuilt), 1);
      EXPECT_EQ(rebuilt, 0);
      s.c.positions.z.data[at] += 0.02f;
      ASSERT_EQ(CableWrap_grid_update(&g.g, &v.v, 0.5f, 0.03f, &saved, &rebuilt), 1);
      EXPECT_EQ(rebuilt, 1);
      EXPECT_EQ(saved.xyz[2 * 100000 + at], s.c.positions.z.data[at]);
      CableWrap_grid_saved_free(&saved);
    }
    Parallel_set_serial(was);
  }
}

TEST(CableWrapGrid, CellsTwoToThe21ApartShareAKey) {
  const int64_t p = int64_t(1) << 21;
  // The key keeps 21 bits of each cell coordinate, so shifts by any multiple of 2^21 vanish. Two
  // distant cells can therefore meet under one key, and a key match alone does not prove that they
  // are the same cell.
  EXPECT_EQ(CableWrapGrid_cell_key(3, -4, 5), CableWrapGrid_cell_key(3 + p, -4 - p, 5 + 7 * p));
  EXPECT_NE(CableWrapGrid_cell_key(3, -4, 5), CableWrapGrid_cell_key(4, -4, 5));
  // The lowest bits of cell -2^20 come out as zero, so the 21-bit range starts there and runs to
  // 2^20 - 1.
  EXPECT_EQ(CableWrapGrid_cell_key(-(int64_t(1) << 20), 0, 0) & 0x1fffff, 0u);
  // Far-off and non-finite coordinates convert without overflow.
  EXPECT_EQ(CableWrapGrid_cell(NAN, 100.0f), 0);
  // Converting NaN, infinity or a value beyond the integer's range is undefined in C++, so NaN
  // becomes cell 0 and the rest is limited to 2^40 either way. The last check shows rounding down:
  // -0.25 falls into cell -1, where truncation would give 0.
  EXPECT_EQ(CableWrapGrid_cell(3e38f, 100.0f), int64_t(1) << 40);
  EXPECT_EQ(CableWrapGrid_cell(-INFINITY, 1.0f), -(int64_t(1) << 40));
  EXPECT_EQ(CableWrapGrid_cell(-0.25f, 2.0f), -1);
}

// The nearest point of every curve in reach, over every segment of it.
struct Near {
  double distance;
  double arc;
};

TEST(CableWrapGrid, QueryEqualsABruteForceNearestPerCurve) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    WrapSet s;
    Wavy(s, 40, 30, seed);
    CableAttrView a = s.attrs();
    a.flags[5] = kCableFlagHidden;  // not a host: never reported
    View v(&s.c);
    const float reach = 0.03f;
    // A cell spans two of the largest radii plus the reach, with a floor of 0.01 that keeps it
    // from becoming tiny for thin cables.
    const float cell = std::max(2 * v.v.largest_selected_radius + reach, 0.01f);
    Grid g;
    ASSERT_EQ(CableWrap_grid_build(&g.g, &v.v, cell, 0.03f, 255), 1);
    std::vector<uint32_t> point_curve(v.v.point_count);
    CableWrap_point_curves(&v.v, point_curve.data());
    CableWrapScratch sc;
    ASSERT_EQ(CableWrap_scratch_init(&sc, v.v.curve_count), 1);
    std::mt19937 rng(seed * 11);
    std::uniform_real_distribution<float> u(-1.0f, 4.0f);
    const float* x = s.c.positions.x.data;
    const float* y = s.c.positions.y.data;
    const float* z = s.c.positions.z.data;
    int compared = 0;
    for (int k = 0; k < 1000; ++k) {
      // Most queries start near a cable point.
      const uint32_t p = rng() % v.v.point_count;
      const bool wide = k % 5 == 0;
      // The near queries lie within 0.025 of a cable point on each axis, and every fifth query is
      // spread over the whole bundle, so both hits and misses occur.
      const float q[3] = {wide ? u(rng) : x[p] + 0.01f * (u(rng) - 1.5f), wide ? u(rng) * 0.5f : y[p] + 0.01f * (u(rng) - 1.5f),
                          wide ? u(rng) * 0.5f : z[p] + 0.01f * (u(rng) - 1.5f)};
      const float add = 0.01f * float(k % 4);
      // A negative r stands for each curve's own largest radius; otherwise 0.015 applies to all.
      // Either way add is put on top, as in the scan's cr below.
      const float r = k % 3 == 0 ? -1.0f : 0.015f;
      CableWrapGrid_query(&g.g, &v.v, point_curve.data(), &sc, q, add, r);
      std::set<uint32_t> found(sc.found, sc.found + sc.found_count);
      EXPECT_TRUE(std::is_sorted(sc.found, sc.found + sc.found_count));
      for (uint64_t c = 0; c < v.v.curve_count; ++c) {
        const double cr = double(r >= 0 ? r : v.v.largest_radius[c]) + add;
        Near best{1e300, 0};
        std::vector<std::array<float, 4>> dirs;  // direction and distance per segment
        for (int32_t j = s.c.offsets.data[c]; j + 1 < s.c.offsets.data[c + 1]; ++j) {
          const double d[3] = {double(x[j + 1]) - x[j], double(y[j + 1]) - y[j], double(z[j + 1]) - z[j]};
          const double w[3] = {double(q[0]) - x[j], double(q[1]) - y[j], double(q[2]) - z[j]};
          const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
          // A segment shorter than 1e-10 is treated as a point: t stays 0, which avoids dividing
          // by almost nothing, and its direction is the up axis.
          double t = dd > 1e-20 ? std::clamp((w[0] * d[0] + w[1] * d[1] + w[2] * d[2]) / dd, 0.0, 1.0) : 0.0;
          const double e[3] = {w[0] - t * d[0], w[1] - t * d[1], w[2] - t * d[2]};
          const double dist = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
          const double len = std::sqrt(dd);
          dirs.push_back(dd > 1e-20 ? std::array<float, 4>{float(d[0] / len), float(d[1] / len), float(d[2] / len), float(dist)}
                                    : std::array<float, 4>{0, 0, 1, float(dist)});
          if (dist < best.distance) best = {dist, double(v.v.arc_length[j]) + t * (v.v.arc_length[j + 1] - v.v.arc_length[j])};
        }
        const bool host = v.v.selection[c] != 0;
        // The query returns floats and the scan works in doubles, so within 1e-5 of the limit they
        // may rightly disagree on whether the curve is in reach.
        if (std::fabs(best.distance - cr) < 1e-5) continue;  // on the edge of reach
        const bool in = host && best.distance < cr;
        ASSERT_EQ(found.count(uint32_t(c)) == 1, in) << seed << " " << k << " " << c;
        if (!in) continue;
        ++compared;
        // The near arrays are indexed by curve, not by place in the found list.
        EXPECT_NEAR(sc.near_distance[c], best.distance, 2e-5) << k << " " << c;
        const float* dir = sc.near_direction + 3 * c;
        // Where two segments share the nearest vertex, both are equally near and either direction
        // is right, so matching any segment at the best distance is enough.
        bool match = false;
        for (const auto& dd : dirs)
          match |= std::fabs(dd[3] - best.distance) < 2e-5 && std::fabs(dd[0] - dir[0]) < 1e-4f &&
                   std::fabs(dd[1] - dir[1]) < 1e-4f && std::fabs(dd[2] - dir[2]) < 1e-4f;
        EXPECT_TRUE(match) << k << " " << c;
        // Arc lengths agree unless two far-apart pieces tie in distance.
        bool tie = false;
        for (const auto& dd : dirs) tie |= std::fabs(dd[3] - best.distance) < 2e-5 && dd[0] != dir[0];
        if (!tie) {
          EXPECT_NEAR(sc.near_arc[c], best.arc, 1e-4) << k << " " << c;
        }
      }
    }
    // Guards against a test that passes because hardly any query came near a cable.
    EXPECT_GT(compared, 200);
    CableWrap_scratch_free(&sc);
  }
}

TEST(CableWrapGrid, DegenerateNearestSegmentGivesUpAxis) {
  WrapSet s;
  s.add({{0, 0, 0}, {0, 0, 0}}, 0.05f);
  s.attrs();
  View v(&s.c);
  Grid g;
  ASSERT_EQ(CableWrap_grid_build(&g.g, &v.v, 0.2f, 0.0f, 255), 1);
  std::vector<uint32_t> pc(v.v.point_count);
  CableWrap_point_curves(&v.v, pc.data());
  CableWrapScratch sc;
  ASSERT_EQ(CableWrap_scratch_init(&sc, 1), 1);
  // The point is 0.03 from a cable of radius 0.05, so it is in reach even though the only segment
  // has no direction of its own.
  const float q[3] = {0.03f, 0, 0};
  CableWrapGrid_query(&g.g, &v.v, pc.data(), &sc, q, 0.0f, -1.0f);
  ASSERT_EQ(sc.found_count, 1u);
  EXPECT_FLOAT_EQ(sc.near_distance[0], 0.03f);
  EXPECT_EQ(sc.near_arc[0], 0.0f);
  EXPECT_EQ(sc.near_direction[0], 0.0f);
  EXPECT_EQ(sc.near_direction[1], 0.0f);
  EXPECT_EQ(sc.near_direction[2], 1.0f);
  // Beyond the curve's own radius with r negative: nothing.
  const float far[3] = {0.06f, 0, 0};
  // The same scratch is used again, so this also checks that the hit of the previous query does
  // not stay in the found list.
  CableWrapGrid_query(&g.g, &v.v, pc.data(), &sc, far, 0.0f, -1.0f);
  EXPECT_EQ(sc.found_count, 0u);
  CableWrap_scratch_free(&sc);
}

}  // namespace
}  // namespace brim
