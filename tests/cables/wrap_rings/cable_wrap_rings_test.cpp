// Rings of existing wrap strands: how points group into rings, their
// axes, widths and flags, the hash buckets against a plain cell walk, and
// the point-in-ring test against shapely (ring_reference.txt, made by
// make_ring_reference.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cables/support/cable_wrap_fixture.h"
#include "cables/wrap_rings/cable_wrap_rings.h"
#include "curves/attributes/curve_attributes.h"
#include "runtime/attributes/attributes.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using test::WrapSet;

// Flag bit that marks a curve as a wrap strand. A curve without it gives no rings, whatever its
// cable_ring value.
constexpr int64_t kStrand = 32;

// Sets cable_ring per curve (absent entries 0).
void SetRings(WrapSet& s, const std::vector<int64_t>& per) {
  AttributeEntry* e = Curves_get_or_add_attribute(&s.c, "cable_ring", kAttributeInt64, kCurvesDomainCurve);
  // A failed ASSERT returns from this helper, not from the calling test.
  ASSERT_NE(e, nullptr);
  for (size_t i = 0; i < per.size(); ++i) static_cast<int64_t*>(e->data)[i] = per[i];
}

// n points on rings of `per` points: ring j centred at (0.1 j, 0, 0),
// points on a circle of radius 0.05 in the y-z plane.
void RingStrand(WrapSet& s, int n, int per, float radius) {
  std::vector<Vec3> p;
  for (int i = 0; i < n; ++i) {
    const float t = 6.2831853f * float(i % per) / float(per);
    // Integer division picks the ring, so leftover points start a ring that stays incomplete: with
    // n = 10 and per = 4, points 8 and 9 sit at x = 0.2.
    p.push_back(Vec3{0.1f * float(i / per), 0.05f * std::cos(t), 0.05f * std::sin(t)});
  }
  s.add(p, radius);
}

struct Rings {
  // Starts zeroed. The destructor also releases the arrays when an ASSERT leaves the test early.
  CableWrapRings r{};
  ~Rings() { CableWrap_rings_free(&r); }
};

TEST(CableWrapRings, TenPointsOfFourMakeTwoRings) {
  WrapSet s;
  RingStrand(s, 10, 4, 0.01f);
  CableAttrView a = s.attrs();
  a.flags[0] = kStrand;
  SetRings(s, {4});
  Rings r;
  ASSERT_EQ(CableWrap_rings_collect(&r.r, &s.c, a.flags), 1);
  // 10 / 4 rounds down to 2; the last two points belong to no ring.
  ASSERT_EQ(r.r.count, 2u);
  EXPECT_EQ(r.r.first[1], 4u);
  EXPECT_EQ(r.r.points[1], 4u);
  // Centres are packed three floats to a ring, so index 3 is the x of ring 1.
  EXPECT_NEAR(r.r.centre[3], 0.1f, 1e-6f);
  EXPECT_NEAR(r.r.centre[4], 0.0f, 1e-6f);
  // The radius reaches the outside of the points: circle 0.05 plus point radius 0.01.
  EXPECT_NEAR(r.r.radius[0], 0.06f, 1e-6f);
  // Both rings are end rings: one step between them.
  EXPECT_NEAR(r.r.axis[0], 1.0f, 1e-6f);
  // Half of the 0.1 step to the neighbouring ring, plus a margin of 0.0001.
  EXPECT_NEAR(r.r.half_width[0], 0.05f + 0.0001f, 1e-6f);
  EXPECT_NEAR(r.r.half_width[1], 0.05f + 0.0001f, 1e-6f);
  EXPECT_EQ(r.r.flag[0], 0);
}

TEST(CableWrapRings, OneRingAndSleeveFlags) {
  WrapSet s;
  // Gives ring 0 of the result; the next strand's 24 / 6 = 4 rings follow as 1 to 4.
  RingStrand(s, 5, 5, 0.01f);   // one ring
  RingStrand(s, 24, 6, 0.01f);  // four rings: sleeve rings
  CableAttrView a = s.attrs();
  a.flags[0] = a.flags[1] = kStrand;
  SetRings(s, {5, 6});
  Rings r;
  ASSERT_EQ(CableWrap_rings_collect(&r.r, &s.c, a.flags), 1);
  ASSERT_EQ(r.r.count, 5u);
  // A lone ring has no neighbour to take a direction from, so its axis falls back to +z, although
  // its points lie in the y-z plane. With no step to halve, its half-width is the bare 0.0001
  // margin.
  EXPECT_EQ(r.r.axis[0], 0.0f);
  EXPECT_EQ(r.r.axis[1], 0.0f);
  EXPECT_EQ(r.r.axis[2], 1.0f);
  EXPECT_FLOAT_EQ(r.r.half_width[0], 0.0001f);
  EXPECT_EQ(r.r.flag[0], 0);
  for (uint32_t i = 1; i < 5; ++i) EXPECT_EQ(r.r.flag[i], 1) << i;
  // Inner rings span two steps: the same half-width as the ends here.
  EXPECT_NEAR(r.r.half_width[2], 0.05f + 0.0001f, 1e-6f);
}

TEST(CableWrapRings, NoRingsWithoutTheAttributeFlagOrCount) {
  struct Case {
    const char* what;
    int64_t flags;
    int64_t per;
    bool attribute;
    bool short_attribute;
  };
  // The strand has 10 points. A cable_ring of 2 is too few for a ring, and 11 gives 10 / 11 = 0
  // whole rings.
  const Case cases[] = {
      {"no attribute", kStrand, 4, false, false}, {"short attribute", kStrand, 4, true, true},
      {"cable_ring 2", kStrand, 2, true, false},  {"not a strand", 0, 4, true, false},
      {"ring of more points than the curve", kStrand, 11, true, false},
  };
  for (const Case& k : cases) {
    WrapSet s;
    RingStrand(s, 10, 4, 0.01f);
    CableAttrView a = s.attrs();
    a.flags[0] = k.flags;
    if (k.attribute) SetRings(s, {k.per});
    if (k.short_attribute) {
      s.line({5, 5, 5}, 3, 0.1f, 0.01f);  // a second curve the attribute does not reach
      // Cutting the count to 1 leaves the attribute shorter than the two curves. The view is then
      // fetched again so that the flags belong to the two-curve set.
      Curves_find_attribute(&s.c, "cable_ring", kCurvesDomainCurve)->count = 1;
      a = s.attrs();
    }
    Rings r;
    // Filled with junk so that the zero count and null buckets checked below must have been
    // written by the collect call, not left over from initialisation.
    memset(&r.r, 0x5a, sizeof(r.r));
    // Finding no rings counts as success, so the call still returns 1.
    EXPECT_EQ(CableWrap_rings_collect(&r.r, &s.c, a.flags), 1) << k.what;
    EXPECT_EQ(r.r.count, 0u) << k.what;
    EXPECT_EQ(r.r.bucket_starts, nullptr) << k.what;
    // The centre of what would be the first ring, so a ring gathered by mistake would contain it.
    const float q[3] = {0, 0, 0};
    EXPECT_FALSE(CableWrapRings_contains(&r.r, &s.c, q)) << k.what;
  }
}

TEST(CableWrapRings, WorkerCountManyStrandsGiveTheirRingsInCurveOrder) {
  // 300 curves: strands of 3 to 12 points a ring with a few left-over points,
  // curves without the strand flag and strands of 2 points a ring among
  // them. Each strand gives floor(points / per) rings in curve order, and the
  // pool and the serial switch give the same arrays.
  std::vector<std::vector<float>> got(2);
  std::vector<uint32_t> firsts[2];
  for (int serial = 0; serial < 2; ++serial) {
    WrapSet s;
    std::vector<int64_t> per;
    std::vector<uint32_t> want_first;
    for (int c = 0; c < 300; ++c) {
      // extra stays below k, so it never completes a ring. For c = 14: k = 7, rings = 3, extra =
      // 2, hence 23 points and three rings.
      const int k = 3 + c % 10, rings = 1 + c % 4, extra = c % 3;
      const uint32_t begin = uint32_t(s.c.positions.count);
      RingStrand(s, k * rings + extra, k, 0.001f * float(1 + c % 5));
      // Shifts each strand to its own z; otherwise strands would share centres and a mix-up
      // between them could go unseen.
      for (uint64_t p = begin; p < s.c.positions.count; ++p) s.c.positions.z.data[p] += float(c);
      const bool strand = c % 7 != 3, wide = c % 11 != 5;
      per.push_back(wide ? k : 2);
      if (strand && wide)
        for (int j = 0; j < rings; ++j) want_first.push_back(begin + uint32_t(j * k));
    }
    CableAttrView a = s.attrs();
    for (int c = 0; c < 300; ++c) a.flags[c] = c % 7 != 3 ? kStrand : 0;
    SetRings(s, per);
    // Pass 0 may use the pool, pass 1 runs serially. The previous setting is put back right after
    // the collect call.
    const int32_t before = Parallel_set_serial(serial);
    Rings r;
    ASSERT_EQ(CableWrap_rings_collect(&r.r, &s.c, a.flags), 1);
    Parallel_set_serial(before);
    ASSERT_EQ(r.r.count, want_first.size());
    firsts[serial].assign(r.r.first, r.r.first + r.r.count);
    EXPECT_EQ(firsts[serial], want_first);
    for (uint32_t i = 0; i < r.r.count; ++i) {
      got[serial].insert(got[serial].end(), r.r.centre + 3 * i, r.r.centre + 3 * i + 3);
      got[serial].insert(got[serial].end(), r.r.axis + 3 * i, r.r.axis + 3 * i + 3);
      got[serial].push_back(r.r.radius[i]);
      got[serial].push_back(r.r.half_width[i]);
      // Packs two small integers into one float: flag 1 with 7 points gives 71.
      got[serial].push_back(float(r.r.flag[i]) + 10.0f * float(r.r.points[i]));
    }
  }
  ASSERT_EQ(got[0].size(), got[1].size());
  // Compares bits, without tolerance: threading must not change even the rounding. The size check
  // above keeps memcmp within both arrays.
  EXPECT_EQ(std::memcmp(got[0].data(), got[1].data(), got[0].size() * sizeof(float)), 0);
}

TEST(CableWrapRings, BucketsEqualAPlainCellWalk) {
  WrapSet s;
  RingStrand(s, 40, 5, 0.01f);
  RingStrand(s, 9, 3, 0.03f);
  CableAttrView a = s.attrs();
  a.flags[0] = a.flags[1] = kStrand;
  SetRings(s, {5, 3});
  Rings r;
  ASSERT_EQ(CableWrap_rings_collect(&r.r, &s.c, a.flags), 1);
  ASSERT_EQ(r.r.count, 11u);
  // The cell is the largest ring reach, but at least 0.05. Here the second strand sets it: 0.0501
  // + 0.08 = 0.1301.
  float cell = 0.05f;
  for (uint32_t i = 0; i < r.r.count; ++i) cell = std::max(cell, r.r.half_width[i] + r.r.radius[i]);
  EXPECT_FLOAT_EQ(r.r.inv_cell, 1.0f / cell);
  EXPECT_EQ(r.r.mask, 127u);  // smallest power of two not below 8 x 11
  std::vector<std::vector<uint32_t>> want(r.r.mask + 1);
  for (uint32_t i = 0; i < r.r.count; ++i) {
    const float g = r.r.half_width[i] + r.r.radius[i];
    int lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
      // floor matters below zero: -0.85 must fall in cell -1, where a plain cast would give 0.
      lo[k] = int(std::floor((r.r.centre[3 * i + k] - g) * r.r.inv_cell));
      hi[k] = int(std::floor((r.r.centre[3 * i + k] + g) * r.r.inv_cell));
    }
    for (int x = lo[0]; x <= hi[0]; ++x)
      for (int y = lo[1]; y <= hi[1]; ++y)
        for (int z = lo[2]; z <= hi[2]; ++z) {
          // Casting to unsigned before multiplying makes negative cells and large products wrap,
          // where signed overflow would be undefined.
          const uint32_t b =
              ((uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u) ^ (uint32_t(z) * 83492791u)) & r.r.mask;
          // Two cells of one ring may hash to the same bucket, and the ring is then listed twice.
          // The comparison below expects those repeats, and ring indices in ascending order.
          want[b].push_back(i);
        }
  }
  for (uint32_t b = 0; b <= r.r.mask; ++b) {
    std::vector<uint32_t> got(r.r.entries + r.r.bucket_starts[b], r.r.entries + r.r.bucket_starts[b + 1]);
    EXPECT_EQ(got, want[b]) << b;
  }
}

TEST(CableWrapRings, ContainsOneEqualsShapelyInTheRingPlane) {
  std::ifstream in(std::string(BRIM_CABLES_TEST_DIR) + "/wrap_rings/ring_reference.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  std::vector<std::string> block;
  int strands = 0, queries = 0, inside = 0;
  auto run = [&](const std::vector<std::string>& b) {
    // The first header line arrives before any block has been gathered.
    if (b.empty()) return;
    std::istringstream head(b[0]);
    std::string word;
    int k = 0;
    float radius = 0;
    head >> word >> k >> radius;
    std::vector<Vec3> pts;
    for (int i = 1; i <= 2 * k; ++i) {
      std::istringstream ps(b[size_t(i)]);
      Vec3 p;
      ps >> word >> p.x >> p.y >> p.z;
      pts.push_back(p);
    }
    WrapSet s;
    s.add(pts, radius);
    CableAttrView a = s.attrs();
    a.flags[0] = kStrand;
    SetRings(s, {k});
    Rings r;
    ASSERT_EQ(CableWrap_rings_collect(&r.r, &s.c, a.flags), 1);
    ASSERT_EQ(r.r.count, 2u);
    ++strands;
    for (size_t i = size_t(2 * k + 1); i < b.size(); ++i) {
      std::istringstream qs(b[i]);
      float q[3];
      int want = 0;
      qs >> word >> q[0] >> q[1] >> q[2] >> want;
      // Queries go to ring 0; the second ring is there to give it an axis and a half-width.
      EXPECT_EQ(CableWrapRings_contains_one(&r.r, &s.c, q, 0), want == 1) << strands << " " << b[i];
      ++queries;
      inside += want;
    }
  };
  while (std::getline(in, line)) {
    if (line.rfind("strand", 0) == 0) {
      run(block);
      block.clear();
    }
    block.push_back(line);
  }
  // No header follows the last strand, so its block is run here.
  run(block);
  // These minimums stop a nearly empty or one-sided reference file from passing.
  EXPECT_GT(strands, 30);
  EXPECT_GT(inside, 100);
  EXPECT_GT(queries - inside, 100);
}

TEST(CableWrapRings, ContainsFindsThePointsOfItsCell) {
  WrapSet s;
  RingStrand(s, 40, 8, 0.01f);
  CableAttrView a = s.attrs();
  a.flags[0] = kStrand;
  SetRings(s, {8});
  Rings r;
  ASSERT_EQ(CableWrap_rings_collect(&r.r, &s.c, a.flags), 1);
  // Through the hash and ring by ring, the answers agree.
  for (float x = -0.1f; x < 0.6f; x += 0.013f)
    for (float y = -0.08f; y < 0.08f; y += 0.011f) {
      const float q[3] = {x, y, 0.003f};
      bool any = false;
      for (uint32_t i = 0; i < r.r.count; ++i) any |= CableWrapRings_contains_one(&r.r, &s.c, q, i);
      EXPECT_EQ(CableWrapRings_contains(&r.r, &s.c, q), any) << x << " " << y;
    }
  // The centre of ring 2. Agreement alone would also hold if both tests always answered false.
  const float centre[3] = {0.2f, 0, 0};
  EXPECT_TRUE(CableWrapRings_contains(&r.r, &s.c, centre));
}

}  // namespace
}  // namespace brim
