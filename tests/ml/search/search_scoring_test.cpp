// Dot products, top-k by insertion and nearest rows, against numpy's stable
// argsort and float64 brute force.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ml/search_scoring/search_scoring.h"
#include "ml/vec/vec.h"
#include "search_fixtures.h"

using namespace brim;

namespace {

// Both outputs start from sentinels, -99 and 7.0, so a slot that SearchML_topk leaves alone shows
// up in a comparison. With with_scores false the call gets a null score pointer, and *scores comes
// back as all 7.0.
std::vector<int32_t> TopK(const std::vector<float>& s, int32_t k, bool with_scores, std::vector<float>* scores = nullptr) {
  std::vector<int32_t> ids(static_cast<size_t>(k), -99);
  std::vector<float> sc(static_cast<size_t>(k), 7.0f);
  SearchML_topk(s.data(), static_cast<int32_t>(s.size()), k, ids.data(), with_scores ? sc.data() : nullptr);
  if (scores) *scores = sc;
  return ids;
}

std::vector<float> Random(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = u(g);
  return v;
}

}  // namespace

TEST(scoring, TopKEqualsNumpysStableArgsort) {
  const std::vector<float> scores = search_test::ReadFloats("topk_scores.f32");
  ASSERT_EQ(scores.size(), 500u);
  const auto rows = search_test::Oracle("topk");
  ASSERT_EQ(rows.size(), 5u);
  for (const auto& r : rows) {
    const int32_t k = std::stoi(r[0]);
    std::vector<int32_t> want;
    for (const std::string& s : search_test::Split(r[1], ' ')) want.push_back(std::stoi(s));
    std::vector<float> got_scores;
    EXPECT_EQ(TopK(scores, k, true, &got_scores), want) << "k " << k;
    EXPECT_EQ(TopK(scores, k, false), want) << "k " << k << " without scores";
    // Exact comparison: a returned score has to be the input value at the expected id, with no
    // rounding added.
    for (int32_t j = 0; j < k; ++j) EXPECT_EQ(got_scores[j], scores[want[j]]);
  }
}

TEST(scoring, TopKCases) {
  // Ids 1 and 2 tie at 0.9 and the lower id comes first, as in a stable sort.
  EXPECT_EQ(TopK({0.5f, 0.9f, 0.9f, 0.1f}, 2, true), (std::vector<int32_t>{1, 2}));
  // k above count: only count slots are written.
  EXPECT_EQ(TopK({0.5f, 0.9f}, 4, true), (std::vector<int32_t>{1, 0, -99, -99}));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> sc;
  // NaN does not rank. A slot that finds no candidate ends with id -1 and score -1e30.
  EXPECT_EQ(TopK({nan, nan, nan}, 2, true, &sc), (std::vector<int32_t>{-1, -1}));
  EXPECT_EQ(sc[0], -1e30f);
  // A score must be above -1e30 to take a slot, so -1e30 and -2e30 drop out along with the NaNs.
  // That leaves 0.3 at id 5 and 0.2 at id 1, then two slots of -1.
  EXPECT_EQ(TopK({nan, 0.2f, nan, -1e30f, -2e30f, 0.3f}, 4, true), (std::vector<int32_t>{5, 1, -1, -1}));
  EXPECT_EQ(TopK({nan, 0.2f, nan, -1e30f, -2e30f, 0.3f}, 4, false), (std::vector<int32_t>{5, 1, -1, -1}));
  EXPECT_EQ(TopK({-1e29f, -1e30f}, 2, false), (std::vector<int32_t>{0, -1}));
  // With null scores or a count of zero the ids stay as they were: -5 remains, not the -1 of an
  // unfilled slot.
  std::vector<int32_t> ids(2, -5);
  SearchML_topk(nullptr, 3, 2, ids.data(), nullptr);
  SearchML_topk(sc.data(), 0, 2, ids.data(), nullptr);
  EXPECT_EQ(ids, (std::vector<int32_t>{-5, -5}));
}

TEST(scoring, ScoresMatchFloat64AtEitherSideOfThePoolThreshold) {
  const int32_t dim = 37;
  for (int32_t rows : {1, 255, 256, 1000}) {
    const std::vector<float> matrix = Random(static_cast<size_t>(rows) * dim, 3u + rows);
    const std::vector<float> query = Random(dim, 11);
    // One slot more than there are rows, so that a write past the last row changes the 123.
    std::vector<float> out(static_cast<size_t>(rows) + 1, 123.0f);
    SearchML_score(query.data(), matrix.data(), rows, dim, out.data());
    for (int32_t r = 0; r < rows; ++r) {
      double want = 0;
      for (int32_t j = 0; j < dim; ++j) want += static_cast<double>(matrix[r * dim + j]) * query[j];
      EXPECT_NEAR(out[r], want, 1e-5) << rows << " rows, row " << r;
    }
    EXPECT_EQ(out[rows], 123.0f);
  }
}

TEST(scoring, ScoresAreTheSameForAnyWorkerCount) {
  const int32_t rows = 5000, dim = 64;
  const std::vector<float> matrix = Random(static_cast<size_t>(rows) * dim, 5);
  const std::vector<float> query = Random(dim, 6);
  std::vector<float> out(rows);
  SearchML_score(query.data(), matrix.data(), rows, dim, out.data());
  // Bit-equal results need each row summed in the same order as one MLVec_dot call. Splitting a
  // row's sum between workers could round differently.
  for (int32_t r = 0; r < rows; ++r) EXPECT_EQ(out[r], MLVec_dot(matrix.data() + r * dim, query.data(), dim));
}

TEST(scoring, NearestOnThreeRowsReturnsThree) {
  search_test::ModelOwner m("display_v2.brmset");
  const int32_t dim = SearchML_dim(m.m);
  std::vector<float> query(static_cast<size_t>(dim));
  // The query is row 1's own vector, and that row is expected to rank first.
  SearchML_vec(m.m, 1, query.data());
  std::vector<int32_t> ids(10, -9);
  std::vector<float> scores(10, 9.0f);
  EXPECT_EQ(SearchML_nearest(m.m, query.data(), 10, ids.data(), scores.data()), 3);
  EXPECT_EQ(ids[0], 1);
  std::vector<double> dots(3);
  for (int r = 0; r < 3; ++r) {
    for (int j = 0; j < dim; ++j) dots[r] += static_cast<double>(m.m->row_vectors[r * dim + j]) * query[j];
  }
  // Each score is checked against the row its id names, whatever the rank; the two comparisons
  // that follow check the descending order.
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(scores[j], dots[ids[j]], 1e-6);
  EXPECT_GE(scores[0], scores[1]);
  EXPECT_GE(scores[1], scores[2]);
  // Ten were asked for and three returned, so slots from 3 on keep their -9.
  EXPECT_EQ(ids[3], -9);
  EXPECT_EQ(SearchML_nearest(m.m, query.data(), 0, ids.data(), nullptr), 0);
  EXPECT_EQ(SearchML_nearest(m.m, nullptr, 3, ids.data(), nullptr), 0);
}
