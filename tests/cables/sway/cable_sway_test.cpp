// The sway line against closed forms: the tent of a span hung between two
// pins, rests on the ground, on lower layers and up a stack, bundle cores
// and hostless fittings, the untouched colours; the support query against a
// brute-force scan of every segment; serial and pooled runs agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cables/attributes/cable_attributes.h"
#include "cables/sway/cable_sway.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using P3 = std::array<float, 3>;

// Owns the curve arrays from construction to destruction. Copying is deleted because two copies
// would free the same arrays.
struct Set {
  Curves c;
  Set() { Curves_init(&c); }
  ~Set() { Curves_free(&c); }
  Set(const Set&) = delete;
  Set& operator=(const Set&) = delete;
  void add(const std::vector<P3>& pts, float radius) {
    for (const P3& p : pts) {
      EXPECT_TRUE(VectorArray_push(&c.positions, Vec3{p[0], p[1], p[2]}));
      EXPECT_TRUE(FloatArray_push(&c.radius, radius));
    }
    // The leading 0 goes in once, before the first curve. After that one end offset per curve is
    // enough, and curve i covers offsets[i] up to but not including offsets[i + 1].
    if (c.offsets.count == 0) {
      EXPECT_TRUE(IntArray_push(&c.offsets, 0));
    }
    EXPECT_TRUE(IntArray_push(&c.offsets, int32_t(c.positions.count)));
    EXPECT_TRUE(IntArray_push(&c.closed, 0));
  }
  // The tests call this after their last add, then write layers, pins and flags through the
  // returned pointers.
  CableAttrView view() {
    EXPECT_EQ(CableBuilder_cable_attrs_ensure(&c), 1);
    CableAttrView v;
    EXPECT_EQ(CableBuilder_cable_attrs_get(&c, &v), 1);
    return v;
  }
  uint64_t first(int curve) const { return uint64_t(c.offsets.data[curve]); }
  uint64_t end(int curve) const { return uint64_t(c.offsets.data[curve + 1]); }
  float red(uint64_t p) const { return c.colors.x.data[p]; }
  float green(uint64_t p) const { return c.colors.y.data[p]; }
  float blue(uint64_t p) const { return c.colors.z.data[p]; }
};

// Both ends are included, so n must be at least 2 or the division by n - 1 fails. From -1 to 1
// with n = 21 the points lie 0.1 apart and point 10 is the middle.
std::vector<P3> line(P3 a, P3 b, int n) {
  std::vector<P3> out;
  for (int i = 0; i < n; ++i) {
    const float t = float(i) / float(n - 1);
    out.push_back({a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t});
  }
  return out;
}

// Weight in red, rest flag in green, span position in blue; no variation.
CableSwayOptions opts() {
  CableSwayOptions o;
  // Defaults go in first so that the overrides below survive; the closed forms in the tests also
  // lean on defaults such as full_length and the falloff.
  CableSway_options_init(&o);
  o.out_r = 1, o.out_g = 4, o.out_b = 3;
  o.vary = 0.0f;
  return o;
}

// With the ground at 0, a cable of radius 0.01 touches it when its centre line is at y = 0.01, the
// height the tests use for lying cables.
CableScene ground_scene() {
  CableScene s;
  CableScene_init(&s);
  s.ground_on = 1;
  s.ground_height = 0.0f;
  return s;
}

TEST(CableSway, OnTheGroundWeighsZeroAndPinnedSpansMakeATent) {
  Set s;
  s.add(line({-1, 0.01f, 0}, {1, 0.01f, 0}, 21), 0.01f);  // lying on the ground
  s.add(line({-1, 1, 1}, {1, 1, 1}, 21), 0.01f);          // hung between two pins
  CableAttrView v = s.view();
  // The end index is exclusive, so the last point is end - 1. These two pins are the only anchors
  // of the hanging cable.
  v.pin[s.first(1)] = v.pin[s.end(1) - 1] = 1.0f;
  const CableSwayOptions o = opts();
  const CableScene scene = ground_scene();
  ASSERT_EQ(CableSway_run_section(&s.c, &o, &scene), 1);
  for (uint64_t p = s.first(0); p < s.end(0); ++p) {
    EXPECT_EQ(s.red(p), 0.0f);
    EXPECT_EQ(s.green(p), 1.0f);
  }
  // Span length 2 >= full_length: O = 1, A = 1; falloff 1 gives the tent
  // 2 min(l, r) / D over the arc lengths.
  for (uint64_t p = s.first(1); p < s.end(1); ++p) {
    // Points are 0.1 apart: point 3 has l = 0.3 and weight 0.3, and point 10 has l = r = 1 and the
    // peak weight 1.
    const double l = double(p - s.first(1)) * 0.1, r = 2.0 - l;
    EXPECT_NEAR(s.red(p), 2.0 * std::min(l, r) / 2.0, 1e-5) << p;
    // The pinned ends are anchors rather than points inside the span, so the span position is
    // checked only between them.
    if (p != s.first(1) && p + 1 != s.end(1)) {
      EXPECT_NEAR(s.blue(p), l / 2.0, 1e-5) << p;
    }
  }
  EXPECT_EQ(s.green(s.first(1)), 1.0f);
  EXPECT_EQ(s.green(s.first(1) + 10), 0.0f);
  // Nothing moved.
  EXPECT_EQ(s.c.positions.y.data[s.first(1) + 10], 1.0f);
}

TEST(CableSway, ExcludedCablesFittingsAndBundles) {
  Set s;
  s.add(line({-1, 1, 0}, {1, 1, 0}, 11), 0.01f);     // 0: flags 16
  s.add(line({-1, 1, 1}, {1, 1, 1}, 11), 0.01f);     // 1: hostless fitting
  s.add(line({-1, 1, 2}, {1, 1, 2}, 21), 0.01f);     // 2: member, longer: the core
  s.add(line({-1, 1, 2.01f}, {1, 1, 2.01f}, 21), 0.01f);  // 3: member, same length: later
  s.add(line({-1, 1, 3}, {0, 1, 3}, 11), 0.01f);     // 4: member, shorter
  CableAttrView v = s.view();
  v.flags[0] = kCableFlagSourceFitting;
  v.flags[1] = kCableFlagNoLayer;
  v.parent[1] = 0;
  // The shared parent number puts the three cables in one bundle, from which a single core is
  // chosen.
  for (int c = 2; c <= 4; ++c) v.flags[c] = kCableFlagBundle, v.parent[c] = 999;
  // A stride of 20 over 21 points hits exactly the first and last one. Only cable 2 is pinned, so
  // matching weights on cable 3 can come only from copying the core.
  for (uint64_t p = s.first(2); p < s.end(2); p += 20) v.pin[p] = 1.0f;
  // 0.25 marks a channel as not written. It is exact in binary, so the excluded cable can be
  // compared with plain equality.
  for (uint64_t p = 0; p < s.c.positions.count; ++p) s.c.colors.x.data[p] = 0.25f;
  for (uint64_t p = 0; p < s.c.positions.count; ++p) s.c.colors.y.data[p] = 0.25f;
  for (uint64_t p = 0; p < s.c.positions.count; ++p) s.c.colors.z.data[p] = 0.25f;
  const CableSwayOptions o = opts();
  ASSERT_EQ(CableSway_run_section(&s.c, &o, nullptr), 1);
  for (uint64_t p = s.first(0); p < s.end(0); ++p) EXPECT_EQ(s.red(p), 0.25f);
  for (uint64_t p = s.first(1); p < s.end(1); ++p) {
    // This cable floats at height 1 with no pin, yet must weigh 0 and count as resting, because a
    // fitting without a host is held still.
    EXPECT_EQ(s.red(p), 0.0f);
    EXPECT_EQ(s.green(p), 1.0f);
  }
  // Cable 3 copies its core (cable 2) point by point.
  for (uint64_t k = 0; k < 21; ++k) EXPECT_FLOAT_EQ(s.red(s.first(3) + k), s.red(s.first(2) + k)) << k;
  // Guards the copy check above, which would also pass if both cables had weight 0 throughout.
  EXPECT_GT(s.red(s.first(2) + 10), 0.5f);
}

TEST(CableSway, RestsOnLowerLayersAndUpAStack) {
  Set s;
  // Heights rise by 2r = 0.02 per level, so centre lines at 0.01, 0.03 and 0.05 just touch the
  // level beneath.
  s.add(line({0, 0.01f, -1}, {0, 0.01f, 1}, 21), 0.01f);      // 0: layer 1 on the ground
  s.add(line({-1, 0.03f, 0}, {1, 0.03f, 0}, 21), 0.01f);      // 1: layer 2 across it
  // A stack of one layer (3) at x = 5: ground, on it, on that.
  s.add(line({5, 0.01f, -1}, {5, 0.01f, 1}, 21), 0.01f);      // 2
  s.add(line({5, 0.03f, -1}, {5, 0.03f, 1}, 21), 0.01f);     // 3
  s.add(line({5, 0.05f, -1}, {5, 0.05f, 1}, 21), 0.01f);      // 4
  CableAttrView v = s.view();
  v.layer[0] = 1, v.layer[1] = 2;
  // Sharing layer 3 means that comparing layers cannot tell which cable holds which. The stack has
  // to be resolved by repeated passes within the layer, and the log checks below look for passes 1
  // and 2.
  v.layer[2] = v.layer[3] = v.layer[4] = 3;
  const CableSwayOptions o = opts();
  const CableScene scene = ground_scene();
#ifndef _WIN32
  setenv("BRIM_CABLE_STATS", "1", 1);
#else
  _putenv_s("BRIM_CABLE_STATS", "1");
#endif
  // The statistics go to stderr, so capture has to start before the run and the variable must be
  // set by then.
  testing::internal::CaptureStderr();
  ASSERT_EQ(CableSway_run_section(&s.c, &o, &scene), 1);
  const std::string err = testing::internal::GetCapturedStderr();
#ifndef _WIN32
  unsetenv("BRIM_CABLE_STATS");
#else
  _putenv_s("BRIM_CABLE_STATS", "");
#endif
  // Layer 2 rests where it crosses layer 1, with its weight 0.
  EXPECT_EQ(s.green(s.first(1) + 10), 1.0f);
  // Point 10 of cable 1 is at x = 0, right above cable 0. Its first point, at x = -1, is far from
  // any support and stays free.
  EXPECT_EQ(s.red(s.first(1) + 10), 0.0f);
  EXPECT_EQ(s.green(s.first(1)), 0.0f);
  // The stack: the middle cable rests on the lowest, the top on the middle.
  EXPECT_EQ(s.green(s.first(3) + 10), 1.0f);
  EXPECT_EQ(s.green(s.first(4) + 10), 1.0f);
  EXPECT_NE(err.find("CABLE_SWAY_PASS layer 3 pass 1"), std::string::npos) << err;
  EXPECT_NE(err.find("CABLE_SWAY_PASS layer 3 pass 2"), std::string::npos) << err;
  // Five cables of 21 points make 105.
  EXPECT_NE(err.find("CABLE_SWAY points 105"), std::string::npos) << err;
}

// The point is straight below the other cable, 0.02 from it, so its upward offset is -0.02. An
// unpinned point needs at least -0.7 x 0.02 = -0.014 to count as lying on something; a pin lifts
// that condition.
TEST(CableSway, APointUnderACableRestsOnlyWhenPinned) {
  for (const bool pinned : {false, true}) {
    Set s;
    s.add(line({0, 0.03f, -1}, {0, 0.03f, 1}, 21), 0.01f);  // rigid, above
    s.add(line({-1, 0.01f, 0}, {1, 0.01f, 0}, 21), 0.01f);  // under it
    CableAttrView v = s.view();
    v.flags[0] = kCableFlagRigid;
    if (pinned) v.pin[s.first(1) + 10] = 1.0f;
    const CableSwayOptions o = opts();
    ASSERT_EQ(CableSway_run_section(&s.c, &o, nullptr), 1);
    EXPECT_EQ(s.green(s.first(1) + 10), pinned ? 1.0f : 0.0f);
  }
}

TEST(CableSway, UntouchedAndBaseColours) {
  CableSwayOptions o = opts();
  o.out_r = 4, o.out_g = 2, o.out_b = 0;
  const float white[3] = {1, 1, 1};
  float out[3];
  CableSway_untouched_color(&o, white, out);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 0.0f);
  // Blue has mode 0, so it keeps the white base colour's 1, while red shows the rest flag of a
  // cable that is held still.
  EXPECT_EQ(out[2], 1.0f);
  Set s;
  s.add(line({0, 0, 0}, {1, 0, 0}, 3), 0.01f);
  s.add(line({0, 0, 1}, {1, 0, 1}, 3), 0.01f);
  s.add(line({0, 0, 2}, {1, 0, 2}, 3), 0.01f);
  CableAttrView v = s.view();
  v.layer[0] = 0, v.layer[1] = 1, v.layer[2] = 2;
  o.out_r = 8;
  CableSway_base_color(out, &s.c, &o, white);
  EXPECT_FLOAT_EQ(out[0], 1.0f / 3.0f);
  // Out modes all 0 compute nothing.
  o.out_r = o.out_g = o.out_b = 0;
  for (uint64_t p = 0; p < s.c.positions.count; ++p) s.c.colors.x.data[p] = 0.5f;
  // Having nothing to compute still counts as success, and the 0.5 written beforehand must
  // survive.
  ASSERT_EQ(CableSway_run_section(&s.c, &o, nullptr), 1);
  EXPECT_EQ(s.red(4), 0.5f);
}

TEST(CableSway, SupportQueryMatchesABruteForceScan) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  Set s;
  for (int c = 0; c < 60; ++c) {
    std::vector<P3> pts;
    P3 p = {u(rng), 0.2f * u(rng), u(rng)};
    // Twelve points per cable over 60 cables give 720 points and 660 segments. A step moves at
    // most 0.025 in x and z and 0.01 in y, so the cables stay short and crowd together.
    for (int k = 0; k < 12; ++k) {
      pts.push_back(p);
      p = {p[0] + 0.05f * (u(rng) - 0.5f), p[1] + 0.02f * (u(rng) - 0.5f), p[2] + 0.05f * (u(rng) - 0.5f)};
    }
    s.add(pts, 0.005f + 0.02f * u(rng));
  }
  CableAttrView v = s.view();
  // The context is filled by hand instead of by CableSway_run_section, so the query is tested
  // alone, on states a real run might not reach.
  CableSwayContext x{};
  x.curves = &s.c;
  x.view = v;
  x.up[1] = 1.0f;
  x.contact = 1.5f;
  // Cable layers run from 0 to 6. Layers 0 to 4 are below 5 and can give support; cables on 5 and
  // 6 count only if their class is 2.
  x.layer = 5;
  x.pass = 0;
  const uint64_t np = s.c.positions.count, nc = Curves_curve_count(&s.c);
  std::vector<uint8_t> cls(nc), pin(np);
  std::vector<float> w(np), ph(np), val(np);
  // Every fifth cable gets class 2, which supports from any layer and passes on no motion.
  for (uint64_t c = 0; c < nc; ++c) cls[c] = c % 5 == 0 ? 2 : 1, v.layer[c] = int64_t(c % 7);
  for (uint64_t p = 0; p < np; ++p)
    pin[p] = u(rng) < 0.1f, w[p] = u(rng) < 0.3f ? 0.0f : u(rng), ph[p] = u(rng), val[p] = u(rng);
  // The context holds bare pointers into these vectors, so they must not be resized or destroyed
  // while it is in use.
  x.cls = cls.data(), x.pin = pin.data(), x.weight = w.data(), x.phase = ph.data(), x.value = val.data();
  std::vector<uint32_t> start, owner, all;
  // Stopping at p + 1 < end keeps a segment from joining one cable's last point to the next
  // cable's first. The start and owner lists share one segment index.
  for (uint64_t c = 0; c < nc; ++c)
    for (uint64_t p = s.first(int(c)); p + 1 < s.end(int(c)); ++p)
      start.push_back(uint32_t(p)), owner.push_back(uint32_t(c)), all.push_back(uint32_t(all.size()));
  x.seg_start = start.data(), x.seg_cable = owner.data(), x.segment_count = start.size();
  CableSwayGrid grid{};
  // The grid is built once, from the unmoved points. That stays valid in the trials because only a
  // point of the querying cable moves, and that cable's own segments are skipped.
  ASSERT_EQ(CableSway_build_grid(&grid, &s.c, start.data(), all.data(), all.size(), 0.03f, x.contact), 1);
  x.grid = &grid;
  // The query point is a cable point moved about, so it can lie anywhere.
  std::vector<P3> saved;
  int found = 0;
  for (int trial = 0; trial < 10000; ++trial) {
    const uint64_t p = uint64_t(rng() % np);
    // Finds the first offset above p and steps back one. With 12 points per cable, p = 25 lies
    // below offset 36 at index 3, so the owner is cable 2.
    const uint32_t own = uint32_t(std::upper_bound(s.c.offsets.data, s.c.offsets.data + nc + 1, int32_t(p)) -
                                  s.c.offsets.data - 1);
    const float q[3] = {s.c.positions.x.data[p] + 0.06f * (u(rng) - 0.5f),
                        s.c.positions.y.data[p] + 0.06f * (u(rng) - 0.5f),
                        s.c.positions.z.data[p] + 0.06f * (u(rng) - 0.5f)};
    const float keep[3] = {s.c.positions.x.data[p], s.c.positions.y.data[p], s.c.positions.z.data[p]};
    s.c.positions.x.data[p] = q[0], s.c.positions.y.data[p] = q[1], s.c.positions.z.data[p] = q[2];
    // Brute force over every segment not touching the moved point's cable,
    // in double where the rules allow.
    bool bf = false;
    // Holds weight, phase and value, compared in that order. The huge first weight loses to any
    // real candidate.
    std::array<float, 3> best = {3.4e38f, 0, 0};
    const float r = s.c.radius.data[p];
    for (size_t sg = 0; sg < start.size(); ++sg) {
      const uint32_t c = owner[sg];
      if (c == own) continue;
      if (!(cls[c] == 2 || v.layer[c] < x.layer)) continue;
      const uint32_t a = start[sg];
      const float pa[3] = {s.c.positions.x.data[a], s.c.positions.y.data[a], s.c.positions.z.data[a]};
      const float d[3] = {s.c.positions.x.data[a + 1] - pa[0], s.c.positions.y.data[a + 1] - pa[1],
                          s.c.positions.z.data[a + 1] - pa[2]};
      const float dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      // t is the nearest place on the segment, clamped to its ends. A segment of almost no length
      // uses its start, which avoids dividing by zero.
      float t = dd > 1e-20f ? std::clamp(((q[0] - pa[0]) * d[0] + (q[1] - pa[1]) * d[1] + (q[2] - pa[2]) * d[2]) / dd, 0.0f, 1.0f) : 0.0f;
      const float o[3] = {q[0] - (pa[0] + t * d[0]), q[1] - (pa[1] + t * d[1]), q[2] - (pa[2] + t * d[2])};
      const float dist = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
      const float ra = s.c.radius.data[a], rb = s.c.radius.data[a + 1];
      // The support's radius is interpolated at t. Radii 0.01 and 0.02 at t = 0.5 with r = 0.01
      // give (0.015 + 0.01) x 1.5 = 0.0375 as the largest touching distance.
      if (!(dist <= (ra + (rb - ra) * t + r) * x.contact)) continue;
      // o points from the support to the query point and up is +y, so this rejects supports lying
      // too steeply above an unpinned point, beyond about 44 degrees.
      if (!pin[p] && !(o[1] >= -0.7f * dist)) continue;
      std::array<float, 3> cand = {0, 0, 0};
      // Weight is interpolated along the segment, but phase and value come whole from the nearer
      // end, with t = 0.5 going to the second. A support of weight 0 leaves all three at 0.
      if (cls[c] != 2) {
        const float uu = w[a] + (w[a + 1] - w[a]) * t;
        const uint32_t nr = t < 0.5f ? a : a + 1;
        if (uu > 0.0f) cand = {uu, ph[nr], val[nr]};
      }
      bf = true;
      // Taking the smallest triple makes the result independent of the order in which segments are
      // visited, so the grid may walk its cells in any order.
      best = std::min(best, cand);
    }
    // The query reads the moved position through the context, so the saved position goes back only
    // after this call.
    const CableSwaySupport got = CableSway_grid_nearest(&x, own, p);
    s.c.positions.x.data[p] = keep[0], s.c.positions.y.data[p] = keep[1], s.c.positions.z.data[p] = keep[2];
    ASSERT_EQ(got.found != 0, bf) << trial;
    if (bf) {
      ++found;
      // Exact equality is intended: the query has to do the same float arithmetic as the scan, and
      // even a harmless-looking reordering of its terms can fail here.
      EXPECT_EQ(got.weight, best[0]) << trial;
      EXPECT_EQ(got.phase, best[1]) << trial;
      EXPECT_EQ(got.value, best[2]) << trial;
    }
  }
  // Makes sure the comparison was not mostly of misses: over a tenth of the trials must find a
  // support.
  EXPECT_GT(found, 1000);
  CableSway_grid_free(&grid);
}

TEST(CableSway, RandomMatchesThePythonPort) {
  // make_sway_random_reference.py: key, seed, value salt, phase salt.
  struct Row {
    uint64_t key;
    uint32_t seed;
    float value, phase;
  };
  const Row rows[] = {
      {0x0ull, 0u, 0.904756665f, 0.907061458f},
      {0x1ull, 1u, 0.602077842f, 0.135513306f},
      {0x3039ull, 7u, 0.750987947f, 0.805122077f},
      {0xffffffffffffffffull, 1000000u, 0.148538649f, 0.551670432f},
      {0x3c0ffee0ddf00dull, 42u, 0.083576262f, 0.282314658f},
  };
  for (const Row& r : rows) {
    // The nine printed digits identify a float uniquely, so the comparison can be exact. The two
    // salts must give separate numbers for the same key and seed.
    EXPECT_EQ(CableSway_random(r.key, r.seed, kCableSwayValueSalt), r.value) << r.key;
    EXPECT_EQ(CableSway_random(r.key, r.seed, kCableSwayPhaseSalt), r.phase) << r.key;
  }
}

TEST(CableSway, OptionsOfTheLine) {
  // One free cable resting nowhere but at its pinned start, 2 long.
  struct Case {
    const char* name;
    int on, measure;
    float min_rest, reach;
    int rest_cables;
  };
  const Case cases[] = {
      {"top layer only", 1, 0, 0, 0.5f, 1},
      {"measure by reach", 2, 1, 0, 0.5f, 1},
      {"short rests count as free", 2, 0, 0.5f, 0.5f, 1},
      {"no cable rests", 2, 0, 0, 0.5f, 0},
  };
  for (const Case& cs : cases) {
    Set s;
    s.add(line({-1, 1, 0}, {1, 1, 0}, 21), 0.01f);           // 0: layer 1, pinned start
    s.add(line({-1, 0.01f, 3}, {1, 0.01f, 3}, 21), 0.01f);   // 1: layer 2 on the ground
    // Five points 0.05 apart; only the middle one, at z = 3, lies on cable 1, touching its first
    // point 0.02 below.
    s.add(line({-1, 0.03f, 2.9f}, {-1, 0.03f, 3.1f}, 5), 0.01f);  // 2: layer 2 short, across 1
    CableAttrView v = s.view();
    v.layer[0] = 1, v.layer[1] = 2, v.layer[2] = 3;
    v.pin[s.first(0)] = 1.0f;
    // 0.5 marks red as unwritten, which is how the top-layer case tells skipped cables from
    // processed ones.
    for (uint64_t p = 0; p < s.c.positions.count; ++p) s.c.colors.x.data[p] = 0.5f;
    CableSwayOptions o = opts();
    o.on = cs.on, o.measure = cs.measure, o.min_rest = cs.min_rest, o.reach = cs.reach;
    o.rest_cables = cs.rest_cables;
    const CableScene scene = ground_scene();
#ifndef _WIN32
    setenv("BRIM_CABLE_STATS", "1", 1);
#else
    _putenv_s("BRIM_CABLE_STATS", "1");
#endif
    testing::internal::CaptureStderr();
    ASSERT_EQ(CableSway_run_section(&s.c, &o, &scene), 1) << cs.name;
    const std::string err = testing::internal::GetCapturedStderr();
#ifndef _WIN32
    unsetenv("BRIM_CABLE_STATS");
#else
    _putenv_s("BRIM_CABLE_STATS", "");
#endif
    const uint64_t mid = s.first(0) + 10;  // arc 1 from the pin
    if (cs.on == 1) {
      EXPECT_EQ(s.red(mid), 0.5f) << cs.name;  // layer 1 is not the top
      EXPECT_NE(s.red(s.first(2) + 2), 0.5f) << cs.name;
    } else if (cs.measure == 1) {
      // Measured by reach, weight is arc length over reach, capped at 1, and the span length plays
      // no part. Point 3 gives 0.3 / 0.5 = 0.6 and point 2 gives 0.4.
      EXPECT_NEAR(s.red(s.first(0) + 3), 1.0f * std::min(1.0, 0.3 / 0.5), 1e-5) << cs.name;
      EXPECT_NEAR(s.red(s.first(0) + 2), 0.2f / 0.5f, 1e-5) << cs.name;
    } else if (cs.min_rest > 0) {
      // The short cable's one resting point is shorter than min_rest: free.
      EXPECT_EQ(s.green(s.first(2) + 2), 0.0f) << cs.name;
    } else if (!cs.rest_cables) {
      EXPECT_NE(err.find("cell 0.0100"), std::string::npos) << err;
      // With resting on cables switched off no layer passes are expected in the log, and the short
      // cable loses the only support it had.
      EXPECT_EQ(err.find("CABLE_SWAY_PASS"), std::string::npos) << err;
      EXPECT_EQ(s.green(s.first(2) + 2), 0.0f) << cs.name;
    }
    if (cs.rest_cables && cs.min_rest == 0) {
      EXPECT_EQ(s.green(s.first(2) + 2), 1.0f) << cs.name;
    }
    // One-sided span, length 2 above full_length: the left-anchor ramp.
    if (cs.on == 2 && cs.measure == 0) {
      // A span held at one end rises all the way to its free end: arc 1 of length 2 gives 0.5,
      // where the two-pin tent would peak at 1.
      EXPECT_NEAR(s.red(mid), 0.5f, 1e-5) << cs.name;
    }
  }
}

TEST(CableSway, ParallelMatchesSerialWorkerCount) {
  auto run = [](int serial) {
    Set s;
    // The generator is created anew in each run, so both runs build the same 10000 cables.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int c = 0; c < 10000; ++c) {
      const P3 a = {10 * u(rng), 0.05f * u(rng), 10 * u(rng)};
      s.add(line(a, {a[0] + u(rng) - 0.5f, 0.05f * u(rng), a[2] + u(rng) - 0.5f}, 6), 0.01f);
    }
    CableAttrView v = s.view();
    for (int c = 0; c < 10000; ++c) v.layer[c] = c % 3, v.pin[s.first(c)] = c % 2 ? 1.0f : 0.0f;
    CableSwayOptions o = opts();
    o.out_r = 1, o.out_g = 7, o.out_b = 2;
    const CableScene scene = ground_scene();
    // The previous mode is kept and put back after the run, so later tests are not left in the
    // mode chosen here.
    const int32_t prev = Parallel_set_serial(serial);
    EXPECT_EQ(CableSway_run_section(&s.c, &o, &scene), 1);
    Parallel_set_serial(prev);
    // Colours are copied out because the curves are freed when the lambda returns.
    std::vector<float> out;
    for (uint64_t p = 0; p < s.c.positions.count; ++p)
      out.insert(out.end(), {s.red(p), s.green(p), s.blue(p)});
    return out;
  };
  const std::vector<float> a = run(1), b = run(0);
  ASSERT_EQ(a.size(), b.size());
  // Comparing bytes is stricter than comparing floats, since it also tells 0 from -0. A result
  // that depends on how work is split between threads would fail.
  EXPECT_EQ(0, memcmp(a.data(), b.data(), a.size() * sizeof(float)));
}

}  // namespace
}  // namespace brim
