// Leaning on geometry: the board by the wall checked corner by corner,
// half strength, floors, lists, jitter keys, failures; the overlap
// resolution's slides, blockers, the wall-end check, the pair budget and
// the revisions; and equal bits at one worker and many.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "geometry/record/geometry.h"
#include "instancing/bounds/instancing_bounds.h"
#include "instancing/instancing_fixtures.h"
#include "instancing/lean/lean.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

using test::Mesh;
using test::TestSet;

constexpr float kPi = 3.14159265f;

// The wall x = 1 over y, z in [-h, h] (z in [-zh, zh]), face normal -X.
void Wall(Geometry* g, float zh = 5.0f, float h = 5.0f) {
  // Both triangles are wound so that their normals come out as -X; reversing the index order would
  // turn the wall to face away from the boards.
  test::Mesh_set(g, {{1, -h, -zh}, {1, -h, zh}, {1, h, zh}, {1, h, -zh}}, {{0, 1, 2}, {0, 2, 3}});
}

// A 1 x 2 x 0.2 board centred on its origin, as an object geometry.
void Board(Geometry* g) {
  std::vector<Vec3> pts;
  // Bits 0, 1 and 2 of k choose the signs of x, y and z, so k = 5 gives (0.5, -1, 0.1).
  for (int k = 0; k < 8; ++k) pts.push_back({k & 1 ? 0.5f : -0.5f, k & 2 ? 1.0f : -1.0f, k & 4 ? 0.1f : -0.1f});
  // The single quad is the z = -0.1 side; the other four corners belong to no face.
  test::Mesh_set(g, pts, {{0, 1, 3, 2}});
}

// A wall and a set of unrotated boards that all use one object. Members are destroyed in reverse
// order, so s, which was handed the board's pointer, goes before the board does. With a board at x
// = 0, its side at 0.5 starts half a unit short of the wall.
struct Scene {
  Mesh wall, board;
  TestSet s;
  explicit Scene(std::vector<Vec3> positions, float wall_half_z = 5.0f) {
    Wall(wall.get(), wall_half_z);
    Board(board.get());
    Instancing_resize(s.get(), positions.size());
    EXPECT_NE(Instancing_find_or_add_object(s.get(), test::FakeId(1), board.get(), 1.0f), kInstancingNoObject);
    for (uint64_t i = 0; i < positions.size(); ++i) {
      VectorArray_set(&s->points.positions, i, positions[i]);
      // The board is the first object added to an empty table, so its index is 0.
      s->source_index.data[i] = 0;
    }
  }
  Vec3 pos(uint64_t i) { return VectorArray_get(&s->points.positions, i); }
};

// World corners of instance i's board, from its rotation axes.
std::vector<Vec3> Corners(const Instancing* inst, uint64_t i) {
  // The third axis returned is the opposite of local z, which is why its term is subtracted below.
  // Scale is not applied, so the result holds only for instances of scale 1.
  Vec3 x, y, f;
  Instancing_rotation_axes(VectorArray_get(&inst->points.rotations, i), &x, &y, &f);
  const Vec3 p = VectorArray_get(&inst->points.positions, i);
  std::vector<Vec3> out;
  for (int k = 0; k < 8; ++k) {
    const float a = k & 1 ? 0.5f : -0.5f, b = k & 2 ? 1.0f : -1.0f, c = k & 4 ? 0.1f : -0.1f;
    out.push_back(Vec3{p.x + a * x.x + b * y.x - c * f.x, p.y + a * x.y + b * y.y - c * f.y,
                       p.z + a * x.z + b * y.z - c * f.z});
  }
  return out;
}

float MaxX(const std::vector<Vec3>& c) {
  float m = -INFINITY;
  for (const Vec3& v : c) m = std::fmax(m, v.x);
  return m;
}

float MinY(const std::vector<Vec3>& c) {
  float m = INFINITY;
  for (const Vec3& v : c) m = std::fmin(m, v.y);
  return m;
}

Vec3 UpAxis(const Instancing* inst, uint64_t i) {
  Vec3 y;
  Instancing_rotation_axes(VectorArray_get(&inst->points.rotations, i), nullptr, &y, nullptr);
  return y;
}

// Shorthand with up = +Y, axis mode 0 and search distance 0. That distance sets no limit that
// matters here: the wall is still found one unit from the board's centre.
int Lean(Scene& sc, float tilt, float strength, const IntArray* list = nullptr, float offset = 0.0f) {
  return Instancing_lean_on_geometry(sc.s.get(), sc.wall.get(), Vec3{0, 1, 0}, 0, tilt, 0.0f, offset, strength, list);
}

// Traced by hand: turned by 20 degrees, the board reaches 0.5 sin 20 + cos 20 = 1.111 below its
// centre, so the centre must rise 0.111 to keep the bottom at -1. Sideways it reaches 0.5 cos 20 +
// sin 20 = 0.812, so it must also move 0.188 in x to touch the wall at 1.
TEST(Lean, BoardTiltsTowardTheWallKeepsItsBottomAndTouches) {
  Scene sc({{0, 0, 0}});
  ASSERT_EQ(Lean(sc, 20.0f, 1.0f), 1);
  const Vec3 y = UpAxis(sc.s.get(), 0);
  EXPECT_NEAR(std::acos(y.y) * 180.0f / kPi, 20.0f, 1e-3f);
  EXPECT_GT(y.x, 0.0f);  // toward +x
  EXPECT_NEAR(y.z, 0.0f, 1e-6f);
  const auto c = Corners(sc.s.get(), 0);
  EXPECT_NEAR(MinY(c), -1.0f, 1e-5f);
  EXPECT_NEAR(MaxX(c), 1.0f, 1e-5f);
}

TEST(Lean, HalfStrengthTurnsHalfAndClosesHalfTheGap) {
  Scene sc({{0, 0, 0}});
  ASSERT_EQ(Lean(sc, 20.0f, 0.5f), 1);
  const Vec3 y = UpAxis(sc.s.get(), 0);
  EXPECT_NEAR(std::acos(y.y) * 180.0f / kPi, 10.0f, 1e-3f);
  const auto c = Corners(sc.s.get(), 0);
  // The bottom is kept in full even at half strength; only the turn and the sideways gap are
  // scaled.
  EXPECT_NEAR(MinY(c), -1.0f, 1e-5f);
  // Turned by 10 degrees about its centre, the board reaches x =
  // 0.5 cos 10 + sin 10; half of what is left to the wall is closed.
  const float turned = 0.5f * std::cos(10.0f * kPi / 180.0f) + std::sin(10.0f * kPi / 180.0f);
  // The turned board reaches 0.666, which leaves 0.334 to the wall, so the expected reach is about
  // 0.833.
  EXPECT_NEAR(MaxX(c), 1.0f - 0.5f * (1.0f - turned), 1e-5f);
}

TEST(Lean, OffsetKeepsAGapAndTiltIsClamped) {
  Scene a({{0, 0, 0}}), b({{0, 0, 0}}), c({{0, 0, 0}});
  ASSERT_EQ(Lean(a, 20.0f, 1.0f, nullptr, 0.25f), 1);
  EXPECT_NEAR(MaxX(Corners(a.s.get(), 0)), 0.75f, 1e-5f);
  // Tilts of 95 and 89 degrees must land on the same values, so the upper limit is no higher than
  // 89.
  ASSERT_EQ(Lean(b, 95.0f, 1.0f), 1);
  ASSERT_EQ(Lean(c, 89.0f, 1.0f), 1);
  EXPECT_EQ(test::Xs(b.s->points.rotations), test::Xs(c.s->points.rotations));
  EXPECT_EQ(test::Xs(b.s->points.positions), test::Xs(c.s->points.positions));
}

TEST(Lean, FloorsNullGeometryAndDisabledInstancesChangeNothing) {
  Mesh floor;
  // This winding gives normals along +Y. A surface facing the up direction is no wall, so the call
  // succeeds without leaning anything.
  test::Mesh_set(floor.get(), {{-5, -1, -5}, {5, -1, -5}, {5, -1, 5}, {-5, -1, 5}}, {{0, 3, 2}, {0, 2, 1}});
  Scene sc({{0, 0, 0}, {0, 0, 0.5f}});
  test::Disable(sc.s.get(), {1});
  const auto before = test::Xs(sc.s->points.positions);
  EXPECT_EQ(Instancing_lean_on_geometry(sc.s.get(), floor.get(), Vec3{0, 1, 0}, 0, 20, 0, 0, 1, nullptr), 1);
  EXPECT_EQ(test::Xs(sc.s->points.positions), before);
  EXPECT_EQ(VectorArray_get(&sc.s->points.rotations, 0).z, 0.0f);
  // A null geometry counts as success with nothing to do, and the revision must stay put so that
  // users of the positions see no false change.
  const uint64_t rev = sc.s->points.positions_revision;
  EXPECT_EQ(Instancing_lean_on_geometry(sc.s.get(), nullptr, Vec3{0, 1, 0}, 0, 20, 0, 0, 1, nullptr), 1);
  EXPECT_EQ(sc.s->points.positions_revision, rev);
  // The same scene now meets a real wall, which shows that instance 0 was able to lean all along
  // and that instance 1 is held back only by its disabled bit.
  ASSERT_EQ(Lean(sc, 20.0f, 1.0f), 1);
  EXPECT_NE(sc.pos(0).y, 0.0f);
  EXPECT_EQ(sc.pos(1).x, 0.0f);  // disabled: never moved
  EXPECT_EQ(sc.pos(1).y, 0.0f);
}

TEST(Lean, BadArgumentsFailWithoutChange) {
  Scene sc({{0, 0, 0}});
  IntArray bad{nullptr, 0, 0};
  // Index 1 is out of range, since the scene holds only instance 0.
  IntArray_push(&bad, 1);
  const float nan = NAN;
  EXPECT_EQ(Lean(sc, 20.0f, 1.0f, nullptr, nan), 0);
  // Null geometry alone returns 1, so a 0 here shows that the numbers are checked before the
  // shortcut for null geometry is taken.
  EXPECT_EQ(Instancing_lean_on_geometry(sc.s.get(), nullptr, Vec3{0, 1, 0}, 0, 20, 0, nan, 1, nullptr), 0);
  EXPECT_EQ(Lean(sc, 20.0f, 1.0f, &bad), 0);
  EXPECT_EQ(Instancing_lean_on_geometry_constrained(sc.s.get(), sc.wall.get(), Vec3{0, 1, 0}, 0, 20, 0, 0, 1,
                                                    nullptr, 0, 0, 0, 1, INFINITY, 0, 4),
            0);
  // One look at the end covers all four refused calls, because none of them may leave a partial
  // move or turn behind.
  EXPECT_EQ(sc.pos(0).y, 0.0f);
  EXPECT_EQ(VectorArray_get(&sc.s->points.rotations, 0).z, 0.0f);
  EXPECT_EQ(Lean(sc, 20.0f, 0.0f), 1);  // strength 0: nothing to do
  EXPECT_EQ(sc.pos(0).y, 0.0f);
  PodArray_free(AsPod(&bad));
}

TEST(Lean, AxisModesPickTheAxisThatLeans) {
  // Mode 0 picks Y, the longest half extent; modes 1 to 3 name X, Y, Z.
  for (uint32_t mode = 0; mode <= 4; ++mode) {
    SCOPED_TRACE(mode);
    Scene sc({{0, 0, 0}});
    ASSERT_EQ(Instancing_lean_on_geometry(sc.s.get(), sc.wall.get(), Vec3{0, 1, 0}, mode, 20, 0, 0, 1, nullptr), 1);
    Vec3 x, y, f;
    Instancing_rotation_axes(VectorArray_get(&sc.s->points.rotations, 0), &x, &y, &f);
    // Mode 4 is past the named axes and falls back to the automatic choice, as mode 0 does. Mode 3
    // gives axis 2, the local z, which is the negated third output.
    const int axis = mode == 0 || mode > 3 ? 1 : static_cast<int>(mode) - 1;
    const Vec3 a = axis == 0 ? x : axis == 1 ? y : Vec3{-f.x, -f.y, -f.z};
    // The lean axis ends 20 degrees from up (or from down, for an axis
    // that started level), tipped toward the wall.
    EXPECT_NEAR(std::acos(std::fabs(a.y)) * 180.0f / kPi, 20.0f, 1e-3f);
    EXPECT_NEAR(MaxX(Corners(sc.s.get(), 0)), 1.0f, 1e-5f);
  }
}

// The wall is 1 away from the board's centre, so a search distance of 0.5 leaves the board as it
// was while 1.5 leans it into contact.
TEST(Lean, APositiveSearchDistanceLeavesFarInstancesAlone) {
  Scene near({{0, 0, 0}}), far({{0, 0, 0}});
  ASSERT_EQ(Instancing_lean_on_geometry(far.s.get(), far.wall.get(), Vec3{0, 1, 0}, 0, 20, 0.5f, 0, 1, nullptr), 1);
  EXPECT_EQ(far.pos(0).x, 0.0f);
  EXPECT_EQ(VectorArray_get(&far.s->points.rotations, 0).z, 0.0f);
  ASSERT_EQ(Instancing_lean_on_geometry(near.s.get(), near.wall.get(), Vec3{0, 1, 0}, 0, 20, 1.5f, 0, 1, nullptr), 1);
  EXPECT_NEAR(MaxX(Corners(near.s.get(), 0)), 1.0f, 1e-5f);
}

// Half strength matters here: one lean leaves part of the gap open, so leaning a repeated index
// again would move it further and the two scenes would differ. The second list is also in another
// order, which must not matter either.
TEST(Lean, RepeatsInTheListLeanOnce) {
  Scene a({{0, 0, 0}, {0, 0, 3}}), b({{0, 0, 0}, {0, 0, 3}});
  IntArray once{nullptr, 0, 0}, twice{nullptr, 0, 0};
  for (int32_t v : {0, 1}) IntArray_push(&once, v);
  for (int32_t v : {1, 0, 1, 1}) IntArray_push(&twice, v);
  ASSERT_EQ(Lean(a, 20.0f, 0.5f, &once), 1);
  ASSERT_EQ(Lean(b, 20.0f, 0.5f, &twice), 1);
  EXPECT_EQ(test::Xs(a.s->points.positions), test::Xs(b.s->points.positions));
  EXPECT_EQ(test::Xs(a.s->points.rotations), test::Xs(b.s->points.rotations));
  PodArray_free(AsPod(&once));
  PodArray_free(AsPod(&twice));
}

TEST(LeanRandomized, SeedAndKeysDecide) {
  // Runs one jittered lean on three boards and returns the x parts of the rotations followed by
  // those of the positions, so that two runs can be compared as one list.
  auto run = [](int32_t seed, bool ids, float tilt_jitter) {
    Scene sc({{0, 0, 0}, {0, 0, 1.5f}, {0, 0, -1.5f}});
    if (ids) {
      EXPECT_EQ(Points_ensure_placement_ids(&sc.s->points), 1);
      // The ids are set to i + 1, the very keys used when there are none, so both ways must draw
      // the same jitter.
      for (uint64_t i = 0; i < 3; ++i) sc.s->points.placement_ids.data[i] = i + 1;
    }
    EXPECT_EQ(Instancing_lean_on_geometry_randomized(sc.s.get(), sc.wall.get(), Vec3{0, 1, 0}, 0, 20, 0, 0, 1,
                                                     nullptr, tilt_jitter, 30, 0.2f, seed),
              1);
    auto out = test::Xs(sc.s->points.rotations);
    const auto p = test::Xs(sc.s->points.positions);
    out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  EXPECT_EQ(run(5, false, 10), run(5, false, 10));
  EXPECT_NE(run(5, false, 10), run(6, false, 10));
  // Without ids instance i is keyed by i + 1.
  EXPECT_EQ(run(5, false, 10), run(5, true, 10));
  // A negative jitter counts as none.
  Scene plain({{0, 0, 0}});
  Scene neg({{0, 0, 0}});
  ASSERT_EQ(Lean(plain, 20.0f, 1.0f), 1);
  // Seed 9 has no effect because the negative jitter and the two zeros leave nothing to vary.
  ASSERT_EQ(Instancing_lean_on_geometry_randomized(neg.s.get(), neg.wall.get(), Vec3{0, 1, 0}, 0, 20, 0, 0, 1,
                                                   nullptr, -5, 0, 0, 9),
            1);
  EXPECT_EQ(test::Xs(plain.s->points.rotations), test::Xs(neg.s->points.rotations));
  EXPECT_EQ(test::Xs(plain.s->points.positions), test::Xs(neg.s->points.positions));
}

TEST(LeanJitter, StreamsAreDistinctUnitValues) {
  EXPECT_NE(Instancing_lean_jitter(1, 1337, 0), Instancing_lean_jitter(1, 1337, 1));
  EXPECT_NE(Instancing_lean_jitter(1, 1337, 0), Instancing_lean_jitter(2, 1337, 0));
  for (uint64_t key = 1; key < 200; ++key)
    for (uint32_t k = 0; k < 3; ++k) {
      const float u = Instancing_lean_jitter(key, 7, k);
      EXPECT_GE(u, 0.0f);
      EXPECT_LT(u, 1.0f);
      // Each value is a whole multiple of 1 / 2^23. Multiplying by 8388608 = 2^23 only shifts the
      // exponent, so comparing with the floor is exact.
      EXPECT_EQ(u * 8388608.0f, std::floor(u * 8388608.0f));
    }
}

// All jitter amounts are zero, so whatever differs from a plain lean comes from the overlap
// resolution. The range and the number of tries together set the slide offsets: range 1 with 8
// tries gives steps of 0.25.
int Constrained(Scene& sc, float strength, float range, int32_t tries, LeanStats* stats, const IntArray* list = nullptr,
                float clearance = 0.0f) {
  return Instancing_lean_on_geometry_constrained(sc.s.get(), sc.wall.get(), Vec3{0, 1, 0}, 0, 20, 0, 0, strength,
                                                 list, 0, 0, 0, 1, range, clearance, tries, stats);
}

// Both boards lean to the same spot. The lower index keeps it and the other slides along the wall.
// Boards are 0.2 thick in z, so the first step of 0.25 already clears by 0.05.
TEST(LeanResolve, TheSecondBoardSlidesToTheFirstFreeOffset) {
  Scene sc({{0, 0, 0}, {0, 0, 0}});
  LeanStats st{};
  ASSERT_EQ(Constrained(sc, 1.0f, 1.0f, 8, &st), 1);
  EXPECT_TRUE(BitArray_get(&sc.s->points.enabled, 0));
  EXPECT_TRUE(BitArray_get(&sc.s->points.enabled, 1));
  EXPECT_NEAR(sc.pos(1).z - sc.pos(0).z, 0.25f, 1e-5f);  // tries 0, +0.25
  EXPECT_NEAR(sc.pos(1).x, sc.pos(0).x, 1e-5f);           // still against the wall
  EXPECT_NEAR(MaxX(Corners(sc.s.get(), 1)), 1.0f, 1e-5f);
  EXPECT_EQ(st.leaned, 2u);
  EXPECT_EQ(st.disabled, 0u);
}

TEST(LeanResolve, EnabledBlockersStopASlideAndDisabledOnesDoNot) {
  // Instance 2 is not listed, so it does not lean: upright at the +0.25
  // spot it blocks that offset unless it is disabled.
  for (int disabled = 0; disabled < 2; ++disabled) {
    SCOPED_TRACE(disabled);
    // The blocker covers z from 0.25 to 0.45. A board slid to +0.25 covers 0.15 to 0.35 and hits
    // it, while one slid to -0.25 is clear, so the next try wins.
    Scene sc({{0, 0, 0}, {0, 0, 0}, {0.6f, 0, 0.35f}});
    if (disabled) test::Disable(sc.s.get(), {2});
    IntArray list{nullptr, 0, 0};
    for (int32_t v : {0, 1}) IntArray_push(&list, v);
    LeanStats st{};
    ASSERT_EQ(Constrained(sc, 1.0f, 1.0f, 8, &st, &list), 1);
    EXPECT_NEAR(sc.pos(1).z - sc.pos(0).z, disabled ? 0.25f : -0.25f, 1e-5f);
    // An unlisted instance can block others but is never moved itself.
    EXPECT_EQ(sc.pos(2).x, 0.6f);
    PodArray_free(AsPod(&list));
  }
}

TEST(LeanResolve, WallEndsRejectFullStrengthCandidatesOnly) {
  // A wall only 0.3 deep in z: at full strength every slid spot is past its
  // end; at half strength the slid spot is kept without a new contact.
  Scene full({{0, 0, 0}, {0, 0, 0}}, 0.15f), half({{0, 0, 0}, {0, 0, 0}}, 0.15f);
  // The wall ends at z = 0.15 and the smallest slide is 0.25, so at full strength only the
  // occupied original spot still has wall behind it. Instance 1 is therefore disabled, which
  // counts as a plain failure and not as a spent pair budget.
  LeanStats st{};
  const uint64_t mask = full.s->points.mask_revision;
  ASSERT_EQ(Constrained(full, 1.0f, 1.0f, 8, &st), 1);
  EXPECT_TRUE(BitArray_get(&full.s->points.enabled, 0));
  EXPECT_FALSE(BitArray_get(&full.s->points.enabled, 1));
  EXPECT_EQ(st.disabled, 1u);
  EXPECT_EQ(st.budget_exhausted, 0u);
  EXPECT_NE(full.s->points.mask_revision, mask);
  ASSERT_EQ(Constrained(half, 0.5f, 1.0f, 8, &st), 1);
  EXPECT_TRUE(BitArray_get(&half.s->points.enabled, 1));
  EXPECT_NEAR(half.pos(1).z - half.pos(0).z, 0.25f, 1e-5f);
}

TEST(LeanResolve, OneTryIsAPureOverlapCheck) {
  // A single try tests only the unslid spot. Instance 1 coincides with 0, and instance 2 is just
  // 0.05 away in z, less than the 0.2 thickness, so both are disabled; instance 3 is far off and
  // stays.
  Scene sc({{0, 0, 0}, {0, 0, 0}, {0, 0, 0.05f}, {0, 0, 3}});
  LeanStats st{};
  const uint64_t mask = sc.s->points.mask_revision;
  ASSERT_EQ(Constrained(sc, 1.0f, 1.0f, 1, &st), 1);
  EXPECT_EQ(test::Bits(sc.s->points.enabled), (std::vector<int>{1, 0, 0, 1}));
  EXPECT_NE(sc.s->points.mask_revision, mask);
  // Nothing left to disable: the mask revision stays.
  Scene apart({{0, 0, 0}, {0, 0, 3}});
  const uint64_t kept = apart.s->points.mask_revision;
  ASSERT_EQ(Constrained(apart, 1.0f, 1.0f, 1, &st), 1);
  EXPECT_EQ(apart.s->points.mask_revision, kept);
  // The same stats object was filled by the run above, which disabled two boards, so a zero shows
  // that each call starts its counts afresh.
  EXPECT_EQ(st.disabled, 0u);
}

TEST(LeanResolve, ThePairBudgetCountsAsACollision) {
  // 300 tiny upright boards behind the leaning one, none touching it, all
  // in the cells its search visits.
  std::vector<Vec3> pts{{0, 0, 0}};
  // The tiny boards stand at x = -0.9 with y from -0.6 to 0.596. The leaning board reaches back
  // only to about 0.188 - 0.812 = -0.624, so none of them touches it.
  for (int k = 0; k < 300; ++k) pts.push_back({-0.9f, -0.6f + 0.004f * k, 0.0f});
  Scene sc(pts);
  for (uint64_t i = 1; i < pts.size(); ++i) VectorArray_set(&sc.s->points.scales, i, Vec3{0.01f, 0.01f, 0.01f});
  IntArray list{nullptr, 0, 0};
  IntArray_push(&list, 0);
  LeanStats st{};
  ASSERT_EQ(Constrained(sc, 1.0f, 1.0f, 8, &st, &list), 1);
  // The board is disabled although its place is free: once the budget is spent, the search cannot
  // tell and assumes a hit. The statistics report this cause separately.
  EXPECT_FALSE(BitArray_get(&sc.s->points.enabled, 0));
  EXPECT_EQ(st.disabled, 1u);
  EXPECT_EQ(st.budget_exhausted, 1u);
  // With fewer neighbours than the budget it stays.
  Scene few(std::vector<Vec3>(pts.begin(), pts.begin() + 100));
  for (uint64_t i = 1; i < 100; ++i) VectorArray_set(&few.s->points.scales, i, Vec3{0.01f, 0.01f, 0.01f});
  ASSERT_EQ(Constrained(few, 1.0f, 1.0f, 8, &st, &list), 1);
  EXPECT_TRUE(BitArray_get(&few.s->points.enabled, 0));
  EXPECT_EQ(st.budget_exhausted, 0u);
  PodArray_free(AsPod(&list));
}

TEST(Lean, WorkerCountGivesTheSameBits) {
  Mesh sphere;
  test::Mesh_set(sphere.get(), test::TriMesh_uv_sphere(24, 48, 3.0));
  constexpr uint64_t n = 3000;
  // Each run builds its own set from the same seed, so both start from identical input and only
  // the worker setting differs.
  auto run = [&](int serial) {
    TestSet s;
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> u(-6.0f, 6.0f), r(0.0f, 360.0f);
    Instancing_resize(s.get(), n);
    for (uint64_t i = 0; i < n; ++i) {
      VectorArray_set(&s->points.positions, i, Vec3{u(rng), u(rng) * 0.2f, u(rng)});
      VectorArray_set(&s->points.rotations, i, Vec3{0, r(rng), 0});
      VectorArray_set(&s->points.scales, i, Vec3{0.3f, 0.8f, 0.1f});
    }
    const int32_t old = Parallel_set_serial(serial);
    EXPECT_EQ(Instancing_lean_on_geometry_constrained(s.get(), sphere.get(), Vec3{0, 1, 0}, 0, 15, 0, 0.02f, 1,
                                                      nullptr, 5, 10, 0.05f, 3, 0.5f, 0.01f, 6),
              1);
    // The previous setting is put back because it outlives this call and would carry over into
    // later tests.
    Parallel_set_serial(old);
    std::vector<float> out;
    for (const VectorArray* v : {&s->points.positions, &s->points.rotations})
      for (const FloatArray* c : {&v->x, &v->y, &v->z}) out.insert(out.end(), c->data, c->data + n);
    // The enabled bits join the comparison since the resolution may disable instances, and that
    // choice must not depend on the workers either.
    for (uint64_t i = 0; i < n; ++i) out.push_back(static_cast<float>(BitArray_get(&s->points.enabled, i)));
    return out;
  };
  const auto a = run(1), b = run(0);
  ASSERT_EQ(a.size(), b.size());
  // Comparing bytes is stricter than comparing floats: 0 and -0 would count as different. The size
  // check before it keeps the read within both buffers.
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

}  // namespace
}  // namespace brim
