// The separation: pushes by closed form (the deepest contact of a curve,
// the shared push of two moving points, the spread along a curve worked by
// hand), what pushes nothing (parents, children, coincident axes, no
// rounds), the radius clamp, meshes, the ground, the 40 m segment whose
// cell count passes 32 bits, far points, and the worker count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "cables/support/cable_scene_fixture.h"
#include "cables/support/cable_wrap_fixture.h"
#include "cables/wrap_separate/cable_wrap_separate.h"
#include "curves/attributes/curve_attributes.h"
#include "runtime/parallel/parallel.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {

using test::WrapSet;

// Runs the separation over the listed curves; `fixed` points are not
// movable.
struct Sep {
  CableWrapCurves v{};
  std::vector<uint32_t> list, offset;
  std::vector<uint8_t> movable;
  uint64_t total = 0;
  Sep(WrapSet& s, const std::vector<uint32_t>& curves, const std::vector<uint32_t>& fixed = {}) {
    EXPECT_EQ(CableWrap_curves_init(&v, &s.c, 2), 1);
    for (uint32_t c : curves) {
      list.push_back(c);
      offset.push_back(uint32_t(total));
      total += uint64_t(s.c.offsets.data[c + 1] - s.c.offsets.data[c]);
    }
    movable.assign(total + 1, 1);
    for (uint32_t k : fixed) movable[k] = 0;
  }
  ~Sep() { CableWrap_curves_free(&v); }
  int run(WrapSet& s, uint32_t rounds, bool clamp = false, const CableScene* scene = nullptr,
          const CableWrapRings* rings = nullptr) {
    const float up[3] = {0, 1, 0};
    return CableWrap_separate(&s.c, &v, list.data(), uint32_t(list.size()), movable.data(), offset.data(), total,
                              scene, up, rounds, rings, clamp);
  }
};

float Y(const WrapSet& s, int p) { return s.c.positions.y.data[p]; }

TEST(CableWrapSeparate, APointTakesOnlyTheDeepestContactOfACurve) {
  // Curve 0 runs along x at y = 0 and back at y = 0.005 (fixed host);
  // curve 1's first point sits at y = 0.015 with radius 0.01: depths 0.005
  // and 0.01, so it moves by 0.01 (not 0.015) away from the nearer run.
  WrapSet s;
  s.add({{-1, 0, 0}, {1, 0, 0}, {1, 0.005f, 0}, {-1, 0.005f, 0}}, 0.01f);
  s.add({{0, 0.015f, 0}, {0, 0.5f, 0}}, 0.01f);
  CableAttrView a = s.attrs();
  a.flags[0] = 4;
  Sep sep(s, {1}, {1});
  ASSERT_EQ(sep.run(s, 1), 1);
  EXPECT_NEAR(Y(s, 4), 0.025f, 1e-6f);
  EXPECT_EQ(s.c.positions.x.data[4], 0.0f);
}

TEST(CableWrapSeparate, ThePushSpreadsAlongTheCurveAsWorkedByHand) {
  // A fixed host along z under point 2 of a five-point cable: depth D =
  // 0.005 at point 2 only. Two spread passes give D/12, 3D/8, D, 3D/8,
  // D/12; with point 0 fixed, 0, 5D/9, D, 3D/8, D/12.
  const float D = 0.005f;
  for (int pinned = 0; pinned < 2; ++pinned) {
    SCOPED_TRACE(pinned ? "first point fixed" : "all movable");
    WrapSet s;
    s.line({0, 0, 0}, 5, 0.1f, 0.01f);
    s.add({{0.2f, -0.015f, -1}, {0.2f, -0.015f, 1}}, 0.01f);
    CableAttrView a = s.attrs();
    a.flags[1] = 4;
    Sep sep(s, {0}, pinned ? std::vector<uint32_t>{0} : std::vector<uint32_t>{});
    ASSERT_EQ(sep.run(s, 1), 1);
    const float want[2][5] = {{D / 12, 3 * D / 8, D, 3 * D / 8, D / 12}, {0, 5 * D / 9, D, 3 * D / 8, D / 12}};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(Y(s, i), want[pinned][i], 2e-7f) << i;
  }
}

TEST(CableWrapSeparate, TwoMovingPointsShareThePush) {
  // Crossing cables, both movable: a push from a moving segment is
  // weighted w = R^2 / (rho^2 + R^2).
  WrapSet s;
  s.add({{-1, 0, 0}, {1, 0, 0}}, 0.01f);
  s.add({{0, 0.02f, -1}, {0, 0.02f, 0}, {0, 0.02f, 1}}, 0.02f);
  s.attrs();
  Sep sep(s, {0, 1});
  ASSERT_EQ(sep.run(s, 1), 1);
  // Only point 3 (the middle of curve 1) is near a segment: depth 0.01,
  // weight 0.2 from curve 0 (R = 0.01 against rho = 0.02).
  EXPECT_NEAR(Y(s, 3), 0.02f + 0.01f * 0.2f, 1e-6f);
}

TEST(CableWrapSeparate, ParentsChildrenCoincidentAxesAndNoRoundsPushNothing) {
  struct Case {
    const char* what;
    int relation;  // 0 none, 1 mover is the child, 2 mover is the parent
    float y;
    uint32_t rounds;
  };
  const Case cases[] = {{"child of the other", 1, 0.01f, 2},
                        {"parent of the other", 2, 0.01f, 2},
                        {"on the other's axis", 0, 0.0f, 2},
                        {"no rounds", 0, 0.01f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WrapSet s;
    s.add({{-1, 0, 0}, {1, 0, 0}}, 0.01f);
    s.add({{0, c.y, 0}, {0, 0.5f, 0}}, 0.01f);
    CableAttrView a = s.attrs();
    a.flags[0] = 4;
    if (c.relation == 1) a.parent[1] = a.id[0];
    if (c.relation == 2) a.parent[0] = a.id[1];
    Sep sep(s, {1}, {1});
    ASSERT_EQ(sep.run(s, c.rounds), 1);
    EXPECT_EQ(Y(s, 2), c.y);
  }
  // The contact itself pushes when there is no relation.
  WrapSet s;
  s.add({{-1, 0, 0}, {1, 0, 0}}, 0.01f);
  s.add({{0, 0.01f, 0}, {0, 0.5f, 0}}, 0.01f);
  CableAttrView a = s.attrs();
  a.flags[0] = 4;
  Sep sep(s, {1}, {1});
  ASSERT_EQ(sep.run(s, 1), 1);
  EXPECT_NEAR(Y(s, 2), 0.02f, 1e-6f);
}

TEST(CableWrapSeparate, TheRadiusClampLimitsARoundToTheRadius) {
  for (int clamp = 0; clamp < 2; ++clamp) {
    WrapSet s;
    s.add({{-1, 0, 0}, {1, 0, 0}}, 0.01f);
    s.add({{0, 0.001f, 0}, {0, 0.5f, 0}}, 0.01f);
    CableAttrView a = s.attrs();
    a.flags[0] = 4;
    Sep sep(s, {1}, {1});
    ASSERT_EQ(sep.run(s, 1, clamp != 0), 1);
    EXPECT_NEAR(Y(s, 2), clamp ? 0.011f : 0.02f, 1e-6f) << clamp;
  }
}

TEST(CableWrapSeparate, MovesNearAMeshAreDroppedAndTheGroundLifts) {
  // A box above the cable: the push to y = 0.02 would end 0.014 from its
  // underside (within 1.5 r) and is dropped; 0.016 from it, it happens.
  for (float top : {0.034f, 0.036f}) {
    SCOPED_TRACE(top);
    test::CableTestMesh m;
    m.box({-0.5f, top, -0.5f}, {0.5f, top + 0.2f, 0.5f});
    test::CableTestScene sc({&m});
    WrapSet s;
    s.add({{-1, 0, 0}, {1, 0, 0}}, 0.01f);
    s.add({{0, 0.01f, 0}, {0, 0.01f, 2}}, 0.01f);
    CableAttrView a = s.attrs();
    a.flags[0] = 4;
    Sep sep(s, {1}, {1});
    ASSERT_EQ(sep.run(s, 1, false, &sc.scene), 1);
    EXPECT_NEAR(Y(s, 2), top < 0.035f ? 0.01f : 0.02f, 1e-6f);
  }
  // The ground at 0.5: the moved point is lifted to radius + ground height.
  WrapSet s;
  s.add({{-1, 0, 0}, {1, 0, 0}}, 0.01f);
  s.add({{0, 0.01f, 0}, {0, 0.01f, 2}}, 0.01f);
  CableAttrView a = s.attrs();
  a.flags[0] = 4;
  CableScene ground;
  CableScene_init(&ground);
  ground.ground_on = 1;
  ground.ground_height = 0.5f;
  Sep sep(s, {1}, {1});
  ASSERT_EQ(sep.run(s, 1, false, &ground), 1);
  EXPECT_NEAR(Y(s, 2), 0.51f, 1e-6f);
  EXPECT_EQ(Y(s, 3), 0.01f);
}

TEST(CableWrapSeparate, AMoveThatWouldEndInsideARingIsDropped) {
  // A band of three small rings round (0, 0.02, 0) catches the push of the
  // point at y = 0.01 to 0.02; without the rings it happens.
  for (int with_rings = 0; with_rings < 2; ++with_rings) {
    SCOPED_TRACE(with_rings ? "rings" : "no rings");
    WrapSet s;
    s.add({{-1, 0, 0}, {1, 0, 0}}, 0.01f);
    s.add({{0, 0.01f, 0}, {0, 0.01f, 2}}, 0.01f);
    std::vector<Vec3> band;
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 16; ++k) {
        const float t = 6.2831853f * float(k) / 16.0f;
        band.push_back(Vec3{0.004f * float(j - 1), 0.02f + 0.006f * std::cos(t), 0.006f * std::sin(t)});
      }
    s.add(band, 0.0005f);
    CableAttrView a = s.attrs();
    a.flags[0] = 4;
    a.flags[2] = 32;
    AttributeEntry* e = Curves_get_or_add_attribute(&s.c, "cable_ring", kAttributeInt64, kCurvesDomainCurve);
    ASSERT_NE(e, nullptr);
    static_cast<int64_t*>(e->data)[2] = 16;
    a = s.attrs();
    CableWrapRings rings{};
    ASSERT_EQ(CableWrap_rings_collect(&rings, &s.c, a.flags), 1);
    ASSERT_EQ(rings.count, 3u);
    Sep sep(s, {1}, {1});
    ASSERT_EQ(sep.run(s, 1, false, nullptr, with_rings ? &rings : nullptr), 1);
    EXPECT_NEAR(Y(s, 2), with_rings ? 0.01f : 0.02f, 1e-6f);
    CableWrap_rings_free(&rings);
  }
}

TEST(CableWrapSeparate, ALongDiagonalPastThirtyTwoBitEntriesFailsCleanly) {
  // Fine cells of 0.002 m over a 40 m diagonal's box: about 1.5e12 cells,
  // which 32-bit counts would wrap into an entry array too small for the
  // fill (run under ASan).
  WrapSet s;
  const float e = 40.0f / std::sqrt(3.0f);
  s.add({{0, 0, 0}, {e, e, e}}, 0.0005f);
  s.add({{1, 1.0004f, 1}, {1, 1.5f, 1}}, 0.0005f);
  s.attrs();
  Sep sep(s, {1}, {1});
  const float before = Y(s, 2);
  EXPECT_EQ(sep.run(s, 2), 0);
  EXPECT_EQ(Y(s, 2), before);
}

TEST(CableWrapSeparate, FarPointsKeepTheirCellsDefined) {
  // Coordinates near the float limit give cell indices past 32 bits: they
  // clamp (run under UBSan's float-cast check) and the call completes.
  WrapSet s;
  s.add({{3e38f, 0, 0}, {3e38f, 0.5f, 0}}, 0.01f);
  s.add({{-3e38f, -3e38f, 0}, {-3e38f, -3e38f, 1}}, 0.01f);
  s.add({{0, 0, 0}, {1, 0, 0}}, 0.01f);
  s.attrs();
  Sep sep(s, {0, 1, 2});
  EXPECT_EQ(sep.run(s, 2), 1);
  EXPECT_EQ(s.c.positions.x.data[0], 3e38f);
}

// A tangle of crossing cables, every point movable.
void Tangle(WrapSet& s) {
  for (int c = 0; c < 40; ++c) {
    std::vector<Vec3> p;
    const float a = 0.37f * float(c), y0 = 0.003f * float(c % 7);
    for (int i = 0; i < 30; ++i) {
      const float t = -0.3f + 0.02f * float(i);
      p.push_back(Vec3{t * std::cos(a), y0 + 0.01f * std::sin(3.0f * t + float(c)), t * std::sin(a)});
    }
    s.add(p, 0.006f + 0.0005f * float(c % 5));
  }
  s.attrs();
}

TEST(CableWrapSeparate, ARefusedAllocationFailsBeforeAnythingMoves) {
  // Every array is had before the first move, so a refusal returns 0 with
  // the points as they were; a round without one gives the unhindered run.
  auto positions = [](const WrapSet& s) {
    const uint64_t n = s.c.positions.count;
    std::vector<float> p(s.c.positions.x.data, s.c.positions.x.data + n);
    p.insert(p.end(), s.c.positions.y.data, s.c.positions.y.data + n);
    return p;
  };
  std::vector<uint32_t> all;
  for (uint32_t c = 0; c < 40; ++c) all.push_back(c);
  std::vector<float> done;
  {
    WrapSet s;
    Tangle(s);
    Sep sep(s, all);
    ASSERT_EQ(sep.run(s, 3), 1);
    done = positions(s);
  }
  uint64_t n = 1;
  for (;; ++n) {
    WrapSet s;
    Tangle(s);
    Sep sep(s, all);
    const std::vector<float> before = positions(s);
    int got;
    bool refused;
    {
      test::HeapFailScope scope(n);
      got = sep.run(s, 3);
      refused = scope.refused();
    }
    EXPECT_EQ(positions(s), got ? done : before) << n;
    if (!refused) break;
  }
  EXPECT_GT(n, 10u);
}

// x, y and z after four rounds over every one of the first `curves` curves
// of the set `build` makes, with the serial switch given.
template <class Build>
std::vector<float> SeparatedPositions(int32_t serial, uint32_t curves, Build build) {
  WrapSet s;
  build(s);
  std::vector<uint32_t> all;
  for (uint32_t c = 0; c < curves; ++c) all.push_back(c);
  Sep sep(s, all);
  const int32_t before = Parallel_set_serial(serial);
  const int got = sep.run(s, 4);
  Parallel_set_serial(before);
  EXPECT_EQ(got, 1);
  const uint64_t n = s.c.positions.count;
  std::vector<float> out(s.c.positions.x.data, s.c.positions.x.data + n);
  out.insert(out.end(), s.c.positions.y.data, s.c.positions.y.data + n);
  out.insert(out.end(), s.c.positions.z.data, s.c.positions.z.data + n);
  return out;
}

TEST(CableWrapSeparate, WorkerCountLeavesTheSeparatedPointsAlone) {
  std::vector<float> out[2];
  for (int serial = 0; serial < 2; ++serial)
    out[serial] = SeparatedPositions(serial, 40, [](WrapSet& s) { Tangle(s); });
  ASSERT_EQ(out[0].size(), out[1].size());
  EXPECT_EQ(memcmp(out[0].data(), out[1].data(), out[0].size() * sizeof(float)), 0);
  // Something moved.
  WrapSet s;
  Tangle(s);
  EXPECT_NE(memcmp(out[0].data(), s.c.positions.x.data, s.c.positions.count * sizeof(float)), 0);
}

// Cables of 60 points at random places and directions in a 1 m box, every
// point movable: some 700,000 hash entries, so the entry sort, the scan of
// the starts and the refreshes split over the pool.
void Crowd(WrapSet& s, int curves) {
  uint64_t seed = 99;
  auto u = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return float(double(seed >> 11) / 9007199254740992.0);
  };
  for (int c = 0; c < curves; ++c) {
    const float o[3] = {u(), u(), u()};
    float d[3] = {u() - 0.5f, u() - 0.5f, u() - 0.5f};
    const float l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + 1e-6f;
    std::vector<Vec3> p;
    for (int i = 0; i < 60; ++i) {
      const float t = 0.015f * float(i) / l;
      p.push_back(Vec3{o[0] + t * d[0], o[1] + t * d[1] + 0.01f * std::sin(0.5f * float(i)), o[2] + t * d[2]});
    }
    s.add(p, 0.006f + 0.0005f * float(c % 5));
  }
  s.attrs();
}

TEST(CableWrapSeparate, WorkerCountLeavesALargeCrowdAlone) {
#ifdef __SANITIZE_ADDRESS__
  const int curves = 150;  // still past the pooled sort's threshold
#else
  const int curves = 300;
#endif
  std::vector<float> out[2];
  for (int serial = 0; serial < 2; ++serial)
    out[serial] = SeparatedPositions(serial, uint32_t(curves), [&](WrapSet& s) { Crowd(s, curves); });
  ASSERT_EQ(out[0].size(), out[1].size());
  EXPECT_EQ(memcmp(out[0].data(), out[1].data(), out[0].size() * sizeof(float)), 0);
  WrapSet s;
  Crowd(s, curves);
  const uint64_t n = s.c.positions.count;
  uint64_t moved = 0;
  for (uint64_t k = 0; k < n; ++k) moved += out[0][k] != s.c.positions.x.data[k];
  EXPECT_GT(moved, n / 40);  // a few hundred points at least
}

}  // namespace
}  // namespace brim
