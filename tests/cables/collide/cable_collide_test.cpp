// The collide line and pass against closed forms: crossing cables of
// different thickness, the order by radius, held, pinned and guided points,
// the point budgets, the ease along a changed cable, the ground lift, the
// scratch slots; serial and pooled runs give the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cables/attributes/cable_attributes.h"
#include "cables/collide/cable_collide.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using P3 = std::array<float, 3>;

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
    if (c.offsets.count == 0) {
      EXPECT_TRUE(IntArray_push(&c.offsets, 0));
    }
    EXPECT_TRUE(IntArray_push(&c.offsets, int32_t(c.positions.count)));
    EXPECT_TRUE(IntArray_push(&c.closed, 0));
  }
  CableAttrView view() {
    EXPECT_EQ(CableBuilder_cable_attrs_ensure(&c), 1);
    CableAttrView v;
    EXPECT_EQ(CableBuilder_cable_attrs_get(&c, &v), 1);
    return v;
  }
  P3 at(uint64_t k) const { return {c.positions.x.data[k], c.positions.y.data[k], c.positions.z.data[k]}; }
  std::vector<float> bytes() const {
    std::vector<float> out;
    for (uint64_t k = 0; k < c.positions.count; ++k) {
      const P3 p = at(k);
      out.insert(out.end(), p.begin(), p.end());
    }
    return out;
  }
  uint64_t first(int curve) const { return uint64_t(c.offsets.data[curve]); }
  uint64_t end(int curve) const { return uint64_t(c.offsets.data[curve + 1]); }
};

std::vector<P3> line(P3 a, P3 b, int n) {
  std::vector<P3> out;
  for (int i = 0; i < n; ++i) {
    const float t = float(i) / float(n - 1);
    out.push_back({a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t});
  }
  return out;
}

// Distance from p to the segment ab, in double (the closed form).
double segment_distance(const P3& p, const P3& a, const P3& b) {
  double ab[3], ap[3], ss = 0, d = 0;
  for (int k = 0; k < 3; ++k) ab[k] = double(b[k]) - a[k], ap[k] = double(p[k]) - a[k], ss += ab[k] * ab[k];
  double t = 0;
  for (int k = 0; k < 3; ++k) t += ap[k] * ab[k];
  t = ss > 0 ? std::clamp(t / ss, 0.0, 1.0) : 0.0;
  for (int k = 0; k < 3; ++k) d += std::pow(ap[k] - t * ab[k], 2);
  return std::sqrt(d);
}

double displacement(const P3& a, const P3& b) {
  return std::sqrt(std::pow(double(a[0]) - b[0], 2) + std::pow(double(a[1]) - b[1], 2) + std::pow(double(a[2]) - b[2], 2));
}

CableCollideOptions options(int on = 2, int passes = 3) {
  CableCollideOptions o;
  CableCollide_options_init(&o);
  o.on = on;
  o.passes = passes;
  return o;
}

// A thick cable along x and a thin one along z crossing it 0.01 above.
void crossing(Set& s, float thick = 0.05f, float thin = 0.02f) {
  s.add(line({-1, 0, 0}, {1, 0, 0}, 21), thick);
  s.add(line({0, 0.01f, -1}, {0, 0.01f, 1}, 21), thin);
}

TEST(CableCollide, OptionDefaultsAndOrder) {
  CableCollideOptions o;
  CableCollide_options_init(&o);
  EXPECT_EQ(o.on, 2);
  EXPECT_EQ(o.passes, 3);
  EXPECT_EQ(o.margin, 0.0f);
  EXPECT_EQ(o.stiffness, 8.0f);
  EXPECT_EQ(o.meshes, 1);
  CableCollide_options_init(nullptr);
  struct Case {
    CableCollideOrder a, b;
    int want;
  };
  const Case cases[] = {
      {{1.0f, 5}, {1.019f, 2}, -1},  // within 2 %: the index decides... a has the higher index
      {{1.03f, 5}, {1.0f, 2}, -1},   // more than 2 % thicker comes first
      {{1.0f, 5}, {1.03f, 2}, 1},
      {{1.0f, 1}, {1.0f, 4}, -1},
  };
  EXPECT_EQ(CableCollide_order_compare(&cases[0].a, &cases[0].b), 1);
  for (size_t i = 1; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(CableCollide_order_compare(&cases[i].a, &cases[i].b), cases[i].want) << i;
}

TEST(CableCollide, ThinnerCrossingCableYieldsThickerStays) {
  Set s;
  crossing(s);
  s.view();
  const std::vector<float> before = s.bytes();
  const CableCollideOptions o = options();
  ASSERT_EQ(CableCollide_run_section(&s.c, &o, nullptr), 1);
  const std::vector<float> after = s.bytes();
  // The thick cable (the first 21 points) keeps its bytes.
  EXPECT_EQ(0, memcmp(before.data(), after.data(), 21 * 3 * sizeof(float)));
  // Every thin point clears the thick axis by the summed radii less the 8 %
  // slack of the push.
  double nearest = 1e9;
  for (uint64_t k = s.first(1); k < s.end(1); ++k)
    nearest = std::min(nearest, segment_distance(s.at(k), {-1, 0, 0}, {1, 0, 0}));
  EXPECT_GT(nearest, 0.07 - 0.08 * 0.02 - 1e-4);
  EXPECT_GT(s.at(s.first(1) + 10)[1], 0.05f);
}

TEST(CableCollide, SelectionHeldRadiiAndFiniteness) {
  struct Case {
    const char* name;
    int on;
    int layer_of_thin;
    float thin_radius;
    float pin_thin;
    float nan_at;  // nonzero: a NaN position in the thick cable
    bool thin_moves;
    bool thick_moves;
  };
  const Case cases[] = {
      {"all", 2, 0, 0.02f, 0.0f, 0, true, false},
      {"top layer moves", 1, 1, 0.02f, 0.0f, 0, true, false},
      // Layer 0 is the base group: the thick cable yields to the fixed thin one.
      {"base group only", 0, 1, 0.02f, 0.0f, 0, false, true},
      {"zero radius", 2, 0, 0.0f, 0.0f, 0, false, false},
      {"all pinned", 2, 0, 0.02f, 1.0f, 0, false, false},
      {"non-finite position", 2, 0, 0.02f, 0.0f, 1, false, false},
  };
  for (const Case& cs : cases) {
    Set s;
    crossing(s, 0.05f, cs.thin_radius > 0 ? cs.thin_radius : 0.02f);
    CableAttrView v = s.view();
    if (cs.thin_radius == 0.0f) s.c.radius.data[s.first(1) + 3] = 0.0f;
    v.layer[1] = cs.layer_of_thin;
    for (uint64_t k = s.first(1); k < s.end(1); ++k) v.pin[k] = cs.pin_thin;
    if (cs.nan_at != 0.0f) s.c.positions.y.data[4] = std::nanf("");
    // A wholly pinned cable is a held obstacle: keep the thick one rigid.
    if (cs.pin_thin > 0.0f) v.flags[0] = kCableFlagRigid;
    const std::vector<float> before = s.bytes();
    const CableCollideOptions o = options(cs.on);
    EXPECT_EQ(CableCollide_run_section(&s.c, &o, nullptr), 1) << cs.name;
    const std::vector<float> after = s.bytes();
    const bool thick = memcmp(before.data(), after.data(), 21 * 3 * sizeof(float)) != 0;
    const bool thin = memcmp(before.data() + 63, after.data() + 63, 21 * 3 * sizeof(float)) != 0;
    EXPECT_EQ(thick, cs.thick_moves) << cs.name;
    EXPECT_EQ(thin, cs.thin_moves) << cs.name;
  }
}

TEST(CableCollide, EqualRadiiOrderByPosition) {
  // Within 2 %: the earlier cable is the obstacle, the later one yields.
  Set s;
  s.add(line({-1, 0, 0}, {1, 0, 0}, 21), 0.0300f);
  s.add(line({0, 0.01f, -1}, {0, 0.01f, 1}, 21), 0.0305f);
  s.view();
  const std::vector<float> before = s.bytes();
  const CableCollideOptions o = options();
  ASSERT_EQ(CableCollide_run_section(&s.c, &o, nullptr), 1);
  const std::vector<float> after = s.bytes();
  EXPECT_EQ(0, memcmp(before.data(), after.data(), 21 * 3 * sizeof(float)));
  EXPECT_NE(0, memcmp(before.data() + 63, after.data() + 63, 21 * 3 * sizeof(float)));
}

TEST(CableCollide, PassesClampToOneAndEight) {
  auto run = [](int passes) {
    Set s;
    s.add(line({-1, 0, 0}, {1, 0, 0}, 21), 0.05f);
    s.add(line({0, 0.0f, -1}, {0, 0.02f, 1}, 21), 0.02f);
    s.add(line({-0.5f, 0.03f, -1}, {0.5f, 0.03f, 1}, 21), 0.01f);
    s.view();
    const CableCollideOptions o = options(2, passes);
    // The section clamps nothing itself: the pass does.
    EXPECT_EQ(CableCollide_run_section(&s.c, &o, nullptr), 1);
    return s.bytes();
  };
  EXPECT_EQ(run(0), run(1));
  EXPECT_EQ(run(20), run(8));
  EXPECT_NE(run(1), run(8));
}

TEST(CableCollide, SampleOnTheContactAxisGoesOutSideways) {
  // One fixed segment along x, radius 0.1; a sample of radius 0.05 on its
  // axis moves by the summed radii along x cross y = +z.
  float x[2] = {-1, 1}, y[2] = {0, 0}, z[2] = {0, 0}, r[2] = {0.1f, 0.1f};
  CableCollideState st{};
  st.x = x, st.y = y, st.z = z, st.r = r;
  const int32_t slots[4] = {0, -1, -1, -1};
  const float q[3] = {0.3f, 0, 0};
  float out[3];
  CableCollide_resolve_sample(&st, slots, q, 0.05f, nullptr, out);
  EXPECT_NEAR(out[0], 0.0f, 1e-7);
  EXPECT_NEAR(out[1], 0.0f, 1e-7);
  EXPECT_FLOAT_EQ(std::fabs(out[2]), 0.15f);
  // Off the axis it goes out radially to the summed radii.
  const float q2[3] = {0.3f, 0.06f, 0.08f};
  CableCollide_resolve_sample(&st, slots, q2, 0.05f, nullptr, out);
  EXPECT_NEAR(out[0], 0.0f, 1e-7);
  EXPECT_NEAR(std::hypot(q2[1] + out[1], q2[2] + out[2]), 0.15, 1e-6);
  EXPECT_NEAR((q2[1] + out[1]) / (q2[2] + out[2]), 0.75, 1e-5);
  // A guided sample moves along its guide to the touching distance:
  // from (0.3, 0.06, 0) along +y until |(y, 0)| = 0.15.
  const float q3[3] = {0.3f, 0.06f, 0.0f}, up[3] = {0, 1, 0};
  CableCollide_resolve_sample(&st, slots, q3, 0.05f, up, out);
  EXPECT_NEAR(out[1], 0.09f, 1e-6);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[2], 0.0f);
}

// A pass input over one fixed curve set and one moving cable of guided points.
struct GuidedRun {
  std::vector<float> x, y, z, r, gx, gy, gz;
  std::vector<uint8_t> kinds;
  std::vector<uint32_t> offsets;
};

TEST(CableCollide, GuidedPointsMoveOnlyAlongTheirGuide) {
  // Every other point guided, the rest free: the free segments push
  // radially (up), and a guided point keeps only the part along its guide.
  for (const float guide_y : {1.0f, -1.0f}) {
    Set fixed;
    fixed.add(line({-1, 0, 0}, {1, 0, 0}, 21), 0.05f);
    fixed.view();
    GuidedRun g;
    for (const P3& p : line({-0.02f, 0.04f, -0.3f}, {0.02f, 0.04f, 0.3f}, 13)) {
      g.x.push_back(p[0]), g.y.push_back(p[1]), g.z.push_back(p[2]), g.r.push_back(0.01f);
      g.gx.push_back(0), g.gy.push_back(guide_y), g.gz.push_back(0);
      g.kinds.push_back(g.kinds.size() % 2 ? kCableCollideFree : kCableCollideGuided);
    }
    g.offsets = {0, 13};
    const std::vector<float> x0 = g.x, y0 = g.y, z0 = g.z;
    CableCollidePassInput in{};
    in.curves = &fixed.c;
    in.moving_count = 1;
    in.moving_offsets = g.offsets.data();
    in.x = g.x.data(), in.y = g.y.data(), in.z = g.z.data(), in.radius = g.r.data();
    in.kinds = g.kinds.data();
    in.guide_x = g.gx.data(), in.guide_y = g.gy.data(), in.guide_z = g.gz.data();
    in.stiffness = 8, in.passes = 4;
    ASSERT_EQ(CableCollide_pass(&in), 1);
    bool any_up = false;
    for (size_t k = 0; k < 13; k += 2) {
      EXPECT_EQ(g.x[k], x0[k]) << k;
      EXPECT_EQ(g.z[k], z0[k]) << k;
      if (guide_y > 0) {
        EXPECT_GE(g.y[k], y0[k]) << k;
        any_up = any_up || g.y[k] > y0[k];
      } else {
        EXPECT_EQ(g.y[k], y0[k]) << k;
      }
    }
    EXPECT_EQ(any_up, guide_y > 0);
  }
}

TEST(CableCollide, BudgetsLeaveLateCablesAloneAndAsNoObstacles) {
  // Cable 0 (thickest, 30,000 points) moves; cable 1 (10,000 points,
  // running 40,000) moves with coarse samples but is no obstacle, so cable 2
  // lying on it stays; cable 3 passes 48,000 and never moves.
  Set s;
  s.add(line({-1, 0, -3}, {1, 0, -3}, 21), 0.2f);    // fixed obstacle
  s.add(line({0, 0.1f, -4}, {0, 0.1f, -2}, 30000), 0.10f);
  s.add(line({-1, 0, 3}, {1, 0, 3}, 10000), 0.08f);
  s.add(line({0, 0.05f, 2}, {0, 0.05f, 4}, 100), 0.01f);
  s.add(line({0.5f, 0.1f, -3.5f}, {0.5f, 0.1f, -2.5f}, 9000), 0.005f);
  CableAttrView v = s.view();
  v.flags[0] = kCableFlagRigid;
  const std::vector<float> before = s.bytes();
  const CableCollideOptions o = options();
  ASSERT_EQ(CableCollide_run_section(&s.c, &o, nullptr), 1);
  auto curve_moved = [&](int c) {
    for (uint64_t k = s.first(c); k < s.end(c); ++k)
      if (displacement(s.at(k), {before[3 * k], before[3 * k + 1], before[3 * k + 2]}) > 0) return true;
    return false;
  };
  EXPECT_FALSE(curve_moved(0));
  EXPECT_TRUE(curve_moved(1));
  EXPECT_FALSE(curve_moved(3));  // cable 2 is no obstacle
  EXPECT_FALSE(curve_moved(4));  // past 48,000 points
}

TEST(CableCollide, ScratchSlotsStayWithTheirThread) {
  int32_t must_free = -1;
  void* a = CableCollide_scratch(4, 0, &must_free);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(must_free, 0);
  EXPECT_EQ(CableCollide_scratch(4, 16, &must_free), a);
  void* big = CableCollide_scratch(4, 33554433, &must_free);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(must_free, 1);
  EXPECT_NE(big, a);
  Heap_free(big);
  EXPECT_EQ(CableCollide_scratch(4, 16, &must_free), a);  // the slot kept its block
  void* other = nullptr;
  std::thread t([&] {
    int32_t f = 0;
    other = CableCollide_scratch(4, 16, &f);
  });
  t.join();
  EXPECT_NE(other, a);
  EXPECT_EQ(CableCollide_scratch(7, 16, &must_free), nullptr);
}

TEST(CableCollide, EaseFallsToZeroAtHeldNeighboursAndCarriesALooseTail) {
  for (const bool tail : {false, true}) {
    Set s;
    s.add(line({0, 0, -1}, {0, 0, 1}, 21), 0.05f);
    s.add(line({-1, 0.03f, 0}, {1, 0.03f, 0}, 41), 0.01f);
    CableAttrView v = s.view();
    v.flags[0] = kCableFlagRigid;
    v.pin[s.first(1)] = 1.0f;
    if (!tail) v.pin[s.end(1) - 1] = 1.0f;
    const std::vector<float> before = s.bytes();
    const CableCollideOptions o = options();
    ASSERT_EQ(CableCollide_run_section(&s.c, &o, nullptr), 1);
    std::vector<double> d;
    for (uint64_t k = s.first(1); k < s.end(1); ++k)
      d.push_back(displacement(s.at(k), {before[3 * k], before[3 * k + 1], before[3 * k + 2]}));
    EXPECT_EQ(d.front(), 0.0);
    const double peak = *std::max_element(d.begin(), d.end());
    EXPECT_GT(peak, 0.02);
    if (tail) {
      // Weight 1 to the tip: every point past the contact moves by the peak.
      for (size_t k = 20; k < d.size(); ++k) EXPECT_NEAR(d[k], peak, 1e-5) << k;
    } else {
      EXPECT_EQ(d.back(), 0.0);
      // A smooth bump: rising to the contact, falling after it, non-zero
      // next to the pins.
      for (size_t k = 1; k <= 20; ++k) EXPECT_GE(d[k] + 1e-7, d[k - 1]) << k;
      for (size_t k = 21; k < d.size(); ++k) EXPECT_LE(d[k], d[k - 1] + 1e-7) << k;
      EXPECT_GT(d[1], 0.0);
      EXPECT_GT(d[39], 0.0);
    }
  }
}

TEST(CableCollide, MeshFixLiftsAPointUnderTheGroundToItsRadius) {
  Set s;
  s.add(line({0, 0, -1}, {0, 0, 1}, 21), 0.05f);
  s.add(line({-1, -0.02f, 0}, {1, -0.02f, 0}, 41), 0.01f);
  CableAttrView v = s.view();
  v.flags[0] = kCableFlagRigid;
  v.pin[s.first(1)] = v.pin[s.end(1) - 1] = 1.0f;
  CableScene scene;
  CableScene_init(&scene);
  scene.ground_on = 1;
  scene.ground_height = 0.0f;
  const std::vector<float> before = s.bytes();
  const CableCollideOptions o = options();
  ASSERT_EQ(CableCollide_run_section(&s.c, &o, &scene), 1);
  int lifted = 0;
  for (uint64_t k = s.first(1) + 1; k + 1 < s.end(1); ++k) {
    const P3 p = s.at(k);
    if (displacement(p, {before[3 * k], before[3 * k + 1], before[3 * k + 2]}) == 0) continue;
    EXPECT_NEAR(p[1], 0.01f, 1e-7) << k;
    ++lifted;
  }
  EXPECT_GT(lifted, 0);
}

TEST(CableCollide, StatisticsLineWithoutContacts) {
  // The switch is read once per process: ctest runs this test alone.
#ifndef _WIN32
  setenv("BRIM_CABLE_STATS", "1", 1);
#else
  _putenv_s("BRIM_CABLE_STATS", "1");
#endif
  if (!CableCollide_stats_enabled()) GTEST_SKIP() << "the switch was read before this test";
  Set s;
  s.add(line({-1, 0, 0}, {1, 0, 0}, 21), 0.05f);
  s.add(line({0, 5, -1}, {0, 5, 1}, 21), 0.02f);
  CableAttrView v = s.view();
  v.flags[0] = kCableFlagRigid;
  testing::internal::CaptureStderr();
  const CableCollideOptions o = options();
  ASSERT_EQ(CableCollide_run_section(&s.c, &o, nullptr), 1);
  const std::string err = testing::internal::GetCapturedStderr();
#ifndef _WIN32
  unsetenv("BRIM_CABLE_STATS");
#else
  _putenv_s("BRIM_CABLE_STATS", "");
#endif
  EXPECT_EQ(err.rfind("CABLE_COLLIDE moving 21 of 21 fixed 21 samples ", 0), 0u) << err;
  EXPECT_NE(err.find(" contacts 0 | setup "), std::string::npos) << err;
  EXPECT_NE(err.find(" L0 cell "), std::string::npos) << err;
  EXPECT_EQ(err.back(), '\n');
}

TEST(CableCollide, ParallelMatchesSerialWorkerCount) {
  // One 6,000-point wavy cable over many fixed ones: its chunks share one
  // changed byte. Serial and pooled runs give the same bytes.
  auto run = [](int serial) {
    Set s;
    for (int i = 0; i < 40; ++i) s.add(line({-3, 0, -3 + 0.15f * i}, {3, 0, -3 + 0.15f * i}, 60), 0.03f);
    std::vector<P3> wave;
    for (int i = 0; i < 6000; ++i) {
      const float t = float(i) / 5999.0f;
      wave.push_back({-2.5f + 5.0f * std::sin(6.0f * t), 0.02f * std::sin(97.0f * t), -2.9f + 5.8f * t});
    }
    s.add(wave, 0.01f);
    CableAttrView v = s.view();
    for (int i = 0; i < 40; ++i) v.flags[i] = kCableFlagRigid;
    const int32_t prev = Parallel_set_serial(serial);
    const CableCollideOptions o = options();
    EXPECT_EQ(CableCollide_run_section(&s.c, &o, nullptr), 1);
    Parallel_set_serial(prev);
    return s.bytes();
  };
  const std::vector<float> a = run(1), b = run(0);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(0, memcmp(a.data(), b.data(), a.size() * sizeof(float)));
}

}  // namespace
}  // namespace brim
