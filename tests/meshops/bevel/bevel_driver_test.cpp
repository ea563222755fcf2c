// The driver's exit path against scripted later stages: carved points go
// back on every exit that did not commit, a failed carve after the border
// rebuild reads 3, and the carve message line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/bevel.h"
#include "meshops/bevel/carve1/carve1.h"
#include "support/alloc_failure.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

struct StageScript {
  int32_t result = kBevelFinished;
  bool commit = false;
  bool border = false;
  const char* message = nullptr;
  int calls = 0;
  int32_t mode = 99;
  bool carve_setting = false;
  // The fold guard's rounds: how many guarded calls fold, and at which
  // point (every point when kAllPoints), fewer each round or as many; the
  // calls seen with and without the guard, the bevel edges of each, and
  // how often each was told to narrow the folding point's offsets (point 0
  // for every point).
  int fold_rounds = 0;
  uint32_t fold_point = 0;
  bool fewer = false;
  int guarded = 0, unguarded = 0;
  std::vector<uint32_t> edges_seen;
  std::vector<int> narrowings_seen;
};
constexpr uint32_t kAllPoints = 0xFFFFFFFFu;
StageScript* g_stage = nullptr;

// Moves points 0, 5 and 0 again, as a carve would, then ends as scripted.
int32_t scripted_stages(BevelState* s, const BevelOptions*, const Vector2Array*, BevelOutput*, int32_t mode,
                        double*) {
  ++g_stage->calls;
  g_stage->mode = mode;
  g_stage->carve_setting = s->carve;
  g_stage->edges_seen.push_back(s->bevel_edge_count);
  const uint32_t watched = g_stage->fold_point == kAllPoints ? 0 : g_stage->fold_point;
  g_stage->narrowings_seen.push_back(s->fold_shrink && watched < s->mesh_point_count ? s->fold_shrink[watched] : -1);
  if (s->fold_marks) {
    if (++g_stage->guarded <= g_stage->fold_rounds) {
      for (uint32_t p = 0; p < s->mesh_point_count; ++p) {
        if (g_stage->fold_point != kAllPoints && p != g_stage->fold_point) continue;
        s->fold_marks[p] = 1;
        if (s->fold_tally) s->fold_tally[p] = static_cast<uint8_t>(g_stage->fewer ? 100 - g_stage->guarded : 7);
      }
      return kBevelFolded;
    }
  } else {
    ++g_stage->unguarded;
  }
  CarveState* c = BevelState_carve(s);
  if (!c) return kBevelFinished;
  VectorArray& p = s->geometry->positions;
  for (uint32_t q : {0u, 5u, 0u}) {
    if (!CarveState_note_move(c, s->geometry, q)) return kBevelFinished;
    p.x.data[q] += 0.125f;
    p.z.data[q] -= 0.25f;
  }
  c->border_started = g_stage->border;
  c->message = g_stage->message;
  c->failing_face = 7;
  s->committed = g_stage->commit;
  return g_stage->result;
}

class BevelDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("BRIM_BEVEL_DEBUG");
    BevelDriver_set_stages_for_test(scripted_stages);
    test::Mesh_unit_cube(mesh.get());
    test::Mesh_dress(mesh.get(), true);
    before = test::MeshState_of(mesh.get());
    options.width = 0.1f;
    options.segments = 2;
    options.profile = 0.5f;
    options.clamp = 1;
  }
  void TearDown() override {
    BevelDriver_set_stages_for_test(nullptr);
    unsetenv("BRIM_BEVEL_DEBUG");
    g_stage = nullptr;
  }
  int32_t run(StageScript& script, int32_t mode, std::vector<int32_t> edges = {0, 4, 9}) {
    g_stage = &script;
    const IntArray list = test::IntArray_view(edges);
    return Bevel_run(mesh.get(), &list, &options, nullptr, nullptr, mode, 1.0, nullptr, nullptr);
  }
  test::Mesh mesh;
  test::MeshState before;
  BevelOptions options{};
};

TEST_F(BevelDriver, UncommittedExitsPutCarvedPointsBack) {
  struct Case {
    const char* name;
    int32_t result;
    bool border;
    int32_t want;
  } cases[] = {
      // An allocation failure or output overflow after the carve ends in 1
      // without a commit: the mesh must not keep the moved points.
      {"finished without commit", kBevelFinished, false, kBevelFinished},
      {"carve failed", kBevelCarveFailed, false, kBevelCarveFailed},
      {"carve failed after the border", kBevelCarveFailed, true, kBevelBorderFailed},
      {"narrower", kBevelNarrower, true, kBevelNarrower},
      {"creases", kBevelCreasesMarked, false, kBevelCreasesMarked},
  };
  for (const auto& c : cases) {
    for (int32_t mode : {kBevelModeCarveBorder, kBevelModeCarve}) {
      StageScript s;
      s.result = c.result;
      s.border = c.border;
      EXPECT_EQ(run(s, mode), c.want) << c.name;
      EXPECT_EQ(s.calls, 1);
      EXPECT_EQ(s.mode, mode);
      EXPECT_TRUE(s.carve_setting);
      EXPECT_EQ(test::MeshState_of(mesh.get()), before)
          << c.name << ": " << test::MeshState_difference(test::MeshState_of(mesh.get()), before);
    }
  }
}

TEST_F(BevelDriver, CommittedRunKeepsItsPoints) {
  StageScript s;
  s.commit = true;
  const float x0 = mesh->positions.x.data[0];
  EXPECT_EQ(run(s, kBevelModeCarveBorder), kBevelFinished);
  EXPECT_NE(test::MeshState_of(mesh.get()), before);
  EXPECT_FLOAT_EQ(mesh->positions.x.data[0], x0 + 0.25f);
}

TEST_F(BevelDriver, RefusedInputNeverReachesTheStages) {
  StageScript s;
  EXPECT_EQ(run(s, kBevelModeCarveBorder, {99, -3}), kBevelFinished);
  options.width = 0.0f;
  EXPECT_EQ(run(s, kBevelModeCarveBorder), kBevelFinished);
  EXPECT_EQ(s.calls, 0);
  EXPECT_EQ(test::MeshState_of(mesh.get()), before);
  EXPECT_EQ(Bevel_run(nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1.0, nullptr, nullptr), kBevelFinished);
}

// The uncarved bevel's fold guard against scripted rounds. A point whose
// new edges fold is narrowed, narrowed again when that left it fewer folds,
// and then its edges are dropped; where the first narrowing left its folds
// as they were, they are dropped at once. A round that folds at a point
// off the selection leaves the selection as it was; when every guarded
// round folds, one more round of what is left runs unguarded, narrowed as
// far, and writes, so the call does not drop the whole bevel. When a round
// passes, or the marks leave no edge, nothing more runs.
TEST_F(BevelDriver, FoldGuardNeverDropsTheWholeBevel) {
  const EdgeTopology* t = Geometry_edge_topology(mesh.get());
  ASSERT_NE(t, nullptr);
  std::vector<uint8_t> on(mesh->positions.count, 0);
  for (uint32_t e : {0u, 4u, 9u}) {
    uint32_t a = 0, b = 0;
    EdgeTopology_edge_points(t, e, &a, &b);
    on[a] = on[b] = 1;
  }
  uint32_t off = 0;
  while (off < on.size() && on[off]) ++off;
  ASSERT_LT(off, on.size());
  // The narrowings each call saw: `first` as listed, then dropped (3).
  auto levels = [](std::vector<int> first, size_t calls) {
    first.resize(calls, 3);
    return first;
  };
  struct Case {
    const char* name;
    int fold_rounds;
    uint32_t point;
    bool fewer;
    int guarded, unguarded;
    std::vector<int> first;
  } cases[] = {
      {"every round folds off the selection, fewer each time", 1000, off, true, 24, 1, {0, 1, 2}},
      {"every round folds off the selection as often", 1000, off, false, 24, 1, {0, 1}},
      {"the third round passes", 2, off, true, 3, 0, {0, 1, 2}},
      {"the second round's marks take every edge", 1000, kAllPoints, false, 2, 0, {0, 1}},
  };
  for (const auto& c : cases) {
    StageScript s;
    s.fold_rounds = c.fold_rounds;
    s.fold_point = c.point;
    s.fewer = c.fewer;
    EXPECT_EQ(run(s, kBevelModeUncarved), kBevelFinished) << c.name;
    EXPECT_EQ(s.guarded, c.guarded) << c.name;
    EXPECT_EQ(s.unguarded, c.unguarded) << c.name;
    EXPECT_EQ(s.narrowings_seen, levels(c.first, static_cast<size_t>(c.guarded + c.unguarded))) << c.name;
    ASSERT_FALSE(s.edges_seen.empty()) << c.name;
    // A mark off the selection drops no edge, nor does narrowing: every
    // round bevels all three.
    for (uint32_t n : s.edges_seen) EXPECT_EQ(n, s.edges_seen.front()) << c.name;
  }
}

TEST_F(BevelDriver, CarveMessageLine) {
  StageScript s;
  s.result = kBevelCarveFailed;
  s.message = "walk left the surface";
  testing::internal::CaptureStderr();
  run(s, kBevelModeCarve);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  setenv("BRIM_BEVEL_DEBUG", "", 1);
  testing::internal::CaptureStderr();
  run(s, kBevelModeCarve);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "bevel carve failed: walk left the surface (face 7)\n");
}

// Refusing each allocation in turn, the scripted carve included: the mesh
// is always byte-identical afterwards and the driver answers 1.
TEST_F(BevelDriver, RefusedAllocationsLeaveTheMeshIdentical) {
  for (uint64_t n = 1;; ++n) {
    StageScript s;
    bool refused;
    int32_t r;
    {
      test::HeapFailScope fail(n);
      r = run(s, kBevelModeCarveBorder);
      refused = fail.refused();
    }
    EXPECT_EQ(r, kBevelFinished) << n;
    EXPECT_EQ(test::MeshState_of(mesh.get()), before) << n;
    if (!refused) break;
  }
}

}  // namespace
}  // namespace brim
