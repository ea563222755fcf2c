// Primitive detection and fits: which smooth groups become spheres,
// cylinders, cones or ellipsoids, with the fitted values against the
// shapes' closed forms.
#include <algorithm>
#include <random>

#include "remesh/decimate/decimate_shapes.h"
#include "remesh/decimate/shapes/shapes_fixtures.h"
#include "runtime/math/math.h"

namespace brim {
namespace {

using test::Mesh;
using test::P3;
using test::TriMesh;
using test::TriMesh_uv_sphere;

// ------------------------------------------------------------ eigenvector

// M = R diag(l) R^T with a random rotation R: the smallest eigenvalue's
// eigenvector is R's column of the smallest l.
void Random_rotation(std::mt19937_64& rng, double R[9]) {
  std::normal_distribution<double> g;
  double q[4];
  double n = 0;
  for (double& x : q) {
    x = g(rng);
    n += x * x;
  }
  n = std::sqrt(n);
  const double w = q[0] / n, x = q[1] / n, y = q[2] / n, z = q[3] / n;
  const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                       2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                       2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
  for (int k = 0; k < 9; ++k) R[k] = r[k];
}

TEST(SimplifyShapesEigen, SmallestEigenvectorMatchesTheConstruction) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-3, 3);
  struct Case {
    const char* name;
    double gap;  // second eigenvalue minus the smallest, 0: random spread
  };
  const Case cases[] = {{"spread", 0}, {"close pair above", 1e-6}, {"near repeat", 1e-10}, {"exact repeat", 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int trial = 0; trial < 200; ++trial) {
      double R[9];
      Random_rotation(rng, R);
      double l[3] = {u(rng), u(rng), u(rng)};
      if (c.gap > 0 || std::string(c.name) == "exact repeat") {
        l[1] = l[0] + c.gap;
        l[2] = l[0] + 1.0 + std::fabs(u(rng));
      }
      double M[9] = {0};
      for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
          for (int j = 0; j < 3; ++j) M[3 * r + k] += R[3 * r + j] * l[j] * R[3 * k + j];
      double v[3];
      Sym3_min_eigenvector(M, v);
      const double lmin = std::fmin(l[0], std::fmin(l[1], l[2]));
      // Residual |M v - lmin v| bounds every case; the vector itself only
      // where the smallest eigenvalue stands apart.
      double res = 0;
      for (int r = 0; r < 3; ++r) {
        const double mv = M[3 * r] * v[0] + M[3 * r + 1] * v[1] + M[3 * r + 2] * v[2];
        res = std::fmax(res, std::fabs(mv - lmin * v[r]));
      }
      EXPECT_LT(res, 1e-12 * 6) << trial;
      EXPECT_NEAR(test::Length(v), 1.0, 1e-14);
      if (c.gap == 0 && std::string(c.name) == "spread") {
        int i = 0;
        for (int k = 1; k < 3; ++k)
          if (l[k] < l[i]) i = k;
        double second = 1e300;
        for (int k = 0; k < 3; ++k)
          if (k != i) second = std::fmin(second, l[k]);
        if (second - l[i] < 0.1) continue;
        const double d = v[0] * R[i] + v[1] * R[3 + i] + v[2] * R[6 + i];
        EXPECT_NEAR(std::fabs(d), 1.0, 1e-12) << trial;
      }
    }
  }
}

// Against numpy's eigh on random matrices and on matrices whose two larger
// eigenvalues are 1e-9 apart or equal (the smallest standing apart).
TEST(SimplifyShapesEigen, SmallestEigenvectorMatchesNumpy) {
  const double reference[][13] = {
#include "remesh/decimate/shapes/eigh_reference.inc"
  };
  int compared = 0;
  for (const auto& r : reference) {
    double v[3];
    Sym3_min_eigenvector(r, v);
    // Only where the smallest eigenvalue stands apart is the vector itself
    // defined to 1e-12; the residual bound covers the others.
    if (r[12] < 0.05) continue;
    ++compared;
    const double sign = v[0] * r[9] + v[1] * r[10] + v[2] * r[11] < 0 ? -1.0 : 1.0;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(sign * v[k], r[9 + k], 1e-12) << &r - reference;
  }
  EXPECT_GT(compared, 100);
}

// ------------------------------------------------------------ fit table

struct FitCase {
  const char* name;
  std::function<TriMesh()> mesh;
  int32_t kind;  // 0: nothing recorded
  double orientation;
};

TriMesh Jittered_sphere(double amount, bool one_vertex) {
  TriMesh m = TriMesh_uv_sphere(24, 32, 1.0);
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(-amount, amount);
  for (size_t i = 0; i < m.points.size(); ++i) {
    const double f = one_vertex ? (i == m.points.size() / 2 ? 1.0 + amount : 1.0) : 1.0 + u(rng);
    m.points[i] = Vec3{float(m.points[i].x * f), float(m.points[i].y * f), float(m.points[i].z * f)};
  }
  return m;
}

TEST(SimplifyShapesFits, Cases) {
  const double half_angle = 60.0 * M_PI / 180.0;  // between axis and ruling
  const FitCase cases[] = {
      {"sphere", [] { return TriMesh_uv_sphere(24, 32, 1.0); }, kPrimitiveSphere, 1},
      {"sphere displaced by 0.1 %", [] { return Jittered_sphere(0.001, false); }, kPrimitiveSphere, 1},
      {"sphere with one vertex out by 1 %", [] { return Jittered_sphere(0.01, true); }, 0, 0},
      {"long tube", [] { return test::Tube(1, 0, 4, 48, 8); }, kPrimitiveCylinder, 1},
      {"inner bore", [] { return test::Tube(1, 0, 4, 48, 8, 360, true); }, kPrimitiveCylinder, -1},
      {"half cylinder", [] { return test::Tube(1, 0, 4, 48, 8, 180); }, 0, 0},
      {"270 degree arc", [] { return test::Tube(1, 0, 4, 48, 8, 270); }, 0, 0},
      {"short band", [] { return test::Tube(1, 0, 0.5, 48, 2); }, 0, 0},
      {"cone of 60 degrees", [&] { return test::Cone(1, 0, 1 + 2 * std::tan(half_angle), 2, 48, 6); }, kPrimitiveCone,
       1},
      {"nearly flat cone", [] { return test::Cone(1, 0, 4, 0.5, 48, 6); }, 0, 0},
      {"ellipsoid 1, 1, 10", [] { return test::Ellipsoid(40, 48, {1, 1, 10}); }, kPrimitiveEllipsoid, 1},
      {"ellipsoid 1, 1, 100", [] { return test::Ellipsoid(40, 48, {1, 1, 100}); }, 0, 0},
      {"flat grid", [] { return test::Sheet(10, 10, false, [](double u, double v) { return P3{u, v, 0}; }); }, 0, 0},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh in;
    test::Mesh_set(in.get(), c.mesh());
    Topology t(in.get(), 0.5f);
    if (c.kind == 0) {
      EXPECT_EQ(t.s.primitive_count, 0u);
      EXPECT_EQ(t.s.triangle_primitive, nullptr);
      continue;
    }
    ASSERT_EQ(t.s.primitive_count, 1u);
    EXPECT_EQ(t.s.primitives[0].kind, c.kind);
    EXPECT_EQ(t.s.primitives[0].orientation, c.orientation);
  }
}

// Exact points give the closed-form values back (to the float rounding of
// the input points).
TEST(SimplifyShapesFits, FittedValuesMatchTheShapes) {
  {
    SCOPED_TRACE("sphere");
    TriMesh m = test::Ellipsoid(24, 32, {2.5, 2.5, 2.5}, {1, -2, 3});
    Mesh in;
    test::Mesh_set(in.get(), m);
    Topology t(in.get(), 0.5f);
    ASSERT_EQ(t.s.primitive_count, 1u);
    const DecimatePrimitive& P = t.s.primitives[0];
    EXPECT_NEAR(P.radius, 2.5, 2.5 * 1e-6);
    EXPECT_NEAR(P.origin[0], 1, 1e-5);
    EXPECT_NEAR(P.origin[1], -2, 1e-5);
    EXPECT_NEAR(P.origin[2], 3, 1e-5);
    EXPECT_EQ(P.extent, 2 * P.radius);
  }
  {
    SCOPED_TRACE("cylinder");
    Mesh in;
    test::Mesh_set(in.get(), test::Tube(0.75, -1, 3, 48, 8));
    Topology t(in.get(), 0.5f);
    ASSERT_EQ(t.s.primitive_count, 1u);
    const DecimatePrimitive& P = t.s.primitives[0];
    EXPECT_NEAR(P.radius, 0.75, 1e-6);
    EXPECT_NEAR(std::fabs(P.axis[2]), 1.0, 1e-9);
    EXPECT_NEAR(P.origin[0], 0, 1e-6);
    EXPECT_NEAR(P.origin[1], 0, 1e-6);
    EXPECT_NEAR(P.extent, 4.0, 1e-6);
    EXPECT_NEAR(P.axial_scale, 0.75 / 4.0, 1e-6);
  }
  {
    SCOPED_TRACE("cone");
    // Radius 1 at z = 0 growing to 2 at z = 2: slope 0.5 along +z.
    Mesh in;
    test::Mesh_set(in.get(), test::Cone(1, 0, 2, 2, 48, 6));
    Topology t(in.get(), 0.5f);
    ASSERT_EQ(t.s.primitive_count, 1u);
    const DecimatePrimitive& P = t.s.primitives[0];
    ASSERT_EQ(P.kind, kPrimitiveCone);
    const double sign = P.axis[2] > 0 ? 1.0 : -1.0;
    EXPECT_NEAR(P.slope * sign, 0.5, 1e-5);
    // The radius at the origin's height follows the cone.
    EXPECT_NEAR(P.radius, 1.0 + 0.5 * P.origin[2], 1e-5);
  }
  {
    SCOPED_TRACE("ellipsoid");
    Mesh in;
    test::Mesh_set(in.get(), test::Ellipsoid(40, 48, {1, 2, 3}, {0.5, 0, 0}));
    Topology t(in.get(), 0.5f);
    ASSERT_EQ(t.s.primitive_count, 1u);
    const DecimatePrimitive& P = t.s.primitives[0];
    ASSERT_EQ(P.kind, kPrimitiveEllipsoid);
    EXPECT_NEAR(P.ellipsoid[0], 1.0, 1e-5);
    EXPECT_NEAR(P.ellipsoid[4], 0.25, 1e-5);
    EXPECT_NEAR(P.ellipsoid[7], 1.0 / 9.0, 1e-5);
    EXPECT_NEAR(P.origin[0], 0.5, 1e-5);
  }
}

// The fits need 32 triangles: 31 spread over a sphere decline, 32 pass.
TEST(SimplifyShapesFits, ThirtyTwoTrianglesAtLeast) {
  Mesh in;
  test::Mesh_set(in.get(), TriMesh_uv_sphere(24, 32, 1.0));
  Topology t(in.get(), 1.0f);  // no detection: the fits are called directly
  ASSERT_EQ(t.s.primitive_count, 0u);
  std::vector<double> normals(3 * t.s.triangle_count);
  for (uint64_t i = 0; i < t.s.triangle_count; ++i) {
    const float* a = t.s.triangles[i].area_vector;
    const double l = std::sqrt(double(a[0]) * a[0] + double(a[1]) * a[1] + double(a[2]) * a[2]);
    for (int k = 0; k < 3; ++k) normals[3 * i + k] = a[k] / l;
  }
  for (uint32_t count : {31u, 32u}) {
    std::vector<uint32_t> list;
    for (uint32_t k = 0; k < count; ++k) list.push_back(static_cast<uint32_t>(uint64_t{k} * t.s.triangle_count / count));
    DecimatePrimitive P{};
    EXPECT_EQ(Primitive_fit_sphere_or_cylinder(&t.s, list.data(), count, normals.data(), &P), count == 32 ? 1 : 0)
        << count;
    EXPECT_EQ(Primitive_fit_cone(&t.s, list.data(), count, normals.data(), &P), 0) << count;
  }
}

// Weighted least squares by Householder reflections on the rows
// themselves (no normal equations): rows of n + 1 values, the right side
// last, each already scaled by the square root of its weight.
std::vector<double> Householder_solve(std::vector<std::vector<double>> rows, int n) {
  const size_t m = rows.size();
  for (int c = 0; c < n; ++c) {
    double norm = 0;
    for (size_t r = c; r < m; ++r) norm += rows[r][c] * rows[r][c];
    norm = std::sqrt(norm);
    const double alpha = rows[c][c] > 0 ? -norm : norm;
    std::vector<double> v(m, 0.0);
    for (size_t r = c; r < m; ++r) v[r] = rows[r][c];
    v[c] -= alpha;
    double vv = 0;
    for (size_t r = c; r < m; ++r) vv += v[r] * v[r];
    if (vv == 0) continue;
    for (int k = c; k <= n; ++k) {
      double d = 0;
      for (size_t r = c; r < m; ++r) d += v[r] * rows[r][k];
      d = 2 * d / vv;
      for (size_t r = c; r < m; ++r) rows[r][k] -= d * v[r];
    }
  }
  std::vector<double> x(n);
  for (int c = n - 1; c >= 0; --c) {
    double sum = rows[c][n];
    for (int k = c + 1; k < n; ++k) sum -= rows[c][k] * x[k];
    x[c] = sum / rows[c][c];
  }
  return x;
}

// The sphere and cylinder fits' origin and radius against a least-squares
// solve of the same sampled rows by another method.
TEST(SimplifyShapesFits, OriginAndRadiusMatchAnIndependentLeastSquares) {
  struct Case {
    const char* name;
    TriMesh mesh;
    bool cylinder;
  };
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> noise(-4e-4, 4e-4);
  TriMesh sphere = test::Ellipsoid(24, 32, {1.5, 1.5, 1.5}, {0.3, -0.2, 0.7});
  for (Vec3& p : sphere.points) {
    const double d[3] = {p.x - 0.3, p.y + 0.2, p.z - 0.7};
    const double k = 1 + noise(rng);
    p = Vec3{float(0.3 + k * d[0]), float(-0.2 + k * d[1]), float(0.7 + k * d[2])};
  }
  const Case cases[] = {{"sphere", sphere, false}, {"cylinder", test::Tube(0.6, -1, 2, 40, 10), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh in;
    test::Mesh_set(in.get(), c.mesh);
    Topology t(in.get(), 1.0f);
    const DecimateState& s = t.s;
    std::vector<double> normals(3 * s.triangle_count);
    for (uint64_t i = 0; i < s.triangle_count; ++i) {
      const float* a = s.triangles[i].area_vector;
      const double l = std::sqrt(double(a[0]) * a[0] + double(a[1]) * a[1] + double(a[2]) * a[2]);
      for (int k = 0; k < 3; ++k) normals[3 * i + k] = a[k] / l;
    }
    std::vector<uint32_t> list;
    for (uint64_t i = s.triangle_count; i-- > 0;) list.push_back(static_cast<uint32_t>(i));
    const uint32_t count = static_cast<uint32_t>(list.size());
    DecimatePrimitive P{};
    ASSERT_EQ(Primitive_fit_sphere_or_cylinder(&t.s, list.data(), count, normals.data(), &P), 1);
    ASSERT_EQ(P.kind, c.cylinder ? kPrimitiveCylinder : kPrimitiveSphere);
    // The same rows: S samples at floor(k count / S), weights w / 3W, in
    // (p - P0) / R, R the largest sample distance from P0.
    const uint32_t S = std::min(count, 128u);
    const double* P0 = s.vertices[s.triangles[list[0]].v[0]].position;
    double W = 0, D2 = 0;
    std::vector<uint32_t> sample;
    for (uint32_t k = 0; k < S; ++k) {
      const uint32_t tri = list[uint64_t{k} * count / S];
      sample.push_back(tri);
      const float* a = s.triangles[tri].area_vector;
      W += std::sqrt(double(a[0]) * a[0] + double(a[1]) * a[1] + double(a[2]) * a[2]);
      for (uint32_t v : s.triangles[tri].v) {
        const double* p = s.vertices[v].position;
        const double d[3] = {p[0] - P0[0], p[1] - P0[1], p[2] - P0[2]};
        D2 = std::fmax(D2, d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      }
    }
    const double R = std::sqrt(D2);
    // The cylinder's frame around its axis (any frame gives the same
    // origin and radius).
    const double* a = P.axis;
    const double e[3] = {std::fabs(a[0]) < 0.8 ? 1.0 : 0.0, std::fabs(a[0]) < 0.8 ? 0.0 : 1.0, 0.0};
    double u[3] = {a[1] * e[2] - a[2] * e[1], a[2] * e[0] - a[0] * e[2], a[0] * e[1] - a[1] * e[0]};
    const double ul = test::Length(u);
    for (double& x : u) x /= ul;
    const double v[3] = {a[1] * u[2] - a[2] * u[1], a[2] * u[0] - a[0] * u[2], a[0] * u[1] - a[1] * u[0]};
    std::vector<std::vector<double>> rows;
    for (uint32_t tri : sample) {
      const float* av = s.triangles[tri].area_vector;
      const double w = std::sqrt(double(av[0]) * av[0] + double(av[1]) * av[1] + double(av[2]) * av[2]);
      const double root = std::sqrt(w / (3 * W));
      for (uint32_t vi : s.triangles[tri].v) {
        const double* p = s.vertices[vi].position;
        const double q[3] = {(p[0] - P0[0]) / R, (p[1] - P0[1]) / R, (p[2] - P0[2]) / R};
        if (c.cylinder) {
          const double ss = q[0] * u[0] + q[1] * u[1] + q[2] * u[2], tt = q[0] * v[0] + q[1] * v[1] + q[2] * v[2];
          rows.push_back({root * 2 * ss, root * 2 * tt, root, root * (ss * ss + tt * tt)});
        } else {
          rows.push_back({root * 2 * q[0], root * 2 * q[1], root * 2 * q[2], root, root * (q[0] * q[0] + q[1] * q[1] + q[2] * q[2])});
        }
      }
    }
    const std::vector<double> x = Householder_solve(rows, c.cylinder ? 3 : 4);
    double origin[3], rho2;
    if (c.cylinder) {
      rho2 = x[0] * x[0] + x[1] * x[1] + x[2];
      for (int k = 0; k < 3; ++k) origin[k] = P0[k] + R * (x[0] * u[k] + x[1] * v[k]);
    } else {
      rho2 = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3];
      for (int k = 0; k < 3; ++k) origin[k] = P0[k] + R * x[k];
    }
    const double radius = std::sqrt(rho2) * R;
    EXPECT_NEAR(P.radius, radius, 1e-9 * radius);
    if (c.cylinder) {
      // A cylinder's origin may slide along its axis.
      double d[3];
      for (int k = 0; k < 3; ++k) d[k] = P.origin[k] - origin[k];
      const double h = d[0] * a[0] + d[1] * a[1] + d[2] * a[2];
      for (int k = 0; k < 3; ++k) d[k] -= h * a[k];
      EXPECT_LT(test::Length(d), 1e-9 * radius);
    } else {
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(P.origin[k], origin[k], 1e-9 * radius) << k;
    }
  }
}

TEST(SimplifyShapesPrimitives, CappedCylinderFitsItsSideOnly) {
  Mesh in;
  test::Mesh_set(in.get(), test::Capped_cylinder(1, 4, 48, 8));
  Topology t(in.get(), 0.5f);
  ASSERT_EQ(t.s.primitive_count, 1u);
  EXPECT_EQ(t.s.primitives[0].kind, kPrimitiveCylinder);
  const uint32_t side = 48 * 8 * 2;
  for (uint32_t i = 0; i < t.s.triangle_count; ++i) EXPECT_EQ(t.s.triangle_primitive[i], i < side ? 1u : 0u) << i;
  // Rim vertices touch the caps, which belong to no primitive; the side's
  // inner rows do not.
  for (uint64_t v = 0; v < t.s.vertex_count; ++v) {
    const double z = t.s.vertices[v].position[2];
    const double r = std::hypot(t.s.vertices[v].position[0], t.s.vertices[v].position[1]);
    const bool rim = r > 0.99 && (z == 0.0 || z == 4.0);
    const bool inner = r > 0.99 && !rim;
    if (rim || inner) EXPECT_EQ((t.s.vertices[v].flags & kDecimatePrimitiveBorder) != 0, rim) << v;
    if (inner) EXPECT_EQ(t.s.vertex_primitive[v], 1u);
    if (r < 0.99) EXPECT_EQ(t.s.vertex_primitive[v], 0u);
  }
}

// A band shorter than its radius: the fit takes it as a cylinder with an
// axial scale of 1, and the detection then drops it.
TEST(SimplifyShapesPrimitives, ShortBandIsFittedThenDiscarded) {
  Mesh in;
  test::Mesh_set(in.get(), test::Tube(1, 0, 0.5, 48, 2));
  Topology t(in.get(), 0.5f);
  EXPECT_EQ(t.s.primitive_count, 0u);
  EXPECT_EQ(t.s.triangle_primitive, nullptr);
  std::vector<double> normals(3 * t.s.triangle_count);
  for (uint64_t i = 0; i < t.s.triangle_count; ++i) {
    const float* a = t.s.triangles[i].area_vector;
    const double l = std::sqrt(double(a[0]) * a[0] + double(a[1]) * a[1] + double(a[2]) * a[2]);
    for (int k = 0; k < 3; ++k) normals[3 * i + k] = a[k] / l;
  }
  std::vector<uint32_t> list;
  for (uint64_t i = t.s.triangle_count; i-- > 0;) list.push_back(static_cast<uint32_t>(i));
  DecimatePrimitive P{};
  ASSERT_EQ(Primitive_fit_sphere_or_cylinder(&t.s, list.data(), static_cast<uint32_t>(list.size()), normals.data(), &P),
            1);
  EXPECT_EQ(P.kind, kPrimitiveCylinder);
  EXPECT_NEAR(P.extent, 0.5, 1e-6);
  EXPECT_EQ(P.axial_scale, 1.0);
  EXPECT_EQ(Decimate_fit_primitive(&t.s, list.data(), static_cast<uint32_t>(list.size()), normals.data()), 1);
  EXPECT_EQ(t.s.primitive_count, 0u);
}

TEST(SimplifyShapesPrimitives, ConeFanApexIsLocked) {
  Mesh in;
  test::Mesh_set(in.get(), test::Cone(0, 0, 2, 2, 48, 6));  // the apex row stitches into one point
  Topology t(in.get(), 0.5f);
  ASSERT_EQ(t.s.primitive_count, 1u);
  ASSERT_EQ(t.s.primitives[0].kind, kPrimitiveCone);
  uint32_t locked = 0;
  for (uint64_t v = 0; v < t.s.vertex_count; ++v) {
    const bool apex = std::hypot(t.s.vertices[v].position[0], t.s.vertices[v].position[1]) < 1e-6 &&
                      std::fabs(t.s.vertices[v].position[2]) < 1e-6;
    if (t.s.vertices[v].flags & kDecimateLocked) {
      ++locked;
      EXPECT_TRUE(apex) << v;
    }
  }
  EXPECT_GE(locked, 1u);
}

// A near-full arc continued by a long flat tangent tail: one smooth group
// that no fit takes; its curved part fits a cylinder once the third pass
// splits the large flat facets off.
TEST(SimplifyShapesPrimitives, FilletBesideLargeFlatSplitsOff) {
  const double arc = 345.0 * M_PI / 180.0;
  const uint32_t arc_cols = 46;
  TriMesh m = test::Sheet(arc_cols, 1, false, [&](double u, double v) {
    return P3{std::cos(arc * u), std::sin(arc * u), 3 * v};
  });
  // One row keeps each arc column's flat group at two triangles; the tail
  // leaves the arc's end along its tangent and is one flat group of 24.
  const P3 end{std::cos(arc), std::sin(arc), 0};
  const P3 tangent{-std::sin(arc), std::cos(arc), 0};
  test::Append(&m, test::Sheet(12, 1, false, [&](double u, double v) {
    return P3{end.x + 3 * u * tangent.x, end.y + 3 * u * tangent.y, 3 * v};
  }));
  Mesh in;
  test::Mesh_set(in.get(), m);
  Topology t(in.get(), 0.5f);
  ASSERT_EQ(t.s.primitive_count, 1u);
  EXPECT_EQ(t.s.primitives[0].kind, kPrimitiveCylinder);
  const uint32_t arc_triangles = arc_cols * 2;
  for (uint32_t i = 0; i < t.s.triangle_count; ++i)
    EXPECT_EQ(t.s.triangle_primitive[i] != 0, i < arc_triangles) << i;
}

}  // namespace
}  // namespace brim
