// Settling bodies: tangent bases, world placement against the instance
// transform, support points (lane scan against the direct scan), face
// normals, re-orientation, projected areas and the parallel initialisation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "../instancing_fixtures.h"
#include "../settle_hull/settle_fixtures.h"
#include "geometry/record/geometry.h"
#include "instancing/bounds/instancing_bounds.h"
#include "instancing/records/instancing_records.h"
#include "instancing/settle_bodies/settle_bodies.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using test::PointGeometry;
using test::PosedBody;

// Failures here are non-fatal, so a test goes on and can report more than one component. A
// tolerance of 0 asks for equal values; a NaN fails at any tolerance because its difference never
// compares as small enough.
void ExpectNear3(Vec3 a, Vec3 b, float tol, const char* what) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

// Builds the hull through a temporary geometry and hands it back by value. Bodies are posed with a
// pointer to the result, so the caller's hull has to outlive them. EXPECT is used because the
// fatal ASSERT macros need a function that returns void.
StackHull HullOf(const std::vector<Vec3>& pts) {
  PointGeometry g(pts);
  StackHull h;
  EXPECT_TRUE(StackSolve_build_prototype_hull(&g.g, &h));
  return h;
}

// The direct scan: the first world vertex with the largest dot product.
int DirectSupport(const StackBody& b, Vec3 dir) {
  // Starting at vertex 0 and replacing only on a strictly larger product keeps the lowest index on
  // a tie: products 1, 4, 4 give index 1. The support tests take this order as the rule.
  int best = 0;
  for (int k = 1; k < b.hull->vertex_count; ++k)
    if (Vec3_dot(dir, b.world[k]) > Vec3_dot(dir, b.world[best])) best = k;
  return best;
}

// Matches by bytes, so w must be an exact copy of a stored world vertex; a recomputed point that
// differs in the last bit, or in the sign of a zero, gives -1. Coincident vertices report the
// lowest index.
int IndexOf(const StackBody& b, Vec3 w) {
  for (int k = 0; k < b.hull->vertex_count; ++k)
    if (std::memcmp(&b.world[k], &w, sizeof w) == 0) return k;
  return -1;
}

TEST(SettleBodies, TangentBases) {
  struct Case {
    Vec3 up, t1, t2;
  };
  // The order and signs of the tangents are pinned as well as their directions. In each row t1 x
  // t2 equals up; for up = +y, z x x = y.
  const Case cases[] = {
      {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
      {{0, -1, 0}, {0, 0, -1}, {1, 0, 0}},
      {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    Vec3 t1, t2;
    StackSolve_tangent_basis(c.up, &t1, &t2);
    ExpectNear3(t1, c.t1, 1e-7f, "t1");
    ExpectNear3(t2, c.t2, 1e-7f, "t2");
  }
  // The fixed seed repeats the same sequence from run to run. Three independent normal components,
  // once normalised, favour no direction.
  std::mt19937 rng(5);
  std::normal_distribution<float> g;
  for (int i = 0; i < 200; ++i) {
    const Vec3 up = Vec3_normalize(Vec3{g(rng), g(rng), g(rng)});
    Vec3 t1, t2;
    StackSolve_tangent_basis(up, &t1, &t2);
    EXPECT_NEAR(Vec3_length(t1), 1.0f, 1e-5f);
    EXPECT_NEAR(Vec3_length(t2), 1.0f, 1e-5f);
    EXPECT_NEAR(Vec3_dot(t1, up), 0.0f, 1e-5f);
    EXPECT_NEAR(Vec3_dot(t2, up), 0.0f, 1e-5f);
    // Unit length and perpendicularity would also hold with t1 and t2 swapped; the cross product
    // is what rejects a left-handed pair.
    ExpectNear3(Vec3_cross(t1, t2), up, 1e-5f, "right-handed");
  }
  Vec3 t1, t2;
  // A zero up has no direction to normalise. The exact comparison demands a zero t1 and would also
  // reject a NaN from a division by zero length.
  StackSolve_tangent_basis(Vec3{0, 0, 0}, &t1, &t2);
  ExpectNear3(t1, Vec3{0, 0, 0}, 0, "zero up");
}

TEST(SettleBodies, WorldPlacementFollowsTheInstanceTransform) {
  std::mt19937 rng(11);
  // The ball is offset from the origin, so scale and rotation move the centroid too and the centre
  // check is not trivially met by the position alone.
  const StackHull h = HullOf(test::BallPoints(rng, 30, Vec3{0.2f, -0.1f, 0.3f}, 1.0f));
  std::uniform_real_distribution<float> ang(-180.0f, 180.0f), sc(0.3f, 3.0f), pos(-20.0f, 20.0f);
  for (int t = 0; t < 50; ++t) {
    // The y scale is negated, so each pose is mirrored. Braced lists evaluate left to right, which
    // fixes the order of the random draws.
    const Vec3 e{ang(rng), ang(rng), ang(rng)}, k{sc(rng), -sc(rng), sc(rng)}, p{pos(rng), pos(rng), pos(rng)};
    PosedBody pb(&h, e, k, p);
    // PosedBody is given the angles in degrees, while the reference transform gets them in
    // radians.
    const Mat4 T = Transform_compose(p, Vec3_scale(e, kDegToRad), k);
    // The inverted infinite box makes the first vertex set both corners. It is grown from the
    // body's own world vertices rather than from T, which is why the bounds below can be compared
    // with tolerance 0.
    Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
    for (int v = 0; v < h.vertex_count; ++v) {
      const Vec3 w = Mat4_transform_point(T, h.vertices[v]);
      ExpectNear3(pb.world[v], w, 1e-4f, "vertex");
      lo = Vec3_min(lo, pb.world[v]);
      hi = Vec3_max(hi, pb.world[v]);
    }
    ExpectNear3(pb.body.centre, Mat4_transform_point(T, h.centroid), 1e-4f, "centre");
    ExpectNear3(pb.body.bounds_min, lo, 0, "min");
    ExpectNear3(pb.body.bounds_max, hi, 0, "max");
    // Translation moves everything by the same vector.
    PosedBody moved(pb);
    // The original is still read below as the unmoved reference, so the copy has to own its
    // vertices; if both shared one array, the expected values would move too.
    StackBody_translate(&moved.body, Vec3{1, -2, 3});
    for (int v = 0; v < h.vertex_count; ++v)
      ExpectNear3(moved.world[v], Vec3_add(pb.world[v], Vec3{1, -2, 3}), 1e-5f, "moved vertex");
    ExpectNear3(moved.body.centre, Vec3_add(pb.body.centre, Vec3{1, -2, 3}), 1e-5f, "moved centre");
    ExpectNear3(moved.body.position, Vec3_add(p, Vec3{1, -2, 3}), 1e-5f, "moved position");
    ExpectNear3(moved.body.bounds_max, Vec3_add(hi, Vec3{1, -2, 3}), 1e-5f, "moved max");
  }
}

// A hand-made hull of n vertices (no planes needed for support queries).
StackHull LaneHull(const std::vector<Vec3>& v) {
  // Needs at least one point and no more than kStackHullMaxVertices: an empty list would make
  // size() - 1 wrap round. The zeroed record leaves no planes and a centroid at the origin.
  StackHull h;
  std::memset(&h, 0, sizeof h);
  h.vertex_count = static_cast<int32_t>(v.size());
  // Lane slots past the last vertex repeat it: with 9 points, slots 9 and up hold point 8. A
  // repeat can only tie with a real, lower index, whereas zero padding could win when the real
  // products are all negative.
  for (int s = 0; s < kStackHullMaxVertices; ++s) {
    const Vec3 p = v[std::min<size_t>(s, v.size() - 1)];
    if (s < h.vertex_count) h.vertices[s] = p;
    h.lane_x[s] = p.x;
    h.lane_y[s] = p.y;
    h.lane_z[s] = p.z;
  }
  return h;
}

TEST(SettleBodies, LaneSupportScanEqualsTheDirectScanWithTies) {
  // Vertices 1, 3, 9 and 11 all reach y = 2 (lane 1 and lane 3 in both
  // groups); the lowest index must win however the lanes are scanned.
  std::vector<Vec3> v(12);
  // Before the override y is at most 0.3, so the vertices raised to 2 are alone at the top. The
  // differing x values let IndexOf tell the tied vertices apart.
  for (int k = 0; k < 12; ++k) v[k] = Vec3{static_cast<float>(k) - 5.0f, static_cast<float>(k % 4) * 0.1f, 0.5f};
  for (int k : {1, 3, 9, 11}) v[k].y = 2.0f;
  v[11].y = 2.0f;
  const StackHull h = LaneHull(v);
  struct Pose {
    Vec3 euler, scale, position;
  };
  // No pose rotates, so vertices with equal y go through the same arithmetic and stay exactly
  // tied. In the second pose the four top vertices land on 2 * 2 + 8 = 12.
  const Pose poses[] = {{{0, 0, 0}, {1, 1, 1}, {0, 0, 0}},
                        {{0, 0, 0}, {2, 2, 2}, {4, 8, -16}},
                        {{0, 0, 0}, {1, 0.5f, 3}, {0.25f, 0, 0}}};
  for (const Pose& p : poses) {
    PosedBody pb(&h, p.euler, p.scale, p.position);
    const Vec3 w = StackBody_support(&pb.body, Vec3{0, 1, 0});
    EXPECT_EQ(IndexOf(pb.body, w), 1);
    // Downwards, vertices 0, 4 and 8 tie at y = 0, so the direct scan yields 0.
    EXPECT_EQ(IndexOf(pb.body, StackBody_support(&pb.body, Vec3{0, -1, 0})), DirectSupport(pb.body, Vec3{0, -1, 0}));
  }
  // Random poses and directions over hulls of 9 to 64 vertices, with whole
  // faces of vertices tying along axis directions.
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> ang(-180.0f, 180.0f), sc(0.2f, 4.0f), pos(-50.0f, 50.0f);
  std::normal_distribution<float> g;
  int ties = 0;
  for (int t = 0; t < 300; ++t) {
    std::vector<Vec3> pts;
    // Runs through 9 to 64 and wraps: t = 55 gives 64, t = 56 gives 9 again. The grid has only 27
    // distinct points, so larger hulls must contain duplicates.
    const int n = 9 + t % 56;
    for (int k = 0; k < n; ++k) {
      // Integer grid points: many exact ties under axis-aligned poses.
      pts.push_back(Vec3{static_cast<float>(static_cast<int>(rng() % 3)), static_cast<float>(static_cast<int>(rng() % 3)),
                         static_cast<float>(static_cast<int>(rng() % 3))});
    }
    const StackHull lh = LaneHull(pts);
    // One trial in three is left unrotated so that grid planes stay perpendicular to the axis
    // directions and their ties survive the placement.
    const bool aligned = t % 3 == 0;
    PosedBody pb(&lh, aligned ? Vec3{0, 0, 0} : Vec3{ang(rng), ang(rng), ang(rng)},
                 aligned ? Vec3{1, 2, 1} : Vec3{sc(rng), sc(rng), sc(rng)}, Vec3{pos(rng), pos(rng), pos(rng)});
    for (int d = 0; d < 40; ++d) {
      // Directions 0 to 5 are +x, -x, +y, -y, +z, -z; 6 to 11 are plain random ones, and from 12
      // on a random one is bent into a near tie.
      Vec3 dir = d < 6 ? Vec3{d == 0 ? 1.0f : d == 1 ? -1.0f : 0.0f, d == 2 ? 1.0f : d == 3 ? -1.0f : 0.0f,
                              d == 4 ? 1.0f : d == 5 ? -1.0f : 0.0f}
                       : Vec3{g(rng), g(rng), g(rng)};
      if (d >= 12) {
        // Near ties in world space: the direction made perpendicular to the
        // edge between the best and the second best vertex, so that only
        // rounding tells them apart.
        const int a = DirectSupport(pb.body, dir);
        // Any index other than a will do as a start. The loop skips points that coincide with a,
        // but this starting vertex may itself coincide with it, hence the length test before the
        // division below.
        int b = a == 0 ? 1 : 0;
        for (int k = 0; k < n; ++k)
          if (k != a && Vec3_dot(dir, pb.world[k]) > Vec3_dot(dir, pb.world[b]) &&
              Vec3_length_sq(Vec3_sub(pb.world[k], pb.world[a])) > 0.0f)
            b = k;
        const Vec3 e = Vec3_sub(pb.world[a], pb.world[b]);
        // Removes the part of dir along e. With dir = (1, 1, 0) and e = (1, 0, 0) it leaves (0, 1,
        // 0), for which both ends of the edge score the same up to rounding.
        if (Vec3_length_sq(e) > 0.0f) dir = Vec3_sub(dir, Vec3_scale(e, Vec3_dot(dir, e) / Vec3_length_sq(e)));
      }
      // Scanned again because bending the direction may have changed the winner, even to a vertex
      // other than a or b.
      const int want = DirectSupport(pb.body, dir);
      int tied = 0;
      // The winner counts itself, so a tie means more than one match. Duplicated points count as
      // ties too.
      for (int k = 0; k < n; ++k) tied += Vec3_dot(dir, pb.world[k]) == Vec3_dot(dir, pb.world[want]);
      ties += tied > 1;
      const Vec3 w = StackBody_support(&pb.body, dir);
      // Compares the returned point, not an index, so coincident vertices are interchangeable
      // here; distinct points that tie must still resolve to the lowest index.
      ASSERT_EQ(std::memcmp(&w, &pb.world[want], sizeof w), 0) << "trial " << t << " dir " << d;
    }
  }
  EXPECT_GT(ties, 100);  // the fixture does force ties
}

TEST(SettleBodies, FaceNormalsUnderRotationAndScale) {
  const StackHull h = HullOf(test::UnitCubeCorners());
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> ang(-180.0f, 180.0f), sc(0.2f, 5.0f);
  for (int t = 0; t < 40; ++t) {
    // One negative scale mirrors the cube, which flips its winding. Normals must still point
    // outwards, and under uneven scale they do not transform like the vertices.
    PosedBody pb(&h, Vec3{ang(rng), ang(rng), ang(rng)}, Vec3{sc(rng), sc(rng), -sc(rng)}, Vec3{1, 2, 3});
    for (int p = 0; p < h.plane_count; ++p) {
      const Vec3 n = StackBody_face_normal(&pb.body, p);
      EXPECT_NEAR(Vec3_length(n), 1.0f, 1e-5f);
      // Every world vertex of the face lies on one plane with normal n and
      // the others behind it.
      float top = -INFINITY;
      // The largest product over the whole body marks its outermost plane along n. An inward
      // normal would put the face's own vertices at the smallest value and fail the check below.
      for (int k = 0; k < h.vertex_count; ++k) top = std::max(top, Vec3_dot(n, pb.world[k]));
      // Bit k of the mask stands for hull vertex k.
      for (int k = 0; k < h.vertex_count; ++k)
        if ((h.planes[p].vertex_mask >> k) & 1u) {
          EXPECT_NEAR(Vec3_dot(n, pb.world[k]), top, 1e-4f);
        }
    }
  }
}

// Rotation part of the body as columns; orthonormal with determinant 1.
void ExpectRotation(const StackBody& b) {
  // Two perpendicular unit axes whose cross product is the third imply that the third is also a
  // unit axis and the determinant is +1. A mirrored basis would give -axis_z and fail.
  EXPECT_NEAR(Vec3_length(b.axis_x), 1.0f, 1e-5f);
  EXPECT_NEAR(Vec3_length(b.axis_y), 1.0f, 1e-5f);
  EXPECT_NEAR(Vec3_dot(b.axis_x, b.axis_y), 0.0f, 1e-5f);
  ExpectNear3(Vec3_cross(b.axis_x, b.axis_y), b.axis_z, 1e-5f, "right-handed");
}

TEST(SettleBodies, OrientFaceTurnsTheFaceAgainstThePlane) {
  const StackHull h = HullOf(test::BoxCorners(Vec3{-1, -0.5f, -0.25f}, Vec3{1, 0.5f, 0.25f}));
  int bottom = -1, top = -1;
  // Unrotated box normals have y of -1, 0 or 1, so the threshold of 0.5 tells top and bottom from
  // the sides.
  for (int p = 0; p < h.plane_count; ++p) {
    if (h.planes[p].normal.y < -0.5f) bottom = p;
    if (h.planes[p].normal.y > 0.5f) top = p;
  }
  ASSERT_GE(bottom, 0);
  ASSERT_GE(top, 0);
  const Vec3 up{0, 1, 0};
  {  // Already facing against up: nothing turns.
    PosedBody pb(&h, Vec3{0, 0, 0}, Vec3{1, 1, 1}, Vec3{0, 0, 0});
    // The byte comparison covers three vectors from axis_x on, so it relies on the axes lying next
    // to each other in the body. Not even rounding may alter them.
    const StackBody before = pb.body;
    StackBody_orient_face(&pb.body, bottom, up, false);
    EXPECT_EQ(std::memcmp(&before.axis_x, &pb.body.axis_x, 3 * sizeof(Vec3)), 0);
  }
  {  // Facing along up: half a turn, the top face ends facing down.
    PosedBody pb(&h, Vec3{0, 0, 0}, Vec3{1, 1, 1}, Vec3{0, 0, 0});
    // Normal and target are exactly opposite, so their cross product is zero and names no turning
    // axis; the result must still be a proper rotation.
    StackBody_orient_face(&pb.body, top, up, false);
    ExpectRotation(pb.body);
    ExpectNear3(StackBody_face_normal(&pb.body, top), Vec3{0, -1, 0}, 1e-6f, "top down");
  }
  std::mt19937 rng(13);
  std::uniform_real_distribution<float> ang(-180.0f, 180.0f), sc(0.3f, 3.0f);
  std::normal_distribution<float> g;
  for (int t = 0; t < 100; ++t) {
    PosedBody pb(&h, Vec3{ang(rng), ang(rng), ang(rng)}, Vec3{sc(rng), sc(rng), sc(rng)}, Vec3{0, 0, 0});
    const Vec3 v = Vec3_normalize(Vec3{g(rng), g(rng), g(rng)});
    const int p = t % h.plane_count;
    // Both copies start from the same pose, so the last argument is the only difference between
    // the two results.
    PosedBody plain(pb), turned(pb);
    StackBody_orient_face(&plain.body, p, v, false);
    StackBody_orient_face(&turned.body, p, v, true);
    ExpectRotation(plain.body);
    ExpectRotation(turned.body);
    ExpectNear3(StackBody_face_normal(&plain.body, p), Vec3_scale(v, -1.0f), 2e-5f, "face against v");
    ExpectNear3(StackBody_face_normal(&turned.body, p), Vec3_scale(v, -1.0f), 2e-5f, "turned face against v");
    // The quarter turn is a rotation by 90 degrees about v: every axis keeps
    // its component along v and turns its perpendicular part.
    const Vec3* a0 = &plain.body.axis_x;
    const Vec3* a1 = &turned.body.axis_x;
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(Vec3_dot(a0[k], v), Vec3_dot(a1[k], v), 1e-5f);
      // Subtracting the component along v leaves the part that the quarter turn acts on.
      const Vec3 p0 = Vec3_sub(a0[k], Vec3_scale(v, Vec3_dot(a0[k], v)));
      const Vec3 p1 = Vec3_sub(a1[k], Vec3_scale(v, Vec3_dot(a1[k], v)));
      EXPECT_NEAR(Vec3_dot(p0, p1), 0.0f, 1e-5f);
      // A zero dot product would accept a turn either way; the cross product fixes the sense. With
      // v = +y, a part along +z must end along +x.
      ExpectNear3(Vec3_cross(v, p0), p1, 1e-5f, "quarter turn");
    }
  }
}

// Area of the 2D convex hull of points (brute-force monotone chain).
double ShadowArea(std::vector<std::pair<double, double>> p) {
  // Sorting by first, then second coordinate is what lets each chain be built in one sweep. The
  // list must not be empty; one or two points give area 0.
  std::sort(p.begin(), p.end());
  std::vector<std::pair<double, double>> h(2 * p.size());
  // Positive when o, a, b turn left. Popping on zero as well drops collinear and repeated points.
  auto cross = [](auto o, auto a, auto b) {
    return (a.first - o.first) * (b.second - o.second) - (a.second - o.second) * (b.first - o.first);
  };
  size_t k = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
    h[k++] = p[i];
  }
  // Walks back from the next-to-last point, since the last one already ends the lower chain. The
  // limit t keeps this sweep from popping lower-chain points.
  for (size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && cross(h[k - 2], h[k - 1], p[i - 1]) <= 0) --k;
    h[k++] = p[i - 1];
  }
  double a = 0;
  // The upper chain ends by adding the first point again, so the sum needs no wrap-around term. A
  // unit square gives 0 + 1 + 1 + 0 = 2, halved to 1.
  for (size_t i = 0; i + 1 < k; ++i) a += h[i].first * h[i + 1].second - h[i + 1].first * h[i].second;
  return std::fabs(a) / 2;
}

TEST(SettleBodies, ProjectedAreas) {
  const StackHull cube = HullOf(test::UnitCubeCorners());
  PosedBody pb(&cube, Vec3{0, 0, 0}, Vec3{1, 1, 1}, Vec3{5, 5, 5});
  // The shadow belongs to the whole body and must come out the same whichever face is asked for.
  // Top and bottom both count as +1, while side faces are seen edge-on and give 0.
  for (int p = 0; p < cube.plane_count; ++p) {
    float shadow, face;
    StackBody_projected_areas(&pb.body, Vec3{0, 1, 0}, p, &shadow, &face);
    EXPECT_NEAR(shadow, 1.0f, 1e-6f);
    EXPECT_NEAR(face, std::fabs(cube.planes[p].normal.y) > 0.5f ? 1.0f : 0.0f, 1e-6f) << p;
  }
  // Random convex bodies: the shadow is the area of the projected vertices'
  // hull; each face's projection is its world area times |cos|.
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> ang(-180.0f, 180.0f), sc(0.3f, 3.0f);
  std::normal_distribution<float> g;
  for (int t = 0; t < 40; ++t) {
    const StackHull h = HullOf(test::BallPoints(rng, 20, Vec3{0, 0, 0}, 1.0f));
    PosedBody b(&h, Vec3{ang(rng), ang(rng), ang(rng)}, Vec3{sc(rng), sc(rng), sc(rng)}, Vec3{1, 2, 3});
    const Vec3 dir = Vec3_normalize(Vec3{g(rng), g(rng), g(rng)});
    Vec3 t1, t2;
    // The tangents are orthonormal, so flattening onto them keeps areas true to scale. Their order
    // does not matter because ShadowArea drops the sign.
    StackSolve_tangent_basis(dir, &t1, &t2);
    std::vector<std::pair<double, double>> flat;
    for (int k = 0; k < h.vertex_count; ++k) flat.push_back({Vec3_dot(t1, b.world[k]), Vec3_dot(t2, b.world[k])});
    const double want = ShadowArea(flat);
    float shadow, face;
    StackBody_projected_areas(&b.body, dir, 0, &shadow, &face);
    EXPECT_NEAR(shadow, want, 1e-4 * want) << t;
    // Face 0's projected area: the 2D hull of its own vertices.
    std::vector<std::pair<double, double>> f0;
    for (int k = 0; k < h.vertex_count; ++k)
      if ((h.planes[0].vertex_mask >> k) & 1u) f0.push_back({Vec3_dot(t1, b.world[k]), Vec3_dot(t2, b.world[k])});
    const double want_face = ShadowArea(f0);
    // The tolerance scales with the whole shadow, plus a small constant, because a face seen
    // nearly edge-on has an area close to zero.
    EXPECT_NEAR(face, want_face, 1e-4 * want + 1e-6) << t;
  }
}

// A run context over an instance set whose objects share one hull table,
// set up the way the driver does it (hull and world pointers first).
struct InitRun {
  // The context and the bodies hold raw pointers into these members, so an InitRun must stay where
  // it was built and its vectors must not be resized after construction.
  Instancing inst{};
  Geometry geom{};
  StackSolve s{};
  std::vector<StackHull> hulls;
  std::vector<uint32_t> hull_of;
  std::vector<StackBody> bodies;
  std::vector<Vec3> block;
  std::vector<Bounds> boxes;

  InitRun(uint64_t n, uint32_t seed, bool with_table) {
    Instancing_init(&inst);
    Geometry_init(&geom);
    std::mt19937 rng(seed);
    for (const Vec3& p : test::BallPoints(rng, 40, Vec3{0, 0.3f, 0}, 1.0f)) VectorArray_push(&geom.positions, p);
    // Slots 0 and 2 share one geometry and slot 1 has none, so both a shared hull and an object
    // without a hull occur.
    ObjectPair objs[3] = {{test::FakeId(1), &geom}, {test::FakeId(2), nullptr}, {test::FakeId(3), &geom}};
    EXPECT_TRUE(Instancing_resize(&inst, n));
    EXPECT_TRUE(Instancing_set_object_table(&inst, objs, 3));
    std::uniform_real_distribution<float> u(-50.0f, 50.0f), ang(-180.0f, 180.0f), sc(0.5f, 2.0f);
    for (uint64_t i = 0; i < n; ++i) {
      VectorArray_set(&inst.points.positions, i, Vec3{u(rng), u(rng), u(rng)});
      VectorArray_set(&inst.points.rotations, i, Vec3{ang(rng), ang(rng), ang(rng)});
      Vec3 k{sc(rng), sc(rng), sc(rng)};
      // Hits instances 5, 22, 39 and so on. Instance 5 has source 0, so it is given a hull pointer
      // below although its flat scale must turn it into a box body.
      if (i % 17 == 5) k.y = 0.0f;  // degenerate: a box body
      VectorArray_set(&inst.points.scales, i, k);
      inst.source_index.data[i] = static_cast<int32_t>(i % 4) - 1;  // -1, 0, 1, 2
    }
    hulls.resize(3);
    hull_of = {0, kStackNoHull, 0};
    EXPECT_TRUE(StackSolve_build_prototype_hull(&geom, &hulls[0]));
    bodies.assign(n, StackBody{});
    // The vertices are counted first so that the block gets its final size before any body points
    // into it; growing it later would leave those pointers dangling.
    uint64_t total = 0;
    for (uint64_t i = 0; i < n; ++i) {
      const int32_t src = inst.source_index.data[i];
      if (src >= 0 && hull_of[src] != kStackNoHull) total += hulls[hull_of[src]].vertex_count;
    }
    block.assign(total ? total : 1, Vec3{0, 0, 0});
    total = 0;
    // The skip rule must match the counting pass, or the slices would overrun the block. Instance
    // 1 gets the slice at offset 0, instance 3 the one right after it.
    for (uint64_t i = 0; i < n; ++i) {
      const int32_t src = inst.source_index.data[i];
      if (src < 0 || hull_of[src] == kStackNoHull) continue;
      bodies[i].hull = &hulls[hull_of[src]];
      bodies[i].world = block.data() + total;
      total += bodies[i].hull->vertex_count;
    }
    s.instancing = &inst;
    s.hulls = hulls.data();
    s.hull_of_object = hull_of.data();
    s.bodies = bodies.data();
    s.hull_slots = 3;
    VectorArray_init(&s.centres);
    EXPECT_TRUE(VectorArray_zeros(&s.centres, n + 2));
    // Run with and without the table, so that both ways of getting at an object's box are
    // exercised.
    if (with_table) {
      boxes.resize(3);
      Instancing_object_bounds_table(&inst, boxes.data());
      s.object_bounds = boxes.data();
    }
  }
  ~InitRun() {
    // The vectors free themselves. The geometry sits in two object slots but is owned here, so it
    // is freed once.
    VectorArray_free(&s.centres);
    Instancing_free(&inst);
    Geometry_free(&geom);
  }
  void Run() { Parallel_for(0, inst.points.count, kStackInitGrain, StackSolve_init_bodies, &s); }
};

TEST(SettleBodies, InitialisationPlacesHullsAndBoxBodies) {
  for (bool table : {false, true}) {
    InitRun r(300, 2, table);
    r.Run();
    for (uint64_t i = 0; i < 300; ++i) {
      const StackBody& b = r.bodies[i];
      const Vec3 scale = VectorArray_get(&r.inst.points.scales, i);
      const int32_t src = r.inst.source_index.data[i];
      // Source -1 names no object and slot 1 has no hull, so these become box bodies, as do flat
      // instances whose slot does have one.
      const bool has_hull = (src == 0 || src == 2) && scale.y != 0.0f;
      ASSERT_EQ(b.hull != nullptr, has_hull) << i;
      ExpectNear3(b.centre, VectorArray_get(&r.s.centres, i), 0, "centres element");
      ExpectNear3(b.position, VectorArray_get(&r.inst.points.positions, i), 0, "position");
      if (has_hull) {
        // The reference body is posed from the same instance values, and the comparison is exact:
        // the initialisation and PosedBody must agree to the last bit apart from the sign of zero.
        PosedBody want(b.hull, VectorArray_get(&r.inst.points.rotations, i), scale,
                       VectorArray_get(&r.inst.points.positions, i));
        for (int k = 0; k < b.hull->vertex_count; ++k) ExpectNear3(b.world[k], want.world[k], 0, "world");
        ExpectNear3(b.centre, want.body.centre, 0, "centre");
      } else {
        Bounds box;
        // Must succeed for box bodies of each kind, including instances with no object.
        ASSERT_TRUE(Instancing_instance_bounds(&r.inst, i, &box));
        ExpectNear3(b.bounds_min, box.min, 1e-4f, "box min");
        ExpectNear3(b.bounds_max, box.max, 1e-4f, "box max");
        ExpectNear3(b.centre, Vec3_scale(Vec3_add(box.min, box.max), 0.5f), 1e-4f, "box centre");
      }
    }
  }
}

TEST(SettleBodies, InitialisationWorkerCountGivesTheSameBodies) {
  auto run = [](int serial) {
    // Each call builds a fresh fixture from the same seed, so the two runs differ only in the
    // serial setting, which is put back afterwards for later tests.
    InitRun r(5000, 8, true);
    const int32_t old = Parallel_set_serial(serial);
    r.Run();
    Parallel_set_serial(old);
    std::vector<float> out;
    for (uint64_t i = 0; i < 5000; ++i) {
      const StackBody& b = r.bodies[i];
      // Reads eight consecutive Vec3 fields, 24 floats, from axis_x on; reordering the body's
      // fields changes what is compared. Pointers differ between runs, so the hull goes in only as
      // a flag.
      const float* f = &b.axis_x.x;
      out.insert(out.end(), f, f + 3 * 8);
      out.push_back(b.hull ? 1.0f : 0.0f);
    }
    for (const Vec3& v : r.block) out.insert(out.end(), {v.x, v.y, v.z});
    out.insert(out.end(), r.s.centres.x.data, r.s.centres.x.data + 5000);
    return out;
  };
  const auto a = run(1), b = run(0);
  ASSERT_EQ(a.size(), b.size());
  // Bytes are compared instead of values, so a last-bit difference or a changed zero sign between
  // serial and parallel runs counts as a failure.
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

TEST(SettleBodies, InsertFilesNewestFirstByCentre) {
  InitRun r(40, 3, true);
  // The bodies and centres must be filled before the grid is laid over them and the bodies are
  // filed.
  r.Run();
  // A grid over the centres with the driver's corner points.
  const float cell[3] = {10.0f, 10.0f, 10.0f};
  ASSERT_TRUE(Instancing_grid_init(&r.s.grid, &r.s.centres, cell, 1));
  // Bodies go in by rising index and each becomes the head of its cell's list, so inserting 3, 7,
  // 12 into one cell reads back as 12, 7, 3.
  for (uint32_t i = 0; i < 40; ++i) StackSolve_insert_body(&r.s, i);
  std::vector<int> seen(40, 0);
  for (uint64_t c = 0; c < r.s.grid.cell_total; ++c) {
    // The end-of-list value doubles as "no previous entry", so the order check skips the first
    // body of each cell.
    uint32_t last = kInstanceGridNone;
    for (uint32_t j = r.s.grid.heads[c]; j != kInstanceGridNone; j = r.s.grid.next[j]) {
      const Vec3 p = r.bodies[j].centre;
      EXPECT_EQ(Instancing_grid_cell_of(&r.s.grid, p.x, p.y, p.z), c);
      if (last != kInstanceGridNone) {
        EXPECT_LT(j, last);  // newest (highest) first
      }
      last = j;
      ++seen[j];
    }
  }
  // Exactly one visit each: 0 would be a lost body, 2 one that was filed twice.
  for (int k : seen) EXPECT_EQ(k, 1);
  // The fixture's destructor does not release the grid, so the test that created it does.
  Instancing_grid_free(&r.s.grid);
}

}  // namespace
}  // namespace brim
