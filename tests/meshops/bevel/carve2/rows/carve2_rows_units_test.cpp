// The small operations of the rows path on hand-built states: the ear
// clipping against the shoelace area, the band Delaunay flips, the
// profile mapping against the superellipse, the tidy (caps, needles), the
// concave split and the validation.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "carve2_rows_fixture.h"
#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_debug.h"
#include "meshops/bevel/carve2/carve2_displace.h"
#include "meshops/bevel/carve2/carve2_finish.h"
#include "meshops/bevel/carve2/carve2_geometry.h"
#include "meshops/bevel/carve2/carve2_polygon.h"
#include "runtime/os/os.h"
#include "support/random.h"

namespace brim::test {
namespace {

// Drives single steps of the carve on small meshes and states filled in by hand, then compares the
// faces, points or messages they leave with values worked out from geometry. Most tests open a
// Carve2Scope, add vertices and then the faces that refer to them, set just the state fields the
// step reads and call it once. Steps that ask whether an edge is selected need selected_map
// initialized first. ProfileState does this setup for the mapping of points onto the profile, and
// DupMesh supplies one faulty mesh to the message tests, which run only under their environment
// switches.
constexpr double kPi = 3.14159265358979323846;

// Copies the list into a heap array for the state's raw pointer fields. The storage is not
// constructed first, so T has to be a plain type such as the integers and doubles used here.
template <class T>
T* HeapArray(std::initializer_list<T> v) {
  T* p = static_cast<T*>(Heap_alloc_array(v.size(), sizeof(T)));
  std::copy(v.begin(), v.end(), p);
  return p;
}

// ---------------------------------------------------------------- triangulation

TEST(Carve2Triangulate, RandomSimplePolygonsGiveNMinusTwoTrianglesCoveringTheShoelaceArea) {
  Rng rng(140);
  uint32_t tested = 0;
  // round counts attempts and tested the polygons accepted, so rejected angle sets do not reduce
  // the 10000. The fixed seed makes a round number in a failure message repeatable.
  for (int round = 0; tested < 10000; ++round) {
    const uint32_t n = 4 + rng.below(20);
    // A star-shaped polygon about the origin (simple), in a random plane.
    std::vector<double> angle(n);
    for (auto& a : angle) a = rng.uniform_double(0, 2 * kPi);
    std::sort(angle.begin(), angle.end());
    bool distinct = true;
    // The lower limit keeps neighbouring corners from falling on nearly the same ray, the upper
    // one keeps the origin strictly inside. The gap from the last angle back to the first is
    // tested separately below.
    for (uint32_t i = 0; i + 1 < n; ++i) distinct &= angle[i + 1] - angle[i] > 1e-3 && angle[i + 1] - angle[i] < kPi - 0.05;
    // Every gap below pi keeps the origin inside: simple and counter-clockwise.
    if (!distinct || angle[0] + 2 * kPi - angle[n - 1] > kPi - 0.05) continue;
    ++tested;
    const Carve2Vec nrm = Carve2V_unit({rng.uniform_double(-1, 1), rng.uniform_double(-1, 1), rng.uniform_double(-1, 1)});
    // Picks an axis well away from the normal so that the cross product cannot vanish. If |nrm.x|
    // is at least 0.5, |nrm.y| is at most 0.866, and the product with the y axis is at least 0.5
    // long.
    const Carve2Vec e = std::fabs(nrm.x) < 0.5 ? Carve2Vec{1, 0, 0} : Carve2Vec{0, 1, 0};
    // With v = nrm x u the three vectors are right-handed, so a polygon that is counter-clockwise
    // in (x, y) is counter-clockwise about nrm as well.
    const Carve2Vec u = Carve2V_unit(Carve2V_cross(nrm, e)), v = Carve2V_cross(nrm, u);
    Carve2Mesh m{};
    std::vector<double> x(n), y(n);
    std::vector<uint32_t> ids(n);
    for (uint32_t i = 0; i < n; ++i) {
      const double r = rng.uniform_double(0.2, 1.0);
      x[i] = r * std::cos(angle[i]);
      y[i] = r * std::sin(angle[i]);
      // The shift along the normal keeps the plane away from the origin, so code that assumed a
      // plane through it would show up.
      const Carve2Vec p = u * x[i] + v * y[i] + nrm * 0.3;
      ids[i] = Carve2Mesh_add_vertex(&m, p.x, p.y, p.z);
    }
    // Shoelace over the plane coordinates.
    long double shoelace = 0;
    for (uint32_t i = 0; i < n; ++i) shoelace += (long double)x[i] * y[(i + 1) % n] - (long double)x[(i + 1) % n] * y[i];
    const double area = static_cast<double>(shoelace / 2);
    std::vector<uint32_t> tri(3 * n);
    // The normal is passed with length 5 on purpose: the result may depend on its direction but
    // not on its length.
    ASSERT_EQ(Carve2Mesh_triangulate_face(&m, ids.data(), n, nrm * 5.0, tri.data()), n - 2) << round;
    double sum = 0;
    for (uint32_t t = 0; t < n - 2; ++t) {
      const uint32_t a = tri[3 * t], b = tri[3 * t + 1], c = tri[3 * t + 2];
      ASSERT_TRUE(a < n && b < n && c < n && a != b && b != c && a != c);
      const double signed2 = (x[b] - x[a]) * (y[c] - y[a]) - (y[b] - y[a]) * (x[c] - x[a]);
      // Needed besides the sum: a triangle turned over counts negative and could cancel an overlap
      // elsewhere. With none negative and the sum equal to the polygon's area, the cover is
      // complete and single.
      EXPECT_GE(signed2, -1e-12) << "a triangle turned against the polygon, round " << round;
      sum += signed2 / 2;
    }
    EXPECT_NEAR(sum, area, 1e-9 * (1 + area)) << round;
    EXPECT_NEAR(Carve2Mesh_polygon_area(&m, ids.data(), n), area, 1e-9 * (1 + area)) << round;
    Carve2Mesh_free(&m);
  }
}

TEST(Carve2Triangulate, SmallCountsAndTheEmptyPolygon) {
  Carve2Mesh m{};
  // The comparisons give the corners (0,0), (1,0) and (0,1), a right triangle of area 0.5.
  for (int i = 0; i < 3; ++i) Carve2Mesh_add_vertex(&m, i == 1, i == 2, 0);
  const uint32_t ids[3] = {0, 1, 2};
  uint32_t tri[3] = {9, 9, 9};
  EXPECT_EQ(Carve2Mesh_triangulate_face(&m, ids, 2, {0, 0, 1}, tri), 0u);
  EXPECT_EQ(Carve2Mesh_triangulate_face(&m, ids, 3, {0, 0, 1}, tri), 1u);
  // Packs the three indices into one number: 0, 1, 2 gives 0 + 10 + 2 = 12, so the corners must
  // come back in their given order.
  EXPECT_EQ(tri[0] * 100 + tri[1] * 10 + tri[2], 12u);
  EXPECT_EQ(Carve2Mesh_polygon_area(&m, ids, 0), 0.0);
  EXPECT_DOUBLE_EQ(Carve2Mesh_polygon_area(&m, ids, 3), 0.5);
  Carve2Mesh_free(&m);
}

// ---------------------------------------------------------------- band flips

struct FlipCase {
  const char* name;
  double d_y;          // the far corner of the twin at (1, d_y, 0), tilted by tilt_deg about the x axis
  double tilt_deg;
  double ab_value;     // the values of a and b (h and d stay at 0.5)
  uint32_t segments;
  bool selected;
  bool other_sheet;
  bool diagonal_elsewhere;
  bool flips;
};

// The angle at h is 151.93 degrees. A twin corner at y = -4 adds 28.07 for exactly 180, one at
// -3.99 adds 28.14 and tips the sum over. The mapping test below turns a value v on one side into
// the profile parameter (1 - v) / 2: 1/3 gives 1/3, a row of three segments, so that edge stays,
// while 0.4 gives 0.3 and 0.5 with two segments gives 0.25, neither on a row. The value 1 is the
// border of the band.
TEST(Carve2BandFlips, TheCases) {
  // h = (1, 0.25): h and (1, -4) lie on one circle through a and b, so the
  // angle sum is exactly pi there.
  const FlipCase cases[] = {
      {"above pi", -3.99, 0, 0.5, 2, false, false, false, true},
      {"exactly pi", -4.0, 0, 0.5, 2, false, false, false, false},
      {"cut line", -3.99, 0, 1.0, 2, false, false, false, false},
      {"row line 1/3", -3.99, 0, 1.0 / 3, 3, false, false, false, false},
      {"off the rows", -3.99, 0, 0.4, 3, false, false, false, true},
      {"selected", -3.99, 0, 0.5, 2, true, false, false, false},
      {"sheets", -3.99, 0, 0.5, 2, false, true, false, false},
      {"0.3 degrees apart", -3.99, 0.3, 0.5, 2, false, false, false, false},
      {"0.2 degrees apart", -3.99, 0.2, 0.5, 2, false, false, false, true},
      {"existing diagonal", -3.99, 0, 0.5, 2, false, false, true, false},
  };
  for (const FlipCase& k : cases) {
    Carve2Scope sc;
    Carve2Mesh* m = &sc.s.mesh;
    const double t = k.tilt_deg * kPi / 180;
    Carve2Fixture_add_vertices(m, {{0, 0, 0}, {2, 0, 0}, {1, 0.25f, 0}});
    // Turns d about the x axis, which holds the shared edge a-b, so only the angle between the two
    // faces changes and the shape of the twin stays the same.
    Carve2Mesh_add_vertex(m, 1, k.d_y * std::cos(t), k.d_y * std::sin(t));
    Carve2Mesh_add_vertex(m, 1, 0, 5);
    // The two faces get different sources, 7 and 8, so that a corner handed from one to the other
    // can be recognized after the flip.
    const uint32_t f = Carve2Mesh_add_face(m, std::vector<uint32_t>{0, 1, 2}.data(), 3, 7, nullptr, 0, kCarve2Kept);
    const uint32_t e = Carve2Mesh_add_face(m, std::vector<uint32_t>{1, 0, 3}.data(), 3, 8, nullptr,
                                           k.other_sheet ? 1 : 0, kCarve2Kept);
    // This face already has the edge 3-2, the one a flip would create; flipping anyway would put
    // more than two faces on it.
    if (k.diagonal_elsewhere) Carve2Fixture_add_face(m, {3, 2, 4});
    ASSERT_TRUE(Carve2KeyMap_init(&sc.s.selected_map, 4));
    if (k.selected) Carve2KeyMap_insert(&sc.s.selected_map, Carve2_edge_key(0, 1), 0);
    sc.s.segments = k.segments;
    const double values[5] = {k.ab_value, k.ab_value, 0.5, 0.5, 2};
    const uint32_t flips = Carve2_band_flips(&sc.s, values);
    EXPECT_EQ(flips, k.flips ? 1u : 0u) << k.name;
    const uint32_t* fv = m->corner_vertices + m->face_offsets[f];
    const uint32_t* ev = m->corner_vertices + m->face_offsets[e];
    if (k.flips) {
      // In f the corner b gives way to d, and e becomes (d, b, h). Both keep the winding they had,
      // and each still starts at the same offset in the corner arrays.
      EXPECT_EQ((std::vector<uint32_t>{fv[0], fv[1], fv[2]}), (std::vector<uint32_t>{0, 3, 2})) << k.name;
      EXPECT_EQ((std::vector<uint32_t>{ev[0], ev[1], ev[2]}), (std::vector<uint32_t>{3, 1, 2})) << k.name;
      EXPECT_EQ(m->corner_sources[m->face_offsets[f] + 1], 8) << "d keeps its source in e";
    } else {
      EXPECT_EQ((std::vector<uint32_t>{fv[0], fv[1], fv[2]}), (std::vector<uint32_t>{0, 1, 2})) << k.name;
    }
  }
}

TEST(Carve2BandFlips, HelpersOnKnownTriangles) {
  // The best possible shape scores sqrt(3) / 2 = 0.866, not 1, which matters to whoever sets a
  // threshold on this measure. Triangles without extent and angles with an arm of zero length must
  // give 0 and not NaN.
  EXPECT_NEAR(Carve2_triangle_quality({0, 0, 0}, {1, 0, 0}, {0.5, std::sqrt(3.0) / 2, 0}), std::sqrt(3.0) / 2, 1e-15);
  EXPECT_EQ(Carve2_triangle_quality({1, 1, 1}, {1, 1, 1}, {1, 1, 1}), 0.0);
  EXPECT_NEAR(Carve2_angle_at({0, 0, 0}, {1, 0, 0}, {0, 2, 0}), kPi / 2, 1e-15);
  EXPECT_EQ(Carve2_angle_at({0, 0, 0}, {0, 0, 0}, {0, 2, 0}), 0.0);
}

// ---------------------------------------------------------------- profile mapping

// One selected edge from (0,0,0) to (0,0,1); side A runs along +x, side B
// along +y, the offset is w at both ends.
struct ProfileState {
  Carve2Scope sc;
  std::vector<double> frames;
  double w = 0.1;
  explicit ProfileState(uint32_t segments, float profile, int32_t lo_degree = 1, Carve2Vec side_b = {0, 1, 0}) {
    Carve2State& s = sc.s;
    Carve2Fixture_add_vertices(&s.mesh, {{0, 0, 0}, {0, 0, 1}});
    s.selected_count = 1;
    s.selected_lo = HeapArray<uint32_t>({0});
    s.selected_hi = HeapArray<uint32_t>({1});
    s.vertex_offset = HeapArray<double>({w, w});
    s.vertex_degree = HeapArray<int32_t>({lo_degree, 1});
    s.vertex_offset_count = 2;
    s.segments = segments;
    s.profile_exponent = BevelProfile_exponent(profile);
    BevelProfile_sample(static_cast<int32_t>(segments), s.profile_exponent, s.profile_u, s.profile_v);
    // Nine numbers for each end of the edge: the tangent, the direction of side A, then that of
    // side B. Both ends are alike, so the move of a point does not depend on where along the edge
    // it lies.
    for (int end = 0; end < 2; ++end)
      for (double d : {0.0, 0.0, 1.0, 1.0, 0.0, 0.0, side_b.x, side_b.y, side_b.z}) frames.push_back(d);
  }
  // Sends p through edge 0. A side of 0 means the point lies on side A, 1 on side B and 2 between
  // them; the result is 0 when the edge cannot move the point and 1 otherwise.
  int32_t map(Carve2Vec p, int32_t side, Carve2Vec* out) {
    const double in[3] = {p.x, p.y, p.z};
    double o[3];
    const int32_t r = Carve2_displace_point(&sc.s, sc.s.mesh.positions, frames.data(), 0, in, side, o);
    *out = {o[0], o[1], o[2]};
    return r;
  }
};

// Where q falls along the polyline of the profile samples: segment index
// plus fraction (n * s for a point made at parameter s).
double PolylineParameter(const Carve2State& s, Carve2Vec K, Carve2Vec U, Carve2Vec V, Carve2Vec PA, Carve2Vec PB,
                         Carve2Vec q) {
  const uint32_t n = s.segments;
  double best = 1e300, at = -1;
  for (uint32_t i = 0; i < n; ++i) {
    // The two ends are PA and PB themselves rather than computed samples, so rounding in the table
    // cannot shift them.
    auto sample = [&](uint32_t k) { return k == 0 ? PA : k == n ? PB : K + U * s.profile_u[k] + V * s.profile_v[k]; };
    const Carve2Vec a = sample(i), b = sample(i + 1);
    const double len2 = Carve2V_dot(b - a, b - a);
    double f = len2 > 0 ? Carve2V_dot(q - a, b - a) / len2 : 0;
    // Clamped to the segment, so that a point beyond one end is measured to that end. At a joint
    // both segments give the same parameter, i + 1, whichever is kept.
    f = f < 0 ? 0 : (f > 1 ? 1 : f);
    const double d = Carve2V_length(a + (b - a) * f - q);
    if (d < best) {
      best = d;
      at = i + f;
    }
  }
  // A point that is not on the polyline gives -1, which cannot match an expected parameter, so the
  // comparison also proves that the point is on the profile.
  return best < 1e-12 ? at : -1;
}

TEST(Carve2ProfileMapping, TableOfBandCoordinates) {
  struct Row {
    double alpha, beta;
    int32_t side;
    double s;  // expected profile parameter
  };
  // On side A s = (1 - alpha) / 2, on side B s = (1 + beta) / 2, so the edge itself is at 0.5.
  // Between the sides, with alpha the larger, s = 0.5 (1 - alpha) / (1 - beta): 0.5 * 0.7 / 0.8 =
  // 0.4375. The last row is its mirror image, 0.5625.
  const Row rows[] = {{0.5, 0, 0, 0.25}, {0.9, 0, 0, 0.05}, {0, 0, 0, 0.5},     {0, 0.5, 1, 0.75},
                      {0, 0.2, 1, 0.6},  {0.3, 0.2, 2, 0.4375}, {0.2, 0.3, 2, 1 - 0.5 * 0.7 / 0.8}};
  for (uint32_t segments : {3u, 4u, 6u}) {
    ProfileState ps(segments, 0.5f);
    const Carve2Vec Q{0, 0, 0.5}, a{1, 0, 0}, b{0, 1, 0};
    // K is the corner opposite Q in the parallelogram on PA and PB, here (0.1, 0.1, 0.5). From it
    // PA = K + V, PB = K + U and Q = K + U + V, so the profile runs from (0, 1) to (1, 0) in these
    // coordinates.
    const Carve2Vec PA = Q + a * ps.w, PB = Q + b * ps.w, K = PA + PB - Q, U = Q - PA, V = Q - PB;
    for (const Row& r : rows) {
      const Carve2Vec P = Q + a * (ps.w * r.alpha) + b * (ps.w * r.beta);
      Carve2Vec out;
      ASSERT_EQ(ps.map(P, r.side, &out), 1);
      // R = K + (1 - min(alpha, beta)) (q - K): undo the pull to find q.
      const double keep = 1 - std::fmin(r.alpha, r.beta);
      const Carve2Vec q = K + (out - K) * (1 / keep);
      EXPECT_NEAR(PolylineParameter(ps.sc.s, K, U, V, PA, PB, q), segments * r.s, 1e-9)
          << r.alpha << " " << r.beta << " side " << r.side << " segments " << segments;
    }
  }
}

TEST(Carve2ProfileMapping, SamplePointsLieOnTheSuperellipse) {
  for (float profile : {0.5f, 0.35f, 0.8f}) {
    for (uint32_t n : {2u, 3u, 5u, 8u}) {
      ProfileState ps(n, profile);
      const double e = ps.sc.s.profile_exponent;
      // The sides are neither equally long nor perpendicular, so the mapping has to hold in a
      // skewed frame, not just in a square one.
      const Carve2Vec Q{0.2, -0.1, 0.4}, PA{0.5, 0, 0.4}, PB{0.1, 0.6, 0.4};
      const Carve2Vec K = PA + PB - Q, U = Q - PA, V = Q - PB;
      for (uint32_t k = 0; k <= n; ++k) {
        // s = k / n hits the samples exactly. Points in between lie on chords and would not
        // satisfy the superellipse equation.
        const Carve2Vec p = Carve2_profile_point(&ps.sc.s, PA, Q, PB, static_cast<double>(k) / n);
        // Coordinates in the frame: p - K = x U + y V (U and V span the plane).
        const Carve2Vec d = p - K;
        const double uu = Carve2V_dot(U, U), uv = Carve2V_dot(U, V), vv = Carve2V_dot(V, V);
        // U and V are not orthogonal, so plain projections would mix the two coordinates; this
        // solves the 2 by 2 system of their dot products instead.
        const double du = Carve2V_dot(d, U), dv = Carve2V_dot(d, V), det = uu * vv - uv * uv;
        const double x = (du * vv - dv * uv) / det, y = (dv * uu - du * uv) / det;
        EXPECT_NEAR(std::pow(std::fabs(x), e) + std::pow(std::fabs(y), e), 1.0, 1e-12) << profile << " " << n << " " << k;
      }
    }
  }
}

TEST(Carve2ProfileMapping, ExponentOneOrOneSegmentIsTheStraightChamfer) {
  // Two ways to the same straight line: one segment joins PA and PB directly, whatever the
  // profile, and profile 0.25 gives x + y = 1, whose samples all lie on that line.
  for (auto [n, profile] : {std::pair{1u, 0.5f}, std::pair{4u, 0.25f}}) {
    ProfileState ps(n, profile);
    const Carve2Vec Q{0, 0, 0.5}, PA{0.1, 0, 0.5}, PB{0, 0.1, 0.5};
    for (double s : {0.0, 0.2, 0.5, 0.9, 1.0}) {
      const Carve2Vec p = Carve2_profile_point(&ps.sc.s, PA, Q, PB, s);
      const Carve2Vec want = PA + (PB - PA) * s;
      EXPECT_NEAR(Carve2V_length(p - want), 0, 1e-15) << n << " " << profile << " " << s;
    }
  }
}

TEST(Carve2ProfileMapping, BeyondTheBandFadeParallelSidesAndZeroOffset) {
  ProfileState ps(3, 0.5f);
  Carve2Vec out;
  ASSERT_EQ(ps.map({0.1, 0, 0.5}, 0, &out), 1);  // alpha = 1
  EXPECT_EQ(Carve2V_length(out - Carve2Vec{0.1, 0, 0.5}), 0.0);
  // On the edge itself at the middle, and past the degree-1 lo end by half
  // the offset: the move fades to half.
  Carve2Vec mid, past;
  ASSERT_EQ(ps.map({0, 0, 0.5}, 0, &mid), 1);
  // The point is 0.05 past the end with an offset of 0.1, so 1 - 0.5 of the move remains.
  ASSERT_EQ(ps.map({0, 0, -0.05}, 0, &past), 1);
  const Carve2Vec full = mid - Carve2Vec{0, 0, 0.5};
  EXPECT_NEAR(Carve2V_length(past - Carve2Vec{0, 0, -0.05} - full * 0.5), 0, 1e-12);
  ASSERT_EQ(ps.map({0, 0, -0.2}, 0, &past), 1);
  EXPECT_NEAR(Carve2V_length(past - Carve2Vec{0, 0, -0.2}), 0, 1e-15) << "w or more past the end";
  // Here two selected edges meet at the lo end, so the chain goes on and the same point gets the
  // full move.
  ProfileState chain(3, 0.5f, 2);
  ASSERT_EQ(chain.map({0, 0, -0.05}, 0, &past), 1);
  EXPECT_NEAR(Carve2V_length(past - Carve2Vec{0, 0, -0.05} - full), 0, 1e-12) << "no fade past a degree-2 end";
  // With both sides along +x, PA and PB coincide and there is no profile between them, so the
  // point is refused.
  ProfileState flat(3, 0.5f, 1, {1, 0, 0});
  EXPECT_EQ(flat.map({0.05, 0, 0.5}, 0, &out), 0);
  ProfileState zero(3, 0.5f);
  zero.sc.s.vertex_offset[0] = zero.sc.s.vertex_offset[1] = 0;
  EXPECT_EQ(zero.map({0.05, 0, 0.5}, 0, &out), 0);
}

// ---------------------------------------------------------------- tidy

TEST(Carve2Tidy, CapFlipNeedsOneAndAHalfTimesBetterAndNormalsWithin0_94) {
  struct Case {
    const char* name;
    Carve2Vec j, m;
    bool selected;
    uint8_t state;
    bool flips;
  };
  // The normals of the bent pair differ by 25 degrees, cosine 0.906, which is below the limit of
  // 0.94 (about 20 degrees).
  const double s25 = std::sin(25 * kPi / 180), c25 = std::cos(25 * kPi / 180);
  const Case cases[] = {
      {"flat pair", {1, 0.05, 0}, {1, -0.05, 0}, false, kCarve2Kept, true},
      {"bent 25 degrees", {1, 0.05, 0}, {1, -0.05 * c25, -0.05 * s25}, false, kCarve2Kept, false},
      {"not 1.5 times better", {1.9, 0.05, 0}, {0.1, -0.05, 0}, false, kCarve2Kept, false},
      {"selected, kept", {1, 0.05, 0}, {1, -0.05, 0}, true, kCarve2Kept, false},
      {"selected, generated", {1, 0.05, 0}, {1, -0.05, 0}, true, kCarve2Generated, true},
  };
  // All triangles here have the same area before and after the flip, so the longest side decides.
  // In the flat pair it falls from 2 to about 1. In the third case it falls only to 1.9, too small
  // a gain. A selected edge stays while its faces are kept ones, but may go between generated
  // ones.
  for (const Case& k : cases) {
    Carve2Scope sc;
    Carve2Mesh* m = &sc.s.mesh;
    Carve2Mesh_add_vertex(m, 0, 0, 0);
    Carve2Mesh_add_vertex(m, 2, 0, 0);
    Carve2Mesh_add_vertex(m, k.j.x, k.j.y, k.j.z);
    Carve2Mesh_add_vertex(m, k.m.x, k.m.y, k.m.z);
    Carve2Fixture_add_face(m, {0, 1, 2}, k.state);
    Carve2Fixture_add_face(m, {1, 0, 3}, k.state);
    ASSERT_TRUE(Carve2KeyMap_init(&sc.s.selected_map, 4));
    if (k.selected) Carve2KeyMap_insert(&sc.s.selected_map, Carve2_edge_key(0, 1), 0);
    EXPECT_EQ(Carve2_flip_caps(&sc.s), k.flips ? 1u : 0u) << k.name;
    if (k.flips) {
      EXPECT_EQ(sc.faces(k.state), (FaceList{{0, 3, 2}, {3, 1, 2}})) << k.name;
    }
  }
}

// A square split around two close vertices c (4) and t (5): the edge c-t is
// the short edge of two needles.
// With right_x the square's right side (points 1 and 2) moves in to that x.
void NeedleSquare(Carve2Scope* sc, double gap, float right_x = 1) {
  Carve2Mesh* m = &sc->s.mesh;
  Carve2Fixture_add_vertices(m, {{-1, -1, 0}, {right_x, -1, 0}, {right_x, 1, 0}, {-1, 1, 0}, {0, 0, 0}});
  Carve2Mesh_add_vertex(m, gap, 0, 0);
  // Vertex t has the fan on the right side and c the one on the left. The needles (2,4,5) and
  // (0,5,4) join the fans across the short edge c-t.
  for (const auto& f : FaceList{{0, 1, 5}, {5, 1, 2}, {2, 4, 5}, {2, 3, 4}, {4, 3, 0}, {0, 5, 4}})
    Carve2Fixture_add_face(m, f);
}

TEST(Carve2Tidy, NeedlesCollapseOntoTheSmallerVertexUnlessLongerThanATenthOfTheOffset) {
  {
    Carve2Scope sc;
    NeedleSquare(&sc, 0.001);
    sc.s.min_offset = 0.1;
    // The edge is 0.001 long and the limit 0.1 / 10 = 0.01, so t merges into c. The two needles
    // vanish and the faces of t take c in its place, which leaves four of six.
    EXPECT_EQ(Carve2_collapse_needles(&sc.s), 1u);
    EXPECT_EQ(sc.faces(), (FaceList{{0, 1, 4}, {4, 1, 2}, {2, 3, 4}, {4, 3, 0}}));
    double area = 0;
    for (const auto& f : sc.faces()) area += Carve2Mesh_polygon_area(&sc.s.mesh, f.data(), 3);
    EXPECT_NEAR(area, 4, 1e-12) << "the square stays covered once";
  }
  {
    Carve2Scope sc;
    NeedleSquare(&sc, 0.001);
    // Now the limit is 0.0001, below the length of the edge, and nothing may change.
    sc.s.min_offset = 0.001;
    EXPECT_EQ(Carve2_collapse_needles(&sc.s), 0u);
    EXPECT_EQ(sc.faces().size(), 6u);
  }
  {
    // Points 1 and 2 at x = 0.0005, between c (x = 0) and t (x = 0.001):
    // moving t onto c would turn the face (t, 1, 2) over.
    Carve2Scope sc;
    NeedleSquare(&sc, 0.001, 0.0005f);
    // The same offset as in the first block, so the length permits the collapse and only the face
    // that would turn over prevents it.
    sc.s.min_offset = 0.1;
    EXPECT_EQ(Carve2_collapse_needles(&sc.s), 0u);
    EXPECT_EQ(sc.faces().size(), 6u);
  }
}

TEST(Carve2Final, ConvexQuadStaysLShapedHexagonSplitsUnlessADiagonalExists) {
  const std::vector<Vec3> L = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
  {
    Carve2Scope sc;
    Carve2Fixture_add_vertices(&sc.s.mesh, L);
    Carve2Fixture_add_face(&sc.s.mesh, {0, 1, 2, 3, 4, 5});
    Carve2Fixture_add_vertices(&sc.s.mesh, {{0, 0, 1}, {2, 0, 1}, {2, 1, 1}, {1, 1, 1}});
    Carve2Fixture_add_face(&sc.s.mesh, {6, 7, 8, 9}, kCarve2Generated);  // convex, stays
    // The L has a reflex corner at (1, 1). Its six corners give four triangles, while the convex
    // quad keeps its four corners and is not counted.
    EXPECT_EQ(Carve2_split_concave(&sc.s), 1u);
    const FaceList tris = sc.faces();
    ASSERT_EQ(tris.size(), 4u);
    double area = 0;
    for (const auto& f : tris) {
      ASSERT_EQ(f.size(), 3u);
      const Carve2Vec n = Carve2V_cross(Carve2V_at(&sc.s.mesh, f[1]) - Carve2V_at(&sc.s.mesh, f[0]),
                                        Carve2V_at(&sc.s.mesh, f[2]) - Carve2V_at(&sc.s.mesh, f[0]));
      EXPECT_GT(n.z, 0);
      area += n.z / 2;
    }
    EXPECT_NEAR(area, 3, 1e-12);
    EXPECT_EQ(sc.faces(kCarve2Generated).size(), 1u);
  }
  {
    // Every diagonal the hexagon could use is an edge elsewhere already.
    Carve2Scope sc;
    Carve2Fixture_add_vertices(&sc.s.mesh, L);
    Carve2Fixture_add_face(&sc.s.mesh, {0, 1, 2, 3, 4, 5});
    // The faces (a, b, b) have no area and serve only to put the edge a-b into the mesh. Pairs two
    // or more apart are diagonals except 0-5, which is a side of the hexagon; nine remain.
    for (uint32_t a = 0; a < 6; ++a)
      for (uint32_t b = a + 2; b < 6; ++b)
        if (!(a == 0 && b == 5)) Carve2Fixture_add_face(&sc.s.mesh, {a, b, b}, kCarve2Generated);
    EXPECT_EQ(Carve2_split_concave(&sc.s), 0u);
    EXPECT_EQ(sc.faces().size(), 1u);
  }
}

// Kept triangle (0, 1, 2) beside generated (2, 1, 3); with `border`, a kept
// (2, 3, 4) closes 3-2 and puts 3 on an open border of the input.
TEST(Carve2Validate, OpenGeneratedEdgesAndRepeatedHalfEdges) {
  struct Case {
    const char* name;
    bool border, displaced, repeat;
    int32_t passes;
  };
  const Case cases[] = {{"open generated edge inside", false, false, false, 0},
                        {"along an open border", true, false, false, 1},
                        {"after a displacement", false, true, false, 1},
                        {"repeated half-edge", true, true, true, 0}};
  // Without the border, 1->3 and 3->2 have no partner, and the mesh fails. The extra kept face
  // closes 3->2, and 1->3 then joins two vertices on open kept edges, which is accepted. A
  // displacement excuses open edges too, but nothing excuses the second 0->1 in the last case.
  for (const Case& k : cases) {
    Carve2Scope sc;
    Carve2Fixture_add_vertices(&sc.s.mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 2, 0}});
    Carve2Fixture_add_face(&sc.s.mesh, {0, 1, 2});
    Carve2Fixture_add_face(&sc.s.mesh, {2, 1, 3}, kCarve2Generated);
    if (k.border) Carve2Fixture_add_face(&sc.s.mesh, {2, 3, 4});
    if (k.repeat) Carve2Fixture_add_face(&sc.s.mesh, {0, 1, 4});
    Carve2Fixture_add_face(&sc.s.mesh, {0, 2, 4}, kCarve2Eaten);  // eaten faces take no part
    sc.s.displaced = k.displaced ? 1 : 0;
    EXPECT_EQ(Carve2_validate(&sc.s), k.passes) << k.name;
  }
}

TEST(Carve2Check, DoesNothingWithDebugOff) {
  if (Carve2_debug_enabled()) GTEST_SKIP() << "debug is on in this process";
  Carve2Scope sc;
  Carve2Fixture_add_vertices(&sc.s.mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  Carve2Fixture_add_face(&sc.s.mesh, {0, 1, 2});
  // The same face twice is a defect the check reports when debug is on, so silence here comes from
  // the switch and not from a sound mesh.
  Carve2Fixture_add_face(&sc.s.mesh, {0, 1, 2});
  ::testing::internal::CaptureStderr();
  Carve2_check(&sc.s, "x", 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The messages, each in a process of its own with its switches set.
void DupMesh(Carve2Scope* sc) {
  Carve2Fixture_add_vertices(&sc->s.mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
  Carve2Fixture_add_face(&sc->s.mesh, {0, 1, 2});
  Carve2Fixture_add_face(&sc->s.mesh, {0, 1, 2});
  Carve2Fixture_add_face(&sc->s.mesh, {2, 1, 3}, kCarve2Generated);
}

TEST(Carve2RowsDebug, ValidateAndCheckLines) {
  if (!Carve2_debug_enabled() || Os_getenv("BRIM_BEVEL_CARVE2_DUPS")) GTEST_SKIP() << "runs in carve2_rows.debug";
  Carve2Scope sc;
  DupMesh(&sc);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Carve2_validate(&sc.s), 0);
  Carve2_check(&sc.s, "final", 0);
  // Doubling the first face repeats its three half-edges. Without a twin are both copies of 0->1
  // and of 2->0 and the generated 1->3 and 3->2, six in all; validate counts only the last two as
  // open.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "carve2: validate: 3 repeated half-edges, 2 open generated edges\n"
            "carve2 check [final]: 3 duplicate half-edges, 6 without twin\n");
}

TEST(Carve2RowsDups, OpenGeneratedEdgeAndDuplicateLines) {
  if (!Os_getenv("BRIM_BEVEL_CARVE2_DUPS")) GTEST_SKIP() << "runs in carve2_rows.dups";
  Carve2Scope sc;
  DupMesh(&sc);
  ::testing::internal::CaptureStderr();
  Carve2_validate(&sc.s);
  Carve2_check(&sc.s, "cut", 1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The position printed is that of the vertex where the half-edge starts: vertex 1 for 1->3,
  // vertex 3 for 3->2.
  EXPECT_NE(err.find("  open generated edge 1->3 at 1.000000 0.000000 0.000000\n"), std::string::npos) << err;
  EXPECT_NE(err.find("  open generated edge 3->2 at 1.000000 1.000000 0.000000\n"), std::string::npos) << err;
  EXPECT_NE(err.find("  dup cut: 0->1 faces 0(state 0) 1(state 0) at 0.000000 0.000000 0.000000\n"), std::string::npos)
      << err;
}

TEST(Carve2RowsTrace, FacesOfTheTracedVertex) {
  if (!Os_getenv("BRIM_BEVEL_CARVE2_TRACEV")) GTEST_SKIP() << "runs in carve2_rows.tracev";
  Carve2Scope sc;
  DupMesh(&sc);
  // Deleting the second copy leaves no repeated half-edge, and the count without a twin falls from
  // 6 to 4. The deleted face must not be listed either.
  sc.s.mesh.face_states[1] = kCarve2Deleted;
  ::testing::internal::CaptureStderr();
  Carve2_check(&sc.s, "tidy", 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "  [tidy] face 0 st 0 sheet 4294967295 src 0: 0 1 2\n"
            "  [tidy] face 2 st 3 sheet 4294967295 src 0: 2 1 3\n"
            "carve2 check [tidy]: 0 duplicate half-edges, 4 without twin\n");
}

}  // namespace
}  // namespace brim::test
