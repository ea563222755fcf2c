// The segment set, the frontier scan and the grid refresh on the pool: the
// same records, lists, marks, slots, boxes and row extents as on one worker,
// and the frontier against a plain whole-curve rule worked out here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "curves/curves_fixtures.h"
#include "curves/detangle/detangle_fixtures.h"
#include "curves/detangle/detangle_internal.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using test::BuildTangle;
using test::OwnedCurves;

// Curves of 1 to 40 points, every fifth closed, so runs of every length
// straddle the pooled scan's chunk borders; some have no segment at all.
void BuildMixed(Curves* c, int count) {
  Curves_free(c);
  Curves_init(c);
  uint64_t s = 17;
  VectorArray p;
  VectorArray_init(&p);
  for (int k = 0; k < count; ++k) {
    VectorArray_clear(&p);
    const int n = 1 + static_cast<int>(SplitMix64_next(&s) % 40);
    for (int i = 0; i < n; ++i) VectorArray_push(&p, Vec3{static_cast<float>(i), static_cast<float>(k), 0.0f});
    Curves_add_curve(c, &p, k % 5 == 0 ? 1 : 0);
  }
  VectorArray_free(&p);
}

// Both modes (callback mode drops a closed curve's repeated closing point),
// with radii from the tangle, over sets large enough for the pool.
TEST(DetanglePooled, WorkerCountSegmentSetMatchesOneWorker) {
  OwnedCurves curves;
  BuildTangle(curves.get(), 5, 1500, 12, 15.0f, 0.25f, 3, true);
  // Every third curve is a ring; make every sixth repeat its first point.
  for (uint64_t c = 0; c < Curves_curve_count(curves.get()); c += 6) {
    const int32_t f = curves->offsets.data[c], l = curves->offsets.data[c + 1] - 1;
    curves->positions.x.data[l] = curves->positions.x.data[f];
    curves->positions.y.data[l] = curves->positions.y.data[f];
    curves->positions.z.data[l] = curves->positions.z.data[f];
  }
  for (int32_t callback : {0, 1}) {
    DetangleSegments one{}, pool{};
    const int32_t was = Parallel_set_serial(1);
    ASSERT_EQ(DetangleSegments_build(curves.get(), callback, &one), 1);
    Parallel_set_serial(0);
    ASSERT_EQ(DetangleSegments_build(curves.get(), callback, &pool), 1);
    Parallel_set_serial(was);
    ASSERT_GT(one.segment_count, 8192u);
    ASSERT_EQ(one.segment_count, pool.segment_count);
    ASSERT_EQ(one.bend_count, pool.bend_count);
    const uint64_t curves_n = one.curve_count;
    EXPECT_EQ(std::memcmp(one.segments, pool.segments, one.segment_count * sizeof(DetangleSegment)), 0);
    EXPECT_EQ(std::memcmp(one.bends, pool.bends, one.bend_count * sizeof(DetangleBend)), 0);
    EXPECT_EQ(std::memcmp(one.curve_first_segment, pool.curve_first_segment, (curves_n + 1) * 4), 0);
    EXPECT_EQ(std::memcmp(one.curve_first_bend, pool.curve_first_bend, (curves_n + 1) * 4), 0);
    EXPECT_EQ(one.max_radius, pool.max_radius);
    // Every segment sits in its curve's range at its local index, and the
    // largest radius is the largest end radius.
    float largest = 0.0f;
    for (uint64_t c = 0; c < curves_n; ++c) {
      for (uint32_t j = pool.curve_first_segment[c]; j < pool.curve_first_segment[c + 1]; ++j) {
        EXPECT_EQ(pool.segments[j].curve, c);
        EXPECT_EQ(pool.segments[j].local, j - pool.curve_first_segment[c]);
      }
    }
    for (uint64_t j = 0; j < pool.segment_count; ++j)
      largest = std::max(largest, std::max(pool.segments[j].r0, pool.segments[j].r1));
    EXPECT_EQ(pool.max_radius, largest);
    EXPECT_GT(largest, 0.0f);
    DetangleSegments_free(&one);
    DetangleSegments_free(&pool);
  }
}

struct Frontier {
  std::vector<uint8_t> marks;
  std::vector<uint32_t> a, b;
  std::vector<uint64_t> hits, out;
  DetangleFrontier fr{};
  explicit Frontier(uint64_t n) : marks(n, 0), a(n), b(n) {
    hits.assign(DetangleFrontier_chunks(n), 0);
    out.assign(DetangleFrontier_chunks(n), 0);
    fr.enabled = 1;
    fr.marks = marks.data();
    fr.current = a.data();
    fr.next = b.data();
    fr.chunk_hits = hits.data();
    fr.chunk_out = out.data();
  }
  std::vector<uint32_t> Current() const { return std::vector<uint32_t>(fr.current, fr.current + fr.current_count); }
};

// The next frontier by the rule itself: the scanned entries in order, and
// every curve with a touched entry, whole, where it first shows up.
std::vector<uint32_t> WholeCurves(const DetangleSegments& s, const std::vector<uint32_t>& scanned,
                                  const std::vector<uint8_t>& touched) {
  std::set<uint32_t> taken;
  std::vector<uint32_t> want;
  for (uint32_t j : scanned) {
    const uint32_t curve = s.segments[j].curve;
    if (!touched[j] || taken.count(curve)) continue;
    taken.insert(curve);
    for (uint32_t k = s.curve_first_segment[curve]; k < s.curve_first_segment[curve + 1]; ++k) want.push_back(k);
  }
  return want;
}

struct Density {
  const char* name;
  uint64_t one_in;  // touched with probability 1 / one_in
};

TEST(DetanglePooled, WorkerCountFrontierMatchesTheWholeCurveRule) {
  OwnedCurves curves;
  BuildMixed(curves.get(), 1500);
  DetangleSegments segs{};
  ASSERT_EQ(DetangleSegments_build(curves.get(), 0, &segs), 1);
  const uint64_t n = segs.segment_count;
  ASSERT_GT(n, 8192u);
  const Density densities[] = {{"sparse", 97}, {"some", 9}, {"most", 2}};
  for (const Density& d : densities) {
    SCOPED_TRACE(d.name);
    Frontier plain(n), one(n), pool(n);
    std::vector<uint8_t> touched(n);
    uint64_t seed = 3;
    std::vector<uint32_t> scanned(n);
    for (uint64_t i = 0; i < n; ++i) scanned[i] = static_cast<uint32_t>(i);
    for (int pass = 0; pass < 4; ++pass) {
      for (auto& t : touched) t = SplitMix64_next(&seed) % d.one_in == 0;
      const int32_t full = pass == 0;
      const std::vector<uint32_t> want = WholeCurves(segs, scanned, touched);
      Detangle_frontier_build(&plain.fr, &segs, touched.data(), full, 0);
      const int32_t was = Parallel_set_serial(1);
      Detangle_frontier_build(&one.fr, &segs, touched.data(), full, 1);
      Parallel_set_serial(0);
      Detangle_frontier_build(&pool.fr, &segs, touched.data(), full, 1);
      Parallel_set_serial(was);
      EXPECT_EQ(plain.Current(), want) << "pass " << pass;
      EXPECT_EQ(one.Current(), want) << "pass " << pass;
      EXPECT_EQ(pool.Current(), want) << "pass " << pass;
      EXPECT_TRUE(plain.marks == pool.marks);
      EXPECT_TRUE(one.marks == pool.marks);
      std::vector<uint8_t> marks(n, 0);
      for (uint32_t k : want) marks[k] = 1;
      EXPECT_TRUE(pool.marks == marks) << "pass " << pass;
      EXPECT_EQ(pool.fr.enabled, 1);
      scanned = want;
      if (scanned.empty()) break;
    }
  }
  DetangleSegments_free(&segs);
}

// The switch: more than 90 % touched after a full pass turns the frontier
// off with no list and no marks, on the pool as on one worker; 90 % exactly
// keeps it.
TEST(DetanglePooled, WorkerCountFrontierSwitchesOffAboveNinetyPercent) {
  OwnedCurves curves;
  BuildMixed(curves.get(), 1500);
  DetangleSegments segs{};
  ASSERT_EQ(DetangleSegments_build(curves.get(), 0, &segs), 1);
  const uint64_t n = segs.segment_count;
  for (const uint64_t touched_count : {n * 9 / 10 + 1, n * 9 / 10}) {
    std::vector<uint8_t> touched(n, 0);
    for (uint64_t i = 0; i < touched_count; ++i) touched[n - 1 - i] = 1;
    const bool off = 10 * touched_count > 9 * n;
    for (int32_t serial : {1, 0}) {
      Frontier f(n);
      std::fill(f.marks.begin(), f.marks.end(), 1);  // left over from a pass before
      const int32_t was = Parallel_set_serial(serial);
      Detangle_frontier_build(&f.fr, &segs, touched.data(), 1, 1);
      Parallel_set_serial(was);
      EXPECT_EQ(f.fr.enabled, off ? 0 : 1) << touched_count;
      if (off) {
        EXPECT_EQ(f.fr.current_count, 0u);
        EXPECT_TRUE(f.marks == std::vector<uint8_t>(n, 0));
      } else {
        std::vector<uint32_t> all(n);
        for (uint64_t i = 0; i < n; ++i) all[i] = static_cast<uint32_t>(i);
        EXPECT_EQ(f.Current(), WholeCurves(segs, all, touched));
      }
    }
  }
  DetangleSegments_free(&segs);
}

struct RefreshRun {
  OwnedCurves curves;
  DetangleSegments segs{};
  DetangleGrid grid{};
  std::vector<float> mobility;
  ParallelSlots<DetangleBoundsRecord> records;
  RefreshRun() {
    BuildTangle(curves.get(), 7, 2000, 12, 15.0f, 0.25f, 4, false);
    EXPECT_EQ(records.init(1), 1);
    EXPECT_EQ(DetangleSegments_build(curves.get(), 0, &segs), 1);
    mobility.assign(curves->positions.count, 1.0f);
    EXPECT_EQ(DetangleGrid_reserve(&grid, segs.segment_count), 1);
    EXPECT_EQ(DetangleGrid_build(curves.get(), &segs, &grid, mobility.data(), 0.12f, &records, 0), 1);
  }
  ~RefreshRun() {
    DetangleGrid_free(&grid);
    DetangleSegments_free(&segs);
  }
  // Moves the listed curves' points by up to `reach` cells per axis.
  std::vector<uint32_t> Move(uint64_t every, uint64_t first, float reach, uint64_t seed) {
    std::vector<uint32_t> list;
    const float cell = 1.0f / grid.inv_cell;
    for (uint64_t c = first; c < segs.curve_count; c += every) {
      for (uint32_t s = segs.curve_first_segment[c]; s < segs.curve_first_segment[c + 1]; ++s) list.push_back(s);
      for (int32_t p = curves->offsets.data[c]; p < curves->offsets.data[c + 1]; ++p) {
        curves->positions.x.data[p] += test::TangleUniform(&seed, -reach, reach) * cell;
        curves->positions.y.data[p] += test::TangleUniform(&seed, -reach, reach) * cell;
        curves->positions.z.data[p] += test::TangleUniform(&seed, -reach, reach) * cell;
      }
    }
    return list;
  }
};

bool SameFloats(const float* a, const float* b, uint64_t n) { return std::memcmp(a, b, n * sizeof(float)) == 0; }

void ExpectSameGrid(const DetangleGrid& a, const DetangleGrid& b, uint64_t n) {
  EXPECT_EQ(std::memcmp(a.slots, b.slots, n * sizeof(DetangleSlot)), 0);
  EXPECT_TRUE(SameFloats(a.box_min_x, b.box_min_x, n + 8));
  EXPECT_TRUE(SameFloats(a.box_min_y, b.box_min_y, n + 8));
  EXPECT_TRUE(SameFloats(a.box_min_z, b.box_min_z, n + 8));
  EXPECT_TRUE(SameFloats(a.box_max_x, b.box_max_x, n + 8));
  EXPECT_TRUE(SameFloats(a.box_max_y, b.box_max_y, n + 8));
  EXPECT_TRUE(SameFloats(a.box_max_z, b.box_max_z, n + 8));
  ASSERT_EQ(a.row_bounds_valid, b.row_bounds_valid);
  if (a.row_bounds_valid) {
    EXPECT_TRUE(SameFloats(a.row_bounds, b.row_bounds, 4 * static_cast<uint64_t>(a.ny) * a.nz));
  }
}

// Three refreshes: the first sets the row extents up from every slot, the
// second widens them, the third moves segments two cells and fails.
TEST(DetanglePooled, WorkerCountRefreshMatchesOneWorker) {
  RefreshRun one, pool;
  const uint64_t n = one.segs.segment_count;
  struct Round {
    uint64_t every, first;
    float reach;
    int want;
  };
  const Round rounds[] = {{3, 0, 0.4f, 1}, {2, 1, 0.4f, 1}, {5, 2, 2.6f, 0}};
  uint64_t seed = 11;
  for (const Round& r : rounds) {
    const std::vector<uint32_t> list = one.Move(r.every, r.first, r.reach, seed);
    ASSERT_EQ(pool.Move(r.every, r.first, r.reach, seed), list);
    seed += 1000;
    ASSERT_GT(list.size(), 4096u);  // long enough for the pool
    const int32_t was = Parallel_set_serial(1);
    const int got_one = DetangleGrid_refresh(one.curves.get(), &one.segs, &one.grid, list.data(), list.size(), 0.12f, 1);
    Parallel_set_serial(0);
    const int got_pool =
        DetangleGrid_refresh(pool.curves.get(), &pool.segs, &pool.grid, list.data(), list.size(), 0.12f, 1);
    Parallel_set_serial(was);
    EXPECT_EQ(got_one, r.want);
    EXPECT_EQ(got_pool, r.want);
    ExpectSameGrid(one.grid, pool.grid, n);
  }
}

}  // namespace
}  // namespace brim
