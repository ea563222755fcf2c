// Candidate placement and acceptance on small cable sets: step counts and
// pitches in closed form, end candidates, gathering limits, held
// neighbours, touching claims and bands against sleeves near a cable end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "cables/support/cable_wrap_fixture.h"
#include "cables/wrap_plan/cable_wrap_plan.h"
#include "curves/attributes/curve_attributes.h"
#include "runtime/attributes/attributes.h"

namespace brim {
namespace {

using test::WrapSet;

// A view, its planning grid and point index over a strand set, and a
// candidate placer with one scratch.
struct Placer {
  // The view, grid and placer work on the cables in this set, so strands, attributes and options
  // have to be complete before ready() is called, and ready() has to run before place().
  WrapSet s;
  CableWrapOptions o{};
  CableWrapCurves v{};
  CableWrapGrid g{};
  std::vector<uint32_t> point_curve;
  CableWrapScratch scratch{};
  Placer() { CableWrap_settings_init(&o); }
  ~Placer() {
    CableWrap_scratch_free(&scratch);
    CableWrap_grid_free(&g);
    CableWrap_curves_free(&v);
  }
  void ready() {
    // Source and destination are the same object: the clamp works in place.
    CableWrap_options_clamp(&o, &o);
    s.attrs();
    ASSERT_EQ(CableWrap_curves_init(&v, &s.c, o.on), 1);
    // The grid takes its cell size from the largest selected radius, which the view must have
    // worked out first. The cell is at least 0.01.
    ASSERT_EQ(CableWrap_grid_build(&g, &v, std::fmax(2 * v.largest_selected_radius + o.reach, 0.01f), 0.0f, 255), 1);
    point_curve.resize(v.point_count);
    CableWrap_point_curves(&v, point_curve.data());
    ASSERT_EQ(CableWrap_scratch_init(&scratch, v.curve_count), 1);
  }
  CableWrapCandidate place(uint32_t host, uint32_t index, uint32_t slots, float cover_start, float cover_end,
                           uint64_t seed = 12345) {
    CableWrapCandidate k;
    // Zeroing gives every field that is not set below a defined start value, including placed and
    // the counts.
    memset(&k, 0, sizeof(k));
    k.host = host;
    k.index = index;
    k.slots = slots;
    k.seed = seed;
    k.cover_start = cover_start;
    k.cover_end = cover_end;
    // The null argument means that no old wrap rings are taken into account; the ring test builds
    // its own context for that reason.
    CableWrapPlaceContext x{&v, &o, &g, nullptr, point_curve.data(), o.type == 1, &k, 0};
    CableWrap_place_candidate(&x, &scratch, &k);
    return k;
  }
};

TEST(CableWrapPlace, StepCountsAndPitch) {
  struct Case {
    const char* what;
    int type;
    float width, cover;
    int placed;
    uint32_t steps;
    float pitch;
  };
  // Steps count the rows on one side of the middle, so a band has 2 x steps + 1 rows. Width 0.01
  // gives 2 steps of 0.005 / 2 = 0.0025, and width 1 gives 16 steps of 0.5 / 16 = 1/32. The last
  // row asks for a band of 1 in a cover of 0.5 and must be turned down.
  const Case cases[] = {
      {"band 0.01 gets 5 rows", 0, 0.01f, 4.0f, 1, 2, 0.0025f},
      {"band 1 gets 33 rows", 0, 1.0f, 4.0f, 1, 16, 1.0f / 32.0f},
      {"band wider than its cover", 0, 1.0f, 0.5f, 0, 0, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Placer p;
    p.s.line({0, 0, 0}, 11, 0.5f, 0.01f);
    p.o.type = c.type;
    p.o.gather = 1;
    p.o.cables_min = 1;
    p.o.width_min = p.o.width_max = c.width;
    p.o.bands_min = p.o.bands_max = 1;
    p.ready();
    const CableWrapCandidate k = p.place(0, 0, 1, 0.5f, 0.5f + c.cover);
    EXPECT_EQ(k.placed, c.placed);
    // The remaining fields are checked just for a candidate that was placed.
    if (!c.placed) continue;
    EXPECT_FLOAT_EQ(k.length, c.width);
    EXPECT_EQ(k.steps, c.steps);
    EXPECT_FLOAT_EQ(k.pitch, c.pitch);
    EXPECT_EQ(k.site_count, 1u);
    // A single band sits inside its cover by half its width.
    EXPECT_GE(k.position, 0.5f + c.width / 2 - 1e-6f);
    // For width 1 the cover runs from 0.5 to 4.5, so the middle may lie from 1.0 to 4.0.
    EXPECT_LE(k.position, 0.5f + c.cover - c.width / 2 + 1e-6f);
  }
}

TEST(CableWrapPlace, SleeveLongerThanItsCoverIsPlaced) {
  Placer p;
  p.s.line({0, 0, 0}, 11, 0.5f, 0.01f);
  p.o.type = 1;
  p.o.gather = 1;
  p.o.cables_min = 1;
  p.o.whole = 1;
  p.o.length_min = 1.0f;
  p.o.length_max = 3.0f;
  p.o.reach = 0.03f;
  p.ready();
  // The cover is 0.5 long and the sleeve 3.0. A band in that position is refused, as the case
  // table of the previous test shows, while a sleeve may reach past its cover.
  const CableWrapCandidate k = p.place(0, 0, 1, 1.0f, 1.5f);
  ASSERT_EQ(k.placed, 1);
  EXPECT_FLOAT_EQ(k.length, 3.0f);  // whole: the longest sleeve
  // pitch = clamp(0.6 (host radius + reach), 0.01, 0.25); K = ceil(half / pitch).
  const float pitch = 0.6f * (0.01f + 0.03f);
  EXPECT_FLOAT_EQ(k.pitch, pitch);
  // With a pitch of 0.024 the half length of 1.5 takes 62.5 steps, rounded up to 63 so that the
  // steps reach the sleeve's end.
  EXPECT_EQ(k.steps, uint32_t(std::ceil(1.5f / pitch)));
}

TEST(CableWrapPlace, EndCandidatesSitInsideTheCover) {
  for (int type : {0, 1}) {
    SCOPED_TRACE(type);
    Placer p;
    p.s.line({0, 0, 0}, 11, 0.5f, 0.01f);
    p.o.type = type;
    p.o.gather = 1;
    p.o.cables_min = 1;
    p.o.width_min = p.o.width_max = 0.04f;
    p.o.bands_min = p.o.bands_max = 1;
    p.ready();
    // A band is moved in by half its width of 0.04, a sleeve by nothing, and both by a further
    // 0.002. The band middles are thus 1.022 and 3.978, those of the sleeve 1.002 and 3.998.
    const float h = type == 0 ? 0.02f : 0.0f;
    // With three slots, indices 0 to 2 are the ordinary candidates; index 3 asks for the one at
    // the start of the cover and index 4 for the one at its end.
    const CableWrapCandidate first = p.place(0, 3, 3, 1.0f, 4.0f);
    const CableWrapCandidate last = p.place(0, 4, 3, 1.0f, 4.0f);
    EXPECT_FLOAT_EQ(first.position, 1.0f + h + 0.002f);
    EXPECT_FLOAT_EQ(last.position, 4.0f - h - 0.002f);
  }
}

TEST(CableWrapPlace, GatheringTakesParallelNeighboursOnly) {
  struct Case {
    const char* what;
    float angle_degrees;  // of the neighbour against the host
    float offset;         // neighbour centre distance at the host point
    int gather, cables_min;
    int placed;
    uint32_t sites;
  };
  const Case cases[] = {
      {"parallel neighbour joins", 0, 0.03f, 0, 2, 1, 2},
      {"neighbour out of reach", 0, 0.08f, 0, 2, 0, 1},
      {"neighbour at 60 degrees never joins", 60, 0.025f, 0, 2, 0, 1},
      {"neighbour at 45 degrees joins (cos above 0.6)", 45, 0.025f, 0, 2, 1, 2},
      {"gather 1 wraps the host alone", 0, 0.03f, 1, 2, 1, 1},
      {"gather 2 looks farther", 0, 0.08f, 2, 2, 1, 2},
      // Found by gather 2, then dropped by the band's centre test (0.21 across
      // against 2 (2 x 0.01 + 0.03) + 0.01).
      {"gather 2, too far for the band", 0, 0.2f, 2, 2, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Placer p;
    p.s.line({0, 0, 0}, 11, 0.5f, 0.01f);
    const float a = c.angle_degrees * 3.14159265f / 180.0f;
    std::vector<Vec3> pts;
    // The neighbour turns about its middle point, which sits at x = 2.5 directly above the host
    // point. The centre distance there equals the offset at any angle, so the rows vary angle and
    // distance independently.
    for (int i = -10; i <= 10; ++i) pts.push_back(Vec3{2.5f + 0.2f * i * std::cos(a), 0.2f * i * std::sin(a), c.offset});
    p.s.add(pts, 0.01f);
    p.o.type = 0;
    p.o.gather = c.gather;
    p.o.cables_min = c.cables_min;
    // Partial bundles would drop neighbours by a random draw and make the site counts depend on
    // the seed.
    p.o.partial = 0;
    p.o.spacing_random = 0;  // the host point is the cover's middle, x = 2.5
    p.ready();
    const CableWrapCandidate k = p.place(0, 0, 1, 2.0f, 3.0f);
    EXPECT_EQ(k.placed, c.placed);
    // The site count is checked for refused candidates as well: the host remains as the one site
    // when no neighbour joins, which is fewer than the two cables asked for.
    EXPECT_EQ(k.site_count, c.sites);
    // Touched cables are the neighbours without the host, one fewer than the sites. With gather 2
    // a neighbour can be found and then dropped, so the two counts need not agree.
    if (c.gather != 2) {
      EXPECT_EQ(k.touched_count, c.gather == 1 ? 0u : c.sites - 1);
    }
    if (c.sites == 2) {
      EXPECT_EQ(k.sites[1].curve, 1u);
      EXPECT_EQ(k.touched_curve[0], 1u);
    }
  }
}

TEST(CableWrapPlace, HeldNeighbourAtAnAngleRejectsTheBand) {
  struct Case {
    float angle_degrees;
    int placed;
    uint32_t sites;
  };
  // At 40 degrees the cosine is 0.77, which would let a free neighbour join. A held one is judged
  // more strictly, and since it can't be left out, the whole band is refused.
  for (const Case& c : {Case{0, 1, 2}, Case{40, 0, 0}}) {
    SCOPED_TRACE(c.angle_degrees);
    Placer p;
    p.s.line({0, 0, 0}, 11, 0.5f, 0.01f);
    const float a = c.angle_degrees * 3.14159265f / 180.0f;
    std::vector<Vec3> pts;
    for (int i = -10; i <= 10; ++i) pts.push_back(Vec3{2.5f + 0.2f * i * std::cos(a), 0.2f * i * std::sin(a), 0.025f});
    p.s.add(pts, 0.01f);
    CableAttrView at = p.s.attrs();
    // The flag has to be set before ready(), because the view derives each cable's selection from
    // it. The assertion below confirms that it took effect.
    at.flags[1] = 4;  // held fixed: a fixed host
    p.o.type = 0;
    // Gather 1 looks for no neighbours, yet the parallel held cable still becomes a second site.
    p.o.gather = 1;
    p.o.cables_min = 1;
    p.o.spacing_random = 0;
    p.ready();
    ASSERT_EQ(p.v.selection[1], kCableWrapFixedHost);
    const CableWrapCandidate k = p.place(0, 0, 1, 2.0f, 3.0f);
    EXPECT_EQ(k.placed, c.placed);
    if (c.placed) {
      EXPECT_EQ(k.site_count, c.sites);
      EXPECT_EQ(k.sites[1].curve, 1u);
    }
  }
}

// A placed band or sleeve candidate by hand on host 0.
CableWrapCandidate Made(float position, uint32_t K, float pitch, float half_length) {
  CableWrapCandidate k;
  // Zeroing also makes the host curve 0 and puts the centre on the x axis, where Accepted lays its
  // cable.
  memset(&k, 0, sizeof(k));
  k.placed = 1;
  k.position = position;
  k.cover_start = 0.0f;
  k.cover_end = 5.0f;
  k.steps = K;
  k.pitch = pitch;
  // Callers pass K x pitch as the half length, for example 2 x 0.0025 = 0.005, so that the
  // outermost rows lie on the edges.
  k.half_length = half_length;
  k.length = 2 * half_length;
  k.band_count = 1;
  k.band_width[0] = 2 * half_length;
  k.site_count = 1;
  k.sites[0].arc = position;
  k.sites[0].sign = 1.0f;
  k.sites[0].radius = 0.01f;
  k.centre[0] = position;
  k.axis[0] = 1.0f;
  k.radius = 0.01f;
  return k;
}

// Runs acceptance on hand-made candidates and owns the resulting job list. Use a new object for
// each run: run() adds another cable and initialises the view again without freeing the earlier
// one.
struct Accepted {
  WrapSet s;
  CableWrapCurves v{};
  CableWrapJobList jobs{};
  CableWrapCandidates cs{};
  ~Accepted() {
    CableWrap_candidates_free(&cs);
    CableWrap_jobs_free(&jobs);
    CableWrap_curves_free(&v);
  }
  int run(const CableWrapOptions& o, const std::vector<CableWrapCandidate>& list) {
    // A straight cable from x = 0 to x = 5, so arc length and x are the same number and match the
    // cover set in Made.
    s.line({0, 0, 0}, 2, 5.0f, 0.01f);
    s.attrs();
    EXPECT_EQ(CableWrap_curves_init(&v, &s.c, 2), 1);
    for (const CableWrapCandidate& k : list) {
      // The buffer must have room for one more candidate before the write; the count is raised
      // afterwards.
      EXPECT_EQ(CableWrap_grow_buffer(&cs.items, &cs.capacity, cs.count + 1), 1);
      cs.items[cs.count++] = k;
    }
    return CableWrap_accept_candidates(&v, &o, nullptr, &cs, &jobs, nullptr);
  }
};

TEST(CableWrapAccept, TouchingClaimsSkipTheLaterBand) {
  // Centres 0.05 apart do not overlap as shapes (0.05 > 0.035); only the
  // claim pad max((1 - spacing_random) spacing / 2, band_gap) decides.
  struct Case {
    float band_gap;
    uint64_t jobs;
  };
  // A spacing_random of 1 makes the first term of the pad 0, which leaves band_gap. The facing
  // edges are 0.04 apart: a pad of 0.06 bridges that, while 0.01 does not, even counted from both
  // bands.
  for (const Case& c : {Case{0.06f, 1}, Case{0.01f, 2}}) {
    SCOPED_TRACE(c.band_gap);
    CableWrapOptions o;
    CableWrap_settings_init(&o);
    o.cables_min = 1;
    o.spacing_random = 1.0f;
    o.band_gap = c.band_gap;
    CableWrap_options_clamp(&o, &o);
    Accepted a;
    ASSERT_EQ(a.run(o, {Made(1.0f, 2, 0.0025f, 0.005f), Made(1.05f, 2, 0.0025f, 0.005f)}), 1);
    ASSERT_EQ(a.jobs.count, c.jobs);
    const CableWrapJob& j = a.jobs.jobs[0];
    EXPECT_EQ(j.per_site, 5u);
    // Rows start K x pitch before the middle: -2 x 0.0025 = -0.005.
    EXPECT_FLOAT_EQ(j.start_offset, -0.005f);
    EXPECT_FLOAT_EQ(j.band_offset[0], 0.0f);  // one band centred on the wrap
    for (uint32_t i = 0; i < 5; ++i) EXPECT_NEAR(a.jobs.params[i], 0.995f + 0.0025f * i, 1e-6f);
  }
}

TEST(CableWrapAccept, BandNearACableEndIsSkippedASleeveShortened) {
  CableWrapOptions o;
  CableWrap_settings_init(&o);
  o.cables_min = 1;
  {
    o.type = 0;
    CableWrapOptions c;
    CableWrap_options_clamp(&o, &c);
    Accepted a;
    // The band needs 0.005 on either side of 0.003 and would start at -0.002, before the cable. A
    // band is not cut short, so no job is made, but the call still succeeds.
    ASSERT_EQ(a.run(c, {Made(0.003f, 2, 0.0025f, 0.005f)}), 1);
    EXPECT_EQ(a.jobs.count, 0u);
  }
  {
    o.type = 1;
    // The clamped copy goes into c, so each block starts from the same unclamped options.
    CableWrapOptions c;
    CableWrap_options_clamp(&o, &c);
    Accepted a;
    ASSERT_EQ(a.run(c, {Made(0.003f, 3, 0.01f, 0.03f)}), 1);
    ASSERT_EQ(a.jobs.count, 1u);
    const CableWrapJob& j = a.jobs.jobs[0];
    EXPECT_EQ(j.band_count, 0u);
    // The first step back would be at 0.003 - 0.01 = -0.007 and is dropped. The middle and the
    // three steps forward remain, the last at 0.003 + 0.03 = 0.033.
    EXPECT_EQ(j.per_site, 4u);  // no step before, three after
    EXPECT_FLOAT_EQ(j.start_offset, 0.0f);
    EXPECT_NEAR(a.jobs.params[3], 0.033f, 1e-6f);
  }
}

TEST(CableWrapAccept, BandAnglesFollowTheSeed) {
  CableWrapOptions o;
  CableWrap_settings_init(&o);
  o.cables_min = 1;
  o.slant = 10.0f;
  CableWrap_options_clamp(&o, &o);
  CableWrapCandidate k = Made(2.0f, 8, 0.01f, 0.08f);
  k.band_count = 2;
  // The widths and the gap fill the wrap exactly: 0.1 + 0.02 + 0.04 = 0.16 = 2 x 0.08. The band
  // middles are then at -0.03 and 0.06 from the wrap's middle.
  k.band_width[0] = 0.1f;
  k.band_width[1] = 0.04f;
  k.band_gap[1] = 0.02f;
  k.seed = 0xfeedbeefull;
  Accepted a;
  ASSERT_EQ(a.run(o, {k}), 1);
  ASSERT_EQ(a.jobs.count, 1u);
  const CableWrapJob& j = a.jobs.jobs[0];
  // The hash is written out here so that the expected angles do not come from the code under test.
  // It relies on unsigned 64-bit wraparound.
  auto mix = [](uint64_t z) {
    z += 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  };
  // Keeps the top 24 bits and divides by 2^24, giving a value from 0 up to but not including 1.
  auto unit = [](uint64_t z) { return double(z >> 40) / 16777216.0; };
  EXPECT_EQ(j.band_count, 2u);
  EXPECT_FLOAT_EQ(j.band_offset[0], -0.08f + 0.05f);
  EXPECT_FLOAT_EQ(j.band_offset[1], -0.08f + 0.1f + 0.02f + 0.02f);
  for (uint32_t b = 0; b < 2; ++b) {
    // The draw is mapped to 0.25 to 1 before scaling, so a slant of 10 gives angles from 2.5 to 10
    // degrees, in radians. The band index enters the hash to give each band its own draw.
    const double s = (unit(mix(mix(k.seed ^ 0x9e5651b0ef953636ull) + b * 0xd6e8feb86659fd93ull)) * 0.75 + 0.25) *
                     10.0 * 0.017453292;
    const double ph = unit(mix(mix(k.seed ^ 0xaeaf52febe706064ull) + b * 0xd6e8feb86659fd93ull)) * 6.2831855;
    EXPECT_NEAR(j.band_slant[b], s, 1e-6);
    EXPECT_NEAR(j.band_phase[b], ph, 1e-5);
  }
}

TEST(CableWrapAccept, HashedBandOverlapEqualsTheFullScan) {
  // Random bands in a 3 m box, a few of them huge so that the hash gives
  // up its cells: every answer equals the scan over all records.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  CableWrapBands bands;
  ASSERT_EQ(CableWrap_bands_init(&bands), 1);
  std::vector<CableWrapBandRecord> all;
  auto axis = [&](float* a) {
    float v[3] = {u(rng) - 0.5f, u(rng) - 0.5f, u(rng) - 0.5f};
    const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) + 1e-6f;
    // The small term added to the length keeps a near-zero vector from dividing by zero.
    for (int i = 0; i < 3; ++i) a[i] = v[i] / l;
  };
  int hits = 0;
  for (int n = 0; n < 3000; ++n) {
    CableWrapCandidate k;
    memset(&k, 0, sizeof(k));
    for (int i = 0; i < 3; ++i) k.centre[i] = 3.0f * u(rng);
    axis(k.axis);
    k.half_length = 0.1f * u(rng);
    // Six of the 3000 candidates get the huge radius, at n = 7, 507 and so on up to 2507.
    k.radius = n % 500 == 7 ? 5.0f : 0.08f * u(rng);
    // Both structures are asked before this candidate is added to either, so they hold the same
    // records and the candidate can't hit itself.
    const bool want = CableWrap_candidate_overlaps(all.data(), all.size(), nullptr, &k);
    ASSERT_EQ(CableWrap_bands_overlap(&bands, nullptr, &k), want) << n;
    hits += want;
    // Candidates that hit something are added too when n is a multiple of 3, so the records also
    // overlap one another, which bands taken by normal acceptance would not show.
    if ((!want || n % 3 == 0) && k.radius < 1.0f) {  // huge ones only ask
      CableWrapBandRecord r;
      memcpy(r.centre, k.centre, sizeof(r.centre));
      memcpy(r.axis, k.axis, sizeof(r.axis));
      r.radius = k.radius;
      r.half_length = k.half_length;
      all.push_back(r);
      ASSERT_EQ(CableWrap_bands_add(&bands, &r), 1);
    }
  }
  // Both bounds are needed: equal answers would prove little if nearly all of them were the same.
  EXPECT_GT(hits, 100);
  EXPECT_LT(hits, 2900);
  CableWrap_bands_free(&bands);
}

TEST(CableWrapAccept, HashedRingOverlapEqualsTheFullScan) {
  // Old band strands of three octagon rings (and sleeves of five, which the
  // test passes over) at random places in a 3 m box, half of them along x,
  // with candidates placed round the corner of each overlap region (axial
  // and radial offsets at 0.9 to 1.1 of their limits): the hashed answer
  // equals the scan over every ring. A set with one wide ring (a coarse
  // hash) and huge candidates (which scan) too.
  for (int wide = 0; wide < 2; ++wide) {
    SCOPED_TRACE(wide ? "one wide ring" : "narrow rings");
    std::mt19937 rng(17 + wide);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    auto unit = [&](float* a) {
      float v[3] = {u(rng) - 0.5f, u(rng) - 0.5f, u(rng) - 0.5f};
      const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) + 1e-6f;
      for (int i = 0; i < 3; ++i) a[i] = v[i] / l;
    };
    // Unit vectors e1, e2 across axis a.
    auto across = [](const float* a, float* e1, float* e2) {
      // The helper direction is x unless the axis lies near x, then y, so the cross product can't
      // vanish. For the axis (1, 0, 0) the helper is y, e1 becomes z and e2 becomes -y.
      const float h[3] = {std::fabs(a[0]) < 0.7f ? 1.0f : 0.0f, std::fabs(a[0]) < 0.7f ? 0.0f : 1.0f, 0.0f};
      float v[3] = {a[1] * h[2] - a[2] * h[1], a[2] * h[0] - a[0] * h[2], a[0] * h[1] - a[1] * h[0]};
      const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      for (int i = 0; i < 3; ++i) e1[i] = v[i] / l;
      e2[0] = a[1] * e1[2] - a[2] * e1[1];
      e2[1] = a[2] * e1[0] - a[0] * e1[2];
      e2[2] = a[0] * e1[1] - a[1] * e1[0];
    };
    WrapSet s;
    std::vector<int64_t> per;
    for (int n = 0; n < 400; ++n) {
      // 44 of the 400 strands get five rings. The other 356 give 356 x 3 = 1068 rings, enough for
      // the count asserted below.
      const int count = n % 9 == 4 ? 5 : 3;
      float c[3], ax[3] = {1, 0, 0}, e1[3], e2[3];
      for (float& x : c) x = 3.0f * u(rng);
      // Even strands keep the x axis, odd ones get a random direction.
      if (n % 2) unit(ax);
      across(ax, e1, e2);
      const float rho = wide && n == 7 ? 0.8f : 0.003f + 0.01f * u(rng);
      const float step = 0.002f + 0.01f * u(rng);
      std::vector<Vec3> pts;
      for (int r = 0; r < count; ++r)
        for (int i = 0; i < 8; ++i) {
          const float a = float(i) * 0.78539816f, ca = rho * std::cos(a), sa = rho * std::sin(a);
          float q[3];
          for (int k = 0; k < 3; ++k) q[k] = c[k] + ax[k] * step * float(r) + e1[k] * ca + e2[k] * sa;
          pts.push_back(Vec3{q[0], q[1], q[2]});
        }
      s.add(pts, 0.001f);
      per.push_back(8);
    }
    CableAttrView at = s.attrs();
    // An old wrap strand is known by this flag together with its number of points per ring, so
    // both must be written before the rings are collected.
    for (size_t i = 0; i < per.size(); ++i) at.flags[i] = 32;
    AttributeEntry* e = Curves_get_or_add_attribute(&s.c, "cable_ring", kAttributeInt64, kCurvesDomainCurve);
    ASSERT_NE(e, nullptr);
    for (size_t i = 0; i < per.size(); ++i) static_cast<int64_t*>(e->data)[i] = per[i];
    CableWrapRings rings{};
    ASSERT_EQ(CableWrap_rings_collect(&rings, &s.c, at.flags), 1);
    ASSERT_GT(rings.count, 1000u);
    // Without buckets the comparison below would not exercise the hash.
    ASSERT_NE(rings.bucket_starts, nullptr);
    int hits = 0, misses = 0;
    for (int n = 0; n < 20000; ++n) {
      CableWrapCandidate k;
      memset(&k, 0, sizeof(k));
      unit(k.axis);
      k.half_length = 0.1f * u(rng);
      k.radius = n % 997 == 5 ? 4.0f : 0.02f * u(rng);
      // The product can round up to the count itself when u is close to 1; the remainder brings
      // the index back into range.
      const uint32_t i = uint32_t(u(rng) * float(rings.count)) % rings.count;
      const float* ax = rings.axis + 3 * i;
      float e1[3], e2[3];
      across(ax, e1, e2);
      // If the limit were 0.05, the centre would land from 0.045 to 0.055 along the axis. Working
      // this close to the edge gives both answers often and exposes a hash that searches too few
      // cells.
      const float along = (rings.half_width[i] + k.half_length + 0.02f) * (0.9f + 0.2f * u(rng));
      const float out = (rings.radius[i] + k.radius + 0.02f) * (0.9f + 0.2f * u(rng));
      const float turn = 6.2831853f * u(rng), sa = u(rng) < 0.5f ? -1.0f : 1.0f;
      for (int a = 0; a < 3; ++a)
        k.centre[a] = rings.centre[3 * i + a] + sa * along * ax[a] + out * (std::cos(turn) * e1[a] + std::sin(turn) * e2[a]);
      const bool want = CableWrap_candidate_overlaps(nullptr, 0, &rings, &k);
      ASSERT_EQ(CableWrap_rings_overlap(&rings, &k), want) << n;
      hits += want;
      misses += !want;
    }
    // Guards against a run in which one of the two answers hardly occurs.
    EXPECT_GT(hits, 2000);
    EXPECT_GT(misses, 2000);
    CableWrap_rings_free(&rings);
  }
}

TEST(CableWrapPlace, PartialBundleKeepsTheNearestSubsetAndHeldCables) {
  // A host with six neighbours round it, each a little farther out than
  // the one before and 60 degrees on: the hull of the host and the first
  // neighbours never holds a later one, so only a pinned later cable stays.
  auto mix = [](uint64_t z) {
    z += 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  };
  for (uint64_t seed : {1ull, 2ull, 3ull, 12345ull}) {
    for (int pinned : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " pinned " << pinned);
      Placer p;
      p.s.line({0, 0, 0}, 11, 0.5f, 0.01f);
      for (int i = 0; i < 6; ++i) {
        // Neighbour i becomes curve i + 1, at 0.025 for the first and 0.030 for the sixth, so
        // curve order is also the order of distance from the host.
        const float a = float(i) * 3.14159265f / 3.0f, r = 0.025f + 0.001f * float(i);
        p.s.line({0, r * std::cos(a), r * std::sin(a)}, 11, 0.5f, 0.01f);
      }
      CableAttrView at = p.s.attrs();
      if (pinned)
        for (int i = 0; i < 11; ++i) at.pin[6 * 11 + i] = 1.0f;
      // Each cable has 11 points, so curve 6, the farthest, starts at point 66. All of its points
      // are pinned.
      p.o.gather = 0;
      p.o.partial = 1.0f;
      p.o.spacing_random = 0.0f;
      p.ready();
      const CableWrapCandidate k = p.place(0, 0, 1, 2.0f, 3.0f, seed);
      const float draw = float(double(mix(mix(seed ^ 0x63CBE1E459320DD7ull)) >> 40) / 16777216.0);
      // The subset includes the host and has 2 to 6 members: a draw of 0.5 gives floor(2.4975) + 2
      // = 4, the host and three neighbours. It can't reach 7, so curve 6 is never in it and
      // pinning adds exactly one site.
      const uint32_t subset = std::max(uint32_t(std::floor(draw * 5.0f * 0.999f)) + 2, 2u);
      // All six neighbours count as touched, whatever the draw leaves out.
      ASSERT_EQ(k.touched_count, 6u);
      EXPECT_EQ(k.placed, 1);
      ASSERT_EQ(k.site_count, subset + uint32_t(pinned)) << "subset " << subset;
      for (uint32_t i = 0; i < subset; ++i) EXPECT_EQ(k.sites[i].curve, i);
      if (pinned) {
        // The held cable follows the drawn subset in the site list.
        EXPECT_EQ(k.sites[subset].curve, 6u);
      }
    }
  }
}

TEST(CableWrapPlace, BandInsideARing) {
  // Two octagon rings of an old wrap strand round the host at x = 2.5: the
  // band there goes on marked in-ring, unless a neighbour it would enclose
  // lies inside the ring too.
  struct Case {
    const char* what;
    float neighbour;  // its offset across the host
    int placed;
    uint8_t in_ring;
  };
  // The ring has a radius of 0.03. An offset of 0.3 is far outside it, 0.015 inside.
  const Case cases[] = {
      {"alone in the ring", 0.3f, 1, 1},
      {"a neighbour in the ring", 0.015f, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Placer p;
    p.s.line({0, 0, 0}, 11, 0.5f, 0.01f);
    p.s.line({0, c.neighbour, 0}, 11, 0.5f, 0.01f);
    std::vector<Vec3> ring;
    // The two rings stand 0.005 before and after the host point, so the 0.004 wide band, from
    // 2.498 to 2.502, fits between them.
    for (float x : {2.495f, 2.505f})
      for (int i = 0; i < 8; ++i) {
        const float a = float(i) * 3.14159265f / 4.0f;
        ring.push_back(Vec3{x, 0.03f * std::cos(a), 0.03f * std::sin(a)});
      }
    p.s.add(ring, 0.002f);
    CableAttrView at = p.s.attrs();
    // The ring strand was added third, so it is curve 2. Its 16 points at 8 per ring make the two
    // rings checked below.
    at.flags[2] = 32;
    AttributeEntry* e = Curves_get_or_add_attribute(&p.s.c, "cable_ring", kAttributeInt64, kCurvesDomainCurve);
    ASSERT_NE(e, nullptr);
    static_cast<int64_t*>(e->data)[2] = 8;
    p.o.type = 0;
    p.o.gather = 1;
    p.o.cables_min = 1;
    p.o.spacing_random = 0;
    p.o.width_min = p.o.width_max = 0.004f;
    p.o.bands_min = p.o.bands_max = 1;
    p.ready();
    CableWrapRings rings{};
    // Collecting reads the flags through the view, so it has to come after ready().
    ASSERT_EQ(CableWrap_rings_collect(&rings, &p.s.c, p.v.attrs.flags), 1);
    ASSERT_EQ(rings.count, 2u);
    CableWrapCandidate k;
    memset(&k, 0, sizeof(k));
    k.host = 0;
    k.slots = 1;
    k.seed = 99;
    k.cover_start = 2.0f;
    k.cover_end = 3.0f;
    CableWrapPlaceContext x{&p.v, &p.o, &p.g, &rings, p.point_curve.data(), 0, &k, 0};
    CableWrap_place_candidate(&x, &p.scratch, &k);
    EXPECT_FLOAT_EQ(k.position, 2.5f);
    EXPECT_EQ(k.placed, c.placed);
    EXPECT_EQ(k.in_ring, c.in_ring);
    CableWrap_rings_free(&rings);
  }
}

}  // namespace
}  // namespace brim
