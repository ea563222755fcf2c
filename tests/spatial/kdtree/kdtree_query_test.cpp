// KdTree queries against brute force: nearest, k-nearest, radius and
// any-within over uniform, clustered, duplicated, coincident, collinear,
// planar and integer-grid sets (exact ties), with and without minimum
// distances; argument checks; the large-batch spatial order; scratch growth.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "kdtree_fixture.h"
#include "runtime/parallel/parallel.h"
#include "spatial/kdtree/kdtree_internal.h"

namespace brim {
namespace {

using kdtest::FloatList;
using kdtest::Hit;
using kdtest::Neighbors;
using kdtest::P3;
using kdtest::Points;
using kdtest::Tree;

// A built tree needs at least leaf / 2 + 1 points on each side of a split, so 1 allows
// single-point children, while 16 asks for 9 a side and leaves the smallest sets as one unsplit
// leaf. Together they exercise both the tree walk and the scan inside a leaf.
constexpr uint32_t kLeafSizes[] = {1, 16};

// NaN never equals itself, so the second clause is what lets a wanted NaN pass. No tolerance is
// allowed: the oracles form distances with the same operations in the same order as the searches,
// so a last-bit difference counts as a failure.
void ExpectSame(float got, float want, const char* what, size_t i) {
  // Bit-equal, +inf included.
  EXPECT_TRUE(got == want || (std::isnan(got) && std::isnan(want)))
      << what << " " << i << ": " << got << " vs " << want;
}

// Checks index and distance for each query. The oracle replaces its best only on a strictly
// smaller d^2, so among coincident points it keeps the lowest index and the tree has to report
// that one too.
TEST(KdTreeQuery, NearestEachMatchesBruteForce) {
  for (const auto& set : kdtest::OracleSets()) {
    // An empty tree yields no rows at all, so there is nothing to compare per query;
    // InvalidArgumentsLeaveEmptyResults covers that case.
    if (set.points.empty()) continue;
    const std::vector<P3> queries = kdtest::QueriesFor(set.points, 300, 100);
    Points p(set.points), q(queries);
    for (uint32_t leaf : kLeafSizes) {
      SCOPED_TRACE(set.name + " leaf " + std::to_string(leaf));
      Tree t(p, leaf);
      Neighbors r;
      KdTree_nearest_each(&t.t, &q.v, nullptr, 1, &r.r);
      ASSERT_EQ(r.r.indices.count, queries.size());
      ASSERT_EQ(r.r.distances.count, queries.size());
      for (size_t i = 0; i < queries.size(); ++i) {
        const Hit want = kdtest::NearestOracle(set.points, queries[i]);
        EXPECT_EQ(r.r.indices.data[i], want.index) << "query " << i;
        ExpectSame(r.r.distances.data[i], want.distance, "distance", i);
      }
      Neighbors nd;
      // Without wanted distances the nearest query still sizes the distance array to one entry per
      // query and fills it with zeros. The k-nearest and radius queries leave it empty instead.
      KdTree_nearest_each(&t.t, &q.v, nullptr, 0, &nd.r);
      EXPECT_EQ(nd.indices(), r.indices());
      EXPECT_EQ(nd.distances(), std::vector<float>(queries.size(), 0.0f));
    }
  }
}

// Minimum distances: one for all queries, one per query (negative = none),
// and arrays whose every value is negative (off).
TEST(KdTreeQuery, NearestEachHonoursMinimumDistances) {
  for (const auto& set : kdtest::OracleSets()) {
    if (set.points.empty()) continue;
    SCOPED_TRACE(set.name);
    const std::vector<P3> queries = kdtest::QueriesFor(set.points, 100, 200);
    Points p(set.points), q(queries);
    Tree t(p, 16);
    std::vector<float> per(queries.size());
    // Cycles through off (-1), just enough to exclude exact copies (1e-6) and a real gap (0.75),
    // so neighbouring queries in one batch run under different rules and a minimum leaking from
    // one query to the next would show.
    for (size_t i = 0; i < per.size(); ++i) per[i] = i % 3 == 0 ? -1.0f : (i % 3 == 1 ? 1e-6f : 0.75f);
    // A one-element array applies to the whole batch, any other must hold one value per query. The
    // two forms can't be confused here because QueriesFor returns more than 100 queries. NaN acts
    // like a negative value: it switches the minimum off.
    struct Case {
      std::vector<float> values;
    } cases[] = {{{1e-6f}}, {{0.0f}}, {{2.5f}}, {per}, {{-1.0f}}, {std::vector<float>(queries.size(), -3.0f)}, {{NAN}}};
    for (const Case& c : cases) {
      FloatList m(c.values);
      Neighbors r;
      KdTree_nearest_each(&t.t, &q.v, &m.a, 1, &r.r);
      ASSERT_EQ(r.r.indices.count, queries.size());
      for (size_t i = 0; i < queries.size(); ++i) {
        const float mi = c.values.size() == 1 ? c.values[0] : c.values[i];
        // The oracle compares squares, so 2.5 becomes 6.25. Squaring must wait for the sign test,
        // or -1 would turn into a minimum of 1; NaN fails the test as well and ends up as no
        // minimum. A minimum of 0 is on but excludes nothing.
        const Hit want = kdtest::NearestOracle(set.points, queries[i], mi >= 0.0f ? mi * mi : -INFINITY);
        EXPECT_EQ(r.r.indices.data[i], want.index) << "query " << i << " min " << mi;
        ExpectSame(r.r.distances.data[i], want.distance, "distance", i);
      }
    }
  }
}

TEST(KdTreeQuery, KNearestMatchesBruteForce) {
  for (const auto& set : kdtest::OracleSets()) {
    if (set.points.empty()) continue;
    const std::vector<P3> queries = kdtest::QueriesFor(set.points, 60, 300);
    Points p(set.points), q(queries);
    for (uint32_t leaf : kLeafSizes) {
      Tree t(p, leaf);
      // 64 and 65 lie on either side of the largest heap kept on the stack. 300 exceeds several
      // sets, for example the 256 points of repeated_grid, whose rows must then end in 44 padding
      // entries.
      for (uint32_t k : {2u, 7u, 64u, 65u, 300u}) {
        SCOPED_TRACE(set.name + " leaf " + std::to_string(leaf) + " k " + std::to_string(k));
        Neighbors batch;
        KdTree_k_nearest_each(&t.t, &q.v, k, nullptr, 1, &batch.r);
        ASSERT_EQ(batch.r.indices.count, queries.size() * k);
        ASSERT_EQ(batch.r.distances.count, queries.size() * k);
        for (size_t i = 0; i < queries.size(); ++i) {
          // This oracle uses the fused distance, as the k-nearest search does, so its values may
          // differ in the last bit from those of NearestOracle. The two are not interchangeable
          // for k > 1.
          const std::vector<Hit> want = kdtest::KNearestOracle(set.points, queries[i], k);
          Neighbors one;
          // The single-point form takes its minimum by value, and -1 switches it off, matching the
          // null array given to the batch call. Both forms must return the same row.
          KdTree_k_nearest(&t.t, queries[i].data(), k, -1.0f, 1, &one.r);
          ASSERT_EQ(one.r.indices.count, k);
          for (uint32_t j = 0; j < k; ++j) {
            // Rows lie end to end, k entries each and padding included, so rank j of query i is at
            // i * k + j.
            EXPECT_EQ(batch.r.indices.data[i * k + j], want[j].index) << "query " << i << " rank " << j;
            ExpectSame(batch.r.distances.data[i * k + j], want[j].distance, "distance", j);
            EXPECT_EQ(one.r.indices.data[j], want[j].index) << "query " << i << " rank " << j;
            ExpectSame(one.r.distances.data[j], want[j].distance, "distance", j);
          }
        }
        Neighbors nd;
        KdTree_k_nearest_each(&t.t, &q.v, k, nullptr, 0, &nd.r);
        EXPECT_EQ(nd.indices(), batch.indices());
        // For k > 1 unwanted distances are left out altogether, not zeroed.
        EXPECT_EQ(nd.r.distances.count, 0u);
      }
    }
  }
}

TEST(KdTreeQuery, KNearestHonoursMinimumDistances) {
  for (const auto& set : kdtest::OracleSets()) {
    if (set.points.empty()) continue;
    SCOPED_TRACE(set.name);
    const std::vector<P3> queries = kdtest::QueriesFor(set.points, 40, 400);
    Points p(set.points), q(queries);
    Tree t(p, 16);
    std::vector<float> per(queries.size());
    // Odd queries must skip everything nearer than 1.5 (d^2 below 2.25), even ones have no
    // minimum.
    for (size_t i = 0; i < per.size(); ++i) per[i] = i % 2 ? 1.5f : -1.0f;
    for (const std::vector<float>& values : {std::vector<float>{1e-6f}, per}) {
      FloatList m(values);
      const uint32_t k = 5;
      Neighbors r;
      KdTree_k_nearest_each(&t.t, &q.v, k, &m.a, 1, &r.r);
      ASSERT_EQ(r.r.indices.count, queries.size() * k);
      for (size_t i = 0; i < queries.size(); ++i) {
        const float mi = values.size() == 1 ? values[0] : values[i];
        const float m2 = mi >= 0.0f ? mi * mi : -INFINITY;
        const std::vector<Hit> want = kdtest::KNearestOracle(set.points, queries[i], k, m2);
        Neighbors one;
        // Passes the raw minimum, negative values included, since the call does its own squaring
        // and sign check; m2 is for the oracle only.
        KdTree_k_nearest(&t.t, queries[i].data(), k, mi, 1, &one.r);
        for (uint32_t j = 0; j < k; ++j) {
          EXPECT_EQ(r.r.indices.data[i * k + j], want[j].index) << "query " << i << " rank " << j;
          EXPECT_EQ(one.r.indices.data[j], want[j].index) << "query " << i << " rank " << j;
          ExpectSame(r.r.distances.data[i * k + j], want[j].distance, "distance", j);
        }
      }
    }
  }
}

// Hits of one query are compared as a set because their order within a row is not promised. Each
// distance is checked against the index stored beside it.
TEST(KdTreeQuery, RadiusMatchesBruteForceAsSets) {
  for (const auto& set : kdtest::OracleSets()) {
    if (set.points.empty()) continue;
    const std::vector<P3> queries = kdtest::QueriesFor(set.points, 150, 500);
    Points p(set.points), q(queries);
    std::vector<float> per(queries.size());
    for (size_t i = 0; i < per.size(); ++i) {
      // 0 finds only points equal to the query, while -1 and NaN must give an empty row without
      // disturbing the rows around it. With eight entries taken in turn, such rows fall between
      // ordinary ones.
      const float table[] = {0.0f, 0.3f, 1.0f, 2.5f, 8.0f, -1.0f, NAN, 40.0f};
      per[i] = table[i % 8];
    }
    for (uint32_t leaf : kLeafSizes) {
      Tree t(p, leaf);
      // A radius of 1e3 takes in the whole set for the queries near it and nothing for the far one
      // at (1e4, -1e4, 3e3), so full and empty rows meet in one result.
      for (const std::vector<float>& radii : {std::vector<float>{1.0f}, std::vector<float>{1e3f}, per}) {
        SCOPED_TRACE(set.name + " leaf " + std::to_string(leaf) + " radii " + std::to_string(radii.size()));
        FloatList r(radii);
        KdRadiusResult res;
        KdRadiusResult_init(&res);
        KdTree_radius_each(&t.t, &q.v, &r.a, 1, &res);
        // Offsets hold one more entry than there are queries: the hits of query i are at
        // [offsets[i], offsets[i + 1]), and the last offset is the total number of hits.
        ASSERT_EQ(res.offsets.count, queries.size() + 1);
        EXPECT_EQ(res.offsets.data[0], 0);
        ASSERT_EQ(static_cast<uint64_t>(res.offsets.data[queries.size()]), res.indices.count);
        ASSERT_EQ(res.distances.count, res.indices.count);
        for (size_t i = 0; i < queries.size(); ++i) {
          const float ri = radii.size() == 1 ? radii[0] : radii[i];
          std::vector<int32_t> got(res.indices.data + res.offsets.data[i], res.indices.data + res.offsets.data[i + 1]);
          for (int32_t j = res.offsets.data[i]; j < res.offsets.data[i + 1]; ++j) {
            const int32_t idx = res.indices.data[j];
            // Must stop the test here, since the next line uses idx to index the point list.
            ASSERT_GE(idx, 0);
            ExpectSame(res.distances.data[j], std::sqrt(kdtest::Dist2(set.points[idx], queries[i])), "distance", j);
          }
          // Sorts only the copy. The distances were matched through res.indices, whose order has
          // to stay as the query wrote it.
          std::sort(got.begin(), got.end());
          EXPECT_EQ(got, kdtest::RadiusOracle(set.points, queries[i], ri)) << "query " << i << " radius " << ri;
        }
        KdRadiusResult nd;
        KdRadiusResult_init(&nd);
        KdTree_radius_each(&t.t, &q.v, &r.a, 0, &nd);
        EXPECT_EQ(nd.indices.count, res.indices.count);
        EXPECT_EQ(nd.distances.count, 0u);
        // Compared unsorted: leaving out the distances must not change even the order of hits.
        EXPECT_EQ(0, std::memcmp(nd.indices.data, res.indices.data, res.indices.count * 4));
        KdRadiusResult_free(&nd);
        KdRadiusResult_free(&res);
      }
    }
  }
}

TEST(KdTreeQuery, AnyWithinMatchesBruteForce) {
  for (const auto& set : kdtest::OracleSets()) {
    if (set.points.empty()) continue;
    SCOPED_TRACE(set.name);
    const std::vector<P3> queries = kdtest::QueriesFor(set.points, 150, 600);
    Points p(set.points);
    for (uint32_t leaf : kLeafSizes) {
      Tree t(p, leaf);
      for (const P3& qp : queries) {
        // 1e4 reaches the set from every query but the far one, which lies over 1.4e4 from the
        // origin. An infinite radius squares to infinity and accepts each point, while negative
        // and NaN radii accept none, not even a point equal to the query.
        for (float r : {0.0f, 0.05f, 0.5f, 1.0f, 3.0f, 1e4f, -1.0f, NAN, INFINITY}) {
          const bool want = !kdtest::RadiusOracle(set.points, qp, r).empty();
          EXPECT_EQ(KdTree_any_within(&t.t, qp.data(), r), want ? 1 : 0)
              << qp[0] << "," << qp[1] << "," << qp[2] << " r " << r;
        }
      }
    }
  }
}

// Points at exactly the radius are inside, for the radius query and the test.
TEST(KdTreeQuery, PointsExactlyAtTheRadiusCount) {
  const std::vector<P3> pts = kdtest::IntegerGrid(5);
  Points p(pts);
  Tree t(p, 4);
  const P3 centre{2, 2, 2};
  Points q({centre});
  FloatList r({1.0f});
  KdRadiusResult res;
  KdRadiusResult_init(&res);
  KdTree_radius_each(&t.t, &q.v, &r.a, 1, &res);
  // The next nearest grid points are the diagonal ones at d^2 = 2, so a count of 1 would mean the
  // boundary was left out, and more than 7 that it was overrun.
  EXPECT_EQ(res.indices.count, 7u) << "the centre and its six unit neighbours";
  KdRadiusResult_free(&res);
  const float off[3] = {2.0f, 2.0f, 3.5f};  // 0.5 from (2, 2, 3) and (2, 2, 4)
  // d^2 is exactly 0.25 and so is r^2, which the inclusive test accepts; 0.4999 squares to just
  // under 0.25. All these values but 0.4999 are exact in binary, so no rounding blurs the
  // boundary.
  EXPECT_EQ(KdTree_any_within(&t.t, off, 0.5f), 1);
  EXPECT_EQ(KdTree_any_within(&t.t, off, 0.4999f), 0);
}

TEST(KdTreeQuery, NegativeRadiusGivesThatQueryNoHits) {
  const std::vector<P3> pts = kdtest::Uniform(200, 3);
  Points p(pts), q({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}});
  Tree t(p, 16);
  FloatList r({5.0f, -1.0f, 5.0f});
  KdRadiusResult res;
  KdRadiusResult_init(&res);
  KdTree_radius_each(&t.t, &q.v, &r.a, 0, &res);
  ASSERT_EQ(res.offsets.count, 4u);
  EXPECT_GT(res.offsets.data[1], 0);
  // Equal offsets mean an empty row. The refused radius still takes its place in the offsets, so
  // the third query keeps its own slot.
  EXPECT_EQ(res.offsets.data[2], res.offsets.data[1]);
  EXPECT_GT(res.offsets.data[3], res.offsets.data[2]);
  KdRadiusResult_free(&res);
}

// Equal distances go to the smaller index, in every query.
TEST(KdTreeQuery, TiesGoToTheSmallerIndex) {
  // Indices 0..3 at distance 1 from the origin, given in a shuffled order so
  // that tree order and index order differ; 4 is farther.
  const std::vector<P3> pts = {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}, {-1, 0, 0}, {0, 0, 3}, {0, 1, 0}};
  Points p(pts), q({{0, 0, 0}});
  // With leaf size 16 all six points share one leaf; with 1 the tied points can lie in different
  // subtrees. A walk that skipped a subtree at exactly the best distance could then miss the
  // smaller index.
  for (uint32_t leaf : {1u, 16u}) {
    Tree t(p, leaf);
    Neighbors n;
    KdTree_nearest_each(&t.t, &q.v, nullptr, 1, &n.r);
    EXPECT_EQ(n.indices(), std::vector<int32_t>({0}));
    Neighbors k;
    KdTree_k_nearest_each(&t.t, &q.v, 6, nullptr, 1, &k.r);
    // Points 0, 1, 2, 3 and 5 tie at distance 1 and come in index order; point 4, at distance 3,
    // goes last despite its smaller index.
    EXPECT_EQ(k.indices(), std::vector<int32_t>({0, 1, 2, 3, 5, 4}));
    EXPECT_EQ(k.distances(), std::vector<float>({1, 1, 1, 1, 1, 3}));
  }
}

TEST(KdTreeQuery, KBeyondThePointCountPadsTheRow) {
  const std::vector<P3> pts = {{0, 0, 0}, {2, 0, 0}, {5, 0, 0}};
  Points p(pts), q({{1.5f, 0, 0}});
  Tree t(p, 16);
  Neighbors r;
  KdTree_k_nearest_each(&t.t, &q.v, 5, nullptr, 1, &r.r);
  // From x = 1.5 the points lie 1.5, 0.5 and 3.5 away, which ranks them 1, 0, 2. The two ranks
  // without a point get index -1 and an infinite distance, so the row still has k entries.
  EXPECT_EQ(r.indices(), std::vector<int32_t>({1, 0, 2, -1, -1}));
  EXPECT_EQ(r.distances(), std::vector<float>({0.5f, 1.5f, 3.5f, INFINITY, INFINITY}));
  Neighbors one;
  KdTree_k_nearest(&t.t, q.at(0).data(), 5, -1.0f, 0, &one.r);
  EXPECT_EQ(one.indices(), std::vector<int32_t>({1, 0, 2, -1, -1}));
  EXPECT_EQ(one.r.distances.count, 0u);
}

// With k = 1 the k-nearest calls must behave as the nearest query in all respects: its unfused
// distances and its zero-filled distance array when none are wanted.
TEST(KdTreeQuery, KOfOneIsTheNearestQuery) {
  const std::vector<P3> pts = kdtest::Duplicates(800, 5);
  const std::vector<P3> queries = kdtest::QueriesFor(pts, 100, 9);
  Points p(pts), q(queries);
  Tree t(p, 16);
  FloatList m({1e-6f});
  for (int want : {0, 1}) {
    for (const FloatArray* mins : {static_cast<const FloatArray*>(nullptr), static_cast<const FloatArray*>(&m.a)}) {
      Neighbors a, b;
      KdTree_nearest_each(&t.t, &q.v, mins, want, &a.r);
      KdTree_k_nearest_each(&t.t, &q.v, 1, mins, want, &b.r);
      EXPECT_EQ(a.indices(), b.indices());
      EXPECT_EQ(a.distances(), b.distances());
      EXPECT_EQ(b.r.distances.count, queries.size()) << "zeros when distances are not wanted";
    }
  }
  // The single-point form with k = 1 uses the same search.
  for (size_t i = 0; i < queries.size(); ++i) {
    Neighbors one;
    KdTree_k_nearest(&t.t, queries[i].data(), 1, 1e-6f, 1, &one.r);
    // 1e-12 is the square of the minimum 1e-6 passed above. For a query taken from the tree it
    // rules out each copy at d^2 = 0, so the answer has to be a different position.
    const Hit want = kdtest::NearestOracle(pts, queries[i], 1e-12f);
    ASSERT_EQ(one.r.indices.count, 1u);
    EXPECT_EQ(one.r.indices.data[0], want.index);
    ExpectSame(one.r.distances.data[0], want.distance, "distance", i);
  }
}

TEST(KdTreeQuery, TreePointFindsItselfOrWithAMinimumItsNearestOther) {
  const std::vector<P3> pts = {{0, 0, 0}, {3, 0, 0}, {0, 4, 0}, {10, 10, 10}};
  Points p(pts), q({pts[0]});
  Tree t(p, 1);
  // With minimum 0 the point itself qualifies at distance 0. With 1e-6 it drops out, and (3, 0, 0)
  // at 3 beats (0, 4, 0) at 4.
  for (const auto& [min, index, dist] : {std::tuple<float, int32_t, float>{0.0f, 0, 0.0f}, {1e-6f, 1, 3.0f}}) {
    FloatList m({min});
    Neighbors r;
    KdTree_nearest_each(&t.t, &q.v, &m.a, 1, &r.r);
    EXPECT_EQ(r.indices(), std::vector<int32_t>({index}));
    EXPECT_EQ(r.distances(), std::vector<float>({dist}));
  }
}

// d^2 >= 1e30 never enters a k-nearest heap; the nearest search takes it.
TEST(KdTreeQuery, HugeDistancesOnlyForTheNearestSearch) {
  // Their squares, 1e32 and 4e32, are above the k-nearest limit of 1e30 but still finite floats,
  // which separates the two searches.
  const std::vector<P3> pts = {{1e16f, 0, 0}, {0, 2e16f, 0}};
  Points p(pts), q({{0, 0, 0}});
  Tree t(p, 16);
  Neighbors n;
  KdTree_nearest_each(&t.t, &q.v, nullptr, 1, &n.r);
  EXPECT_EQ(n.indices(), std::vector<int32_t>({0}));
  EXPECT_EQ(n.distances(), std::vector<float>({1e16f}));
  Neighbors k;
  KdTree_k_nearest_each(&t.t, &q.v, 2, nullptr, 1, &k.r);
  EXPECT_EQ(k.indices(), std::vector<int32_t>({-1, -1}));
  // Squares that overflow to infinity are never found.
  const std::vector<P3> far = {{3e20f, 0, 0}};
  Points pf(far);
  Tree tf(pf, 16);
  Neighbors nf;
  KdTree_nearest_each(&tf.t, &q.v, nullptr, 1, &nf.r);
  // A search that finds nothing still writes its row, unlike a refused call, which leaves the
  // indices empty.
  EXPECT_EQ(nf.indices(), std::vector<int32_t>({-1}));
  EXPECT_EQ(nf.distances(), std::vector<float>({INFINITY}));
}

// Every way a call can be refused, and what each leaves behind.
TEST(KdTreeQuery, InvalidArgumentsLeaveEmptyResults) {
  const std::vector<P3> pts = kdtest::Uniform(100, 1);
  Points p(pts), q(kdtest::Uniform(10, 2)), none;
  Tree t(p, 16), empty_tree;
  // Three values fit neither accepted form for ten queries: one for all, or one each.
  FloatList wrong_count(std::vector<float>(3, 0.5f)), one({0.5f});
  const float origin[3] = {0, 0, 0};
  struct NearestCase {
    const char* name;
    const KdTree* tree;
    const VectorArray* queries;
    const FloatArray* mins;
    uint64_t zero_distances;  // the n zeros written without want_distances
  } nearest_cases[] = {
      {"empty tree", &empty_tree.t, &q.v, nullptr, 10}, {"null tree", nullptr, &q.v, nullptr, 10},
      {"null queries", &t.t, nullptr, nullptr, 0},      {"no queries", &t.t, &none.v, nullptr, 0},
      {"min count", &t.t, &q.v, &wrong_count.a, 10},
  };
  // Each case runs through all three batch queries. A refused nearest call without wanted
  // distances still writes a zero per query if it can count the queries, hence 0 for null or
  // absent queries and 10 otherwise.
  for (const auto& c : nearest_cases) {
    SCOPED_TRACE(c.name);
    for (int want : {0, 1}) {
      Neighbors r;
      KdTree_nearest_each(c.tree, c.queries, c.mins, want, &r.r);
      EXPECT_EQ(r.r.indices.count, 0u);
      EXPECT_EQ(r.r.distances.count, want ? 0u : c.zero_distances);
      Neighbors k;
      KdTree_k_nearest_each(c.tree, c.queries, 3, c.mins, want, &k.r);
      EXPECT_EQ(k.r.indices.count, 0u);
      EXPECT_EQ(k.r.distances.count, 0u);
      KdRadiusResult rr;
      KdRadiusResult_init(&rr);
      KdTree_radius_each(c.tree, c.queries, &one.a, want, &rr);
      // The radius query takes no minimums and gets a valid radius here, so the wrong-count case
      // is an ordinary successful call for it and must not be expected to come back empty.
      if (!c.mins) {
        EXPECT_EQ(rr.offsets.count, 0u);
      }
      KdRadiusResult_free(&rr);
    }
  }
  Neighbors k0;
  KdTree_k_nearest_each(&t.t, &q.v, 0, nullptr, 1, &k0.r);
  EXPECT_EQ(k0.r.indices.count, 0u);
  Neighbors s0, snull, sempty;
  KdTree_k_nearest(&t.t, origin, 0, -1.0f, 1, &s0.r);
  KdTree_k_nearest(&t.t, nullptr, 3, -1.0f, 1, &snull.r);
  KdTree_k_nearest(&empty_tree.t, origin, 3, -1.0f, 1, &sempty.r);
  EXPECT_EQ(s0.r.indices.count + snull.r.indices.count + sempty.r.indices.count, 0u);

  KdRadiusResult rr;
  KdRadiusResult_init(&rr);
  KdTree_radius_each(&t.t, &q.v, nullptr, 1, &rr);
  EXPECT_EQ(rr.offsets.count, 0u);
  KdTree_radius_each(&t.t, &q.v, &wrong_count.a, 1, &rr);
  EXPECT_EQ(rr.offsets.count, 0u);
  // These four calls have no result to check; they pass by returning without touching the null
  // pointer.
  KdRadiusResult_init(nullptr);
  KdRadiusResult_free(nullptr);
  KdNeighbors_init(nullptr);
  KdNeighbors_free(nullptr);

  EXPECT_EQ(KdTree_any_within(&empty_tree.t, origin, 100.0f), 0);
  EXPECT_EQ(KdTree_any_within(nullptr, origin, 100.0f), 0);
  EXPECT_EQ(KdTree_any_within(&t.t, nullptr, 100.0f), 0);
  KdTree_nearest_each(&t.t, &q.v, nullptr, 1, nullptr);  // null output ignored

  // Queries whose components are shorter than x are refused, not overread.
  Points shortq(kdtest::Uniform(10, 3));
  // Only the count is lowered, the storage keeps its ten values. It is put back below so that
  // shortq is destroyed in the state it was built in.
  shortq.v.y.count = 5;
  Neighbors rs;
  KdTree_nearest_each(&t.t, &shortq.v, nullptr, 1, &rs.r);
  EXPECT_EQ(rs.r.indices.count, 0u);
  shortq.v.y.count = 10;
}

// A batch big enough to be reordered spatially must give each query the row
// a small batch (searched in input order) gives it.
TEST(KdTreeQuery, LargeKNearestBatchMatchesSmallBatches) {
  const std::vector<P3> pts = kdtest::Clustered(4000, 8);
  Points p(pts);
  Tree t(p, 16);
  const size_t n = 140000, half = n / 2;
  std::vector<P3> queries = kdtest::Uniform(n, 77, -60.0f, 60.0f);
  // Puts exact tree points among the random queries. Where i is also a multiple of 5, so every
  // 485th query, the minimum set below excludes that very point, and a minimum paired with the
  // wrong query after reordering would change the row.
  for (size_t i = 0; i < n; i += 97) queries[i] = pts[i % pts.size()];
  std::vector<float> mins(n);
  for (size_t i = 0; i < n; ++i) mins[i] = i % 5 == 0 ? 1e-6f : -1.0f;
  const uint32_t k = 3;
  Points q(queries);
  FloatList m(mins);
  Neighbors big;
  KdTree_k_nearest_each(&t.t, &q.v, k, &m.a, 1, &big.r);
  ASSERT_EQ(big.r.indices.count, n * k);
  EXPECT_GE(Kd_thread_scratch()->keys.capacity, n) << "the spatial order ran (its keys live in the scratch)";
  // Part 1 starts at query 70000, so its rows begin at entry 210000 of the big result.
  for (size_t part = 0; part < 2; ++part) {
    std::vector<P3> qs(queries.begin() + part * half, queries.begin() + (part + 1) * half);
    std::vector<float> ms(mins.begin() + part * half, mins.begin() + (part + 1) * half);
    Points qp(qs);
    FloatList mp(ms);
    Neighbors small;
    KdTree_k_nearest_each(&t.t, &qp.v, k, &mp.a, 1, &small.r);
    ASSERT_EQ(small.r.indices.count, half * k);
    EXPECT_EQ(0, std::memcmp(small.r.indices.data, big.r.indices.data + part * half * k, half * k * 4));
    EXPECT_EQ(0, std::memcmp(small.r.distances.data, big.r.distances.data + part * half * k, half * k * 4));
  }
  // And a sample against brute force.
  for (size_t i = 0; i < n; i += 9973) {
    const std::vector<Hit> want =
        kdtest::KNearestOracle(pts, queries[i], k, mins[i] >= 0 ? mins[i] * mins[i] : -INFINITY);
    for (uint32_t j = 0; j < k; ++j) EXPECT_EQ(big.r.indices.data[i * k + j], want[j].index);
  }
}

// Heaps above 64 entries live in the thread's scratch, which grows by
// doubling from 128 and stays with its thread.
TEST(KdTreeQuery, KNearestScratchGrowsAndStaysWithItsThread) {
  const std::vector<P3> pts = kdtest::Uniform(600, 4);
  Points p(pts);
  Tree t(p, 16);
  const float q[3] = {0, 0, 0};
  auto run = [&](uint32_t k) {
    Neighbors r;
    KdTree_k_nearest(&t.t, q, k, -1.0f, 0, &r.r);
    EXPECT_EQ(r.r.indices.count, k);
  };
  // Scratch lasts as long as its thread, and earlier tests may have grown the main thread's, so
  // the sizes are only predictable in a new thread.
  std::thread([&] {
    // Held by reference, so each check below sees the heap as the last run left it.
    const PodArray& heap = Kd_thread_scratch()->heap;
    run(64);
    EXPECT_EQ(heap.capacity, 0u) << "64 entries fit on the stack";
    run(65);
    EXPECT_EQ(heap.capacity, 128u);
    run(300);
    // 300 entries take two doublings from 128: 256 is still too small, 512 fits.
    EXPECT_EQ(heap.capacity, 512u);
    const void* storage = heap.data;
    run(100);
    EXPECT_EQ(heap.capacity, 512u) << "never shrinks";
    // The same address shows that a smaller request reuses the storage instead of allocating
    // again.
    EXPECT_EQ(heap.data, storage);
  }).join();
  std::thread([&] { EXPECT_EQ(Kd_thread_scratch()->heap.capacity, 0u) << "a new thread starts empty"; }).join();
}

// Batch results, pooled or with every loop inline; the pinned reruns repeat
// this at 1, 2 and 3 processors.
TEST(KdTreeQuery, BatchResultsAreTheSameAtAnyWorkerCount) {
  // 20000 points on only 500 positions give many ties, where a result that depended on how work is
  // divided would show first.
  const std::vector<P3> pts = kdtest::Duplicates(20000, 14, 500);
  const std::vector<P3> queries = kdtest::QueriesFor(pts, 20000, 15);
  Points p(pts), q(queries);
  Tree t(p, 16);
  FloatList radii({0.8f});
  auto run = [&](Neighbors* n, Neighbors* k, KdRadiusResult* r) {
    KdTree_nearest_each(&t.t, &q.v, nullptr, 1, &n->r);
    // 70 is above the 64 entries that fit on the stack, so this run uses the per-thread heaps.
    KdTree_k_nearest_each(&t.t, &q.v, 70, nullptr, 1, &k->r);
    KdTree_radius_each(&t.t, &q.v, &radii.a, 1, r);
  };
  Neighbors n1, k1, n2, k2;
  KdRadiusResult r1, r2;
  KdRadiusResult_init(&r1);
  KdRadiusResult_init(&r2);
  run(&n1, &k1, &r1);
  // The switch outlives this test, so the earlier setting is kept and restored right after the
  // serial run.
  const int32_t was = Parallel_set_serial(1);
  run(&n2, &k2, &r2);
  Parallel_set_serial(was);
  EXPECT_EQ(n1.indices(), n2.indices());
  EXPECT_EQ(n1.distances(), n2.distances());
  EXPECT_EQ(k1.indices(), k2.indices());
  EXPECT_EQ(k1.distances(), k2.distances());
  // Must hold before the comparisons below, whose lengths are taken from r1 alone.
  ASSERT_EQ(r1.indices.count, r2.indices.count);
  EXPECT_EQ(0, std::memcmp(r1.offsets.data, r2.offsets.data, r1.offsets.count * 4));
  EXPECT_EQ(0, std::memcmp(r1.indices.data, r2.indices.data, r1.indices.count * 4));
  EXPECT_EQ(0, std::memcmp(r1.distances.data, r2.distances.data, r1.distances.count * 4));
  KdRadiusResult_free(&r1);
  KdRadiusResult_free(&r2);
}

// One tree, queried by several threads at once.
TEST(KdTreeQuery, ConcurrentQueriesOnOneTree) {
  const std::vector<P3> pts = kdtest::Clustered(5000, 12);
  const std::vector<P3> queries = kdtest::QueriesFor(pts, 500, 13);
  Points p(pts), q(queries);
  Tree t(p, 16);
  Neighbors ref_n, ref_k;
  // The reference answers are computed before any thread starts, and afterwards the threads only
  // read them along with the tree and the queries.
  KdTree_nearest_each(&t.t, &q.v, nullptr, 1, &ref_n.r);
  KdTree_k_nearest_each(&t.t, &q.v, 80, nullptr, 1, &ref_k.r);
  std::vector<std::thread> threads;
  // Ints rather than bools, because vector<bool> packs its elements into shared words and writes
  // from different threads would then race.
  std::vector<int> ok(4, 0);
  for (int w = 0; w < 4; ++w) {
    // w is captured by value since the loop goes on changing it while the thread runs; the rest is
    // shared by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, w] {
      bool same = true;
      for (int rep = 0; rep < 3; ++rep) {
        Neighbors n, k;
        KdTree_nearest_each(&t.t, &q.v, nullptr, 1, &n.r);
        KdTree_k_nearest_each(&t.t, &q.v, 80, nullptr, 1, &k.r);
        same = same && n.indices() == ref_n.indices() && k.indices() == ref_k.indices() &&
               k.distances() == ref_k.distances();
      }
      // Each thread writes only its own element, and the vector is read after the joins, so no
      // lock is needed.
      ok[w] = same;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok, std::vector<int>(4, 1));
}

}  // namespace
}  // namespace brim
