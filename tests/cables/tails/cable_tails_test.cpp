// Hanging ends: which ends get a tail (a table of the cases that get none),
// the shape a hung tail takes against closed forms and brute-force
// distances (straight down in the air, flat on the ground, clear of its
// parent), the round limits, the storage limits, colliders, and the whole
// pass byte for byte at 1 and 15 workers, also when the two anchors of a
// curve cross.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "cables/support/cable_collider_fixture.h"
#include "cables/support/cable_wrap_fixture.h"
#include "cables/tails/cable_tails.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using test::WrapSet;

constexpr int64_t kLayer = 2;
constexpr int64_t kParentId = 100;
constexpr float kParentRadius = 0.02f;
constexpr float kChildRadius = 0.01f;
constexpr float kTop = 1.0f + kParentRadius + kChildRadius;  // a child resting on the parent

// A parent cable along x from 0 to 2 at height 1, and children added after.
struct TailSet : WrapSet {
  struct CurveAttrs {
    int64_t layer, id, parent, flags;
    float pin;
  };
  std::vector<CurveAttrs> entries;
  TailSet() {
    line(Vec3{0, 1, 0}, 41, 0.05f, kParentRadius);
    entries.push_back({1, kParentId, 0, 0, 1.0f});
  }
  void child(const std::vector<Vec3>& p, float radius = kChildRadius, int64_t parent = kParentId) {
    add(p, radius);
    entries.push_back({kLayer, 200 + int64_t(entries.size()), parent, 0, 1.0f});
  }
  // Attributes for every curve as listed; pins per point from its entry.
  void finish() {
    attrs();
    CableAttrView v{};
    ASSERT_EQ(CableBuilder_cable_attrs_get(&c, &v), 1);
    for (size_t k = 0; k < entries.size(); ++k) {
      v.layer[k] = entries[k].layer, v.id[k] = entries[k].id, v.parent[k] = entries[k].parent, v.flags[k] = entries[k].flags;
      for (int32_t p = c.offsets.data[k]; p < c.offsets.data[k + 1]; ++p) v.pin[p] = entries[k].pin;
    }
  }
  CableAttrView view() {
    CableAttrView v{};
    EXPECT_EQ(CableBuilder_cable_attrs_get(&c, &v), 1);
    return v;
  }
  Vec3 at(uint64_t p) const { return Vec3{c.positions.x.data[p], c.positions.y.data[p], c.positions.z.data[p]}; }
  uint64_t first(uint64_t k) const { return uint64_t(c.offsets.data[k]); }
  uint64_t end(uint64_t k) const { return uint64_t(c.offsets.data[k + 1]); }
};

// Points from a to b, n segments.
std::vector<Vec3> run_of(Vec3 a, Vec3 b, int n) {
  std::vector<Vec3> out;
  for (int i = 0; i <= n; ++i) {
    const float t = float(i) / float(n);
    out.push_back(Vec3{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t});
  }
  return out;
}
// A child on top of the parent from x = 0 to 1, with a start tail reaching
// `length` straight out along -x beyond the parent's end.
std::vector<Vec3> overhang(float length, int tail_points) {
  std::vector<Vec3> p = run_of(Vec3{-length, kTop, 0}, Vec3{0, kTop, 0}, tail_points);
  const std::vector<Vec3> rest = run_of(Vec3{0, kTop, 0}, Vec3{1, kTop, 0}, 20);
  p.insert(p.end(), rest.begin() + 1, rest.end());
  return p;
}

// A start tail of `points` segments `spacing` apart running down at 45
// degrees from an anchor just off the parent's end (the one point of it
// inside the rest cone), then the child along the parent's top.
std::vector<Vec3> slant(int points, float spacing) {
  const float d = spacing * float(points) * 0.70710678f;
  std::vector<Vec3> p = run_of(Vec3{-0.035f - d, kTop - d, 0}, Vec3{-0.035f, kTop, 0}, points);
  const std::vector<Vec3> rest = run_of(Vec3{0, kTop, 0}, Vec3{1, kTop, 0}, 20);
  p.insert(p.end(), rest.begin(), rest.end());
  return p;
}

std::vector<float> bytes_of(const Curves& c) {
  const uint64_t n = c.positions.count;
  std::vector<float> out(c.positions.x.data, c.positions.x.data + n);
  out.insert(out.end(), c.positions.y.data, c.positions.y.data + n);
  out.insert(out.end(), c.positions.z.data, c.positions.z.data + n);
  return out;
}
std::vector<float> pins_of(TailSet& s) {
  const CableAttrView v = s.view();
  return std::vector<float>(v.pin, v.pin + s.c.positions.count);
}

float distance_to_segment(Vec3 p, Vec3 a, Vec3 b) {
  const double ex = b.x - a.x, ey = b.y - a.y, ez = b.z - a.z;
  const double l2 = ex * ex + ey * ey + ez * ez;
  double t = l2 > 0 ? ((p.x - a.x) * ex + (p.y - a.y) * ey + (p.z - a.z) * ez) / l2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  const double dx = p.x - (a.x + t * ex), dy = p.y - (a.y + t * ey), dz = p.z - (a.z + t * ez);
  return float(std::sqrt(dx * dx + dy * dy + dz * dz));
}
// Brute force: the nearest of curve k's segments.
float distance_to_curve(const TailSet& s, uint64_t k, Vec3 p) {
  float best = 1e30f;
  for (uint64_t j = s.first(k); j + 1 < s.end(k); ++j) best = std::min(best, distance_to_segment(p, s.at(j), s.at(j + 1)));
  return best;
}

// The tail records of the last pass.
std::vector<CableTail> g_tails;
void keep_tails(const CableTail* t, uint64_t n) { g_tails.assign(t, t + n); }
struct TailsHook {
  TailsHook() {
    g_tails.clear();
    CableWrap_set_tails_hook(keep_tails);
  }
  ~TailsHook() { CableWrap_set_tails_hook(nullptr); }
};

std::vector<uint64_t> hung_points(TailSet& s) {
  std::vector<uint64_t> out;
  const std::vector<float> pin = pins_of(s);
  for (uint64_t p = 0; p < pin.size(); ++p)
    if (pin[p] == kCableTailHungPin) out.push_back(p);
  return out;
}

TEST(CableTails, AStraightTailHangsDownOffTheParentsEndAndStaysClearOfIt) {
  TailSet s;
  s.child(overhang(0.5f, 10));
  s.finish();
  const std::vector<float> before = bytes_of(s.c);
  TailsHook hook;
  ASSERT_EQ(CableWrap_hang_tails(&s.c, kLayer, nullptr), 1);
  // Densified at 1.5 r, the ten tail points become 40.
  const std::vector<uint64_t> hung = hung_points(s);
  ASSERT_FALSE(hung.empty());
  const uint64_t child = 1, fe = s.first(child);
  EXPECT_EQ(hung.front(), fe);
  const uint64_t anchor = hung.back() + 1;
  EXPECT_EQ(s.at(anchor).x, 0.0f);
  EXPECT_EQ(s.at(anchor).y, kTop);
  // The parent did not move.
  const uint64_t old_count = before.size() / 3;
  for (uint64_t p = s.first(0); p < s.end(0); ++p) {
    EXPECT_EQ(s.at(p).x, before[p]);
    EXPECT_EQ(s.at(p).y, before[old_count + p]);
    EXPECT_EQ(s.at(p).z, before[2 * old_count + p]);
  }
  // Inextensible: the free end is no farther than the tail length from the
  // anchor and hangs nearly straight below it.
  float length = 0.0f;
  for (uint64_t p = fe; p < anchor; ++p) {
    const Vec3 a = s.at(p), b = s.at(p + 1);
    length += std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
  }
  EXPECT_NEAR(length, 0.5f, 0.02f);
  const Vec3 free_end = s.at(fe);
  EXPECT_LT(free_end.y, kTop - 0.4f);
  EXPECT_GT(free_end.y, kTop - 0.5f - 1e-4f);
  EXPECT_LT(std::fabs(free_end.x), 0.1f);
  EXPECT_LT(std::fabs(free_end.z), 1e-5f);
  // Out of the parent: at least the two radii from its segments.
  for (uint64_t p : hung) EXPECT_GE(distance_to_curve(s, 0, s.at(p)), kParentRadius + kChildRadius - 1e-3f) << p;
  ASSERT_EQ(g_tails.size(), 4u);
  EXPECT_GE(g_tails[2].anchor, 0);
  EXPECT_EQ(g_tails[3].anchor, -1);
  EXPECT_EQ(g_tails[2].points, 40u);
}

// Ends that get no tail: the curve set comes back unchanged, pins included.
struct NoTailCase {
  const char* name;
  void (*make)(TailSet&);
  bool hangs;
};

// Points wound round the parent's axis (x) at distance kTop - 1, from
// angle a0 (0 is straight up) to a1, then along the top to x = 1.
std::vector<Vec3> wound(float a0, float a1, int n) {
  std::vector<Vec3> p;
  const float rr = kTop - 1.0f;
  for (int i = 0; i <= n; ++i) {
    const float a = a0 + (a1 - a0) * float(i) / float(n);
    p.push_back(Vec3{0.3f + 0.01f * float(i), 1.0f + rr * std::cos(a), rr * std::sin(a)});
  }
  const std::vector<Vec3> rest = run_of(Vec3{0.3f + 0.01f * float(n), kTop, 0}, Vec3{1.5f, kTop, 0}, 20);
  p.insert(p.end(), rest.begin() + 1, rest.end());
  return p;
}

TEST(CableTails, EndsThatGetNoTail) {
  const NoTailCase cases[] = {
      {"a tail for comparison", [](TailSet& s) { s.child(overhang(0.3f, 6)); }, true},
      {"a parent id no curve has", [](TailSet& s) { s.child(overhang(0.3f, 6), kChildRadius, 12345); }, false},
      {"a parent of selection 0",
       [](TailSet& s) {
         s.child(overhang(0.3f, 6));
         s.entries[0].flags = kCableFlagHidden;
       },
       false},
      {"two points", [](TailSet& s) { s.child({Vec3{-0.3f, kTop, 0}, Vec3{0.5f, kTop, 0}}); }, false},
      {"every point unpinned",
       [](TailSet& s) {
         s.child(overhang(0.3f, 6));
         s.entries[1].pin = 0.0f;
       },
       false},
      {"the end point already rests on top", [](TailSet& s) { s.child(run_of(Vec3{0.2f, kTop, 0}, Vec3{1.8f, kTop, 0}, 30)); },
       false},
      // From 0.9 rad off the top the walk turns 4.48 rad before it rests.
      {"wound 4.5 rad before resting", [](TailSet& s) { s.child(wound(0.9f, 2.0f * float(M_PI), 40)); }, false},
      // From 1.5 rad it turns 3.9 rad: a tail.
      {"wound 3.9 rad before resting", [](TailSet& s) { s.child(wound(1.5f, 2.0f * float(M_PI), 40)); }, true},
  };
  for (const NoTailCase& k : cases) {
    SCOPED_TRACE(k.name);
    TailSet s;
    k.make(s);
    s.finish();
    const std::vector<float> before = bytes_of(s.c), pins = pins_of(s);
    TailsHook hook;
    ASSERT_EQ(CableWrap_hang_tails(&s.c, kLayer, nullptr), 1);
    bool any = false;
    for (const CableTail& t : g_tails) any |= t.anchor >= 0;
    EXPECT_EQ(any, k.hangs);
    if (!k.hangs) {
      EXPECT_TRUE(bytes_of(s.c) == before);
      EXPECT_TRUE(pins_of(s) == pins);
    } else {
      EXPECT_FALSE(hung_points(s).empty());
    }
  }
}

// Colliders of the zone, obstacle and magnet kinds that carry a mesh stop
// the pass before it changes anything; mesh-less ones and cutters do not.
TEST(CableTails, AColliderWithAMeshLeavesEverythingAsItIs) {
  struct Case {
    uint32_t kind;
    bool mesh, hangs;
  } cases[] = {{kCableColliderZone, true, false},
               {kCableColliderObstacle, true, false},
               {kCableColliderMagnet, true, false},
               {kCableColliderObstacle, false, true},
               {kCableColliderCutter, true, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << k.kind << " mesh " << k.mesh);
    TailSet s;
    s.child(overhang(0.5f, 10));
    s.finish();
    auto col = test::box_collider(k.kind, {3, 0, -1}, {4, 1, 1});
    if (!k.mesh) col->c.bvh = nullptr;
    test::CableColliderScene scene({col.get()});
    const std::vector<float> before = bytes_of(s.c), pins = pins_of(s);
    EXPECT_EQ(CableWrap_hang_tails(&s.c, kLayer, &scene.scene), 1);
    EXPECT_EQ(bytes_of(s.c) == before && pins_of(s) == pins, !k.hangs);
  }
  EXPECT_EQ(CableWrap_hang_tails(nullptr, kLayer, nullptr), 0);
}

TEST(CableTails, ATailLandsFlatOnTheGroundAtItsRadius) {
  TailSet s;
  s.child(overhang(0.5f, 10));
  s.finish();
  CableScene scene;
  CableScene_init(&scene);
  scene.ground_on = 1;
  scene.ground_height = 0.8f;
  ASSERT_EQ(CableWrap_hang_tails(&s.c, kLayer, &scene), 1);
  const std::vector<uint64_t> hung = hung_points(s);
  ASSERT_FALSE(hung.empty());
  const float floor = scene.ground_height + kChildRadius;
  int flat = 0;
  for (uint64_t p : hung) {
    EXPECT_GE(s.at(p).y, floor - 1e-5f) << p;
    flat += s.at(p).y < floor + 1e-3f;
  }
  // 0.5 m of tail from 0.23 m above the floor: more than a third lies on
  // it, stretched out along -x the way the tail pointed.
  EXPECT_GT(flat, int(hung.size()) / 3);
  const Vec3 fe = s.at(s.first(1));
  EXPECT_NEAR(fe.y, floor, 1e-3f);
  EXPECT_LT(fe.x, -0.1f);
  EXPECT_LT(std::fabs(fe.z), 1e-4f);
}

// A start tail already hanging straight down from the curve's last point,
// which rests on the parent's end: no usable inner neighbour, so its first
// direction is straight down and nothing moves in round 0.
TEST(CableTails, AStraightDownTailEndsAfterOneRoundUnmoved) {
  TailSet s;
  s.child(run_of(Vec3{-0.035f, kTop - 0.5f, 0}, Vec3{-0.035f, kTop, 0}, 10));
  s.finish();
  const std::vector<float> before = bytes_of(s.c);
  TailsHook hook;
  ASSERT_EQ(CableWrap_hang_tails(&s.c, kLayer, nullptr), 1);
  ASSERT_EQ(g_tails.size(), 4u);
  const CableTail& t = g_tails[2];
  ASSERT_GE(t.anchor, 0);
  EXPECT_EQ(g_tails[3].anchor, -1);
  EXPECT_EQ(t.rounds, 1u);
  // F = max(4 x 0.0125, 0.5 / 8) = 0.0625; cap = ceil(2 x 0.5 / F) + 24.
  EXPECT_EQ(t.round_cap, 40u);
  EXPECT_NEAR(t.length, 0.5f, 1e-5f);
  // Densified at 0.015 (30 points more), the tail still hangs on its line.
  const std::vector<float> after = bytes_of(s.c);
  ASSERT_EQ(after.size(), before.size() + 3 * 30);
  for (uint64_t p = s.first(1); p < s.end(1); ++p) {
    EXPECT_NEAR(s.at(p).x, -0.035f, 1e-5f) << p;
    EXPECT_LT(std::fabs(s.at(p).z), 1e-6f) << p;
    if (p > s.first(1)) {
      EXPECT_GT(s.at(p).y, s.at(p - 1).y) << p;
    }
  }
  EXPECT_NEAR(s.at(s.first(1)).y, kTop - 0.5f, 1e-5f);
}

TEST(CableTails, AtailOfMoreThan512PointsStays) {
  for (int points : {512, 513}) {
    SCOPED_TRACE(points);
    TailSet s;
    // 0.002 apart, finer than the densify spacing: the tail keeps its points.
    s.child(slant(points, 0.002f));
    s.finish();
    const std::vector<float> before = bytes_of(s.c), pins = pins_of(s);
    TailsHook hook;
    ASSERT_EQ(CableWrap_hang_tails(&s.c, kLayer, nullptr), 1);
    ASSERT_GE(g_tails[2].anchor, 0);
    EXPECT_EQ(uint64_t(g_tails[2].anchor) - g_tails[2].free_end, uint64_t(points));
    // The tail's own points, free end to anchor (densifying the segment
    // past the anchor adds points after them).
    const bool stays = points > 512;
    const uint64_t old_count = before.size() / 3;
    const std::vector<float> pins_after = pins_of(s);
    bool same = true;
    for (uint64_t p = g_tails[2].free_end; p <= uint64_t(g_tails[2].anchor); ++p)
      same = same && s.at(p).x == before[p] && s.at(p).y == before[old_count + p] && pins_after[p] == pins[p];
    EXPECT_EQ(same, stays);
  }
}

TEST(CableTails, AChainThatWouldReach1024PointsHangsUndensified) {
  TailSet s;
  // One 20 m segment: densifying the span inserts its most points (256),
  // whose 0.078 m pieces the chain would cut in 6 again (1542 points).
  s.child(overhang(20.0f, 1));
  s.finish();
  TailsHook hook;
  ASSERT_EQ(CableWrap_hang_tails(&s.c, kLayer, nullptr), 1);
  const CableTail& t = g_tails[2];
  ASSERT_GE(t.anchor, 0);
  const uint32_t v = uint32_t(t.anchor) - t.free_end;
  EXPECT_EQ(v, 257u);
  EXPECT_EQ(t.points, v);
  // Written back chain point for listed point, segment lengths as they were
  // (the bend limit puts every point at its rest length), fallen.
  float length = 0.0f;
  for (uint64_t p = t.free_end; p < uint64_t(t.anchor); ++p) {
    const Vec3 a = s.at(p), b = s.at(p + 1);
    length += std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
  }
  EXPECT_NEAR(length, t.length, 1e-3f * t.length);
  EXPECT_LT(s.at(t.free_end).y, kTop - 10.0f);
  for (uint64_t p = t.free_end; p < uint64_t(t.anchor); ++p) EXPECT_EQ(pins_of(s)[p], kCableTailHungPin);
}

// A tangle of children over several parents at once: the whole pass is the
// same byte for byte serial and pooled.
void tangle(TailSet& s) {
  for (int k = 0; k < 24; ++k) {
    const float z = 0.004f * float(k % 5), lift = 0.021f * float(k % 3);
    const float len = 0.2f + 0.05f * float(k % 7);
    std::vector<Vec3> p = run_of(Vec3{-len, kTop + lift, z}, Vec3{0, kTop + lift, z}, 8 + k % 5);
    const std::vector<Vec3> mid = run_of(Vec3{0, kTop + lift, z}, Vec3{2, kTop + lift, z}, 20);
    p.insert(p.end(), mid.begin() + 1, mid.end());
    const std::vector<Vec3> tail = run_of(Vec3{2, kTop + lift, z}, Vec3{2 + len, kTop + lift - 0.1f, z}, 6 + k % 4);
    p.insert(p.end(), tail.begin() + 1, tail.end());
    s.child(p);
  }
}

// Hangs the finished set with the serial switch and rest hook given; its
// positions followed by its pins.
std::vector<float> hang_bytes(TailSet& s, int32_t serial, CableTailRestHook rest, const CableScene* scene) {
  CableWrap_set_tail_rest_hook(rest);
  const int32_t was = Parallel_set_serial(serial);
  EXPECT_EQ(CableWrap_hang_tails(&s.c, kLayer, scene), 1);
  Parallel_set_serial(was);
  CableWrap_set_tail_rest_hook(nullptr);
  std::vector<float> out = bytes_of(s.c);
  const std::vector<float> pins = pins_of(s);
  out.insert(out.end(), pins.begin(), pins.end());
  return out;
}

std::vector<float> hang_tangle(int32_t serial, CableTailRestHook rest, const CableScene* scene) {
  TailSet s;
  tangle(s);
  s.finish();
  return hang_bytes(s, serial, rest, scene);
}

// Every tail of the tangle ran at least one round and at most its cap, the
// cap being ceil(2 L / F) + 24 (at most 600) for the fall step
// F = max(4 max(L / h, 0.004), L / 8) over its h chain segments.
TEST(CableTails, RoundsStayWithinTheClosedFormCap) {
  TailSet s;
  tangle(s);
  s.finish();
  TailsHook hook;
  ASSERT_EQ(CableWrap_hang_tails(&s.c, kLayer, nullptr), 1);
  int tails = 0;
  for (const CableTail& t : g_tails) {
    if (t.anchor < 0) continue;
    ++tails;
    const double L = t.length, h = t.points;
    const double F = std::max(4.0 * std::max(L / h, 0.004), L / 8.0);
    const double wanted = std::ceil(2.0 * L / F);
    // Skip a quotient too close to an integer for float rounding to agree.
    if (std::fabs(2.0 * L / F - std::round(2.0 * L / F)) > 1e-3) {
      EXPECT_EQ(t.round_cap, uint32_t(std::min(wanted + 24.0, 600.0))) << t.curve;
    }
    EXPECT_GE(t.rounds, 1u);
    EXPECT_LE(t.rounds, t.round_cap);
  }
  EXPECT_GT(tails, 20);
}

TEST(CableTails, WorkerCountLeavesTheHungTailsAlone) {
  CableScene ground;
  CableScene_init(&ground);
  ground.ground_on = 1;
  ground.ground_height = 0.85f;
  for (const CableScene* scene : {static_cast<const CableScene*>(nullptr), static_cast<const CableScene*>(&ground)}) {
    const std::vector<float> serial = hang_tangle(1, nullptr, scene), pooled = hang_tangle(0, nullptr, scene);
    ASSERT_EQ(serial.size(), pooled.size());
    EXPECT_EQ(memcmp(serial.data(), pooled.data(), serial.size() * sizeof(float)), 0);
    TailSet s;
    tangle(s);
    s.finish();
    EXPECT_FALSE(bytes_of(s.c) == std::vector<float>(serial.begin(), serial.begin() + 3 * s.c.positions.count));
  }
}

// Child 1 (points 41 to 71) judged differently from each end: the start
// walk rests first at 41 + 25, the finish walk at 41 + 15, so the start
// anchor lies beyond the finish anchor and the two tails would share
// points 57 to 65.
int crossing_rests(uint64_t curve, uint64_t point, int32_t step, int) {
  if (curve != 1) return 0;
  return point == (step > 0 ? 41u + 25u : 41u + 15u);
}
// The same start walk; the finish end rests at once and has no tail.
int start_only_rests(uint64_t curve, uint64_t point, int32_t step, int) {
  if (curve != 1) return 0;
  return step > 0 ? point == 41u + 25u : 1;
}

std::vector<float> hang_overhang(int32_t serial, CableTailRestHook rest, std::vector<CableTail>* tails) {
  TailSet s;
  s.child(overhang(0.5f, 10));
  s.finish();
  TailsHook hook;
  std::vector<float> out = hang_bytes(s, serial, rest, nullptr);
  *tails = g_tails;
  return out;
}

TEST(CableTails, WorkerCountCrossingAnchorsHangTheCurveOnce) {
  std::vector<CableTail> tails[3];
  const std::vector<float> serial = hang_overhang(1, crossing_rests, &tails[0]);
  const std::vector<float> pooled = hang_overhang(0, crossing_rests, &tails[1]);
  const std::vector<float> once = hang_overhang(1, start_only_rests, &tails[2]);
  for (const auto& t : tails) {
    ASSERT_EQ(t.size(), 4u);
    EXPECT_GE(t[2].anchor, 0);
    EXPECT_EQ(t[3].anchor, -1);
  }
  ASSERT_EQ(serial.size(), pooled.size());
  EXPECT_EQ(memcmp(serial.data(), pooled.data(), serial.size() * sizeof(float)), 0);
  ASSERT_EQ(serial.size(), once.size());
  EXPECT_EQ(memcmp(serial.data(), once.data(), serial.size() * sizeof(float)), 0);
}

}  // namespace
}  // namespace brim

namespace brim {
namespace {

// Run in a process of its own with BRIM_CABLE_STATS set, and without it in
// the binary's own run. The tail of AStraightDownTailEndsAfterOneRoundUnmoved
// issues a closed-form count of queries: one round of 40 points, then
// 2 x 39 smoothing, 2 x 40 bend and 40 met-another queries.
TEST(CableTailsStats, TheLinesOfAPassWithOneTail) {
  const bool on = Os_env_is_set("BRIM_CABLE_STATS");
  TailSet s;
  s.child(run_of(Vec3{-0.035f, kTop - 0.5f, 0}, Vec3{-0.035f, kTop, 0}, 10));
  s.finish();
  testing::internal::CaptureStderr();
  ASSERT_EQ(CableWrap_hang_tails(&s.c, kLayer, nullptr), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  if (!on) {
    EXPECT_EQ(err, "");
    return;
  }
  const std::string n = "[0-9]+", ms = "[0-9]+\\.[0-9]{2}", ms1 = "[0-9]+\\.[0-9]";
  const std::string expected =
      "CABLE_ENDS pieces " + n + " entries, cells 0\\.080 m\n"
      "CABLE_ENDS tails " + n + " entries, cells 0\\.080 m\n"
      "CABLE_ENDS first round " + ms + " ms; 0 tails met another \\(found in " + ms + " ms\\) and hung again in " + ms +
      " ms\n"
      "CABLE_ENDS near meshes: 0 tails, 0 queries, 0\\.0 ms of work\n"
      "CABLE_ENDS fine points 40; queries in the rounds 40 \\(" + ms1 + " ms of work\\), in the finish 198\n"
      "CABLE_ENDS contact queries 238, entries visited " + n + " \\(" + ms1 + " a query\\)\n"
      "CABLE_ENDS hang work " + ms + " ms over all tails; slowest " + ms + " ms \\(40 points, 1 rounds, 0\\.50 m\\)\n"
      "CABLE_ENDS layer 2 tails 1 capped 0 most rounds 1; pieces and holds " + ms + ", densify " + ms + ", hang " + ms +
      " ms \\(pass " + ms + " ms\\)\n";
  EXPECT_TRUE(std::regex_match(err, std::regex(expected))) << err;
}

TEST(CableTailsStats, NothingToHangPrintsNothing) {
  TailSet s;
  s.finish();
  testing::internal::CaptureStderr();
  ASSERT_EQ(CableWrap_hang_tails(&s.c, kLayer, nullptr), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace brim
