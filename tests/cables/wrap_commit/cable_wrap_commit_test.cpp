// The commit of new wrap strands: flags with and without the shell, ring
// sizes, style, slot, ids, colours (exact with no randomness, a Python port
// of the seeded factor otherwise), dropped strands, and all or nothing
// under refused allocations and unemittable strands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cables/support/cable_wrap_fixture.h"
#include "cables/wrap_commit/cable_wrap_commit.h"
#include "curves/attributes/curve_attributes.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {

using test::HeapFailScope;
using test::WrapSet;

// Two host cables along x with attributes, the second on layer 2.
void Hosts(WrapSet& s) {
  // Both hosts have 11 points at a spacing of 0.1, so a set made here holds 22 points and the
  // first new strand becomes curve 2.
  s.line({0, 0, 0}, 11, 0.1f, 0.01f);
  s.line({0, 0.1f, 0}, 11, 0.1f, 0.01f);
  CableAttrView a = s.attrs();
  // Layer 2 on the second host alone makes it the highest layer in the set, which is the value
  // both new strands are later expected to carry.
  a.layer[1] = 2;
}

// A strand of `rings` rings of n points round the x axis at radius R.
void Strand(CableWrapStrands* st, uint32_t n, uint32_t rings, float R, uint64_t parent, uint64_t id, float flat,
            uint8_t closed) {
  // A failed assertion here returns from this helper only, and the calling test runs on. The
  // strand has to be begun before its points are added, and n is recorded as its ring size.
  ASSERT_EQ(CableWrap_strands_begin(st, flat, closed, parent, id, n), 1);
  // Rings form the outer loop, so the points of one ring lie next to each other: point k of ring j
  // is at j * n + k within the strand.
  for (uint32_t j = 0; j < rings; ++j)
    for (uint32_t k = 0; k < n; ++k) {
      const float t = 6.2831853f * float(k) / float(n);
      const float p[3] = {0.3f + 0.01f * float(j), R * std::cos(t), R * std::sin(t)};
      ASSERT_EQ(CableWrap_strands_add_point(st, p, 0.00075f), 1);
    }
}

// Everything of a curve set that a failed commit must leave alone.
struct Snapshot {
  std::vector<float> floats;
  std::vector<int32_t> ints;
  // The arrays are joined end to end in floats and ints, so their lengths are kept here as well.
  // Otherwise values shifting from one array to the next could compare equal.
  std::vector<uint64_t> counts;
  std::vector<std::string> attributes;
  explicit Snapshot(const Curves& c) {
    auto vec = [&](const VectorArray& v) {
      counts.push_back(v.count);
      floats.insert(floats.end(), v.x.data, v.x.data + v.count);
      floats.insert(floats.end(), v.y.data, v.y.data + v.count);
      floats.insert(floats.end(), v.z.data, v.z.data + v.count);
    };
    vec(c.positions);
    vec(c.normals);
    vec(c.colors);
    counts.push_back(c.radius.count);
    floats.insert(floats.end(), c.radius.data, c.radius.data + c.radius.count);
    counts.push_back(c.roll.count);
    floats.insert(floats.end(), c.roll.data, c.roll.data + c.roll.count);
    counts.push_back(c.offsets.count);
    ints.insert(ints.end(), c.offsets.data, c.offsets.data + c.offsets.count);
    counts.push_back(c.closed.count);
    ints.insert(ints.end(), c.closed.data, c.closed.data + c.closed.count);
    for (uint64_t k = 0; k < c.attributes.count; ++k) {
      const AttributeEntry& e = c.attributes.entries[k];
      // A zero hash is taken as an unused entry and skipped, so such entries have no effect on the
      // comparison.
      if (e.name_hash == 0) continue;
      const uint64_t bytes = e.count * Attribute_element_size(e.type, e.components);
      std::string s = std::to_string(e.name_hash) + "/" + std::to_string(e.type) + "/" + std::to_string(e.domain) +
                      "/" + std::to_string(e.count) + ":";
      // An entry without data still counts through its hash, type, domain and count. The bytes are
      // appended with an explicit length because they may contain zeros.
      if (e.data) s.append(static_cast<const char*>(e.data), bytes);
      attributes.push_back(s);
    }
    // Sorting makes the comparison independent of where each attribute sits in the table, so a
    // reordered table with the same contents still compares equal.
    std::sort(attributes.begin(), attributes.end());
  }
  bool operator==(const Snapshot& o) const {
    // The sizes are compared first so that memcmp stays within both buffers, and the empty case
    // skips it. Comparing bytes is stricter than comparing floats: 0 and -0 differ, while a NaN
    // equals its own copy.
    return floats.size() == o.floats.size() &&
           (floats.empty() || memcmp(floats.data(), o.floats.data(), floats.size() * sizeof(float)) == 0) &&
           ints == o.ints &&
           counts == o.counts && attributes == o.attributes;
  }
};

CableWrapOptions Options(int shell, int set_color, float color_random) {
  CableWrapOptions o;
  CableWrap_settings_init(&o);
  CableWrap_options_clamp(&o, &o);
  // The clamp works in place and runs before the assignments below, so the values a test passes in
  // reach the commit as written.
  o.seed = 7;
  o.shell = shell;
  o.style = 3;
  o.slot = 5;
  o.set_color = set_color;
  // These three are powers of two and thus exact in float, which lets the tests without randomness
  // compare colours with plain equality.
  o.color[0] = 0.5f;
  o.color[1] = 0.25f;
  o.color[2] = 0.125f;
  o.color_random = color_random;
  return o;
}

// Gives null when the curve attribute is absent or not of 64-bit integers. The result points into
// the attribute's own storage, so it is looked up again after each commit.
const int64_t* Ints(const Curves& c, const char* name) {
  const AttributeEntry* e = Curves_find_attribute(&c, name, kCurvesDomainCurve);
  return e && e->type == kAttributeInt64 ? static_cast<const int64_t*>(e->data) : nullptr;
}

// A band (3 rings of 40) and a sleeve (5 rings of 64).
struct Committed {
  WrapSet s;
  CableWrapStrands st{};
  explicit Committed(bool hosts = true) {
    if (hosts) Hosts(s);
    else s.attrs();
    // The band comes first with 3 * 40 = 120 points, then the sleeve with 5 * 64 = 320, so the
    // sleeve starts at strand point 120.
    Strand(&st, 40, 3, 0.02f, 11, 101, 0.9f, 0);
    Strand(&st, 64, 5, 0.03f, 12, 102, 1.0f, 0);
  }
  ~Committed() { CableWrap_strands_free(&st); }
};

TEST(CableWrapCommit, NewStrandsCarryFlagsRingsIdsAndTheTopLayer) {
  for (int shell = 0; shell < 2; ++shell) {
    SCOPED_TRACE(shell ? "shell" : "no shell");
    Committed k;
    const CableWrapOptions o = Options(shell, 0, 0.0f);
    ASSERT_EQ(CableWrap_commit(&k.s.c, &k.st, nullptr, &o), 1);
    const Curves& c = k.s.c;
    ASSERT_EQ(Curves_curve_count(&c), 4u);
    EXPECT_EQ(c.offsets.data[3] - c.offsets.data[2], 120);
    EXPECT_EQ(c.offsets.data[4] - c.offsets.data[3], 320);
    const int64_t* ring = Ints(c, "cable_ring");
    const int64_t* flags = Ints(c, "cable_flags");
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring[0], 0);
    EXPECT_EQ(ring[1], 0);
    EXPECT_EQ(ring[2], 40);
    EXPECT_EQ(ring[3], 64);
    // 4 fixed, 8 rigid, 32 wrap strand, and 64 single layer without shell.
    EXPECT_EQ(flags[2], shell ? 44 : 108);
    EXPECT_EQ(flags[3], shell ? 44 : 108);
    EXPECT_EQ(Ints(c, "cable_style")[2], 3);
    EXPECT_EQ(Ints(c, "cable_slot")[3], 5);
    EXPECT_EQ(Ints(c, "cable_id")[2], 101);
    EXPECT_EQ(Ints(c, "cable_parent")[3], 12);
    EXPECT_EQ(Ints(c, "cable_layer")[2], 2);
    EXPECT_EQ(Ints(c, "cable_layer")[3], 2);
    const AttributeEntry* pin = Curves_find_attribute(&c, "cable_pin", kCurvesDomainPoint);
    ASSERT_NE(pin, nullptr);
    // Curves 2 and 3 are adjacent, so this one range covers all 440 new points.
    for (int32_t p = c.offsets.data[2]; p < c.offsets.data[4]; ++p)
      ASSERT_EQ(static_cast<const float*>(pin->data)[p], 1.0f);
    // The strand's points arrive as they were, first point of the sleeve too.
    EXPECT_EQ(c.positions.x.data[c.offsets.data[3]], k.st.x[120]);
    EXPECT_EQ(c.radius.data[c.offsets.data[3]], 0.00075f);
  }
}

TEST(CableWrapCommit, ColoursAreTheOptionColourOrTheSeededFactor) {
  // color_random 0: exactly the option colour; 1: the factor of a Python
  // port of the seeded draw (seed 7, curves 0 and 1).
  const float factor[2] = {0x1.6d472ap-1f, 0x1.072fd4p+0f};
  for (int random = 0; random < 2; ++random) {
    SCOPED_TRACE(random ? "color_random 1" : "color_random 0");
    Committed k;
    const CableWrapOptions o = Options(1, 1, float(random));
    ASSERT_EQ(CableWrap_commit(&k.s.c, &k.st, nullptr, &o), 1);
    const Curves& c = k.s.c;
    ASSERT_EQ(c.colors.count, c.positions.count);
    // A strand has one factor for all its points and channels. The first is about 0.713, so red
    // becomes 0.5 * 0.713 = 0.357; the second is about 1.028 and gives 0.514.
    for (int n = 0; n < 2; ++n)
      for (int32_t p = c.offsets.data[2 + n]; p < c.offsets.data[3 + n]; ++p) {
        const float f = random ? factor[n] : 1.0f;
        if (random) {
          ASSERT_FLOAT_EQ(c.colors.x.data[p], 0.5f * f);
          ASSERT_FLOAT_EQ(c.colors.z.data[p], 0.125f * f);
        } else {
          ASSERT_EQ(c.colors.x.data[p], 0.5f);
          ASSERT_EQ(c.colors.y.data[p], 0.25f);
          ASSERT_EQ(c.colors.z.data[p], 0.125f);
        }
      }
    // The hosts keep their colours.
    EXPECT_EQ(c.colors.x.data[0], 1.0f);
  }
}

TEST(CableWrapCommit, DroppedStrandsAreLeftOutAndAllDroppedIsASuccess) {
  Committed k;
  const CableWrapOptions o = Options(1, 0, 0.0f);
  const uint8_t all[2] = {1, 1};
  const Snapshot before(k.s.c);
  ASSERT_EQ(CableWrap_commit(&k.s.c, &k.st, all, &o), 1);
  EXPECT_TRUE(Snapshot(k.s.c) == before);
  // The same strands can be committed again because the call above added nothing. With the band
  // dropped, the sleeve moves up to curve 2.
  const uint8_t first[2] = {1, 0};
  ASSERT_EQ(CableWrap_commit(&k.s.c, &k.st, first, &o), 1);
  ASSERT_EQ(Curves_curve_count(&k.s.c), 3u);
  EXPECT_EQ(Ints(k.s.c, "cable_ring")[2], 64);
  EXPECT_EQ(Ints(k.s.c, "cable_id")[2], 102);
}

TEST(CableWrapCommit, AStrandTheEmissionRefusesLeavesTheCurvesAsTheyWere) {
  // The emission leaves out strands with a non-finite point; the curve set
  // would then not grow by the committed count, and is cut back.
  Committed k;
  // Point 130 is the eleventh of the sleeve, so the band before it is still sound and the commit
  // must not keep it on its own.
  k.st.y[130] = NAN;
  const CableWrapOptions o = Options(1, 1, 0.3f);
  const Snapshot before(k.s.c);
  EXPECT_EQ(CableWrap_commit(&k.s.c, &k.st, nullptr, &o), 0);
  EXPECT_TRUE(Snapshot(k.s.c) == before);
}

TEST(CableWrapCommit, RefusedAllocationsCommitEverythingOrNothing) {
  for (int variant = 0; variant < 4; ++variant) {
    // With colours, without, with a colour array that must be sized, and
    // into a curve set without points (which the emission replaces).
    SCOPED_TRACE(variant);
    const uint64_t hosts = variant == 3 ? 0 : 2;
    const CableWrapOptions o = Options(variant != 1, variant != 1, 0.0f);
    uint64_t n = 1;
    // Round n refuses the n-th allocation inside the commit, on a fresh scene built outside the
    // scope. The loop ends at the first round in which nothing was refused.
    for (;; ++n) {
      Committed k(hosts != 0);
      // Five differs from the 22 host points, so a successful commit has to bring the colour count
      // up to the position count.
      if (variant == 2) k.s.c.colors.count = k.s.c.colors.x.count = k.s.c.colors.y.count = k.s.c.colors.z.count = 5;
      const Snapshot before(k.s.c);
      int got;
      bool refused;
      {
        HeapFailScope scope(n);
        got = CableWrap_commit(&k.s.c, &k.st, nullptr, &o);
        refused = scope.refused();
      }
      // Success is allowed even when an allocation was refused, but then the result must be
      // complete.
      if (got == 1) {
        const Curves& c = k.s.c;
        ASSERT_EQ(Curves_curve_count(&c), hosts + 2) << n;
        const int64_t* ring = Ints(c, "cable_ring");
        ASSERT_NE(ring, nullptr) << n;
        EXPECT_EQ(ring[hosts], 40) << n;
        EXPECT_EQ(ring[hosts + 1], 64) << n;
        EXPECT_EQ(Ints(c, "cable_flags")[hosts + 1], o.shell ? 44 : 108) << n;
        if (o.set_color) {
          ASSERT_EQ(c.colors.count, c.positions.count) << n;
          for (int32_t p = c.offsets.data[hosts]; p < c.offsets.data[hosts + 2]; ++p)
            ASSERT_EQ(c.colors.y.data[p], 0.25f) << n;
        }
      } else {
        EXPECT_TRUE(refused) << n;
        EXPECT_TRUE(Snapshot(k.s.c) == before) << "refusal " << n;
      }
      if (!refused) break;
    }
    // At least three rounds met a refusal, so the loop did not end before testing anything.
    EXPECT_GT(n, 3u);
  }
}

TEST(CableWrapStrands, GrowByDoublingAndCloseWithTheEnd) {
  CableWrapStrands st{};
  for (int s = 0; s < 70; ++s) {
    ASSERT_EQ(CableWrap_strands_begin(&st, 1.0f, 0, 0, uint64_t(s + 1), 40), 1);
    for (int p = 0; p < 20; ++p) {
      const float q[3] = {float(s), float(p), 0.0f};
      ASSERT_EQ(CableWrap_strands_add_point(&st, q, 0.001f), 1);
    }
  }
  // 70 strands need 128 as the next power of two after 64, and 70 * 20 = 1400 points need 2048.
  EXPECT_EQ(st.capacity, 128u);
  EXPECT_EQ(st.point_capacity, 2048u);
  CableWrapNewStrands v;
  CableWrap_strands_view(&st, &v);
  EXPECT_EQ(v.count, 70u);
  EXPECT_EQ(v.first[69], 69u * 20u);
  // The entry one past the last strand holds the total, so a strand's length is first[i + 1] -
  // first[i] for the last one too.
  EXPECT_EQ(v.first[70], 1400u);
  // Index 69 * 20 + 7 = 1387 is point 7 of the last strand, whose y was set to p, so growth has
  // kept the points in order.
  EXPECT_EQ(v.y[69 * 20 + 7], 7.0f);
  EXPECT_EQ(st.id[69], 70u);
  CableWrap_strands_free(&st);
}

}  // namespace
}  // namespace brim
