// The segments stage: a rail's plane vector (the perpendicular estimates
// flipped to the surface side, then kept only when they agree and lie
// near the surface normal), and the runs of a vertex's face sides.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "carve_fixture.h"
#include "meshops/bevel/carve1/carve1_segments.h"
#include "meshops/bevel/carve1/carve1_walks.h"

namespace brim {
namespace {

using test::CarveMesh;

constexpr double kPi = 3.14159265358979323846;

Vec3d rotate_about_x(Vec3d v, double degrees) {
  const double a = degrees * kPi / 180.0, c = std::cos(a), s = std::sin(a);
  return Vec3d{v.x, c * v.y - s * v.z, s * v.y + c * v.z};
}

// One span along the edge from point 0 (0, 0) to point 1 (1, 0) of a grid
// on z = 0, its four row ends new points located in face 0 (J, K) and
// face 1 (L, M), whose normals the test sets.
class CarveRails : public ::testing::Test {
 protected:
  void SetUp() override {
    test::Mesh_grid(m.mesh.get(), 2, 2, false);
    ASSERT_TRUE(m.prepare({0}, 0.1f, 0.01));
    n = m.s.mesh_point_count;
    const BevelEdgeRecord& r = m.s.bevel_edges[0];
    ASSERT_EQ(r.point_a, 0u);
    ASSERT_EQ(r.point_b, 1u);
    ASSERT_EQ(m.s.segments, 1u);
    for (uint32_t k = 0; k < 4; ++k) pts[k] = Bevel_new_point(&m.s, 0);
    ASSERT_EQ(Carve_grow_locations(&m.s, m.c), 1);
    m.s.edge_profile_points = static_cast<uint32_t*>(Heap_alloc(4 * sizeof(uint32_t)));
    // Row 0 (end at point_a): step 0 J, step 1 L; row 1: K, M.
    m.s.edge_profile_points[0] = pts[0];
    m.s.edge_profile_points[1] = pts[2];
    m.s.edge_profile_points[2] = pts[1];
    m.s.edge_profile_points[3] = pts[3];
    CarveState* c = m.c;
    c->span_count = c->span_capacity = 1;
    auto one = [](uint32_t v) {
      uint32_t* a = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t)));
      *a = v;
      return a;
    };
    c->span_start_edge = one(0), c->span_start_from = one(0), c->span_start_point = one(0);
    c->span_end_edge = one(0), c->span_end_from = one(0), c->span_end_point = one(1);
  }
  // Places J (at the start) and K (at the end) off the edge by their
  // offsets, and sets face 0's normal (nA).
  void rail0(Vec3d j_offset, Vec3d k_offset, Vec3d normal) {
    place(0, Vec3d_add(m.at(0), j_offset), 0);
    place(1, Vec3d_add(m.at(1), k_offset), 0);
    place(2, Vec3d{0, -0.1, 0}, 1);
    place(3, Vec3d{1, -0.1, 0}, 1);
    m.s.face_normals[0] = Bevel_normalize(normal);
  }
  void place(uint32_t k, Vec3d p, uint32_t face) {
    m.s.new_points[pts[k] - n] = Vec3_of(p);
    m.c->point_locations[pts[k] - n] = CarveLocation{kCarveInFace, face, 0.0, p};
  }
  Vec3d plane_vector() {
    m.c->segment_count = 0;
    EXPECT_EQ(Carve_build_segments(&m.s, m.c), 1);
    EXPECT_EQ(m.c->segment_count, 2u);
    const CarveSegment& r0 = m.c->segments[0];
    EXPECT_EQ(r0.point_a, pts[0]);
    EXPECT_EQ(r0.point_b, pts[1]);
    EXPECT_EQ(r0.span, 0u);
    EXPECT_EQ(r0.side, 0);
    const CarveSegment& r1 = m.c->segments[1];
    EXPECT_EQ(r1.point_a, pts[3]);  // rail 1 runs from the span's end
    EXPECT_EQ(r1.point_b, pts[2]);
    EXPECT_EQ(r1.side, 1);
    return r0.normal;
  }
  CarveMesh m;
  uint32_t n = 0;
  uint32_t pts[4] = {};
};

void expect_near(Vec3d a, Vec3d b) {
  EXPECT_NEAR(a.x, b.x, 1e-6);
  EXPECT_NEAR(a.y, b.y, 1e-6);
  EXPECT_NEAR(a.z, b.z, 1e-6);
}

TEST_F(CarveRails, ASumAgainstTheNormalIsFlippedBeforeTheTest) {
  // Both perpendiculars point down (-z); the surface normal leans 20
  // degrees off +z. After the flip the sum is +z, within 45 degrees.
  const Vec3d normal = rotate_about_x({0, 0, 1}, 20.0);
  rail0({0, -0.1, 0}, {0, -0.1, 0}, normal);
  expect_near(plane_vector(), {0, 0, 1});
}

TEST_F(CarveRails, EstimatesMoreThan120DegreesApartGiveTheNormal) {
  // d x (0, cos t, sin t) is +z turned by t about x.
  struct Case {
    double apart;
    bool sum;
  } cases[] = {{115.0, true}, {125.0, false}};
  for (const Case& k : cases) {
    const double t = k.apart * kPi / 180.0;
    const Vec3d mean = rotate_about_x({0, 0, 1}, k.apart / 2.0);
    // The surface normal 30 degrees from the estimates' mean.
    const Vec3d normal = rotate_about_x(mean, 30.0);
    rail0({0, 0.1, 0}, {0, 0.1 * std::cos(t), 0.1 * std::sin(t)}, normal);
    const Vec3d got = plane_vector();
    if (k.sum) {
      expect_near(got, mean);
    } else {
      expect_near(got, Bevel_normalize(normal));
    }
  }
}

TEST_F(CarveRails, AMeanFartherThan45Point6DegreesFromTheNormalGivesTheNormal) {
  for (double degrees : {45.0, 46.0}) {
    const Vec3d normal = rotate_about_x({0, 0, 1}, degrees);
    rail0({0, 0.1, 0}, {0, 0.1, 0}, normal);
    const Vec3d got = plane_vector();
    if (degrees < 45.6) {
      expect_near(got, {0, 0, 1});
    } else {
      expect_near(got, Bevel_normalize(normal));
    }
  }
}

// A vertex at grid point 4 (1, 1) with one bevelled and one plain edge:
// its face sides run from the slot point to the vertex or back.
class CarveRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    test::Mesh_grid(m.mesh.get(), 2, 2, false);
    ASSERT_TRUE(m.prepare({}, 0.1f, 0.01));
    n = m.s.mesh_point_count;
  }
  void vertex(uint32_t slots, uint8_t fill, uint32_t nbev) {
    BevelState& s = m.s;
    s.vertices = static_cast<BevelVertex*>(Heap_calloc(1, sizeof(BevelVertex)));
    s.vertex_count = s.vertex_capacity = 1;
    BevelVertex& v = s.vertices[0];
    v.point = 4;
    v.first_slot = 0;
    v.ne = v.face_count = slots;
    v.nbev = nbev;
    v.fill = fill;
    s.slot_count = s.slot_capacity = slots;
    s.slot_edge = static_cast<uint32_t*>(Heap_calloc(slots, sizeof(uint32_t)));
    s.slot_point = static_cast<uint32_t*>(Heap_calloc(slots, sizeof(uint32_t)));
    s.slot_normal = static_cast<Vec3d*>(Heap_calloc(slots, sizeof(Vec3d)));
    s.slot_offset_kind = static_cast<uint8_t*>(Heap_calloc(slots, 1));
  }
  CarveMesh m;
  uint32_t n = 0;
};

TEST_F(CarveRuns, EqualConsecutivePointsMakeNoRun) {
  vertex(2, kBevelFillPatch, 1);
  BevelState& s = m.s;
  const uint32_t merged = Bevel_new_point(&s, 4), plain = Bevel_new_point(&s, 4);
  s.point_merge[merged - n] = 4;  // resolves onto the vertex itself
  s.slot_edge[0] = m.edge(4, 5);
  s.slot_edge[1] = m.edge(4, 7);
  s.edge_bevel[s.slot_edge[1]] = 0;  // slot 1's edge is the bevelled one
  s.slot_point[0] = merged;
  s.slot_point[1] = plain;
  s.slot_normal[0] = Vec3d{0, 0, 1};
  s.slot_normal[1] = Vec3d{0, 1, 0};
  ASSERT_EQ(Carve_build_segments(&s, m.c), 1);
  ASSERT_EQ(m.c->segment_count, 1u);
  const CarveSegment& run = m.c->segments[0];
  EXPECT_EQ(run.point_a, 4u);  // bevelled edge: from the vertex to the slot point
  EXPECT_EQ(run.point_b, plain);
  EXPECT_EQ(run.span, kBevelNone);
  EXPECT_EQ(run.first_stop, 0u);  // the vertex
  EXPECT_EQ(run.stop_count, 1u);  // the slot
  EXPECT_EQ(run.normal.y, 1.0);
}

TEST_F(CarveRuns, ATerminalVertexWithMoreThan256SlotsHasNoRunsForItsPlainSlots) {
  vertex(257, kBevelFillTerminal, 1);
  uint32_t chain[4 * 1 + 300];
  EXPECT_EQ(Carve_fan_side_chain(&m.s, 0, 0, chain), 0u);
  EXPECT_EQ(Carve_fan_side_chain(&m.s, 0, 256, chain), 0u);
  ASSERT_EQ(Carve_build_segments(&m.s, m.c), 1);
  EXPECT_EQ(m.c->segment_count, 0u);
}

TEST_F(CarveRuns, PassThroughAndSpanInnerVerticesHaveNoRuns) {
  vertex(2, kBevelFillInLine, 1);
  m.s.slot_point[0] = Bevel_new_point(&m.s, 4);
  m.s.slot_point[1] = Bevel_new_point(&m.s, 4);
  ASSERT_EQ(Carve_build_segments(&m.s, m.c), 1);
  EXPECT_EQ(m.c->segment_count, 0u);
  m.s.vertices[0].fill = kBevelFillPatch;
  m.s.vertices[0].span_inner = 1;
  ASSERT_EQ(Carve_build_segments(&m.s, m.c), 1);
  EXPECT_EQ(m.c->segment_count, 0u);
}

}  // namespace
}  // namespace brim
