// The need stage on a folded sheet: a walk that fits is placed on the
// surface, a crease part of the way lowers the scale by the fraction that
// fits (and records itself when small), the far probe's 0.49 rule, the
// two-edge vertex, slides along crease chains, and the scale floor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "../carve_fixture.h"
#include "meshops/bevel/carve1/carve1_need.h"
#include "meshops/bevel/carve1/carve1_walks.h"

namespace brim {
namespace {

using test::CarveMesh;

// Two quads on z = 0 (x in [0, 1], y in [0, 2]) folded up by 60 degrees at
// x = 1 into two sloping quads: the crease runs 1 - 2 - 6 along y.
struct Fold {
  CarveMesh m;
  uint32_t crease_a = 0, crease_b = 0;  // edges 1-2 and 2-6
  explicit Fold(bool marks = false) {
    test::Mesh_set(m.mesh.get(),
                   {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1.5f, 0, 0.866f}, {1.5f, 1, 0.866f}, {1, 2, 0}, {0, 2, 0}, {1.5f, 2, 0.866f}},
                   {{0, 1, 2, 3}, {3, 2, 6, 7}, {1, 4, 5, 2}, {2, 5, 8, 6}});
    EXPECT_TRUE(m.prepare());
    crease_a = m.edge(1, 2);
    crease_b = m.edge(2, 6);
    BevelState& s = m.s;
    s.min_width = 0.6;
    if (marks) {
      mark_table.assign(s.mesh_edge_count, 0);
      s.crease_marks = mark_table.data();
    }
    // One vertex at point 0 with one slot whose sector is face 0.
    s.vertices = static_cast<BevelVertex*>(Heap_calloc(1, sizeof(BevelVertex)));
    s.vertex_count = 1;
    s.vertices[0].point = 0;
    s.vertices[0].ne = 1;
    s.vertices[0].face_count = 1;
    s.vertices[0].nbev = 1;
    s.vertices[0].need_scale = 1;
    Heap_free(s.point_vertex);
    s.point_vertex = static_cast<uint32_t*>(Heap_alloc(4 * s.mesh_point_count));
    for (uint32_t p = 0; p < s.mesh_point_count; ++p) s.point_vertex[p] = kBevelNone;
    s.point_vertex[0] = 0;
    auto alloc = [](auto*& a, size_t n) { a = static_cast<std::remove_reference_t<decltype(*a)>*>(Heap_calloc(n, sizeof(*a))); };
    alloc(s.slot_edge, 1), alloc(s.slot_dir, 1), alloc(s.slot_normal, 1), alloc(s.slot_offset_kind, 1);
    alloc(s.slot_profile_kind, 1), alloc(s.slot_alias, 1), alloc(s.slot_offset, 1), alloc(s.slot_point, 1);
    alloc(s.slot_point_b, 1), alloc(s.slot_point_control, 1), alloc(s.slot_point_inner, 1);
    alloc(s.slot_end_b, 1), alloc(s.slot_control, 1);
    s.slot_count = 1;
    s.slot_normal[0] = {0, 0, 1};
    s.slot_offset_kind[0] = kBevelOffsetBoth;
    s.slot_alias[0] = -1;
    s.slot_point_control[0] = kBevelNone;
    s.slot_point_inner[0] = kBevelNone;
    s.slot_edge[0] = m.edge(0, 1);
    s.slot_dir[0] = {1, 0, 0};
    point = Bevel_new_points(&s, 1, 0);
    s.slot_point[0] = point;
  }
  // The offset towards the crease edge 1-2 at y = 0.5, reaching it after
  // `hit` of its length.
  Vec3d towards_crease(double hit) const {
    const double h = std::sqrt(1.25);
    return Vec3d_scale(Vec3d{1, 0.5, 0}, (h / hit) / h);
  }
  int32_t need(Vec3d d, int32_t flags = 2) {
    m.s.slot_offset[0] = d;
    return Carve_need_point(&m.s, m.c, 0, 0, point, d, flags);
  }
  CarveLocation location() const { return Carve_point_location(&m.s, m.c, point); }
  std::vector<uint8_t> mark_table;
  uint32_t point = 0;
};

TEST(CarveNeed, AWalkThatFitsIsPlacedOnTheSurface) {
  Fold f;
  const Vec3d d{0.4, 0.3, 0};
  ASSERT_EQ(f.need(d), 1);
  EXPECT_EQ(f.m.c->scale, 1.0);
  const CarveLocation l = f.location();
  EXPECT_EQ(l.kind, kCarveInFace);
  EXPECT_EQ(l.index, 0u);
  const Vec3 at = f.m.s.new_points[f.point - f.m.s.mesh_point_count];
  EXPECT_NEAR(at.x, 0.4, 1e-6);
  EXPECT_NEAR(at.y, 0.3, 1e-6);
  EXPECT_NEAR(at.z, 0.0, 1e-6);
}

TEST(CarveNeed, ACreaseAtFortyPercentGivesPoint392AndRecordsASmallCrease) {
  struct Case {
    bool marks;
    double min_width;
    uint32_t recorded;
  };
  // Recorded only while the dispatcher keeps crease marks and the crease is
  // at most twice min_width long.
  for (const Case& k : {Case{true, 0.6, 1}, Case{true, 0.4, 0}, Case{false, 0.6, 0}}) {
    Fold f(k.marks);
    f.m.s.min_width = k.min_width;
    ASSERT_EQ(f.need(f.towards_crease(0.4)), 1);
    EXPECT_NEAR(f.m.c->scale, 0.392, 1e-9);
    EXPECT_EQ(f.location().kind, kCarveNowhere);  // stays unlocated
    ASSERT_EQ(f.m.c->small_crease_count, k.recorded);
    if (k.recorded) {
      EXPECT_EQ(f.m.c->small_creases[0], f.crease_a);
    }
  }
}

TEST(CarveNeed, TheScaleNeverDropsBelowTheFloor) {
  Fold f;
  ASSERT_EQ(f.need(f.towards_crease(0.005)), 1);
  EXPECT_EQ(f.m.c->scale, 0.02);
  // A later, milder crease does not raise it again.
  Fold g;
  g.m.c->scale = 0.3;
  ASSERT_EQ(g.need(g.towards_crease(0.5)), 1);
  EXPECT_EQ(g.m.c->scale, 0.3);
}

TEST(CarveNeed, TheFarProbeTakesFortyNinePercentOfTheRoomToABevel) {
  const double h = std::sqrt(1.25);
  for (int32_t flags : {2, 0}) {
    Fold f;
    f.m.s.edge_bevel[f.crease_a] = 0;  // the crease is bevelled
    const Vec3d d = f.towards_crease(1.5);  // ends short of it, the probe reaches it
    ASSERT_EQ(f.need(d, flags), 1);
    EXPECT_EQ(f.location().kind, kCarveInFace);  // located where the walk ended
    const double want = flags ? 0.49 * h / Vec3d_length(d) : 1.0;
    EXPECT_NEAR(f.m.c->scale, want, 1e-9) << flags;
  }
  // Room enough: 0.49 * u / L at least 1 changes nothing.
  Fold g;
  g.m.s.edge_bevel[g.crease_a] = 0;
  ASSERT_EQ(g.need(g.towards_crease(2.1)), 1);
  EXPECT_EQ(g.m.c->scale, 1.0);
}

TEST(CarveNeed, ATwoEdgeVertexLowersOnlyItsOwnNeedAndWalksOn) {
  Fold f;
  f.m.s.edge_bevel[f.crease_a] = 0;
  f.m.s.vertices[0].nbev = 2;
  f.m.s.vertices[0].ne = 2;
  ASSERT_EQ(f.need(f.towards_crease(0.7)), 1);
  EXPECT_EQ(f.m.c->scale, 1.0);
  EXPECT_NEAR(f.m.s.vertices[0].need_scale, 0.49 * 0.7, 1e-6);
  // Located past the crease on the sloping face.
  const CarveLocation l = f.location();
  EXPECT_EQ(l.kind, kCarveInFace);
  EXPECT_EQ(l.index, 2u);
  EXPECT_GT(l.position.x, 1.0);
  EXPECT_NEAR(l.position.z, (l.position.x - 1) * 0.866 / 0.5, 1e-5);
}

TEST(CarveSlide, AlongACreaseChainStraightOnButNotRoundACorner) {
  Fold f;
  CarveLocation l{};
  double available = 0;
  int32_t at_bevel = 0;
  // 1 -> 2 continues straight onto 2 -> 6 and ends halfway along it.
  ASSERT_EQ(Carve_slide(&f.m.s, 1, f.crease_a, 1.5, &l, &available, &at_bevel), 1);
  EXPECT_EQ(l.kind, kCarveOnEdge);
  EXPECT_EQ(l.index, f.crease_b);
  EXPECT_NEAR(l.t, 0.5, 1e-12);
  EXPECT_EQ(available, 1.5);
  // Past point 6 no crease continues: the slide stops there.
  ASSERT_EQ(Carve_slide(&f.m.s, 1, f.crease_a, 2.5, &l, &available, &at_bevel), 0);
  EXPECT_EQ(l.kind, kCarveAtPoint);
  EXPECT_EQ(l.index, 6u);
  EXPECT_EQ(available, 2.0);
  EXPECT_EQ(at_bevel, 0);

  // On a cube every crease at a corner turns by 90 degrees: no continuation.
  CarveMesh cube;
  test::Mesh_unit_cube(cube.mesh.get());
  ASSERT_TRUE(cube.prepare());
  uint32_t a = 0, b = 0;
  EdgeTopology_edge_points(cube.s.topology, 0, &a, &b);
  ASSERT_EQ(Carve_slide(&cube.s, a, 0, 1.5, &l, &available, &at_bevel), 0);
  EXPECT_EQ(l.kind, kCarveAtPoint);
  EXPECT_EQ(l.index, b);
  EXPECT_EQ(available, 1.0);
}

TEST(CarveSlide, ASlotAlongACreaseSlidesAndAShortSlideLowersTheScale) {
  // A vertex at point 1 whose slot offset runs along the crease towards 2.
  Fold f;
  BevelState& s = f.m.s;
  s.vertices[0].point = 1;
  s.point_vertex[0] = kBevelNone;
  s.point_vertex[1] = 0;
  s.slot_edge[0] = f.crease_a;
  s.slot_dir[0] = {0, 1, 0};
  s.slot_offset_kind[0] = kBevelOffsetNext;
  s.slot_offset[0] = {0, 0.5, 0};
  ASSERT_EQ(Carve_slide_edge(&s, 0, 0), int32_t(f.crease_a));
  ASSERT_EQ(Carve_need_point(&s, f.m.c, 0, 0, f.point, s.slot_offset[0], 1), 1);
  EXPECT_EQ(f.location().kind, kCarveOnEdge);
  EXPECT_NEAR(f.location().position.y, 0.5, 1e-9);
  // Off the edge's direction by more than 1e-6 of its length: no slide.
  s.slot_offset[0] = {1e-5, 0.5, 0};
  EXPECT_EQ(Carve_slide_edge(&s, 0, 0), -1);
  // A slide of 2.5 fits 2 before the chain ends: scale 0.98 * 2 / 2.5.
  Fold g;
  BevelState& t = g.m.s;
  t.vertices[0].point = 1;
  t.point_vertex[0] = kBevelNone;
  t.point_vertex[1] = 0;
  t.slot_edge[0] = g.crease_a;
  t.slot_dir[0] = {0, 1, 0};
  t.slot_offset_kind[0] = kBevelOffsetNext;
  t.slot_offset[0] = {0, 2.5, 0};
  ASSERT_EQ(Carve_need_point(&t, g.m.c, 0, 0, g.point, t.slot_offset[0], 1), 1);
  EXPECT_NEAR(g.m.c->scale, 0.98 * 2 / 2.5, 1e-9);
  EXPECT_EQ(g.location().kind, kCarveNowhere);
}

TEST(CarveNeedNoFarProbe, TheSwitchTurnsTheProbeOff) {
  if (!std::getenv("BRIM_BEVEL_NO_FAR_PROBE")) GTEST_SKIP() << "runs with BRIM_BEVEL_NO_FAR_PROBE set";
  Fold f;
  f.m.s.edge_bevel[f.crease_a] = 0;
  f.m.s.slot_offset[0] = f.towards_crease(1.5);
  ASSERT_EQ(Carve_need(&f.m.s), 1);
  EXPECT_EQ(f.m.c->scale, 1.0);
  EXPECT_EQ(f.location().kind, kCarveInFace);
}

TEST(CarveNeed, TheStageProbesFarWithoutTheSwitch) {
  Fold f;
  f.m.s.edge_bevel[f.crease_a] = 0;
  f.m.s.slot_offset[0] = f.towards_crease(1.5);
  ASSERT_EQ(Carve_need(&f.m.s), 1);
  EXPECT_LT(f.m.c->scale, 1.0);
  EXPECT_EQ(f.m.s.vertices[0].need_scale, 1.0f);
}

}  // namespace
}  // namespace brim
