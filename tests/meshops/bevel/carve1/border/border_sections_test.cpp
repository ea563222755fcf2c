// The sections step's re-spacing: its interval split and its chain, whose
// cost must be the minimum over every chain through the fixed ends, found
// by enumeration.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "meshops/bevel/carve1/carve1.h"

namespace brim {
namespace {

struct Chain {
  double delta, stretch;
  bool straight, start_corner, end_corner;
};

// The cost of one interval i -> m of a chain, written out from the rule.
double Interval_cost(const std::vector<double>& x, const std::vector<uint8_t>& fixed, uint32_t i, uint32_t m,
                     const Chain& c) {
  const size_t last = x.size() - 1;
  const double u = x[m] - x[i];
  double v = 1;
  if (!(c.straight && u <= c.stretch * c.delta)) v = std::max(1.0, std::floor(u / c.delta + 0.5));
  const double r = u / v / c.delta;
  const double q = (i == 0 && c.start_corner) || (m == last && c.end_corner) ? 0.2 : 0.6;
  const double shrt = r < q ? 3 * (q - r) / q : 0;
  const double lng = r > c.stretch ? (r - c.stretch) / c.stretch : 0;
  uint32_t between = 0;
  for (uint32_t k = i + 1; k < m; ++k) between += fixed[k] ? 1 : 0;
  return v * (shrt * shrt + lng * lng) + 0.02 * (v - 1) + 0.01 * (m - i - 1) + 0.02 * between;
}

TEST(CarveBorderSections, IntervalsKeepUpToTheStretchOnStraightRails) {
  struct Case {
    double u;
    bool straight;
    uint32_t intervals;
  } cases[] = {{2.4, true, 1}, {2.5, true, 1}, {2.6, true, 3}, {2.4, false, 2}, {1.4, false, 1},
               {0.3, false, 1}, {0.3, true, 1}, {5.6, true, 6}};
  for (const Case& c : cases) {
    EXPECT_EQ(CarveBorder_respace_intervals(c.u, 1.0, c.straight ? 2.5 : 1.5, c.straight), c.intervals)
        << c.u << " " << c.straight;
  }
}

TEST(CarveBorderSections, TheChainCostsTheMinimumOverEveryChain) {
  std::mt19937 rng(139);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int trial = 0; trial < 400; ++trial) {
    const uint32_t count = 2 + rng() % 11;  // up to 12 positions
    std::vector<double> x(count);
    std::vector<uint8_t> fixed(count);
    double at = 0;
    for (uint32_t i = 0; i < count; ++i) {
      x[i] = at;
      at += 0.05 + 2.0 * unit(rng);
      fixed[i] = (i == 0 || i + 1 == count || rng() % 3 == 0) ? 1 : 0;
    }
    const bool straight = rng() % 2;
    const Chain c{0.5 + unit(rng), straight ? 2.5 : 1.5, straight, rng() % 2 == 1, rng() % 2 == 1};
    std::vector<uint32_t> chain(count);
    uint32_t length = 0;
    const double got = CarveBorder_respace_chain(x.data(), fixed.data(), count, c.delta, c.stretch, c.straight,
                                                 c.start_corner, c.end_corner, chain.data(), &length);
    // Every subset of the interior positions.
    double best = 1e300;
    for (uint32_t mask = 0; mask < (1u << (count - 2 > 0 ? count - 2 : 0)) || (count == 2 && mask == 0); ++mask) {
      uint32_t prev = 0;
      double cost = 0;
      for (uint32_t k = 1; k < count; ++k) {
        if (k + 1 < count && !(mask >> (k - 1) & 1)) continue;
        cost += Interval_cost(x, fixed, prev, k, c);
        prev = k;
      }
      best = std::min(best, cost);
      if (count == 2) break;
    }
    ASSERT_NEAR(got, best, 1e-9 * (1 + best)) << trial;
    // The chain returned runs from the start to the end and costs that much.
    ASSERT_GE(length, 2u);
    EXPECT_EQ(chain[0], 0u);
    EXPECT_EQ(chain[length - 1], count - 1);
    double cost = 0;
    for (uint32_t k = 1; k < length; ++k) {
      ASSERT_LT(chain[k - 1], chain[k]);
      cost += Interval_cost(x, fixed, chain[k - 1], chain[k], c);
    }
    EXPECT_NEAR(cost, best, 1e-9 * (1 + best)) << trial;
  }
}

}  // namespace
}  // namespace brim

namespace brim {
namespace {

// Two rails of 11 stops at fwd 0, 0.1, .., 1 (length 1); rail 1 runs
// against the span, so its fractions count from its far end.
struct Rails {
  CarveSegment segments[2]{};
  std::vector<CarveStop> stops = std::vector<CarveStop>(22);
  std::vector<uint8_t> kind = std::vector<uint8_t>(22, 1), used = std::vector<uint8_t>(22, 0);
  CarveState c{};
  CarveBorder b{};
  Rails() {
    for (uint32_t r = 0; r < 2; ++r) {
      segments[r].first_stop = 11 * r;
      segments[r].stop_count = 11;
      segments[r].side = static_cast<uint8_t>(r);
      for (uint32_t k = 0; k < 11; ++k) stops[11 * r + k].fwd = 0.1 * k;
    }
    c.segments = segments;
    c.segment_count = 2;
    c.stops = stops.data();
    c.stop_count = 22;
    b.stop_kind = kind.data();
    b.stop_used = used.data();
  }
  // The unused optional interior stop nearest to the target within the
  // tolerance, later on ties, by looking at every one.
  int64_t brute(uint32_t rail, double f, double tol) const {
    const double d = rail ? 1 - f : f;
    int64_t best = -1;
    double diff = 0;
    for (uint32_t k = 1; k < 10; ++k) {
      const uint32_t i = 11 * rail + k;
      const double e = std::fabs(stops[i].fwd - d);
      if (kind[i] != 1 || used[i] || e > tol) continue;
      if (best < 0 || e <= diff) best = i, diff = e;
    }
    return best;
  }
};

TEST(CarveBorderSections, NearestStopTakesTheClosestUnusedOptionalStop) {
  std::mt19937 rng(124);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int trial = 0; trial < 2000; ++trial) {
    Rails t;
    for (uint32_t i = 0; i < 22; ++i) t.kind[i] = rng() % 3 == 0 ? 0 : 1, t.used[i] = rng() % 4 == 0;
    const uint32_t rail = rng() % 2;
    // Fractions on a grid of 0.025 meet ties between two stops.
    const double f = trial % 2 ? unit(rng) : 0.025 * (rng() % 41);
    const double tol = 0.02 + 0.1 * unit(rng);
    EXPECT_EQ(CarveBorder_nearest_stop(&t.c, &t.b, rail, 1.0, f, tol), t.brute(rail, f, tol))
        << trial << " rail " << rail << " f " << f << " tol " << tol;
  }
  Rails t;
  t.stops[3].fwd = 0.3125, t.stops[4].fwd = 0.4375;  // an exact tie at 0.375: the later stop
  EXPECT_EQ(CarveBorder_nearest_stop(&t.c, &t.b, 0, 1.0, 0.375, 0.1), 4);
  t.stops[3].fwd = 0.3, t.stops[4].fwd = 0.4;
  EXPECT_EQ(CarveBorder_nearest_stop(&t.c, &t.b, 1, 1.0, 0.69, 0.02), 11 + 3);
  t.used[3] = 1;
  EXPECT_EQ(CarveBorder_nearest_stop(&t.c, &t.b, 0, 1.0, 0.31, 0.02), -1);
  EXPECT_EQ(CarveBorder_nearest_stop(&t.c, &t.b, 0, 1.0, 0.0, 0.5), 1);  // never an end stop
}

}  // namespace
}  // namespace brim
