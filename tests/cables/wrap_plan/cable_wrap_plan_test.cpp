// Planning's first steps: candidate slots with their seeds against a plain
// splitmix64, chance and cover limits, and the curve utilities against
// brute force and closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "cables/support/cable_wrap_fixture.h"
#include "cables/wrap_plan/cable_wrap_plan.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using test::WrapSet;

// splitmix64's output function with its increment, written out.
uint64_t Mix(uint64_t z) {
  z += 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}
float Unit(uint64_t z) { return float(double(z >> 40) / 16777216.0); }

struct Plan {
  WrapSet s;
  CableWrapCurves v{};
  CableWrapCandidates c{};
  ~Plan() {
    CableWrap_candidates_free(&c);
    CableWrap_curves_free(&v);
  }
  void make(const CableWrapOptions& o) {
    CableWrapOptions clamped;
    CableWrap_options_clamp(&o, &clamped);
    ASSERT_EQ(CableWrap_curves_init(&v, &s.c, clamped.on), 1);
    ASSERT_EQ(CableWrap_make_candidates(&v, &clamped, &c), 1);
  }
};

TEST(CableWrapPlan, SlotSeedsAndSurvivalFollowSplitMix) {
  Plan p;
  p.s.line({0, 0, 0}, 11, 0.5f, 0.01f);  // 5 m
  CableAttrView a = p.s.attrs();
  a.id[0] = 0x1234567;
  CableWrapOptions o;
  CableWrap_settings_init(&o);
  o.seed = 77;
  o.spacing = 0.6f;
  o.chance = 0.5f;
  o.at_ends = 1;
  p.make(o);
  const uint32_t n = uint32_t(std::floor(5.0f / 0.6f));  // 8 slots, then the two end extras
  const uint64_t h = Mix(uint64_t(77) ^ Mix(0x1234567));
  std::vector<uint32_t> want;
  for (uint32_t j = 0; j < n + 2; ++j) {
    const uint64_t s = Mix(h + (uint64_t(j) + 0x57524150ull) * 0xd6e8feb86659fd93ull);
    if (Unit(Mix(Mix(s ^ 0x910a2dec89025cc1ull))) < 0.5f) want.push_back(j);
  }
  ASSERT_EQ(p.c.count, want.size());
  for (uint64_t i = 0; i < p.c.count; ++i) {
    EXPECT_EQ(p.c.items[i].index, want[i]);
    EXPECT_EQ(p.c.items[i].slots, n);
    EXPECT_EQ(p.c.items[i].seed, Mix(h + (uint64_t(want[i]) + 0x57524150ull) * 0xd6e8feb86659fd93ull));
    EXPECT_FLOAT_EQ(p.c.items[i].cover_end, 5.0f);
  }
}

TEST(CableWrapPlan, WorkerCountManyHostsGiveTheirSlotsInCurveOrder) {
  // 500 hosts of lengths 1 to 7 m (every seventh a wrap strand, which gets
  // none), made in chunks on the pool: the candidates come in curve then
  // slot order with the plain splitmix64 seeds, the same under the serial
  // switch.
  for (int serial = 0; serial < 2; ++serial) {
    SCOPED_TRACE(serial ? "serial" : "pool");
    Plan p;
    for (int c = 0; c < 500; ++c) p.s.line({0, float(c), 0}, 2 + c % 7, 1.0f, 0.01f);
    CableAttrView a = p.s.attrs();
    for (int c = 0; c < 500; ++c) {
      a.id[c] = 1000 + 37 * c;
      if (c % 7 == 6) a.flags[c] |= kCableFlagRing;
    }
    CableWrapOptions o;
    CableWrap_settings_init(&o);
    o.seed = 9;
    o.spacing = 0.4f;
    o.chance = 0.6f;
    o.at_ends = 1;
    const int32_t before = Parallel_set_serial(serial);
    p.make(o);
    Parallel_set_serial(before);
    uint64_t i = 0;
    for (int c = 0; c < 500; ++c) {
      if (c % 7 == 6) continue;
      const float length = float(1 + c % 7);
      const uint32_t n = uint32_t(std::floor(length / 0.4f));
      const uint64_t h = Mix(uint64_t(9) ^ Mix(uint64_t(1000 + 37 * c)));
      for (uint32_t j = 0; j < n + 2; ++j) {
        const uint64_t seed = Mix(h + (uint64_t(j) + 0x57524150ull) * 0xd6e8feb86659fd93ull);
        if (!(Unit(Mix(Mix(seed ^ 0x910a2dec89025cc1ull))) < 0.6f)) continue;
        ASSERT_LT(i, p.c.count);
        ASSERT_EQ(p.c.items[i].host, uint32_t(c)) << i;
        ASSERT_EQ(p.c.items[i].index, j) << i;
        ASSERT_EQ(p.c.items[i].slots, n) << i;
        ASSERT_EQ(p.c.items[i].seed, seed) << i;
        ASSERT_EQ(p.c.items[i].placed, 0) << i;
        ++i;
      }
    }
    EXPECT_EQ(p.c.count, i);
    EXPECT_GT(i, 2000u);
  }
}

TEST(CableWrapPlan, ChanceCoverAndAtEnds) {
  struct Case {
    const char* what;
    float chance, cover_min, cover_max, spacing;
    int at_ends;
    uint64_t expected;
  };
  const Case cases[] = {
      {"chance 1 keeps every slot", 1.0f, 0, 1, 0.5f, 0, 2 * 10},
      {"NaN chance counts as 1", NAN, 0, 1, 0.5f, 0, 2 * 10},
      {"chance 0 keeps none", 0.0f, 0, 1, 0.5f, 0, 0},
      {"at_ends adds two per host", 1.0f, 0, 1, 0.5f, 1, 2 * 12},
      {"zero cover range", 1.0f, 0.5f, 0.5f, 0.5f, 1, 0},
      {"half the cover", 1.0f, 0.25f, 0.75f, 0.5f, 0, 2 * 5},
      {"spacing above the cover gives one slot", 1.0f, 0, 1, 1000.0f, 0, 2 * 1},
  };
  for (const Case& k : cases) {
    Plan p;
    p.s.line({0, 0, 0}, 6, 1.0f, 0.01f);  // 5 m
    p.s.line({0, 1, 0}, 6, 1.0f, 0.01f);
    p.s.line({0, 2, 0}, 6, 1.0f, 0.01f);  // a wrap strand: never gets candidates
    CableAttrView a = p.s.attrs();
    a.flags[2] = kCableFlagRing;
    CableWrapOptions o;
    CableWrap_settings_init(&o);
    o.chance = k.chance;
    o.cover_min = k.cover_min;
    o.cover_max = k.cover_max;
    o.spacing = k.spacing;
    o.at_ends = k.at_ends;
    p.make(o);
    EXPECT_EQ(p.c.count, k.expected) << k.what;
    for (uint64_t i = 0; i < p.c.count; ++i) EXPECT_NE(p.c.items[i].host, 2u) << k.what;
  }
}

// A two-point host 3e8 m long: the slot count clamps in float before it
// converts, with a fine spacing and with a huge one.
TEST(CableWrapPlan, HugeHostSlotCountsClamp) {
  for (int variant = 0; variant < 2; ++variant) {
    Plan p;
    p.s.add({{0, 0, 0}, {3e8f, 0, 0}}, 0.01f);
    p.s.attrs();
    CableWrapOptions o;
    CableWrap_settings_init(&o);
    if (variant == 0) o.spacing = 0.005f, o.chance = 0.0f;
    if (variant == 1) o.gather = 1, o.spacing = 100000.0f, o.chance = 1.0f;
    p.make(o);
    EXPECT_EQ(p.c.count, variant == 0 ? 0u : 3000u);
  }
  // At the cap of 100000 slots, a small chance keeps the survivors few.
  Plan p;
  p.s.add({{0, 0, 0}, {3e8f, 0, 0}}, 0.01f);
  CableAttrView a = p.s.attrs();
  CableWrapOptions o;
  CableWrap_settings_init(&o);
  o.spacing = 0.005f;
  o.chance = 0.001f;
  p.make(o);
  const uint64_t h = Mix(uint64_t(o.seed) ^ Mix(uint64_t(a.id[0])));
  uint64_t want = 0;
  for (uint64_t j = 0; j < 100000; ++j)
    want += Unit(Mix(Mix(Mix(h + (j + 0x57524150ull) * 0xd6e8feb86659fd93ull) ^ 0x910a2dec89025cc1ull))) < 0.001f;
  EXPECT_EQ(p.c.count, want);
  ASSERT_GT(p.c.count, 0u);
  EXPECT_EQ(p.c.items[p.c.count - 1].slots, 100000u);
}

TEST(CableWrapPlan, CurvePointClosestAndPlaneCrossing) {
  WrapSet s;
  s.add({{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 2, 0}, {3, 2, 0}}, 0.01f);
  s.attrs();
  CableWrapCurves v{};
  ASSERT_EQ(CableWrap_curves_init(&v, &s.c, 2), 1);
  struct Case {
    float s;
    float x, y;
    float dx, dy, dz;
  };
  // Arc lengths 0, 1, 1, 3, 5; the repeated point is a degenerate segment.
  const Case cases[] = {{-1, 0, 0, 1, 0, 0}, {0.5f, 0.5f, 0, 1, 0, 0}, {2, 1, 1, 0, 1, 0},
                        {4, 2, 2, 1, 0, 0},  {9, 3, 2, 1, 0, 0}};
  for (const Case& k : cases) {
    float p[3], d[3];
    CableWrap_curve_point(&v, 0, k.s, p, d, nullptr);
    EXPECT_NEAR(p[0], k.x, 1e-6f) << k.s;
    EXPECT_NEAR(p[1], k.y, 1e-6f) << k.s;
    EXPECT_NEAR(d[0], k.dx, 1e-6f) << k.s;
    EXPECT_NEAR(d[1], k.dy, 1e-6f) << k.s;
    EXPECT_NEAR(d[2], k.dz, 1e-6f) << k.s;
  }
  // Closest over the whole span against a dense sampling.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1, 4);
  for (int i = 0; i < 200; ++i) {
    const float q[3] = {u(rng), u(rng), u(rng) * 0.3f};
    float arc = 0;
    const float d = CableWrap_closest_on_curve_span(&v, 0, q, 0, 5, &arc);
    double best = 1e30, best_arc = 0;
    for (int k = 0; k <= 20000; ++k) {
      float p[3];
      CableWrap_curve_point(&v, 0, 5.0f * float(k) / 20000.0f, p, nullptr, nullptr);
      const double e = std::hypot(double(p[0]) - q[0], double(p[1]) - q[1], double(p[2]) - q[2]);
      if (e < best) best = e, best_arc = 5.0 * k / 20000.0;
    }
    EXPECT_NEAR(d, best, 3e-4) << i;
    EXPECT_NEAR(arc, best_arc, 0.01 + 1e-4) << i;
  }
  // A span that starts past the end segments measures only those.
  const float q[3] = {0, 0, 0};
  float arc = 0;
  EXPECT_NEAR(CableWrap_closest_on_curve_span(&v, 0, q, 3.5f, 5, &arc), std::hypot(1.0f, 2.0f), 1e-5f);
  EXPECT_NEAR(arc, 3.0f, 1e-5f);
  // The plane x = 2.25 crosses the last segment at arc 4.25.
  const float o[3] = {2.25f, 0, 0}, n[3] = {1, 0, 0};
  EXPECT_NEAR(CableWrap_plane_crossing(&v, 0, 3.2f, o, n, 0, 5), 4.25f, 1e-5f);
  // A window stops it at its edge.
  EXPECT_NEAR(CableWrap_plane_crossing(&v, 0, 3.2f, o, n, 0, 4.0f), 4.0f, 1e-6f);
  // Along a segment parallel to the plane it does not move.
  const float ny[3] = {0, 1, 0};
  EXPECT_EQ(CableWrap_plane_crossing(&v, 0, 0.5f, o, ny, 0, 5), 0.5f);
  CableWrap_curves_free(&v);
}

}  // namespace
}  // namespace brim

namespace brim {
namespace {

TEST(CableWrapPlan, ClaimsHoldTheirEnds) {
  CableWrapClaims c;
  ASSERT_EQ(CableWrap_claims_init(&c, 3), 1);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(CableWrap_claims_add(&c, 1, float(i), float(i) + 0.5f), 1);
  EXPECT_TRUE(CableWrap_claimed(&c, 1, 7.0f));
  EXPECT_TRUE(CableWrap_claimed(&c, 1, 299.5f));
  EXPECT_FALSE(CableWrap_claimed(&c, 1, 7.75f));
  EXPECT_FALSE(CableWrap_claimed(&c, 0, 7.0f));
  EXPECT_EQ(CableWrap_claims_add(&c, 3, 0, 1), 0);  // no such curve
  // Touching claims: a range ending where another starts is claimed there.
  ASSERT_EQ(CableWrap_claims_add(&c, 2, 1.0f, 2.0f), 1);
  EXPECT_TRUE(CableWrap_claimed(&c, 2, 2.0f));
  CableWrap_claims_free(&c);
}

TEST(CableWrapPlan, OverlapWithBandsAndRings) {
  CableWrapCandidate k{};
  k.centre[0] = 1.0f;
  k.radius = 0.1f;
  k.half_length = 0.05f;
  CableWrapBandRecord r{{0, 0, 0}, {1, 0, 0}, 0.1f, 0.05f};
  struct Case {
    float x, y;
    bool expected;
  };
  // Axial limit 0.05 + 0.05 + 0.05 + 0.02 = 0.17; radial 1.2 x 0.2 + 0.02 = 0.26.
  const Case cases[] = {{1.16f, 0, true}, {1.18f, 0, false}, {1.0f, 0.25f, true}, {1.0f, 0.27f, false}};
  for (const Case& c : cases) {
    r.centre[0] = c.x;
    r.centre[1] = c.y;
    EXPECT_EQ(CableWrap_candidate_overlaps(&r, 1, nullptr, &k), c.expected) << c.x << " " << c.y;
  }
  // A band ring 0.05 away along the axis (limit 0.01 + 0.05 + 0.02) overlaps; the same ring flagged as a sleeve ring
  // does not.
  float centre[3] = {1.05f, 0, 0}, axis[3] = {1, 0, 0}, radius = 0.1f, half = 0.01f;
  uint32_t first = 0, points = 4;
  uint8_t flag = 0;
  CableWrapRings rings{};
  rings.count = 1;
  rings.first = &first;
  rings.points = &points;
  rings.centre = centre;
  rings.axis = axis;
  rings.radius = &radius;
  rings.half_width = &half;
  rings.flag = &flag;
  EXPECT_TRUE(CableWrap_candidate_overlaps(nullptr, 0, &rings, &k));
  flag = 1;
  EXPECT_FALSE(CableWrap_candidate_overlaps(nullptr, 0, &rings, &k));
  flag = 0;
  centre[0] = 1.09f;  // axial 0.09 > 0.01 + 0.05 + 0.02
  EXPECT_FALSE(CableWrap_candidate_overlaps(nullptr, 0, &rings, &k));
}

}  // namespace
}  // namespace brim

namespace brim {
namespace {

// Parameter placement on straight cables along x: a host (curve 0, 10 m)
// and a neighbour (curve 1) 0.05 m away, the same way or reversed, long or
// ending at x = 5.2.
TEST(CableWrapPlan, PlaceParamsTable) {
  struct Case {
    const char* what;
    int reversed;
    float neighbour_end;
    float start;
    int check, whole, cables_min;
    float claim_lo, claim_hi;  // on the host; lo > hi for none
    uint32_t before, after;
    bool frozen;
  };
  const Case cases[] = {
      {"full steps", 0, 10, 5, 0, 1, 2, 1, 0, 5, 5, false},
      {"reversed neighbour", 1, 10, 5, 0, 1, 2, 1, 0, 5, 5, false},
      {"near the host's start", 0, 10, 0.25f, 0, 1, 2, 1, 0, 2, 5, false},
      {"claimed host place ends the side", 0, 10, 5, 1, 1, 1, 5.25f, 6, 5, 2, false},
      {"neighbour ends, no claims: it freezes", 0, 5.2f, 5, 0, 0, 2, 1, 0, 5, 5, true},
      {"neighbour ends, claims without whole: the side ends", 0, 5.2f, 5, 1, 0, 2, 1, 0, 5, 2, false},
      {"neighbour ends, whole: frozen, too few left", 0, 5.2f, 5, 1, 1, 2, 1, 0, 5, 2, true},
      {"neighbour ends, whole, one cable is enough", 0, 5.2f, 5, 1, 1, 1, 1, 0, 5, 5, true},
  };
  for (const Case& k : cases) {
    WrapSet s;
    s.line({0, 0, 0}, 101, 0.1f, 0.01f);
    const int n = int(std::lround(k.neighbour_end / 0.1f)) + 1;
    if (k.reversed) {
      std::vector<Vec3> p;
      for (int i = 0; i < n; ++i) p.push_back(Vec3{k.neighbour_end - 0.1f * float(i), 0.05f, 0});
      s.add(p, 0.01f);
    } else {
      s.line({0, 0.05f, 0}, n, 0.1f, 0.01f);
    }
    s.attrs();
    CableWrapCurves v{};
    ASSERT_EQ(CableWrap_curves_init(&v, &s.c, 2), 1);
    CableWrapClaims claims;
    ASSERT_EQ(CableWrap_claims_init(&claims, 2), 1);
    if (k.claim_lo <= k.claim_hi) {
      ASSERT_EQ(CableWrap_claims_add(&claims, 0, k.claim_lo, k.claim_hi), 1);
    }
    CableWrapOptions o;
    CableWrap_settings_init(&o);
    o.cables_min = k.cables_min;
    CableWrap_options_clamp(&o, &o);
    const float neighbour_at = k.reversed ? k.neighbour_end - k.start : k.start;
    CableWrapSite sites[2] = {{0, k.start, 1, 0.01f, 0, 0, 0}, {1, neighbour_at + 0.03f, k.reversed ? -1.0f : 1.0f, 0.01f, 0.05f, 0.03f, 0}};
    const uint32_t K = 5;
    std::vector<float> rows(2 * (2 * K + 1), -1.0f);
    uint32_t before = 99, after = 99;
    CableWrap_place_params(&v, &claims, &o, sites, 2, k.start, 0, 10, 0.1f, K, k.check, k.whole, rows.data(), &before,
                           &after);
    EXPECT_EQ(before, k.before) << k.what;
    EXPECT_EQ(after, k.after) << k.what;
    EXPECT_EQ(sites[1].frozen != 0, k.frozen) << k.what;
    // The centre crossing snaps the neighbour onto the host's plane.
    EXPECT_NEAR(rows[2 * K + 1 + K], neighbour_at, 1e-4f) << k.what;
    for (int c = int(K) - int(before); c <= int(K + after); ++c) {
      const float L = k.start + 0.1f * float(c - int(K));
      EXPECT_NEAR(rows[c], c == int(K) ? k.start : L, 1e-5f) << k.what << " " << c;
      // Where the neighbour still runs, it sits across from the host.
      if (L <= k.neighbour_end) {
        const float want = k.reversed ? k.neighbour_end - L : L;
        EXPECT_NEAR(rows[2 * K + 1 + c], want, 1e-4f) << k.what << " " << c;
      }
    }
    CableWrap_claims_free(&claims);
    CableWrap_curves_free(&v);
  }
}

}  // namespace
}  // namespace brim
