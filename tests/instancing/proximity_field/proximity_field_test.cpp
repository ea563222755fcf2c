// Proximity field: layouts, the near mask and the nearest answers against
// brute force in double precision, the engine's k-d tree, nanoflann and
// scipy's cKDTree.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "instancing/proximity_field/proximity_field.h"
#include "instancing/records/instancing_records.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/kdtree/kdtree.h"
#include "support/array_fixtures.h"
#include "support/random.h"
#include "instancing/instancing_fixtures.h"
#include "support/temp_path.h"

#ifdef BRIM_TEST_NANOFLANN
#include <nanoflann.hpp>
#endif

namespace brim {
namespace {

using test::PointArray;
using test::Rng;
using test::TestSet;
using P3 = std::array<float, 3>;

constexpr float kInf = std::numeric_limits<float>::infinity();

// Frees the field whenever the scope ends, including when a fatal assertion returns early. Copying
// is deleted because two copies would hold the same buffers and free them twice.
struct Field {
  ProximityField f;
  Field() { ProximityField_init(&f); }
  ~Field() { ProximityField_free(&f); }
  Field(const Field&) = delete;
  Field& operator=(const Field&) = delete;
};

// Starts with no storage; the call under test fills it and the destructor frees the result, even
// after a failed ASSERT returns from the test.
struct Mask {
  BitArray b{nullptr, 0, 0};
  ~Mask() { BitArray_free(&b); }
};

// Owns the two output arrays of a nearest search. Both start empty, entry i of each belongs to
// query i, and both are freed together at scope end.
struct Nearest {
  IntArray idx{nullptr, 0, 0};
  FloatArray dist{nullptr, 0, 0};
  ~Nearest() {
    PodArray_free(AsPod(&idx));
    PodArray_free(AsPod(&dist));
  }
};

// The same seed gives the same cloud on every run, so the tests use different seeds for source and
// queries to keep the two sets independent. Braced initialisation evaluates left to right, so x, y
// and z are drawn in that order.
std::vector<P3> Cloud(size_t n, uint64_t seed, float lo, float hi) {
  Rng r(seed);
  std::vector<P3> p(n);
  for (auto& q : p) q = {r.uniform(lo, hi), r.uniform(lo, hi), r.uniform(lo, hi)};
  return p;
}

// The helper returns void because gtest's fatal assertions need that. A failed ASSERT leaves just
// this helper, not the test that called it.
void Place(TestSet& set, const std::vector<P3>& pts) {
  ASSERT_EQ(Instancing_resize(set.get(), pts.size()), 1);
  for (size_t i = 0; i < pts.size(); ++i) VectorArray_set(&set->points.positions, i, Vec3{pts[i][0], pts[i][1], pts[i][2]});
}

// Each coordinate is widened before the subtraction, so the difference is not rounded to float
// first.
double Dist(const P3& a, const P3& b) {
  const double dx = double(a[0]) - b[0], dy = double(a[1]) - b[1], dz = double(a[2]) - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Double-precision oracle; ambiguous marks answers within a hair of the
// radius, where single and double precision may disagree.
struct BruteAnswer {
  // Holds 0 or 1 as int, so it compares directly with the results of ProximityField_any_within and
  // BitArray_get.
  std::vector<int> near;
  std::vector<int32_t> nearest;  // within r, lower index first on ties
  // Infinity where no source point lies within r, which is also what the field reports for a miss.
  std::vector<double> distance;
  std::vector<int> ambiguous;
};

// All four vectors get one entry per query, so index i means the same query in each. Points beyond
// r never compete, hence a query without a neighbour keeps index -1 and distance infinity.
BruteAnswer Brute(const std::vector<P3>& src, const std::vector<P3>& qs, double r) {
  BruteAnswer a;
  for (const P3& q : qs) {
    int near = 0, amb = 0;
    int32_t best = -1;
    double bd = kInf;
    for (size_t j = 0; j < src.size(); ++j) {
      const double d = Dist(q, src[j]);
      // The band grows with the radius: for r = 0.35 it is 1e-5 * 1.35, or 1.35e-5 either side.
      // One source point inside the band marks the query, even when a closer point already settles
      // the near answer.
      if (std::fabs(d - r) <= 1e-5 * (r + 1)) amb = 1;
      if (d <= r) {
        near = 1;
        // The strict comparison keeps the first index among equal distances. With <= the last one
        // would win and the tie rule would be reversed.
        if (d < bd) {
          bd = d;
          best = static_cast<int32_t>(j);
        }
      }
    }
    a.near.push_back(near);
    a.nearest.push_back(best);
    a.distance.push_back(bd);
    a.ambiguous.push_back(amb);
  }
  return a;
}

// Answers each query separately through the k-d tree and returns 0 or 1 per query. The point array
// is declared first and lives until the function returns, so it outlasts all the tree queries.
std::vector<int> TreeNear(const std::vector<P3>& src, const std::vector<P3>& qs, float r) {
  PointArray pa(src.size(), [&](size_t i) { return src[i]; });
  KdTree t;
  KdTree_init(&t);
  KdTree_build(&t, &pa.v, 16);
  std::vector<int> out;
  for (const P3& q : qs) out.push_back(KdTree_any_within(&t, q.data(), r));
  KdTree_free(&t);
  return out;
}

// Uses EXPECT because a fatal assertion cannot stand in a function that returns a value; callers
// check the returned stats. A larger cells_per_point admits a larger dense grid, which is how a
// test forces that layout on a cloud that would otherwise take bricks.
ProximityFieldStats Build(Field& fld, const PointArray& src, float cell, float cells_per_point = 8.0f) {
  ProximityFieldSettings s;
  ProximityFieldSettings_init(&s);
  s.cell_size = cell;
  s.cells_per_point = cells_per_point;
  EXPECT_EQ(ProximityField_build(&fld.f, &src.v, &s), 1);
  ProximityFieldStats st;
  ProximityField_stats(&st, &fld.f);
  return st;
}

// Checks two paths through the field against one oracle: the single-point yes or no query and the
// batch nearest search. A disagreement between the two therefore shows up as a failure in one of
// them.
void ExpectFieldMatchesBrute(const ProximityField* f, const std::vector<P3>& src, const std::vector<P3>& qs, float r) {
  const BruteAnswer want = Brute(src, qs, r);
  PointArray qa(qs.size(), [&](size_t i) { return qs[i]; });
  FloatArray limit{nullptr, 0, 0};
  // A limit array with one entry applies to all the queries; the other accepted form has one entry
  // per query.
  ASSERT_EQ(FloatArray_fill(&limit, 1, r), 1);
  Nearest got;
  ASSERT_EQ(ProximityField_nearest_each(f, &qa.v, &limit, &got.idx, &got.dist), 1);
  PodArray_free(AsPod(&limit));
  ASSERT_EQ(got.idx.count, qs.size());
  size_t near_count = 0;
  for (size_t i = 0; i < qs.size(); ++i) {
    // Counted before the ambiguous queries are skipped, so the two checks at the end cover the
    // whole query set.
    near_count += want.near[i];
    if (want.ambiguous[i]) continue;
    SCOPED_TRACE(i);
    EXPECT_EQ(ProximityField_any_within(f, qs[i].data(), r), want.near[i]);
    EXPECT_EQ(got.idx.data[i], want.nearest[i]);
    // The tolerance has an absolute and a relative part: for a distance of 0.4 it is 1.4e-5. A
    // miss is compared exactly, because infinity has no rounding.
    if (want.nearest[i] >= 0) { EXPECT_NEAR(got.dist.data[i], want.distance[i], 1e-5 * (1 + want.distance[i])); }
    else { EXPECT_EQ(got.dist.data[i], kInf); }
  }
  // Both answers must occur, or the case shows nothing.
  EXPECT_GT(near_count, 0u);
  EXPECT_LT(near_count, qs.size());
}

TEST(ProximityField, SettingsDefaults) {
  ProximityFieldSettings s;
  ProximityFieldSettings_init(&s);
  EXPECT_EQ(s.cell_size, 1.0f);
  EXPECT_EQ(s.cells_per_point, 8.0f);
  EXPECT_EQ(s.cell_base, 4096u);
  EXPECT_EQ(s.max_dense_cells, 33554432u);
  // Left uninitialised on purpose of the check below: the zeros must come from
  // ProximityField_stats itself when it is given a null field.
  ProximityFieldStats st;
  ProximityField_stats(&st, nullptr);
  EXPECT_EQ(st.layout, 0u);
  EXPECT_EQ(st.point_count, 0u);
}

TEST(ProximityField, DenseLayoutMatchesBruteForce) {
  const auto src = Cloud(6000, 1, 0.0f, 10.0f);
  // The queries overhang the source box by 0.5 on every side, more than the radius of 0.35, so
  // some of them lie where no source point can be near.
  const auto qs = Cloud(1500, 2, -0.5f, 10.5f);
  PointArray pa(src.size(), [&](size_t i) { return src[i]; });
  Field fld;
  // A side of 10 at cell size 0.35 needs about 29 cells, roughly 23,300 in all by volume. That is
  // about 4 per source point, below the default of 8, and the dense grid is taken.
  const ProximityFieldStats st = Build(fld, pa, 0.35f);
  EXPECT_EQ(st.layout, kProximityLayoutDense);
  EXPECT_EQ(st.point_count, src.size());
  EXPECT_EQ(st.min_corner[0], fld.f.origin[0]);
  EXPECT_GE(st.max_corner[0], 10.0f - 1e-3f);
  ExpectFieldMatchesBrute(&fld.f, src, qs, 0.35f);
}

// A wide sparse cloud with a small distance takes the bricks; the same
// cloud forced into a dense grid and the brute force give the same answers.
TEST(ProximityField, BrickLayoutMatchesDenseLayoutAndBruteForce) {
  // Not const, because 40 clusters of 25 points are appended, giving 6,000 points. Each new point
  // is built from src[c] before push_back runs, so a reallocation cannot disturb the values it
  // reads.
  auto src = Cloud(5000, 3, 0.0f, 60.0f);
  // Clusters make bricks with several occupied rows and layers.
  for (int c = 0; c < 40; ++c)
    for (int k = 0; k < 25; ++k) src.push_back({src[c][0] + 0.05f * k, src[c][1] + 0.03f * (k % 5), src[c][2]});
  auto qs = Cloud(1000, 4, 0.0f, 60.0f);
  // The offset (0.2, -0.1, 0.15) is about 0.27 long, inside the radius of 0.4, so these 300
  // queries surely have a neighbour. Few of the random queries do in so sparse a cloud.
  for (int c = 0; c < 300; ++c) qs.push_back({src[c * 7][0] + 0.2f, src[c * 7][1] - 0.1f, src[c * 7][2] + 0.15f});
  PointArray pa(src.size(), [&](size_t i) { return src[i]; });
  Field bricks, dense;
  // A side of 60 at cell size 0.4 makes 150 cells, or 3,375,000 in all: about 560 per source
  // point. That is far above the default of 8 but below the 1000 passed for the dense field.
  const ProximityFieldStats sb = Build(bricks, pa, 0.4f);
  EXPECT_EQ(sb.layout, kProximityLayoutBricks);
  EXPECT_GT(sb.brick_count, 1u);
  EXPECT_EQ(Build(dense, pa, 0.4f, 1000.0f).layout, kProximityLayoutDense);
  // Both fields sort the same points with the same cell size, so the number of filled cells and
  // the fullest cell must agree whichever way the cells are stored.
  EXPECT_EQ(sb.occupied_cells, dense.f.occupied_cells);
  EXPECT_EQ(sb.max_cell_points, dense.f.max_cell_points);
  ExpectFieldMatchesBrute(&bricks.f, src, qs, 0.4f);
  ExpectFieldMatchesBrute(&dense.f, src, qs, 0.4f);
  // Rebuilding one field into the other layout reuses its buffers.
  Build(bricks, pa, 0.4f, 1000.0f);
  EXPECT_EQ(bricks.f.layout, kProximityLayoutDense);
  ExpectFieldMatchesBrute(&bricks.f, src, qs, 0.4f);
}

// The rank of a local cell is the number of occupied cells with a lower local index; the cell
// itself is not counted.
TEST(ProximityField, BrickRankCountsLowerLocalCells) {
  ProximityBrick b{};
  b.occupancy[0] = 0b1011;                 // locals 0, 1, 3
  // Word 2 covers locals 128 to 191, so its bit 0 is local 128 and its bit 63 is local 191.
  b.occupancy[2] = (1ull << 63) | 1ull;    // locals 128, 191
  EXPECT_EQ(ProximityField_brick_rank(&b, 0), 0u);
  // Locals 0 and 1 lie below 3, which gives 2. For 128 the three bits of word 0 count, and for 191
  // local 128 is added, which gives 4.
  EXPECT_EQ(ProximityField_brick_rank(&b, 3), 2u);
  EXPECT_EQ(ProximityField_brick_rank(&b, 128), 3u);
  EXPECT_EQ(ProximityField_brick_rank(&b, 191), 4u);
  EXPECT_EQ(ProximityField_brick_rank(&b, 511), 5u);
}

TEST(ProximityField, CrowdedSourceBuildsOneCellAndFallsBackToTheTree) {
  // All points coincide, so the box has no extent and a single cell holds everything. The count of
  // 4,096 is just enough for the field to be tried, so a refusal must come from the crowding.
  std::vector<P3> src(4096, P3{2.5f, -1.0f, 7.0f});
  PointArray pa(src.size(), [&](size_t i) { return src[i]; });
  Field fld;
  const ProximityFieldStats st = Build(fld, pa, 0.5f);
  EXPECT_EQ(fld.f.nx * fld.f.ny * fld.f.nz, 1u);
  EXPECT_EQ(st.occupied_cells, 1u);
  EXPECT_EQ(st.max_cell_points, 4096u);
  // The field itself still answers, lowest index first.
  const std::vector<P3> qs = {{2.5f, -1.0f, 7.4f}, {2.5f, -1.0f, 7.6f}, {3.0f, -1.0f, 7.0f}};
  const BruteAnswer want = Brute(src, qs, 0.5f);
  // No ambiguity skip is needed. The distances are about 0.4 and 0.6, well away from the radius,
  // and 3.0 - 2.5, which is exactly 0.5; the expected answers are 1, 0 and 1.
  for (size_t i = 0; i < qs.size(); ++i) EXPECT_EQ(ProximityField_any_within(&fld.f, qs[i].data(), 0.5f), want.near[i]);
  // The users refuse the crowded field: the nearest search asks for another
  // method, the mask comes from the tree with the same answers.
  TestSet set;
  // The box starts at y = 1.5 while the source sits at y = -1, so no random instance can be within
  // 0.5. The queries appended after it are what puts a near answer into the mask.
  auto many = Cloud(5000, 9, 1.5f, 8.0f);
  many.insert(many.end(), qs.begin(), qs.end());
  Place(set, many);
  Nearest nb;
  EXPECT_EQ(Instancing_nearest_by_field(&pa.v, set.get(), 0.5f, &nb.idx, &nb.dist), 0);
  Mask m;
  ASSERT_EQ(Instancing_select_near(&pa.v, set.get(), 0.5f, 1, &m.b), 1);
  const BruteAnswer all = Brute(src, many, 0.5f);
  for (size_t i = 0; i < many.size(); ++i)
    if (!all.ambiguous[i]) { EXPECT_EQ(BitArray_get(&m.b, i), all.near[i]) << i; }
}

// 4,095 source points always go to the tree; from 4,096 on the field is
// tried. The switch shows in the nearest search, which answers only by the
// field; the masks agree with brute force on both sides.
TEST(ProximityField, FieldTakesOverAtFourThousandNinetySixPoints) {
  const auto big = Cloud(4096, 11, 0.0f, 20.0f);
  const auto qs = Cloud(4200, 12, 0.0f, 20.0f);
  TestSet set;
  Place(set, qs);
  // The smaller source is a prefix of the larger one, so the two runs differ by one point. The
  // 4,200 instances stay the same, which leaves the source count as the thing that switches the
  // method.
  for (size_t m : {size_t{4095}, size_t{4096}}) {
    SCOPED_TRACE(m);
    std::vector<P3> src(big.begin(), big.begin() + m);
    PointArray pa(src.size(), [&](size_t i) { return src[i]; });
    Nearest nb;
    EXPECT_EQ(Instancing_nearest_by_field(&pa.v, set.get(), 0.6f, &nb.idx, &nb.dist), m == 4096 ? 1 : 0);
    Mask near, far;
    ASSERT_EQ(Instancing_select_near(&pa.v, set.get(), 0.6f, 1, &near.b), 1);
    ASSERT_EQ(Instancing_select_near(&pa.v, set.get(), 0.6f, 0, &far.b), 1);
    const BruteAnswer want = Brute(src, qs, 0.6f);
    for (size_t i = 0; i < qs.size(); ++i) {
      if (want.ambiguous[i]) continue;
      EXPECT_EQ(BitArray_get(&near.b, i), want.near[i]) << i;
      // The flag 0 asks for the instances that are not near, so this mask must be the exact
      // complement of the other one.
      EXPECT_EQ(BitArray_get(&far.b, i), 1 - want.near[i]) << i;
      // Indices are compared just for the run in which the nearest search reported success.
      if (m == 4096) { EXPECT_EQ(nb.idx.data[i], want.nearest[i]) << i; }
    }
  }
}

// Filler far away keeps the field in use; the probes sit next to the
// origin, the distances exact in binary.
std::vector<P3> FarFiller(size_t n) {
  std::vector<P3> p;
  // Gives distinct lattice points one unit apart, 64 by 64 per layer. For i = 4199 this is x =
  // 139, y = 101, z = 101.
  for (size_t i = 0; i < n; ++i) p.push_back({100.0f + float(i % 64), 100.0f + float(i / 64 % 64), 100.0f + float(i / 4096)});
  return p;
}

TEST(ProximityField, PointExactlyAtTheDistanceCounts) {
  auto src = FarFiller(4200);
  // Gets index 4200, right after the filler; the nearest search below must return that number.
  src.push_back({0.5f, 0.0f, 0.0f});
  PointArray pa(src.size(), [&](size_t i) { return src[i]; });
  Field fld;
  Build(fld, pa, 0.5f);
  const float at[3] = {0.0f, 0.0f, 0.0f};
  // This probe is 0.500001 from the point. Floats just above 0.5 are about 6e-8 apart, so the
  // excess survives rounding and the point must be missed.
  const float beyond[3] = {-1e-6f, 0.0f, 0.0f};
  EXPECT_EQ(ProximityField_any_within(&fld.f, at, 0.5f), 1);
  EXPECT_EQ(ProximityField_any_within(&fld.f, beyond, 0.5f), 0);
  // (0.375, 0.5, 0) away: exactly 0.625 in binary.
  const float diag[3] = {0.125f, 0.5f, 0.0f};
  EXPECT_EQ(ProximityField_any_within(&fld.f, diag, 0.625f), 1);
  // The radius is the next float below 0.625, so the smallest possible step under the exact
  // distance must already turn the answer to no.
  EXPECT_EQ(ProximityField_any_within(&fld.f, diag, std::nextafter(0.625f, 0.0f)), 0);
  TestSet set;
  std::vector<P3> qs = FarFiller(4100);
  // The two probes become instances 4100 and 4101, at distances 0.5 and 0.75 from source point
  // 4200. The first tests the inclusive boundary, the second a plain miss.
  qs.push_back({0.0f, 0.0f, 0.0f});
  qs.push_back({-0.25f, 0.0f, 0.0f});
  Place(set, qs);
  Mask m;
  ASSERT_EQ(Instancing_select_near(&pa.v, set.get(), 0.5f, 1, &m.b), 1);
  EXPECT_EQ(BitArray_get(&m.b, 4100), 1);
  EXPECT_EQ(BitArray_get(&m.b, 4101), 0);
  Nearest nb;
  ASSERT_EQ(Instancing_nearest_by_field(&pa.v, set.get(), 0.5f, &nb.idx, &nb.dist), 1);
  EXPECT_EQ(nb.idx.data[4100], 4200);
  EXPECT_EQ(nb.dist.data[4100], 0.5f);
  EXPECT_EQ(nb.idx.data[4101], -1);
  EXPECT_EQ(nb.dist.data[4101], kInf);
}

TEST(ProximityField, EqualDistancesGiveTheLowerIndex) {
  // Put the higher index first in cell order: it is met first by the walk.
  auto src = FarFiller(4100);
  const size_t lo = src.size();
  src.push_back({1.0f, 0.0f, 0.0f});   // lo, met after hi in the walk
  src.push_back({-1.0f, 0.0f, 0.0f});  // lo + 1
  src.push_back({0.0f, -1.0f, 0.0f});  // lo + 2, lowest row
  PointArray pa(src.size(), [&](size_t i) { return src[i]; });
  Field fld;
  Build(fld, pa, 1.0f);
  PointArray q(1, [](size_t) { return P3{0.0f, 0.0f, 0.0f}; });
  FloatArray limit{nullptr, 0, 0};
  // All three added points are exactly 1.0 from the query and inside the limit of 1.5, so distance
  // cannot separate them and the tie rule alone decides.
  ASSERT_EQ(FloatArray_fill(&limit, 1, 1.5f), 1);
  Nearest got;
  ASSERT_EQ(ProximityField_nearest_each(&fld.f, &q.v, &limit, &got.idx, &got.dist), 1);
  EXPECT_EQ(got.idx.data[0], static_cast<int32_t>(lo));
  EXPECT_EQ(got.dist.data[0], 1.0f);
  PodArray_free(AsPod(&limit));
}

TEST(ProximityField, BuildRefusesBadInputAndLeavesAnEmptyField) {
  PointArray ok(10, [](size_t i) { return P3{float(i), 0.0f, 0.0f}; });
  Field fld;
  // The field is filled first, so the first refused build has something to clear; a build that
  // just returned early would leave the dense layout behind.
  Build(fld, ok, 1.0f);
  ASSERT_EQ(fld.f.layout, kProximityLayoutDense);
  ProximityFieldSettings s;
  ProximityFieldSettings_init(&s);
  for (float cell : {0.0f, -1.0f, kInf, std::nanf("")}) {
    s.cell_size = cell;
    EXPECT_EQ(ProximityField_build(&fld.f, &ok.v, &s), 0) << cell;
    EXPECT_EQ(fld.f.layout, kProximityLayoutNone);
  }
  // One NaN in the y of point 7 is enough for the whole build to be refused, and the field must
  // then hold no points at all.
  PointArray bad(10, [](size_t i) { return P3{float(i), i == 7 ? std::nanf("") : 0.0f, 0.0f}; });
  EXPECT_EQ(ProximityField_build(&fld.f, &bad.v, nullptr), 0);
  EXPECT_EQ(fld.f.layout, kProximityLayoutNone);
  EXPECT_EQ(fld.f.point_count, 0u);
  const float p[3] = {0, 0, 0};
  EXPECT_EQ(ProximityField_any_within(&fld.f, p, 100.0f), 0);
  bad.v.z.count = 9;
  EXPECT_EQ(ProximityField_build(&fld.f, &bad.v, nullptr), 0);
  EXPECT_EQ(ProximityField_build(nullptr, &ok.v, nullptr), 0);
  EXPECT_EQ(ProximityField_build(&fld.f, nullptr, nullptr), 0);
  // An empty source is a success, unlike the inputs above, although the field also ends with no
  // layout. Callers tell the two apart by the return value.
  PointArray none;
  EXPECT_EQ(ProximityField_build(&fld.f, &none.v, nullptr), 1);
  EXPECT_EQ(fld.f.layout, kProximityLayoutNone);
  EXPECT_EQ(ProximityField_any_within(&fld.f, p, 100.0f), 0);
}

TEST(ProximityField, QueriesThatCannotTouchTheGridVisitNothing) {
  // A 10 by 10 lattice with x and y from 0 to 9; the probe named inside coincides with one of its
  // points.
  PointArray pa(100, [](size_t i) { return P3{float(i % 10), float(i / 10), 0.0f}; });
  Field fld;
  Build(fld, pa, 1.0f);
  const float nan = std::nanf("");
  const float inside[3] = {3.0f, 3.0f, 0.0f}, nan_point[3] = {nan, 3.0f, 0.0f}, far[3] = {50.0f, 3.0f, 0.0f};
  ProximityQuery q{};
  q.kind = kProximityQueryAny;
  // The return value is 0 here, where the any-query gets its hit, and 1 below, where nothing is
  // visited. The found member carries the answer itself.
  EXPECT_EQ(ProximityField_query(&fld.f, inside, 0.5f, &q), 0);
  EXPECT_EQ(q.found, 1u);
  for (float r : {-1.0f, nan, kInf}) {
    // A fresh query for each radius, so found cannot carry over from an earlier round.
    ProximityQuery z{};
    z.kind = kProximityQueryAny;
    EXPECT_EQ(ProximityField_query(&fld.f, inside, r, &z), 1);
    EXPECT_EQ(z.found, 0u);
  }
  EXPECT_EQ(ProximityField_any_within(&fld.f, nan_point, 1.0f), 0);
  EXPECT_EQ(ProximityField_any_within(&fld.f, far, 1.0f), 0);
  // The nearest lattice point to (50, 3, 0) is (9, 3, 0), exactly 41 away, so a query outside the
  // grid still reaches in and the boundary counts.
  EXPECT_EQ(ProximityField_any_within(&fld.f, far, 41.0f), 1);
}

TEST(ProximityField, NearestEachChecksItsArguments) {
  PointArray pa(10, [](size_t i) { return P3{float(i), 0.0f, 0.0f}; });
  Field fld;
  Build(fld, pa, 1.0f);
  PointArray q(3, [](size_t i) { return P3{float(i) + 0.25f, 0.0f, 0.0f}; });
  FloatArray per{nullptr, 0, 0};
  Nearest got;
  ASSERT_EQ(FloatArray_fill(&per, 2, 1.0f), 1);
  // Two limits for three queries fit neither accepted form, one for all or one each, so the call
  // must fail.
  EXPECT_EQ(ProximityField_nearest_each(&fld.f, &q.v, &per, &got.idx, &got.dist), 0);
  // One limit per query: 0.1 finds nothing, 0.3 the point below.
  const float limits[3] = {0.1f, 0.3f, -1.0f};
  ASSERT_EQ(FloatArray_fill(&per, 3, 0.0f), 1);
  // The queries lie 0.25 above points 0, 1 and 2, so the limits 0.1, 0.3 and -1 give a miss, a hit
  // on point 1, and a miss.
  for (int i = 0; i < 3; ++i) per.data[i] = limits[i];
  ASSERT_EQ(ProximityField_nearest_each(&fld.f, &q.v, &per, &got.idx, &got.dist), 1);
  EXPECT_EQ(got.idx.data[0], -1);
  EXPECT_EQ(got.idx.data[1], 1);
  EXPECT_FLOAT_EQ(got.dist.data[1], 0.25f);
  // A negative limit cannot bound the walk: nothing is found.
  EXPECT_EQ(got.idx.data[2], -1);
  EXPECT_EQ(got.dist.data[2], kInf);
  EXPECT_EQ(ProximityField_nearest_each(nullptr, &q.v, &per, &got.idx, &got.dist), 0);
  PodArray_free(AsPod(&per));
}

TEST(ProximityField, SelectNearRefusesBadDistancesAndHandlesEdges) {
  PointArray src(5, [](size_t i) { return P3{float(i), 0.0f, 0.0f}; });
  TestSet set;
  // The distances to the nearest source point are 0, 996 and 0.3, so a radius of 0.5 separates the
  // middle instance from the others.
  Place(set, {{0.0f, 0.0f, 0.0f}, {1000.0f, 0.0f, 0.0f}, {2.0f, 0.3f, 0.0f}});
  Mask m;
  for (float d : {0.0f, -1.0f, std::nanf("")}) EXPECT_EQ(Instancing_select_near(&src.v, set.get(), d, 1, &m.b), 0);
  // Infinity is accepted although zero, negative and NaN distances are refused; with a source that
  // has points it selects every instance.
  ASSERT_EQ(Instancing_select_near(&src.v, set.get(), kInf, 1, &m.b), 1);
  EXPECT_EQ(test::Bits(m.b), (std::vector<int>{1, 1, 1}));
  ASSERT_EQ(Instancing_select_near(&src.v, set.get(), 0.5f, 1, &m.b), 1);
  EXPECT_EQ(test::Bits(m.b), (std::vector<int>{1, 0, 1}));
  ASSERT_EQ(Instancing_select_near(&src.v, set.get(), 0.5f, 0, &m.b), 1);
  EXPECT_EQ(test::Bits(m.b), (std::vector<int>{0, 1, 0}));
  PointArray none;
  // With no source points nothing is near, so asking for the instances that are not near selects
  // all of them.
  ASSERT_EQ(Instancing_select_near(&none.v, set.get(), 0.5f, 0, &m.b), 1);
  EXPECT_EQ(test::Bits(m.b), (std::vector<int>{1, 1, 1}));
  TestSet empty;
  // Reusing the three-bit mask shows that it is cut to the size of the set: success here must
  // leave no bits.
  ASSERT_EQ(Instancing_select_near(&src.v, empty.get(), 0.5f, 1, &m.b), 1);
  EXPECT_EQ(m.b.bit_count, 0u);
  EXPECT_EQ(Instancing_select_near(nullptr, set.get(), 0.5f, 1, &m.b), 0);
  EXPECT_EQ(Instancing_select_near(&src.v, nullptr, 0.5f, 1, &m.b), 0);
  EXPECT_EQ(Instancing_select_near(&src.v, set.get(), 0.5f, 1, nullptr), 0);
  // A source whose components disagree in length is refused, not misread.
  src.v.y.count = 4;
  EXPECT_EQ(Instancing_select_near(&src.v, set.get(), 0.5f, 1, &m.b), 0);
  src.v.y.count = 5;
}

// Masks of a large set with the field and with the tree, on the pool and
// inline, all equal to the tree's answer instance by instance.
TEST(ProximityField, NearMaskIsTheSameOnAnyWorkerCount) {
  const auto src = Cloud(60000, 21, 0.0f, 50.0f);
  const auto qs = Cloud(70000, 22, 0.0f, 50.0f);
  PointArray pa(src.size(), [&](size_t i) { return src[i]; });
  TestSet set;
  Place(set, qs);
  for (float d : {0.4f, 0.05f}) {
    SCOPED_TRACE(d);
    Mask pooled, inline_run;
    ASSERT_EQ(Instancing_select_near(&pa.v, set.get(), d, 1, &pooled.b), 1);
    // The setter returns the previous value, which is put back right after the inline run so that
    // later work uses the pool again.
    const int32_t old = Parallel_set_serial(1);
    ASSERT_EQ(Instancing_select_near(&pa.v, set.get(), d, 1, &inline_run.b), 1);
    Parallel_set_serial(old);
    EXPECT_EQ(BitArray_hash(&pooled.b), BitArray_hash(&inline_run.b));
    const std::vector<int> tree = TreeNear(src, qs, d);
    size_t differ = 0, near = 0;
    for (size_t i = 0; i < qs.size(); ++i) {
      // Differences are counted instead of checked one by one, so a broken mask gives one failure
      // and not up to 70,000. Comparing the pooled mask is enough, since its hash was matched with
      // the inline one.
      differ += BitArray_get(&pooled.b, i) != tree[i];
      near += tree[i];
    }
    EXPECT_EQ(differ, 0u);
    // At d = 0.05 hits are rare: 0.48 points per unit volume times a ball of 0.00052 gives about
    // 18 near instances out of 70,000.
    EXPECT_GT(near, 0u);
  }
}

#ifdef BRIM_TEST_NANOFLANN
// The dataset adaptor nanoflann asks for. It keeps a pointer to the points, so the vector must
// outlive both this object and the tree.
struct Cloud3 {
  const std::vector<P3>* p;
  size_t kdtree_get_point_count() const { return p->size(); }
  float kdtree_get_pt(size_t i, size_t d) const { return (*p)[i][d]; }
  template <class B>
  bool kdtree_get_bbox(B&) const {
    // Returning false tells nanoflann to compute the bounding box itself from the points.
    return false;
  }
};
using Flann = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, Cloud3>, Cloud3, 3, uint32_t>;

// Random clouds in both layouts: the near mask equals nanoflann's radius
// search being non-empty, the nearest answer its 1-nearest within r.
TEST(ProximityField, MasksAndNearestEqualNanoflann) {
  struct Case {
    float lo, hi, r;
    uint32_t layout;
  };
  // The first case needs about 40 cells a side, 64,000 or 2 per point, and stays dense. The second
  // needs about 100 a side, a million or 33 per point, and takes bricks.
  for (const Case c : {Case{0.0f, 20.0f, 0.5f, kProximityLayoutDense}, Case{0.0f, 400.0f, 4.0f, kProximityLayoutBricks}}) {
    SCOPED_TRACE(c.hi);
    const auto src = Cloud(30000, 31, c.lo, c.hi);
    const auto qs = Cloud(20000, 32, c.lo, c.hi);
    PointArray pa(src.size(), [&](size_t i) { return src[i]; });
    TestSet set;
    Place(set, qs);
    Field fld;
    EXPECT_EQ(Build(fld, pa, c.r).layout, c.layout);
    Mask m;
    ASSERT_EQ(Instancing_select_near(&pa.v, set.get(), c.r, 1, &m.b), 1);
    Nearest nb;
    ASSERT_EQ(Instancing_nearest_by_field(&pa.v, set.get(), c.r, &nb.idx, &nb.dist), 1);
    Cloud3 cloud{&src};
    Flann tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(16));
    tree.buildIndex();
    std::vector<std::pair<uint32_t, float>> hits;
    size_t near = 0, mask_diff = 0, nearest_diff = 0;
    for (size_t i = 0; i < qs.size(); ++i) {
      hits.clear();
      // nanoflann's L2 metric works on squared distances, so the radius is squared here and d2 is
      // rooted before it is compared.
      tree.radiusSearch(qs[i].data(), c.r * c.r, hits, nanoflann::SearchParams());
      const int want = hits.empty() ? 0 : 1;
      near += want;
      mask_diff += BitArray_get(&m.b, i) != want;
      uint32_t k = 0;
      float d2 = 0;
      tree.knnSearch(qs[i].data(), 1, &k, &d2);
      // The 1-nearest search has no radius and finds a point however far away it is, so the cut at
      // r has to be applied afterwards.
      const int32_t want_idx = d2 <= c.r * c.r ? static_cast<int32_t>(k) : -1;
      nearest_diff += nb.idx.data[i] != want_idx;
      if (want_idx >= 0) { EXPECT_NEAR(nb.dist.data[i], std::sqrt(d2), 1e-5f * (1 + c.r)); }
    }
    EXPECT_EQ(mask_diff, 0u);
    EXPECT_EQ(nearest_diff, 0u);
    EXPECT_GT(near, qs.size() / 20);
    EXPECT_LT(near, qs.size());
  }
}
#endif

#ifdef BRIM_PYTHON
TEST(ProximityField, MasksAndNearestEqualScipyCKDTree) {
  const float r = 0.8f;
  auto src = Cloud(20000, 41, 0.0f, 30.0f);
  auto far = Cloud(3000, 42, 5000.0f, 9000.0f);  // a wide box: bricks
  src.insert(src.end(), far.begin(), far.end());
  auto qs = Cloud(12000, 43, 0.0f, 30.0f);
  auto qfar = Cloud(3000, 44, 5000.0f, 9000.0f);
  // The offset (0.5, 0, -0.3) is about 0.58 long, inside r = 0.8. Without these 500 queries the
  // sparse far cloud would hardly give a near answer, and its bricks would go untested.
  for (size_t i = 0; i < 500; ++i) qfar[i] = {far[i][0] + 0.5f, far[i][1], far[i][2] - 0.3f};
  qs.insert(qs.end(), qfar.begin(), qfar.end());
  PointArray pa(src.size(), [&](size_t i) { return src[i]; });
  Field fld;
  EXPECT_EQ(Build(fld, pa, r).layout, kProximityLayoutBricks);
  TestSet set;
  Place(set, qs);
  Mask m;
  ASSERT_EQ(Instancing_select_near(&pa.v, set.get(), r, 1, &m.b), 1);
  Nearest nb;
  ASSERT_EQ(Instancing_nearest_by_field(&pa.v, set.get(), r, &nb.idx, &nb.dist), 1);

  const std::string in = ::brim::test::Temp_path("proximity_ckd_in.bin"), out = ::brim::test::Temp_path("proximity_ckd_out.bin");
  {
    // The inner scope closes the file, and so flushes it, before Python opens it. The order is two
    // 64-bit counts, the radius as float, then the source and query triples.
    std::ofstream f(in, std::ios::binary);
    const uint64_t counts[2] = {src.size(), qs.size()};
    f.write(reinterpret_cast<const char*>(counts), sizeof counts);
    f.write(reinterpret_cast<const char*>(&r), sizeof r);
    f.write(reinterpret_cast<const char*>(src.data()), static_cast<std::streamsize>(src.size() * sizeof(P3)));
    f.write(reinterpret_cast<const char*>(qs.data()), static_cast<std::streamsize>(qs.size() * sizeof(P3)));
  }
  const std::string cmd = std::string(BRIM_PYTHON) + " " + BRIM_TESTS_SOURCE_DIR +
                          "/instancing/proximity_field/ckdtree_oracle.py " + in + " " + out;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const size_t n = qs.size();
  std::vector<uint8_t> near(n);
  std::vector<int32_t> idx(n);
  std::vector<float> dist(n);
  {
    std::ifstream f(out, std::ios::binary);
    // The result holds n bytes, then n 32-bit indices, then n floats. A short file makes a read
    // fail, which the check on the stream catches.
    f.read(reinterpret_cast<char*>(near.data()), static_cast<std::streamsize>(n));
    f.read(reinterpret_cast<char*>(idx.data()), static_cast<std::streamsize>(n * 4));
    f.read(reinterpret_cast<char*>(dist.data()), static_cast<std::streamsize>(n * 4));
    ASSERT_TRUE(f.good());
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  size_t mask_diff = 0, nearest_diff = 0, count = 0, far_near = 0;
  for (size_t i = 0; i < n; ++i) {
    count += near[i];
    // Queries from 12000 on are the far ones, the first 500 of them placed beside a source point,
    // hence the lower bound at the end.
    if (i >= 12000) far_near += near[i];
    mask_diff += BitArray_get(&m.b, i) != near[i];
    nearest_diff += nb.idx.data[i] != idx[i];
    if (idx[i] >= 0) { EXPECT_NEAR(nb.dist.data[i], dist[i], 1e-5f); }
  }
  EXPECT_EQ(mask_diff, 0u);
  EXPECT_EQ(nearest_diff, 0u);
  EXPECT_GT(count, 100u);
  EXPECT_GE(far_near, 500u);
}
#endif

}  // namespace
}  // namespace brim

namespace brim {
namespace {

// Round k refuses the k-th allocation of the build: it fails with an empty
// field, or, once every allocation has gone through, builds the full field.
TEST(ProximityField, AllocationFailuresLeaveAnEmptyField) {
  // At 0.5 the box has 8,000 cells by volume, under 2 per point; at 0.05 it has 8 million, or
  // 1,600 per point. Together they walk the allocations of both layouts.
  for (float cell : {0.5f, 0.05f}) {  // dense, bricks
    const auto src = Cloud(5000, 51, 0.0f, 10.0f);
    PointArray pa(src.size(), [&](size_t i) { return src[i]; });
    ProximityFieldSettings s;
    ProximityFieldSettings_init(&s);
    s.cell_size = cell;
    bool finished = false;
    // The bound of 64 rounds keeps the loop finite; the check on finished afterwards fails if the
    // build never got through within it.
    for (uint64_t nth = 1; nth < 64 && !finished; ++nth) {
      Field fld;
      Heap_fail_nth(nth);
      const int ok = ProximityField_build(&fld.f, &pa.v, &s);
      // Still pending means the build made fewer than nth allocations, so nothing was refused and
      // it must have succeeded. This has to be read before the next line disarms the refusal.
      const bool pending = Heap_fail_pending() != 0;
      Heap_fail_nth(0);
      if (pending) {
        ASSERT_EQ(ok, 1) << nth;
        finished = true;
        break;
      }
      EXPECT_EQ(ok, 0) << nth;
      EXPECT_EQ(fld.f.layout, kProximityLayoutNone) << nth;
      EXPECT_EQ(fld.f.point_count, 0u) << nth;
    }
    EXPECT_TRUE(finished) << cell;
  }
}

}  // namespace
}  // namespace brim
