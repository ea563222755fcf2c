// The stacking passes on two cables crossing at the origin: the second
// rises by 2r where it crosses (along its normal on surfaces, along up on
// the ground), settles back away from it, never goes down, and leaves
// points inside hanging stretches and plugged cables where they lie.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cables/cables_section/cable_cables_section.h"
#include "cables/surface_stack/cable_surface_stack.h"
#include "../../support/alloc_failure.h"

namespace brim {
namespace {

constexpr float kR = 0.01f;
constexpr uint32_t kPoints = 81;

// Cable 0 along x, cable 1 along z, both centred on the origin at height r
// over a floor with normal +y.
struct Crossing {
  CablesSectionSettings st;
  CableSurfaceContext ctx{};
  CableBatch batch{};
  CableLayout layouts[2]{};
  uint32_t counts[2] = {kPoints, kPoints};
  std::vector<float> nx, ny, nz;
  std::vector<uint8_t> flags;
  std::vector<float> before;
  Crossing() {
    CableCables_settings_init(&st);
    EXPECT_EQ(CableBuilder_batch_alloc(&batch, 2, counts), 1);
    nx.assign(2 * kPoints, 0.0f);
    ny.assign(2 * kPoints, 1.0f);
    nz.assign(2 * kPoints, 0.0f);
    flags.assign(2 * kPoints, 0);
    const float step = 0.4f / float(kPoints - 1);
    for (int c = 0; c < 2; ++c) {
      layouts[c].radius = kR;
      layouts[c].step = step;
      layouts[c].point_count = kPoints;
      for (uint32_t i = 0; i < kPoints; ++i) {
        const uint32_t k = c * kPoints + i;
        const float t = -0.2f + float(i) * step + 0.001f;
        batch.x[k] = c == 0 ? t : 0.001f;
        batch.y[k] = kR;
        batch.z[k] = c == 0 ? 0.001f : t;
      }
    }
    ctx.settings = &st;
    ctx.batch = &batch;
    ctx.layouts = layouts;
    ctx.up[1] = 1.0f;
    ctx.normal_x = nx.data();
    ctx.normal_y = ny.data();
    ctx.normal_z = nz.data();
    ctx.flags = flags.data();
  }
  ~Crossing() { CableBuilder_batch_free(&batch); }
  void snapshot() {
    before.clear();
    for (uint64_t k = 0; k < batch.point_count; ++k) {
      before.push_back(batch.x[k]);
      before.push_back(batch.y[k]);
      before.push_back(batch.z[k]);
    }
  }
  float rise(uint64_t k) const { return batch.y[k] - before[3 * k + 1]; }
  bool across_unchanged(uint64_t k) const { return batch.x[k] == before[3 * k] && batch.z[k] == before[3 * k + 2]; }
};

using Pass = void (*)(const CableSurfaceContext*, const uint32_t*, uint64_t, float);

TEST(CableStacking, TheSecondCableRisesTwoRadiiWhereItCrosses) {
  const Pass passes[] = {CableBuilder_stack_on_surfaces, CableBuilder_stack_on_ground};
  for (const Pass pass : passes) {
    Crossing x;
    x.snapshot();
    pass(&x.ctx, x.counts, 2, kR);
    float largest = 0;
    for (uint32_t i = 0; i < kPoints; ++i) {
      EXPECT_EQ(x.rise(i), 0.0f);  // the first cable lies as laid
      const uint64_t k = kPoints + i;
      EXPECT_GE(x.rise(k), 0.0f);
      EXPECT_TRUE(x.across_unchanged(k));
      largest = std::fmax(largest, x.rise(k));
    }
    EXPECT_NEAR(largest, 2.0f * kR, 1e-6f);
    // Back on the floor at the cable's ends.
    EXPECT_EQ(x.rise(kPoints), 0.0f);
    EXPECT_EQ(x.rise(2 * kPoints - 1), 0.0f);
  }
}

TEST(CableStacking, HangingPointsAndPluggedCablesStayPut) {
  const Pass passes[] = {CableBuilder_stack_on_surfaces, CableBuilder_stack_on_ground};
  for (const Pass pass : passes) {
    Crossing x;
    for (uint32_t i = 30; i <= 50; ++i) x.flags[kPoints + i] = 1;
    x.snapshot();
    pass(&x.ctx, x.counts, 2, kR);
    for (uint32_t i = 30; i <= 50; ++i) EXPECT_EQ(x.rise(kPoints + i), 0.0f);
    Crossing y;
    y.layouts[1].plugged = 1;
    y.snapshot();
    pass(&y.ctx, y.counts, 2, kR);
    for (uint64_t k = 0; k < y.batch.point_count; ++k) EXPECT_EQ(y.rise(k), 0.0f);
  }
}

TEST(CableStacking, StiffnessWidensTheRise) {
  auto risen = [](float stiffness) {
    Crossing x;
    x.st.stiffness = stiffness;
    x.snapshot();
    CableBuilder_stack_on_surfaces(&x.ctx, x.counts, 2, kR);
    int n = 0;
    for (uint32_t i = 0; i < kPoints; ++i) n += x.rise(kPoints + i) > 0.0f;
    return n;
  };
  EXPECT_LT(risen(0.5f), risen(40.0f));
}

TEST(CableStacking, RefusedScratchSkipsThePass) {
  const Pass passes[] = {CableBuilder_stack_on_surfaces, CableBuilder_stack_on_ground};
  for (const Pass pass : passes) {
    for (uint64_t n = 1; n <= 2; ++n) {
      Crossing x;
      x.snapshot();
      {
        test::HeapFailScope fail(n);
        pass(&x.ctx, x.counts, 2, kR);
      }
      for (uint64_t k = 0; k < x.batch.point_count; ++k) EXPECT_EQ(x.rise(k), 0.0f);
    }
  }
}

}  // namespace
}  // namespace brim
