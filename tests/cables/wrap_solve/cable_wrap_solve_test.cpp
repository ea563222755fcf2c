// The solver on hand-made jobs over straight parallel lanes: sleeve ring
// counts, rings on the lanes' grown hull (brute-force distances to the
// centres' hull), the end taper and jitter; band layers, lane circles
// inside every ring, the cinch record over a sleeve, the lane holds and the
// lift that a held sample stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cables/support/cable_scene_fixture.h"
#include "cables/support/cable_wrap_fixture.h"
#include "curves/attributes/curve_attributes.h"
#include "runtime/attributes/attributes.h"
#include "support/alloc_failure.h"
#include "cables/wrap_solve/cable_wrap_solve.h"

namespace brim {
namespace {

using test::WrapSet;

constexpr float kPi = 3.14159265358979f;

// Distance from p to segment ab.
float SegDist(float px, float py, float ax, float ay, float bx, float by) {
  const float dx = bx - ax, dy = by - ay, l2 = dx * dx + dy * dy;
  float t = l2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / l2 : 0.0f;
  t = std::clamp(t, 0.0f, 1.0f);
  const float ex = ax + t * dx - px, ey = ay + t * dy - py;
  return std::sqrt(ex * ex + ey * ey);
}

// Distance from an outside point to the filled hull of the centres: the
// nearest hull point lies on a segment between two centres.
float HullDist(float px, float py, const std::vector<float>& cx, const std::vector<float>& cy) {
  float best = 3e38f;
  for (size_t i = 0; i < cx.size(); ++i)
    for (size_t j = i; j < cx.size(); ++j) best = std::min(best, SegDist(px, py, cx[i], cy[i], cx[j], cy[j]));
  return best;
}

// Even-odd containment and boundary distance of a closed polygon.
bool Inside(const std::vector<float>& px, const std::vector<float>& py, float x, float y) {
  bool in = false;
  for (size_t i = 0, j = px.size() - 1; i < px.size(); j = i++)
    if ((py[i] > y) != (py[j] > y) && x < (px[j] - px[i]) * (y - py[i]) / (py[j] - py[i]) + px[i]) in = !in;
  return in;
}
float PolyDist(const std::vector<float>& px, const std::vector<float>& py, float x, float y) {
  float best = 3e38f;
  for (size_t i = 0, j = px.size() - 1; i < px.size(); j = i++)
    best = std::min(best, SegDist(x, y, px[j], py[j], px[i], py[i]));
  return best;
}

// Lanes along +x from x = 0, `points` points 0.05 apart, at (y, z) places;
// one job over all of them, Y samples `pitch` apart from arc length a0, the
// host point in the middle.
struct Fixture {
  WrapSet s;
  CableWrapCurves view{};
  CableWrapGrid grid{};
  CableWrapRings rings{};
  std::vector<uint32_t> point_curve;
  std::vector<uint32_t> site;
  std::vector<float> params;
  CableWrapJob job{};
  CableWrapJobList jobs{};
  CableWrapOptions o{};
  uint32_t lanes = 0;

  Fixture() {
    CableWrap_settings_init(&o);
    CableWrap_options_clamp(&o, &o);
    o.tightness = 0.0f;
  }
  ~Fixture() {
    CableWrap_curves_free(&view);
    CableWrap_grid_free(&grid);
    CableWrap_rings_free(&rings);
  }
  void lane(float y, float z, float r, int points = 401) {
    s.line({0, y, z}, points, 0.05f, r);
    ++lanes;
  }
  // Builds the view, grid, rings and the job (call after the curves).
  void prepare(uint32_t Y, float pitch, float a0, uint32_t bands = 0) {
    s.attrs();
    ASSERT_EQ(CableWrap_curves_init(&view, &s.c, 2), 1);
    ASSERT_EQ(CableWrap_grid_build(&grid, &view, std::max(2 * view.largest_selected_radius + 0.03f, 0.01f), 0.03f,
                                   255),
              1);
    point_curve.resize(view.point_count);
    CableWrap_point_curves(&view, point_curve.data());
    ASSERT_EQ(CableWrap_rings_collect(&rings, &s.c, view.attrs.flags), 1);
    site.clear();
    params.clear();
    for (uint32_t m = 0; m < lanes; ++m) {
      site.push_back(m);
      for (uint32_t i = 0; i < Y; ++i) params.push_back(a0 + pitch * float(i));
    }
    job = CableWrapJob{};
    job.host = 0;
    job.site_count = lanes;
    job.per_site = Y;
    job.start_offset = -pitch * float(Y / 2);
    job.pitch = pitch;
    job.band_count = bands;
    for (uint32_t b = 0; b < bands; ++b) {
      job.band_offset[b] = 0.06f * float(b);
      job.band_width[b] = 0.03f;
    }
    job.seed = 0x1234567u;
    jobs = CableWrapJobList{};
    jobs.jobs = &job;
    jobs.count = 1;
    jobs.site_curve = site.data();
    jobs.site_count = site.size();
    jobs.params = params.data();
    jobs.param_count = params.size();
  }
  bool solve(CableWrapSolveResult* r, bool sleeve, const CableScene* scene = nullptr) {
    memset(r, 0, sizeof(*r));
    int32_t failed = 0;
    CableWrapSolveContext ctx{};
    ctx.view = &view;
    ctx.jobs = &jobs;
    ctx.options = &o;
    ctx.curves = &s.c;
    ctx.scene = scene;
    ctx.up[1] = 1.0f;
    if (scene) memcpy(ctx.up, scene->up, sizeof(ctx.up));
    ctx.sleeve = sleeve;
    ctx.rings = &rings;
    ctx.grid = &grid;
    ctx.point_curve = point_curve.data();
    ctx.results = r;
    ctx.failed = &failed;
    CableWrapSolveScratch scratch;
    EXPECT_EQ(CableWrap_solve_scratch_init(&scratch, view.curve_count, 1), 1);
    const bool ok = CableWrap_solve(&ctx, &scratch, 0, r);
    CableWrap_solve_scratch_free(&scratch);
    return ok;
  }
};

uint64_t StrandPoints(const CableWrapStrands& s, uint64_t k) {
  return (k + 1 < s.count ? s.first[k + 1] : s.point_count) - s.first[k];
}

TEST(CableWrapSleeve, RingCountsFollowTheSampleSpan) {
  struct Case {
    uint32_t Y;
    float pitch;
    uint32_t rings;
  } cases[] = {{2, 0.01f, 2}, {2001, 0.01f, 400}, {101, 0.01f, 101}, {11, 0.04f, 21}, {3, 0.5f, 41}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "Y " << c.Y << " pitch " << c.pitch);
    Fixture f;
    f.lane(0.0f, 0.0f, 0.01f, 501);
    f.lane(0.025f, 0.0f, 0.01f, 501);
    f.prepare(c.Y, c.pitch, 1.0f);
    CableWrapSolveResult r;
    ASSERT_TRUE(f.solve(&r, true));
    ASSERT_EQ(r.strands.count, 1u);
    EXPECT_EQ(r.strands.ring[0], int32_t(kCableWrapSleeveRing));
    EXPECT_EQ(StrandPoints(r.strands, 0), uint64_t(c.rings) * kCableWrapSleeveRing);
    EXPECT_EQ(r.strands.parent[0], uint64_t(f.view.attrs.id[0]));
    EXPECT_EQ(r.strands.id[0] & 1u, 1u);
    EXPECT_LT(r.strands.id[0], uint64_t(1) << 62);
    CableWrapSolveResult_free(&r);
  }
}

// Ring l's points in the section plane (y, z) of straight lanes along x.
struct Ring {
  std::vector<float> x, y, z;
};
std::vector<Ring> Rings(const CableWrapStrands& s, uint32_t per) {
  std::vector<Ring> out(StrandPoints(s, 0) / per);
  for (size_t l = 0; l < out.size(); ++l)
    for (uint32_t i = 0; i < per; ++i) {
      const uint64_t p = s.first[0] + l * per + i;
      out[l].x.push_back(s.x[p]);
      out[l].y.push_back(s.y[p]);
      out[l].z.push_back(s.z[p]);
    }
  return out;
}

TEST(CableWrapSleeve, BareRingsLieOnTheLanesHullGrownByHalfTheThickness) {
  Fixture f;
  const std::vector<std::pair<float, float>> at = {{0.0f, 0.0f}, {0.03f, 0.0f}, {0.015f, 0.025f}, {0.055f, 0.01f}};
  for (auto [y, z] : at) f.lane(y, z, 0.012f);
  f.o.wrinkle = 0.0f;
  f.o.gap = 0.0f;
  f.prepare(201, 0.01f, 4.0f);
  CableWrapSolveResult r;
  ASSERT_TRUE(f.solve(&r, true));
  std::vector<float> cy, cz;
  for (auto [y, z] : at) cy.push_back(y), cz.push_back(z);
  const float grown = 0.012f + 0.5f * f.o.thickness;
  const float sagitta = grown * (1.0f - std::cos(kPi / 24.0f));
  for (const Ring& ring : Rings(r.strands, kCableWrapSleeveRing))
    for (size_t i = 0; i < ring.y.size(); ++i) {
      const float d = HullDist(ring.y[i], ring.z[i], cy, cz);
      EXPECT_GE(d, grown - sagitta - 1e-5f);
      EXPECT_LE(d, grown + 1e-5f);
    }
  // Bare rings of a straight bundle are plane sections: no jitter anywhere.
  for (const Ring& ring : Rings(r.strands, kCableWrapSleeveRing))
    for (float x : ring.x) EXPECT_NEAR(x, ring.x[0], 1e-5f);
  CableWrapSolveResult_free(&r);
}

TEST(CableWrapSleeve, EndsTaperToTheBareHullAndOnlyEndRingsJitter) {
  Fixture f;
  f.lane(0.0f, 0.0f, 0.01f);
  f.lane(0.03f, 0.0f, 0.01f);
  f.o.wrinkle = 0.8f;
  f.o.gap = 0.4f;
  f.prepare(201, 0.01f, 4.0f);
  CableWrapSolveResult r;
  ASSERT_TRUE(f.solve(&r, true));
  const std::vector<Ring> rings = Rings(r.strands, kCableWrapSleeveRing);
  ASSERT_EQ(rings.size(), 201u);
  const std::vector<float> cy = {0.0f, 0.03f}, cz = {0.0f, 0.0f};
  const float grown = 0.01f + 0.5f * f.o.thickness;
  const float sagitta = grown * (1.0f - std::cos(kPi / 24.0f));
  for (size_t l : {size_t(0), rings.size() - 1})
    for (size_t i = 0; i < rings[l].y.size(); ++i) {
      const float d = HullDist(rings[l].y[i], rings[l].z[i], cy, cz);
      EXPECT_GE(d, grown - sagitta - 1e-5f);
      EXPECT_LE(d, grown + 1e-5f);
    }
  // The middle hangs (down is -y): its lowest point lies well below the
  // bare hull's.
  const Ring& mid = rings[100];
  EXPECT_LT(*std::min_element(mid.y.begin(), mid.y.end()), -grown - 0.005f);
  // Plane of ring l: x of the lanes' centre at its sample.
  auto plane = [&](size_t l) { return 4.0f + 0.01f * float(l); };
  float back = 0.0f, front = 0.0f;
  for (float x : rings.front().x) {
    EXPECT_LE(x - plane(0), 1e-5f);
    back = std::min(back, x - plane(0));
  }
  for (float x : rings.back().x) {
    EXPECT_GE(x - plane(200), -1e-5f);
    front = std::max(front, x - plane(200));
  }
  EXPECT_LT(back, -1e-4f);
  EXPECT_GT(front, 1e-4f);
  for (size_t l = 1; l + 1 < rings.size(); ++l)
    for (float x : rings[l].x) ASSERT_NEAR(x, plane(l), 2e-5f) << "ring " << l;
  CableWrapSolveResult_free(&r);
}

TEST(CableWrapBands, TurnsGiveLayersOfHalfTheThickness) {
  std::vector<std::vector<float>> pts[2];
  std::vector<float> rad[2];
  for (int run = 0; run < 2; ++run) {
    Fixture f;
    f.lane(0.0f, 0.0f, 0.01f);
    f.lane(0.025f, 0.0f, 0.01f);
    f.lane(0.0125f, 0.02f, 0.01f);
    f.o.turns_min = f.o.turns_max = run == 0 ? 1.0f : 1.5f;
    f.prepare(41, 0.005f, 4.0f, 1);
    CableWrapSolveResult r;
    ASSERT_TRUE(f.solve(&r, false));
    ASSERT_EQ(r.strands.count, 1u);
    EXPECT_EQ(r.strands.ring[0], int32_t(kCableWrapBandRing));
    ASSERT_EQ(StrandPoints(r.strands, 0), 3u * kCableWrapBandRing);
    for (uint64_t p = 0; p < r.strands.point_count; ++p) {
      pts[run].push_back({r.strands.x[p], r.strands.y[p], r.strands.z[p]});
      rad[run].push_back(r.strands.radius[p]);
    }
    EXPECT_EQ(r.cinch_count, 0u);
    CableWrapSolveResult_free(&r);
  }
  const float t = 0.0015f;
  for (float x : rad[0]) EXPECT_FLOAT_EQ(x, 0.5f * t);
  // 1.5 turns: on every ring 20 consecutive points (round the ring) of two
  // layers, the edge rings' lifted by t / 2 against one turn.
  for (int ring = 0; ring < 3; ++ring) {
    std::vector<int> two;
    for (uint32_t i = 0; i < kCableWrapBandRing; ++i) {
      const size_t p = ring * kCableWrapBandRing + i;
      if (rad[1][p] > 0.75f * t) two.push_back(int(i));
      if (ring == 1) continue;
      float d2 = 0.0f;
      for (int k = 0; k < 3; ++k) d2 += (pts[1][p][k] - pts[0][p][k]) * (pts[1][p][k] - pts[0][p][k]);
      EXPECT_NEAR(std::sqrt(d2), rad[1][p] > 0.75f * t ? 0.5f * t : 0.0f, 2e-6f) << "ring " << ring << " point " << i;
    }
    ASSERT_EQ(two.size(), 20u);
    int breaks = 0;
    for (size_t k = 0; k < two.size(); ++k)
      if ((two[k] + 1) % 40 != two[(k + 1) % two.size()]) ++breaks;
    EXPECT_EQ(breaks, 1) << "one run round the ring";
    for (int i : two) EXPECT_FLOAT_EQ(rad[1][ring * kCableWrapBandRing + i], t);
  }
}

TEST(CableWrapBands, LaneCirclesLieInsideEveryRing) {
  Fixture f;
  const std::vector<std::pair<float, float>> at = {{0.0f, 0.0f}, {0.03f, 0.0f}, {0.015f, 0.026f}, {0.04f, 0.03f}};
  for (auto [y, z] : at) f.lane(y, z, 0.012f);
  f.o.turns_min = 1.2f;
  f.o.turns_max = 2.6f;
  f.prepare(61, 0.005f, 4.0f, 2);
  f.job.band_slant[1] = 0.3f;
  CableWrapSolveResult r;
  ASSERT_TRUE(f.solve(&r, false));
  ASSERT_EQ(r.strands.count, 2u);
  const float grown = 0.012f + 0.5f * f.o.thickness;
  for (uint64_t k = 0; k < r.strands.count; ++k)
    for (int ring = 0; ring < 3; ++ring) {
      std::vector<float> py, pz;
      for (uint32_t i = 0; i < kCableWrapBandRing; ++i) {
        const uint64_t p = r.strands.first[k] + ring * kCableWrapBandRing + i;
        py.push_back(r.strands.y[p]);
        pz.push_back(r.strands.z[p]);
      }
      // The band profile is resampled twice (each ring's hull, then the hull
      // of the three rings): besides the 24-gon's sagitta, each resampling's
      // chords cut corners by up to their own sagitta.
      float chord = 0.0f;
      for (size_t i = 0, j = py.size() - 1; i < py.size(); j = i++)
        chord = std::max(chord, std::hypot(py[i] - py[j], pz[i] - pz[j]));
      const float sagitta = grown * (1.0f - std::cos(kPi / 24.0f)) + 2.0f * chord * chord / (8.0f * grown);
      for (auto [y, z] : at) {
        EXPECT_TRUE(Inside(py, pz, y, z));
        EXPECT_GE(PolyDist(py, pz, y, z), grown - sagitta - 1e-5f) << "band " << k << " ring " << ring;
      }
    }
  CableWrapSolveResult_free(&r);
}

// A sleeve strand of `count` rings of 64 points round (y, z) = (cy, cz) at
// radius rr, rings 0.02 apart from x0, flagged as a committed wrap strand.
void AddSleeve(Fixture* f, float x0, int count, float cy, float cz, float rr) {
  std::vector<Vec3> p;
  for (int l = 0; l < count; ++l)
    for (int i = 0; i < 64; ++i) {
      const float a = 2.0f * kPi * float(i) / 64.0f;
      p.push_back(Vec3{x0 + 0.02f * float(l), cy + rr * std::cos(a), cz + rr * std::sin(a)});
    }
  f->s.add(p, 0.00075f);
}

TEST(CableWrapBands, ABandOverASleeveLeavesOneCinchRecordOfThreeEqualRings) {
  Fixture f;
  f.lane(0.0f, 0.0f, 0.01f);
  f.lane(0.025f, 0.0f, 0.01f);
  AddSleeve(&f, 3.9f, 11, 0.0125f, 0.0f, 0.03f);
  const CableAttrView a = f.s.attrs();
  a.flags[2] = 44;
  {
    AttributeEntry* e = Curves_get_or_add_attribute(&f.s.c, "cable_ring", kAttributeInt64, kCurvesDomainCurve);
    ASSERT_NE(e, nullptr);
    static_cast<int64_t*>(e->data)[2] = 64;
  }
  f.o.cinch = 1.0f;
  f.prepare(41, 0.005f, 4.0f, 1);
  ASSERT_EQ(f.rings.count, 11u);
  CableWrapSolveResult r;
  ASSERT_TRUE(f.solve(&r, false));
  ASSERT_EQ(r.strands.count, 1u);
  ASSERT_EQ(r.cinch_count, 1u);
  const CableWrapCinch& c = r.cinch[0];
  EXPECT_EQ(c.n, kCableWrapCinchRing);
  for (uint32_t i = 0; i < c.n; ++i)
    for (int k = 0; k < 2; ++k) {
      EXPECT_NEAR(c.ring[0][i][k], c.ring[1][i][k], 1e-6f);
      EXPECT_NEAR(c.ring[2][i][k], c.ring[1][i][k], 1e-6f);
    }
  // The sleeve's own points are not in the profile, but every lane is
  // widened by the sleeve's thickness (2 x 0.00075 + 0.003): the profile
  // reaches 0.0125 + 0.01 + half the thickness + 0.0045 from the centre.
  const float widened = 0.01f + 0.5f * f.o.thickness + 0.0045f;
  float far = 0.0f;
  for (uint32_t i = 0; i < c.n; ++i) far = std::max(far, std::hypot(c.ring[1][i][0], c.ring[1][i][1]));
  EXPECT_LE(far, 0.0125f + widened + 1e-5f);
  EXPECT_GE(far, 0.0125f + widened * std::cos(kPi / 24.0f) - 1e-4f);
  EXPECT_NEAR(c.offset, 0.5f * f.o.thickness + 0.0045f, 1e-6f);
  EXPECT_GE(c.falloff, 0.001f);
  CableWrapSolveResult_free(&r);
}

TEST(CableWrapSolve, FreeLanesGetHoldsAndFixedOnesNone) {
  Fixture f;
  f.lane(0.0f, 0.0f, 0.01f);
  f.lane(0.03f, 0.0f, 0.01f);
  f.lane(0.0f, 0.03f, 0.01f);
  const CableAttrView a = f.s.attrs();
  a.flags[1] = 4;  // held fixed
  f.o.tightness = 1.0f;
  f.prepare(21, 0.01f, 4.0f, 1);
  CableWrapSolveResult r;
  ASSERT_TRUE(f.solve(&r, false));
  std::vector<uint32_t> lane_items;
  for (uint64_t i = 0; i < r.holds.count; ++i)
    if (r.holds.kind[i] == kCableWrapHoldLane) lane_items.push_back(r.holds.curve[i]);
  EXPECT_EQ(lane_items, (std::vector<uint32_t>{0, 2}));
  for (uint64_t i = 0; i < r.holds.count; ++i) {
    if (r.holds.kind[i] != kCableWrapHoldLane) continue;
    EXPECT_EQ(r.holds.samples[i], 21u);
    for (uint32_t k = 1; k < 21; ++k)
      EXPECT_LE(r.holds.sample_arc[r.holds.first[i] + k - 1], r.holds.sample_arc[r.holds.first[i] + k]);
    EXPECT_GE(r.holds.falloff[i], f.o.release);
  }
  CableWrapSolveResult_free(&r);
}

// A bundle with a fixed lane keeps its raw centreline, which follows the
// fixed lane (weight 1000): a V-shaped fixed lane draws the free lane
// beside it into the same V, where a fitted straight line would not.
TEST(CableWrapSolve, AFixedLaneKeepsTheRawWeightedCentreline) {
  Fixture f;
  std::vector<Vec3> v;
  for (int i = 0; i <= 200; ++i) {
    const float x = 0.05f * float(i);
    v.push_back(Vec3{x, 0.1f * std::min(std::fabs(x - 4.1f), 0.2f), 0.0f});
  }
  for (int i = 0; i < 30; ++i) {  // fine points round the V
    const float x = 3.9f + 0.4f * float(i) / 29.0f;
    v.push_back(Vec3{x, 0.1f * std::fabs(x - 4.1f), 0.0f});
  }
  std::sort(v.begin(), v.end(), [](const Vec3& a, const Vec3& b) { return a.x < b.x; });
  v.erase(std::unique(v.begin(), v.end(), [](const Vec3& a, const Vec3& b) { return std::fabs(a.x - b.x) < 1e-4f; }),
          v.end());
  f.s.add(v, 0.01f);
  ++f.lanes;
  f.lane(0.0f, 0.025f, 0.01f);
  const CableAttrView a = f.s.attrs();
  a.flags[0] = 4;
  for (int type = 0; type < 2; ++type) {
    SCOPED_TRACE(type ? "sleeve" : "band");
    CableWrap_curves_free(&f.view);
    CableWrap_grid_free(&f.grid);
    CableWrap_rings_free(&f.rings);
    f.prepare(21, 0.01f, 4.0f, type ? 0 : 1);
    CableWrapSolveResult r;
    ASSERT_TRUE(f.solve(&r, type == 1));
    ASSERT_EQ(r.holds.count >= 1, true);
    ASSERT_EQ(r.holds.curve[0], 1u);
    ASSERT_EQ(r.holds.samples[0], 21u);
    for (uint32_t i : {0u, 5u, 10u, 15u, 20u}) {
      const float x = 4.0f + 0.01f * float(i);
      const float want = 0.1f * std::fabs(x - 4.1f) * 1000.0f / 1001.0f;
      EXPECT_NEAR(r.holds.sample_offset[3 * (r.holds.first[0] + i) + 1], want, 0.0015f) << "sample " << i;
    }
    CableWrapSolveResult_free(&r);
  }
}

// Lanes 5 cm under the ground, or inside a block whose top is at y = 0:
// a free wrap is lifted above the ground or pushed out of the block, a
// wrap with one held sample stays where its lanes are.
TEST(CableWrapSolve, AHeldSampleStopsTheLiftAndThePushOut) {
  for (int mesh = 0; mesh < 2; ++mesh)
    for (int pinned = 0; pinned < 2; ++pinned) {
      SCOPED_TRACE(testing::Message() << (mesh ? "block" : "ground") << (pinned ? ", pinned" : ", free"));
      Fixture f;
      f.lane(-0.05f, 0.0f, 0.01f);
      f.lane(-0.05f, 0.025f, 0.01f);
      const CableAttrView a = f.s.attrs();
      if (pinned) a.pin[80] = 1.0f;
      f.prepare(21, 0.01f, 3.9f, 1);
      test::CableTestMesh block;
      block.box({3.0f, -1.0f, -1.0f}, {5.0f, 0.0f, 1.0f});
      test::CableTestScene scene(mesh ? std::vector<const test::CableTestMesh*>{&block}
                                      : std::vector<const test::CableTestMesh*>{},
                                 {0, 1, 0}, !mesh, 0.0f);
      CableWrapSolveResult r;
      ASSERT_TRUE(f.solve(&r, false, &scene.scene));
      ASSERT_EQ(r.strands.count, 1u);
      float low = 3e38f;
      for (uint64_t p = 0; p < r.strands.point_count; ++p) low = std::min(low, r.strands.y[p]);
      if (pinned)
        EXPECT_LT(low, -0.05f);
      else
        EXPECT_GT(low, -0.002f);
      CableWrapSolveResult_free(&r);
    }
}

// Every allocation of the body refused in turn: the body raises the
// failure flag, or its job comes out exactly as unhindered (a query that
// silently found nothing would change the fixed points and the holds).
TEST(CableWrapSolveBody, RefusedAllocationsFailOrChangeNothing) {
  for (int sleeve = 0; sleeve < 2; ++sleeve) {
    SCOPED_TRACE(sleeve ? "sleeve" : "bands");
    Fixture f;
    f.lane(0.0f, 0.0f, 0.01f);
    f.lane(0.025f, 0.0f, 0.01f);
    f.lane(0.0125f, 0.015f, 0.008f);  // a neighbour the wrap pushes out
    f.lanes = 2;
    f.prepare(21, 0.01f, 4.0f, 2);
    auto run = [&](CableWrapSolveResult* r) {
      memset(r, 0, sizeof(*r));
      int32_t failed = 0;
      CableWrapSolveContext ctx{};
      ctx.view = &f.view;
      ctx.jobs = &f.jobs;
      ctx.options = &f.o;
      ctx.curves = &f.s.c;
      ctx.up[1] = 1.0f;
      ctx.sleeve = sleeve;
      ctx.rings = &f.rings;
      ctx.grid = &f.grid;
      ctx.point_curve = f.point_curve.data();
      ctx.results = r;
      ctx.failed = &failed;
      CableWrap_solve_body(&ctx, 0, 0, 1);
      return failed;
    };
    auto bytes = [](const CableWrapSolveResult& r) {
      std::vector<float> out(r.strands.x, r.strands.x + r.strands.point_count);
      out.insert(out.end(), r.strands.z, r.strands.z + r.strands.point_count);
      out.insert(out.end(), r.holds.sample_offset, r.holds.sample_offset + 3 * r.holds.sample_count);
      return out;
    };
    CableWrapSolveResult clean;
    ASSERT_EQ(run(&clean), 0);
    const std::vector<float> want = bytes(clean);
    ASSERT_GT(clean.holds.count, 2u);
    CableWrapSolveResult_free(&clean);
    uint64_t failures = 0;
    for (uint64_t n = 1; n < 5000; ++n) {
      CableWrapSolveResult r;
      int32_t failed = 0;
      bool refused = false;
      {
        test::HeapFailScope scope(n);
        failed = run(&r);
        refused = scope.refused();
      }
      if (!refused) {
        EXPECT_EQ(failed, 0);
        CableWrapSolveResult_free(&r);
        break;
      }
      if (failed)
        ++failures;
      else
        EXPECT_EQ(bytes(r), want) << "round " << n;
      CableWrapSolveResult_free(&r);
    }
    EXPECT_GT(failures, 3u);
  }
}

// The value noise against a float32 port written from its description
// (noise_reference.txt, made by make_noise_reference.py): integers, negative
// and positive arguments, odd and even keys.
TEST(CableWrapValueNoise, EqualsThePythonPort) {
  std::ifstream in(std::string(BRIM_CABLES_TEST_DIR) + "/wrap_solve/noise_reference.txt");
  float x = 0.0f, want = 0.0f;
  unsigned long long key = 0;
  int cases = 0;
  while (in >> x >> key >> want) {
    EXPECT_NEAR(CableWrap_value_noise(x, uint64_t(key)), want, 2e-6f) << "x " << x << " key " << key;
    ++cases;
  }
  EXPECT_EQ(cases, 60);
}

TEST(CableWrapCinchAppend, StoresRingsInTheFrameAndClampsItsCounts) {
  CableWrapCinch* list = nullptr;
  uint64_t count = 0, capacity = 0;
  std::vector<float> pts(3 * 3 * kCableWrapCinchRing);
  for (uint32_t r = 0; r < 3; ++r)
    for (uint32_t i = 0; i < kCableWrapCinchRing; ++i) {
      float* p = &pts[3 * (r * kCableWrapCinchRing + i)];
      p[0] = 1.0f + 0.1f * float(r);
      p[1] = 2.0f + 0.01f * float(i);
      p[2] = 3.0f - 0.02f * float(i);
    }
  const float O[3] = {1, 2, 3}, N[3] = {0, 1, 0}, B[3] = {0, 0, 1}, T[3] = {1, 0, 0};
  for (int k = 0; k < 70; ++k)
    ASSERT_TRUE(CableWrap_cinch_append(&list, &count, &capacity, O, N, B, T, 0.5f, k == 0 ? 0.0f : 0.2f, pts.data(),
                                       k == 0 ? 50u : 7u, 0.004f));
  EXPECT_EQ(count, 70u);
  EXPECT_GE(capacity, 70u);
  EXPECT_EQ(list[0].n, kCableWrapCinchRing);
  EXPECT_FLOAT_EQ(list[0].falloff, 0.001f);
  EXPECT_EQ(list[1].n, 7u);
  EXPECT_FLOAT_EQ(list[1].falloff, 0.2f);
  for (uint32_t i = 0; i < kCableWrapCinchRing; ++i) {
    EXPECT_NEAR(list[0].ring[2][i][0], 0.01f * float(i), 1e-6f);
    EXPECT_NEAR(list[0].ring[2][i][1], -0.02f * float(i), 1e-6f);
  }
  Heap_free(list);
}

}  // namespace
}  // namespace brim
