// A plugged cable: its anchor sits on the surface point, the next point a
// stub out along the normal, and with a coil the points the route planner
// marks as turn starts are pinned with the anchor; without a coil only the
// anchor is.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cables/cables_section/cable_cables_section.h"
#include "cables/route_planner/cable_route_planner.h"
#include "cables/surface_lay/cable_surface_lay.h"
#include "cables/support/cable_scene_fixture.h"

namespace brim {
namespace {

TEST(CablePlugged, AnchorStubAndCoilPins) {
  test::CableTestMesh wall;
  wall.box({-1, 0, -1}, {1, 2, 1});
  test::CableTestScene scene({&wall}, {0, 1, 0}, true, 0.0f);
  for (const float coil : {0.0f, 2.0f}) {
    CablesSectionSettings st;
    CableCables_settings_init(&st);
    st.coil = coil;
    st.coil_size = 0.3f;
    st.stub = 0.05f;
    CableLayout l{};
    l.start[0] = 1.0f;
    l.start[1] = 1.5f;
    l.start_normal[0] = 1.0f;
    l.radius = 0.01f;
    l.length = 3.0f;
    l.key = 99;
    l.plugged = 1;
    const uint32_t n = 40 + (coil > 0 ? 34 : 0);
    l.point_count = n;
    CableBatch batch{};
    ASSERT_EQ(CableBuilder_batch_alloc(&batch, 1, &n), 1);
    CableSurfaceContext ctx{};
    ctx.settings = &st;
    ctx.scene = &scene.scene;
    ctx.batch = &batch;
    ctx.layouts = &l;
    ctx.up[1] = 1.0f;
    CableBuilder_lay_plugged_cable(&ctx, &l, 0);
    EXPECT_EQ(batch.pin[0], 1.0f);
    EXPECT_EQ(batch.x[0], 1.0f);
    EXPECT_EQ(batch.y[0], 1.5f);
    EXPECT_NEAR(batch.x[1], 1.06f, 1e-6f);
    // The planner's own marks for the same route.
    std::vector<float> x(n), y(n), z(n);
    std::vector<uint8_t> marks(n, 0);
    float start[3] = {batch.x[1], batch.y[1], batch.z[1]}, dir[3] = {1, 0, 0};
    const float up[3] = {0, 1, 0};
    CableBuilder_plan_route(start, dir, 3.0f, 6 * 0.01f + 0.05f, 0.01f, 99, &scene.scene, up, n - 2, x.data(), y.data(),
                            z.data(), coil, 0.3f, l.start_normal, marks.data());
    uint32_t pinned = 0, marked = 0;
    for (uint32_t j = 2; j < n; ++j) {
      EXPECT_EQ(batch.pin[j], marks[j - 2] ? 1.0f : 0.0f) << j;
      pinned += batch.pin[j] > 0.5f;
      marked += marks[j - 2] != 0;
    }
    EXPECT_EQ(batch.pin[1], 0.0f);
    if (coil > 0) {
      EXPECT_GT(pinned, 0u);
    } else {
      EXPECT_EQ(marked, 0u);
    }
    CableBuilder_batch_free(&batch);
  }
}

}  // namespace
}  // namespace brim
