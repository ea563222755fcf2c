// The pass's first contact search on its own against closed-form segment
// distances: every contact is within reach, deep overlaps are all found,
// thinner cables never stand as obstacles of thicker ones, and the search
// moves nothing and gives the same list on the pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "cables/attributes/cable_attributes.h"
#include "cables/collide/cable_collide.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using D3 = std::array<double, 3>;

// Closest distance between segments p0p1 and q0q1 (clamped closest points).
double segment_segment(const D3& p0, const D3& p1, const D3& q0, const D3& q1) {
  // Solves for the parameters s along p0p1 and t along q0q1 where the two carrying lines come
  // closest, then pulls them back into 0..1. Both segments need a length above zero, since a and e
  // are divisors.
  D3 d1, d2, r;
  for (int k = 0; k < 3; ++k) d1[k] = p1[k] - p0[k], d2[k] = q1[k] - q0[k], r[k] = p0[k] - q0[k];
  auto dot = [](const D3& a, const D3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  const double a = dot(d1, d1), e = dot(d2, d2), f = dot(d2, r), c = dot(d1, r), b = dot(d1, d2);
  const double den = a * e - b * b;
  // den is zero for parallel segments, where no single closest pair exists; s = 0 then serves, and
  // t follows from it.
  double s = den > 1e-30 ? std::clamp((b * f - c * e) / den, 0.0, 1.0) : 0.0;
  double t = (b * s + f) / e;
  // When t leaves 0..1 the closest point on q is one of its ends, so s is solved again for that
  // end; keeping the old s would overstate the distance.
  if (t < 0.0) {
    t = 0.0;
    s = std::clamp(-c / a, 0.0, 1.0);
  } else if (t > 1.0) {
    t = 1.0;
    s = std::clamp((b - c) / a, 0.0, 1.0);
  }
  double d = 0.0;
  for (int k = 0; k < 3; ++k) d += std::pow(p0[k] + d1[k] * s - (q0[k] + d2[k] * t), 2);
  return std::sqrt(d);
}

// Seventy straight cables of 20 points each: curves 0 to 39 are fixed, 40 to 69 move. The input
// keeps raw pointers into this object's own members, so a Scene must not be copied or have its
// vectors resized after construction.
struct Scene {
  Curves c;
  std::vector<uint8_t> fixed, kinds;
  std::vector<uint32_t> offsets, point_of;
  std::vector<float> x, y, z, r;
  CableCollidePassInput in{};
  Scene() {
    Curves_init(&c);
    // The fixed seed gives every Scene the same cables.
    std::mt19937 rng(159);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    IntArray_push(&c.offsets, 0);
    for (int i = 0; i < 70; ++i) {
      const bool moving = i >= 40;
      const float radius = moving ? 0.005f + 0.02f * u(rng) : 0.01f + 0.02f * u(rng);
      // Starts fill a slab only 0.1 high and directions are nearly flat, which makes the cables
      // cross and overlap.
      float p[3] = {1.5f * u(rng), 0.1f * u(rng), 1.5f * u(rng)};
      const float d[3] = {u(rng) - 0.5f, 0.1f * (u(rng) - 0.5f), u(rng) - 0.5f};
      const float dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      for (int k = 0; k < 20; ++k) {
        EXPECT_TRUE(VectorArray_push(&c.positions, Vec3{p[0], p[1], p[2]}));
        EXPECT_TRUE(FloatArray_push(&c.radius, radius));
        // Each step is 0.05 along the unit direction, so every segment has that length and none is
        // degenerate.
        for (int a = 0; a < 3; ++a) p[a] += 0.05f * d[a] / dl;
      }
      EXPECT_TRUE(IntArray_push(&c.offsets, int32_t(c.positions.count)));
      EXPECT_TRUE(IntArray_push(&c.closed, 0));
      fixed.push_back(moving ? 0 : 1);
    }
    EXPECT_EQ(CableBuilder_cable_attrs_ensure(&c), 1);
    offsets.push_back(0);
    for (uint64_t i = 0; i < fixed.size(); ++i) {
      // Only moving cables go into the packed arrays. point_of leads back to curve points: packed
      // point 0 is curve point 800, the start of curve 40.
      if (fixed[i]) continue;
      for (int32_t k = c.offsets.data[i]; k < c.offsets.data[i + 1]; ++k) {
        point_of.push_back(uint32_t(k));
        x.push_back(c.positions.x.data[k]);
        y.push_back(c.positions.y.data[k]);
        z.push_back(c.positions.z.data[k]);
        r.push_back(c.radius.data[k]);
        kinds.push_back(kCableCollideFree);
      }
      offsets.push_back(uint32_t(point_of.size()));
    }
    // The pointers are taken only now because push_back may reallocate the vectors.
    in.curves = &c;
    in.fixed = fixed.data();
    in.moving_count = offsets.size() - 1;
    in.moving_offsets = offsets.data();
    in.x = x.data();
    in.y = y.data();
    in.z = z.data();
    in.radius = r.data();
    in.kinds = kinds.data();
    in.stiffness = 8.0f;
    in.passes = 1;
  }
  ~Scene() { Curves_free(&c); }
  D3 at(uint32_t k) const { return {c.positions.x.data[k], c.positions.y.data[k], c.positions.z.data[k]}; }
  uint32_t curve_of(uint32_t k) const {
    // Counts the offsets not above k. For k = 805, the 41 offsets 0, 20, ..., 800 qualify, giving
    // curve 40.
    return uint32_t(std::upper_bound(c.offsets.data, c.offsets.data + c.offsets.count, int32_t(k)) - c.offsets.data) -
           1;
  }
  // Surface gap between the segments starting at curve points a and b.
  double gap(uint32_t a, uint32_t b) const {
    // Negative when the surfaces overlap. Both a and b must have a successor on their own curve.
    return segment_segment(at(a), at(a + 1), at(b), at(b + 1)) - double(c.radius.data[a]) - double(c.radius.data[b]);
  }
};

struct Pair {
  uint32_t moving, obstacle;  // curve points starting the segments
  bool operator<(const Pair& o) const { return moving != o.moving ? moving < o.moving : obstacle < o.obstacle; }
  bool operator==(const Pair& o) const { return moving == o.moving && obstacle == o.obstacle; }
};

// Runs the search with the given serial setting, restores the previous one and frees the list,
// which the caller owns.
std::vector<Pair> Contacts(const Scene& s, int32_t serial) {
  CableCollideContact* list = nullptr;
  uint64_t n = 0;
  const int32_t before = Parallel_set_serial(serial);
  EXPECT_EQ(CableCollide_first_contacts(&s.in, &list, &n), 1);
  Parallel_set_serial(before);
  std::vector<Pair> out;
  // The moving index is always a packed one, the obstacle index only when obstacle_moving is set;
  // both become curve points here so that they can be compared.
  for (uint64_t i = 0; i < n; ++i)
    out.push_back({s.point_of[list[i].moving], list[i].obstacle_moving ? s.point_of[list[i].obstacle] : list[i].obstacle});
  Heap_free(list);
  return out;
}

TEST(CableCollideContacts, WorkerCountContactsAgreeWithSegmentDistances) {
  const Scene s;
  const std::vector<float> before = s.x;
  const std::vector<Pair> got = Contacts(s, 1);
  EXPECT_EQ(s.x, before);  // nothing moved
  ASSERT_GT(got.size(), 10u);
  // Together with the next check this means strictly ascending pairs, without duplicates.
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
  for (const Pair& p : got) {
    const uint32_t cm = s.curve_of(p.moving), co = s.curve_of(p.obstacle);
    ASSERT_FALSE(s.fixed[cm]);
    EXPECT_NE(cm, co);
    const double rm = s.c.radius.data[p.moving], ro = s.c.radius.data[p.obstacle];
    // Within the sample's reach of the obstacle's surface.
    EXPECT_LE(s.gap(p.moving, p.obstacle), 0.5 * rm + 1e-4 + 1e-5) << p.moving << " " << p.obstacle;
    // A moving obstacle is the thicker cable (ties within 2 % by index).
    if (!s.fixed[co]) {
      // With rm = 0.02, a moving obstacle may be as thin as about 0.0196.
      EXPECT_GE(ro, rm / 1.0201) << p.moving << " " << p.obstacle;
    }
  }
  // Every deep overlap (by more than the samples' spacing allows) between a
  // moving cable and a fixed or clearly thicker one is found on that cable.
  std::vector<std::pair<uint32_t, uint32_t>> found;  // (moving curve, obstacle segment)
  // The moving segment is dropped because a neighbouring segment of the same cable may report the
  // overlap instead.
  for (const Pair& p : got) found.push_back({s.curve_of(p.moving), p.obstacle});
  std::sort(found.begin(), found.end());
  int deep = 0;
  for (uint32_t cm = 0; cm < s.fixed.size(); ++cm) {
    if (s.fixed[cm]) continue;
    for (int32_t a = s.c.offsets.data[cm]; a + 1 < s.c.offsets.data[cm + 1]; ++a)
      for (uint32_t co = 0; co < s.fixed.size(); ++co) {
        if (co == cm) continue;
        const double rm = s.c.radius.data[a], ro = s.c.radius.data[s.c.offsets.data[co]];
        // Moving cables up to 3 % thicker are skipped, which keeps clear of the tie band where the
        // index decides.
        if (!s.fixed[co] && !(ro > 1.03 * rm)) continue;
        // The bound of -1.3 rm means the axes are closer than ro - 0.3 rm: for rm = 0.01 and ro =
        // 0.03, closer than 0.027.
        for (int32_t b = s.c.offsets.data[co]; b + 1 < s.c.offsets.data[co + 1]; ++b)
          if (s.gap(uint32_t(a), uint32_t(b)) < -1.3 * rm) {
            ++deep;
            EXPECT_TRUE(std::binary_search(found.begin(), found.end(), std::make_pair(cm, uint32_t(b))))
                << "cable " << cm << " segment " << a << " against " << b;
          }
      }
  }
  // Without a deep overlap in the scene the loop above would have checked nothing.
  EXPECT_GT(deep, 0);
  EXPECT_EQ(Contacts(s, 0), got);
}

TEST(CableCollideContacts, NothingToSearchGivesNoList) {
  Scene s;
  // A non-null pointer and a non-zero count show that the call itself resets both outputs; the
  // address is never read through.
  CableCollideContact* list = reinterpret_cast<CableCollideContact*>(&s);
  uint64_t n = 7;
  s.in.moving_count = 0;
  EXPECT_EQ(CableCollide_first_contacts(&s.in, &list, &n), 1);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(n, 0u);
  // A null list output is refused with 0, even though there is nothing to search.
  EXPECT_EQ(CableCollide_first_contacts(&s.in, nullptr, &n), 0);
}

}  // namespace
}  // namespace brim
