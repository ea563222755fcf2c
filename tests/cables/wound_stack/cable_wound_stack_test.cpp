// Stacking of wound cables: the taut profile against closed forms (a gap
// spanned between two bumps, a constant lift on a bent run kept), the
// second of two identical wound cables lifted 2 r over the first, lifts
// clamped at 6 radius_max, a lone cable left alone, and the lift
// application's blends of free points.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "cables/batch/cable_batch.h"
#include "cables/wound_stack/cable_wound_stack.h"

namespace brim {
namespace {

TEST(CableTautProfile, SpansGapsAndKeepsABentRun) {
  // Straight run, unit spacing: lifts 0 1 0 0 1 0 -> the hull joins the two
  // bumps, so points 2 and 3 rise to 1; the ends stay.
  {
    const uint32_t n = 6;
    float lift[n] = {0, 1, 0, 0, 1, 0}, s[n], dx[n], dy[n], dz[n], scratch[4 * n];
    uint32_t hull[n];
    for (uint32_t i = 0; i < n; ++i) s[i] = float(i), dx[i] = 0, dy[i] = 1, dz[i] = 0;
    CableBuilder_taut_profile(lift, s, dx, dy, dz, n, scratch, hull);
    const float want[n] = {0, 1, 1, 1, 1, 0};
    for (uint32_t i = 0; i < n; ++i) EXPECT_NEAR(lift[i], want[i], 1e-6f) << i;
  }
  // A run round a circle of radius 1 (lift directions radial, arc spacing
  // 0.1) with a constant lift: every profile point is on the hull, no lift
  // changes; a dip of one point is filled to the chord of its neighbours
  // on the circle of radius 1 + c (closed form: (1 + c) cos(0.1) - 1).
  {
    const uint32_t n = 20;
    const float c = 0.3f;
    std::vector<float> lift(n, c), s(n), dx(n), dy(n), dz(n, 0.0f), scratch(4 * n);
    std::vector<uint32_t> hull(n);
    for (uint32_t i = 0; i < n; ++i) {
      const float a = 0.1f * float(i);
      s[i] = a, dx[i] = std::sin(a), dy[i] = std::cos(a);
    }
    CableBuilder_taut_profile(lift.data(), s.data(), dx.data(), dy.data(), dz.data(), n, scratch.data(), hull.data());
    for (uint32_t i = 0; i < n; ++i) EXPECT_NEAR(lift[i], c, 1e-5f) << i;
    lift[7] = 0.0f;
    CableBuilder_taut_profile(lift.data(), s.data(), dx.data(), dy.data(), dz.data(), n, scratch.data(), hull.data());
    EXPECT_NEAR(lift[7], (1.0f + c) * std::cos(0.1f) - 1.0f, 1e-4f);
    EXPECT_NEAR(lift[6], c, 1e-5f);
  }
}

// One straight source of radius R along x; `cables` identical helices
// wound on it at R + r, all own cables of the source.
struct Wound {
  Curves curves;
  CableSources src{};
  CablesSectionSettings settings;
  CableBatch batch{};
  std::vector<CablePlan> plans;
  std::vector<uint32_t> first_plan;
  std::vector<uint8_t> state;
  std::vector<float> lx, ly, lz, ws, wa, lift;
  std::vector<uint32_t> wsrc;
  CableAlongContext ctx{};
  static constexpr uint32_t kPoints = 160;
  Wound(uint32_t cables, float r, float R, float radius_max) {
    Curves_init(&curves);
    for (int i = 0; i <= 40; ++i) {
      EXPECT_TRUE(VectorArray_push(&curves.positions, Vec3{0.1f * float(i), 0, 0}));
      EXPECT_TRUE(FloatArray_push(&curves.radius, R));
    }
    EXPECT_TRUE(IntArray_push(&curves.offsets, 41));
    EXPECT_TRUE(IntArray_push(&curves.closed, 0));
    const float up[3] = {0, 1, 0};
    EXPECT_EQ(CableBuilder_sources_build(&curves, 2, up, &src), 1);
    CablesSectionSettings_init(&settings);
    settings.stiffness = 8.0f;
    std::vector<uint32_t> counts(cables, kPoints);
    EXPECT_EQ(CableBuilder_batch_alloc(&batch, cables, counts.data()), 1);
    plans.resize(cables);
    memset(plans.data(), 0, cables * sizeof(CablePlan));
    first_plan = {0, cables};
    const uint64_t P = batch.point_count;
    state.assign(P, 1), lx.resize(P), ly.resize(P), lz.resize(P), ws.resize(P), wa.resize(P), lift.assign(P, 0.0f);
    wsrc.assign(P, 0);
    for (uint32_t c = 0; c < cables; ++c) {
      plans[c].planned = 1, plans[c].radius = r, plans[c].index = c;
      for (uint32_t q = 0; q < kPoints; ++q) {
        const uint64_t p = batch.point_offsets[c] + q;
        const float s = 0.5f + 3.0f * float(q) / float(kPoints - 1), a = 40.0f * float(q) / float(kPoints - 1);
        ws[p] = s, wa[p] = a;
        lx[p] = 0, ly[p] = std::cos(a), lz[p] = std::sin(a);
        batch.x[p] = s, batch.y[p] = (R + r) * ly[p], batch.z[p] = (R + r) * lz[p];
      }
    }
    ctx.settings = &settings, ctx.sources = &src, ctx.batch = &batch, ctx.plans = plans.data();
    ctx.first_plan = first_plan.data();
    ctx.radius_min = r, ctx.radius_max = radius_max;
    ctx.point_state = state.data(), ctx.lift_x = lx.data(), ctx.lift_y = ly.data(), ctx.lift_z = lz.data();
    ctx.wind_s = ws.data(), ctx.wind_angle = wa.data(), ctx.lift = lift.data(), ctx.wind_source = wsrc.data();
  }
  ~Wound() {
    CableBuilder_batch_free(&batch);
    CableBuilder_sources_free(&src);
    Curves_free(&curves);
  }
  float at(uint32_t cable, uint32_t q) const { return lift[batch.point_offsets[cable] + q]; }
};

TEST(CableWoundStack, SecondIdenticalCableLiesTwoRadiiOut) {
  const float r = 0.01f;
  Wound w(2, r, 0.05f, r);
  CableBuilder_stack_source_body(&w.ctx, 0, 0, 1);
  for (uint32_t q = 0; q < Wound::kPoints; ++q) EXPECT_EQ(w.at(0, q), 0.0f) << q;
  // On average 2 r out, within 5 %; nowhere sunk far into the first (the
  // grid's cells at a piece's square end may be owned by the next piece,
  // which does not reach the point; the midpoint samples and the taut
  // profile bridge those).
  double sum = 0;
  for (uint32_t q = 10; q + 10 < Wound::kPoints; ++q) {
    sum += w.at(1, q);
    EXPECT_GE(w.at(1, q), 1.4f * r) << q;
    EXPECT_LE(w.at(1, q), 2.0f * r * 1.0001f) << q;
  }
  EXPECT_NEAR(sum / (Wound::kPoints - 20), 2.0 * r, 0.05 * 2.0 * r);
}

TEST(CableWoundStack, LiftsClampAtSixRadiusMaxAndALoneCableStays) {
  const float r = 0.01f;
  Wound w(8, r, 0.05f, r);
  CableBuilder_stack_source_body(&w.ctx, 0, 0, 1);
  float top = 0.0f;
  for (float v : w.lift) top = v > top ? v : top;
  EXPECT_EQ(top, 6.0f * r);
  EXPECT_NEAR(w.at(2, 80), 4.0f * r, 0.2f * r);
  EXPECT_EQ(w.at(7, 80), 6.0f * r);
  Wound lone(1, r, 0.05f, r);
  lone.lift[5] = -1.0f;  // a skipped source leaves the lifts as they are
  CableBuilder_stack_source_body(&lone.ctx, 0, 0, 1);
  EXPECT_EQ(lone.lift[5], -1.0f);
}

// Free points between two lifted runs follow the straight blend of the
// runs' end moves; at the cable's end they blend toward 0.
TEST(CableApplyLift, FreePointsBlend) {
  Wound w(1, 0.01f, 0.05f, 0.01f);
  const uint32_t m = Wound::kPoints;
  std::vector<float> x0(w.batch.x, w.batch.x + m), y0(w.batch.y, w.batch.y + m), z0(w.batch.z, w.batch.z + m);
  for (uint32_t q = 0; q < m; ++q) {
    w.state[q] = (q >= 10 && q < 20) || (q >= 30 && q < 40) ? 1 : 0;
    w.lift[q] = w.state[q] ? 0.01f * float(q) : 0.0f;
  }
  CableBuilder_apply_lift_body(&w.ctx, 0, 0, 1);
  auto moved = [&](uint32_t q) { return std::array<float, 3>{w.batch.x[q] - x0[q], w.batch.y[q] - y0[q], w.batch.z[q] - z0[q]}; };
  auto own = [&](uint32_t q) { return std::array<float, 3>{0.0f, w.ly[q] * w.lift[q], w.lz[q] * w.lift[q]}; };
  for (uint32_t q = 0; q < m; ++q) {
    std::array<float, 3> want;
    if (w.state[q]) {
      want = own(q);
    } else {
      uint32_t i = q, k = q;
      while (i > 0 && !w.state[i - 1]) --i;
      while (k < m && !w.state[k]) ++k;
      const std::array<float, 3> A = i > 0 ? own(i - 1) : std::array<float, 3>{0, 0, 0};
      const std::array<float, 3> B = k < m ? own(k) : std::array<float, 3>{0, 0, 0};
      const double f = double(q - i + 1) / double(k - i + 1);
      for (int d = 0; d < 3; ++d) want[d] = float(B[d] * f + A[d] * (1 - f));
    }
    const auto got = moved(q);
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(got[d], want[d], 1e-5f) << q << " " << d;
  }
}

// A child curve of radius r lying on the source's surface, pinned over its
// middle: its stretch is the pinned run plus 4 points each side, projected
// at height 0; a lone new cable over it is stacked (not skipped) and lies
// 2 r out.
TEST(CableWoundStack, ChildrenAreCollectedAndLiftTheNewCable) {
  const float r = 0.01f, R = 0.05f;
  Wound w(1, r, R, r);
  Curves strands;
  Curves_init(&strands);
  // Curve 0: the source itself; curve 1: its child, the first cable's helix.
  for (int i = 0; i <= 40; ++i) {
    EXPECT_TRUE(VectorArray_push(&strands.positions, Vec3{0.1f * float(i), 0, 0}));
    EXPECT_TRUE(FloatArray_push(&strands.radius, R));
  }
  EXPECT_TRUE(IntArray_push(&strands.offsets, 41));
  for (uint32_t q = 0; q < Wound::kPoints; ++q) {
    EXPECT_TRUE(VectorArray_push(&strands.positions, Vec3{w.batch.x[q], w.batch.y[q], w.batch.z[q]}));
    EXPECT_TRUE(FloatArray_push(&strands.radius, r));
  }
  EXPECT_TRUE(IntArray_push(&strands.offsets, int32_t(41 + Wound::kPoints)));
  EXPECT_TRUE(IntArray_push(&strands.closed, 0));
  EXPECT_TRUE(IntArray_push(&strands.closed, 0));
  const int64_t parent[2] = {0, int64_t(w.src.cables[0].id)}, flags[2] = {1, 0};
  std::vector<float> pin(41 + Wound::kPoints, 0.0f);
  for (uint32_t q = 50; q < 110; ++q) pin[41 + q] = 1.0f;
  w.ctx.curves = &strands, w.ctx.attr_parent = parent, w.ctx.attr_flags = flags, w.ctx.attr_pin = pin.data();
  CableBuilder_collect_wound_children(&w.ctx);
  ASSERT_NE(w.ctx.child_curve, nullptr);
  EXPECT_EQ(w.ctx.child_curve[0], 0u);
  EXPECT_EQ(w.ctx.child_curve[1], 1u);
  EXPECT_EQ(w.ctx.child_count[0], 1u);
  EXPECT_FLOAT_EQ(w.ctx.child_max_radius[0], r);
  EXPECT_EQ(w.ctx.child_first[2] - w.ctx.child_first[1], 60u + 8u);
  for (uint32_t i = w.ctx.child_first[1]; i < w.ctx.child_first[2]; ++i) {
    EXPECT_EQ(w.ctx.child_start[i], i == w.ctx.child_first[1] ? 1 : 0);
    EXPECT_NEAR(w.ctx.child_height[i], 0.0f, 1e-4f);
    EXPECT_NEAR(w.ctx.child_at[i], w.ws[46 + (i - w.ctx.child_first[1])], 1e-4f);
  }
  CableBuilder_stack_source_body(&w.ctx, 0, 0, 1);
  double sum = 0;
  for (uint32_t q = 56; q < 104; ++q) sum += w.at(0, q);
  EXPECT_NEAR(sum / 48, 2.0 * r, 0.05 * 2.0 * r);
  EXPECT_EQ(w.at(0, 5), 0.0f);  // away from the pinned stretch
  CableBuilder_free_wound_children(&w.ctx);
  Curves_free(&strands);
}

// One straight run at a fixed angle over a recorded capsule: its floor F
// comes from the grid, then the run is pulled taut (against a brute-force
// upper envelope of (s, F)) and smoothed with the iterations each
// stiffness gives (radius equal to the spacing), never below F. On a
// straight run the taut envelope is linear wherever it leaves F, so the
// smoothing keeps it: the lifts equal the envelope at every stiffness.
TEST(CableWoundStack, TautThenSmoothedAgainstTheFloor) {
  struct Case {
    float stiffness;
    int iterations;
  };
  for (const Case c : {Case{0.0f, 0}, Case{8.0f, 8}, Case{100.0f, 16}, Case{NAN, 8}}) {
    const float sigma = 3.0f / float(Wound::kPoints - 1), r = sigma;
    Wound w(1, r, 0.05f, r);
    w.settings.stiffness = c.stiffness;
    const uint32_t m = Wound::kPoints;
    for (uint32_t q = 0; q < m; ++q) {
      w.wa[q] = 0.0f, w.lx[q] = 0.0f, w.ly[q] = 1.0f, w.lz[q] = 0.0f;
      w.batch.y[q] = 0.05f + r, w.batch.z[q] = 0.0f;
    }
    CableWindGrid g;
    ASSERT_EQ(CableWindGrid_init(&g, &w.src.cables[0], 1.5f * r, r), 1);
    ASSERT_EQ(CableWindGrid_insert(&g, 1.5f, 0.0f, 0.0f, 2.5f, 0.0f, 0.0f, r, 3), 1);
    std::vector<double> F(m), E(m);
    for (uint32_t q = 0; q < m; ++q) F[q] = std::fmin(CableWindGrid_lift(&g, w.ws[q], 0.0f, r), 6.0f * r);
    for (uint32_t i = 0; i < m; ++i) {
      E[i] = F[i];
      for (uint32_t a = 0; a <= i; ++a)
        for (uint32_t b = i + 1; b < m; ++b) {
          const double f = (double(w.ws[i]) - w.ws[a]) / (double(w.ws[b]) - w.ws[a]);
          E[i] = std::fmax(E[i], F[a] + f * (F[b] - F[a]));
        }
    }
    for (int it = 0; it < c.iterations; ++it) {
      const std::vector<double> prev = E;
      for (uint32_t i = 1; i + 1 < m; ++i) E[i] = std::fmax(F[i], 0.25 * (prev[i - 1] + prev[i + 1]) + 0.5 * prev[i]);
    }
    std::vector<uint8_t> scratch(CableBuilder_stack_scratch_bytes(m));
    CableBuilder_stack_cable(&w.ctx, &g, 0, 0, 6.0f * r, scratch.data());
    for (uint32_t q = 0; q < m; ++q) {
      EXPECT_NEAR(w.at(0, q), E[q], 2e-5 * r) << c.stiffness << " " << q;
      EXPECT_GE(w.at(0, q), F[q] - 1e-6 * r) << q;
    }
    CableWindGrid_free(&g);
  }
}

// A raised ridge under a run whose point spacing triples from point 120, on the
// ridge's far slope, so that the taut envelope, straight in s, bends in
// the point index and every smoothing iteration moves it: the lifts
// follow floor(min(16, 0.5 k^2)) iterations, k = stiffness r / (2 mean
// spacing), and differ from one iteration more or fewer. `stiffness` 100
// with the radius equal to the mean spacing runs 16.
TEST(CableWoundStack, SmoothingIterationsFollowStiffnessOnUnevenSpacing) {
  struct Case {
    float stiffness, radius_over_spacing;
    int iterations;
  };
  const uint32_t m = Wound::kPoints;
  const float sigma = 3.0f / float(m - 1);
  for (const Case c : {Case{100.0f, 1.0f, 16}, Case{1e6f, 1.01f, 16}, Case{7.0f, 1.01f, 6}, Case{5.3f, 1.01f, 3},
                       Case{NAN, 1.01f, 8}, Case{0.0f, 1.01f, 0}, Case{-3.0f, 1.01f, 0}}) {
    const float r = c.radius_over_spacing * sigma;
    Wound w(1, r, 0.05f, r);
    w.settings.stiffness = c.stiffness;
    // Steps of 0.5 then 1.5 (from point 120), scaled to run from 0.5 to 3.5.
    const float unit = 3.0f / (0.5f * 120.0f + 1.5f * float(m - 1 - 120));
    float s = 0.5f;
    for (uint32_t q = 0; q < m; ++q) {
      if (q > 0) s += (q <= 120 ? 0.5f : 1.5f) * unit;
      w.ws[q] = s, w.batch.x[q] = s;
      w.wa[q] = 0.0f, w.lx[q] = 0.0f, w.ly[q] = 1.0f, w.lz[q] = 0.0f;
      w.batch.y[q] = 0.05f + r, w.batch.z[q] = 0.0f;
    }
    CableWindGrid g;
    ASSERT_EQ(CableWindGrid_init(&g, &w.src.cables[0], 1.5f * r, r), 1);
    ASSERT_EQ(CableWindGrid_insert(&g, 1.2f, 0.0f, 3.0f * r, 1.4f, 0.0f, 3.0f * r, r, 3), 1);
    std::vector<double> F(m), E(m);
    for (uint32_t q = 0; q < m; ++q) F[q] = std::fmin(CableWindGrid_lift(&g, w.ws[q], 0.0f, r), 6.0f * r);
    // Upper envelope of (s, F) by brute force.
    for (uint32_t i = 0; i < m; ++i) {
      E[i] = F[i];
      for (uint32_t a = 0; a <= i; ++a)
        for (uint32_t b = i + 1; b < m; ++b) {
          const double f = (double(w.ws[i]) - w.ws[a]) / (double(w.ws[b]) - w.ws[a]);
          E[i] = std::fmax(E[i], F[a] + f * (F[b] - F[a]));
        }
    }
    auto smoothed = [&](int iterations) {
      std::vector<double> L = E;
      for (int it = 0; it < iterations; ++it) {
        const std::vector<double> prev = L;
        for (uint32_t i = 1; i + 1 < m; ++i) L[i] = std::fmax(F[i], 0.25 * (prev[i - 1] + prev[i + 1]) + 0.5 * prev[i]);
      }
      return L;
    };
    const std::vector<double> want = smoothed(c.iterations);
    std::vector<uint8_t> scratch(CableBuilder_stack_scratch_bytes(m));
    CableBuilder_stack_cable(&w.ctx, &g, 0, 0, 6.0f * r, scratch.data());
    double err = 0.0;
    for (uint32_t q = 0; q < m; ++q) {
      err = std::fmax(err, std::fabs(w.at(0, q) - want[q]));
      EXPECT_GE(w.at(0, q), F[q] - 1e-6 * r) << q;
    }
    EXPECT_LT(err, 1e-4 * r) << c.stiffness;
    // One iteration more or fewer would be seen.
    for (const int other : {c.iterations - 1, c.iterations + 1}) {
      if (other < 0) continue;
      const std::vector<double> L = smoothed(other);
      double gap = 0.0;
      for (uint32_t q = 0; q < m; ++q) gap = std::fmax(gap, std::fabs(L[q] - want[q]));
      EXPECT_GT(gap, 1e-3 * r) << c.stiffness << " vs " << other;
    }
    CableWindGrid_free(&g);
  }
}

}  // namespace
}  // namespace brim
