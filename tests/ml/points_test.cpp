// Point-set kernels against brute force with ties to the lower index, and
// the gathers with out-of-range indices.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "ml/ml_oracles.h"
#include "ml/points/points.h"
#include "ml/vec/vec.h"

namespace brim::test {
namespace {

// Points on a small integer grid, so equal distances (ties) are common.
std::vector<float> GridPoints(size_t count, uint64_t seed) {
  // The seed fixes the whole set, so a failing query index points at the same data on the next
  // run.
  Rng rng(seed);
  std::vector<float> p(count * 3);
  // Coordinates are whole numbers of at most 3 in size, so a squared distance is an integer of at
  // most 3 * 36 = 108, which float holds exactly. That is why the distance checks below can ask
  // for equality instead of a tolerance.
  for (auto& v : p) v = static_cast<float>(rng.uniform_int(-3, 3));
  return p;
}

// Squared distance with no root taken. The kNN test compares the kernel's distances with it
// directly, so those are squared too.
float D2(const float* a, const float* b) {
  const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return dx * dx + dy * dy + dz * dz;
}

TEST(MlKnn, BruteForceWithTiesToTheLowerIndex) {
  const int B = 2, m = 70, n = 50;  // m >= 64 reaches the pool
  const auto q = GridPoints(B * m, 151), p = GridPoints(B * n, 152);
  // k = 0 is raised to 1 and k = 60 is cut to n = 50. Rows are K entries wide, not k, so both
  // buffers and all row offsets use K.
  for (int k : {0, 1, 5, 40, 60}) {
    const int K = std::min(std::max(k, 1), n);
    // -7 is no valid index, so a slot the kernel skipped cannot match the expected order.
    std::vector<int32_t> idx(size_t(B) * m * K, -7);
    std::vector<float> dist(idx.size());
    ML_knn(q.data(), p.data(), B, m, n, k, idx.data(), dist.data());
    for (int b = 0; b < B; ++b)
      for (int i = 0; i < m; ++i) {
        // Indices run from 0 to n - 1 within a batch. The batch offset b * n is added only when a
        // point is read, never to the stored index.
        std::vector<int> order(n);
        std::iota(order.begin(), order.end(), 0);
        const float* qi = &q[(size_t(b) * m + i) * 3];
        // The sort has to be stable: equal distances keep the rising order set by iota, which is
        // the lower-index rule. With std::sort the order of ties would be unspecified.
        std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
          return D2(qi, &p[(size_t(b) * n + x) * 3]) < D2(qi, &p[(size_t(b) * n + y) * 3]);
        });
        for (int s = 0; s < K; ++s) {
          ASSERT_EQ(idx[(size_t(b) * m + i) * K + s], order[s]) << "k " << k << " query " << i << " slot " << s;
          ASSERT_EQ(dist[(size_t(b) * m + i) * K + s], D2(qi, &p[(size_t(b) * n + order[s]) * 3]));
        }
      }
  }
}

TEST(MlKnn, HeapListsAndTheirFailure) {
  const int m = 3, n = 40, k = 35;  // K > 32 takes a list from the heap
  const auto q = GridPoints(m, 153), p = GridPoints(n, 154);
  std::vector<int32_t> a(m * k, -1), b(m * k, -1);
  // The same call first succeeds, with no distance array, so the untouched output further down can
  // be put down to the failed allocation.
  ML_knn(q.data(), p.data(), 1, m, n, k, a.data(), nullptr);
  EXPECT_NE(a[0], -1);
  // 0 makes the very next scratch allocation fail, and -1 switches the failure off again so that
  // it does not reach later calls.
  ml_scratch_fail_after(0);
  ML_knn(q.data(), p.data(), 1, m, n, k, b.data(), nullptr);
  ml_scratch_fail_after(-1);
  // A failed call leaves the whole output as it was, without a partly written row.
  EXPECT_EQ(b, std::vector<int32_t>(m * k, -1));
}

TEST(MlBallQuery, FirstFoundPadsAndTheRadiusIsInclusive) {
  // The eight points left at (100, 100, 100) are about 173 away: outside the radii 1 and 0.1,
  // inside 1000.
  std::vector<float> pts(10 * 3, 100.0f);
  pts[3 * 3] = 1.0f, pts[3 * 3 + 1] = 0.0f, pts[3 * 3 + 2] = 0.0f;  // point 3 at distance 1
  pts[7 * 3] = 0.0f, pts[7 * 3 + 1] = 0.5f, pts[7 * 3 + 2] = 0.0f;  // point 7
  const std::vector<float> q = {0, 0, 0};
  std::vector<int32_t> idx(4, -1);
  ML_ball_query(q.data(), pts.data(), 1, 1, 10, 1.0f, 4, idx.data());
  // Point 3 lies exactly on the radius and counts. Point 7 is nearer but comes second, because
  // hits are kept in index order. The two spare slots repeat the first hit, 3.
  EXPECT_EQ(idx, (std::vector<int32_t>{3, 7, 3, 3}));
  ML_ball_query(q.data(), pts.data(), 1, 1, 10, 0.1f, 4, idx.data());
  // With no hit at all the row is filled with index 0, so a row of zeros does not prove that point
  // 0 is in range.
  EXPECT_EQ(idx, (std::vector<int32_t>{0, 0, 0, 0}));
  std::vector<int32_t> wide(10, -1);
  // The 50 requested samples are cut to n = 10, so the buffer needs room for only 10 entries.
  ML_ball_query(q.data(), pts.data(), 1, 1, 10, 1000.0f, 50, wide.data());  // rows of n entries
  for (int i = 0; i < 10; ++i) EXPECT_EQ(wide[i], i);
}

TEST(MlBallQuery, BruteForce) {
  const int B = 2, m = 66, n = 30, S = 6;
  const auto q = GridPoints(B * m, 155), p = GridPoints(B * n, 156);
  std::vector<int32_t> idx(size_t(B) * m * S);
  ML_ball_query(q.data(), p.data(), B, m, n, 2.0f, S, idx.data());
  for (int b = 0; b < B; ++b)
    for (int i = 0; i < m; ++i) {
      std::vector<int32_t> want;
      // The scan stops at S hits, so the row holds the lowest-numbered points in range, not the
      // nearest ones. The limit 4.0 is the radius 2.0 squared.
      for (int j = 0; j < n && int(want.size()) < S; ++j)
        if (D2(&q[(size_t(b) * m + i) * 3], &p[(size_t(b) * n + j) * 3]) <= 4.0f) want.push_back(j);
      const int32_t fill = want.empty() ? 0 : want[0];
      while (int(want.size()) < S) want.push_back(fill);
      for (int s = 0; s < S; ++s) ASSERT_EQ(idx[(size_t(b) * m + i) * S + s], want[s]);
    }
}

TEST(MlFps, BruteForceStartsAtZeroAndStopsAtN) {
  const int n = 40, m = 12;
  const auto p = GridPoints(n, 157);
  std::vector<int32_t> idx(m, -1);
  ML_fps(p.data(), 1, n, m, idx.data());
  // The start value is above every distance, so the first chosen point replaces it everywhere.
  std::vector<double> best(n, 1e300);
  std::vector<bool> taken(n, false);
  int cur = 0;
  for (int s = 0; s < m; ++s) {
    ASSERT_EQ(idx[s], cur) << s;
    taken[cur] = true;
    // Only the newest pick can lower a distance, so best[j] stays the minimum over all picks so
    // far without going back to the earlier ones.
    for (int j = 0; j < n; ++j) best[j] = std::min(best[j], double(D2(&p[j * 3], &p[cur * 3])));
    int nxt = -1;
    // The strict comparison keeps the lower index on a tie. The taken flag is needed for
    // duplicates: when all remaining points are at distance 0, a chosen point would otherwise tie
    // with them.
    for (int j = 0; j < n; ++j)
      if (!taken[j] && (nxt < 0 || best[j] > best[nxt])) nxt = j;
    cur = nxt;
  }
  // Five equal points leave every distance at 0, so the picks follow the index order. Eight are
  // asked for, and the three slots past n keep their -1.
  std::vector<float> same(5 * 3, 2.0f);
  std::vector<int32_t> row(8, -1);
  ML_fps(same.data(), 1, 5, 8, row.data());
  EXPECT_EQ(row, (std::vector<int32_t>{0, 1, 2, 3, 4, -1, -1, -1}));
}

TEST(MlGather, GroupsRowsAndTheirGradients) {
  const int B = 1, n = 4, C = 3, G = 2, P = 2;
  const auto f = RandomVec(n * C, 158);
  // Entries -1 and 9 fall outside the four rows. Their output rows must be zero, and the start
  // value 7 shows that the zeros are really written.
  const std::vector<int32_t> table = {2, -1, 0, 9};
  std::vector<float> out(G * P * C, 7.0f);
  ML_group_gather(f.data(), B, n, C, table.data(), G, P, out.data());
  for (int c = 0; c < C; ++c) {
    EXPECT_EQ(out[c], f[2 * C + c]);
    EXPECT_EQ(out[C + c], 0.0f);
    EXPECT_EQ(out[3 * C + c], 0.0f);
  }
  // Starting from 1 shows that this call adds: row 2 is referenced once and becomes 1 + 0.5, row 1
  // is not referenced and stays 1.
  std::vector<float> df(n * C, 1.0f);
  const std::vector<float> dout(G * P * C, 0.5f);
  ML_group_gather_bwd(dout.data(), B, C, table.data(), G, P, df.data(), n);
  EXPECT_EQ(df[2 * C], 1.5f);
  EXPECT_EQ(df[1 * C], 1.0f);
  // The maximum 5 occurs twice, and the first position, 1, is recorded.
  const std::vector<float> x = {1, 5, 5};  // one group of three, one channel
  std::vector<float> mx(1);
  std::vector<int32_t> am(1);
  ML_group_max(x.data(), 1, 1, 3, 1, mx.data(), am.data());
  EXPECT_EQ(mx[0], 5.0f);
  EXPECT_EQ(am[0], 1);
  // Unlike the gather gradient, this one overwrites: the 9s at the losing positions turn into 0.
  std::vector<float> dx(3, 9.0f);
  const std::vector<float> g = {2.0f};
  ML_group_max_bwd(g.data(), am.data(), 1, 1, 3, 1, dx.data());
  EXPECT_EQ(dx, (std::vector<float>{0, 2, 0}));
  const std::vector<int32_t> rows = {1, -1, 3, 1};
  std::vector<float> gr(4 * C);
  ML_gather_rows(f.data(), C, rows.data(), 4, gr.data(), n);
  EXPECT_EQ(gr[C], 0.0f);
  EXPECT_EQ(gr[2 * C + 1], f[3 * C + 1]);
  std::vector<float> ds(n * C, 0.0f);
  const std::vector<float> ones(4 * C, 1.0f);
  ML_gather_rows_bwd(ones.data(), C, rows.data(), 4, ds.data(), n);
  ML_gather_rows_bwd(ones.data(), C, rows.data(), 4, ds.data(), n);
  EXPECT_EQ(ds[C], 4.0f);  // two references, two calls
  EXPECT_EQ(ds[0], 0.0f);
}

TEST(MlGather, GradientsMatchFiniteDifferences) {
  const int B = 2, n = 5, C = 4, G = 3, P = 2;
  const auto f = RandomVec(size_t(B) * n * C, 161);
  // Six entries for each batch: {0, 4, 4, 2, -1, 1} and {3, 3, 0, 7, 2, 1}. Both have a repeated
  // row, whose gradients must add, and an index outside the five rows, which must contribute
  // nothing.
  const std::vector<int32_t> table = {0, 4, 4, 2, -1, 1, 3, 3, 0, 7, 2, 1};
  const auto w = RandomVec(size_t(B) * G * P * C, 162);
  std::vector<float> df(f.size(), 0.0f);
  ML_group_gather_bwd(w.data(), B, C, table.data(), G, P, df.data(), n);
  ExpectDirectional([&](const std::vector<float>& v) {
    std::vector<float> out(w.size());
    ML_group_gather(v.data(), B, n, C, table.data(), G, P, out.data());
    return Weighted(out, w);
  }, f, df, 163);
  // Group max: distinct values keep the winners fixed under a small step.
  const auto x = RandomVec(size_t(B) * G * P * C, 164), dm = RandomVec(size_t(B) * G * C, 165);
  std::vector<float> mx(dm.size()), dx(x.size());
  std::vector<int32_t> am(dm.size());
  // The forward call has to come first, since the gradient call gets only the recorded winners and
  // not the input values.
  ML_group_max(x.data(), B, G, P, C, mx.data(), am.data());
  ML_group_max_bwd(dm.data(), am.data(), B, G, P, C, dx.data());
  ExpectDirectional([&](const std::vector<float>& v) {
    std::vector<float> out(dm.size());
    ML_group_max(v.data(), B, G, P, C, out.data(), nullptr);
    return Weighted(out, dm);
  }, x, dx, 166, 1e-5);
  const std::vector<int32_t> rows = {3, 0, 3, -2, 4};
  const auto src = RandomVec(size_t(n) * C, 167), wr = RandomVec(rows.size() * C, 168);
  // The gradient accumulates, so it must start at zero to equal the derivative; row 3 is
  // referenced twice.
  std::vector<float> ds(src.size(), 0.0f);
  ML_gather_rows_bwd(wr.data(), C, rows.data(), static_cast<int32_t>(rows.size()), ds.data(), n);
  ExpectDirectional([&](const std::vector<float>& v) {
    std::vector<float> out(wr.size());
    ML_gather_rows(v.data(), C, rows.data(), static_cast<int32_t>(rows.size()), out.data(), n);
    return Weighted(out, wr);
  }, src, ds, 169);
}

TEST(MlDotRows, WorkerCountDoesNotChangeTheBits) {
  // 37 is prime, so a row leaves a remainder for every vector width from 2 to 36 and the tail
  // handling takes part.
  const int R = 1000, C = 37;
  const auto a = RandomVec(R * C, 159), b = RandomVec(R * C, 160);
  std::vector<float> r[2];
  SerialAndParallel([&](bool serial) {
    auto& o = r[serial ? 0 : 1];
    o.assign(R, 0.0f);
    ML_dot_rows(a.data(), b.data(), R, C, o.data());
  });
  EXPECT_EQ(FirstBitDifference(r[0], r[1]), -1);
  // Equal runs could still share one wrong summation order, so each row is also held to the
  // reference dot product bit for bit.
  for (int i = 0; i < R; ++i) ASSERT_TRUE(SameBits(r[0][i], RefDot(&a[i * C], &b[i * C], C)));
}

}  // namespace
}  // namespace brim::test
