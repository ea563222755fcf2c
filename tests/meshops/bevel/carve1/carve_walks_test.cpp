// The walks stage and the point locations: short segments merge their new
// points, rails need stored locations, run ends are found by walking from
// their vertex, walked segments carry their end points, and face steps
// along a face's side become edge steps.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "carve_fixture.h"
#include "meshops/bevel/carve1/carve1_walks.h"

namespace brim {
namespace {

using test::CarveMesh;

class CarveWalks : public ::testing::Test {
 protected:
  // A 4 x 4 grid of unit quads on z = 0.
  void SetUp() override {
    test::Mesh_grid(m.mesh.get(), 4, 4, false);
    ASSERT_TRUE(m.prepare({}, 0.1f, 0.01));
    n = m.s.mesh_point_count;
  }
  // A new point at p, located in face f when f is not kBevelNone.
  uint32_t new_point(Vec3d p, uint32_t f) {
    const uint32_t q = Bevel_new_point(&m.s, 0);
    EXPECT_NE(q, kBevelNone);
    m.s.new_points[q - n] = Vec3_of(p);
    if (f != kBevelNone) {
      EXPECT_EQ(Carve_grow_locations(&m.s, m.c), 1);
      m.c->point_locations[q - n] = CarveLocation{kCarveInFace, f, 0.0, p};
    }
    return q;
  }
  void set_segments(const std::vector<CarveSegment>& segs) {
    Heap_free(m.c->segments);
    m.c->segments = static_cast<CarveSegment*>(Heap_calloc(segs.size() + 1, sizeof(CarveSegment)));
    std::copy(segs.begin(), segs.end(), m.c->segments);
    m.c->segment_count = static_cast<uint32_t>(segs.size());
    m.c->segment_capacity = m.c->segment_count + 1;
  }
  // One vertex record at input point p with one slot whose normal is +z.
  void one_vertex(uint32_t p) {
    m.s.vertices = static_cast<BevelVertex*>(Heap_calloc(1, sizeof(BevelVertex)));
    m.s.vertices[0].point = p;
    m.s.vertex_count = m.s.vertex_capacity = 1;
    m.s.point_vertex[p] = 0;
    m.s.slot_normal = static_cast<Vec3d*>(Heap_calloc(1, sizeof(Vec3d)));
    m.s.slot_normal[0] = Vec3d{0, 0, 1};
  }
  CarveSegment rail(uint32_t a, uint32_t b) { return CarveSegment{a, b, {0, 0, 1}, 0, 0, 0, 0}; }
  CarveSegment run(uint32_t a, uint32_t b, uint32_t vertex, uint32_t slot) {
    return CarveSegment{a, b, {0, 0, 1}, vertex, slot, kBevelNone, 0};
  }
  CarveMesh m;
  uint32_t n = 0;
};

TEST_F(CarveWalks, ARailIsWalkedAndCarriesItsEndPoints) {
  const uint32_t a = new_point({0.5, 0.5, 0}, 0), b = new_point({3.5, 2.5, 0}, 11);
  set_segments({rail(a, b)});
  ASSERT_EQ(Carve_walk_segments(&m.s, m.c), 1) << (m.c->message ? m.c->message : "");
  const CarveSegment& seg = m.c->segments[0];
  EXPECT_EQ(seg.first_stop, 0u);
  ASSERT_GE(seg.stop_count, 2u);
  EXPECT_EQ(m.c->stops[0].point, a);
  EXPECT_EQ(m.c->stops[seg.stop_count - 1].point, b);
  for (uint32_t k = 1; k + 1 < seg.stop_count; ++k) EXPECT_EQ(m.c->stops[k].point, kBevelNone);
  EXPECT_EQ(m.c->stop_count, seg.stop_count);
  // Face 0's corners are touched (point 0 among them), far corners not.
  EXPECT_EQ(m.c->touched[0] & 1, 1);
  EXPECT_EQ(m.c->touched[24], 0);
}

TEST_F(CarveWalks, ShortSegmentsMergeTowardsTheFirstPoint) {
  // Both new: the second merges into the first.
  const uint32_t a = new_point({1.5, 1.5, 0}, 5), b = new_point({1.5, 1.5 + 1e-4, 0}, 5);
  // A new point into an input point: the new one gives way.
  const uint32_t c = new_point({2.0 + 1e-4, 2.0, 0}, 11);
  set_segments({run(a, b, 0, 0), rail(c, 12)});
  m.c->segments[0].span = 0;  // a rail: no owner needed
  ASSERT_EQ(Carve_walk_segments(&m.s, m.c), 1);
  EXPECT_EQ(m.s.point_merge[b - n], a);
  EXPECT_EQ(m.s.point_merge[a - n], a);
  EXPECT_EQ(m.s.point_merge[c - n], 12u);
  EXPECT_EQ(m.c->segments[0].stop_count, 0u);
  EXPECT_EQ(m.c->segments[1].stop_count, 0u);
  EXPECT_EQ(m.c->stop_count, 0u);
}

TEST_F(CarveWalks, TwoInputPointsAreWalkedHoweverShort) {
  m.s.carve_snap = 100.0;  // every segment is "short"
  set_segments({rail(6, 7)});
  ASSERT_EQ(Carve_walk_segments(&m.s, m.c), 1);
  ASSERT_EQ(m.c->segments[0].stop_count, 2u);
  EXPECT_EQ(m.c->stops[0].point, 6u);
  EXPECT_EQ(m.c->stops[1].point, 7u);
  EXPECT_EQ(static_cast<uint32_t>(m.c->stops[1].via_edge), m.edge(6, 7));
}

TEST_F(CarveWalks, ARailEndWithoutALocationFails) {
  const uint32_t a = new_point({0.5, 0.5, 0}, 0), b = new_point({2.5, 0.5, 0}, kBevelNone);
  m.c->message = nullptr;
  set_segments({rail(a, b)});
  EXPECT_EQ(Carve_walk_segments(&m.s, m.c), 0);
  EXPECT_STREQ(m.c->message, "unlocated boundary point");
}

TEST_F(CarveWalks, ARunEndIsFoundByWalkingFromItsVertexAndMovedOntoTheSurface) {
  one_vertex(12);  // point (2, 2)
  // Off the surface by 0.05: the walk lands it at distance |p - v| along the surface.
  const uint32_t p = new_point({2.3, 2.4, 0.05}, kBevelNone);
  CarveLocation got;
  ASSERT_EQ(Carve_locate_point(&m.s, m.c, p, 0, 0, &got), 1);
  // Distances run along the offset's own direction, so the end lies at
  // |v|^2 / |v_xy| in the plane.
  const Vec3d v = Vec3d_sub(Vec3d_of(Vec3{2.3f, 2.4f, 0.05f}), Vec3d{2, 2, 0});
  const double along = Vec3d_length_sq(v) / std::hypot(v.x, v.y);
  EXPECT_EQ(got.kind, kCarveInFace);
  EXPECT_NEAR(got.position.z, 0.0, 1e-12);
  EXPECT_NEAR(std::hypot(got.position.x - 2.0, got.position.y - 2.0), along, 1e-9);
  // The walk's plane holds the offset and the slot normal: the heading is kept.
  EXPECT_NEAR(std::atan2(got.position.y - 2.0, got.position.x - 2.0), std::atan2(v.y, v.x), 1e-9);
  const Vec3 stored = m.s.new_points[p - n];
  EXPECT_FLOAT_EQ(stored.z, 0.0f);
  EXPECT_EQ(Carve_point_location(&m.s, m.c, p).kind, kCarveInFace);
  EXPECT_EQ(m.s.point_merge[p - n], p);
  // Without an owner the same point cannot be found.
  const uint32_t q = new_point({2.3, 2.4, 0.05}, kBevelNone);
  EXPECT_EQ(Carve_locate_point(&m.s, m.c, q, -1, -1, &got), 0);
}

TEST_F(CarveWalks, ALocatedPointOnAnInputPointIsMergedIntoIt) {
  one_vertex(12);
  const uint32_t p = new_point({3.0, 2.0, 0.0}, kBevelNone);  // exactly on point 13
  CarveLocation got;
  ASSERT_EQ(Carve_locate_point(&m.s, m.c, p, 0, 0, &got), 1);
  EXPECT_EQ(got.kind, kCarveAtPoint);
  EXPECT_EQ(got.index, 13u);
  EXPECT_EQ(m.s.point_merge[p - n], 13u);
}

TEST_F(CarveWalks, StageMessages) {
  // The segment runs along the surface normal: no slice plane.
  const uint32_t a = new_point({0.5, 0.5, 0}, 0), b = new_point({0.5, 0.5, 1.0}, 0);
  m.c->point_locations[b - n].position = Vec3d{0.5, 0.5, 1.0};
  set_segments({rail(a, b)});
  EXPECT_EQ(Carve_walk_segments(&m.s, m.c), 0);
  EXPECT_STREQ(m.c->message, "degenerate slice plane");
  // A target off the path: the walker fails and the stage reports it.
  CarveMesh other;
  test::Mesh_grid(other.mesh.get(), 4, 4, false);
  ASSERT_TRUE(other.prepare({}, 0.1f, 0.01));
  const uint32_t on = other.s.mesh_point_count;
  const uint32_t c = Bevel_new_point(&other.s, 0), d = Bevel_new_point(&other.s, 0);
  ASSERT_EQ(Carve_grow_locations(&other.s, other.c), 1);
  other.c->point_locations[c - on] = CarveLocation{kCarveInFace, 0, 0.0, {0.5, 0.5, 0}};
  other.c->point_locations[d - on] = CarveLocation{kCarveInFace, 15, 0.0, {6.5, 0.5, 0}};  // face 15 is elsewhere
  Heap_free(other.c->segments);
  other.c->segments = static_cast<CarveSegment*>(Heap_calloc(1, sizeof(CarveSegment)));
  other.c->segments[0] = CarveSegment{c, d, {0, 0, 1}, 0, 0, 0, 0};
  other.c->segment_count = other.c->segment_capacity = 1;
  EXPECT_EQ(Carve_walk_segments(&other.s, other.c), 0);
  EXPECT_STREQ(other.c->message, "walk lost its target");
}

TEST_F(CarveWalks, AFaceStepAlongAFaceSideBecomesAnEdgeStep) {
  // Face 0 is (0, 1, 6, 5). Stop 0 on the side 0-1 (a new point located
  // there), stop 1 at point 1 through face 0: both hold side 0-1. Stop 2
  // at point 6 through face 0 from point 1: side 1-6. Stop 3 in face 5
  // from point 6: no side holds a face point.
  const uint32_t e01 = m.edge(0, 1), e16 = m.edge(1, 6);
  const uint32_t p = Bevel_new_point(&m.s, 0);
  ASSERT_EQ(Carve_grow_locations(&m.s, m.c), 1);
  m.c->point_locations[p - n] = CarveLocation{kCarveOnEdge, e01, 0.5, {0.5, 0, 0}};
  const uint32_t q = Bevel_new_point(&m.s, 0);
  Heap_free(m.c->stops);
  m.c->stops = static_cast<CarveStop*>(Heap_calloc(4, sizeof(CarveStop)));
  m.c->stop_count = m.c->stop_capacity = 4;
  const uint32_t points[] = {p, 1, 6, q};
  const int32_t faces[] = {-1, 0, 0, 5};
  for (uint32_t k = 0; k < 4; ++k) {
    m.c->stops[k].point = points[k];
    m.c->stops[k].via_face = faces[k];
    m.c->stops[k].via_edge = -1;
  }
  set_segments({CarveSegment{p, q, {0, 0, 1}, 0, 4, 0, 0}});
  Carve_relabel_face_steps(&m.s, m.c);
  EXPECT_EQ(m.c->stops[1].via_face, -1);
  EXPECT_EQ(static_cast<uint32_t>(m.c->stops[1].via_edge), e01);
  EXPECT_EQ(m.c->stops[2].via_face, -1);
  EXPECT_EQ(static_cast<uint32_t>(m.c->stops[2].via_edge), e16);
  EXPECT_EQ(m.c->stops[3].via_face, 5);
  EXPECT_EQ(m.c->stops[3].via_edge, -1);
}

TEST_F(CarveWalks, NewPointsTakeTheirOriginFromTheLocation) {
  const uint32_t e = m.edge(6, 7);
  uint32_t a = 0, b = 0;
  EdgeTopology_edge_points(m.s.topology, e, &a, &b);
  const CarveLocation near_a{kCarveOnEdge, e, 0.25, {1.25, 1, 0}}, near_b{kCarveOnEdge, e, 0.75, {1.75, 1, 0}};
  const uint32_t p = Carve_new_point_at(&m.s, m.c, &near_a), q = Carve_new_point_at(&m.s, m.c, &near_b);
  ASSERT_NE(p, kBevelNone);
  EXPECT_EQ(m.s.new_point_origin[p - n], a);
  EXPECT_EQ(m.s.new_point_origin[q - n], b);
  EXPECT_EQ(Carve_point_location(&m.s, m.c, q).t, 0.75);
  EXPECT_FLOAT_EQ(m.s.new_points[q - n].x, 1.75f);
}

}  // namespace
}  // namespace brim
