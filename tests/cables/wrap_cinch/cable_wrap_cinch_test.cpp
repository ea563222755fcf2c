// The cinch of a sleeve under a band, by closed forms: points within the
// band's half-length land on its profile less the offset, halfway through
// the falloff they move half as far (smoothstep 0.5), a fixed cable inside
// holds them at its far side + the point radius + 0.0005, points inside and
// band rings stay; of two records the larger push wins, the earlier on a
// tie, and a point moves once; the worker count changes nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "cables/support/cable_wrap_fixture.h"
#include "cables/wrap_commit/cable_wrap_commit.h"
#include "curves/attributes/curve_attributes.h"
#include "runtime/parallel/parallel.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {

using test::HeapFailScope;
using test::WrapSet;

constexpr float kSleeveR = 0.03f;
constexpr float kBandR = 0.025f;
constexpr uint32_t kRing = 16;

// Curve 0: a free host far off; curve 1: a sleeve of 8 rings of 16 points
// round the x axis at x = -0.07 .. 0.07; curve 2: a band of three rings at
// x = -0.005, 0, 0.005, same radius; with `fixed_inside`, curve 3: a fixed
// cable along x at y = 0.02 of radius 0.004.
struct Scene {
  WrapSet s;
  CableWrapCurves v{};
  CableWrapGrid g{};
  CableWrapRings rings{};
  std::vector<uint32_t> point_curve;
  void ring_strand(const std::vector<float>& xs) {
    std::vector<Vec3> p;
    for (float x : xs)
      for (uint32_t k = 0; k < kRing; ++k) {
        const float t = 6.2831853f * float(k) / float(kRing);
        p.push_back(Vec3{x, kSleeveR * std::cos(t), kSleeveR * std::sin(t)});
      }
    s.add(p, 0.001f);
  }
  explicit Scene(bool fixed_inside) {
    s.line({0, 5, 0}, 10, 0.02f, 0.005f);
    ring_strand({-0.07f, -0.05f, -0.03f, -0.01f, 0.01f, 0.03f, 0.05f, 0.07f});
    ring_strand({-0.005f, 0.0f, 0.005f});
    if (fixed_inside) s.line({-0.1f, 0.02f, 0}, 21, 0.01f, 0.004f);
    CableAttrView a = s.attrs();
    a.flags[1] = a.flags[2] = 32;
    if (fixed_inside) a.flags[3] = 4;
    AttributeEntry* e = Curves_get_or_add_attribute(&s.c, "cable_ring", kAttributeInt64, kCurvesDomainCurve);
    EXPECT_NE(e, nullptr);
    static_cast<int64_t*>(e->data)[1] = kRing;
    static_cast<int64_t*>(e->data)[2] = kRing;
    a = s.attrs();
    EXPECT_EQ(CableWrap_curves_init(&v, &s.c, 2), 1);
    EXPECT_EQ(CableWrap_grid_build(&g, &v, 0.05f, 0.03f, 255), 1);
    EXPECT_EQ(CableWrap_rings_collect(&rings, &s.c, a.flags), 1);
    EXPECT_EQ(rings.count, 11u);
    point_curve.resize(v.point_count);
    CableWrap_point_curves(&v, point_curve.data());
  }
  ~Scene() {
    CableWrap_rings_free(&rings);
    CableWrap_grid_free(&g);
    CableWrap_curves_free(&v);
  }
  int cinch(const std::vector<CableWrapCinch>& records) {
    return CableWrap_apply_cinch(&rings, &s.c, records.data(), records.size(), &v, &g, point_curve.data(),
                                 kCableWrapCinchExtra);
  }
  // Point k of sleeve ring j.
  Vec3 at(int j, int k) const {
    const uint64_t p = 10 + uint64_t(j) * kRing + uint64_t(k);
    return Vec3{s.c.positions.x.data[p], s.c.positions.y.data[p], s.c.positions.z.data[p]};
  }
};

// A band record at the origin along x: three equal 40-gons of radius 0.025
// with a vertex at angle 0 (so the profile there and at 90 degrees is the
// radius itself).
CableWrapCinch Record(float half_length, float falloff, float offset) {
  CableWrapCinch r{};
  r.origin[0] = r.origin[1] = r.origin[2] = 0.0f;
  r.N[1] = 1.0f;
  r.B[2] = 1.0f;
  r.T[0] = 1.0f;
  r.half_length = half_length;
  r.falloff = falloff;
  r.offset = offset;
  r.n = kCableWrapCinchRing;
  for (int j = 0; j < 3; ++j)
    for (uint32_t i = 0; i < kCableWrapCinchRing; ++i) {
      const double t = 2.0 * M_PI * double(i) / double(kCableWrapCinchRing);
      r.ring[j][i][0] = float(kBandR * std::cos(t));
      r.ring[j][i][1] = float(kBandR * std::sin(t));
    }
  return r;
}

TEST(CableWrapCinch, SleevePointsLandOnTheProfileWeightedAlongTheBand) {
  // Half-length 0.01, falloff 0.04: rings at |x| = 0.01 weigh 1, at 0.03
  // (halfway through the falloff) 0.5, at 0.05 (its end) 0, at 0.07 they
  // are out of reach.
  Scene sc(false);
  const Vec3 band_before = Vec3{sc.s.c.positions.x.data[10 + 8 * kRing], sc.s.c.positions.y.data[10 + 8 * kRing], 0};
  ASSERT_EQ(sc.cinch({Record(0.01f, 0.04f, 0.002f)}), 1);
  const float target = kBandR - 0.002f;
  const float want[8] = {kSleeveR, kSleeveR, 0.5f * (kSleeveR + target), target,
                         target,   0.5f * (kSleeveR + target), kSleeveR, kSleeveR};
  for (int j = 0; j < 8; ++j) {
    SCOPED_TRACE(j);
    // Angle 0 (along N) and 90 degrees (along B).
    EXPECT_NEAR(sc.at(j, 0).y, want[j], 2e-6f);
    EXPECT_NEAR(sc.at(j, 0).z, 0.0f, 1e-6f);
    EXPECT_NEAR(sc.at(j, 4).z, want[j], 2e-6f);
  }
  // The band's own rings are never cinched.
  EXPECT_EQ(sc.s.c.positions.y.data[10 + 8 * kRing], band_before.y);
}

TEST(CableWrapCinch, PointsInsideTheProfileStay) {
  Scene sc(false);
  std::vector<float> before(sc.s.c.positions.y.data, sc.s.c.positions.y.data + sc.s.c.positions.count);
  // Offset -0.01: the allowed radius 0.035 lies outside the sleeve.
  ASSERT_EQ(sc.cinch({Record(0.05f, 0.04f, -0.01f)}), 1);
  EXPECT_EQ(memcmp(before.data(), sc.s.c.positions.y.data, before.size() * sizeof(float)), 0);
}

TEST(CableWrapCinch, AFixedCableInsideHoldsTheSleeveAtItsFarSide) {
  // The fixed cable's far side is at 0.024 along N; the sleeve point of
  // radius 0.001 stops at 0.024 + 0.001 + 0.0005, not at the band's 0.023.
  Scene sc(true);
  ASSERT_EQ(sc.cinch({Record(0.02f, 0.04f, 0.002f)}), 1);
  EXPECT_NEAR(sc.at(3, 0).y, 0.0255f, 2e-5f);
  EXPECT_NEAR(sc.at(4, 0).y, 0.0255f, 2e-5f);
  // Across from the cable (angle 180 degrees) nothing holds it.
  EXPECT_NEAR(sc.at(4, 8).y, -0.023f, 2e-6f);
}

TEST(CableWrapCinch, TheLargerPushWinsTheEarlierOnATieAndAPointMovesOnce) {
  struct Case {
    const char* what;
    std::vector<float> offsets;
    float want;
  };
  const Case cases[] = {{"smaller first", {0.002f, 0.004f}, kBandR - 0.004f},
                        {"larger first", {0.004f, 0.002f}, kBandR - 0.004f},
                        {"a tie", {0.002f, 0.002f}, kBandR - 0.002f},
                        {"one record", {0.002f}, kBandR - 0.002f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene sc(false);
    std::vector<CableWrapCinch> records;
    for (float o : c.offsets) records.push_back(Record(0.02f, 0.04f, o));
    ASSERT_EQ(sc.cinch(records), 1);
    EXPECT_NEAR(sc.at(4, 0).y, c.want, 2e-6f);
    EXPECT_NEAR(sc.at(3, 4).z, c.want, 2e-6f);
  }
}

TEST(CableWrapCinch, ARefusedAllocationMovesNoPoint) {
  // Every refusal of the pass or its body fails it with the points as they
  // were; a round without a refusal gives the unhindered result.
  std::vector<float> done;
  {
    Scene sc(true);
    ASSERT_EQ(sc.cinch({Record(0.02f, 0.04f, 0.002f), Record(0.01f, 0.03f, 0.003f)}), 1);
    done.assign(sc.s.c.positions.y.data, sc.s.c.positions.y.data + sc.s.c.positions.count);
  }
  uint64_t n = 1;
  for (;; ++n) {
    Scene sc(true);
    const std::vector<float> before(sc.s.c.positions.y.data, sc.s.c.positions.y.data + sc.s.c.positions.count);
    int got;
    bool refused;
    {
      HeapFailScope scope(n);
      got = sc.cinch({Record(0.02f, 0.04f, 0.002f), Record(0.01f, 0.03f, 0.003f)});
      refused = scope.refused();
    }
    const std::vector<float> after(sc.s.c.positions.y.data, sc.s.c.positions.y.data + sc.s.c.positions.count);
    if (got == 0) {
      EXPECT_TRUE(refused) << n;
      EXPECT_EQ(after, before) << n;
    } else {
      EXPECT_EQ(after, done) << n;
    }
    if (!refused) break;
  }
  EXPECT_GT(n, 5u);
}

TEST(CableWrapCinch, NoRecordsIsASuccess) {
  Scene sc(false);
  EXPECT_EQ(sc.cinch({}), 1);
}

TEST(CableWrapCinch, WorkerCountLeavesTheCinchedPointsAlone) {
  // 100 records along the sleeve with different offsets and tilts.
  std::vector<float> out[2];
  for (int serial = 0; serial < 2; ++serial) {
    Scene sc(true);
    std::vector<CableWrapCinch> records;
    for (int i = 0; i < 100; ++i) {
      CableWrapCinch r = Record(0.01f + 0.0002f * float(i % 7), 0.03f, 0.0001f * float(i % 11));
      r.origin[0] = -0.06f + 0.0012f * float(i);
      records.push_back(r);
    }
    const int32_t before = Parallel_set_serial(serial);
    const int got = sc.cinch(records);
    Parallel_set_serial(before);
    ASSERT_EQ(got, 1);
    const uint64_t n = sc.s.c.positions.count;
    out[serial].assign(sc.s.c.positions.y.data, sc.s.c.positions.y.data + n);
    out[serial].insert(out[serial].end(), sc.s.c.positions.z.data, sc.s.c.positions.z.data + n);
  }
  EXPECT_EQ(memcmp(out[0].data(), out[1].data(), out[0].size() * sizeof(float)), 0);
}

}  // namespace
}  // namespace brim
