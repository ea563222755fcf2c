// The carve pipeline's stage order, its stop at the first failure, the
// timing line, the driver's results after a carve, and moved points: kept
// by Carve_run, put back by the driver's exit to their exact bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "carve_fixture.h"
#include "meshops/bevel/carve1/carve1_run.h"
#include "meshops/bevel/carve1/carve1_segments.h"
#include "meshops/bevel/carve1/carve1_stops.h"
#include "meshops/bevel/carve1/carve1_walks.h"

namespace brim {
namespace {

using test::CarveMesh;

struct Script {
  std::string order;
  char fail_at = 0;
  bool border = false;
  bool pull = false;
  bool pulled = false;
};
// The stages are captureless lambdas, so they can reach the current test's Script only through
// this pointer. It has to be set before a run starts, since step dereferences it unchecked.
Script* g_script = nullptr;

// Logs the letter before looking at fail_at, so a failing stage still shows in order: fail_at 'v'
// gives "swv", not "sw".
int32_t step(BevelState* s, CarveState* c, char name) {
  g_script->order += name;
  if (name == 's' && g_script->pull) {
    // Moves point 1 twice, as two walks could, before anything fails.
    VectorArray& p = s->geometry->positions;
    for (int k = 0; k < 2; ++k) {
      // Noted before each write, so the coordinates recorded are those from before the move. The
      // second call sees a point that has already moved; a restore must still end at the values
      // noted by the first.
      if (!CarveState_note_move(c, s->geometry, 1)) return 0;
      p.x.data[1] += 0.0312f;
      p.y.data[1] -= 0.0071f;
    }
    g_script->pulled = true;
  }
  // Raised in 'w' so that a failure scripted for 'v' falls after the border has begun.
  if (name == 'w' && g_script->border) c->border_started = 1;
  if (g_script->fail_at == name) {
    c->message = "scripted";
    return 0;
  }
  return 1;
}

// Entries are positional: segments, walks, vids, sections, cut, border, insert. Which of them run,
// and when, is up to Carve_run; the letters only record it.
const CarveStages kRecording = {
    [](BevelState* s, CarveState* c) { return step(s, c, 's'); },
    [](BevelState* s, CarveState* c) { return step(s, c, 'w'); },
    [](BevelState* s, CarveState* c) { return step(s, c, 'v'); },
    [](BevelState* s, CarveState* c) { return step(s, c, 'x'); },
    [](BevelState* s, CarveState* c) { return step(s, c, 'c'); },
    [](BevelState* s, CarveState* c) { return step(s, c, 'b'); },
    [](BevelState* s, CarveState* c) { return step(s, c, 'i'); },
};

class CarveRun : public ::testing::Test {
 protected:
  void SetUp() override { Carve_set_stages_for_test(&kRecording); }
  // The stage table outlives a test, so it is put back here. The Script is a local of the test
  // body and is already gone by now, hence the cleared pointer.
  void TearDown() override {
    Carve_set_stages_for_test(nullptr);
    g_script = nullptr;
  }
  // Carve_run on a fresh state in the given driver mode.
  int32_t run(Script& script, int32_t mode) {
    g_script = &script;
    CarveMesh m;
    test::Mesh_unit_cube(m.mesh.get());
    // -1 keeps a failed set-up apart from the 0 and 1 the tests expect of Carve_run.
    if (!m.prepare({0}, 0.1f, -1.0, mode)) return -1;
    return Carve_run(&m.s);
  }
};

TEST_F(CarveRun, StagesRunInOrderForBothBorderModes) {
  Script with_border, without;
  EXPECT_EQ(run(with_border, kBevelModeCarveBorder), 1);
  EXPECT_EQ(with_border.order, "swvcbi");  // no sections, the border after the cut
  EXPECT_EQ(run(without, kBevelModeCarve), 1);
  EXPECT_EQ(without.order, "swvxci");  // sections before the cut, no border
}

TEST_F(CarveRun, TheFirstFailureEndsTheRun) {
  // Each mode is asked to fail only at a stage it reaches. A letter the mode skips, such as 'x'
  // with the border, would never match and the run would return 1.
  struct Case {
    int32_t mode;
    char fail;
    const char* ran;
  } cases[] = {{kBevelModeCarveBorder, 's', "s"}, {kBevelModeCarveBorder, 'v', "swv"},
               {kBevelModeCarveBorder, 'c', "swvc"}, {kBevelModeCarveBorder, 'b', "swvcb"},
               {kBevelModeCarve, 'x', "swvx"},       {kBevelModeCarve, 'i', "swvxci"}};
  for (const Case& k : cases) {
    Script s;
    s.fail_at = k.fail;
    EXPECT_EQ(run(s, k.mode), 0) << k.fail;
    EXPECT_EQ(s.order, k.ran);
  }
}

TEST_F(CarveRun, MovedPointsStayMovedUntilTheyAreRestoredToTheirBits) {
  Script s;
  s.pull = true;
  // Fails in the stage right after the move, so Carve_run returns with point 1 displaced and its
  // records still in place for the checks below.
  s.fail_at = 'w';
  g_script = &s;
  CarveMesh m;
  test::Mesh_unit_cube(m.mesh.get());
  m.mesh->positions.x.data[1] = 0.70000005f;  // a value with low bits set
  const test::MeshState before = test::MeshState_of(m.mesh.get());
  ASSERT_TRUE(m.prepare({0}, 0.1f));
  EXPECT_EQ(Carve_run(&m.s), 0);
  EXPECT_NE(test::MeshState_of(m.mesh.get()), before);
  EXPECT_EQ(m.c->moved_count, 2u);
  // Two moves of the same point leave two records, 0 and 1, and the point's index names the later
  // one.
  EXPECT_EQ(m.c->point_moved_index[1], 1u);
  Carve_restore_moved(m.c, m.mesh.get());
  EXPECT_EQ(test::MeshState_of(m.mesh.get()), before);
  EXPECT_EQ(m.c->moved_count, 0u);
  EXPECT_EQ(m.c->point_moved_index[1], kBevelNone);
}

// The driver around the scripted pipeline.
class CarveDriver : public CarveRun {
 protected:
  void SetUp() override {
    CarveRun::SetUp();
    unsetenv("BRIM_BEVEL_DEBUG");
    test::Mesh_unit_cube(mesh.get());
    before = test::MeshState_of(mesh.get());
    options.width = 0.1f;
    options.segments = 2;
    options.profile = 0.5f;
    options.clamp = 1;
    options.carve = 1;
  }
  int32_t drive(Script& script, int32_t mode) {
    g_script = &script;
    std::vector<int32_t> edges{0, 4, 9};
    const IntArray list = test::IntArray_view(edges);
    return Bevel_run(mesh.get(), &list, &options, nullptr, nullptr, mode, 1.0, nullptr, nullptr);
  }
  test::Mesh mesh;
  test::MeshState before;
  BevelOptions options{};
};

TEST_F(CarveDriver, AFailedCarveReadsZeroOrThreeAfterTheBorderBegan) {
  struct Case {
    bool border;
    int32_t want;
  } cases[] = {{false, kBevelCarveFailed}, {true, kBevelBorderFailed}};
  // The mesh is not rebuilt between cases: the second starts from what the first left, which the
  // comparison with before has shown to be the input.
  for (const Case& k : cases) {
    Script s;
    s.fail_at = 'v';
    s.border = k.border;
    s.pull = true;
    EXPECT_EQ(drive(s, kBevelModeCarveBorder), k.want);
    EXPECT_EQ(s.order, "swv");
    EXPECT_TRUE(s.pulled);
    EXPECT_EQ(test::MeshState_of(mesh.get()), before);
  }
}

// A refused flag array leaves a bevel without its all-zero corner flags
// (the commit's business, not the carve's): all-zero flags count as none.
void without_zero_flags(test::MeshState& m) {
  // all_of also holds for an empty array, so absent flags and all-zero flags both end up empty and
  // compare equal.
  if (std::all_of(m.corner_flags.begin(), m.corner_flags.end(), [](int32_t f) { return f == 0; })) {
    m.corner_flags.clear();
  }
}

// Every refused allocation of a carve run whose pipeline moved a point:
// the mesh ends bevelled or exactly as it was, never with moved points
// and no bevel; some refusals fall after the move (in emit or commit).
TEST_F(CarveDriver, RefusedEmitAfterAPullLeavesTheInputBits) {
  Script full;
  full.pull = true;
  // The run without refusals gives the one bevelled result that later rounds may match.
  ASSERT_EQ(drive(full, kBevelModeCarveBorder), kBevelFinished);
  ASSERT_EQ(full.order, "swvcbi");
  test::MeshState bevelled = test::MeshState_of(mesh.get());
  without_zero_flags(bevelled);
  ASSERT_NE(bevelled, before);
  int after_pull = 0;
  // Each round moves the refusal on by one allocation. The loop normally leaves by the break
  // below; 4000 only bounds it.
  for (uint64_t n = 1; n < 4000; ++n) {
    // Rebuilt every round, because a run that got past its refusal leaves the mesh bevelled.
    test::Mesh_unit_cube(mesh.get());
    Script s;
    s.pull = true;
    bool refused;
    {
      test::HeapFailScope scope(n);
      drive(s, kBevelModeCarveBorder);
      // Read inside the block, while the scope object still exists.
      refused = scope.refused();
    }
    test::MeshState got = test::MeshState_of(mesh.get());
    // No refusal means n has passed the run's last allocation, so there is nothing further to try.
    if (!refused) break;
    without_zero_flags(got);
    EXPECT_TRUE(got == before || got == bevelled)
        << "round " << n << " (" << s.order << "): " << test::MeshState_difference(got, before);
    // Counts rounds where all the stages succeeded and the driver still had to put the moved point
    // back. Without at least one, the check above would say nothing about refusals after the
    // pipeline.
    if (s.pulled && s.order == "swvcbi" && got == before) ++after_pull;
  }
  EXPECT_GT(after_pull, 0);
}

// Runs as its own entry with BRIM_BEVEL_PROFILE set.
TEST_F(CarveRun, ProfileLineOnlyAfterACompleteRun) {
  if (!std::getenv("BRIM_BEVEL_PROFILE")) GTEST_SKIP() << "needs BRIM_BEVEL_PROFILE";
  Script ok;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run(ok, kBevelModeCarveBorder), 1);  // sections skipped, still timed
  const std::string line = ::testing::internal::GetCapturedStderr();
  // Times vary, so only their shape is matched. The counts are exact: the scripted stages add no
  // stops, and pull is off, so nothing moves. regex_match covers the whole capture, so extra
  // output on stderr fails too.
  const std::regex want(
      "bevel carve ms: segments=[0-9.]+ walks=[0-9.]+ vids=[0-9.]+ sections=[0-9.]+ cut=[0-9.]+ insert=[0-9.]+ "
      "\\(stops=0 moved=0\\)\n");
  EXPECT_TRUE(std::regex_match(line, want)) << line;
  Script failing;
  // Fails at the last stage, the closest a run can come to completion, and still expects no line.
  failing.fail_at = 'i';
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run(failing, kBevelModeCarveBorder), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace brim

namespace brim {
namespace {

// The real segments, walks and vids stages on the driver's own state for
// a bevelled cube corner; the stages after them stop the run.
struct RealStages {
  // walked counts segments with at least two stops, unassigned counts stops still without a point.
  // Both are added up, so each run needs a fresh record.
  uint32_t segments = 0, walked = 0, stops = 0, unassigned = 0;
  bool walks_ok = false, vids_ok = false;
  std::string message;
};
RealStages* g_real = nullptr;

// Both the sections and the cut entry stop the run, because the border mode goes from vids
// straight to the cut while the plain mode enters sections first. The two null entries are
// therefore never reached.
const CarveStages kRealThenStop = {
    [](BevelState* s, CarveState* c) {
      const int32_t ok = Carve_build_segments(s, c);
      g_real->segments = c->segment_count;
      return ok;
    },
    [](BevelState* s, CarveState* c) {
      const int32_t ok = Carve_walk_segments(s, c);
      g_real->walks_ok = ok != 0;
      // Copied into a string so the test can print it after Bevel_run has returned.
      if (!ok && c->message) g_real->message = c->message;
      for (uint32_t i = 0; i < c->segment_count; ++i) g_real->walked += c->segments[i].stop_count >= 2;
      g_real->stops = c->stop_count;
      return ok;
    },
    [](BevelState* s, CarveState* c) {
      const int32_t ok = Carve_assign_stop_points(s, c);
      g_real->vids_ok = ok != 0;
      for (uint32_t i = 0; i < c->stop_count; ++i) g_real->unassigned += c->stops[i].point == kBevelNone;
      return ok;
    },
    [](BevelState*, CarveState* c) {
      c->message = "stop";
      return 0;
    },
    [](BevelState*, CarveState* c) {
      c->message = "stop";
      return 0;
    },
    nullptr,
    nullptr,
};

TEST(CarveRealStages, ACubeCornerIsSegmentedWalkedAndGivenPointsThenRestored) {
  Carve_set_stages_for_test(&kRealThenStop);
  for (uint32_t segments : {1u, 2u, 3u}) {
    RealStages got;
    g_real = &got;
    test::Mesh mesh;
    test::Mesh_unit_cube(mesh.get());
    const test::MeshState before = test::MeshState_of(mesh.get());
    BevelOptions o{};
    o.width = 0.1f;
    o.segments = segments;
    o.profile = 0.5f;
    o.clamp = 1;
    o.carve = 1;
    std::vector<int32_t> edges{0, 4, 9};
    const IntArray list = test::IntArray_view(edges);
    // The failure is the scripted stop after vids, so this result alone does not show that the
    // real stages worked; the recorded values below do.
    EXPECT_EQ(Bevel_run(mesh.get(), &list, &o, nullptr, nullptr, kBevelModeCarveBorder, 1.0, nullptr, nullptr),
              kBevelCarveFailed);
    EXPECT_GT(got.segments, 0u) << segments;
    EXPECT_TRUE(got.walks_ok) << segments << ": " << got.message;
    EXPECT_GT(got.walked, 0u);
    // Each walked segment accounts for two stops or more: 6 walked segments need at least 12.
    EXPECT_GE(got.stops, 2 * got.walked);
    EXPECT_TRUE(got.vids_ok);
    EXPECT_EQ(got.unassigned, 0u);
    EXPECT_EQ(test::MeshState_of(mesh.get()), before);
  }
  // These tests have no fixture to put the stage table back, so they do it themselves.
  Carve_set_stages_for_test(nullptr);
  g_real = nullptr;
}

TEST(CarveRealStages, ASphereRingIsWalked) {
  Carve_set_stages_for_test(&kRealThenStop);
  for (uint32_t segments : {1u, 3u}) {
    RealStages got;
    g_real = &got;
    test::Mesh mesh;
    test::Mesh_uv_sphere(mesh.get(), 10, 16, 1.0f);
    const test::MeshState before = test::MeshState_of(mesh.get());
    // Four edges of the ring of latitude next to the equator: their open ends carry runs.
    const EdgeTopology* t = Geometry_edge_topology(mesh.get());
    std::vector<int32_t> edges;
    for (uint32_t e = 0; e < t->edge_count && edges.size() < 4; ++e) {
      uint32_t a = 0, b = 0;
      EdgeTopology_edge_points(t, e, &a, &b);
      const float za = mesh->positions.z.data[a], zb = mesh->positions.z.data[b];
      // Keeps edges whose ends share a height, which drops the meridian edges, and of those only
      // the ones close to z = 0. The loop takes the first four in edge order.
      if (std::fabs(za - zb) < 1e-6f && std::fabs(za) < 0.2f) edges.push_back(static_cast<int32_t>(e));
    }
    ASSERT_FALSE(edges.empty());
    BevelOptions o{};
    o.width = 0.05f;
    o.segments = segments;
    o.profile = 0.5f;
    o.clamp = 1;
    o.carve = 1;
    const IntArray list = test::IntArray_view(edges);
    // In this mode the sections entry is the one that stops the run.
    EXPECT_EQ(Bevel_run(mesh.get(), &list, &o, nullptr, nullptr, kBevelModeCarve, 1.0, nullptr, nullptr),
              kBevelCarveFailed);
    EXPECT_GT(got.segments, 0u) << segments;
    EXPECT_TRUE(got.walks_ok) << segments << ": " << got.message;
    EXPECT_TRUE(got.vids_ok);
    EXPECT_EQ(got.unassigned, 0u);
    EXPECT_EQ(test::MeshState_of(mesh.get()), before);
  }
  Carve_set_stages_for_test(nullptr);
  g_real = nullptr;
}

}  // namespace
}  // namespace brim
