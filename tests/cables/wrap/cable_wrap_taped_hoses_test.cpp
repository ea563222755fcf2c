// The taped hoses' loom end to end: the stack and bundle lines lay six
// hoses, the first wrap line of tape bands plans on them. The plan's and the
// stages' lines appear with the statistics switch (its own ctest process),
// and the jobs and the densified hosts come out byte for byte the same on
// the pool, under the serial switch and pinned to few processors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cables/builder/cable_builder.h"
#include "cables/run/cable_run.h"
#include "cables/support/cable_section_strands.h"
#include "cables/wrap_plan/cable_wrap_plan.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

const char kStackAndBundle[] =
    "stack: base_shape=2; base_length=5; base_show=false; rib_depth=0.09; rib_spacing=4\n"
    "bundle: on=0; shape=0; count=6; radius_range=0.028 0.042; spread=1.2; wander=0.8; wander_scale=1.8; "
    "twist=0.06; fray=0.55; fray_spread=1.6; length_random=0.12; style=2\n";
const char kFirstWrap[] =
    "wrap: type=0; reach=0.05; cables=2 24; partial=0.45; spacing=0.55; chance=0.9; width_range=0.015 0.09; "
    "bands=1 2; turns=1.3 2.8; at_ends=true; tightness=0.9; release=0.3; slot=1; set_color=true; "
    "color=0.045 0.045 0.05; color_random=0.25\n";

struct ScriptRun {
  CableBuilder* b = nullptr;
  std::string err;
  explicit ScriptRun(const std::string& script, int32_t serial = 0) {
    const int32_t before = Parallel_set_serial(serial);
    b = CableBuilder_create();
    EXPECT_NE(b, nullptr);
    CableRunArgs args{-1, 0, 0, 0};
    testing::internal::CaptureStderr();
    EXPECT_EQ(CableBuilder_run(b->core, script.c_str(), &args, &b->output), 1) << b->output.log;
    err = testing::internal::GetCapturedStderr();
    Parallel_set_serial(before);
  }
  ~ScriptRun() { CableBuilder_release(b); }
  ScriptRun(const ScriptRun&) = delete;
  ScriptRun& operator=(const ScriptRun&) = delete;
  const Curves& strands() const { return b->output.strands; }
};

std::vector<float> Planes(const Curves& c) {
  const uint64_t n = c.positions.count;
  std::vector<float> out(c.positions.x.data, c.positions.x.data + n);
  out.insert(out.end(), c.positions.y.data, c.positions.y.data + n);
  out.insert(out.end(), c.positions.z.data, c.positions.z.data + n);
  out.insert(out.end(), c.radius.data, c.radius.data + c.radius.count);
  return out;
}

// The wrap line's number after "; wraps " in the stages line, -1 without one.
long StagesWraps(const std::string& err) {
  const size_t at = err.find("CABLE_WRAP_STAGES plan ");
  if (at == std::string::npos) return -1;
  const size_t w = err.find("; wraps ", at);
  return w == std::string::npos ? -1 : std::atol(err.c_str() + w + 8);
}

TEST(CableWrapTapedHosesStats, PlanAndStagesLinesFollowTheSwitch) {
  const bool on = std::getenv("BRIM_CABLE_STATS") != nullptr;
  ScriptRun run(std::string(kStackAndBundle) + kFirstWrap);
  const size_t plan = run.err.find("CABLE_WRAP_PLAN candidates ");
  EXPECT_EQ(plan != std::string::npos, on) << run.err;
  if (!on) {
    EXPECT_EQ(run.err.find("CABLE_WRAP_"), std::string::npos) << run.err;
    return;
  }
  // The plan's line comes first, the stages' line last, with wraps above 0
  // and the strands' final point count.
  EXPECT_LT(plan, run.err.find("CABLE_WRAP_STAGES plan ")) << run.err;
  EXPECT_GT(StagesWraps(run.err), 0) << run.err;
  EXPECT_NE(run.err.find(" points " + std::to_string(Curves_point_count(&run.strands())) + "\n"), std::string::npos)
      << run.err;
}

struct Planned {
  std::vector<CableWrapJob> jobs;
  std::vector<uint32_t> sites;
  std::vector<float> params, hosts;
  std::vector<uint8_t> selection;
};

Planned Plan(const Curves& laid, const CableWrapOptions& o, int32_t serial) {
  Curves c;
  Curves_init(&c);
  EXPECT_EQ(Curves_copy(&laid, &c), 1);
  const int32_t before = Parallel_set_serial(serial);
  CableWrapRun r;
  const int got = CableWrap_run_prepare(&r, &c, &o, nullptr);
  Parallel_set_serial(before);
  EXPECT_EQ(got, kCableWrapRunReady);
  Planned p;
  p.jobs.assign(r.jobs.jobs, r.jobs.jobs + r.jobs.count);
  p.sites.assign(r.jobs.site_curve, r.jobs.site_curve + r.jobs.site_count);
  p.params.assign(r.jobs.params, r.jobs.params + r.jobs.param_count);
  p.selection.assign(r.view.selection, r.view.selection + r.view.curve_count);
  p.hosts = Planes(c);
  CableWrap_run_free(&r);
  Curves_free(&c);
  return p;
}

TEST(CableWrapTapedHoses, WorkerCountJobsAndHostsMatchTheSerialRun) {
  ScriptRun laid(kStackAndBundle);
  // The base curve and the six hoses of the bundle's layer.
  ASSERT_GE(Curves_curve_count(&laid.strands()), 7u);
  const CableWrapOptions o = test::CableSectionRecord<CableWrapOptions>(kFirstWrap);
  const Planned serial = Plan(laid.strands(), o, 1);
  const Planned pooled = Plan(laid.strands(), o, 0);
  ASSERT_GT(serial.jobs.size(), 0u);
  // Densifying under the jobs added points to the hosts.
  EXPECT_GT(serial.hosts.size(), Planes(laid.strands()).size());
  ASSERT_EQ(serial.jobs.size(), pooled.jobs.size());
  EXPECT_EQ(std::memcmp(serial.jobs.data(), pooled.jobs.data(), serial.jobs.size() * sizeof(CableWrapJob)), 0);
  EXPECT_EQ(serial.sites, pooled.sites);
  EXPECT_EQ(serial.selection, pooled.selection);
  ASSERT_EQ(serial.params.size(), pooled.params.size());
  EXPECT_EQ(std::memcmp(serial.params.data(), pooled.params.data(), serial.params.size() * sizeof(float)), 0);
  ASSERT_EQ(serial.hosts.size(), pooled.hosts.size());
  EXPECT_EQ(std::memcmp(serial.hosts.data(), pooled.hosts.data(), serial.hosts.size() * sizeof(float)), 0);
  // The whole script with its wrap line: the same strands either way.
  ScriptRun with_wrap_pooled(std::string(kStackAndBundle) + kFirstWrap, 0);
  ScriptRun with_wrap_serial(std::string(kStackAndBundle) + kFirstWrap, 1);
  const std::vector<float> a = Planes(with_wrap_pooled.strands()), b = Planes(with_wrap_serial.strands());
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

}  // namespace
}  // namespace brim
