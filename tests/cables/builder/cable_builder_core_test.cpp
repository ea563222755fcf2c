// The builder core's space frame and base curves against closed forms:
// determinants of scaled and turned matrices, a projective w divide, and
// the inverse checked by multiplying back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "cables/builder/cable_builder.h"
#include "curves/attributes/curve_attributes.h"
#include "runtime/attributes/attributes.h"

namespace brim {
namespace {

struct CoreDeleter {
  void operator()(CableBuilderCore* c) const { CableBuilderCore_destroy(c); }
};
using CorePtr = std::unique_ptr<CableBuilderCore, CoreDeleter>;

// Column-major: a turn of 90 degrees about Z, then scale s, then a move.
void turned_scaled(float s, float m[16]) {
  memset(m, 0, 16 * sizeof(float));
  m[1] = s;    // x -> +y
  m[4] = -s;   // y -> -x
  m[10] = s;
  m[12] = 1;
  m[13] = 2;
  m[14] = 3;
  m[15] = 1;
}

TEST(CableBuilderCore, CreatesWithIdentitySpace) {
  CorePtr core(CableBuilderCore_create());
  ASSERT_TRUE(core);
  for (int i = 0; i < 16; ++i) {
    float one = (i % 5 == 0) ? 1.0f : 0.0f;
    EXPECT_EQ(core->matrix[i], one);
    EXPECT_EQ(core->inverse[i], one);
    EXPECT_EQ(core->normal_out[i], one);
  }
  EXPECT_EQ(core->radius_scale, 1.0f);
  EXPECT_EQ(core->up[1], 1.0f);
  EXPECT_EQ(core->has_base, 0);
}

TEST(CableBuilderCore, SpaceGivesInverseNormalsRadiusScaleAndUp) {
  CorePtr core(CableBuilderCore_create());
  float m[16];
  turned_scaled(2.0f, m);
  const float up[3] = {0, 0, 5};
  CableBuilder_set_space(core.get(), m, up);
  EXPECT_NEAR(core->radius_scale, 2.0f, 1e-6);
  EXPECT_NEAR(core->up[2], 1.0f, 1e-6);
  // M^-1 M = I.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += double(core->inverse[4 * k + r]) * m[4 * c + k];
      EXPECT_NEAR(sum, r == c ? 1.0 : 0.0, 1e-6) << r << c;
    }
  // normal_out is the transpose of the upper 3x3.
  EXPECT_EQ(core->normal_out[4 * 1 + 0], m[4 * 0 + 1]);
  EXPECT_EQ(core->normal_out[15], 1.0f);
  EXPECT_EQ(core->normal_out[12], 0.0f);
  // Up (1, 0, 0) turns to +y; a non-uniform scale diag(1, 8, 1) has cube root 2.
  const float up_x[3] = {1, 0, 0};
  CableBuilder_set_space(core.get(), m, up_x);
  EXPECT_NEAR(core->up[1], 1.0f, 1e-6);
  float stretch[16] = {1, 0, 0, 0, 0, 8, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  CableBuilder_set_space(core.get(), stretch, up_x);
  EXPECT_NEAR(core->radius_scale, 2.0f, 1e-6);
}

TEST(CableBuilderCore, SingularSpaceFallsBackToIdentity) {
  CorePtr core(CableBuilderCore_create());
  float flat[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // y collapses
  const float up[3] = {0, 1, 0};
  CableBuilder_set_space(core.get(), flat, up);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(core->inverse[i], (i % 5 == 0) ? 1.0f : 0.0f);
  EXPECT_EQ(core->radius_scale, 1.0f);
  EXPECT_EQ(core->up[1], 1.0f);  // the mapped up has length 0
  const float nan_up[3] = {NAN, 0, 0};
  CableBuilder_set_space(core.get(), nullptr, nan_up);
  EXPECT_EQ(core->up[1], 1.0f);
  EXPECT_EQ(core->matrix[5], 1.0f);
}

Curves two_point_curve(float radius) {
  Curves c;
  Curves_init(&c);
  EXPECT_TRUE(VectorArray_push(&c.positions, Vec3{1, 0, 0}));
  EXPECT_TRUE(VectorArray_push(&c.positions, Vec3{0, 1, 0}));
  EXPECT_TRUE(FloatArray_push(&c.radius, radius));
  EXPECT_TRUE(FloatArray_push(&c.radius, radius));
  c.offsets.data[0] = 0;
  EXPECT_TRUE(IntArray_push(&c.offsets, 2));
  EXPECT_TRUE(IntArray_push(&c.closed, 0));
  return c;
}

TEST(CableBuilderCore, BaseIsMappedScaledAndStripped) {
  CorePtr core(CableBuilderCore_create());
  float m[16];
  turned_scaled(2.0f, m);
  m[15] = 2.0f;  // every point divides by w = 2
  const float up[3] = {0, 1, 0};
  CableBuilder_set_space(core.get(), m, up);
  Curves c = two_point_curve(0.5f);
  ASSERT_TRUE(Curves_get_or_add_attribute(&c, "cable_id", kAttributeFloat, kCurvesDomainPoint));
  ASSERT_EQ(CableBuilder_set_base(core.get(), &c), 1);
  EXPECT_EQ(core->has_base, 1);
  // (1, 0, 0) -> (0 + 1, 2 + 2, 3) / 2.
  EXPECT_NEAR(core->base.positions.x.data[0], 0.5f, 1e-6);
  EXPECT_NEAR(core->base.positions.y.data[0], 2.0f, 1e-6);
  EXPECT_NEAR(core->base.positions.z.data[0], 1.5f, 1e-6);
  // (0, 1, 0) -> (-2 + 1, 2, 3) / 2.
  EXPECT_NEAR(core->base.positions.x.data[1], -0.5f, 1e-6);
  EXPECT_NEAR(core->base.radius.data[1], 0.5f * core->radius_scale, 1e-6);
  EXPECT_EQ(Curves_find_attribute(&core->base, "cable_id", kCurvesDomainPoint), nullptr);
  Curves_free(&c);
  // One point, or none at all, clears the base.
  Curves one;
  Curves_init(&one);
  ASSERT_TRUE(VectorArray_push(&one.positions, Vec3{1, 2, 3}));
  ASSERT_TRUE(IntArray_push(&one.offsets, 1));
  EXPECT_EQ(CableBuilder_set_base(core.get(), &one), 1);
  EXPECT_EQ(core->has_base, 0);
  EXPECT_EQ(core->base.positions.count, 0u);
  Curves_free(&one);
  EXPECT_EQ(CableBuilder_set_base(core.get(), nullptr), 1);
  EXPECT_EQ(CableBuilder_set_base(nullptr, nullptr), 0);
}

}  // namespace
}  // namespace brim
