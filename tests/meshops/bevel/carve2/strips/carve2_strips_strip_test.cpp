// Chain strips: rails ordered by arc along open and closed chains, points of
// a chain by arc, and the strip across a ridge between a top rail (left,
// walked with the chain) and a side rail (right, walked against it): the
// pairs, the reused and inserted rail points, the profile of the
// cross-sections against the circle and the chord, closed strips, and the
// strips left out because they fold or overlap.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "carve2_strips_fixture.h"
#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_geometry.h"
#include "meshops/bevel/carve2/carve2_holes.h"
#include "meshops/bevel/carve2/carve2_strip.h"
#include "runtime/os/os.h"
#include "support/temp_path.h"

namespace brim::test {
namespace {

// Makes a point that lies on one chain: the second chain slot stays -1 and the second arc 0. The
// chain-second case is built by hand in RailTakesTheSecondArcWhereTheChainIsTheSecond.
Carve2LoopPoint RailPoint(uint32_t v, int32_t chain, uint8_t side, double arc) {
  return Carve2LoopPoint{v, chain, -1, chain, -1, side, 0, arc, 0.0};
}

// Fills the chain arrays with `copies` identical chains that share the one edge list 0 to edges -
// 1. Counts equal capacities, so nothing can be appended without growing the arrays. It overwrites
// the pointers, so a caller that already has chain arrays must free them first.
void OneChain(Carve2State* s, double length, uint8_t closed, uint32_t edges, uint32_t copies = 1) {
  s->chains = Carve2Strips_array<Carve2Chain>(copies);
  s->chain_count = s->chain_capacity = copies;
  for (uint32_t c = 0; c < copies; ++c) s->chains[c] = Carve2Chain{0, 0, 0, edges, length, closed};
  s->chain_edges = Carve2Strips_array<uint32_t>(edges);
  for (uint32_t k = 0; k < edges; ++k) s->chain_edges[k] = k;
  s->chain_edge_count = s->chain_edge_capacity = edges;
  s->chain_failed = Carve2Strips_array<uint8_t>(copies);
}

// The ridge along +x at y = z = 0: a top face in z = 0 beyond y = 1 and a
// side face in y = 0 below z = -1, the band between them eaten. Left rail
// points at (x, 1, 0), right rail points at (x, 0, -1); with `shared` the
// first points of both are one vertex at (0, 0.5, -0.5).
struct Ridge {
  Carve2Scope c;
  Carve2HoleScope h;
  // Vertex ids of both rails in order of growing arc. The hole loops below hold the right rail the
  // other way round, so right[0] is the end at the smallest arc, not the first point of its loop.
  std::vector<uint32_t> left, right;
  Carve2Run A{}, B{};
  Ridge(const std::vector<double>& lx, const std::vector<double>& rx, uint32_t segments, float exponent,
        bool shared = false) {
    Carve2Mesh* m = &c.s.mesh;
    auto add = [&](double x, double y, double z) { return Carve2Mesh_add_vertex(m, x, y, z); };
    const uint32_t e0 = add(0, 0, 0), e1 = add(4, 0, 0);
    for (size_t i = 0; i < lx.size(); ++i) left.push_back(shared && i == 0 ? add(0, 0.5, -0.5) : add(lx[i], 1, 0));
    for (size_t i = 0; i < rx.size(); ++i) right.push_back(shared && i == 0 ? left[0] : add(rx[i], 0, -1));
    // The side face walks the right rail backwards, which turns its normal to -y, while the top
    // face walks the left rail forwards and faces +z. Both flanks therefore look out of the solid,
    // which the fold check depends on.
    std::vector<uint32_t> top = left, side(right.rbegin(), right.rend());
    top.push_back(add(4, 3, 0));
    top.push_back(add(0, 3, 0));
    side.push_back(add(0, 0, -3));
    side.push_back(add(4, 0, -3));
    // The sources 7 and 8 differ so that a test can tell from a strip's corners which flank they
    // were copied from.
    const uint32_t ft = Carve2Mesh_add_face(m, top.data(), static_cast<uint32_t>(top.size()), 7, nullptr, 0, kCarve2Kept);
    const uint32_t fs = Carve2Mesh_add_face(m, side.data(), static_cast<uint32_t>(side.size()), 8, nullptr, 1, kCarve2Kept);
    // EXPECT rather than ASSERT, since a fatal GoogleTest assertion returns from the function and
    // cannot be used in a constructor.
    EXPECT_TRUE(Carve2KeyMap_init(&h.h.kept_half_edges, 64));
    // Registers each directed side of both faces, the last corner wrapping to the first. The strip
    // finds the flank face of a rail edge through this map and also detects there that a half-edge
    // is already taken.
    for (uint32_t f : {ft, fs})
      for (uint32_t k = m->face_offsets[f]; k < m->face_offsets[f + 1]; ++k) {
        const uint32_t next = k + 1 == m->face_offsets[f + 1] ? m->face_offsets[f] : k + 1;
        EXPECT_TRUE(Carve2KeyMap_insert(&h.h.kept_half_edges, Carve2_half_edge_key(m->corner_vertices[k], m->corner_vertices[next]), f));
      }
    Carve2Strips_select(&c.s, {{e0, e1, 0, 0, 4, {0, -1, 1}}}, 1.0);
    OneChain(&c.s, 4, 0, 1);
    c.s.segments = segments;
    c.s.profile_exponent = exponent;
    c.s.min_offset = 1;
    // A quarter circle in segments + 1 entries, from (0, 1) to (1, 0); with 3 segments entry 1 is
    // (0.5, 0.866). The table is the same for every exponent, so a straight chord at exponent 1
    // has to come from profile_exponent.
    for (uint32_t k = 0; k <= segments; ++k) {
      const double t = 0.5 * M_PI * k / segments;
      c.s.profile_u[k] = std::sin(t);
      c.s.profile_v[k] = std::cos(t);
    }
    std::vector<Carve2LoopPoint> l0, l1;
    for (size_t i = 0; i < lx.size(); ++i) l0.push_back(RailPoint(left[i], 0, 0, lx[i]));
    // The right loop is stored from the largest arc down, as the border of the hole passes it
    // against the chain. For rx = {0, 4} the loop reads 4, 0.
    for (size_t i = rx.size(); i-- > 0;) l1.push_back(RailPoint(right[i], 0, 1, rx[i]));
    Carve2HoleSet* s = &h.h;
    s->points = Carve2Strips_array<Carve2LoopPoint>(l0.size() + l1.size());
    s->point_capacity = static_cast<uint32_t>(l0.size() + l1.size());
    for (const auto& p : l0) s->points[s->point_count++] = p;
    for (const auto& p : l1) s->points[s->point_count++] = p;
    // One entry more than there are loops: loop k spans loop_starts[k] to loop_starts[k + 1], so
    // the last entry is the total point count.
    s->loop_starts = Carve2Strips_array<uint32_t>(3);
    s->loop_capacity = 3;
    s->loop_starts[1] = static_cast<uint32_t>(l0.size());
    s->loop_starts[2] = s->point_count;
    s->loop_count = 2;
    // Each run covers its loop from position 0 but leaves the closing flag at 0, because the rails
    // of an open chain have two ends. A is the left rail (side 0), B the right one (side 1).
    A = Carve2Run{0, 0, static_cast<uint32_t>(l0.size()), 0, -1, 0, 0};
    B = Carve2Run{1, 0, static_cast<uint32_t>(l1.size()), 0, -1, 1, 0};
  }
  int32_t strip(uint32_t chain = 0) { return Carve2_chain_strip(&c.s, &h.h, chain, &A, &B); }
  Carve2Vec at(uint32_t v) const {
    const double* p = c.s.mesh.positions + 3ull * v;
    return {p[0], p[1], p[2]};
  }
};

std::vector<std::vector<uint32_t>> Generated(const Carve2Scope& c) { return c.faces(kCarve2Generated); }

TEST(Carve2StripsRail, RailOrdersByArcAndWrapsClosedChains) {
  // All rows use a chain of length 10. A closed chain unrolls past its seam, so 9, 9.5, 0.5, 1
  // becomes 9, 9.5, 10.5, 11. A falling run is reversed and reports forward 0. A step back is
  // raised to the largest arc so far (1, 3, 2, 4 gives 1, 3, 3, 4), which keeps the rail from ever
  // decreasing. A whole loop has no natural start and is rotated to its smallest wrapped arc.
  struct Row {
    const char* name;
    uint8_t closed, whole;
    std::vector<double> arcs;  // loop order
    int32_t forward;
    std::vector<double> rail;
    std::vector<uint32_t> vertices;  // rail order, as loop positions
  } rows[] = {
      {"open, increasing", 0, 0, {1, 2, 3}, 1, {1, 2, 3}, {0, 1, 2}},
      {"open, decreasing", 0, 0, {3, 2, 1}, 0, {1, 2, 3}, {2, 1, 0}},
      {"open, running maximum", 0, 0, {1, 3, 2, 4}, 1, {1, 3, 3, 4}, {0, 1, 2, 3}},
      {"closed across the seam", 1, 0, {9, 9.5, 0.5, 1}, 1, {9, 9.5, 10.5, 11}, {0, 1, 2, 3}},
      {"closed across the seam, backwards", 1, 0, {1, 0.5, 9.5, 9}, 0, {9, 9.5, 10.5, 11}, {3, 2, 1, 0}},
      {"closed, negative start", 1, 0, {-1, 0.5}, 1, {9, 10.5}, {0, 1}},
      {"whole loop, rotated to the smallest", 1, 1, {3, 6, 9, 1}, 1, {1, 3, 6, 9}, {3, 0, 1, 2}},
      {"whole loop, negative arc wraps", 1, 1, {2, 5, 8, -1}, 1, {2, 5, 8, 9}, {0, 1, 2, 3}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Carve2HoleScope h;
    const uint32_t n = static_cast<uint32_t>(r.arcs.size());
    h.h.points = Carve2Strips_array<Carve2LoopPoint>(n);
    // Ids start at 100, so a vertex in the result minus 100 is its position in the loop.
    for (uint32_t k = 0; k < n; ++k) h.h.points[k] = RailPoint(100 + k, 0, 0, r.arcs[k]);
    h.h.loop_starts = Carve2Strips_array<uint32_t>(2);
    h.h.loop_starts[1] = n;
    h.h.loop_count = 1;
    const Carve2Run run{0, 0, n, 0, -1, 0, r.whole};
    const Carve2Chain chain{0, 0, 0, 1, 10, r.closed};
    std::vector<Carve2RailPoint> rail(2 * n);
    // Neither 0 nor 1, so a call that leaves the direction unset fails the comparison.
    int32_t forward = -1;
    // The count equals the input even where two arcs end up equal: points are reordered and
    // clamped, not dropped.
    ASSERT_EQ(Carve2_rail(&h.h, &run, &chain, rail.data(), &forward), n);
    EXPECT_EQ(forward, r.forward);
    for (uint32_t k = 0; k < n; ++k) {
      EXPECT_NEAR(rail[k].arc, r.rail[k], 1e-12) << k;
      EXPECT_EQ(rail[k].vertex, 100 + r.vertices[k]) << k;
    }
  }
}

TEST(Carve2StripsRail, RailTakesTheSecondArcWhereTheChainIsTheSecond) {
  Carve2HoleScope h;
  h.h.points = Carve2Strips_array<Carve2LoopPoint>(2);
  h.h.points[0] = Carve2LoopPoint{1, 0, -1, 0, -1, 0, 0, 1.0, 0.0};
  h.h.points[1] = Carve2LoopPoint{2, 5, -1, 5, 0, 0, 0, 7.0, 2.0};  // on chain 5, chain 0 second
  h.h.loop_starts = Carve2Strips_array<uint32_t>(2);
  h.h.loop_starts[1] = 2;
  h.h.loop_count = 1;
  const Carve2Run run{0, 0, 2, 0, -1, 0, 0};
  const Carve2Chain chain{0, 0, 0, 1, 10, 0};
  Carve2RailPoint rail[4];
  int32_t forward = -1;
  ASSERT_EQ(Carve2_rail(&h.h, &run, &chain, rail, &forward), 2u);
  // Reading the first arc of the point would give 7.0, its place on chain 5.
  EXPECT_EQ(rail[1].arc, 2.0);
}

TEST(Carve2StripsRail, ChainPointInterpolatesTheEdgeOfTheArcWhicheverWayItRuns) {
  Carve2Scope c;
  Carve2Fixture_add_vertices(&c.s.mesh, {{0, 0, 0}, {2, 0, 0}, {2, 3, 0}});
  // Edge 1 is stored against the chain: lo (2,3,0) at arc 5, hi (2,0,0) at arc 2.
  Carve2Strips_select(&c.s, {{0, 1, 0, 0, 2, {0, 0, 1}}, {2, 1, 0, 5, 2, {0, 0, 1}}}, 0.1);
  OneChain(&c.s, 5, 0, 2);
  // Arcs outside the open chain are clamped: -1 gives the start and 6 the end at arc 5. Arc 2 is
  // the joint and takes the tangent of the following edge. Arc 3.5 is (3.5 - 5) / (2 - 5) = 0.5
  // along the stored edge, hence y = 1.5, and the tangent is +y because it follows growing arc,
  // not the stored direction.
  struct Row {
    double arc;
    Carve2Vec point, tangent;
  } rows[] = {{-1, {0, 0, 0}, {1, 0, 0}}, {0.5, {0.5, 0, 0}, {1, 0, 0}}, {2, {2, 0, 0}, {0, 1, 0}},
              {3.5, {2, 1.5, 0}, {0, 1, 0}}, {6, {2, 3, 0}, {0, 1, 0}}};
  for (const Row& r : rows) {
    Carve2Vec t{};
    const Carve2Vec p = Carve2_chain_point(&c.s, 0, r.arc, &t);
    EXPECT_NEAR(Carve2V_length(p - r.point), 0, 1e-12) << r.arc;
    EXPECT_NEAR(Carve2V_length(t - r.tangent), 0, 1e-12) << r.arc;
  }
  // Closing the chain replaces the clamp by a wrap at its length 5. The tangent output may be
  // null.
  c.s.chains[0].closed = 1;  // 7 wraps to 2
  const Carve2Vec p = Carve2_chain_point(&c.s, 0, 7, nullptr);
  EXPECT_NEAR(Carve2V_length(p - Carve2Vec{2, 0, 0}), 0, 1e-12);
}

TEST(Carve2StripsStrip, OneSegmentGivesQuadsAndInsertsTheMissingRightPoint) {
  Ridge r({0, 2, 4}, {0, 4}, 1, 2.0f);
  const uint32_t before = r.c.s.mesh.vertex_count;
  ASSERT_EQ(r.strip(), 1);
  ASSERT_EQ(r.c.s.mesh.vertex_count, before + 1);
  const uint32_t x = before;
  EXPECT_NEAR(Carve2V_length(r.at(x) - Carve2Vec{2, 0, -1}), 0, 1e-12);
  // The right rail runs against the chain: the point goes on R4 -> R0 at 0.5.
  ASSERT_EQ(r.h.h.insert_count, 1u);
  EXPECT_EQ(r.h.h.insert_keys[0], Carve2_half_edge_key(r.right[1], r.right[0]));
  EXPECT_DOUBLE_EQ(r.h.h.insert_levels[0], 0.5);
  EXPECT_EQ(r.h.h.insert_vertices[0], x);
  const auto& L = r.left;
  const auto& R = r.right;
  // Each quad runs down its left edge and up its right one, so it passes L1 -> L0 where the top
  // face has L0 -> L1, and R0 -> x -> R1 where the side face has R1 -> R0. That opposite order is
  // what closes the surface along both rails.
  EXPECT_EQ(Generated(r.c), (FaceList{{L[0], R[0], x, L[1]}, {L[1], x, R[1], L[2]}}));
  // Corners take the top face's source at the left vertex.
  const Carve2Mesh* m = &r.c.s.mesh;
  for (uint32_t f = 0; f < m->face_count; ++f)
    if (m->face_states[f] == kCarve2Generated) {
      // The first corner of each strip face is a left rail vertex, hence the top face's 7 and not
      // the side face's 8.
      EXPECT_EQ(m->corner_sources[m->face_offsets[f]], 7);
      EXPECT_EQ(m->face_sheets[f], kCarve2None);
    }
  EXPECT_EQ(r.c.s.chain_failed[0], 0);
  // The new faces are kept half-edges now: the same strip again overlaps.
  EXPECT_NE(Carve2KeyMap_find(&r.h.h.kept_half_edges, Carve2_half_edge_key(L[0], R[0])), kCarve2None);
}

TEST(Carve2StripsStrip, PairsShareAVertexGiveATriangle) {
  Ridge r({0, 4}, {0, 4}, 1, 2.0f, true);
  ASSERT_EQ(r.strip(), 1);
  // The quad would be L0, R0, R1, L1; with L0 and R0 one vertex the repeated corner is dropped and
  // three remain.
  EXPECT_EQ(Generated(r.c), (FaceList{{r.left[0], r.right[1], r.left[1]}}));
}

TEST(Carve2StripsStrip, NearPointsAreReusedAndVeryNearArcsPaired) {
  struct Row {
    double right_mid;
    uint32_t faces;
  } rows[] = {{2.04, 2}, {2.0005, 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.right_mid);
    Ridge r({0, 2, 4}, {0, row.right_mid, 4}, 1, 2.0f);
    const uint32_t before = r.c.s.mesh.vertex_count;
    ASSERT_EQ(r.strip(), 1);
    EXPECT_EQ(r.c.s.mesh.vertex_count, before);
    EXPECT_EQ(r.h.h.insert_count, 0u);
    const auto& L = r.left;
    const auto& R = r.right;
    EXPECT_EQ(Generated(r.c), (FaceList{{L[0], R[0], R[1], L[1]}, {L[1], R[1], R[2], L[2]}}));
  }
  // 0.06 from the left point is past the reuse distance: a new point.
  Ridge r({0, 2, 4}, {0, 2.06, 4}, 1, 2.0f);
  ASSERT_EQ(r.strip(), 1);
  // One point goes on the right rail opposite the left point at 2, the other on the left rail
  // opposite the right point at 2.06.
  EXPECT_EQ(r.h.h.insert_count, 2u);
}

TEST(Carve2StripsStrip, CrossSectionsFollowTheCircleOrTheChord) {
  for (const float exponent : {2.0f, 1.0f}) {
    SCOPED_TRACE(exponent);
    Ridge r({0, 4}, {0, 4}, 3, exponent);
    const uint32_t before = r.c.s.mesh.vertex_count;
    ASSERT_EQ(r.strip(), 1);
    // Two pairs, at arcs 0 and 4, each get segments - 1 = 2 inner points, so 4 new vertices; the
    // rail points themselves are reused.
    ASSERT_EQ(r.c.s.mesh.vertex_count, before + 4);
    EXPECT_EQ(Generated(r.c).size(), 3u);
    for (uint32_t v = before; v < before + 4; ++v) {
      const Carve2Vec p = r.at(v);
      // Compared exactly: inner points must stay in the plane of their pair and not drift along
      // the ridge.
      EXPECT_TRUE(p.x == 0 || p.x == 4);
      // Circle about (x, 1, -1) through both rail points, or the chord y - z = 1.
      if (exponent == 2.0f)
        EXPECT_NEAR(std::hypot(p.y - 1, p.z + 1), 1, 1e-12);
      else
        EXPECT_NEAR(p.y - p.z, 1, 1e-12);
      // The rail points at y = 1 and y = 0 satisfy both profile equations as well, so the strict
      // bounds make sure the new points lie between them.
      EXPECT_GT(p.y, 0);
      EXPECT_LT(p.y, 1);
    }
  }
}

// Points the rail edges' flank lookups at faces facing into the solid
// (down instead of up, +y instead of -y): the strip folds against them.
void FlipFlanks(Ridge* r) {
  // The two triangles sit away from the ridge at x = 10 and 11, because only their normals matter:
  // the strip reads a flank's direction from the face that the map gives for a rail edge.
  Carve2Mesh* m = &r->c.s.mesh;
  const uint32_t a = Carve2Mesh_add_vertex(m, 10, 0, 0), b = Carve2Mesh_add_vertex(m, 10, 1, 0),
                 c = Carve2Mesh_add_vertex(m, 11, 1, 0), d = Carve2Mesh_add_vertex(m, 10, 0, 1),
                 e = Carve2Mesh_add_vertex(m, 11, 0, 1);
  const uint32_t down[3] = {a, b, c}, up[3] = {a, d, e};
  const uint32_t fd = Carve2Mesh_add_face(m, down, 3, 0, nullptr, 0, kCarve2Kept);
  const uint32_t fu = Carve2Mesh_add_face(m, up, 3, 0, nullptr, 0, kCarve2Kept);
  // This key was already entered for the top face by the Ridge constructor, so the insert has to
  // replace the stored face for the flip to take effect. The same holds for the side face below.
  ASSERT_TRUE(Carve2KeyMap_insert(&r->h.h.kept_half_edges, Carve2_half_edge_key(r->left[0], r->left[1]), fd));
  ASSERT_TRUE(Carve2KeyMap_insert(&r->h.h.kept_half_edges, Carve2_half_edge_key(r->right[1], r->right[0]), fu));
}

TEST(Carve2StripsStrip, AStripOverItsOwnFacesOrFoldedIsLeftOutWithoutFailingTheChain) {
  {
    Ridge r({0, 4}, {0, 4}, 1, 2.0f);
    ASSERT_EQ(r.strip(), 1);
    const uint32_t faces = r.c.s.mesh.face_count;
    // The result stays 1: a strip left out is not an error of the call, and the unchanged face
    // count shows that it was skipped.
    ASSERT_EQ(r.strip(), 1);  // its own faces are there now
    EXPECT_EQ(r.c.s.mesh.face_count, faces);
    EXPECT_EQ(r.c.s.chain_failed[0], 0);
  }
  {
    // Rails given the other way round make the same strip.
    Ridge r({0, 4}, {0, 4}, 1, 2.0f);
    std::swap(r.A, r.B);
    ASSERT_EQ(r.strip(), 1);
    // The same cycle as L0, R0, R1, L1, started one corner later, so the winding does not depend
    // on which rail comes first.
    EXPECT_EQ(Generated(r.c), (FaceList{{r.right[0], r.right[1], r.left[1], r.left[0]}}));
  }
  {
    Ridge r({0, 4}, {0, 4}, 1, 2.0f);
    FlipFlanks(&r);
    const uint32_t faces = r.c.s.mesh.face_count;
    ASSERT_EQ(r.strip(), 1);
    EXPECT_EQ(r.c.s.mesh.face_count, faces);
    EXPECT_EQ(r.c.s.chain_failed[0], 0);
  }
}

// Own process: BRIM_BEVEL_CARVE2_DROP_SOFT is read once.
TEST(Carve2StripsDropSoft, AStripLeftOutFailsItsChain) {
  if (!Carve2_drop_soft_enabled()) GTEST_SKIP() << "runs in carve2_strips.drop_soft";
  {
    Ridge r({0, 4}, {0, 4}, 1, 2.0f);
    FlipFlanks(&r);
    ASSERT_EQ(r.strip(), 1);
    // The call still succeeds; under the switch the skipped strip shows in chain_failed instead.
    EXPECT_EQ(r.c.s.chain_failed[0], 1);
  }
  {
    Ridge r({0, 4}, {0, 4}, 1, 2.0f);
    ASSERT_EQ(r.strip(), 1);
    EXPECT_EQ(r.c.s.chain_failed[0], 0);
    ASSERT_EQ(r.strip(), 1);
    EXPECT_EQ(r.c.s.chain_failed[0], 1);
  }
}

TEST(Carve2StripsStrip, RailsThatBarelyOverlapGiveNoStrip) {
  // The rails share only arcs 1.9995 to 2, a stretch of 0.0005, which is too short for a
  // cross-section at each end. The vertex count is checked too, so no rail point may be inserted
  // before the strip is given up.
  Ridge r({0, 2}, {1.9995, 4}, 1, 2.0f);
  const uint32_t faces = r.c.s.mesh.face_count, vertices = r.c.s.mesh.vertex_count;
  ASSERT_EQ(r.strip(), 1);
  EXPECT_EQ(r.c.s.mesh.face_count, faces);
  EXPECT_EQ(r.c.s.mesh.vertex_count, vertices);
}

TEST(Carve2StripsStrip, TwoWholeLoopsOfAClosedChainGiveAClosedStrip) {
  Carve2Scope c;
  Carve2HoleScope h;
  // Chain: the unit square's border; left rail outside it, right inside.
  std::vector<Vec3> pts;
  const double sq[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (auto& p : sq) pts.push_back({float(p[0]), float(p[1]), 0});
  // Scales the square about its centre (0.5, 0.5), by 2 here and by 0.5 below. Vertices 0 to 3 are
  // the chain, 4 to 7 the left rail and 8 to 11 the right rail, so 4 + k and 8 + k both belong to
  // arc k.
  for (auto& p : sq) pts.push_back({float(2 * p[0] - 0.5), float(2 * p[1] - 0.5), 0});
  for (auto& p : sq) pts.push_back({float(0.5 * p[0] + 0.25), float(0.5 * p[1] + 0.25), 0});
  Carve2Fixture_add_vertices(&c.s.mesh, pts);
  // The last edge ends at arc 4, the chain length, and not at 0, so arcs grow along every edge
  // including the one that closes the loop.
  Carve2Strips_select(&c.s, {{0, 1, 0, 0, 1, {0, 0, 1}}, {1, 2, 0, 1, 2, {0, 0, 1}}, {2, 3, 0, 2, 3, {0, 0, 1}},
                             {3, 0, 0, 3, 4, {0, 0, 1}}}, 0.1);
  OneChain(&c.s, 4, 1, 4);
  c.s.segments = 1;
  c.s.min_offset = 0.1;
  ASSERT_TRUE(Carve2KeyMap_init(&h.h.kept_half_edges, 64));
  h.h.points = Carve2Strips_array<Carve2LoopPoint>(8);
  // The left loop starts mid-way round, the right one runs backwards.
  for (uint32_t k = 0; k < 4; ++k) h.h.points[k] = RailPoint(4 + (k + 2) % 4, 0, 0, double((k + 2) % 4));
  for (uint32_t k = 0; k < 4; ++k) h.h.points[4 + k] = RailPoint(8 + (4 - k) % 4, 0, 1, double((4 - k) % 4));
  h.h.point_count = 8;
  h.h.loop_starts = Carve2Strips_array<uint32_t>(3);
  h.h.loop_starts[1] = 4;
  h.h.loop_starts[2] = 8;
  h.h.loop_count = 2;
  const Carve2Run A{0, 0, 4, 0, -1, 0, 1}, B{1, 0, 4, 0, -1, 1, 1};
  ASSERT_EQ(Carve2_chain_strip(&c.s, &h.h, 0, &A, &B), 1);
  const FaceList faces = c.faces(kCarve2Generated);
  // Four pairs give four quads, one more than an open strip would have, because the last pair
  // joins the first again.
  ASSERT_EQ(faces.size(), 4u);
  // An annulus: every cross edge once each way, the rails once.
  std::map<std::pair<uint32_t, uint32_t>, int> half;
  for (const auto& f : faces) {
    ASSERT_EQ(f.size(), 4u);
    for (size_t k = 0; k < 4; ++k) ++half[{f[k], f[(k + 1) % 4]}];
  }
  for (uint32_t k = 0; k < 4; ++k) {
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    // A missing half-edge reads as 0, so a sum of 2 with one direction at 1 means exactly one use
    // each way.
    EXPECT_EQ((half[{4 + k, 8 + k}]) + (half[{8 + k, 4 + k}]), 2) << k;
    EXPECT_EQ((half[{4 + k, 8 + k}]), 1) << k;
  }
}

// Own process with BRIM_BEVEL_CARVE2_CHAIN=3, in a working folder of its own.
TEST(Carve2StripsChainDump, OnlyTheNamedChainIsDumpedAndOnlyIntoAnExistingFolder) {
  if (!Os_getenv("BRIM_BEVEL_CARVE2_CHAIN")) GTEST_SKIP() << "runs in carve2_strips.chain";
  namespace fs = std::filesystem;
  const fs::path work = Temp_path("carve2_strips_chain");
  std::error_code ec;
  fs::remove_all(work, ec);
  ASSERT_TRUE(fs::create_directories(work));
  const fs::path before = fs::current_path();
  // The dump path is relative, so the working folder decides where it lands. Up to the point where
  // the folder is restored the checks are EXPECT, so a failed one cannot skip the restore.
  fs::current_path(work);
  const fs::path file = fs::path("tmp") / "bevel-carve" / "chain_debug.txt";
  auto strip = [](uint32_t chain) {
    Ridge r({0, 4}, {0, 4}, 1, 2.0f);
    // The constructor already made arrays for one chain; they are freed before OneChain puts new
    // ones for four identical chains in their place, so that index 3 exists.
    Heap_free(r.c.s.chains);
    Heap_free(r.c.s.chain_edges);
    Heap_free(r.c.s.chain_failed);
    OneChain(&r.c.s, 4, 0, 1, 4);
    EXPECT_EQ(r.strip(chain), 1);
    return std::make_pair(r.left, r.right);
  };
  // The order of the three calls matters: the named chain without the folder, another chain with
  // it, then the named chain again. The file read below can thus only come from the last call.
  strip(3);
  EXPECT_FALSE(fs::exists("tmp"));  // the folder is never made
  fs::create_directories(fs::path("tmp") / "bevel-carve");
  strip(2);
  EXPECT_FALSE(fs::exists(file));
  const auto [left, right] = strip(3);
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The file is closed and the working folder left before the removal, as some systems refuse to
  // delete a file or folder in use.
  in.close();
  fs::current_path(before);
  fs::remove_all(work, ec);
  char buf[6][128];
  // L and R lines hold the vertex, its arc and its position in chain order; S lines hold the
  // paired vertices and their arc. In the header fl 1 and fr 0 are the directions of the two
  // rails: the left loop runs with the chain, the right one against it.
  std::snprintf(buf[0], 128, "L %u 0.000000 0 1 0", left[0]);
  std::snprintf(buf[1], 128, "L %u 4.000000 4 1 0", left[1]);
  std::snprintf(buf[2], 128, "R %u 0.000000 0 0 -1", right[0]);
  std::snprintf(buf[3], 128, "R %u 4.000000 4 0 -1", right[1]);
  std::snprintf(buf[4], 128, "S %u %u 0.000000", left[0], right[0]);
  std::snprintf(buf[5], 128, "S %u %u 4.000000", left[1], right[1]);
  EXPECT_EQ(lines, (std::vector<std::string>{"chain 3 len 4 closed 0 fl 1 fr 0", buf[0], buf[1], buf[2], buf[3], buf[4],
                                             buf[5], "E 0 1 0 0 0 4 0 0"}));
}

}  // namespace
}  // namespace brim::test
