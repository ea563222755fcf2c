// The run end to end on caller base curves: strands come back through a
// scaled, turned space; the tube count, curve count and slot mask follow;
// every line is logged in pass 1 whatever the count, within the 1024 bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "cables/attributes/cable_attributes.h"
#include "cables/dispatch/cable_dispatch.h"
#include "cables/run/cable_run.h"

namespace brim {
namespace {

TEST(CableRunDriver, StrandsReturnThroughAScaledTurnedSpace) {
  CableBuilder* b = CableBuilder_create();
  ASSERT_NE(b, nullptr);
  // Turn 90 degrees about z, scale 2, move (1, 2, 3).
  const float m[16] = {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
  const float up[3] = {0, 0, 1};
  CableBuilder_set_space(b->core, m, up);
  Curves base;
  Curves_init(&base);
  ASSERT_TRUE(VectorArray_push(&base.positions, Vec3{0, 0, 0}));
  ASSERT_TRUE(VectorArray_push(&base.positions, Vec3{1, 0, 0}));
  ASSERT_TRUE(VectorArray_push(&base.positions, Vec3{2, 1, 0}));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(FloatArray_push(&base.radius, 0.1f));
  ASSERT_TRUE(IntArray_push(&base.offsets, 3));
  ASSERT_TRUE(IntArray_push(&base.closed, 0));
  ASSERT_EQ(CableBuilder_set_base(b->core, &base), 1);
  CableRunArgs args{-1, 0, 0, 1};
  ASSERT_EQ(CableBuilder_run(b->core, "stack: base_thickness=true; sides=6 6", &args, &b->output), 1);
  const Curves& s = b->output.strands;
  ASSERT_EQ(s.positions.count, 3u);
  for (uint64_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(s.positions.x.data[i], base.positions.x.data[i], 1e-5) << i;
    EXPECT_NEAR(s.positions.y.data[i], base.positions.y.data[i], 1e-5) << i;
    EXPECT_NEAR(s.radius.data[i], 0.1f, 1e-6) << i;  // kept, scaled in, scaled back
  }
  EXPECT_EQ(b->output.tube_count, 1u);
  EXPECT_EQ(b->output.curve_count, 1u);
  EXPECT_EQ(b->output.base_generated, 0);
  EXPECT_EQ(b->output.slot_mask, 1u);
  EXPECT_GT(b->output.mesh_faces, 0u);
  CableAttrView v;
  ASSERT_EQ(CableBuilder_cable_attrs_get(&b->output.strands, &v), 1);
  EXPECT_EQ(v.flags[0], kCableFlagBase | kCableFlagRigid);
  Curves_free(&base);
  CableBuilder_release(b);
}

TEST(CableRunDriver, EveryLineIsLoggedUntilTheLogIsFull) {
  CableBuilder* b = CableBuilder_create();
  ASSERT_NE(b, nullptr);
  std::string script;
  for (int i = 0; i < 100; ++i) script += "cables: nosuch=1\n";
  CableRunArgs args{0, 0, 0, 1};
  EXPECT_EQ(CableBuilder_run(b->core, script.c_str(), &args, &b->output), 1);
  const std::string log = b->output.log;
  EXPECT_EQ(log.rfind("line 1: cables has no nosuch (skipped)\n", 0), 0u);
  EXPECT_NE(log.find("line 20: cables has no nosuch (skipped)\n"), std::string::npos);
  EXPECT_LT(log.size(), 1024u);
  EXPECT_GT(log.size(), 1000u);  // filled up rather than capped at a line count
  EXPECT_EQ(b->output.base_generated, 1);
  // The default sagging line, and each cables line (unknown keys skipped)
  // lays its default count of cables along it.
  CablesSectionSettings defaults;
  CablesSectionSettings_init(&defaults);
  EXPECT_EQ(b->output.tube_count, 1u + 100u * uint32_t(defaults.count));
  CableBuilder_release(b);
}

}  // namespace
}  // namespace brim

namespace brim {
namespace {

// A right-angled zigzag keeps a ring at every point and 96 sides stay 96 at
// any detail, so 90,001 points make at least 8,640,000 faces whatever the
// budget: the run fails with an empty mesh and says why.
TEST(CableRunDriver, PastEightMillionFacesTheRunFailsWithAnEmptyMesh) {
  CableBuilder* b = CableBuilder_create();
  ASSERT_NE(b, nullptr);
  constexpr uint32_t kPoints = 90001;
  Curves base;
  Curves_init(&base);
  ASSERT_TRUE(VectorArray_resize(&base.positions, kPoints));
  for (uint32_t i = 0; i < kPoints; ++i) {
    base.positions.x.data[i] = 0.01f * float(i);
    base.positions.y.data[i] = 0.01f * float(i % 2);
    base.positions.z.data[i] = 0.0f;
  }
  ASSERT_TRUE(FloatArray_resize_fill(&base.radius, kPoints, 0.001f));
  ASSERT_TRUE(IntArray_push(&base.offsets, int32_t(kPoints)));
  ASSERT_TRUE(IntArray_push(&base.closed, 0));
  ASSERT_EQ(CableBuilder_set_base(b->core, &base), 1);
  CableRunArgs args{0, 0, 0, 1};
  for (const char* budget : {"0", "9000000", "100"}) {
    const std::string script = std::string("stack: sides=96 96; caps=0; face_budget=") + budget;
    EXPECT_EQ(CableBuilder_run(b->core, script.c_str(), &args, &b->output), 0) << budget;
    EXPECT_EQ(b->output.tube.positions.count, 0u) << budget;
    EXPECT_LE(b->output.tube.face_offsets.count, 1u) << budget;  // no face
    EXPECT_EQ(b->output.mesh_faces, 0u) << budget;
    EXPECT_STREQ(b->output.log, "the mesh is too large, or out of memory\n") << budget;
    EXPECT_EQ(b->output.tube_count, 1u) << budget;  // the tube builder's count stands
  }
  Curves_free(&base);
  CableBuilder_release(b);
}

}  // namespace
}  // namespace brim
