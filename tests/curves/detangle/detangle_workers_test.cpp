// The detangle result is the same bit for bit on one worker and on the whole
// pool: with the frontier on and off, with spread, and in callback mode with
// a residual callback that projects the curves onto a plane.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "curves/curves_fixtures.h"
#include "curves/detangle/detangle.h"
#include "curves/detangle/detangle_fixtures.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using test::BuildTangle;
using test::OwnedCurves;
using test::PositionBits;

constexpr char kFrontierSwitch[] = "BRIM_CURVES_DETANGLE_DISABLE_FRONTIER";

// Projects every point onto y = 0; the residual is the largest distance it
// moved a point.
float ProjectOntoPlane(void* user, Curves* c) {
  ++*static_cast<int*>(user);
  float worst = 0.0f;
  for (uint64_t i = 0; i < c->positions.count; ++i) {
    // Only y changes, so its size is the distance moved; it has to be read before the next line
    // clears it.
    worst = std::fmax(worst, std::fabs(c->positions.y.data[i]));
    c->positions.y.data[i] = 0.0f;
  }
  return worst;
}

// What two runs are compared by: the position bits and the number of callback calls, which stays 0
// without a callback.
struct SolveRun {
  std::vector<uint32_t> bits;
  int calls = 0;
};

struct WorkerCase {
  const char* name;
  bool frontier;
  float spread;
  float falloff;
  bool callback;
};

SolveRun Solve(const Curves* in, const WorkerCase& wc, bool serial) {
  // The solver reads the switch on each call, so it is set before the solve and cleared after it,
  // whichever way the case wants it.
  if (wc.frontier)
    unsetenv(kFrontierSwitch);
  else
    setenv(kFrontierSwitch, "1", 1);
  // The call returns the previous setting, which is put back after the solve so that a serial run
  // does not affect the next one.
  const int32_t was = Parallel_set_serial(serial ? 1 : 0);
  SolveRun run;
  CurvesDetangleOptions o;
  CurvesDetangleOptions_init(&o);
  o.spread = wc.spread;
  o.falloff_start = wc.falloff;
  o.bias = 0.3f;
  o.direction[0] = 0.2f;
  OwnedCurves out;
  if (wc.callback) {
    o.residual_callback = &ProjectOntoPlane;
    o.callback_user = &run.calls;
    // Callback mode solves in place, so it works on a copy; the caller passes the same input to
    // both runs.
    Curves_copy(in, out.get());
    Curves_detangle(out.get(), 0.0f, 60, 0.8f, 1, nullptr, &o, out.get());
  } else {
    Curves_detangle(in, 0.12f, 60, 1.0f, 1, nullptr, &o, out.get());
  }
  Parallel_set_serial(was);
  unsetenv(kFrontierSwitch);
  run.bits = PositionBits(out.get());
  return run;
}

class DetangleWorkers : public ::testing::TestWithParam<WorkerCase> {};

TEST_P(DetangleWorkers, WorkerCountLeavesTheResultBitIdentical) {
  const WorkerCase& wc = GetParam();
  OwnedCurves in;
  BuildTangle(in.get(), 99, wc.callback ? 300 : 2000, 12, wc.callback ? 6.0f : 15.0f, 0.25f, 4, wc.callback);
  if (wc.callback) {
    // The input already lies on the callback's plane, so the residual measures only what the
    // solver's pushes add. It also means the later check for movement cannot be met by the
    // flattening alone.
    for (uint64_t i = 0; i < in->positions.count; ++i) in->positions.y.data[i] = 0.0f;
  }
  const SolveRun one = Solve(in.get(), wc, true);
  const SolveRun pool = Solve(in.get(), wc, false);
  ASSERT_EQ(one.bits.size(), pool.bits.size());
  EXPECT_TRUE(one.bits == pool.bits);
  // Equal call counts show that both runs stopped after the same number of iterations, not just at
  // the same positions.
  EXPECT_EQ(one.calls, pool.calls);
  // Without this, a solver that did nothing would pass as identical on any number of workers.
  EXPECT_FALSE(one.bits == PositionBits(in.get())) << "the tangle should have moved";
  if (wc.callback) {
    EXPECT_GT(one.calls, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, DetangleWorkers,
                         ::testing::Values(WorkerCase{"frontier_on", true, 0.0f, -1.0f, false},
                                           WorkerCase{"frontier_off", false, 0.0f, -1.0f, false},
                                           WorkerCase{"spread_frontier_on", true, 0.6f, 0.5f, false},
                                           WorkerCase{"callback_plane", true, 0.0f, -1.0f, true},
                                           WorkerCase{"callback_plane_frontier_off", false, 0.4f, -1.0f, true}),
                         [](const ::testing::TestParamInfo<WorkerCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace brim
