// The crossing predicates on single triangles and edges, against answers
// worked out by hand: which side a vertex is on, which way an edge passes
// through a triangle and where, how exact ties fall for each sign of A.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "foundation/geometry/boolean/crossing_predicates/crossing_predicates.h"

namespace brim_boolean {
namespace {

using linalg::double3;

// Triangle 0 on the three points and triangle 1, the same corners the
// other way round, as its partner: every halfedge is paired, face normals
// are the two unit normals and every edge's tie sums to zero. Vertex
// normals are zero, so an exact tie in x is "not before" for both signs.
Solid::Impl Pillow(const std::vector<double3>& points, std::array<int, 3> corners) {
  Solid::Impl s;
  s.positions = Vec<double3>(points.size());
  s.vertex_normals = Vec<double3>(points.size());
  for (uint64_t i = 0; i < points.size(); ++i) {
    s.positions[i] = points[i];
    s.vertex_normals[i] = {0, 0, 0};
  }
  Vec<int> start(6), opposite(6), props(6);
  const int tri[6] = {corners[0], corners[1], corners[2], corners[0], corners[2], corners[1]};
  for (int h = 0; h < 6; ++h) {
    start[static_cast<uint64_t>(h)] = tri[h];
    props[static_cast<uint64_t>(h)] = tri[h];
  }
  // 0: c0->c1 pairs with 5: c1->c0, 1 with 4, 2 with 3.
  const int partner[6] = {5, 4, 3, 2, 1, 0};
  for (int h = 0; h < 6; ++h) opposite[static_cast<uint64_t>(h)] = partner[h];
  s.halfedges.start_vertex = SharedVec<int>(std::move(start));
  s.halfedges.opposite = SharedVec<int>(std::move(opposite));
  s.halfedges.prop_vertex = SharedVec<int>(std::move(props));
  const double3 p0 = points[static_cast<uint64_t>(corners[0])], p1 = points[static_cast<uint64_t>(corners[1])],
                p2 = points[static_cast<uint64_t>(corners[2])];
  const double3 n = linalg::cross(p1 - p0, p2 - p0);
  const double3 u = n / linalg::length(n);
  s.face_normals = Vec<double3>(2);
  s.face_normals[0] = u;
  s.face_normals[1] = u * -1.0;
  return s;
}

// A solid whose vertex 0 sits at p (its triangle's other corners far off).
Solid::Impl Point_at(double3 p) { return Pillow({p, {50, 60, 70}, {51, 60, 70}}, {0, 1, 2}); }

// The edge 0 -> 1 (forward halfedge 0) from p to q.
Solid::Impl Edge(double3 p, double3 q) { return Pillow({p, q, {50, 61, 70}}, {0, 1, 2}); }

const std::vector<double3> kHigh = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
const std::vector<double3> kFlat = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
constexpr std::array<int, 3> kUp = {0, 1, 2};
constexpr std::array<int, 3> kDown = {0, 2, 1};

bool Same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

struct VertexCase {
  std::string name;
  double3 at;
  std::array<int, 3> corners;
  int count_plus, count_minus;  // for A's sign +1 and -1
  double z;                     // NaN when the line misses
};

// Each case for both signs of A; the cube's triangle belongs to the other
// operand than the point.
template <Form kForm>
void Expect_vertex_cases(const std::vector<VertexCase>& cases) {
  for (const VertexCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Solid::Impl point = Point_at(c.at), face = Pillow(kHigh, c.corners);
    const BelowFace plus = vertex_below_face<kForm, 1>(point, 0, face, 0);
    const BelowFace minus = vertex_below_face<kForm, -1>(point, 0, face, 0);
    EXPECT_EQ(plus.count, c.count_plus);
    EXPECT_EQ(minus.count, c.count_minus);
    EXPECT_TRUE(Same(plus.z, c.z)) << plus.z;
    EXPECT_TRUE(Same(minus.z, c.z)) << minus.z;
  }
}

TEST(SolidCorePredicates, VertexOfABelowATriangleOfB) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  Expect_vertex_cases<Form::kAOnB>({
      {"below, normal up", {0.25, 0.25, 0}, kUp, 1, 1, 1.0},
      {"above", {0.25, 0.25, 2}, kUp, 0, 0, 1.0},
      {"beside", {0.25, 2, 0}, kUp, 0, 0, kNaN},
      {"below, normal down", {0.25, 0.25, 0}, kDown, -1, -1, 1.0},
  });
}

TEST(SolidCorePredicates, VertexOfBAboveATriangleOfA) {
  Expect_vertex_cases<Form::kBOnA>({
      {"above", {0.25, 0.25, 2}, kUp, 1, 1, 1.0},
      {"below", {0.25, 0.25, 0}, kUp, 0, 0, 1.0},
      // On the triangle: A pushed outward (union) moves the triangle up past
      // the point, pushed inward it stays below.
      {"on the triangle", {0.25, 0.25, 1}, kUp, 0, 1, 1.0},
      {"above, normal down", {0.25, 0.25, 2}, kDown, -1, -1, 1.0},
  });
}

struct EdgeCase {
  std::string name;
  double3 from, to;
  std::array<int, 3> corners;
  int sign;  // for both signs of A
};

TEST(SolidCorePredicates, EdgeOfAThroughATriangleOfB) {
  const std::vector<EdgeCase> cases = {
      {"vertical, upward", {0.25, 0.25, -1}, {0.25, 0.25, 1}, kUp, 1},
      {"vertical, downward", {0.25, 0.25, 1}, {0.25, 0.25, -1}, kUp, -1},
      {"slanted", {0.1, 0.2, -1}, {0.4, 0.3, 1}, kUp, 1},
      {"starting on the triangle", {0.25, 0.25, 0}, {0.25, 0.25, 1}, kUp, 1},
      {"starting on the reversed triangle", {0.25, 0.25, 0}, {0.25, 0.25, 1}, kDown, 0},
      {"missing it", {0.75, 0.75, -1}, {0.75, 0.75, 1}, kUp, 0},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Solid::Impl a = Edge(c.from, c.to), b = Pillow(kFlat, c.corners);
    for (const Crossing& x : {edge_face_crossing<Form::kAOnB, 1>(a, 0, 0, 1, b, 0),
                              edge_face_crossing<Form::kAOnB, -1>(a, 0, 0, 1, b, 0)}) {
      EXPECT_EQ(x.sign, c.sign);
      if (c.sign != 0) {
        EXPECT_DOUBLE_EQ(x.point.x, 0.25);
        EXPECT_DOUBLE_EQ(x.point.y, 0.25);
        EXPECT_DOUBLE_EQ(x.point.z, 0.0);
      } else {
        EXPECT_TRUE(std::isnan(x.point.x) && std::isnan(x.point.y) && std::isnan(x.point.z));
      }
    }
  }
}

TEST(SolidCorePredicates, EdgeOfBThroughATriangleOfA) {
  const Solid::Impl a = Pillow(kFlat, kUp), b = Edge({0.25, 0.25, -1}, {0.25, 0.25, 1});
  for (const Crossing& x : {edge_face_crossing<Form::kBOnA, 1>(b, 0, 0, 1, a, 0),
                            edge_face_crossing<Form::kBOnA, -1>(b, 0, 0, 1, a, 0)}) {
    EXPECT_EQ(x.sign, 1);
    EXPECT_EQ(x.point, (double3{0.25, 0.25, 0}));
  }
  const Solid::Impl down = Pillow(kFlat, kDown);
  EXPECT_EQ((edge_face_crossing<Form::kBOnA, 1>(b, 0, 0, 1, down, 0).sign), -1);
}

struct EdgeEdgeCase {
  std::string name;
  double3 c, d;  // B's edge, vertex 0 then vertex 1
  int count;
  double z_b;
};

TEST(SolidCorePredicates, EdgeOfABelowAnEdgeOfB) {
  const Solid::Impl a = Edge({0, 0, 0}, {1, 1, 0});
  const std::vector<EdgeEdgeCase> cases = {
      {"B above, running -x+y to +x-y", {0, 1, 1}, {1, 0, 1}, -1, 1.0},
      {"B above, the other way", {1, 0, 1}, {0, 1, 1}, 1, 1.0},
      // The projections cross, so the point comes back, but A is on top.
      {"B below", {0, 1, -1}, {1, 0, -1}, 0, -1.0},
  };
  for (const EdgeEdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Solid::Impl b = Edge(c.c, c.d);
    for (const EdgesCross& x : {edge_below_edge<1>(a, 0, 0, 1, b, 0, 0, 1), edge_below_edge<-1>(a, 0, 0, 1, b, 0, 0, 1)}) {
      EXPECT_EQ(x.count, c.count);
      EXPECT_DOUBLE_EQ(x.x, 0.5);
      EXPECT_DOUBLE_EQ(x.y, 0.5);
      EXPECT_DOUBLE_EQ(x.z_a, 0.0);
      EXPECT_DOUBLE_EQ(x.z_b, c.z_b);
    }
  }
  // Parallel projections never cross.
  const Solid::Impl apart = Edge({0, 1, 1}, {1, 2, 1});
  const EdgesCross none = edge_below_edge<1>(a, 0, 0, 1, apart, 0, 0, 1);
  EXPECT_EQ(none.count, 0);
  EXPECT_TRUE(std::isnan(none.x) && std::isnan(none.y) && std::isnan(none.z_a) && std::isnan(none.z_b));
}

TEST(SolidCorePredicates, InterpolationAtEqualXAndWithoutChange) {
  // A segment standing in x: p0's other coordinates.
  const auto at = interpolate_at({2, 3, 4}, {2, 7, 9}, 2);
  EXPECT_EQ(at.first, 3);
  EXPECT_EQ(at.second, 4);
  // Halfway, from the nearer end.
  const auto mid = interpolate_at({0, 0, 0}, {4, 8, -4}, 3);
  EXPECT_EQ(mid.first, 6);
  EXPECT_EQ(mid.second, -3);

  // d0 = d1: the step is 0/0, taken as 0 from sample 1.
  const CrossingPoint flat = interpolate_crossing({0, 1, 5}, {1, 2, 6}, {0, 3, 7}, {1, 4, 8});
  EXPECT_EQ(flat.u, 1);
  EXPECT_EQ(flat.v, 4);
  EXPECT_EQ(flat.w_p, 6);
  EXPECT_EQ(flat.w_q, 8);
  // Q - P goes 2 -> -2: the middle.
  const CrossingPoint half = interpolate_crossing({0, 0, 0}, {2, 2, 2}, {0, 2, 4}, {2, 0, 6});
  EXPECT_EQ(half.u, 1);
  EXPECT_EQ(half.v, 1);
  EXPECT_EQ(half.w_p, 1);
  EXPECT_EQ(half.w_q, 5);
}

}  // namespace
}  // namespace brim_boolean
