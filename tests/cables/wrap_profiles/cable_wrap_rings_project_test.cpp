// Ring projection: ring points pushed out by their radius and the offset in
// the section plane, rings off the slab or out of reach left out, sleeve
// rings measured instead of written unless every ring is projected.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cables/support/cable_wrap_fixture.h"
#include "cables/wrap_profiles/cable_wrap_profiles.h"
#include "curves/attributes/curve_attributes.h"
#include "runtime/attributes/attributes.h"

namespace brim {
namespace {

using test::WrapSet;

// A strand of `rings` rings of 4 points on circles of radius 0.05 across x,
// ring j at x = x0 + 0.1 j; point radius 0.004.
void RingStrand(WrapSet& s, float x0, int rings, float y0) {
  std::vector<Vec3> p;
  for (int i = 0; i < 4 * rings; ++i) {
    const float t = 1.5707963f * float(i % 4);
    p.push_back(Vec3{x0 + 0.1f * float(i / 4), y0 + 0.05f * std::cos(t), 0.05f * std::sin(t)});
  }
  s.add(p, 0.004f);
}

struct Rings {
  WrapSet s;
  CableWrapRings r{};
  // Strand 0: one band ring at x = 0; strand 1: four sleeve rings from x = 0
  // at y = 1 (out of reach of a section at the origin); strand 2: four sleeve
  // rings at x = 2.
  Rings() {
    RingStrand(s, 0.0f, 1, 0.0f);
    RingStrand(s, 0.0f, 4, 1.0f);
    RingStrand(s, 2.0f, 4, 0.0f);
    CableAttrView a = s.attrs();
    a.flags[0] = a.flags[1] = a.flags[2] = 32;
    AttributeEntry* e = Curves_get_or_add_attribute(&s.c, "cable_ring", kAttributeInt64, kCurvesDomainCurve);
    EXPECT_NE(e, nullptr);
    for (int i = 0; i < 3; ++i) static_cast<int64_t*>(e->data)[i] = 4;
    EXPECT_EQ(CableWrap_rings_collect(&r, &s.c, a.flags), 1);
  }
  ~Rings() { CableWrap_rings_free(&r); }
};

TEST(CableWrapRingsProject, BandRingPointsMoveOutByRadiusAndOffset) {
  Rings t;
  ASSERT_EQ(t.r.count, 9u);
  const float origin[3] = {0, 0, 0}, U[3] = {0, 1, 0}, V[3] = {0, 0, 1}, A[3] = {1, 0, 0};
  float out[64];
  float width = 0.0f;
  const uint32_t n = CableWrapRings_project(&t.r, &t.s.c, origin, U, V, A, 0.01f, 0.1f, 0.001f, out, 32, false, &width);
  ASSERT_EQ(n, 4u);
  const float want[8] = {0.055f, 0, 0, 0.055f, -0.055f, 0, 0, -0.055f};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(out[i], want[i], 1e-6) << i;
  EXPECT_EQ(width, 0.0f);
  // Capacity stops the writing.
  EXPECT_EQ(CableWrapRings_project(&t.r, &t.s.c, origin, U, V, A, 0.01f, 0.1f, 0.001f, out, 3, false, &width), 3u);
}

TEST(CableWrapRingsProject, SleeveRingsAreMeasuredUnlessAllAreProjected) {
  Rings t;
  const float origin[3] = {2.1f, 0, 0}, U[3] = {0, 1, 0}, V[3] = {0, 0, 1}, A[3] = {1, 0, 0};
  float out[64];
  float width = 0.001f;
  EXPECT_EQ(CableWrapRings_project(&t.r, &t.s.c, origin, U, V, A, 0.01f, 0.1f, 0.001f, out, 64, false, &width), 0u);
  EXPECT_FLOAT_EQ(width, 2 * 0.004f + 0.003f);
  // Rings at x 2.0, 2.1 and 2.2 sit within twice their half-width (0.0501)
  // + 0.01 + 0.01 of the section; the ring at 2.3 does not.
  const uint32_t all = CableWrapRings_project(&t.r, &t.s.c, origin, U, V, A, 0.01f, 0.1f, 0.001f, out, 64, true, &width);
  for (uint32_t i = 5; i < 9; ++i) EXPECT_NEAR(t.r.half_width[i], 0.0501f, 1e-6) << i;
  EXPECT_EQ(all, 12u);
  CableWrapRings empty{};
  EXPECT_EQ(CableWrapRings_project(&empty, &t.s.c, origin, U, V, A, 1, 1, 0, out, 64, true, &width), 0u);
}

}  // namespace
}  // namespace brim
