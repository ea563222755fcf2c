// Closed round shapes: which whole meshes are recognised as one sphere or
// ellipsoid, and their replacement by geodesic polyhedra (base solids,
// frequency schedule, tolerance, orientation), alone and through the
// simplifier.
#include <cmath>
#include <cstring>
#include <functional>

#include "remesh/decimate/decimate_edge_lists.h"
#include "remesh/decimate/decimate_shapes.h"
#include "remesh/decimate/shapes/shapes_fixtures.h"
#include "support/mesh_measure.h"

namespace brim {
namespace {

using test::Mesh;
using test::P3;
using test::TriMesh;

// Total solid angle of a closed surface seen from a point inside it. The sum is positive when the
// faces wind outward and negative when they wind inward, so one number tests both closure and
// orientation.
constexpr double kFourPi = 12.566370614359172;

Vec3 Point_of(const Geometry* g, int32_t i) { return VectorArray_get(&g->positions, static_cast<uint64_t>(i)); }

// Solid angle of the triangle (a, b, c) seen from the origin, signed by
// its winding, by the formula of van Oosterom and Strackee.
double Solid_angle(const double* a, const double* b, const double* c) {
  auto dot = [](const double* x, const double* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
  const double bc[3] = {b[1] * c[2] - b[2] * c[1], b[2] * c[0] - b[0] * c[2], b[0] * c[1] - b[1] * c[0]};
  const double la = std::sqrt(dot(a, a)), lb = std::sqrt(dot(b, b)), lc = std::sqrt(dot(c, c));
  // The numerator is the triple product, which gives the sign. The denominator turns negative for
  // very wide triangles, and atan2 still picks the right quadrant where a plain atan would not.
  // For the three unit axis points this is 2 atan2(1, 1) = pi / 2, and eight such octants add up
  // to 4 pi.
  return 2.0 * std::atan2(dot(a, bc), la * lb * lc + dot(a, b) * lc + dot(a, c) * lb + dot(b, c) * la);
}

// Measures of a triangle mesh about a centre: total solid angle, signed
// volume, smallest face-plane distance and largest point distance.
struct RoundMeasure {
  // closest starts huge and farthest at zero so that the first face replaces both.
  double solid = 0, volume = 0, closest = 1e300, farthest = 0;
  uint64_t triangles = 0;
};
// A null centre means the origin. Points are shifted by the centre first, because Solid_angle and
// the volume sum both measure from the origin.
RoundMeasure Measure_round(const Geometry* g, const double* centre = nullptr) {
  const double zero[3] = {0, 0, 0};
  const double* o = centre ? centre : zero;
  RoundMeasure m;
  const uint64_t faces = Geometry_face_count(g);
  for (uint64_t f = 0; f < faces; ++f) {
    const int32_t first = g->face_offsets.data[f];
    EXPECT_EQ(g->face_offsets.data[f + 1] - first, 3);
    double p[3][3];
    for (int k = 0; k < 3; ++k) {
      const Vec3 v = Point_of(g, g->corner_points.data[first + k]);
      p[k][0] = v.x - o[0];
      p[k][1] = v.y - o[1];
      p[k][2] = v.z - o[2];
      m.farthest = std::fmax(m.farthest, std::sqrt(p[k][0] * p[k][0] + p[k][1] * p[k][1] + p[k][2] * p[k][2]));
    }
    m.solid += Solid_angle(p[0], p[1], p[2]);
    const double e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const double e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    // h is six times the signed volume of the tetrahedron from the centre to this face, and also
    // the plane distance times the length of n. Dividing it both ways gives volume and distance.
    // The distance drops the sign, so inward faces measure the same. A face of zero area yields 0
    // / 0, and fmin ignores the NaN.
    const double h = n[0] * p[0][0] + n[1] * p[0][1] + n[2] * p[0][2];
    m.volume += h / 6.0;
    m.closest = std::fmin(m.closest, std::fabs(h) / std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]));
    ++m.triangles;
  }
  return m;
}

// ------------------------------------------------------ closed recognition

// A UV sphere of 39 bands and 64 longitudes: 4,992 triangles.
TriMesh Round_sphere() { return test::TriMesh_uv_sphere(40, 64, 1.0); }

TEST(SimplifyShapesClosed, UvSphereIsRecognisedWithItsRadii) {
  Mesh in;
  test::Mesh_set(in.get(), Round_sphere());
  Topology t(in.get(), 0.05f);
  const DecimateState& s = t.s;
  ASSERT_EQ(s.primitive_count, 1u);
  ASSERT_EQ(s.closed_shape, 1);
  const DecimatePrimitive& P = s.primitives[0];
  // Brute force over the facets in the fitted frame.
  double inner = 1e300, outer = 0;
  for (uint64_t i = 0; i < s.triangle_count; ++i) {
    // Corners in the frame where the fitted sphere has radius 1 and sits at the origin, the frame
    // closed_inner and closed_outer are compared in.
    double q[3][3];
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j) q[k][j] = (s.vertices[s.triangles[i].v[k]].position[j] - P.origin[j]) / P.radius;
    const double e1[3] = {q[1][0] - q[0][0], q[1][1] - q[0][1], q[1][2] - q[0][2]};
    const double e2[3] = {q[2][0] - q[0][0], q[2][1] - q[0][1], q[2][2] - q[0][2]};
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    // The sign is kept here, unlike in Measure_round: a facet wound inward would pull inner below
    // zero and fail the comparison.
    inner = std::fmin(inner, (n[0] * q[0][0] + n[1] * q[0][1] + n[2] * q[0][2]) / test::Length(n));
    for (auto& x : q) outer = std::fmax(outer, test::Length(x));
  }
  EXPECT_NEAR(s.closed_inner, inner, 1e-12);
  EXPECT_NEAR(s.closed_outer, outer, 1e-12);
  EXPECT_LT(s.closed_inner, 1.0);
  // Facets with corners on a sphere cut below it. With 64 longitudes the half step is 2.8125
  // degrees, whose cosine is about 0.9988, so the inner radius falls just under 1 but well above
  // 0.99.
  EXPECT_GT(s.closed_inner, 0.99);
  EXPECT_NEAR(s.closed_outer, 1.0, 1e-4);
  // A tolerance of zero asks for the exact radius, not a rounded neighbour.
  EXPECT_NEAR(s.shape_scale, P.radius, 0.0);
}

// Each case changes the recognised record and runs the recognition again
// on fresh edge lists.
TEST(SimplifyShapesClosed, BrokenShapesAreRejectedTable) {
  struct Case {
    const char* name;
    std::function<void(DecimateState&, Geometry*)> edit;
    int expected;
  };
  // The two live-count cases change only the counter and leave the triangles alone, which pins the
  // threshold: 4095 is refused, 4096 accepted. The uv and colour cases likewise raise only a flag
  // on the input geometry.
  const Case cases[] = {
      {"unchanged", [](DecimateState&, Geometry*) {}, 1},
      {"4095 live triangles", [](DecimateState& s, Geometry*) { s.live_count = 4095; }, 0},
      {"4096 live triangles", [](DecimateState& s, Geometry*) { s.live_count = 4096; }, 1},
      {"a uv channel", [](DecimateState&, Geometry* g) { g->has_uvs = 1; }, 0},
      {"a colour channel", [](DecimateState&, Geometry* g) { g->has_colors = 1; }, 0},
      {"one triangle flipped",
       [](DecimateState& s, Geometry*) { std::swap(s.triangles[100].v[1], s.triangles[100].v[2]); }, 0},
      {"a hole",
       [](DecimateState& s, Geometry*) {
         s.triangles[100].alive = 0;
         // The counter follows the alive flag to keep the record consistent. It drops from 4992 to
         // 4991, still above 4096, so the missing triangle and not the count causes the refusal.
         --s.live_count;
       },
       0},
      {"a flagged edge", [](DecimateState& s, Geometry*) { s.triangles[7].edge_flags[0] = 1; }, 0},
      {"a triangle outside the primitive", [](DecimateState& s, Geometry*) { s.triangle_primitive[9] = 0; }, 0},
      {"inward bulge behind the centre",
       [](DecimateState& s, Geometry*) {
         double* p = s.vertices[s.triangles[2000].v[0]].position;
         // Only a position changes: the point passes through the centre to half the radius on the
         // far side. Connectivity, edge flags and live count stay as in the unchanged case, so the
         // refusal has to come from the geometry.
         for (int k = 0; k < 3; ++k) p[k] = -0.5 * p[k];
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh in;
    test::Mesh_set(in.get(), Round_sphere());
    Topology t(in.get(), 0.05f);
    // Recognition has to succeed before the edit. As closed_shape is then 1, an expected 0 also
    // shows that the second run clears the earlier result.
    ASSERT_EQ(t.s.closed_shape, 1);
    c.edit(t.s, in.get());
    EdgeLists lists{};
    // The lists are built after the edit, so that a hole or a turned triangle shows up in the
    // edges handed to the detection.
    ASSERT_EQ(Decimate_build_edge_lists(&t.s, &lists, 0, nullptr), 1);
    Decimate_detect_closed_shape(&t.s, lists.edges, lists.edge_count);
    EdgeLists_release(&lists);
    EXPECT_EQ(t.s.closed_shape, c.expected);
    // The flags were raised without filling any uv or colour data, so they are lowered again
    // before the mesh is destroyed.
    in.get()->has_uvs = in.get()->has_colors = 0;
  }
}

// 3968 is under the 4096 live triangles the closed search asks for. The sphere is still fitted as
// a primitive; only the whole-mesh shape is withheld.
TEST(SimplifyShapesClosed, SmallSphereIsNotExamined) {
  Mesh in;
  test::Mesh_set(in.get(), test::TriMesh_uv_sphere(32, 64, 1.0));  // 3,968 triangles
  Topology t(in.get(), 0.05f);
  EXPECT_EQ(t.s.primitive_count, 1u);
  EXPECT_EQ(t.s.closed_shape, 0);
}

TEST(SimplifyShapesClosed, EllipsoidGetsTheFrobeniusScale) {
  Mesh in;
  test::Mesh_set(in.get(), test::Ellipsoid(48, 96, P3{1, 2, 3}, P3{0.5, -1, 2}));
  Topology t(in.get(), 0.05f);
  ASSERT_EQ(t.s.primitive_count, 1u);
  EXPECT_EQ(t.s.primitives[0].kind, kPrimitiveEllipsoid);
  ASSERT_EQ(t.s.closed_shape, 1);
  // The root of the summed squares of the semi-axes: sqrt(1 + 4 + 9) = sqrt(14), about 3.742. The
  // bound is relative, since the axes come from a fit.
  EXPECT_NEAR(t.s.shape_scale, std::sqrt(14.0), 1e-3 * std::sqrt(14.0));
  // world_map undoes unit_map.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double v = 0;
      // Entry (r, c) of world_map times unit_map, both stored row by row; the product must be the
      // identity.
      for (int k = 0; k < 3; ++k) v += t.s.world_map[3 * r + k] * t.s.unit_map[3 * k + c];
      EXPECT_NEAR(v, r == c ? 1.0 : 0.0, 1e-12);
    }
}

// ------------------------------------------------------ geodesic replacement

// A hand-set record of a recognised unit sphere of 2,000 triangles at the
// origin, with the tolerance given in unit-frame units.
struct RoundState {
  // s.primitives points at this member, so a RoundState must stay where it was built: a copy would
  // still refer to the first object's prim.
  DecimatePrimitive prim{};
  DecimateState s{};
  RoundState(double tolerance, float ratio, double orientation = 1.0) {
    prim.kind = kPrimitiveSphere;
    prim.radius = 1.0;
    prim.orientation = orientation;
    s.primitives = &prim;
    s.primitive_count = 1;
    s.closed_shape = 1;
    // Equal radii of 1 describe an input without any sag of its own.
    s.closed_inner = s.closed_outer = 1.0;
    s.shape_scale = 1.0;
    // Entries 0, 4 and 8 are the diagonal of a 3 x 3 matrix, so both maps start as the identity.
    for (int k = 0; k < 3; ++k) s.unit_map[4 * k] = s.world_map[4 * k] = 1.0;
    s.ratio = ratio;
    s.live_count = 2000;
    s.diagonal = 1.0;
    s.primitive_tolerance = tolerance;
    s.needle_quality = 0.05;
  }
};

// The tolerance gap of a polyhedron: how far its facets sink below, or its
// points stand above, the unit sphere.
double Gap(const Geometry* g) {
  // Meaningful only for a polyhedron built around the origin with identity maps, as RoundState
  // sets them up by default.
  const RoundMeasure m = Measure_round(g);
  return std::fmax(1.0 - m.closest, m.farthest - 1.0);
}

TEST(SimplifyShapesGeodesic, FrequencyScheduleAndBaseSolidsTable) {
  // Gaps of the icosahedral polyhedra, measured on builds that always pass.
  double gap[10] = {0};
  for (uint32_t n = 1; n <= 9; ++n) {
    RoundState r(10.0, 0.1f);
    Mesh out;
    ASSERT_EQ(RoundShape_build_geodesic(&r.s, out.get(), 20, n), 1) << n;
    EXPECT_EQ(Geometry_face_count(out.get()), 20u * n * n);
    // Euler's formula for a closed surface: 20 n^2 faces have 30 n^2 edges, which leaves 10 n^2 +
    // 2 points. Frequency 3 gives 180 faces and 92 points.
    EXPECT_EQ(Geometry_point_count(out.get()), 10u * n * n + 2);
    gap[n] = Gap(out.get());
  }
  // The closed forms at frequency 1: inradius over circumradius.
  EXPECT_NEAR(gap[1], 1.0 - 0.79465447229176612, 1e-6);
  // The tolerances below are midpoints between these gaps and select a frequency only if the gaps
  // shrink in this order.
  ASSERT_GT(gap[6], gap[7]);
  ASSERT_GT(gap[7], gap[9]);
  struct Case {
    const char* name;
    float ratio;
    double tolerance;
    uint64_t faces;  // 0: no replacement
  };
  // With 2,000 live triangles, ratio 0.1 means 200, and 180 is the largest 20 n^2 within it; ratio
  // 0.002 means 4, a tetrahedron. A midpoint between gaps 6 and 7 would already admit frequency 7,
  // so getting 9 proves that 7 is not tried. Frequency 13 would need 3,380 triangles, more than
  // the input has. The tetrahedron's gap is 2/3 and the octahedron's 1 - 1/sqrt(3), about 0.423,
  // hence 0.7 and 0.5.
  const Case cases[] = {
      {"loose tolerance takes frequency 3", 0.1f, 10.0, 180},
      {"between 4 and 3 takes 4", 0.1f, 0.5 * (gap[3] + gap[4]), 320},
      {"between 5 and 4 takes 6", 0.1f, 0.5 * (gap[4] + gap[5]), 720},
      {"between 7 and 6 skips 7 and 8 for 9", 0.1f, 0.5 * (gap[6] + gap[7]), 1620},
      {"below 9 stops at 13 without replacement", 0.1f, 0.99 * gap[9], 0},
      {"tetrahedron first at 0.002", 0.002f, 0.7, 4},
      {"then the octahedron", 0.002f, 0.5, 8},
      {"then the icosahedron", 0.002f, 0.5 * (gap[1] + 1.0 - 1.0 / std::sqrt(3.0)), 20},
      {"then its frequency 2", 0.002f, 0.5 * (gap[1] + gap[2]), 80},
      {"ratio above 0.1 never replaces", 0.11f, 10.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoundState r(c.tolerance, c.ratio);
    Mesh out;
    // No case expects 12 faces, so a replaced output cannot be mistaken for an untouched cube.
    test::Mesh_set(out.get(), test::TriMesh_cube());
    EXPECT_EQ(Decimate_replace_round_shape(&r.s, out.get()), c.faces ? 1 : 0);
    // A refused replacement leaves the output as it was.
    EXPECT_EQ(Geometry_face_count(out.get()), c.faces ? c.faces : 12u);
  }
}

TEST(SimplifyShapesGeodesic, SaggingFacetsNeverReplace) {
  RoundState r(0.01, 0.05f);
  r.s.closed_inner = 0.98;  // 0.02 of sag against a tolerance of 0.01
  Mesh out;
  EXPECT_EQ(Decimate_replace_round_shape(&r.s, out.get()), 0);
  EXPECT_EQ(Geometry_face_count(out.get()), 0u);
}

// The polyhedron faces the input's way, on the shape through world_map,
// and carries nothing but points and triangles.
TEST(SimplifyShapesGeodesic, OrientationAndShapeOfTheResult) {
  for (double orientation : {1.0, -1.0}) {
    SCOPED_TRACE(orientation);
    RoundState r(10.0, 0.1f, orientation);
    const double axes[3] = {1.0, 2.0, 3.0};
    const double centre[3] = {4.0, -1.0, 0.5};
    std::memcpy(r.prim.origin, centre, sizeof(centre));
    // The two maps must stay inverse to each other, so they are set together. The radius remains 1
    // because the axes carry the size.
    for (int k = 0; k < 3; ++k) {
      r.s.world_map[4 * k] = axes[k];
      r.s.unit_map[4 * k] = 1.0 / axes[k];
    }
    Mesh out;
    ASSERT_EQ(RoundShape_build_geodesic(&r.s, out.get(), 20, 4), 1);
    const RoundMeasure m = Measure_round(out.get(), centre);
    // The total depends only on the surface closing around the centre, not on its shape.
    // Stretching the axes and rounding points to float therefore leave it at 4 pi, which allows
    // the tight bound.
    EXPECT_NEAR(m.solid, orientation * kFourPi, 1e-9);
    EXPECT_EQ(m.volume > 0, orientation > 0);
    for (uint64_t i = 0; i < Geometry_point_count(out.get()); ++i) {
      const Vec3 p = Point_of(out.get(), static_cast<int32_t>(i));
      const double u[3] = {(p.x - centre[0]) / axes[0], (p.y - centre[1]) / axes[1], (p.z - centre[2]) / axes[2]};
      EXPECT_NEAR(test::Length(u), 1.0, 1e-6) << i;
    }
    EXPECT_FALSE(out.get()->has_normals);
    EXPECT_FALSE(out.get()->has_uvs);
    EXPECT_FALSE(out.get()->has_colors);
    EXPECT_EQ(out.get()->attributes.count, 0u);
  }
}

TEST(SimplifyShapesGeodesic, TooManyTrianglesForTheInputFails) {
  RoundState r(10.0, 0.1f);
  Mesh out;
  // 20 x 10^2 equals the live count exactly, and the limit is strict; frequency 9 with 1,620
  // triangles passes in the table above.
  EXPECT_EQ(RoundShape_build_geodesic(&r.s, out.get(), 20, 10), 0);  // 2,000 is not below 2,000
  EXPECT_EQ(Geometry_face_count(out.get()), 0u);
}

// Through the simplifier: the UV sphere comes back as an icosahedral
// polyhedron on its fitted sphere, closed and facing out.
TEST(SimplifyShapesGeodesic, SimplifiedUvSphereIsAGeodesicPolyhedron) {
  Mesh in;
  test::Mesh_set(in.get(), Round_sphere());
  // This separate run only supplies the fitted sphere to compare against; the simplifier below
  // starts again from the same input and ratio.
  Topology t(in.get(), 0.05f);
  ASSERT_EQ(t.s.closed_shape, 1);
  const DecimatePrimitive P = t.s.primitives[0];
  Mesh out;
  Collapse_simplify_into(&out, in.get(), 0.05f);
  const uint64_t faces = Geometry_face_count(out.get());
  // Recovers the frequency from the face count. 320 faces give sqrt(16) = 4 and match; 300 would
  // round to 4 as well and then fail against 320.
  const uint64_t n = static_cast<uint64_t>(std::llround(std::sqrt(faces / 20.0)));
  EXPECT_EQ(faces, 20 * n * n);
  // 5% of 4,992 is about 249 triangles, and 180 at frequency 3 is the largest 20 n^2 that fits.
  EXPECT_GE(n, 3u);
  EXPECT_EQ(Geometry_point_count(out.get()), 10 * n * n + 2);
  for (uint64_t i = 0; i < Geometry_point_count(out.get()); ++i) {
    const Vec3 p = Point_of(out.get(), static_cast<int32_t>(i));
    const double d[3] = {p.x - P.origin[0], p.y - P.origin[1], p.z - P.origin[2]};
    EXPECT_NEAR(test::Length(d), P.radius, 1e-6 * P.radius) << i;
  }
  const RoundMeasure m = Measure_round(out.get(), P.origin);
  EXPECT_NEAR(m.solid, kFourPi, 1e-9);
  EXPECT_FALSE(out.get()->has_normals);
  EXPECT_FALSE(out.get()->has_uvs);
#if BRIM_TEST_CGAL
  const test::MeasureMesh mm = test::MeasureMesh_of(out.get());
  EXPECT_TRUE(test::Measure_is_closed(mm));
  EXPECT_TRUE(test::Measure_is_outward(mm));
  // Folds that cancel in the signed sum can still total 4 pi, so crossing faces need this check of
  // their own.
  EXPECT_FALSE(test::Measure_self_intersects(mm));
#endif
}

}  // namespace
}  // namespace brim
