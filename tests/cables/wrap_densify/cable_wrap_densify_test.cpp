// Densifying: insert counts per segment, points on a straight cable at
// their linear places, carried channels and attributes, refusals, and a
// refused allocation that leaves the curve set as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cables/support/cable_wrap_fixture.h"
#include "cables/wrap_densify/cable_wrap_densify.h"
#include "curves/attributes/curve_attributes.h"
#include "runtime/attributes/attributes.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {

using test::WrapSet;

// Arc length restarts at zero on each curve's first point, so the gap between two curves never
// counts. A cable of five points 0.25 apart gives 0, 0.25, 0.5, 0.75 and 1; the span limits in
// these tests are lengths on that scale.
std::vector<float> Arcs(const Curves& c) {
  std::vector<float> a(c.positions.count);
  for (uint64_t k = 0; k + 1 < c.offsets.count; ++k)
    for (int32_t p = c.offsets.data[k]; p < c.offsets.data[k + 1]; ++p) {
      if (p == c.offsets.data[k]) {
        a[p] = 0;
        continue;
      }
      const float dx = c.positions.x.data[p] - c.positions.x.data[p - 1];
      const float dy = c.positions.y.data[p] - c.positions.y.data[p - 1];
      const float dz = c.positions.z.data[p] - c.positions.z.data[p - 1];
      a[p] = a[p - 1] + std::sqrt(dx * dx + dy * dy + dz * dz);
    }
  return a;
}

// Holds the spans of all curves in one array, chained per curve by index: heads[c] is the span
// added last to curve c, next[i] the one added before span i, and -1 ends a chain. Two spans added
// to curve 0 give heads[0] = 1, next[1] = 0 and next[0] = -1, so a walk meets them newest first.
struct Spans {
  std::vector<CableWrapSpan> spans;
  std::vector<int32_t> heads, next;
  explicit Spans(uint64_t curves) : heads(curves, -1) {}
  void add(uint64_t curve, float lo, float hi, float spacing) {
    spans.push_back({curve, lo, hi, spacing});
    // The old head has to be read here, before the next statement overwrites it, or the earlier
    // spans of the curve drop out of the chain.
    next.push_back(heads[curve]);
    heads[curve] = int32_t(spans.size() - 1);
  }
};

// Arc lengths and the map's size both come from the points as they are before the call, because
// the map is indexed by old point and the call may raise the count. Entries start at 0xffffffff,
// which is no valid point index, so one left unwritten can't pass for a real place.
int Densify(WrapSet& s, const Spans& sp, std::vector<uint32_t>* map, int* changed) {
  const std::vector<float> arc = Arcs(s.c);
  map->assign(s.c.positions.count, 0xffffffffu);
  return CableWrap_densify(&s.c, arc.data(), sp.spans.data(), sp.heads.data(), sp.next.data(), map->data(), changed);
}

TEST(CableWrapDensify, InsertCountsPerSegment) {
  struct Case {
    const char* what;
    float step;
    float lo, hi, spacing;
    uint64_t points_after;  // of the 5-point cable
  };
  // A segment gets its length over the spacing, less one, as new points: 0.25 / 0.0625 = 4 parts,
  // so 3 inserts in each of 4 segments. The span from 0.3 to 0.45 meets only the segment from 0.25
  // to 0.5, which is halved by one point. A span at exactly 0.5 touches the segments on both
  // sides, so each gains one.
  const Case cases[] = {
      // Steps and spacings are exact in float, so the quotients are too.
      {"finer spacing everywhere", 0.25f, 0, 1, 0.0625f, 5 + 4 * 3},
      {"spacing equal to the segments", 0.25f, 0, 1, 0.25f, 5},
      {"spacing coarser", 0.25f, 0, 1, 1.0f, 5},
      {"span over the second segment only", 0.25f, 0.3f, 0.45f, 0.125f, 5 + 1},
      {"span touching a segment end", 0.25f, 0.5f, 0.5f, 0.125f, 5 + 2},
      {"capped at 256 per segment", 1.0f, 0, 10, 1e-6f, 5 + 4 * 256},
      {"zero spacing counts as the cap", 1.0f, 0, 10, 0.0f, 5 + 4 * 256},
  };
  for (const Case& k : cases) {
    WrapSet s;
    s.line({0, 0, 0}, 5, k.step, 0.01f);
    s.line({0, 1, 0}, 3, 1.0f, 0.01f);  // no spans: untouched
    s.attrs();
    Spans sp(2);
    sp.add(0, k.lo, k.hi, k.spacing);
    std::vector<uint32_t> map;
    int changed = -1;
    ASSERT_EQ(Densify(s, sp, &map, &changed), 1) << k.what;
    EXPECT_EQ(uint64_t(s.c.offsets.data[1]), k.points_after) << k.what;
    EXPECT_EQ(s.c.positions.count, k.points_after + 3) << k.what;
    EXPECT_EQ(changed, k.points_after > 5 ? 1 : 0) << k.what;
    // Old point 5 is the first of the second cable, so it moves by exactly the number of points
    // inserted into the first. Old point 7 is that cable's last, and still lies at x = 2.
    EXPECT_EQ(map[5], k.points_after) << k.what;
    EXPECT_EQ(s.c.positions.x.data[map[7]], 2.0f) << k.what;
  }
}

TEST(CableWrapDensify, StraightEvenCableGetsLinearPoints) {
  WrapSet s;
  s.line({1, 2, 3}, 4, 0.25f, 0.01f);
  s.attrs();
  Spans sp(1);
  // Each of the three segments of 0.25 is halved, so the seven points lie 0.125 apart and old
  // point 3 ends up at index 6.
  sp.add(0, 0, 1, 0.125f);
  std::vector<uint32_t> map;
  int changed = 0;
  ASSERT_EQ(Densify(s, sp, &map, &changed), 1);
  ASSERT_EQ(changed, 1);
  ASSERT_EQ(s.c.positions.count, 4u + 3);
  for (uint64_t p = 0; p < s.c.positions.count; ++p) {
    EXPECT_NEAR(s.c.positions.x.data[p], 1.0f + 0.125f * float(p), 2e-6f) << p;
    EXPECT_EQ(s.c.positions.y.data[p], 2.0f);
    EXPECT_EQ(s.c.positions.z.data[p], 3.0f);
  }
  EXPECT_EQ(map[3], 6u);
}

TEST(CableWrapDensify, ChannelsAndAttributesFollow) {
  WrapSet s;
  s.line({0, 0, 0}, 3, 1.0f, 0.01f);
  CableAttrView a = s.attrs();
  s.c.radius.data[1] = 0.05f;
  a.pin[0] = 1.0f;  // pinned, then free: an inserted point is free
  AttributeEntry* tag = Curves_get_or_add_attribute(&s.c, "tag", kAttributeInt64, kCurvesDomainPoint);
  AttributeEntry* heat = Curves_get_or_add_attribute(&s.c, "heat", kAttributeFloat, kCurvesDomainPoint);
  ASSERT_NE(tag, nullptr);
  ASSERT_NE(heat, nullptr);
  for (int i = 0; i < 3; ++i) static_cast<int64_t*>(tag->data)[i] = 10 + i, static_cast<float*>(heat->data)[i] = float(4 * i);
  // One tangent per old point would no longer match the nine points, so the call is expected to
  // leave this array empty.
  ASSERT_TRUE(VectorArray_resize_fill(&s.c.frame_tangents, 3, Vec3{1, 0, 0}));
  Spans sp(1);
  sp.add(0, 0, 2, 0.25f);  // three new points per segment
  std::vector<uint32_t> map;
  int changed = 0;
  ASSERT_EQ(Densify(s, sp, &map, &changed), 1);
  ASSERT_EQ(s.c.positions.count, 9u);
  EXPECT_EQ(s.c.frame_tangents.count, 0u);
  // The point attributes grow from three values to nine, so the entries and data pointers taken
  // before the call can't be relied on and are looked up again.
  tag = Curves_find_attribute(&s.c, "tag", kCurvesDomainPoint);
  heat = Curves_find_attribute(&s.c, "heat", kCurvesDomainPoint);
  const float* pin = static_cast<const float*>(Curves_find_attribute(&s.c, "cable_pin", kCurvesDomainPoint)->data);
  const int64_t want_tag[9] = {10, 10, 11, 11, 11, 11, 12, 12, 12};  // nearer neighbour, t 0.5 takes the later
  // Every segment now has four parts, so place p is segment p / 4 at fraction (p % 4) / 4. For p =
  // 5 that is segment 1 at 0.25: heat 4 + 1 = 5 and radius 0.05 - 0.25 * 0.04 = 0.04.
  for (int p = 0; p < 9; ++p) {
    const float t = float(p % 4) / 4.0f;
    const int seg = p / 4;
    EXPECT_EQ(static_cast<int64_t*>(tag->data)[p], want_tag[p]) << p;
    EXPECT_FLOAT_EQ(static_cast<float*>(heat->data)[p], float(4 * seg) + 4.0f * t) << p;
    // The last point, p = 8, counts as segment 2, for which these two would give 0.05 as its
    // start; the check below therefore names its radius of 0.01 directly.
    const float r0 = seg == 0 ? 0.01f : 0.05f, r1 = seg == 0 ? 0.05f : 0.01f;
    EXPECT_FLOAT_EQ(s.c.radius.data[p], p == 8 ? 0.01f : r0 + t * (r1 - r0)) << p;
  }
  EXPECT_EQ(pin[0], 1.0f);
  for (int p = 1; p < 9; ++p) EXPECT_EQ(pin[p], 0.0f) << p;
}

TEST(CableWrapDensify, RefusalsLeaveTheSetUnchanged) {
  for (int variant = 0; variant < 2; ++variant) {
    WrapSet s;
    s.line({0, 0, 0}, 3, 1.0f, 0.01f);
    s.attrs();
    if (variant == 0) {
      ASSERT_TRUE(IntArray_push(&s.c.point_ids, 1));  // kept point ids
    } else {
      AttributeEntry* e = Curves_get_or_add_attribute(&s.c, "short", kAttributeFloat, kCurvesDomainPoint);
      ASSERT_NE(e, nullptr);
      // Only the count shrinks, so the entry claims two values for three points and has none to
      // carry for the last one.
      e->count = 2;
    }
    Spans sp(1);
    // This span would insert points into both segments if it were accepted, so an unchanged point
    // count shows a refusal and not a lack of work. In the same way, changed starts at -1, and
    // reading 0 afterwards proves that the call wrote it.
    sp.add(0, 0, 2, 0.1f);
    std::vector<uint32_t> map;
    int changed = -1;
    EXPECT_EQ(Densify(s, sp, &map, &changed), 0) << variant;
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(s.c.positions.count, 3u);
  }
}

// A bent cable with a repeated point and a short segment next to long
// ones (the tangent scale limits), against hermite_reference.txt.
TEST(CableWrapDensify, InsertedPointsEqualANumpyHermitePort) {
  std::ifstream in(std::string(BRIM_CABLES_TEST_DIR) + "/wrap_densify/hermite_reference.txt");
  ASSERT_TRUE(in.good());
  std::string line, word;
  float spacing = 0;
  std::vector<Vec3> pts, want;
  // Each line begins with a word: "spacing" is followed by the one spacing value, "p" by an input
  // point, and any other word by an expected output point. Both kinds of point are kept in file
  // order, since they are compared by index.
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    ls >> word;
    if (word == "spacing") {
      ls >> spacing;
      continue;
    }
    Vec3 v;
    ls >> v.x >> v.y >> v.z;
    (word == "p" ? pts : want).push_back(v);
  }
  WrapSet s;
  s.add(pts, 0.01f);
  s.attrs();
  Spans sp(1);
  sp.add(0, 0, 100, spacing);
  std::vector<uint32_t> map;
  int changed = 0;
  ASSERT_EQ(Densify(s, sp, &map, &changed), 1);
  // The sizes must agree before the loop, which indexes both arrays by the expected count.
  ASSERT_EQ(s.c.positions.count, want.size());
  for (size_t p = 0; p < want.size(); ++p) {
    EXPECT_NEAR(s.c.positions.x.data[p], want[p].x, 1e-5f) << p;
    EXPECT_NEAR(s.c.positions.y.data[p], want[p].y, 1e-5f) << p;
    EXPECT_NEAR(s.c.positions.z.data[p], want[p].z, 1e-5f) << p;
  }
}

// A two-point host 3e8 long with a fine spacing: the counts clamp before
// they convert.
TEST(CableWrapDensify, HugeSegmentInsertsTheCap) {
  // 3e8 / 0.005 is 6e10 parts, more than a 32-bit integer can hold, so converting the quotient
  // before limiting it would be undefined. Limited first, it gives the cap of 256 inserts.
  WrapSet s;
  s.add({{0, 0, 0}, {3e8f, 0, 0}}, 0.01f);
  s.attrs();
  Spans sp(1);
  sp.add(0, 0, 3e8f, 0.005f);
  std::vector<uint32_t> map;
  int changed = 0;
  ASSERT_EQ(Densify(s, sp, &map, &changed), 1);
  EXPECT_EQ(s.c.positions.count, 2u + 256);
}

TEST(CableWrapDensify, RefusedAllocationIsAllOrNothing) {
  auto build = [](WrapSet& s) {
    s.line({0, 0, 0}, 4, 0.5f, 0.01f);
    s.add({{0, 1, 0}, {0.3f, 1.4f, 0}, {1, 1, 0.2f}}, 0.02f);
    s.attrs();
    ASSERT_NE(Curves_get_or_add_attribute(&s.c, "heat", kAttributeFloat, kCurvesDomainPoint), nullptr);
  };
  // Flattens positions, radius, roll and offsets into one vector, so a single comparison covers
  // them all. The offsets here are small enough to be exact as floats.
  auto bytes = [](const Curves& c) {
    std::vector<float> v;
    for (const FloatArray* f : {&c.positions.x, &c.positions.y, &c.positions.z, &c.radius, &c.roll})
      v.insert(v.end(), f->data, f->data + f->count);
    for (uint64_t i = 0; i < c.offsets.count; ++i) v.push_back(float(c.offsets.data[i]));
    return v;
  };
  WrapSet done;
  build(done);
  Spans sp(2);
  sp.add(0, 0, 2, 0.1f);
  sp.add(1, 0.2f, 1.0f, 0.05f);
  std::vector<uint32_t> map;
  int changed = 0;
  ASSERT_EQ(Densify(done, sp, &map, &changed), 1);
  int refusals = 0;
  for (uint64_t n = 1; n < 40; ++n) {
    WrapSet s;
    build(s);
    const std::vector<float> before = bytes(s.c);
    int ok = 0;
    bool refused = false;
    {
      // The scope encloses just the densify step, so building the set and taking the snapshots are
      // not disturbed. Whether a refusal happened has to be read before the scope ends.
      test::HeapFailScope fail(n);
      ok = Densify(s, sp, &map, &changed);
      refused = fail.refused();
    }
    refusals += refused;
    // A successful run must equal the finished set and a failed one the snapshot taken before it;
    // a half-written set matches neither.
    EXPECT_EQ(bytes(s.c), ok ? bytes(done.c) : before) << n;
  }
  // Without this the loop could pass with every run succeeding, having tested no refusal at all.
  EXPECT_GT(refusals, 0);
}

}  // namespace
}  // namespace brim

namespace brim {
namespace {

// Old vertices keep their points exactly; on straight stretches every
// carried arc length gives the same point within 1e-5 of the segment.
TEST(CableWrapDensify, CarriedArcLengthsGiveTheSamePoints) {
  WrapSet s;
  s.add({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1.5f, 0}, {2, 1.5f, 2}, {2, 1.5f, 2.5f}}, 0.01f);
  s.attrs();
  const std::vector<float> old_arc = Arcs(s.c);
  // The old coordinates are copied because densifying rewrites the positions, and the comparison
  // below needs both polylines.
  const std::vector<float> ox(s.c.positions.x.data, s.c.positions.x.data + 6),
      oy(s.c.positions.y.data, s.c.positions.y.data + 6), oz(s.c.positions.z.data, s.c.positions.z.data + 6);
  Spans sp(1);
  sp.add(0, 0, 10, 0.07f);
  std::vector<uint32_t> map;
  int changed = 0;
  ASSERT_EQ(Densify(s, sp, &map, &changed), 1);
  ASSERT_EQ(changed, 1);
  const std::vector<float> new_arc = Arcs(s.c);
  // Evaluates a polyline at arc length v. A value on a vertex goes to the segment that starts
  // there, and the bound on j keeps the end of the cable on the last segment. The chosen segment
  // must have length, or the division is by zero; this cable repeats no point.
  auto at = [](const std::vector<float>& arc, const float* x, const float* y, const float* z, uint64_t n, float v,
               float out[3]) {
    uint64_t j = 0;
    while (j + 2 < n && arc[j + 1] <= v) ++j;
    const float t = (v - arc[j]) / (arc[j + 1] - arc[j]);
    out[0] = x[j] + t * (x[j + 1] - x[j]);
    out[1] = y[j] + t * (y[j + 1] - y[j]);
    out[2] = z[j] + t * (z[j + 1] - z[j]);
  };
  for (int k = 0; k <= 500; ++k) {
    // The vertices lie at arcs 0, 1, 2, 3.5, 5.5 and 6, so the samples are 0.012 apart and every
    // segment gets many of them.
    const float v = old_arc[5] * float(k) / 500.0f;
    uint64_t seg = 0;
    while (seg + 2 < 6 && old_arc[seg + 1] <= v) ++seg;
    // Segments 0 and 4 have both end tangents along them; the others touch
    // a corner, where the Hermite curve bends away from the chord.
    const bool straight = seg == 0 || seg == 4 || v == old_arc[seg];
    if (!straight) continue;
    const float w = CableWrap_carry_arc(old_arc.data(), 0, 6, map.data(), new_arc.data(), v);
    float before[3], after[3];
    at(old_arc, ox.data(), oy.data(), oz.data(), 6, v, before);
    at(new_arc, s.c.positions.x.data, s.c.positions.y.data, s.c.positions.z.data, s.c.positions.count, w, after);
    const float seg_len = old_arc[seg + 1] - old_arc[seg];
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(after[a], before[a], 1e-5f * seg_len + 1e-6f) << k << " " << a;
  }
  // At old vertices the carried arc must equal the new arc at the mapped index bit for bit, with
  // no tolerance, so a value stored at a vertex stays on it.
  for (uint64_t p = 0; p < 6; ++p)
    EXPECT_EQ(CableWrap_carry_arc(old_arc.data(), 0, 6, map.data(), new_arc.data(), old_arc[p]), new_arc[map[p]]);
}

}  // namespace
}  // namespace brim
