// Zones, the upper envelope (against a brute-force upper hull), the pull of
// polylines into zones, the batch pass over magnets, cutters and zones, and
// the relaxation asking the collider query.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "cables/attributes/cable_attributes.h"
#include "cables/batch/cable_batch.h"
#include "cables/cables_section/cable_cables_section.h"
#include "cables/relax/cable_relax.h"
#include "cables/support/cable_collider_fixture.h"
#include "runtime/parallel/parallel.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {

using test::box_collider;
using test::box_sdf;
using test::CableColliderScene;
using test::CableTestCollider;
using test::P3;

// A level square sheet (an open zone) at height y.
std::unique_ptr<CableTestCollider> sheet_zone(float y, float half, float margin = 0.0f) {
  auto t = std::make_unique<CableTestCollider>();
  t->mesh.floor_square(y, half);
  t->finish(kCableColliderZone, false, margin, 1.0f);
  return t;
}

TEST(CableColliderZones, ZoneTestSolidOpenAndNearest) {
  auto a = box_collider(kCableColliderZone, {0, 0, 0}, {2, 2, 2});
  auto b = box_collider(kCableColliderZone, {5, 0, 0}, {6, 2, 2});
  auto margin = box_collider(kCableColliderZone, {0, 0, 0}, {2, 2, 2}, true, 0.1f);
  auto sheet = sheet_zone(0.0f, 1.0f);
  CableColliderScene s({a.get(), b.get()}), m({margin.get()}), o({sheet.get()});
  struct Case {
    const CableScene* scene;
    P3 p;
    float slack;
    int inside;
    P3 out;
  } cases[] = {
      {&s.scene, {1, 1, 1}, 0.0f, 1, {0, 0, 0}},
      {&s.scene, {3, 1, 1}, 0.0f, 0, {-1, 0, 0}},        // nearer to a
      {&s.scene, {4.5f, 1, 1}, 0.0f, 0, {0.5f, 0, 0}},   // nearer to b
      {&s.scene, {2.05f, 1, 1}, 0.1f, 1, {0, 0, 0}},     // within the slack
      {&m.scene, {2.05f, 1, 1}, 0.1f, 0, {-0.05f, 0, 0}}, // the margin eats the slack
      {&o.scene, {0.2f, 1.0f, 0.3f}, 0.0f, 1, {0, 0, 0}},  // over the sheet
      {&o.scene, {1.4f, 1.0f, 0.0f}, 0.0f, 1, {0, 0, 0}},  // 0.4 off, 1 up: within half the height
      {&o.scene, {3.0f, 0.5f, 0.0f}, 0.0f, 0, {-2.0f, -0.5f, 0}},
  };
  for (const Case& k : cases) {
    float out[3] = {9, 9, 9};
    EXPECT_EQ(CableBuilder_point_in_zone(k.scene, k.p.data(), k.slack, out), k.inside) << k.p[0];
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[c], k.out[c], 1e-6) << k.p[0];
  }
  // Zones without a mesh count as none: everything is inside.
  CableColliderScene bare({a.get()});
  bare.list[0].bvh = nullptr;
  const float far[3] = {50, 0, 0};
  EXPECT_EQ(CableBuilder_point_in_zone(&bare.scene, far, 0.0f, nullptr), 1);
}

TEST(CableColliderZones, ZonePullToDepthMarginPlusRadius) {
  // Margin 0.1 at x = 0.1: the depth aimed at is 0.2.
  auto box = box_collider(kCableColliderZone, {0, 0, 0}, {2, 2, 2}, true, 0.1f);
  auto far = box_collider(kCableColliderZone, {10, 0, 0}, {12, 2, 2}, true, 0.1f);
  auto sheet = sheet_zone(0.0f, 1.0f, 0.1f);
  CableColliderScene s({far.get(), box.get()}), o({sheet.get()});
  struct Case {
    const CableScene* scene;
    P3 p, move;
  } cases[] = {
      {&s.scene, {1, 1, 1}, {0, 0, 0}},        // deep enough
      {&s.scene, {1, 1.9f, 1}, {0, -0.1f, 0}}, // shallow: to depth 0.2
      {&s.scene, {1, 2.5f, 1}, {0, -0.7f, 0}}, // outside: in to depth 0.2
      {&o.scene, {0, 1, 0}, {0, 0, 0}},        // over the sheet
      {&o.scene, {3, 0.5f, 0}, {-2.1f, 0, 0}}, // back over it, margin past its edge
  };
  for (const Case& k : cases) {
    float v[3];
    CableBuilder_zone_pull(k.scene, k.p.data(), 0.1f, v);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(v[c], k.move[c], 2e-6) << k.p[0] << " " << k.p[1];
  }
}

// The upper concave envelope by brute force: at each position the largest
// interpolation over every pair of points around it.
std::vector<float> brute_envelope(const std::vector<float>& s, std::vector<float> v, bool closed) {
  const size_t n = v.size();
  v[0] = 0.0f;
  if (closed) {
    float top = v[0];
    for (float x : v) top = std::max(top, x);
    v[n - 1] = top;
  } else {
    v[n - 1] = 0.0f;
  }
  std::vector<float> out(n, 0.0f);
  for (size_t i = 0; i < n; ++i) {
    double best = v[i];
    for (size_t a = 0; a <= i; ++a)
      for (size_t b = i; b < n; ++b) {
        if (s[b] == s[a]) continue;
        const double t = (double(s[i]) - s[a]) / (double(s[b]) - s[a]);
        best = std::max(best, v[a] + t * (double(v[b]) - v[a]));
      }
    out[i] = float(best);
  }
  return out;
}

TEST(CableColliderZones, UpperEnvelopeEqualsTheBruteForceUpperHull) {
  std::mt19937 rng(162);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int trial = 0; trial < 400; ++trial) {
    const uint32_t n = 2 + rng() % 60;
    const bool closed = trial % 2 == 1;
    std::vector<float> s(n), v(n);
    float at = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
      at += 0.001f + u(rng) * (trial % 5 == 0 ? 0.01f : 1.0f);
      s[i] = at;
      v[i] = trial % 3 == 0 ? (u(rng) < 0.7f ? 0.0f : u(rng)) : u(rng) * 2.0f;
    }
    const std::vector<float> want = brute_envelope(s, v, closed);
    std::vector<uint32_t> scratch(n);
    CableBuilder_upper_envelope(s.data(), v.data(), n, closed ? 1 : 0, scratch.data());
    for (uint32_t i = 0; i < n; ++i) ASSERT_NEAR(v[i], want[i], 2e-5f * (1 + want[i])) << trial << " " << i;
  }
  // One value: the envelope of a single point is 0.
  float s1 = 0.0f, v1 = 5.0f;
  uint32_t k;
  CableBuilder_upper_envelope(&s1, &v1, 1, 0, &k);
  EXPECT_EQ(v1, 0.0f);
}

struct Line {
  std::vector<float> x, y, z;
  uint32_t n() const { return uint32_t(x.size()); }
  std::vector<float> bytes() const {
    std::vector<float> b(x);
    b.insert(b.end(), y.begin(), y.end());
    b.insert(b.end(), z.begin(), z.end());
    return b;
  }
};

// n points from a to b, lifted by `bulge` x sin(pi t) along y.
Line arc_line(P3 a, P3 b, uint32_t n, float bulge) {
  Line l;
  for (uint32_t i = 0; i < n; ++i) {
    const float t = float(i) / float(n - 1);
    l.x.push_back(a[0] + (b[0] - a[0]) * t);
    l.y.push_back(a[1] + (b[1] - a[1]) * t + bulge * std::sin(float(M_PI) * t));
    l.z.push_back(a[2] + (b[2] - a[2]) * t);
  }
  return l;
}

TEST(CableColliderZones, PullCostSamplesEveryStrideFromTheSecondPoint) {
  // One point of a straight route lies outside the zone; the cost sees it
  // only when its index is 1 + a multiple of the stride (stride 1 for 48
  // points, 96 / 24 = 4 for 96).
  auto zone = box_collider(kCableColliderZone, {0, 0, 0}, {10, 2, 2});
  CableColliderScene s({zone.get()});
  struct Case {
    uint32_t n, stride, out;
    bool seen;
  } cases[] = {{48, 1, 6, true}, {96, 4, 5, true}, {96, 4, 6, false}, {96, 4, 93, true}, {96, 4, 94, false}};
  for (const Case& k : cases) {
    Line l = arc_line({0.5f, 1, 1}, {9.5f, 1, 1}, k.n, 0.0f);
    l.y[k.out] = 3.0f;  // 1 above the top
    std::vector<float> arc(k.n, 0.0f);
    for (uint32_t i = 1; i < k.n; ++i)
      arc[i] = arc[i - 1] + std::hypot(l.x[i] - l.x[i - 1], l.y[i] - l.y[i - 1], l.z[i] - l.z[i - 1]);
    const float cost = CableBuilder_zone_pull_cost(&s.scene, 0.05f, l.x.data(), l.y.data(), l.z.data(), arc.data(),
                                                   k.n, k.stride, 1.0f);
    // Outside by 1: the pull is 1 + margin 0 + x 0.05 long.
    EXPECT_NEAR(cost, k.seen ? 1.05f * 1.05f : 0.0f, 1e-4) << k.n << " " << k.out;
    // At blend 0 the samples are chord points, all inside.
    EXPECT_EQ(CableBuilder_zone_pull_cost(&s.scene, 0.05f, l.x.data(), l.y.data(), l.z.data(), arc.data(), k.n,
                                          k.stride, 0.0f),
              0.0f);
  }
}

TEST(CableColliderZones, PullIntoZonesBringsARouteBackInside) {
  auto zone = box_collider(kCableColliderZone, {0, 0, 0}, {4, 2, 2});
  CableColliderScene s({zone.get()});
  const float x = 0.05f;
  for (uint32_t n : {20u, 48u, 96u, 200u}) {
    Line l = arc_line({0.5f, 1, 1}, {3.5f, 1, 1}, n, 2.0f);  // bulges 1 above the top
    const Line before = l;
    ASSERT_EQ(CableBuilder_pull_into_zones(&s.scene, x, l.x.data(), l.y.data(), l.z.data(), n, 0), 1) << n;
    EXPECT_EQ(l.x.front(), before.x.front());
    EXPECT_EQ(l.y.back(), before.y.back());
    for (uint32_t i = 0; i < n; ++i) {
      const float p[3] = {l.x[i], l.y[i], l.z[i]};
      EXPECT_EQ(CableBuilder_point_in_zone(&s.scene, p, x, nullptr), 1) << n << " " << i;
    }
  }
  // Already inside and deep: nothing to do.
  Line flat = arc_line({0.5f, 1, 1}, {3.5f, 1, 1}, 30, 0.2f);
  const std::vector<float> flat_bytes = flat.bytes();
  EXPECT_EQ(CableBuilder_pull_into_zones(&s.scene, x, flat.x.data(), flat.y.data(), flat.z.data(), 30, 0), 0);
  EXPECT_EQ(flat.bytes(), flat_bytes);
}

TEST(CableColliderZones, PullIntoZonesLeavesRoutesWithAnEndOutside) {
  auto zone = box_collider(kCableColliderZone, {0, 0, 0}, {4, 2, 2});
  CableColliderScene s({zone.get()});
  struct Case {
    P3 a, b;
    int closed;
  } cases[] = {{{-1, 1, 1}, {3.5f, 1, 1}, 0}, {{0.5f, 1, 1}, {5, 1, 1}, 0}, {{-1, 1, 1}, {3, 1, 1}, 1}};
  for (const Case& k : cases) {
    Line l = arc_line(k.a, k.b, 30, 2.0f);
    const std::vector<float> before = l.bytes();
    EXPECT_EQ(CableBuilder_pull_into_zones(&s.scene, 0.05f, l.x.data(), l.y.data(), l.z.data(), 30, k.closed), 0);
    EXPECT_EQ(l.bytes(), before);
  }
  // Two points, no scene, no zone with a mesh: unchanged.
  Line two = arc_line({0.5f, 1, 1}, {3.5f, 1, 1}, 2, 0.0f);
  EXPECT_EQ(CableBuilder_pull_into_zones(&s.scene, 0.05f, two.x.data(), two.y.data(), two.z.data(), 2, 0), 0);
  Line l = arc_line({0.5f, 1, 1}, {3.5f, 1, 1}, 30, 2.0f);
  EXPECT_EQ(CableBuilder_pull_into_zones(nullptr, 0.05f, l.x.data(), l.y.data(), l.z.data(), 30, 0), 0);
  auto obstacle = box_collider(kCableColliderObstacle, {0, 0, 0}, {4, 2, 2});
  CableColliderScene o({obstacle.get()});
  EXPECT_EQ(CableBuilder_pull_into_zones(&o.scene, 0.05f, l.x.data(), l.y.data(), l.z.data(), 30, 0), 0);
}

TEST(CableColliderZones, PullIntoZonesBendsAClosedLoopIn) {
  // A closed ring round the zone's middle, one side poking out: the
  // envelope rounds move the outside points in and keep the first.
  auto zone = box_collider(kCableColliderZone, {-2, -2, -2}, {2, 2, 2});
  CableColliderScene s({zone.get()});
  Line l;
  const uint32_t n = 64;
  for (uint32_t i = 0; i < n; ++i) {
    const float a = 2.0f * float(M_PI) * float(i) / float(n);
    const float r = 1.2f + 1.6f * std::pow(std::max(0.0f, std::cos(a - float(M_PI))), 4.0f);
    l.x.push_back(r * std::cos(a));
    l.y.push_back(0.0f);
    l.z.push_back(r * std::sin(a));
  }
  auto outside = [&](const Line& q) {
    float worst = 0.0f;
    for (uint32_t i = 0; i < n; ++i) worst = std::max(worst, std::fabs(q.x[i]) - 2.0f);
    return worst;
  };
  const Line before = l;
  ASSERT_GT(outside(l), 0.7f);
  ASSERT_EQ(CableBuilder_pull_into_zones(&s.scene, 0.05f, l.x.data(), l.y.data(), l.z.data(), n, 1), 1);
  EXPECT_EQ(l.x[0], before.x[0]);
  EXPECT_EQ(l.z[0], before.z[0]);
  EXPECT_GE(l.x[n / 2] - before.x[n / 2], 0.8f);  // the farthest point comes in
}

// A batch of straight cables along x, one per row of points.
struct Batch {
  CableBatch b{};
  Batch(const std::vector<std::vector<P3>>& cables, float radius) {
    std::vector<uint32_t> counts;
    for (const auto& c : cables) counts.push_back(uint32_t(c.size()));
    EXPECT_EQ(CableBuilder_batch_alloc(&b, counts.size(), counts.data()), 1);
    uint64_t k = 0;
    for (const auto& c : cables)
      for (const P3& p : c) b.x[k] = p[0], b.y[k] = p[1], b.z[k] = p[2], b.radius[k++] = radius;
  }
  ~Batch() { CableBuilder_batch_free(&b); }
  float* at(float* a, uint32_t cable, uint32_t i) { return a + b.point_offsets[cable] + i; }
};

std::vector<P3> row(uint32_t n, float y = 0.0f) {
  std::vector<P3> r;
  for (uint32_t i = 0; i < n; ++i) r.push_back({0.5f + float(i), y, 0.0f});
  return r;
}

TEST(CableColliderZones, RefusedScratchOrCountsLeaveEverythingAsItWas) {
  auto zone = box_collider(kCableColliderZone, {0, 0, 0}, {4, 2, 2});
  CableColliderScene s({zone.get()});
  // Past 160 points the pull needs heap scratch.
  for (uint32_t n : {160u, 161u}) {
    Line l = arc_line({0.5f, 1, 1}, {3.5f, 1, 1}, n, 2.0f);
    const std::vector<float> before = l.bytes();
    test::HeapFailScope refuse(1);
    const int32_t r = CableBuilder_pull_into_zones(&s.scene, 0.05f, l.x.data(), l.y.data(), l.z.data(), n, 0);
    EXPECT_EQ(refuse.refused(), n > 160) << n;
    if (n > 160) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(l.bytes(), before);
    } else {
      EXPECT_EQ(r, 1);
    }
  }
  // The batch pass fails only when it cannot make the result counts.
  Batch b({{{0.5f, 1, 1}, {1.5f, 1, 1}, {9.5f, 1, 1}}}, 0.01f);
  const std::vector<float> x(b.b.x, b.b.x + 3);
  {
    test::HeapFailScope refuse(1);
    EXPECT_EQ(CableBuilder_batch_resolve_colliders(&s.scene, &b.b, nullptr), 0);
  }
  EXPECT_EQ(b.b.used_points, nullptr);
  EXPECT_EQ(std::vector<float>(b.b.x, b.b.x + 3), x);
  EXPECT_EQ(CableBuilder_batch_resolve_colliders(&s.scene, &b.b, nullptr), 1);
  EXPECT_EQ(b.b.used_points[0], 0u);  // no pinned point bounds the stretch before 9.5
}

TEST(CableColliderZones, BatchKeepsTheLongestPinnedStretchInsideZones) {
  // Zones hold x in [0, 4] and [6, 12]; points 4 and 5 lie between them.
  auto left = box_collider(kCableColliderZone, {0, -1, -1}, {4, 1, 1});
  auto right = box_collider(kCableColliderZone, {6, -1, -1}, {12, 1, 1});
  CableColliderScene s({left.get(), right.get()});
  Batch b({row(12), row(12), row(4), row(12)}, 0.01f);
  // Cable 0: pins at 2 and 7; the right stretch [7, 12) wins.
  *b.at(b.b.pin, 0, 2) = 1.0f;
  *b.at(b.b.pin, 0, 7) = 1.0f;
  // Cable 1: no pins: both stretches trim to nothing.
  // Cable 2: wholly inside the left zone: all four points stay.
  // Cable 3: pins at 3 and 6: [0, 4) and [6, 12) tie at... 4 and 6 points:
  // the right one is longer.
  *b.at(b.b.pin, 3, 3) = 1.0f;
  *b.at(b.b.pin, 3, 6) = 1.0f;
  ASSERT_EQ(CableBuilder_batch_resolve_colliders(&s.scene, &b.b, nullptr), 1);
  ASSERT_NE(b.b.used_points, nullptr);
  EXPECT_EQ(b.b.used_points[0], 5u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(*b.at(b.b.x, 0, i), 0.5f + float(7 + i));
  EXPECT_EQ(*b.at(b.b.pin, 0, 0), 1.0f);  // the pins move with the points
  EXPECT_EQ(b.b.used_points[1], 0u);
  EXPECT_EQ(b.b.used_points[2], 4u);
  EXPECT_EQ(b.b.used_points[3], 6u);
  EXPECT_EQ(*b.at(b.b.x, 3, 0), 6.5f);
}

TEST(CableColliderZones, BatchPinMaskReplacesThePinValues) {
  auto left = box_collider(kCableColliderZone, {0, -1, -1}, {4, 1, 1});
  auto right = box_collider(kCableColliderZone, {6, -1, -1}, {12, 1, 1});
  CableColliderScene s({left.get(), right.get()});
  Batch b({row(12)}, 0.01f);
  std::vector<uint8_t> mask(12, 0);
  mask[2] = 4, mask[7] = 1;
  *b.at(b.b.pin, 0, 5) = 1.0f;  // ignored with a mask
  ASSERT_EQ(CableBuilder_batch_resolve_colliders(&s.scene, &b.b, mask.data()), 1);
  EXPECT_EQ(b.b.used_points[0], 5u);
  EXPECT_EQ(b.b.x[0], 7.5f);
}

TEST(CableColliderZones, BatchEndsCablesAtCutters) {
  // A solid cutter round x = 2.5 and an open one (a sheet) round x = 7.5.
  auto cutter = box_collider(kCableColliderCutter, {2.2f, -1, -1}, {2.8f, 1, 1});
  CableColliderScene s({cutter.get()});
  Batch b({row(6), row(6, 5.0f), row(2)}, 0.01f);
  ASSERT_EQ(CableBuilder_batch_resolve_colliders(&s.scene, &b.b, nullptr), 1);
  EXPECT_EQ(b.b.used_points[0], 2u);  // enters at its third point
  EXPECT_EQ(b.b.used_points[1], 6u);  // passes above it
  EXPECT_EQ(b.b.used_points[2], 2u);
  // The margin reaches: 0.25 off the cutter's face with margin 0.3 cuts.
  auto reach = box_collider(kCableColliderCutter, {2.75f, -1, -1}, {3.0f, 1, 1}, true, 0.3f);
  CableColliderScene r({reach.get()});
  Batch c({row(6)}, 0.01f);
  ASSERT_EQ(CableBuilder_batch_resolve_colliders(&r.scene, &c.b, nullptr), 1);
  EXPECT_EQ(c.b.used_points[0], 2u);
  auto sheet = std::make_unique<CableTestCollider>();
  sheet->mesh.triangle({7.5f, -1, -1}, {7.5f, 1, -1}, {7.5f, 1, 1});
  sheet->mesh.triangle({7.5f, -1, -1}, {7.5f, 1, 1}, {7.5f, -1, 1});
  sheet->finish(kCableColliderCutter, false, 0.05f, 1.0f);
  CableColliderScene o({sheet.get()});
  Batch d({row(12), row(12, 0.0f)}, 0.01f);
  for (uint32_t i = 0; i < 12; ++i) *d.at(d.b.x, 1, i) += 0.2f;  // 0.3 off the sheet at best
  ASSERT_EQ(CableBuilder_batch_resolve_colliders(&o.scene, &d.b, nullptr), 1);
  EXPECT_EQ(d.b.used_points[0], 7u);  // 7.5 itself touches it
  EXPECT_EQ(d.b.used_points[1], 12u);
}

TEST(CableColliderZones, BatchPushesPointsOffMagnetsAboveTheGround) {
  auto magnet = box_collider(kCableColliderMagnet, {0, 0, 0}, {1, 1, 1}, true, 0.0f, 1.0f);
  const float r = 0.05f;
  Batch b({{{0.5f, 1.005f, 0.5f}, {0.5f, 0.97f, 0.5f}, {0.5f, 1.2f, 0.5f}, {0.5f, 1.08f, 0.5f}}}, r);
  CableColliderScene s({magnet.get()});
  ASSERT_EQ(CableBuilder_batch_resolve_colliders(&s.scene, &b.b, nullptr), 1);
  EXPECT_NEAR(b.b.y[0], 1.0f + 1.02f * r, 1e-6);  // touching: out along the offset
  EXPECT_NEAR(b.b.y[1], 1.0f + 1.02f * r, 1e-6);  // behind: out along the normal
  EXPECT_EQ(b.b.y[2], 1.2f);                      // beyond 2 r
  EXPECT_EQ(b.b.y[3], 1.08f);                     // within 2 r but not touching
  EXPECT_EQ(b.b.used_points[0], 4u);
  // The ground at 1.5: landing at 1.051 is below 1.5 + 0.9 r, so nothing moves.
  Batch g({{{0.5f, 1.005f, 0.5f}}}, r);
  CableColliderScene on({magnet.get()}, true, 1.5f);
  ASSERT_EQ(CableBuilder_batch_resolve_colliders(&on.scene, &g.b, nullptr), 1);
  EXPECT_EQ(g.b.y[0], 1.005f);
}

TEST(CableColliderZones, BatchWithoutActingCollidersIsLeftAlone) {
  auto obstacle = box_collider(kCableColliderObstacle, {0, 0, 0}, {1, 1, 1});
  CableColliderScene o({obstacle.get()});
  CableScene empty;
  CableScene_init(&empty);
  for (const CableScene* s : std::vector<const CableScene*>{&o.scene, &empty, nullptr}) {
    Batch b({row(4)}, 0.01f);
    EXPECT_EQ(CableBuilder_batch_resolve_colliders(s, &b.b, nullptr), 1);
    EXPECT_EQ(b.b.used_points, nullptr);
  }
  Batch none({}, 0.01f);
  EXPECT_EQ(CableBuilder_batch_resolve_colliders(&o.scene, &none.b, nullptr), 1);
}

TEST(CableColliderZones, BatchResolveIsTheSameAtAnyWorkerCount) {
  auto zone = box_collider(kCableColliderZone, {-5, -5, -5}, {5, 5, 5});
  auto hole = box_collider(kCableColliderZone, {6, -5, -5}, {9, 5, 5});
  auto cutter = box_collider(kCableColliderCutter, {-1, -1, -1}, {1, 1, 1});
  auto magnet = box_collider(kCableColliderMagnet, {2, -2, 2}, {4, 0, 4}, true, 0.0f, 1.0f);
  CableColliderScene s({zone.get(), hole.get(), cutter.get(), magnet.get()});
  auto run = [&](int serial) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-6.0f, 10.0f);
    std::vector<std::vector<P3>> cables;
    for (int c = 0; c < 600; ++c) {
      const P3 a{u(rng), u(rng) * 0.5f, u(rng) * 0.5f}, b{u(rng), u(rng) * 0.5f, u(rng) * 0.5f};
      std::vector<P3> pts;
      const uint32_t n = 3 + rng() % 40;
      for (uint32_t i = 0; i < n; ++i) {
        const float t = float(i) / float(n - 1);
        pts.push_back({a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t});
      }
      cables.push_back(pts);
    }
    Batch b(cables, 0.08f);
    for (uint64_t k = 0; k < b.b.point_count; ++k) b.b.pin[k] = (k % 5 == 0) ? 1.0f : 0.0f;
    const int32_t prev = Parallel_set_serial(serial);
    EXPECT_EQ(CableBuilder_batch_resolve_colliders(&s.scene, &b.b, nullptr), 1);
    Parallel_set_serial(prev);
    std::vector<float> out;
    for (float* a : {b.b.x, b.b.y, b.b.z, b.b.radius, b.b.pin}) out.insert(out.end(), a, a + b.b.point_count);
    for (uint64_t c = 0; c < b.b.cable_count; ++c) out.push_back(float(b.b.used_points[c]));
    return out;
  };
  const std::vector<float> serial = run(1), pooled = run(0);
  ASSERT_EQ(serial.size(), pooled.size());
  EXPECT_EQ(0, std::memcmp(serial.data(), pooled.data(), serial.size() * sizeof(float)));
}

TEST(CableColliderZones, RelaxKeepsARopeOutOfAnObstaclesClearance) {
  // A rope hung over an obstacle box: with mode 2 it relaxes only because
  // the obstacle is near, and every point ends outside R' of the box.
  auto box = box_collider(kCableColliderObstacle, {-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f}, true, 0.05f, 1.0f);
  box->add_grid(box_sdf({-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f}), 0.02f, 0.5f);
  for (int grid = 0; grid < 2; ++grid) {
    CableColliderScene s({box.get()});
    if (!grid) s.list[0].grid = nullptr;
    const float radius = 0.02f, up[3] = {0, 1, 0};
    // 0.06 over the top: its box meets the obstacle grown by 0.07 and it lies
    // within 2 X (X = 0.05) of the clearance, so it relaxes.
    Line l = arc_line({-1.5f, 1.06f, 0}, {1.5f, 1.06f, 0}, 61, 0.0f);
    ASSERT_EQ(CableBuilder_relax(&s.scene, up, radius, l.x.data(), l.y.data(), l.z.data(), l.n(), 0, nullptr, 2,
                                 nullptr, 0),
              1)
        << grid;
    const auto sdf = box_sdf({-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f});
    double nearest = 1e9;
    for (uint32_t i = 0; i < l.n(); ++i) nearest = std::min(nearest, sdf(l.x[i], l.y[i], l.z[i]));
    EXPECT_GT(nearest, 0.05 - 0.01) << grid;  // R' = margin x strength
    EXPECT_LT(nearest, 0.2) << grid;          // it rests on the box
    // Far from the obstacle with mode 2: nothing is done.
    Line far = arc_line({-1.5f, 9.0f, 0}, {1.5f, 9.0f, 0}, 61, 0.0f);
    const std::vector<float> before = far.bytes();
    EXPECT_EQ(CableBuilder_relax(&s.scene, up, radius, far.x.data(), far.y.data(), far.z.data(), far.n(), 0,
                                 nullptr, 2, nullptr, 0),
              0);
    EXPECT_EQ(far.bytes(), before);
  }
}

TEST(CableColliderZones, CablesOnTheGroundEndAtACutter) {
  // The cables line heaps cables on the ground round the origin; a cutter
  // over the half x > 0 ends each cable where it enters (those that start
  // in it vanish), so no emitted point lies within a radius of it.
  CablesSectionSettings s;
  CableCables_settings_init(&s);
  s.on = 4;
  s.collide = 0;
  s.count = 60;
  auto run = [&](const CableScene* scene, uint64_t* points) {
    Curves c;
    Curves_init(&c);
    EXPECT_EQ(CableBuilder_cable_attrs_ensure(&c), 1);
    EXPECT_EQ(CableBuilder_lay_cables_on_surfaces(&c, &s, scene), 1);
    *points = c.positions.count;
    double nearest = 1e9;
    const auto sdf = box_sdf({0, -10, -100}, {100, 10, 100});
    for (uint64_t k = 0; k < c.positions.count; ++k) {
      const float r = k < c.radius.count ? c.radius.data[k] : 0.01f;
      nearest = std::min(nearest, sdf(c.positions.x.data[k], c.positions.y.data[k], c.positions.z.data[k]) - r);
    }
    Curves_free(&c);
    return nearest;
  };
  CableScene plain;
  CableScene_init(&plain);
  uint64_t all = 0, kept = 0;
  EXPECT_LT(run(&plain, &all), 0.0);  // some cables cross x = 0 without it
  auto cutter = box_collider(kCableColliderCutter, {0, -10, -100}, {100, 10, 100});
  CableColliderScene cut({cutter.get()});
  EXPECT_GE(run(&cut.scene, &kept), -1e-6);
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, all);
}

}  // namespace
}  // namespace brim
