// The collide-tails pass: what leaves the curves alone (colliders, no
// curve on the layer), the points no step may move (pinned, near a mesh,
// first and last under the kink smoothing, on the parent's axis), the push
// out of a parent against a closed form, the kink rule against a
// brute-force depth, hung tail points, the worker count and refused
// allocations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cables/collide_tails/cable_collide_tails.h"
#include "cables/support/cable_collider_fixture.h"
#include "cables/support/cable_scene_fixture.h"
#include "cables/support/cable_wrap_fixture.h"
#include "runtime/parallel/parallel.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {

using test::WrapSet;

std::vector<float> Positions(const Curves& c) {
  const uint64_t n = c.positions.count;
  std::vector<float> p(c.positions.x.data, c.positions.x.data + n);
  p.insert(p.end(), c.positions.y.data, c.positions.y.data + n);
  p.insert(p.end(), c.positions.z.data, c.positions.z.data + n);
  return p;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

std::array<float, 3> At(const WrapSet& s, int p) {
  return {s.c.positions.x.data[p], s.c.positions.y.data[p], s.c.positions.z.data[p]};
}

// Two cables on layer 1 crossing each other (and a sharp kink on one),
// over a base cable: every step of the pass would move something.
void Overlapping(WrapSet& s) {
  s.add({{-1, 0, 0}, {1, 0, 0}}, 0.02f);
  s.add({{-0.5f, 0.01f, 0}, {0, 0.01f, 0}, {0.5f, 0.01f, 0}}, 0.01f);
  s.add({{0, 0.015f, -0.5f}, {0, 0.3f, 0}, {0, 0.015f, 0.5f}}, 0.01f);
  CableAttrView a = s.attrs();
  a.layer[1] = a.layer[2] = 1;
  a.parent[1] = a.id[0];
}

TEST(CableCollideTails, CollidersOrNoCurveOnTheLayerLeaveEverythingAlone) {
  // The pass changes the set when allowed to; each case below changes
  // nothing and succeeds.
  {
    WrapSet s;
    Overlapping(s);
    const std::vector<float> before = Positions(s.c);
    ASSERT_EQ(CableWrap_collide_tails(&s.c, 1, nullptr), 1);
    EXPECT_FALSE(SameBits(Positions(s.c), before));
  }
  test::CableTestCollider collider;
  collider.mesh.box({3, 3, 3}, {4, 4, 4});
  collider.finish(kCableColliderObstacle, true, 0.1f, 1.0f);
  CableCollider meshless = collider.c;
  meshless.bvh = nullptr;
  struct Case {
    const char* what;
    int64_t layer;
    const CableCollider* collider;
    int64_t flags;  // given to both layer-1 cables
  };
  const Case cases[] = {{"an obstacle with a mesh", 1, &collider.c, 0},
                        {"no curve on layer 5", 5, nullptr, 0},
                        {"the layer's cables held fixed", 1, nullptr, kCableFlagRigid},
                        {"the layer's cables hidden", 1, nullptr, kCableFlagHidden}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WrapSet s;
    Overlapping(s);
    CableAttrView a = s.attrs();
    a.flags[1] = a.flags[2] = c.flags;
    CableScene scene;
    CableScene_init(&scene);
    scene.colliders = c.collider;
    scene.collider_count = c.collider ? 1 : 0;
    const std::vector<float> before = Positions(s.c);
    EXPECT_EQ(CableWrap_collide_tails(&s.c, c.layer, &scene), 1);
    EXPECT_TRUE(SameBits(Positions(s.c), before));
  }
  // A collider without a mesh does not stop the pass.
  WrapSet s;
  Overlapping(s);
  CableScene scene;
  CableScene_init(&scene);
  scene.colliders = &meshless;
  scene.collider_count = 1;
  const std::vector<float> before = Positions(s.c);
  EXPECT_EQ(CableWrap_collide_tails(&s.c, 1, &scene), 1);
  EXPECT_FALSE(SameBits(Positions(s.c), before));
  EXPECT_EQ(CableWrap_collide_tails(nullptr, 1, nullptr), 0);
}

// Each step on its own moves the middle point T of a three-point cable on
// layer 1: the separation (T sinks 0.01 into a crossing cable), the push
// out of the parent (T lies 0.01 off the parent's axis, reach 0.03) and the
// kink smoothing (T is the tip of a 90-degree turn). Pinned, or within
// 3 r + 0.01 of a mesh, T stays put through every step; a mesh just beyond
// that reach does not hold it.
TEST(CableCollideTails, PinnedPointsAndPointsNearAMeshNeverMove) {
  enum Step { kSeparation, kParent, kKink };
  enum Hold { kFree, kFarMesh, kPinned, kNearMesh };
  for (int step = kSeparation; step <= kKink; ++step)
    for (int hold = kFree; hold <= kNearMesh; ++hold) {
      SCOPED_TRACE("step " + std::to_string(step) + " hold " + std::to_string(hold));
      WrapSet s;
      if (step == kSeparation) s.add({{0, 0, -1}, {0, 0, 1}}, 0.01f);
      if (step == kParent) s.add({{-1, 0, 0}, {1, 0, 0}}, 0.02f);
      if (step == kKink)
        s.add({{-0.1f, 0, 0}, {0, 0.1f, 0}, {0.1f, 0, 0}}, 0.01f);
      else
        s.add({{-0.5f, 0.01f, 0}, {0, 0.01f, 0}, {0.5f, 0.01f, 0}}, 0.01f);
      CableAttrView a = s.attrs();
      a.layer[step == kKink ? 0 : 1] = 1;
      const int curve = step == kKink ? 0 : 1;
      const int T = s.c.offsets.data[curve] + 1;
      if (step == kParent) a.parent[1] = a.id[0];
      if (hold == kPinned) a.pin[T] = 0.5f;
      // T has radius 0.01: reach 0.04 to the box's underside.
      const std::array<float, 3> t = At(s, T);
      const float gap = hold == kNearMesh ? 0.035f : 0.05f;
      test::CableTestMesh m;
      m.box({t[0] - 0.05f, t[1] + gap, t[2] - 0.05f}, {t[0] + 0.05f, t[1] + gap + 0.1f, t[2] + 0.05f});
      test::CableTestScene with_mesh({&m});
      const bool mesh = hold == kFarMesh || hold == kNearMesh;
      ASSERT_EQ(CableWrap_collide_tails(&s.c, 1, mesh ? &with_mesh.scene : nullptr), 1);
      const bool held = hold == kPinned || hold == kNearMesh;
      if (held)
        EXPECT_EQ(At(s, T), t);
      else
        EXPECT_NE(At(s, T), t);
    }
}

TEST(CableCollideTails, FirstAndLastPointsAreNeverSmoothed) {
  // A zigzag of right-angle turns, every point free: the tips (odd points)
  // are smoothed, which straightens the even ones too; the ends stay.
  WrapSet s;
  std::vector<Vec3> zig;
  for (int i = 0; i < 9; ++i) zig.push_back(Vec3{0.05f * float(i), i % 2 ? 0.05f : 0.0f, 0});
  s.add(zig, 0.005f);
  s.attrs().layer[0] = 1;
  const std::array<float, 3> first = At(s, 0), last = At(s, 8);
  std::vector<std::array<float, 3>> inner;
  for (int i = 1; i < 8; ++i) inner.push_back(At(s, i));
  ASSERT_EQ(CableWrap_collide_tails(&s.c, 1, nullptr), 1);
  EXPECT_EQ(At(s, 0), first);
  EXPECT_EQ(At(s, 8), last);
  for (int i = 1; i < 8; i += 2) EXPECT_NE(At(s, i), inner[size_t(i - 1)]) << i;
}

// Nearest point of a polyline in double, with the linear radius there.
struct Nearest {
  double p[3], radius, distance;
};
Nearest BruteNearest(const std::vector<std::array<double, 3>>& line, const std::vector<double>& radii,
                     const double q[3]) {
  Nearest best{{0, 0, 0}, 0, 1e300};
  for (size_t j = 0; j + 1 < line.size(); ++j) {
    double d[3], w[3], dd = 0, dw = 0;
    for (int k = 0; k < 3; ++k) d[k] = line[j + 1][k] - line[j][k], w[k] = q[k] - line[j][k];
    for (int k = 0; k < 3; ++k) dd += d[k] * d[k], dw += d[k] * w[k];
    const double t = dd > 0 ? std::fmin(1.0, std::fmax(0.0, dw / dd)) : 0.0;
    double c[3], e = 0;
    for (int k = 0; k < 3; ++k) c[k] = line[j][k] + t * d[k], e += (q[k] - c[k]) * (q[k] - c[k]);
    e = std::sqrt(e);
    if (e < best.distance) best = {{c[0], c[1], c[2]}, radii[j] + t * (radii[j + 1] - radii[j]), e};
  }
  return best;
}

TEST(CableCollideTails, AChildLandsOnItsParentsSurface) {
  // A bent parent of growing radius and a child wandering through it: each
  // child point inside lands at rho + R from the parent's nearest point,
  // along the line from that point; the points outside stay.
  std::vector<std::array<double, 3>> parent;
  std::vector<double> radii;
  for (int i = 0; i < 6; ++i) {
    const double x = -0.5 + 0.2 * i;
    parent.push_back({x, 0.1 * x * x, 0.03 * std::sin(3.0 * x)});
    radii.push_back(0.02 + 0.004 * i);
  }
  const float rho = 0.008f;
  std::vector<Vec3> child;
  for (int i = 0; i < 11; ++i) {
    const float x = -0.45f + 0.09f * float(i);
    child.push_back(Vec3{x, 0.1f * x * x + 0.012f * std::cos(5.0f * x) + 0.01f, 0.03f * std::sin(3.0f * x) + 0.01f});
  }
  WrapSet s;
  {
    std::vector<Vec3> p;
    for (const auto& q : parent) p.push_back(Vec3{float(q[0]), float(q[1]), float(q[2])});
    s.add(p, 0.02f);
    for (int i = 0; i < 6; ++i) s.c.radius.data[i] = float(radii[size_t(i)]);
  }
  s.add(child, rho);
  CableAttrView a = s.attrs();
  a.layer[1] = 1;
  a.parent[1] = a.id[0];
  // The expectation from the positions as given (nothing else moves them;
  // checked below to turn by less than 45 degrees).
  std::vector<std::array<double, 3>> want;
  int inside = 0;
  for (const Vec3& c : child) {
    const double q[3] = {c.x, c.y, c.z};
    const Nearest n = BruteNearest(parent, radii, q);
    const double reach = rho + n.radius;
    if (n.distance < reach) {
      ++inside;
      std::array<double, 3> w;
      for (int k = 0; k < 3; ++k) w[k] = n.p[k] + (q[k] - n.p[k]) * reach / n.distance;
      want.push_back(w);
    } else {
      want.push_back({q[0], q[1], q[2]});
    }
  }
  ASSERT_GT(inside, 5);
  for (size_t j = 1; j + 1 < want.size(); ++j) {
    double u[3], v[3], uv = 0, uu = 0, vv = 0;
    for (int k = 0; k < 3; ++k) u[k] = want[j][k] - want[j - 1][k], v[k] = want[j + 1][k] - want[j][k];
    for (int k = 0; k < 3; ++k) uv += u[k] * v[k], uu += u[k] * u[k], vv += v[k] * v[k];
    ASSERT_GT(uv, 0.75 * std::sqrt(uu * vv)) << j;
  }
  ASSERT_EQ(CableWrap_collide_tails(&s.c, 1, nullptr), 1);
  for (int i = 0; i < 11; ++i) {
    const std::array<float, 3> got = At(s, 6 + i);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[size_t(k)], want[size_t(i)][size_t(k)], 2e-6) << i << " " << k;
  }
}

TEST(CableCollideTails, AChildPointOnItsParentsAxisIsNotPushed) {
  // The middle point on the axis has no direction out: it stays; 1e-6 off
  // the axis it is pushed to rho + R; the outer points at 0.01 go to 0.03.
  for (float off : {0.0f, 1e-6f}) {
    SCOPED_TRACE(off);
    WrapSet s;
    s.add({{-1, 0, 0}, {1, 0, 0}}, 0.02f);
    s.add({{-0.5f, 0.01f, 0}, {0, off, 0}, {0.5f, 0.01f, 0}}, 0.01f);
    CableAttrView a = s.attrs();
    a.layer[1] = 1;
    a.parent[1] = a.id[0];
    ASSERT_EQ(CableWrap_collide_tails(&s.c, 1, nullptr), 1);
    EXPECT_NEAR(At(s, 2)[1], 0.03f, 1e-6f);
    EXPECT_NEAR(At(s, 4)[1], 0.03f, 1e-6f);
    if (off == 0.0f)
      EXPECT_EQ(At(s, 3), (std::array<float, 3>{0, 0, 0}));
    else
      EXPECT_NEAR(At(s, 3)[1], 0.03f, 1e-6f);
  }
}

// Depth of a sphere at q among capsules of linearly varying radius, in
// double, over the segments of the other curves.
double BruteDepth(const Curves& c, int skip_curve, const double q[3], double r) {
  double depth = 0;
  for (uint64_t cu = 0; cu + 1 < c.offsets.count; ++cu) {
    if (int(cu) == skip_curve) continue;
    std::vector<std::array<double, 3>> line;
    std::vector<double> radii;
    for (int p = c.offsets.data[cu]; p < c.offsets.data[cu + 1]; ++p) {
      line.push_back({c.positions.x.data[p], c.positions.y.data[p], c.positions.z.data[p]});
      radii.push_back(c.radius.data[p]);
    }
    for (size_t j = 0; j + 1 < line.size(); ++j) {
      const Nearest n = BruteNearest({line[j], line[j + 1]}, {radii[j], radii[j + 1]}, q);
      depth = std::fmax(depth, n.radius + r - n.distance);
    }
  }
  return depth;
}

TEST(CableCollideTails, AKinkIsSmoothedUnlessItsMidpointSinksDeeper) {
  // The tip of a right-angle turn at (0, 0.1, 0) would go to the midpoint
  // (0, 0, 0), near a slanted cable at height h: it goes unless the
  // brute-force depth there passes the depth at the tip by 0.05 rho.
  const float rho = 0.01f;
  const float heights[] = {0.05f, 0.0205f, 0.0197f, 0.0193f, 0.016f, 0.0f, -0.012f};
  int moved = 0, stayed = 0;
  for (float h : heights) {
    SCOPED_TRACE(h);
    WrapSet s;
    s.add({{-0.1f, 0, 0}, {0, 0.1f, 0}, {0.1f, 0, 0}}, rho);
    s.add({{-0.6f, h, -0.8f}, {0.6f, h, 0.8f}}, 0.0098f);
    s.c.radius.data[4] = 0.0102f;
    CableAttrView a = s.attrs();
    a.layer[0] = 1;
    const double tip[3] = {0, 0.1, 0}, mid[3] = {0, 0, 0};
    const double here = BruteDepth(s.c, 0, tip, rho), there = BruteDepth(s.c, 0, mid, rho);
    const bool goes = !(there > here + 0.05 * rho);
    ASSERT_EQ(CableWrap_collide_tails(&s.c, 1, nullptr), 1);
    if (goes) {
      ++moved;
      EXPECT_EQ(At(s, 1), (std::array<float, 3>{0, 0, 0}));
    } else {
      ++stayed;
      EXPECT_EQ(At(s, 1), (std::array<float, 3>{0, 0.1f, 0}));
    }
  }
  EXPECT_GT(moved, 1);
  EXPECT_GT(stayed, 1);
}

TEST(CableCollideTails, AHungTailPointGoesToTheMidpointEvenIntoAnotherCable) {
  // The midpoint of the turn lies on a crossing cable's axis: a hung tail
  // point (pin within 0.01 of 0.25) moves there anyway, others stay.
  struct Case {
    float pin;
    bool moves;
  } cases[] = {{0.25f, true}, {0.245f, true}, {0.255f, true}, {0.23f, false}, {0.27f, false}, {0.0f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pin);
    WrapSet s;
    s.add({{-0.1f, 0, 0}, {0, 0.1f, 0}, {0.1f, 0, 0}}, 0.01f);
    s.add({{0, 0, -1}, {0, 0, 1}}, 0.01f);
    CableAttrView a = s.attrs();
    a.layer[0] = 1;
    a.pin[1] = c.pin;
    ASSERT_EQ(CableWrap_collide_tails(&s.c, 1, nullptr), 1);
    EXPECT_EQ(At(s, 1), c.moves ? (std::array<float, 3>{0, 0, 0}) : (std::array<float, 3>{0, 0.1f, 0}));
  }
}

// Children of six parents on layer 1: wavy runs through their parent and
// each other, zigzags, pinned and hung points.
void Tangle(WrapSet& s, int children) {
  for (int p = 0; p < 6; ++p) s.line({-1, 0, 0.05f * float(p)}, 21, 0.1f, 0.02f);
  for (int c = 0; c < children; ++c) {
    std::vector<Vec3> pts;
    const float z0 = 0.05f * float(c % 6), a = 0.37f * float(c);
    for (int i = 0; i < 40; ++i) {
      const float x = -0.95f + 0.045f * float(i);
      const float zig = (i % 5 == 2) ? 0.03f : 0.0f;
      pts.push_back(Vec3{x, 0.015f * std::sin(4.0f * x + a) + zig, z0 + 0.02f * std::cos(3.0f * x + a)});
    }
    s.add(pts, 0.006f + 0.001f * float(c % 5));
  }
  CableAttrView a = s.attrs();
  for (int c = 0; c < children; ++c) {
    a.layer[6 + c] = 1;
    a.parent[6 + c] = a.id[c % 6];
    const int first = s.c.offsets.data[6 + c];
    a.pin[first] = 1.0f;
    for (int i = 30; i < 40; ++i) a.pin[first + i] = c % 3 ? 0.25f : 0.0f;
  }
}

TEST(CableCollideTails, WorkerCountLeavesThePassAlone) {
  std::vector<float> out[2];
  for (int serial = 0; serial < 2; ++serial) {
    WrapSet s;
    Tangle(s, 240);
    const int32_t before = Parallel_set_serial(serial);
    const int got = CableWrap_collide_tails(&s.c, 1, nullptr);
    Parallel_set_serial(before);
    ASSERT_EQ(got, 1);
    out[serial] = Positions(s.c);
  }
  EXPECT_TRUE(SameBits(out[0], out[1]));
  WrapSet s;
  Tangle(s, 240);
  EXPECT_FALSE(SameBits(out[0], Positions(s.c)));
}

TEST(CableCollideTails, ARefusedAllocationFailsTheCall) {
  // Every allocation the pass makes, refused in turn: the call returns 0
  // (ASan checks that nothing leaks); with none refused it succeeds.
  uint64_t n = 1;
  for (;; ++n) {
    WrapSet s;
    Tangle(s, 12);
    int got;
    bool refused;
    {
      test::HeapFailScope scope(n);
      got = CableWrap_collide_tails(&s.c, 1, nullptr);
      refused = scope.refused();
    }
    if (!refused) {
      EXPECT_EQ(got, 1);
      break;
    }
    EXPECT_EQ(got, 0) << n;
  }
  EXPECT_GT(n, 10u);
}

}  // namespace
}  // namespace brim
