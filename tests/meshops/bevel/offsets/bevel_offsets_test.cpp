// Slot offsets against closed forms: the miter point of two bevelled
// edges, the weak and parallel corners, coplanar runs, pinched slides, the
// outer and inner miter profiles, and the unit cube against the points of
// a peer's bevel of the same cube.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "meshops/bevel/offsets/offsets_fixture.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using test::BevelRun;

// Per-edge weights of 1 with the given edges' overridden.
struct Weights {
  std::vector<float> w;
  FloatArray view{};
  Weights(Geometry* g, std::vector<std::pair<int32_t, float>> set) {
    w.assign(Geometry_edge_topology(g)->edge_count, 1.0f);
    for (auto [e, v] : set) w[e] = v;
    view = FloatArray{w.data(), w.size(), w.size()};
  }
};

// The slot of vertex vx whose face is f, or kBevelNone.
uint32_t slot_with_face(const BevelState& s, const BevelVertex* vx, uint32_t f) {
  for (uint32_t j = 0; j < vx->face_count; ++j) {
    if (s.slot_face[vx->first_slot + j] == f) return vx->first_slot + j;
  }
  return kBevelNone;
}

// The fan of triangles round point 0 over the rim points 1 .. n.
FaceList Fan(uint32_t n) {
  FaceList faces;
  for (uint32_t i = 0; i < n; ++i) faces.push_back({0, 1 + i, 1 + (i + 1) % n});
  return faces;
}

// The fan of pts (point 0 and its rim) with the spokes to rim points a and
// b bevelled at `width`, through the points stage; their edges in *ea, *eb.
void RunFan(test::Mesh& mesh, BevelRun& run, const std::vector<Vec3>& pts, uint32_t a, uint32_t b, float width,
            int32_t* ea, int32_t* eb) {
  test::Mesh_set(mesh.get(), pts, Fan(static_cast<uint32_t>(pts.size() - 1)));
  *ea = test::Edge_of(mesh.get(), 0, a);
  *eb = test::Edge_of(mesh.get(), 0, b);
  ASSERT_TRUE(run.prepare(mesh.get(), {*ea, *eb}, test::Bevel_options(width)));
  run.stages();
}

TEST(BevelOffsets, RightAngleCornerLiesAtBothWidths) {
  test::Mesh mesh;
  test::Mesh_set(mesh.get(), {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, {{0, 1, 2, 3}});
  const int32_t ex = test::Edge_of(mesh.get(), 0, 1), ey = test::Edge_of(mesh.get(), 0, 3);
  Weights weights(mesh.get(), {{ex, 1.0f}, {ey, 2.0f}});
  BevelOptions o = test::Bevel_options(2.0f);  // boundary edges offset half the width
  o.edge_weights = &weights.view;
  BevelRun run;
  ASSERT_TRUE(run.prepare(mesh.get(), {ex, ey}, o));
  run.stages();
  const BevelVertex* vx = run.vertex(0);
  ASSERT_NE(vx, nullptr);
  ASSERT_EQ(vx->face_count, 1u);
  const uint32_t p = vx->first_slot;
  EXPECT_EQ(run.s.slot_offset_kind[p], kBevelOffsetBoth);
  EXPECT_NEAR(run.s.slot_offset[p].x, 2.0, 1e-12);  // 2 from the edge along y
  EXPECT_NEAR(run.s.slot_offset[p].y, 1.0, 1e-12);  // 1 from the edge along x
  EXPECT_NEAR(run.s.slot_offset[p].z, 0.0, 1e-12);
  const Vec3d at = run.position(run.s.slot_point[p]);
  EXPECT_NEAR(at.x, 2.0, 1e-6);
  EXPECT_NEAR(at.y, 1.0, 1e-6);
}

TEST(BevelOffsets, WeakAndParallelCornersTakePerpendicularOffsets) {
  // A pentagon whose corner at point 0 opens by `degrees`; the edge to
  // point 1 runs along +x.
  struct Case {
    const char* name;
    double degrees;
    bool both;      // the edge to point 4 is bevelled too
    float weight4;  // its weight
    Vec3d want;
    double tolerance;
  };
  const Case cases[] = {
      {"179 degrees, one bevelled edge", 179.0, false, 1.0f, {0, 0.1, 0}, 1e-7},  // widths are floats
      {"straight, widths 0.1 and 0.3", 180.0, true, 3.0f, {0, 0.2, 0}, 1e-7},
      {"nearly straight", 180.0 - 1e-5, true, 1.0f, {0, 0.1, 0}, 1e-6},
      // Different widths nearly in line: their offset lines meet far out
      // (over 1,000 units at 0.01 degrees); the point stays the mean width
      // from both edges, off the vertex by about the angle times the width.
      {"nearly straight, widths 0.1 and 0.3", 180.0 - 0.01, true, 3.0f, {0, 0.2, 0}, 1e-4},
      {"half a degree off straight, widths 0.1 and 0.3", 179.5, true, 3.0f, {0, 0.2, 0}, 3e-3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double r = c.degrees * kTestPi / 180.0;
    test::Mesh mesh;
    test::Mesh_set(mesh.get(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 1, 0}, {float(std::cos(r)), float(std::sin(r)), 0}},
                   {{0, 1, 2, 3, 4}});
    const int32_t e1 = test::Edge_of(mesh.get(), 0, 1), e4 = test::Edge_of(mesh.get(), 0, 4);
    Weights weights(mesh.get(), {{e4, c.weight4}});
    BevelOptions o = test::Bevel_options(0.2f);
    o.edge_weights = &weights.view;
    BevelRun run;
    std::vector<int32_t> list{e1};
    if (c.both) list.push_back(e4);
    ASSERT_TRUE(run.prepare(mesh.get(), list, o));
    run.stages();
    const BevelVertex* vx = run.vertex(0);
    ASSERT_NE(vx, nullptr);
    const Vec3d off = run.s.slot_offset[vx->first_slot];
    EXPECT_NEAR(Vec3d_length(Vec3d_sub(off, c.want)), 0.0, c.tolerance)
        << off.x << " " << off.y << " " << off.z;
  }
}

TEST(BevelOffsets, CoplanarFacesBetweenTwoBevelledEdgesShareOnePoint) {
  // A fan around the origin: three faces on z = 0 between the spokes at 0
  // and 150 degrees, three bent down.
  const double angles[6] = {0, 50, 100, 150, 230, 300};
  std::vector<Vec3> pts{{0, 0, 0}};
  for (int i = 0; i < 6; ++i) {
    const double r = angles[i] * kTestPi / 180.0;
    pts.push_back(Vec3{float(std::cos(r)), float(std::sin(r)), i >= 4 ? -1.0f : 0.0f});
  }
  test::Mesh mesh;
  BevelRun run;
  int32_t e0 = -1, e3 = -1;
  RunFan(mesh, run, pts, 1, 4, 0.1f, &e0, &e3);
  const BevelVertex* vx = run.vertex(0);
  ASSERT_NE(vx, nullptr);
  const uint32_t first = slot_with_face(run.s, vx, 0);
  ASSERT_NE(first, kBevelNone);
  const Vec3d shared = run.s.slot_offset[first];
  EXPECT_EQ(run.s.slot_alias[first], -1);
  for (uint32_t f = 0; f < 3; ++f) {
    const uint32_t p = slot_with_face(run.s, vx, f);
    EXPECT_EQ(run.s.slot_offset_kind[p], kBevelOffsetCoplanar) << f;
    EXPECT_EQ(std::memcmp(&run.s.slot_offset[p], &shared, sizeof(Vec3d)), 0) << f;
    EXPECT_EQ(run.s.slot_point[p], run.s.slot_point[first]) << f;
    if (f) {
      EXPECT_EQ(run.s.slot_alias[p], int32_t(first)) << f;
    }
  }
  const Vec3d at = shared;
  EXPECT_NEAR(at.z, 0.0, 1e-12);
  const Vec3d o{0, 0, 0};
  EXPECT_NEAR(test::Line_distance(at, o, run.position(1)), run.s.bevel_edges[run.s.edge_bevel[e0]].width, 1e-9);
  EXPECT_NEAR(test::Line_distance(at, o, run.position(4)), run.s.bevel_edges[run.s.edge_bevel[e3]].width, 1e-9);
  EXPECT_GT(at.y, 0.0);
}

TEST(BevelOffsets, AGentlyBentRunBetweenTwoBevelledEdgesSharesOnePoint) {
  // The coplanar fan with the spoke at 50 degrees lifted; the face between
  // the middle spokes touches neither bevelled edge. Lifted a little, the
  // three faces share one point (the vertex's own point would pinch both
  // bands to the corner); lifted steeply, they keep their own as before.
  struct Case {
    float lift;
    bool shared;
  };
  for (const Case c : {Case{0.05f, true}, Case{0.15f, true}, Case{1.5f, false}}) {
    SCOPED_TRACE(c.lift);
    const double angles[6] = {0, 50, 100, 150, 230, 300};
    std::vector<Vec3> pts{{0, 0, 0}};
    for (int i = 0; i < 6; ++i) {
      const double r = angles[i] * kTestPi / 180.0;
      const float z = i >= 4 ? -1.0f : (i == 1 ? c.lift : 0.0f);
      pts.push_back(Vec3{float(std::cos(r)), float(std::sin(r)), z});
    }
    test::Mesh mesh;
    BevelRun run;
    int32_t e0 = -1, e3 = -1;
    RunFan(mesh, run, pts, 1, 4, 0.1f, &e0, &e3);
    const BevelVertex* vx = run.vertex(0);
    ASSERT_NE(vx, nullptr);
    const uint32_t first = slot_with_face(run.s, vx, 0), middle = slot_with_face(run.s, vx, 1);
    ASSERT_NE(first, kBevelNone);
    ASSERT_NE(middle, kBevelNone);
    if (!c.shared) {
      EXPECT_EQ(run.s.slot_offset_kind[middle], kBevelOffsetNone);
      continue;
    }
    for (uint32_t f = 0; f < 3; ++f) {
      const uint32_t p = slot_with_face(run.s, vx, f);
      EXPECT_EQ(run.s.slot_offset_kind[p], kBevelOffsetCoplanar) << f;
      EXPECT_EQ(run.s.slot_point[p], run.s.slot_point[first]) << f;
    }
    // Met in the run's mean plane: about the width from both edges.
    const Vec3d at = run.s.slot_offset[first], o{0, 0, 0};
    EXPECT_NEAR(test::Line_distance(at, o, run.position(1)), run.s.bevel_edges[run.s.edge_bevel[e0]].width, 0.02);
    EXPECT_NEAR(test::Line_distance(at, o, run.position(4)), run.s.bevel_edges[run.s.edge_bevel[e3]].width, 0.02);
  }
}

TEST(BevelOffsets, ARunTurningAtOneSpokeSharesAPointOnIt) {
  // The coplanar fan folded along the line of the spoke at 100 degrees,
  // between the bevelled spokes at 0 and 150: the run between them is flat
  // on either side of that spoke and too bent to share a point in its mean
  // plane. Its faces share one point on the spoke where the nearer of the
  // two bands' offset lines meets it (in the face beside each band), so it
  // lies the width from one band's edge and no further from the other's.
  // Folded past 120 degrees the spoke is a fold of the input, which keeps
  // its end: the middle face keeps the vertex's own point. Drawn folds (80
  // to 110 degrees, and 125 to 150 in every fourth draw), spoke angles and
  // widths.
  std::mt19937 rng(20270204);
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * (double(rng()) / 4294967296.0); };
  for (int draw = 0; draw < 60; ++draw) {
    const bool past = draw % 4 == 3;
    const double fold = (past ? uniform(125.0, 150.0) : uniform(80.0, 110.0)) * kTestPi / 180.0;
    const double spread = uniform(-10.0, 10.0);
    const float width = float(uniform(0.05, 0.2));
    SCOPED_TRACE(testing::Message() << "draw " << draw << " fold " << fold << " spread " << spread);
    const double angles[6] = {0, 50 - spread, 100, 150 + spread, 230, 300};
    const double ridge = 100.0 * kTestPi / 180.0;
    const double dx = std::cos(ridge), dy = std::sin(ridge);
    std::vector<Vec3> pts{{0, 0, 0}};
    for (int i = 0; i < 6; ++i) {
      const double r = angles[i] * kTestPi / 180.0, x = std::cos(r), y = std::sin(r);
      // Along the ridge's line and across it (positive on the side of 150).
      const double along = x * dx + y * dy, across = dx * y - dy * x;
      if (across <= 0.0) {
        pts.push_back(Vec3{float(x), float(y), 0.0f});
        continue;
      }
      const double c = std::cos(fold) * across, h = std::sin(fold) * across;
      pts.push_back(Vec3{float(along * dx - c * dy), float(along * dy + c * dx), float(-h)});
    }
    test::Mesh mesh;
    BevelRun run;
    int32_t e0 = -1, e3 = -1;
    RunFan(mesh, run, pts, 1, 4, width, &e0, &e3);
    const BevelVertex* vx = run.vertex(0);
    ASSERT_NE(vx, nullptr);
    const uint32_t first = slot_with_face(run.s, vx, 0);
    ASSERT_NE(first, kBevelNone);
    if (past) {
      const uint32_t middle = slot_with_face(run.s, vx, 1);
      ASSERT_NE(middle, kBevelNone);
      EXPECT_EQ(run.s.slot_offset_kind[middle], kBevelOffsetNone);
      continue;
    }
    for (uint32_t f = 0; f < 3; ++f) {
      const uint32_t p = slot_with_face(run.s, vx, f);
      ASSERT_NE(p, kBevelNone);
      EXPECT_EQ(run.s.slot_offset_kind[p], kBevelOffsetCoplanar) << f;
      EXPECT_EQ(run.s.slot_point[p], run.s.slot_point[first]) << f;
    }
    const Vec3d at = run.s.slot_offset[first], o{0, 0, 0};
    EXPECT_LT(test::Line_distance(at, o, run.position(3)), 1e-6);  // on the spoke
    // Its distance from a band's edge within the face beside the band, over
    // the band's width.
    auto share = [&](uint32_t face, uint32_t end, int32_t edge) {
      const Vec3d a = run.position(1 + face), b = run.position(1 + (face + 1) % 6);
      const Vec3d n = Vec3d_normalize(Vec3d_cross(a, b));
      const Vec3d in = Vec3d_sub(at, Vec3d_scale(n, Vec3d_dot(at, n)));
      return test::Line_distance(in, o, run.position(end)) / run.s.bevel_edges[run.s.edge_bevel[edge]].width;
    };
    const double s0 = share(0, 1, e0), s3 = share(2, 4, e3);
    EXPECT_NEAR(std::max(s0, s3), 1.0, 1e-6) << s0 << " " << s3;
    EXPECT_LE(std::min(s0, s3), 1.0 + 1e-6) << s0 << " " << s3;
  }
}

TEST(BevelOffsets, AGentlyBentPairBetweenTwoBevelledEdgesSharesOnePoint) {
  // Two faces between the bevelled spokes at 0 and 150 degrees: with
  // their common spoke at 75 lifted a little they share one point met in
  // their mean plane (sliding apart along the spoke, their two points
  // would leave a corner patch standing across the bands), and so with the
  // spoke at 150 dropped to fold them by 57 degrees; folded by 80, each
  // keeps its slide.
  struct Case {
    float lift, drop;
    bool shared;
  };
  for (const Case c : {Case{0.05f, 0, true}, Case{0.2f, 0, true}, Case{0, 1.5f, true}, Case{0, 6.0f, false}}) {
    SCOPED_TRACE(testing::Message() << "lift " << c.lift << " drop " << c.drop);
    const double angles[5] = {0, 75, 150, 230, 300};
    std::vector<Vec3> pts{{0, 0, 0}};
    for (int i = 0; i < 5; ++i) {
      const double r = angles[i] * kTestPi / 180.0;
      const float z = i >= 3 ? -1.0f : (i == 1 ? c.lift : (i == 2 ? -c.drop : 0.0f));
      pts.push_back(Vec3{float(std::cos(r)), float(std::sin(r)), z});
    }
    test::Mesh mesh;
    BevelRun run;
    int32_t e0 = -1, e2 = -1;
    RunFan(mesh, run, pts, 1, 3, 0.1f, &e0, &e2);
    const BevelVertex* vx = run.vertex(0);
    ASSERT_NE(vx, nullptr);
    const uint32_t a = slot_with_face(run.s, vx, 0), b = slot_with_face(run.s, vx, 1);
    ASSERT_NE(a, kBevelNone);
    ASSERT_NE(b, kBevelNone);
    if (!c.shared) {
      EXPECT_NE(run.s.slot_offset_kind[a], kBevelOffsetCoplanar);
      EXPECT_NE(run.s.slot_offset_kind[b], kBevelOffsetCoplanar);
      continue;
    }
    EXPECT_EQ(run.s.slot_offset_kind[a], kBevelOffsetCoplanar);
    EXPECT_EQ(run.s.slot_offset_kind[b], kBevelOffsetCoplanar);
    EXPECT_EQ(run.s.slot_point[a], run.s.slot_point[b]);
    const Vec3d at = run.s.slot_offset[a], o{0, 0, 0};
    EXPECT_NEAR(test::Line_distance(at, o, run.position(1)), run.s.bevel_edges[run.s.edge_bevel[e0]].width, 0.02);
    EXPECT_NEAR(test::Line_distance(at, o, run.position(3)), run.s.bevel_edges[run.s.edge_bevel[e2]].width, 0.02);
  }
}

TEST(BevelOffsets, SlidesAlongOneEdgeMergeWhenClose) {
  // Cube corner 0 with its x and y edges bevelled: both neighbours of the z
  // edge slide up it by their widths (right angles).
  struct Case {
    float wx, wy;
    bool merged;
  };
  for (const Case c : {Case{1.0f, 1.2f, true}, Case{1.0f, 3.0f, false}}) {
    SCOPED_TRACE(c.wy);
    test::Mesh mesh;
    test::Mesh_unit_cube(mesh.get());
    const int32_t ex = test::Edge_of(mesh.get(), 0, 1), ey = test::Edge_of(mesh.get(), 0, 3);
    Weights weights(mesh.get(), {{ex, c.wx}, {ey, c.wy}});
    BevelOptions o = test::Bevel_options(0.1f);
    o.edge_weights = &weights.view;
    BevelRun run;
    ASSERT_TRUE(run.prepare(mesh.get(), {ex, ey}, o));
    run.stages();
    const BevelVertex* vx = run.vertex(0);
    ASSERT_NE(vx, nullptr);
    const double wa = run.s.bevel_edges[run.s.edge_bevel[ex]].width, wb = run.s.bevel_edges[run.s.edge_bevel[ey]].width;
    uint32_t own = kBevelNone, next = kBevelNone;
    for (uint32_t j = 0; j < vx->face_count; ++j) {
      const uint32_t p = vx->first_slot + j;
      if (run.s.slot_offset_kind[p] == kBevelOffsetOwn) own = p;
      if (run.s.slot_offset_kind[p] == kBevelOffsetNext) next = p;
    }
    ASSERT_NE(own, kBevelNone);
    ASSERT_NE(next, kBevelNone);
    if (c.merged) {
      EXPECT_EQ(run.s.slot_alias[own], int32_t(next));
      EXPECT_EQ(run.s.slot_point[own], run.s.slot_point[next]);
      EXPECT_NEAR(run.s.slot_offset[own].z, (wa + wb) / 2, 1e-12);
      EXPECT_NEAR(run.s.slot_offset[next].z, (wa + wb) / 2, 1e-12);
    } else {
      EXPECT_EQ(run.s.slot_alias[own], -1);
      EXPECT_NE(run.s.slot_point[own], run.s.slot_point[next]);
      EXPECT_NEAR(std::fabs(run.s.slot_offset[own].z - run.s.slot_offset[next].z), std::fabs(wa - wb), 1e-12);
    }
  }
}

TEST(BevelOffsets, SlidesApartAlongABoxEdgeMerge) {
  // A box edge along z through the vertex, the faces beside it at a right
  // angle, one band leaving the vertex into each face at its own angle: the
  // two bands slide up the edge by their widths over the sines of their
  // angles, too far apart to merge as near slides. Where the edge runs
  // straight on, both cross-sections run along it, so each side's slides
  // meet halfway; with a third face on one side, its run shares one point
  // on the edge already and the other side's pair still merges. Where the
  // lower half is bent off the line, the face with the shorter slide up the
  // upper half would hold the piece between the two, and the fill beside
  // it would turn from that face as far as the faces turn: that pair meets
  // halfway too. (A cube corner, whose fill there lies nearly in that
  // face's plane, keeps them apart: SlidesAlongOneEdgeMergeWhenClose.)
  struct Case {
    double a, b;  // the bands' angles from the edge's upper half, degrees
    bool third;   // a face more on the lower side
    double bend;  // the lower half tipped this far off the line, degrees
  };
  const double w = 0.1;
  for (const Case c : {Case{45, 90, false, 0}, Case{30, 100, false, 0}, Case{45, 90, true, 0}, Case{140, 75, true, 0},
                       Case{45, 90, false, 60}}) {
    SCOPED_TRACE(testing::Message() << "a " << c.a << " b " << c.b << " third " << c.third << " bend " << c.bend);
    const double ra = c.a * kTestPi / 180.0, rb = c.b * kTestPi / 180.0, bend = c.bend * kTestPi / 180.0;
    // Rim: the upper half, band a's end, (the third face's point), the
    // lower half, band b's end.
    std::vector<Vec3> pts{{0, 0, 0}, {0, 0, 1}, {float(std::sin(ra)), 0, float(std::cos(ra))}};
    if (c.third) pts.push_back(Vec3{float(std::sin(0.5 * (ra + kTestPi))), 0, float(std::cos(0.5 * (ra + kTestPi)))});
    const uint32_t lower = static_cast<uint32_t>(pts.size());
    pts.push_back(Vec3{float(-std::sin(bend) * 0.7071), float(-std::sin(bend) * 0.7071), float(-std::cos(bend))});
    pts.push_back(Vec3{0, float(std::sin(rb)), float(std::cos(rb))});
    test::Mesh mesh;
    BevelRun run;
    int32_t ea = -1, eb = -1;
    RunFan(mesh, run, pts, 2, lower + 1, float(w), &ea, &eb);
    const BevelVertex* vx = run.vertex(0);
    ASSERT_NE(vx, nullptr);
    const uint32_t faces = static_cast<uint32_t>(pts.size() - 1);
    // The upper pair: the faces beside the upper half, and their slides.
    const uint32_t pa = slot_with_face(run.s, vx, 0), pb = slot_with_face(run.s, vx, faces - 1);
    ASSERT_NE(pa, kBevelNone);
    ASSERT_NE(pb, kBevelNone);
    const double wa = run.s.bevel_edges[run.s.edge_bevel[ea]].width, wb = run.s.bevel_edges[run.s.edge_bevel[eb]].width;
    const double up_a = wa / std::sin(ra), up_b = wb / std::sin(rb);
    // The lower side: the faces beside the lower half.
    const uint32_t la = slot_with_face(run.s, vx, lower - 2), lb = slot_with_face(run.s, vx, lower - 1);
    ASSERT_NE(la, kBevelNone);
    ASSERT_NE(lb, kBevelNone);
    EXPECT_EQ(run.s.slot_point[pa], run.s.slot_point[pb]);
    EXPECT_NEAR(Vec3d_length(Vec3d_sub(run.s.slot_offset[pa], Vec3d{0, 0, 0.5 * (up_a + up_b)})), 0.0, 1e-6);
    if (c.bend != 0) continue;
    EXPECT_EQ(run.s.slot_point[la], run.s.slot_point[lb]);
    const Vec3d low = run.s.slot_offset[la];
    EXPECT_LT(std::hypot(low.x, low.y), 1e-6);  // on the lower half
    if (!c.third) {
      const double down_a = wa / std::sin(kTestPi - ra), down_b = wb / std::sin(kTestPi - rb);
      EXPECT_NEAR(low.z, -0.5 * (down_a + down_b), 1e-6);
    }
  }
}

// An L-shaped prism: the top point 9 at the inner corner has three edges
// and a reflex corner in the top face (face 1).
void Mesh_l_prism(Geometry* g) {
  const float xy[6][2] = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  std::vector<Vec3> pts;
  for (float z : {0.0f, 1.0f}) {
    for (auto& p : xy) pts.push_back(Vec3{p[0], p[1], z});
  }
  FaceList faces{{5, 4, 3, 2, 1, 0}, {6, 7, 8, 9, 10, 11}};
  for (uint32_t i = 0; i < 6; ++i) faces.push_back({i, (i + 1) % 6, 6 + (i + 1) % 6, 6 + i});
  test::Mesh_set(g, pts, faces);
}

TEST(BevelOffsets, OuterMiterAtAReflexCorner) {
  struct Case {
    int32_t outer;
    uint8_t profile;
    uint32_t steps;
  };
  const uint32_t n = 3;
  for (const Case c : {Case{1, kBevelCornerLegs, 2 * n}, Case{2, kBevelCornerArc, n}, Case{0, 0, 0}}) {
    SCOPED_TRACE(c.outer);
    test::Mesh mesh;
    Mesh_l_prism(mesh.get());
    BevelOptions o = test::Bevel_options(0.1f, n);
    o.outer = c.outer;
    BevelRun run;
    const int32_t ea = test::Edge_of(mesh.get(), 9, 8), eb = test::Edge_of(mesh.get(), 9, 10);
    ASSERT_TRUE(run.prepare(mesh.get(), {ea, eb, test::Edge_of(mesh.get(), 9, 3)}, o));
    run.stages();
    const BevelVertex* vx = run.vertex(9);
    ASSERT_NE(vx, nullptr);
    const uint32_t p = slot_with_face(run.s, vx, 1);
    ASSERT_NE(p, kBevelNone);
    EXPECT_EQ(run.s.slot_reflex[p], 1);
    EXPECT_EQ(run.s.slot_profile_kind[p], c.profile);
    if (c.profile) {
      EXPECT_EQ(run.s.slot_step_lo[p], 0u);
      EXPECT_EQ(run.s.slot_step_hi[p], c.steps);
      EXPECT_NE(run.s.slot_point_b[p], kBevelNone);
    } else {
      // The single miter point lies one width from both top edges.
      const Vec3d at = Vec3d_add(run.position(9), run.s.slot_offset[p]);
      const double w = run.s.bevel_edges[run.s.edge_bevel[ea]].width;
      EXPECT_NEAR(test::Line_distance(at, run.position(9), run.position(8)), w, 1e-9);
      EXPECT_NEAR(test::Line_distance(at, run.position(9), run.position(10)), w, 1e-9);
      EXPECT_EQ(run.s.slot_point_b[p], kBevelNone);
    }
  }
}

TEST(BevelOffsets, InnerArcWithoutSpreadChangesNothing) {
  auto slots = [](int32_t inner, float spread) {
    test::Mesh mesh;
    test::Mesh_unit_cube(mesh.get());
    BevelOptions o = test::Bevel_options(0.1f, 3);
    o.inner = inner;
    o.spread = spread;
    BevelRun run;
    EXPECT_TRUE(run.prepare(mesh.get(), test::All_edges(mesh.get()), o));
    run.stages();
    std::vector<uint8_t> bytes;
    auto add = [&](const void* p, size_t n) {
      bytes.insert(bytes.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    };
    add(run.s.slot_offset, run.s.slot_count * sizeof(Vec3d));
    add(run.s.slot_profile_kind, run.s.slot_count);
    add(run.s.new_points, run.s.new_point_count * sizeof(Vec3));
    return bytes;
  };
  EXPECT_EQ(slots(1, 0.0f), slots(0, 0.0f));
  EXPECT_NE(slots(1, 0.5f), slots(0, 0.0f));
}

TEST(BevelOffsets, UnitCubeMatchesThePeerBevelPoints) {
  const double w = 0.1;
  test::Mesh mesh;
  test::Mesh_unit_cube(mesh.get());
  BevelRun run;
  ASSERT_TRUE(run.prepare(mesh.get(), test::All_edges(mesh.get()), test::Bevel_options(float(w))));
  run.stages();
  ASSERT_EQ(run.s.vertex_count, 8u);
  std::vector<Vec3d> ours;
  for (uint32_t i = 0; i < 8; ++i) {
    const BevelVertex& vx = run.s.vertices[i];
    ASSERT_EQ(vx.face_count, 3u);
    EXPECT_EQ(vx.clamp_scale, 1.0f);
    for (uint32_t j = 0; j < 3; ++j) {
      const uint32_t p = vx.first_slot + j, q = vx.first_slot + (j + 1) % 3;
      EXPECT_EQ(run.s.slot_offset_kind[p], kBevelOffsetBoth);
      EXPECT_NEAR(Vec3d_dot(run.s.slot_offset[p], run.s.slot_dir[p]), w / std::sqrt(2.0), 1e-7);
      EXPECT_NEAR(Vec3d_dot(run.s.slot_offset[p], run.s.slot_dir[q]), w / std::sqrt(2.0), 1e-7);
      ours.push_back(run.position(run.s.slot_point[p]));
    }
  }
  std::ifstream in(std::string(BRIM_TESTS_SOURCE_DIR) + "/meshops/bevel/offsets/fixtures/cube_width_0.1_points.txt");
  ASSERT_TRUE(in.good());
  std::vector<Vec3d> peer;
  for (Vec3d p; in >> p.x >> p.y >> p.z;) peer.push_back(p);
  ASSERT_EQ(peer.size(), 24u);
  ASSERT_EQ(ours.size(), 24u);
  std::vector<bool> used(24, false);
  for (const Vec3d& p : peer) {
    bool found = false;
    for (size_t i = 0; i < ours.size() && !found; ++i) {
      if (!used[i] && Vec3d_length(Vec3d_sub(ours[i], p)) <= 1e-6) used[i] = found = true;
    }
    EXPECT_TRUE(found) << p.x << " " << p.y << " " << p.z;
  }
}

// Raw bytes of the state's tables after the points and edge-profile stages.
std::vector<uint8_t> stage_bytes(uint32_t n) {
  test::Mesh mesh;
  test::Mesh_grid(mesh.get(), n, n, false);
  for (uint64_t i = 0; i < mesh->positions.count; ++i) {
    mesh->positions.z.data[i] = 0.05f * float((i * 7919) % 13);  // not flat, so arcs bulge
  }
  std::vector<int32_t> edges;
  EdgeTopology* t = Geometry_edge_topology(mesh.get());
  for (uint32_t e = 0; e < t->edge_count; ++e) {
    const uint32_t* f = nullptr;
    uint32_t nf = 0;
    EdgeTopology_edge_faces(t, e, &f, &nf);
    if (nf == 2 && e % 3 != 0) edges.push_back(int32_t(e));
  }
  BevelRun run;
  EXPECT_TRUE(run.prepare(mesh.get(), edges, test::Bevel_options(0.3f, 3)));
  run.stages();
  EXPECT_GT(run.s.vertex_count, 256u);
  std::vector<uint8_t> bytes;
  auto add = [&](const void* p, size_t count) {
    bytes.insert(bytes.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + count);
  };
  add(run.s.slot_offset, run.s.slot_count * sizeof(Vec3d));
  add(run.s.slot_offset_kind, run.s.slot_count);
  add(run.s.slot_alias, run.s.slot_count * sizeof(int32_t));
  add(run.s.slot_point, run.s.slot_count * sizeof(uint32_t));
  for (uint32_t i = 0; i < run.s.vertex_count; ++i) add(&run.s.vertices[i].clamp_scale, sizeof(float));
  add(run.s.new_points, run.s.new_point_count * sizeof(Vec3));
  const uint64_t rows = 2 * uint64_t{run.s.bevel_edge_count};
  add(run.s.edge_profile_points, rows * (run.s.segments + 1) * sizeof(uint32_t));
  add(run.s.edge_profile_centres, rows * sizeof(Vec3d));
  return bytes;
}

TEST(BevelOffsets, PointsAndProfilesMatchAcrossWorkerCount) {
  const int32_t before = Parallel_set_serial(1);
  const std::vector<uint8_t> serial = stage_bytes(40);
  Parallel_set_serial(0);
  const std::vector<uint8_t> pooled = stage_bytes(40);
  Parallel_set_serial(before);
  ASSERT_FALSE(serial.empty());
  EXPECT_TRUE(serial == pooled);
}

}  // namespace
}  // namespace brim
