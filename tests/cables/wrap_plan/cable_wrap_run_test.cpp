// The wrap line up to its working grid: a bundle of hosts gets jobs, a
// non-finite host leaves the others' jobs as they are, huge counts convert
// safely, the job cap ends the plan, densify and sag keep the jobs on their
// places, and the statistics lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cables/support/cable_wrap_fixture.h"
#include "cables/wrap_plan/cable_wrap_plan.h"
#include "runtime/parallel/parallel.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {

using test::WrapSet;

// Six parallel 10 m hosts in a 2 x 3 block 0.03 apart, 21 points each.
void Bundle(WrapSet& s, int hosts = 6) {
  for (int i = 0; i < hosts; ++i) s.line({0, 0.03f * float(i % 3), 0.03f * float(i / 3)}, 21, 0.5f, 0.01f);
}

struct Jobs {
  std::vector<CableWrapJob> jobs;
  std::vector<uint32_t> sites;
  std::vector<float> params;
};

Jobs Copy(const CableWrapRun& r) {
  Jobs j;
  j.jobs.assign(r.jobs.jobs, r.jobs.jobs + r.jobs.count);
  j.sites.assign(r.jobs.site_curve, r.jobs.site_curve + r.jobs.site_count);
  j.params.assign(r.jobs.params, r.jobs.params + r.jobs.param_count);
  return j;
}

void ExpectSame(const Jobs& a, const Jobs& b) {
  ASSERT_EQ(a.jobs.size(), b.jobs.size());
  ASSERT_EQ(a.sites, b.sites);
  ASSERT_EQ(a.params.size(), b.params.size());
  EXPECT_EQ(memcmp(a.jobs.data(), b.jobs.data(), a.jobs.size() * sizeof(CableWrapJob)), 0);
  EXPECT_EQ(memcmp(a.params.data(), b.params.data(), a.params.size() * sizeof(float)), 0);
}

CableWrapOptions Defaults() {
  CableWrapOptions o;
  CableWrap_settings_init(&o);
  return o;
}

TEST(CableWrapRun, BundleGetsJobsOnItsHosts) {
  WrapSet s;
  Bundle(s);
  const CableWrapOptions o = Defaults();
  CableWrapRun r;
  ASSERT_EQ(CableWrap_run_prepare(&r, &s.c, &o, nullptr), kCableWrapRunReady);
  ASSERT_GT(r.jobs.count, 0u);
  for (uint64_t j = 0; j < r.jobs.count; ++j) {
    const CableWrapJob& job = r.jobs.jobs[j];
    EXPECT_GE(job.site_count, 2u);  // cables_min 2
    EXPECT_EQ(job.band_count >= 1 && job.band_count <= 2, true);
    EXPECT_EQ(r.jobs.site_curve[job.first_site], job.host);
    // Every site's parameters are arc lengths on its own cable, in steps
    // of about the pitch, inside the cable.
    for (uint32_t st = 0; st < job.site_count; ++st) {
      const float* row = r.jobs.params + job.first_param + uint64_t(st) * job.per_site;
      for (uint32_t i = 0; i < job.per_site; ++i) {
        EXPECT_GE(row[i], 0.0f);
        EXPECT_LE(row[i], 10.0f + 1e-4f);
        if (i) {
          EXPECT_NEAR(row[i] - row[i - 1], job.pitch, 1e-4f);
        }
      }
    }
  }
  // Densified under the jobs: more points than the 126 given, and the grid
  // is the working one.
  EXPECT_GT(r.view.point_count, 126u);
  EXPECT_FLOAT_EQ(r.grid.pad, 0.03f);
  EXPECT_EQ(r.saved.count, r.view.point_count);
  CableWrap_run_free(&r);
}

TEST(CableWrapRun, NonFiniteHostLeavesTheOthersJobs) {
  const CableWrapOptions o = Defaults();
  Jobs without;
  {
    WrapSet s;
    Bundle(s, 5);
    CableWrapRun r;
    ASSERT_EQ(CableWrap_run_prepare(&r, &s.c, &o, nullptr), kCableWrapRunReady);
    without = Copy(r);
    CableWrap_run_free(&r);
  }
  for (int what = 0; what < 2; ++what) {
    SCOPED_TRACE(what == 0 ? "NaN point" : "infinite radius");
    WrapSet s;
    Bundle(s, 6);
    if (what == 0)
      s.c.positions.y.data[5 * 21 + 7] = NAN;
    else
      s.c.radius.data[5 * 21 + 3] = INFINITY;
    CableWrapRun r;
    ASSERT_EQ(CableWrap_run_prepare(&r, &s.c, &o, nullptr), kCableWrapRunReady);
    EXPECT_EQ(r.view.selection[5], kCableWrapNotHost);
    ExpectSame(Copy(r), without);
    CableWrap_run_free(&r);
  }
}

TEST(CableWrapRun, WorkerCountJobsAndHostsMatchTheSerialRun) {
  CableWrapOptions o = Defaults();
  o.chance = 1.0f;
  o.spacing = 0.3f;
  o.sag = 1.5f;
  auto run = [&](int serial, Jobs* jobs, std::vector<float>* points) {
    WrapSet s;
    Bundle(s);
    CableAttrView a = s.attrs();
    for (int c = 0; c < 6; ++c) a.pin[c * 21] = a.pin[c * 21 + 20] = 1.0f;
    // Let the hosts hang a little between their pinned ends.
    for (int c = 0; c < 6; ++c)
      for (int i = 0; i < 21; ++i) s.c.positions.y.data[c * 21 + i] -= 0.02f * std::sin(3.14159265f * i / 20.0f);
    const int32_t before = Parallel_set_serial(serial);
    CableWrapRun r;
    const int got = CableWrap_run_prepare(&r, &s.c, &o, nullptr);
    Parallel_set_serial(before);
    ASSERT_EQ(got, kCableWrapRunReady);
    *jobs = Copy(r);
    const uint64_t n = s.c.positions.count;
    points->assign(s.c.positions.x.data, s.c.positions.x.data + n);
    points->insert(points->end(), s.c.positions.y.data, s.c.positions.y.data + n);
    points->insert(points->end(), s.c.positions.z.data, s.c.positions.z.data + n);
    CableWrap_run_free(&r);
  };
  Jobs serial, pooled;
  std::vector<float> ps, pp;
  run(1, &serial, &ps);
  run(0, &pooled, &pp);
  ASSERT_GT(serial.jobs.size(), 4u);
  ExpectSame(serial, pooled);
  ASSERT_EQ(ps.size(), pp.size());
  EXPECT_EQ(memcmp(ps.data(), pp.data(), ps.size() * sizeof(float)), 0);
}

TEST(CableWrapRun, HugeCountsConvertSafely) {
  // A two-point host 3e8 m long: the slot count and the grid's pieces are
  // clamped before converting (run under UBSan's float-cast-overflow).
  struct Case {
    const char* what;
    float spacing, chance;
    int gather;
  };
  for (const Case& c : {Case{"fine spacing, no chance", 0.005f, 0.0f, 0}, Case{"gather 1, coarse spacing", 100000.0f, 0.85f, 1}}) {
    SCOPED_TRACE(c.what);
    WrapSet s;
    s.add({Vec3{0, 0, 0}, Vec3{3e8f, 0, 0}}, 0.01f);
    CableWrapOptions o = Defaults();
    o.spacing = c.spacing;
    o.chance = c.chance;
    o.gather = c.gather;
    CableWrapRun r;
    const int got = CableWrap_run_prepare(&r, &s.c, &o, nullptr);
    // The grid over 3e8 m of 0.05 m cells has more entries than 32-bit
    // starts hold: the run fails cleanly rather than wrapping.
    EXPECT_NE(got, kCableWrapRunReady);
    EXPECT_EQ(r.jobs.count, 0u);
    CableWrap_run_free(&r);
  }
}

TEST(CableWrapRun, TwentyThousandJobsEndThePlan) {
  // One 1200 m host, single-cable bands every 0.05 m that neither claim
  // nor overlap each other: 24000 candidates, the plan stops at 20000.
  WrapSet s;
  s.add({Vec3{0, 0, 0}, Vec3{1200, 0, 0}}, 0.01f);
  CableWrapOptions o = Defaults();
  o.gather = 1;
  o.cables_min = 1;
  o.chance = 1.0f;
  o.spacing = 0.05f;
  o.spacing_random = 0.0f;
  o.band_gap = 0.0f;
  o.width_min = o.width_max = 0.01f;
  o.bands_min = o.bands_max = 1;
  CableWrapRun r;
  ASSERT_EQ(CableWrap_run_prepare(&r, &s.c, &o, nullptr), kCableWrapRunReady);
  EXPECT_EQ(r.candidate_count, 24000u);
  EXPECT_EQ(r.jobs.count, uint64_t(kCableWrapMaxJobs));
  CableWrap_run_free(&r);
}

TEST(CableWrapRun, RefusedDensifyGoesOnUnchanged) {
  // Point ids keep densifying off: the hosts keep their points and the jobs
  // their parameters.
  const CableWrapOptions o = Defaults();
  Jobs plain;
  {
    WrapSet s;
    Bundle(s);
    CableWrapRun r;
    ASSERT_EQ(CableWrap_run_prepare(&r, &s.c, &o, nullptr), kCableWrapRunReady);
    ASSERT_GT(r.view.point_count, 126u);
    CableWrap_run_free(&r);
  }
  WrapSet s;
  Bundle(s);
  for (uint32_t i = 0; i < 126; ++i) ASSERT_TRUE(IntArray_push(&s.c.point_ids, int32_t(i)));
  CableWrapRun r;
  ASSERT_EQ(CableWrap_run_prepare(&r, &s.c, &o, nullptr), kCableWrapRunReady);
  EXPECT_EQ(s.c.positions.count, 126u);
  EXPECT_EQ(r.saved.count, 126u);
  ASSERT_GT(r.jobs.count, 0u);
  CableWrap_run_free(&r);
}

TEST(CableWrapRun, DensifyKeepsEveryParameterOnItsPoint) {
  // Straight hosts: a parameter names the same point before and after
  // densifying, so the site points of every job match a run whose hosts
  // cannot be densified.
  const CableWrapOptions o = Defaults();
  auto points = [&](bool ids) {
    WrapSet s;
    Bundle(s);
    for (uint32_t i = 0; ids && i < 126; ++i) EXPECT_TRUE(IntArray_push(&s.c.point_ids, int32_t(i)));
    CableWrapRun r;
    EXPECT_EQ(CableWrap_run_prepare(&r, &s.c, &o, nullptr), kCableWrapRunReady);
    std::vector<float> out;
    for (uint64_t j = 0; j < r.jobs.count; ++j) {
      const CableWrapJob& job = r.jobs.jobs[j];
      for (uint32_t st = 0; st < job.site_count; ++st)
        for (uint32_t i = 0; i < job.per_site; ++i) {
          float p[3];
          CableWrap_curve_point(&r.view, r.jobs.site_curve[job.first_site + st],
                                r.jobs.params[job.first_param + st * job.per_site + i], p, nullptr, nullptr);
          out.insert(out.end(), p, p + 3);
        }
    }
    CableWrap_run_free(&r);
    return out;
  };
  const std::vector<float> dense = points(false), plain = points(true);
  ASSERT_EQ(dense.size(), plain.size());
  ASSERT_FALSE(dense.empty());
  for (size_t i = 0; i < dense.size(); ++i) EXPECT_NEAR(dense[i], plain[i], 1e-5f) << i;
}

TEST(CableWrapRun, SagNearOneIsSkipped) {
  auto run = [](float sag) {
    WrapSet s;
    s.add({Vec3{0, 0, 0}, Vec3{1, -0.1f, 0}, Vec3{2, -0.15f, 0}, Vec3{3, -0.1f, 0}, Vec3{4, 0, 0}}, 0.01f);
    CableAttrView a = s.attrs();
    a.pin[0] = a.pin[4] = 1.0f;
    CableWrapOptions o = Defaults();
    o.gather = 1;
    o.cables_min = 1;
    o.sag = sag;
    CableWrapRun r;
    EXPECT_EQ(CableWrap_run_prepare(&r, &s.c, &o, nullptr), kCableWrapRunReady);
    std::vector<float> y(s.c.positions.y.data, s.c.positions.y.data + s.c.positions.count);
    CableWrap_run_free(&r);
    return y;
  };
  const std::vector<float> one = run(1.0f), near = run(1.00005f), two = run(2.0f);
  EXPECT_EQ(one, near);
  ASSERT_EQ(one.size(), two.size());
  // sag 2 doubles the depth below the chord y = 0 of the pinned ends.
  for (size_t i = 0; i < one.size(); ++i) EXPECT_NEAR(two[i], 2.0f * one[i], 1e-5f) << i;
}

TEST(CableWrapSection, StatisticsLines) {
  setenv("BRIM_CABLE_STATS", "1", 1);
  {
    WrapSet s;
    Bundle(s);
    const CableWrapOptions o = Defaults();
    testing::internal::CaptureStderr();
    EXPECT_EQ(CableWrap_run_section(&s.c, &o, nullptr), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("CABLE_WRAP_PLAN candidates ", 0), 0u) << err;
    EXPECT_NE(err.find("CABLE_WRAP_GRID moved at most 0.000 m (pad 0.030): rebuilt\n"), std::string::npos) << err;
    // The verify line counts the committed and the dropped bands.
    const size_t vat = err.find("CABLE_WRAP_VERIFY ");
    ASSERT_NE(vat, std::string::npos) << err;
    size_t dropped = 0, strands = 0;
    double ms = -1.0;
    ASSERT_EQ(sscanf(err.c_str() + vat, "CABLE_WRAP_VERIFY %lf ms, %zu of %zu shells dropped\n", &ms, &dropped, &strands),
              3)
        << err;
    EXPECT_GE(ms, 0.0);
    EXPECT_GT(strands, 0u);
    EXPECT_EQ(Curves_curve_count(&s.c), 6u + strands - dropped);
    const size_t at = err.find("CABLE_WRAP_STAGES plan ");
    ASSERT_NE(at, std::string::npos) << err;
    const std::string stages = err.substr(at);
    EXPECT_NE(stages.find(" gather 0.00 track 0.00 sites "), std::string::npos) << stages;
    const size_t w = stages.find("; wraps ");
    ASSERT_NE(w, std::string::npos);
    EXPECT_GT(std::atoi(stages.c_str() + w + 8), 0) << stages;
    EXPECT_NE(stages.find(" points " + std::to_string(s.c.positions.count) + "\n"), std::string::npos) << stages;
  }
  {
    // Sleeves skip the verify: no time, nothing dropped.
    WrapSet s;
    Bundle(s);
    CableWrapOptions o = Defaults();
    o.type = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(CableWrap_run_section(&s.c, &o, nullptr), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    const size_t vat = err.find("CABLE_WRAP_VERIFY 0.00 ms, 0 of ");
    ASSERT_NE(vat, std::string::npos) << err;
    const size_t strands = size_t(std::atoll(err.c_str() + vat + 32));
    EXPECT_GT(strands, 0u);
    EXPECT_EQ(Curves_curve_count(&s.c), 6u + strands);
  }
  {
    // No job: the plan's line only.
    WrapSet s;
    Bundle(s);
    CableWrapOptions o = Defaults();
    o.chance = 0.0f;
    testing::internal::CaptureStderr();
    EXPECT_EQ(CableWrap_run_section(&s.c, &o, nullptr), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("CABLE_WRAP_PLAN candidates 0: setup ", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  }
  unsetenv("BRIM_CABLE_STATS");
}

TEST(CableWrapRun, SitesAreCountedWithStatisticsOnly) {
  WrapSet s1, s2;
  Bundle(s1);
  Bundle(s2);
  const CableWrapOptions o = Defaults();
  CableWrapRun r;
  unsetenv("BRIM_CABLE_STATS");
  ASSERT_EQ(CableWrap_run_prepare(&r, &s1.c, &o, nullptr), kCableWrapRunReady);
  EXPECT_EQ(r.sites, 0u);
  const uint64_t jobs = r.jobs.count;
  CableWrap_run_free(&r);
  setenv("BRIM_CABLE_STATS", "1", 1);
  testing::internal::CaptureStderr();
  ASSERT_EQ(CableWrap_run_prepare(&r, &s2.c, &o, nullptr), kCableWrapRunReady);
  (void)testing::internal::GetCapturedStderr();
  unsetenv("BRIM_CABLE_STATS");
  EXPECT_GE(r.sites, r.jobs.count);
  EXPECT_EQ(r.jobs.count, jobs);
  CableWrap_run_free(&r);
}

TEST(CableWrapRun, RefusedAllocationsFailCleanlyAndKeepEarlierMoves) {
  // Every allocation of a small run refused in turn: the run fails, or goes
  // on (a refused densify keeps the clean run's jobs; a refused row array
  // drops its band); the points it densified before a later failure stay.
  const CableWrapOptions o = Defaults();
  Jobs clean;
  uint64_t dense_points = 0;
  {
    WrapSet s;
    Bundle(s, 3);
    CableWrapRun r;
    ASSERT_EQ(CableWrap_run_prepare(&r, &s.c, &o, nullptr), kCableWrapRunReady);
    clean = Copy(r);
    dense_points = s.c.positions.count;
    CableWrap_run_free(&r);
  }
  ASSERT_GT(dense_points, 63u);
  int failures = 0, kept_moves = 0;
  for (uint64_t n = 1; n < 2000; ++n) {
    WrapSet s;
    Bundle(s, 3);
    s.attrs();
    CableWrapRun r;
    int got = 0;
    bool refused = false;
    {
      test::HeapFailScope fail(n);
      got = CableWrap_run_prepare(&r, &s.c, &o, nullptr);
      refused = fail.refused();
    }
    if (!refused) {
      EXPECT_EQ(got, kCableWrapRunReady);
      CableWrap_run_free(&r);
      break;
    }
    const uint64_t points = s.c.positions.count;
    if (got == kCableWrapRunFailed) {
      ++failures;
      kept_moves += points > 63u;
    } else if (points == 63u) {
      // Only densifying was refused: the jobs are the clean run's.
      EXPECT_EQ(got, kCableWrapRunReady) << n;
      const Jobs j = Copy(r);
      EXPECT_EQ(j.sites, clean.sites) << n;
      ASSERT_EQ(j.params.size(), clean.params.size()) << n;
      for (size_t i = 0; i < j.params.size(); ++i) EXPECT_NEAR(j.params[i], clean.params[i], 1e-5f) << n;
    }
    CableWrap_run_free(&r);
  }
  EXPECT_GT(failures, 0);
  EXPECT_GT(kept_moves, 0);
}

}  // namespace
}  // namespace brim
