// The detangle driver end to end: separation checked pair by pair in double
// precision, fixed pins, results independent of the worker count and the
// frontier switch, callback mode, and the inputs it returns unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "curves/curves_fixtures.h"
#include "curves/detangle/detangle.h"
#include "curves/detangle/detangle_fixtures.h"
#include "curves/detangle/detangle_internal.h"
#include "curves/zone_profiler/zone_profiler.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using test::BuildTangle;
using test::CheckSeparation;
using test::OwnedCurves;
using test::PositionBits;

// Only the presence of this variable matters: further down, an empty string and "0" both turn the
// frontier off, just as "1" would.
constexpr char kFrontierSwitch[] = "BRIM_CURVES_DETANGLE_DISABLE_FRONTIER";

struct TangleCase {
  const char* name;
  int curves;
  int points;
  float side;
  float separation;  // 0: by radii
};

class DetangleTangle : public ::testing::TestWithParam<TangleCase> {};

// Random tangles solved until they converge keep every pair apart, checked
// by brute force; pinned points stay exactly where they were.
TEST_P(DetangleTangle, ConvergedTangleKeepsEveryPairApartAndPinsFixed) {
  const TangleCase& tc = GetParam();
  OwnedCurves in;
  // The second argument follows the curve count, 207 for 200 curves and 2007 for 2000. The last
  // one is true only when the separation is zero, so just the by-radii case asks for it.
  BuildTangle(in.get(), 7 + tc.curves, tc.curves, tc.points, tc.side, 0.25f, 5, tc.separation <= 0.0f);
  const uint64_t n = in->positions.count;
  // One pin weight per point. A weight of 0 leaves the point free and 1 holds it in place, so the
  // fill below starts with nothing pinned.
  FloatArray pins;
  PodArray_init(AsPod(&pins));
  ASSERT_TRUE(FloatArray_resize_fill(&pins, n, 0.0f));
  // Pinned points with no other curve near them: two pins within reach of
  // each other could not be separated at all.
  std::vector<uint32_t> curve_of(n);
  for (uint64_t k = 0; k < Curves_curve_count(in.get()); ++k) {
    uint64_t f, e;
    Curves_point_range(in.get(), k, &f, &e);
    for (uint64_t p = f; p < e; ++p) curve_of[p] = static_cast<uint32_t>(k);
  }
  // Every seventh point is a candidate. As 7 does not divide the 12 points of the cases, the
  // candidates shift along from curve to curve instead of landing on the same place.
  for (uint64_t i = 0; i < n; i += 7) {
    bool clear = true;
    for (uint64_t j = 0; j < n && clear; ++j) {
      // Skips the candidate's own curve, which also covers j == i; that zero distance would
      // otherwise rule out every candidate.
      if (curve_of[j] == curve_of[i]) continue;
      const float dx = in->positions.x.data[j] - in->positions.x.data[i];
      const float dy = in->positions.y.data[j] - in->positions.y.data[i];
      const float dz = in->positions.z.data[j] - in->positions.z.data[i];
      // Compares squared distance with a squared limit of one unit, about eight times the 0.12
      // separation, so two pins cannot demand the impossible of the solver.
      clear = dx * dx + dy * dy + dz * dz > 1.0f;
    }
    if (clear) pins.data[i] = 1.0f;
  }
  const test::CheckedPair before = CheckSeparation(in.get(), tc.separation);
  // A negative worst value means a pair is too close. Without this check an input that was apart
  // from the start would pass the final test with no work done by the solver.
  ASSERT_LT(before.worst, -0.01) << "the input should start tangled";

  OwnedCurves out;
  // After the separation come the iteration limit, the stiffness, pin_ends, the pins and the
  // options. pin_ends is 0, so only the weights in pins hold points still.
  Curves_detangle(in.get(), tc.separation, 400, 1.0f, 0, &pins, nullptr, out.get());
  ASSERT_EQ(out->positions.count, n);
  // At a separation of 0.12 this accepts a pair 0.1199 apart and rejects anything closer.
  const double tolerance = 1e-4;
  const test::CheckedPair after = CheckSeparation(out.get(), tc.separation);
  EXPECT_GE(after.worst, -tolerance) << after.pairs << " pairs within reach";
  for (uint64_t i = 0; i < n; ++i) {
    if (pins.data[i] != 1.0f) continue;
    // Exact equality is intended: a pinned point may not shift even by a rounding error.
    ASSERT_EQ(out->positions.x.data[i], in->positions.x.data[i]) << i;
    ASSERT_EQ(out->positions.y.data[i], in->positions.y.data[i]) << i;
    ASSERT_EQ(out->positions.z.data[i], in->positions.z.data[i]) << i;
  }
  PodArray_free(AsPod(&pins));
}

INSTANTIATE_TEST_SUITE_P(Tangles, DetangleTangle,
                         ::testing::Values(TangleCase{"curves200_separation", 200, 12, 6.0f, 0.12f},
                                           TangleCase{"curves200_radii", 200, 12, 6.0f, 0.0f},
                                           TangleCase{"curves2000_separation", 2000, 12, 15.0f, 0.12f}),
                         [](const ::testing::TestParamInfo<TangleCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace brim

namespace brim {
namespace {

// Two crossing segments of separate curves plus a closed triangle beside
// them, far closer than the separation.
void Crossing(Curves* c) {
  // The set may already hold curves, as when a test refills its output, so the old arrays are
  // released before building new ones.
  Curves_free(c);
  // Points 0 to 2 are the line along x, 3 to 5 the line along z, and 6 to 8 the closed triangle;
  // the pin_ends test relies on this numbering. The two lines pass 0.02 apart at x = 0.5, a tenth
  // of the 0.2 separation used by most tests here.
  test::BuildCurves(c, {{{Vec3{0, 0, 0}, Vec3{0.5f, 0, 0}, Vec3{1, 0, 0}}, 0},
                        {{Vec3{0.5f, 0.02f, -0.5f}, Vec3{0.5f, 0.02f, 0}, Vec3{0.5f, 0.02f, 0.5f}}, 0},
                        {{Vec3{0.5f, -0.05f, 0.1f}, Vec3{0.6f, -0.05f, 0.1f}, Vec3{0.55f, -0.05f, 0.2f}}, 1}});
}

// Each case gives the solver one reason to do nothing, while the remaining settings would
// otherwise let it work.
struct UnchangedCase {
  const char* name;
  int32_t iterations;
  float stiffness;
  float separation;
  bool single_points;
  bool zero_radii;
};

class DetangleUnchanged : public ::testing::TestWithParam<UnchangedCase> {};

TEST_P(DetangleUnchanged, ReturnsTheInputAsItWas) {
  const UnchangedCase& uc = GetParam();
  OwnedCurves in;
  if (uc.single_points) {
    Curves_free(in.get());
    // Two one-point curves at the same place, one open and one closed. They coincide, yet have no
    // segment that could be pushed.
    test::BuildCurves(in.get(), {{{Vec3{0, 0, 0}}, 0}, {{Vec3{0, 0, 0}}, 1}});
  } else {
    Crossing(in.get());
  }
  // A zero separation means the radii decide the distance, so with zero radii as well there is no
  // distance left to enforce.
  if (uc.zero_radii) std::fill(in->radius.data, in->radius.data + in->radius.count, 0.0f);
  OwnedCurves out;
  Curves_free(out.get());
  // The output starts as a different curve with other points, offsets and closed flags, so a call
  // that returned without writing to it would fail the checks below.
  test::BuildCurves(out.get(), {{{Vec3{9, 9, 9}, Vec3{8, 8, 8}}, 0}});
  Curves_detangle(in.get(), uc.separation, uc.iterations, uc.stiffness, 0, nullptr, nullptr, out.get());
  EXPECT_EQ(PositionBits(out.get()), PositionBits(in.get()));
  EXPECT_EQ(test::Ints(out->offsets), test::Ints(in->offsets));
  EXPECT_EQ(test::Ints(out->closed), test::Ints(in->closed));
}

INSTANTIATE_TEST_SUITE_P(Inputs, DetangleUnchanged,
                         ::testing::Values(UnchangedCase{"iterations_0", 0, 1.0f, 0.2f, false, false},
                                           UnchangedCase{"stiffness_0", 10, 0.0f, 0.2f, false, false},
                                           UnchangedCase{"single_points", 10, 1.0f, 0.2f, true, false},
                                           UnchangedCase{"zero_radii_no_separation", 10, 1.0f, 0.0f, false, true}),
                         [](const ::testing::TestParamInfo<UnchangedCase>& i) { return std::string(i.param.name); });

TEST(Detangle, EmptyAndNullInputs) {
  OwnedCurves empty;
  OwnedCurves out;
  // The output is filled before each call, so a count of zero shows that the call cleared it and
  // not that it was empty already.
  Crossing(out.get());
  Curves_detangle(empty.get(), 0.2f, 10, 1.0f, 0, nullptr, nullptr, out.get());
  EXPECT_EQ(out->positions.count, 0u);
  Crossing(out.get());
  Curves_detangle(nullptr, 0.2f, 10, 1.0f, 0, nullptr, nullptr, out.get());
  EXPECT_EQ(out->positions.count, 0u);
  EXPECT_EQ(Curves_curve_count(out.get()), 0u);
  Curves_detangle(empty.get(), 0.2f, 10, 1.0f, 0, nullptr, nullptr, nullptr);  // no output: nothing
}

TEST(Detangle, SeparatesACrossingPair) {
  OwnedCurves in;
  Crossing(in.get());
  OwnedCurves out;
  Curves_detangle(in.get(), 0.2f, 100, 1.0f, 0, nullptr, nullptr, out.get());
  // The lines start 0.02 apart, which is 0.18 short of the separation; 100 iterations have to
  // close that to within 1e-4.
  EXPECT_GE(CheckSeparation(out.get(), 0.2).worst, -1e-4);
}

TEST(Detangle, SameSetAsInputAndOutputGivesTheSameResult) {
  OwnedCurves in;
  Crossing(in.get());
  OwnedCurves apart;
  // The run with its own output has to come first, because the next call overwrites the input both
  // runs share.
  Curves_detangle(in.get(), 0.2f, 30, 0.8f, 1, nullptr, nullptr, apart.get());
  Curves_detangle(in.get(), 0.2f, 30, 0.8f, 1, nullptr, nullptr, in.get());
  EXPECT_EQ(PositionBits(in.get()), PositionBits(apart.get()));
}

// pin_ends fixes the first and last point of open curves only.
TEST(Detangle, PinEndsFixesTheEndsOfOpenCurvesOnly) {
  OwnedCurves in;
  Crossing(in.get());
  OwnedCurves out;
  Curves_detangle(in.get(), 0.3f, 50, 1.0f, 1, nullptr, nullptr, out.get());
  // These are the end points of the two open lines. Points 1 and 4 in their middles stay free to
  // move.
  for (uint64_t p : {0, 2, 3, 5}) {
    EXPECT_EQ(out->positions.x.data[p], in->positions.x.data[p]) << p;
    EXPECT_EQ(out->positions.y.data[p], in->positions.y.data[p]) << p;
    EXPECT_EQ(out->positions.z.data[p], in->positions.z.data[p]) << p;
  }
  bool ring_moved = false;
  // The triangle is closed, so its first and last points, 6 and 8, do not count as ends. One
  // changed coordinate on any of its points is enough.
  for (uint64_t p = 6; p < 9; ++p)
    ring_moved = ring_moved || out->positions.y.data[p] != in->positions.y.data[p] ||
                 out->positions.x.data[p] != in->positions.x.data[p];
  EXPECT_TRUE(ring_moved);
}

TEST(Detangle, ZeroDirectionActsAsUpWithoutBias) {
  OwnedCurves in;
  Crossing(in.get());
  CurvesDetangleOptions zero, up;
  CurvesDetangleOptions_init(&zero);
  CurvesDetangleOptions_init(&up);
  // The bias is set high so that it would show in the result if the zero direction did not cancel
  // it. The other options keep their defaults, so the two results can only match if a zero
  // direction behaves like the default.
  zero.bias = 0.9f;
  zero.direction[0] = zero.direction[1] = zero.direction[2] = 0.0f;
  OwnedCurves a, b;
  Curves_detangle(in.get(), 0.2f, 20, 1.0f, 0, nullptr, &zero, a.get());
  Curves_detangle(in.get(), 0.2f, 20, 1.0f, 0, nullptr, &up, b.get());
  EXPECT_EQ(PositionBits(a.get()), PositionBits(b.get()));
}

// A single pin value applies to every point.
TEST(Detangle, OnePinValueFixesEveryPoint) {
  OwnedCurves in;
  Crossing(in.get());
  FloatArray pins;
  PodArray_init(AsPod(&pins));
  ASSERT_TRUE(FloatArray_push(&pins, 1.0f));
  OwnedCurves out;
  Curves_detangle(in.get(), 0.2f, 20, 1.0f, 0, &pins, nullptr, out.get());
  // The crossing breaks the 0.2 separation and the stiffness is full, so only the pin can explain
  // unchanged positions.
  EXPECT_EQ(PositionBits(out.get()), PositionBits(in.get()));
  PodArray_free(AsPod(&pins));
}

TEST(Detangle, FrontierSwitchIsReadOnEveryCall) {
  // Clears any value inherited from the environment before the default is tested.
  unsetenv(kFrontierSwitch);
  // The limit of 512 is inclusive: 512 turns the frontier on and 511 does not.
  EXPECT_EQ(Detangle_frontier_wanted(512), 1);
  EXPECT_EQ(Detangle_frontier_wanted(511), 0);
  setenv(kFrontierSwitch, "", 1);
  EXPECT_EQ(Detangle_frontier_wanted(100000), 0);
  setenv(kFrontierSwitch, "0", 1);
  EXPECT_EQ(Detangle_frontier_wanted(100000), 0);
  // Besides testing the return to the default, this leaves the variable unset for later tests in
  // the same process.
  unsetenv(kFrontierSwitch);
  EXPECT_EQ(Detangle_frontier_wanted(100000), 1);
}

// Callback mode: a callback that leaves every midpoint without bounds makes
// the next grid build fail; the iterations end there and keep what was done.
struct PoisonState {
  int calls = 0;
};
float Poison(void* user, Curves* c) {
  ++static_cast<PoisonState*>(user)->calls;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Only x is overwritten. The y values still carry the solver's pushes, which the test reads
  // afterwards.
  for (uint64_t i = 0; i < c->positions.count; ++i) c->positions.x.data[i] = nan;
  // A residual this large keeps the early stop from passing for convergence.
  return 1.0f;
}

TEST(Detangle, FailedGridBuildKeepsTheMovesMadeSoFar) {
  OwnedCurves in;
  Crossing(in.get());
  PoisonState state;
  CurvesDetangleOptions o;
  CurvesDetangleOptions_init(&o);
  o.residual_callback = &Poison;
  o.callback_user = &state;
  OwnedCurves out;
  Curves_detangle(in.get(), 0.2f, 10, 1.0f, 0, nullptr, &o, out.get());
  // The first iteration reaches the callback; the second stops at its grid build, before calling
  // it again, although ten were allowed.
  EXPECT_EQ(state.calls, 1);
  ASSERT_EQ(out->positions.count, in->positions.count);
  EXPECT_TRUE(std::isnan(out->positions.x.data[0]));
  bool moved = false;
  for (uint64_t i = 0; i < in->positions.count; ++i)
    moved = moved || out->positions.y.data[i] != in->positions.y.data[i];
  EXPECT_TRUE(moved) << "the first iteration's pushes stay";
}

// Callback mode leaves a closed curve's repeated closing point out of the
// segments and puts it nowhere near a push.
float Keep(void* user, Curves*) {
  // Counts the call and leaves the curves alone. With a residual of zero, convergence depends on
  // the solver's own state.
  ++*static_cast<int*>(user);
  return 0.0f;
}

TEST(Detangle, CallbackModeConvergesWithItsResidualAndLeavesTheRepeatedPoint) {
  OwnedCurves in;
  Curves_free(in.get());
  // The ring's fifth point, index 4, repeats its first although the curve is already marked
  // closed, so a segment between the two would have no length.
  test::BuildCurves(in.get(), {{{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{1, 1, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 0}}, 1},
                               {{Vec3{0.5f, 0.02f, -0.5f}, Vec3{0.5f, 0.02f, 0.5f}}, 0}});
  // With separation 0 the radii set the distance: 0.05 on either curve, against a gap of 0.02
  // where the line passes the ring's lower edge.
  std::fill(in->radius.data, in->radius.data + in->radius.count, 0.05f);
  int calls = 0;
  CurvesDetangleOptions o;
  CurvesDetangleOptions_init(&o);
  o.residual_callback = &Keep;
  o.callback_user = &calls;
  Curves_detangle(in.get(), 0.0f, 50, 1.0f, 0, nullptr, &o, in.get());
  EXPECT_GT(calls, 0);
  // Fewer calls than the limit of 50 show that the run ended by converging.
  EXPECT_LT(calls, 50);
  EXPECT_EQ(in->positions.x.data[4], 0.0f);
  EXPECT_EQ(in->positions.y.data[4], 0.0f);
  EXPECT_EQ(in->positions.z.data[4], 0.0f);
}

TEST(ZoneProfiler, SolversLeaveTheRegistryEmpty) {
  OwnedCurves in;
  BuildTangle(in.get(), 5, 100, 10, 4.0f, 0.25f, 3, false);
  OwnedCurves out;
  Curves_detangle(in.get(), 0.1f, 20, 1.0f, 0, nullptr, nullptr, out.get());
  EXPECT_EQ(ZoneProfiler_enabled(), 0);
  EXPECT_EQ(ZoneProfiler_zone_count(), 0u);
  EXPECT_EQ(ZoneProfiler_event_count(), 0u);
  ZoneScope scope{0, 0};
  // Ending a scope that was not begun must record nothing; the event count at the end covers this
  // call too.
  ZoneProfiler_end(&scope);
  ZoneProfiler_begin(&scope, 7);
  // With the profiler off, beginning zone 7 leaves the scope at zone 0, so the matching end has
  // nothing to record.
  EXPECT_EQ(scope.zone, 0u);
  ZoneProfiler_end(&scope);
  EXPECT_EQ(ZoneProfiler_event_count(), 0u);
}

// BRIM_CURVES_DETANGLE_PROFILE is read once per process: its own ctest entry
// runs this with the variable set.
TEST(DetangleProfileLines, IterationAndGridLinesFollowTheirFormat) {
  if (!std::getenv("BRIM_CURVES_DETANGLE_PROFILE")) GTEST_SKIP() << "runs under curves_detangle.profile_lines";
  // The two counts lie on either side of 8, the limit tested below, so both forms of the iteration
  // line are read.
  for (int32_t iterations : {5, 12}) {
    OwnedCurves in;
    BuildTangle(in.get(), 11, 40, 10, 2.0f, 0.25f, 3, false);
    OwnedCurves out;
    ::testing::internal::CaptureStderr();
    Curves_detangle(in.get(), 0.15f, iterations, 1.0f, 0, nullptr, nullptr, out.get());
    const std::string text = ::testing::internal::GetCapturedStderr();
    std::istringstream lines(text);
    std::string line;
    int iter_lines = 0, grid_lines = 0;
    while (std::getline(lines, line)) {
      int i, full, reused;
      size_t queries, segments;
      unsigned long long contacts;
      double sum, pen;
      // sscanf returns the number of fields it converted, so 8 means the line matched up to
      // max_pen. A grid line fails at the prefix and goes on to the second pattern.
      if (std::sscanf(line.c_str(),
                      "[detangle_iter] iteration=%d full=%d reused=%d queries=%zu segments=%zu contacts=%llu "
                      "penetration_sum=%lf max_pen=%lf",
                      &i, &full, &reused, &queries, &segments, &contacts, &sum, &pen) == 8) {
        // Iterations are numbered from 0 without gaps, so the number must equal the lines counted
        // so far.
        EXPECT_EQ(i, iter_lines);
        EXPECT_EQ(full, 1) << "fewer than 512 segments: every pass is full";
        // Runs of fewer than 8 iterations report zero contacts and a zero penetration sum; the run
        // of 5 comes here and the run of 12 does not.
        if (iterations < 8) {
          EXPECT_EQ(contacts, 0u);
          EXPECT_EQ(sum, 0.0);
        }
        if (i == 0) {
          EXPECT_GT(pen, 0.0);
        }
        ++iter_lines;
        continue;
      }
      size_t edges, cells, occupied, max_cell;
      int nx, ny, nz;
      double size, mean;
      if (std::sscanf(line.c_str(),
                      "[detangle_grid] edges=%zu grid=%dx%dx%d cells=%zu cell_size=%lf occupied=%zu max_cell=%zu "
                      "mean_occupied=%lf",
                      &edges, &nx, &ny, &nz, &cells, &size, &occupied, &max_cell, &mean) == 9) {
        EXPECT_EQ(edges, Curves_segment_count(in.get()));
        // The cast comes first so that the whole product is computed in size_t and not in int.
        EXPECT_EQ(cells, static_cast<size_t>(nx) * ny * nz);
        // The cell count is capped by the edge count: 360 edges would allow 2 * 360 + 1024 = 1744
        // cells.
        EXPECT_LE(cells, std::min<size_t>(size_t{1} << 24, 2 * edges + 1024));
        EXPECT_LE(occupied, edges);
        ++grid_lines;
        continue;
      }
      ADD_FAILURE() << "unexpected line: " << line;
    }
    // The expectation of a full pass on each line above holds only below 512 segments, so the
    // input is checked against that limit.
    ASSERT_LT(Curves_segment_count(in.get()), 512u);
    EXPECT_GT(iter_lines, 0);
    // A run may converge early and print fewer lines than its limit, but each pass prints one grid
    // line with its iteration line.
    EXPECT_LE(iter_lines, iterations);
    EXPECT_EQ(grid_lines, iter_lines);
  }
}

}  // namespace
}  // namespace brim

#include "api/shapeforge.h"

namespace brim {
namespace {

TEST(DetangleExport, ReturnsANewSeparatedSetAndLeavesItsInput) {
  OwnedCurves in;
  Crossing(in.get());
  const std::vector<uint32_t> before = PositionBits(in.get());
  // Inside this namespace plain Curves means brim's type, so the exported handle needs the leading
  // colons. The cast only changes the type; both pointers refer to the same set.
  const ::Curves* handle = reinterpret_cast<const ::Curves*>(in.get());
  ::Curves* out = Vevuvez_Curves_detangle(handle, 0.2f, 100, 1.0f, 7, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
  ASSERT_NE(out, nullptr);
  const Curves* result = reinterpret_cast<const Curves*>(out);
  EXPECT_EQ(PositionBits(in.get()), before);
  EXPECT_GE(CheckSeparation(result, 0.2).worst, -1e-4);
  EXPECT_EQ(result->positions.x.data[0], in->positions.x.data[0]) << "pin_ends 7 counts as 1";
  // The caller owns the returned set. result points into it, so the release has to follow the last
  // check that reads it.
  Vevuvez_release_curves(out);
  // A null input gives null here, whereas Curves_detangle answers it by emptying its output.
  EXPECT_EQ(Vevuvez_Curves_detangle(nullptr, 0.2f, 10, 1.0f, 0, 0, 0, 1, 0, 0), nullptr);
}

}  // namespace
}  // namespace brim
