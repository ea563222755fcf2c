// Rigid cables against the peer's Curve to Mesh (fixtures/, made by the
// script beside them): the same sides, no caps. Areas within 0.5%, and
// every vertex and face centre of either mesh within 1e-3 of the radius of
// the other's surface (brute-force point-to-triangle distances).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "cables/attributes/cable_attributes.h"
#include "cables/tubes/cable_tubes.h"

namespace brim {
namespace {

using P3 = std::array<double, 3>;

// The tube mesher's rigid piece: a ring at every point, no ring between.
constexpr int64_t kRigidPiece = 8;

// Both meshes are reduced to this form, so the same area and distance code measures either one.
// Each triangle holds three zero-based indices into points.
struct Soup {
  std::vector<P3> points;
  std::vector<std::array<int, 3>> triangles;
};

struct Case {
  int sides = 0;
  float radius = 0;
  std::vector<P3> curve;
  Soup peer;
};

// Reading stops at the first malformed or cut-off record and returns the complete cases before it.
// A file that can't be opened gives an empty list, so the caller's check on the number of cases is
// what reports either failure.
std::vector<Case> ReadFixtures() {
  std::ifstream in(std::string(BRIM_CABLES_TUBE_FIXTURES) + "/curve_to_mesh_rigid.txt");
  std::vector<Case> cases;
  std::string word;
  while (in >> word) {
    Case c;
    size_t n = 0, v = 0, t = 0;
    if (word != "case" || !(in >> c.sides >> c.radius >> n)) break;
    c.curve.resize(n);
    for (P3& p : c.curve) in >> p[0] >> p[1] >> p[2];
    if (!(in >> word >> v >> t) || word != "mesh") break;
    c.peer.points.resize(v);
    for (P3& p : c.peer.points) in >> p[0] >> p[1] >> p[2];
    c.peer.triangles.resize(t);
    for (auto& tri : c.peer.triangles) in >> tri[0] >> tri[1] >> tri[2];
    // Tested before the push, so a case whose numbers ran out midway is dropped instead of being
    // compared half filled.
    if (!in) break;
    cases.push_back(std::move(c));
  }
  return cases;
}

P3 sub(P3 a, P3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(P3 a, P3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
P3 cross(P3 a, P3 b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }

// The cross product of two edges is twice the triangle's area: legs 3 and 4 at a right angle give
// length 12 and add 6. Winding doesn't matter, because only the length is used.
double area(const Soup& s) {
  double sum = 0;
  for (auto& t : s.triangles) {
    P3 n = cross(sub(s.points[t[1]], s.points[t[0]]), sub(s.points[t[2]], s.points[t[0]]));
    sum += 0.5 * std::sqrt(dot(n, n));
  }
  return sum;
}

// Distance from p to triangle abc (the closest-point regions of the plane).
double point_triangle(P3 p, P3 a, P3 b, P3 c) {
  const P3 ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  auto dist = [&](P3 q) {
    P3 d = sub(p, q);
    return std::sqrt(dot(d, d));
  };
  auto lerp = [](P3 x, P3 y, double t) { return P3{x[0] + t * (y[0] - x[0]), x[1] + t * (y[1] - x[1]), x[2] + t * (y[2] - x[2])}; };
  if (d1 <= 0 && d2 <= 0) return dist(a);
  const P3 bp = sub(p, b);
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return dist(b);
  // vc <= 0 puts p's projection on or beyond edge ab, and the signs of d1 and d3 keep the foot
  // between its ends. Since d1 - d3 is ab squared, the quotient is the fraction along ab. With a
  // (0,0,0), b (2,0,0), c (0,2,0) and p (1,-1,0), d1 = 2, d3 = -2 and vc = -8, so the foot is
  // halfway at (1,0,0), distance 1.
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return dist(lerp(a, b, d1 / (d1 - d3)));
  const P3 cp = sub(p, c);
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return dist(c);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return dist(lerp(a, c, d2 / (d2 - d6)));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) return dist(lerp(b, c, (d4 - d3) / ((d4 - d3) + (d5 - d6))));
  // Reached only once the corners and edges are ruled out; dividing by the sum turns vb and vc
  // into the weights of b and c.
  const double denom = 1.0 / (va + vb + vc);
  const double v = vb * denom, w = vc * denom;
  return dist(P3{a[0] + ab[0] * v + ac[0] * w, a[1] + ab[1] * v + ac[1] * w, a[2] + ab[2] * v + ac[2] * w});
}

// The largest distance from a vertex or face centre of `from` to `to`.
double one_sided(const Soup& from, const Soup& to) {
  std::vector<P3> probes = from.points;
  for (auto& t : from.triangles) {
    P3 a = from.points[t[0]], b = from.points[t[1]], c = from.points[t[2]];
    probes.push_back({(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3, (a[2] + b[2] + c[2]) / 3});
  }
  double worst = 0;
  for (P3 p : probes) {
    // If `to` has no triangles this stays infinite, so the caller's bound fails. An empty `from`
    // would return 0 and pass.
    double best = INFINITY;
    for (auto& t : to.triangles)
      best = std::min(best, point_triangle(p, to.points[t[0]], to.points[t[1]], to.points[t[2]]));
    worst = std::max(worst, best);
  }
  return worst;
}

Soup OurTube(const Case& c) {
  Curves set;
  Curves_init(&set);
  for (P3 p : c.curve) {
    EXPECT_TRUE(VectorArray_push(&set.positions, Vec3{float(p[0]), float(p[1]), float(p[2])}));
    EXPECT_TRUE(FloatArray_push(&set.radius, c.radius));
  }
  EXPECT_TRUE(IntArray_push(&set.offsets, int32_t(c.curve.size())));
  EXPECT_TRUE(IntArray_push(&set.closed, 0));
  EXPECT_EQ(CableBuilder_cable_attrs_ensure(&set), 1);
  CableAttrView view;
  EXPECT_EQ(CableBuilder_cable_attrs_get(&set, &view), 1);
  // Written through the view into the set's own attribute, which is why the attributes are ensured
  // first and the mesh is built afterwards.
  view.flags[0] = kRigidPiece;
  CableTubeOptions o;
  CableWrap_tube_options_init(&o);
  // Equal limits fix the side count to the fixture's; another count would change the polygon's
  // perimeter and with it the area.
  o.sides_min = o.sides_max = c.sides;
  o.caps = 0;
  Geometry g;
  Geometry_init(&g);
  EXPECT_EQ(CableWrap_build_tube_mesh(&set, &o, &g, nullptr), 1);
  Soup s;
  for (uint64_t i = 0; i < g.positions.count; ++i)
    s.points.push_back({g.positions.x.data[i], g.positions.y.data[i], g.positions.z.data[i]});
  for (uint64_t f = 0; f + 1 < g.face_offsets.count; ++f) {
    const int32_t a = g.face_offsets.data[f], b = g.face_offsets.data[f + 1];
    // Fans each face from its first corner: a quad with corners 0 to 3 gives (0,1,2) and (0,2,3).
    for (int32_t k = a + 1; k + 1 < b; ++k)
      s.triangles.push_back({g.corner_points.data[a], g.corner_points.data[k], g.corner_points.data[k + 1]});
  }
  Geometry_free(&g);
  Curves_free(&set);
  return s;
}

TEST(CableTubePeer, RigidCablesMatchCurveToMesh) {
  const std::vector<Case> cases = ReadFixtures();
  ASSERT_EQ(cases.size(), 3u);
  for (const Case& c : cases) {
    const Soup ours = OurTube(c);
    ASSERT_FALSE(ours.triangles.empty()) << c.sides;
    const double a = area(ours), b = area(c.peer);
    EXPECT_NEAR(a / b, 1.0, 0.005) << c.sides;
    // Measured both ways, since a mesh lacking a stretch of tube could still lie wholly on the
    // other's surface. The bound scales with the cable: radius 0.02 allows 0.00002.
    EXPECT_LT(one_sided(ours, c.peer), 1e-3 * c.radius) << c.sides;
    EXPECT_LT(one_sided(c.peer, ours), 1e-3 * c.radius) << c.sides;
  }
}

}  // namespace
}  // namespace brim
