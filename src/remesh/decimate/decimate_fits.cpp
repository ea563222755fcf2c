// Least-squares fits of one smooth triangle group to a sphere, cylinder,
// cone or ellipsoid: an estimate from at most 128 sampled triangles, then a
// strict check of every triangle of the group.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "remesh/decimate/decimate_internal.h"
#include "remesh/decimate/decimate_shapes.h"
#include "runtime/math/array3.h"
#include "runtime/math/math.h"

namespace brim {

namespace {

// Tries to describe a group of triangles by one analytic surface. The fits share a path: a sample
// of the list gives a mean normal and an axis or spread test, a linear least-squares system in
// shifted and scaled coordinates gives the parameters, and a pass over the whole list accepts or
// rejects them. The sample can therefore only propose a shape; one triangle that fails the full
// pass ends the fit. The caller's primitive is written on success alone. The normals array is
// indexed by triangle number, three doubles each, and is expected to hold unit vectors.
constexpr uint32_t kFitMinTriangles = 32;
constexpr uint32_t kFitMaxSample = 128;
// Sphere or cylinder: the mean normal's squared length above which the group
// is too one-sided, and the cylinder's tighter bound.
constexpr double kSphereMeanNormal = 0.3;
constexpr double kCylinderMeanNormal = 0.0625;
// Largest |normal . axis| a cylinder may show; 0.0001 is a tilt of about 0.006 degrees.
constexpr double kCylinderAxial = 0.0001;
// The sphere, cylinder and cone tolerances are fractions of the fitted radius, so the checks do
// not depend on the size of the model.
constexpr double kSphereTolerance = 0.002;
constexpr double kCylinderTolerance = 0.0001;
// Cosine bound between a triangle's normal and the surface normal at its place, about 14 degrees.
constexpr double kOutward = 0.97;
constexpr uint32_t kSectorsNeeded = 14;
constexpr double kMinExtent = 0.05;
constexpr double kConeTolerance = 0.0001;
constexpr double kEllipsoidTolerance = 0.002;
constexpr double kEllipsoidMeanNormal = 0.65;
constexpr double kEllipsoidSpread = 1e-5;
constexpr double kEllipsoidElongation = 512.0;

// A zero, tiny or non-finite vector gives the zero vector instead of NaNs. Its dot product with a
// normal is 0, below the outward bound, so a triangle without a usable direction makes the fit
// fail.
void Unit(const double* a, double* out) {
  const double l = Array3d_dot(a, a);
  if (!(l > DBL_MIN) || !std::isfinite(l)) {
    out[0] = out[1] = out[2] = 0.0;
    return;
  }
  const double inv = 1.0 / std::sqrt(l);
  for (int k = 0; k < 3; ++k) out[k] = a[k] * inv;
}

// The frame (u, v) perpendicular to a unit axis.
void Axis_frame(const double* a, double* u, double* v) {
  // The helper axis is x unless a lies close to x, then y. With |a[0]| < 0.8 the cross product is
  // at least 0.6 long, otherwise at least 0.8, so Unit never divides by a tiny length here. The
  // result satisfies u x v = a.
  const double e[3] = {std::fabs(a[0]) < 0.8 ? 1.0 : 0.0, std::fabs(a[0]) < 0.8 ? 0.0 : 1.0, 0.0};
  double c[3];
  Array3d_cross(a, e, c);
  Unit(c, u);
  Array3d_cross(a, u, v);
}

// Numbers the sixteen 22.5 degree arcs around the axis. The shifted angle runs from 0 to 2 pi, and
// the upper end gives 16, which the modulo folds back to arc 0. A vector along u has angle 0,
// shifted to pi, and lands in arc 8.
uint32_t Sector(const double* r, const double* u, const double* v) {
  const double angle = std::atan2(Array3d_dot(r, v), Array3d_dot(r, u)) + M_PI;
  return static_cast<uint32_t>(std::floor(angle * 8.0 / M_PI)) % 16u;
}

uint32_t Bit_count(uint32_t m) {
  uint32_t k = 0;
  // Each round clears the lowest set bit, so the loop runs once per set bit and not at all for 0.
  for (; m; m &= m - 1) ++k;
  return k;
}

const double* Position(const DecimateState* s, uint32_t t, int k) {
  return s->vertices[s->triangles[t].v[k]].position;
}

// Length of the stored area vector. The fits use it as a weight that is divided by the sum of the
// weights, so a constant factor in it cancels.
double Area2(const DecimateState* s, uint32_t t) {
  const float* a = s->triangles[t].area_vector;
  return std::sqrt(double{a[0]} * a[0] + double{a[1]} * a[1] + double{a[2]} * a[2]);
}

// Entry k of S evenly spread over a list of count.
uint32_t Sample_entry(const uint32_t* list, uint32_t count, uint32_t S, uint32_t k) {
  // The product is formed in 64 bits, since k * count can exceed 32. With count 300 and S 128, k =
  // 1 gives entry 2 and k = 127 gives entry 297. As S never exceeds count, no entry is picked
  // twice.
  return list[uint64_t{k} * count / S];
}

// Gauss-Jordan with partial pivoting on rows of width stride.
int Linear_solve(double* m, int n, int stride, double min_pivot) {
  for (int col = 0; col < n; ++col) {
    int best = col;
    double mag = std::fabs(m[col * stride + col]);
    for (int r = col + 1; r < n; ++r)
      if (std::fabs(m[r * stride + col]) > mag) {
        mag = std::fabs(m[r * stride + col]);
        best = r;
      }
    // The bound is absolute, so callers must scale their systems to about unit size first. Written
    // as a negated comparison, it rejects a NaN pivot as well as a small one.
    if (!(mag >= min_pivot)) return 0;
    if (best != col)
      for (int c = 0; c < stride; ++c) std::swap(m[col * stride + c], m[best * stride + c]);
    const double inv = 1.0 / m[col * stride + col];
    for (int c = 0; c < stride; ++c) m[col * stride + c] *= inv;
    for (int r = 0; r < n; ++r) {
      if (r == col) continue;
      // Kept in a local because the loop below overwrites this very entry while it is still needed
      // for the rest of the row.
      const double f = m[r * stride + col];
      if (f == 0.0) continue;
      for (int c = 0; c < stride; ++c) m[r * stride + c] -= f * m[col * stride + c];
    }
  }
  return 1;
}

// Adds weight x row x row^T and weight x row x rhs to the augmented normal
// equations of n unknowns.
void Accumulate(double* m, int n, int stride, const double* row, double rhs, double weight) {
  for (int r = 0; r < n; ++r) {
    // Both halves of the symmetric matrix are filled, because the solver swaps rows and does not
    // know about symmetry.
    for (int c = 0; c < n; ++c) m[r * stride + c] += weight * row[r] * row[c];
    m[r * stride + n] += weight * row[r] * rhs;
  }
}

// Mean and covariance of the sample's unit normals.
void Normal_moments(const PrimitiveSample& sample, const double* normals, double* mean, double* cov) {
  mean[0] = mean[1] = mean[2] = 0.0;
  for (uint32_t k = 0; k < sample.count; ++k)
    for (int j = 0; j < 3; ++j) mean[j] += normals[3 * uint64_t{sample.triangles[k]} + j];
  for (int j = 0; j < 3; ++j) mean[j] /= sample.count;
  for (int j = 0; j < 9; ++j) cov[j] = 0.0;
  for (uint32_t k = 0; k < sample.count; ++k) {
    const double* n = normals + 3 * uint64_t{sample.triangles[k]};
    // Subtracting the mean matters for cones: their normals share a constant component along the
    // axis, which vanishes from the covariance and leaves the axis as the direction of least
    // variance.
    const double d[3] = {n[0] - mean[0], n[1] - mean[1], n[2] - mean[2]};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) cov[3 * r + c] += d[r] * d[c];
  }
  for (int j = 0; j < 9; ++j) cov[j] /= sample.count;
}

// Expands a row-major 3 x 3 matrix along its first row.
double Det3(const double* m) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// Orientation sign from the first triangle, then whether every triangle
// agrees with it within the outward bound.
struct OutwardTest {
  // The sign is state carried from triangle to triangle, so each fit needs a fresh instance. If
  // the first triangle gives -0.99, sigma becomes -1 and it passes; a later +0.99 becomes -0.99
  // and fails. This accepts outward or inward groups but not a mixture.
  double sigma = 0.0;
  bool first = true;
  bool pass(double along) {
    if (first) {
      sigma = along < 0 ? -1.0 : 1.0;
      first = false;
    }
    return sigma * along >= kOutward;
  }
};

}  // namespace

// Rows are 5 wide, which leaves room for up to 4 unknowns and the right-hand side.
int LinearSolve_small(double* augmented, int n) { return Linear_solve(augmented, n, 5, 1e-10); }
// Rows are 10 wide, for up to 9 unknowns and the right-hand side.
int LinearSolve_large(double* augmented, int n) { return Linear_solve(augmented, n, 10, 1e-9); }

void Sym3_min_eigenvector(const double* m, double* out) { Mat3_smallest_eigenvector_d(m, out); }

// Sets up the local frame for the cone and ellipsoid fits. The centroid averages triangle corners,
// so a vertex shared by several sampled triangles counts several times. The scale is the largest
// distance of a sampled corner from it. Zero is returned for fewer than 32 triangles or when the
// corners coincide; out may be partly filled by then.
int Primitive_sample_group(const DecimateState* s, const uint32_t* list, uint32_t count, PrimitiveSample* out) {
  if (count < kFitMinTriangles) return 0;
  const uint32_t S = count < kFitMaxSample ? count : kFitMaxSample;
  out->count = S;
  double c[3] = {0, 0, 0};
  for (uint32_t k = 0; k < S; ++k) {
    const uint32_t t = Sample_entry(list, count, S, k);
    out->triangles[k] = t;
    for (int j = 0; j < 3; ++j) {
      const double* p = Position(s, t, j);
      for (int i = 0; i < 3; ++i) c[i] += p[i];
    }
  }
  for (int i = 0; i < 3; ++i) out->centroid[i] = c[i] / (3.0 * S);
  double g = 0.0;
  for (uint32_t k = 0; k < S; ++k)
    for (int j = 0; j < 3; ++j) {
      const double* p = Position(s, out->triangles[k], j);
      const double d[3] = {p[0] - out->centroid[0], p[1] - out->centroid[1], p[2] - out->centroid[2]};
      g = std::fmax(g, Array3d_dot(d, d));
    }
  out->scale = std::sqrt(g);
  return out->scale > DBL_MIN;
}

// Chooses between the two shapes from the sampled normals, solves for centre and radius, then
// verifies the group. Coordinates are taken relative to the first vertex and divided by R, which
// keeps the squared terms of the system near unit size.
int Primitive_fit_sphere_or_cylinder(const DecimateState* s, const uint32_t* list, uint32_t count,
                                     const double* normals, DecimatePrimitive* out) {
  if (count < kFitMinTriangles) return 0;
  const uint32_t S = count < kFitMaxSample ? count : kFitMaxSample;
  const double* P0 = Position(s, list[0], 0);
  double W = 0.0, N[3] = {0, 0, 0}, D2 = 0.0;
  for (uint32_t k = 0; k < S; ++k) {
    const uint32_t t = Sample_entry(list, count, S, k);
    const double w = Area2(s, t);
    const double* n = normals + 3 * uint64_t{t};
    W += w;
    for (int j = 0; j < 3; ++j) N[j] += w * n[j];
    for (int j = 0; j < 3; ++j) {
      const double* p = Position(s, t, j);
      const double d[3] = {p[0] - P0[0], p[1] - P0[1], p[2] - P0[2]};
      D2 = std::fmax(D2, Array3d_dot(d, d));
    }
  }
  if (!(D2 > DBL_MIN) || !(W > DBL_MIN)) return 0;
  // The area-weighted mean normal is near zero for a closed shape. A hemisphere gives length 0.5,
  // squared 0.25, and still passes; a flat patch gives 1 and is turned away.
  const double m[3] = {N[0] / W, N[1] / W, N[2] / W};
  const double m2 = Array3d_dot(m, m);
  if (!(m2 <= kSphereMeanNormal)) return 0;
  const double R = std::sqrt(D2);
  // Second moments of the normals, without subtracting the mean. On a cylinder the normals are all
  // perpendicular to the axis, so the axis is the eigenvector of the smallest eigenvalue.
  double M[9] = {0};
  for (uint32_t k = 0; k < S; ++k) {
    const uint32_t t = Sample_entry(list, count, S, k);
    const double w = Area2(s, t) / W;
    const double* n = normals + 3 * uint64_t{t};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) M[3 * r + c] += w * n[r] * n[c];
  }
  double a[3];
  Sym3_min_eigenvector(M, a);
  double axial = 0.0;
  for (uint32_t k = 0; k < S; ++k)
    axial = std::fmax(axial, std::fabs(Array3d_dot(normals + 3 * uint64_t{Sample_entry(list, count, S, k)}, a)));
  // One sampled normal that leans along the axis, or too one-sided a sample, turns the attempt
  // into a sphere fit. This is just the choice of model; the loop over the full list tests it
  // again.
  const bool cylinder = axial < kCylinderAxial && m2 < kCylinderMeanNormal;
  double u[3], v[3];
  Axis_frame(a, u, v);

  // The circle or sphere equation is made linear as |q|^2 = 2 q . c + k with k = rho^2 - |c|^2.
  // The cylinder solves it in the (u, v) plane with three unknowns, the sphere in space with four.
  double sys[4 * 5] = {0};
  const int unknowns = cylinder ? 3 : 4;
  for (uint32_t k = 0; k < S; ++k) {
    const uint32_t t = Sample_entry(list, count, S, k);
    // Dividing by 3 W makes the weights of all sampled corners add up to 1, as the solver's fixed
    // pivot bound requires.
    const double w = Area2(s, t) / (3.0 * W);
    for (int j = 0; j < 3; ++j) {
      const double* p = Position(s, t, j);
      const double q[3] = {(p[0] - P0[0]) / R, (p[1] - P0[1]) / R, (p[2] - P0[2]) / R};
      if (cylinder) {
        const double su = Array3d_dot(q, u), sv = Array3d_dot(q, v);
        const double row[3] = {2 * su, 2 * sv, 1};
        Accumulate(sys, 3, 5, row, su * su + sv * sv, w);
      } else {
        const double row[4] = {2 * q[0], 2 * q[1], 2 * q[2], 1};
        Accumulate(sys, 4, 5, row, Array3d_dot(q, q), w);
      }
    }
  }
  if (!LinearSolve_small(sys, unknowns)) return 0;
  double c[3], rho2;
  if (cylinder) {
    const double cs = sys[0 * 5 + 3], ct = sys[1 * 5 + 3], kk = sys[2 * 5 + 3];
    // Undoes the substitution for k. A centre at distance 1 with k = 3 gives rho^2 = 1 + 3 = 4, a
    // radius of 2.
    rho2 = cs * cs + ct * ct + kk;
    // The centre has no component along the axis, so the cylinder's origin is the axis point level
    // with P0.
    for (int j = 0; j < 3; ++j) c[j] = cs * u[j] + ct * v[j];
  } else {
    for (int j = 0; j < 3; ++j) c[j] = sys[j * 5 + 4];
    rho2 = Array3d_dot(c, c) + sys[3 * 5 + 4];
  }
  // Limits the radius to between 0.00001 and 10 times R. A nearly flat patch that would need a
  // huge radius is dropped here.
  if (!(rho2 > 1e-10 && rho2 < 100.0)) return 0;
  const double radius = std::sqrt(rho2) * R;
  const double origin[3] = {P0[0] + R * c[0], P0[1] + R * c[1], P0[2] + R * c[2]};

  const double tau = (cylinder ? kCylinderTolerance : kSphereTolerance) * radius;
  double hmin = DBL_MAX, hmax = -DBL_MAX, sw = 0.0, swn[3] = {0, 0, 0};
  uint32_t sectors = 0;
  OutwardTest outward;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t t = list[i];
    const double* n = normals + 3 * uint64_t{t};
    if (cylinder && !(std::fabs(Array3d_dot(n, a)) < kCylinderAxial)) return 0;
    double sum[3] = {0, 0, 0};
    for (int j = 0; j < 3; ++j) {
      const double* p = Position(s, t, j);
      double d[3] = {p[0] - origin[0], p[1] - origin[1], p[2] - origin[2]};
      if (cylinder) {
        const double h = Array3d_dot(d, a);
        hmin = std::fmin(hmin, h);
        hmax = std::fmax(hmax, h);
        // Removing the axial part leaves the vector from the axis to the vertex, so the distance
        // test below serves both shapes.
        for (int k = 0; k < 3; ++k) d[k] -= h * a[k];
        sectors |= 1u << Sector(d, u, v);
      }
      if (!(std::fabs(std::sqrt(Array3d_dot(d, d)) - radius) <= tau)) return 0;
      // The summed offsets point from the centre or axis towards the middle of the triangle, where
      // the surface normal should agree with the triangle's own.
      for (int k = 0; k < 3; ++k) sum[k] += d[k];
    }
    double dir[3];
    Unit(sum, dir);
    if (!outward.pass(Array3d_dot(dir, n))) return 0;
    const double w = Area2(s, t);
    sw += w;
    for (int k = 0; k < 3; ++k) swn[k] += w * n[k];
  }
  // Repeats the one-sidedness test with the whole group's areas. Multiplying by sw squared instead
  // of dividing also keeps an area sum of zero from producing a NaN.
  if (!(Array3d_dot(swn, swn) <= (cylinder ? kCylinderMeanNormal : kSphereMeanNormal) * sw * sw)) return 0;
  DecimatePrimitive P;
  // Fields that the chosen kind does not set stay zero. Filling a local first leaves the caller's
  // struct untouched on the later returns of 0.
  std::memset(&P, 0, sizeof(P));
  for (int k = 0; k < 3; ++k) {
    P.origin[k] = origin[k];
    P.axis[k] = a[k];
  }
  P.radius = radius;
  P.orientation = outward.sigma;
  if (cylinder) {
    const double extent = hmax - hmin;
    // At most two of the sixteen arcs may lack a vertex, so a half pipe fails. Arcs are marked by
    // vertices, so a prism with vertices at just 12 angles fails too. The second test refuses
    // rings shorter than 5 percent of the radius.
    if (Bit_count(sectors) < kSectorsNeeded || !(extent >= kMinExtent * radius)) return 0;
    P.extent = extent;
    // Radius 1 and length 4 give 0.25; a cylinder no longer than its radius gives 1. The quality
    // measure for flips shrinks triangles along the axis by this factor.
    P.axial_scale = std::fmin(1.0, radius / extent);
    P.kind = kPrimitiveCylinder;
  } else {
    P.extent = 2.0 * radius;
    P.axial_scale = 1.0;
    P.kind = kPrimitiveSphere;
  }
  *out = P;
  return 1;
}

// Relies on two properties of a cone: its normals keep a constant dot product mu with the axis,
// and its radius changes linearly along it.
int Primitive_fit_cone(const DecimateState* s, const uint32_t* list, uint32_t count, const double* normals,
                       DecimatePrimitive* out) {
  PrimitiveSample sample;
  if (!Primitive_sample_group(s, list, count, &sample)) return 0;
  double mean[3], K[9], a[3];
  Normal_moments(sample, normals, mean, K);
  Sym3_min_eigenvector(K, a);
  const double mu = Array3d_dot(mean, a);
  // A mu near 0 means a cylinder and a mu near 1 a plane; both are left out, as the slope would be
  // close to zero or very steep.
  if (!(std::fabs(mu) >= 0.01 && std::fabs(mu) <= 0.95)) return 0;
  const double side[3] = {mean[0] - mu * a[0], mean[1] - mu * a[1], mean[2] - mu * a[2]};
  // The part of the mean normal across the axis may be at most 0.25 long, which asks for normals
  // on all sides of the axis.
  if (!(Array3d_dot(side, side) <= 0.0625)) return 0;
  // Tests the whole group before the solve, so most unsuitable groups cost no linear system.
  for (uint32_t i = 0; i < count; ++i)
    if (!(std::fabs(Array3d_dot(normals + 3 * uint64_t{list[i]}, a) - mu) <= kConeTolerance)) return 0;
  double u[3], v[3];
  Axis_frame(a, u, v);
  const double G = sample.scale;
  const double* c0 = sample.centroid;
  // With t along the axis, (s1 - x1)^2 + (s2 - x2)^2 = (r0 + F t)^2 expands to a form linear in
  // x1, x2, alpha = F^2, beta = F r0 and gamma = r0^2 - x1^2 - x2^2.
  double sys[5 * 10] = {0};
  const double w = 1.0 / (3.0 * sample.count);
  for (uint32_t k = 0; k < sample.count; ++k)
    for (int j = 0; j < 3; ++j) {
      const double* p = Position(s, sample.triangles[k], j);
      const double q[3] = {(p[0] - c0[0]) / G, (p[1] - c0[1]) / G, (p[2] - c0[2]) / G};
      const double t = Array3d_dot(q, a), s1 = Array3d_dot(q, u), s2 = Array3d_dot(q, v);
      const double row[5] = {2 * s1, 2 * s2, t * t, 2 * t, 1};
      Accumulate(sys, 5, 10, row, s1 * s1 + s2 * s2, w);
    }
  if (!LinearSolve_large(sys, 5)) return 0;
  const double x1 = sys[0 * 10 + 5], x2 = sys[1 * 10 + 5], alpha = sys[2 * 10 + 5], beta = sys[3 * 10 + 5],
               gamma = sys[4 * 10 + 5];
  const double r02 = gamma + x1 * x1 + x2 * x2;
  if (!(r02 > 1e-8 && alpha > 0)) return 0;
  const double r0 = std::sqrt(r02);
  const double F = beta / r0;
  // Alpha and beta come out of the solve independently, and they describe a cone only if (beta /
  // r0)^2 equals alpha. With r0 = 2 and beta = 1, F is 0.5 and alpha has to lie within 0.0001 of
  // 0.25. Other quadrics of revolution fail here.
  if (!(std::fabs(F * F - alpha) <= std::fmax(1.0, alpha) * 0.0001)) return 0;
  double origin[3];
  // The origin is the axis point level with the sample centroid, so radius is the cone's radius at
  // that height and not at an end. F is a ratio and needs no rescaling.
  for (int k = 0; k < 3; ++k) origin[k] = c0[k] + G * (x1 * u[k] + x2 * v[k]);
  const double radius = r0 * G;

  double hmin = DBL_MAX, hmax = -DBL_MAX, qmax = 0.0;
  uint32_t sectors = 0;
  OutwardTest outward;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t t = list[i];
    double sum[3] = {0, 0, 0};
    for (int j = 0; j < 3; ++j) {
      const double* p = Position(s, t, j);
      const double d[3] = {p[0] - origin[0], p[1] - origin[1], p[2] - origin[2]};
      const double h = Array3d_dot(d, a);
      hmin = std::fmin(hmin, h);
      hmax = std::fmax(hmax, h);
      const double r[3] = {d[0] - h * a[0], d[1] - h * a[1], d[2] - h * a[2]};
      const double Q = std::sqrt(Array3d_dot(r, r));
      qmax = std::fmax(qmax, Q);
      // Beyond the apex h * F + radius turns negative while Q cannot, so vertices on the opposite
      // half of the double cone are refused.
      if (!(std::fabs(Q - (h * F + radius)) <= kConeTolerance * radius)) return 0;
      // Close to the axis, as at the apex, the direction is mostly rounding noise and must not
      // mark an arc as covered.
      if (Q > 0.01 * radius) sectors |= 1u << Sector(r, u, v);
      for (int k = 0; k < 3; ++k) sum[k] += r[k];
    }
    double shat[3], expected[3];
    Unit(sum, shat);
    // The surface normal leans back against the direction in which the cone widens. For F = 1 and
    // a radial direction r it is (r - a) / sqrt(2).
    const double e[3] = {shat[0] - F * a[0], shat[1] - F * a[1], shat[2] - F * a[2]};
    Unit(e, expected);
    if (!outward.pass(Array3d_dot(expected, normals + 3 * uint64_t{t}))) return 0;
  }
  const double extent = hmax - hmin;
  if (Bit_count(sectors) < kSectorsNeeded || !(extent >= kMinExtent * radius)) return 0;
  DecimatePrimitive P;
  std::memset(&P, 0, sizeof(P));
  for (int k = 0; k < 3; ++k) {
    P.origin[k] = origin[k];
    P.axis[k] = a[k];
  }
  P.radius = radius;
  P.extent = extent;
  // The divisor is the slant length. A cone with F = 0.75 running from its apex to radius 6 has
  // extent 8 and slant length 10, which gives 0.6.
  P.axial_scale = std::fmin(1.0, qmax / (extent * std::sqrt(1.0 + F * F)));
  // The sign belongs to the stored axis: positive means that the radius grows along it. Reversing
  // one without the other would break the primitive.
  P.slope = F;
  P.orientation = outward.sigma;
  P.kind = kPrimitiveCone;
  *out = P;
  return 1;
}

// Fits a general quadric, accepts it if it is an ellipsoid of moderate elongation, and rewrites it
// as d^T Mp d = 1 around its centre.
int Primitive_fit_ellipsoid(const DecimateState* s, const uint32_t* list, uint32_t count, const double* normals,
                            DecimatePrimitive* out) {
  PrimitiveSample sample;
  if (!Primitive_sample_group(s, list, count, &sample)) return 0;
  double mean[3], K[9];
  Normal_moments(sample, normals, mean, K);
  if (!(Array3d_dot(mean, mean) <= kEllipsoidMeanNormal)) return 0;
  // The determinant is near zero when the normals lack spread in some direction, as on planes,
  // cylinders and cones, where the nine unknowns are poorly determined.
  if (!(Det3(K) >= kEllipsoidSpread)) return 0;
  const double G = sample.scale;
  const double* c0 = sample.centroid;
  double sys[9 * 10] = {0};
  const double w = 1.0 / (3.0 * sample.count);
  for (uint32_t k = 0; k < sample.count; ++k)
    for (int j = 0; j < 3; ++j) {
      const double* p = Position(s, sample.triangles[k], j);
      const double x = (p[0] - c0[0]) / G, y = (p[1] - c0[1]) / G, z = (p[2] - c0[2]) / G;
      // The model is q^T M q + b . q = 1. The factor 2 on the mixed terms makes the solved values
      // the off-diagonal entries of M themselves.
      const double row[9] = {x * x, y * y, z * z, 2 * x * y, 2 * x * z, 2 * y * z, x, y, z};
      Accumulate(sys, 9, 10, row, 1.0, w);
    }
  if (!LinearSolve_large(sys, 9)) return 0;
  double r[9];
  for (int k = 0; k < 9; ++k) r[k] = sys[k * 10 + 9];
  const double M[9] = {r[0], r[3], r[4], r[3], r[1], r[5], r[4], r[5], r[2]};
  const double det = Det3(M);
  const double minors = (M[0] * M[4] - M[1] * M[1]) + (M[0] * M[8] - M[2] * M[2]) + (M[4] * M[8] - M[5] * M[5]);
  const double trace = M[0] + M[4] + M[8];
  // Positive leading minors mean that M is positive definite, which separates ellipsoids from
  // hyperboloids and other open quadrics.
  if (!(M[0] > 1e-6 && M[0] * M[4] - M[1] * M[1] > 1e-6 && det > 1e-8)) return 0;
  // This equals the sum of the eigenvalues times the sum of their inverses, independent of scale.
  // A sphere gives 9, semi-axes 1, 1, 10 give about 205 and pass, and 1, 1, 20 give about 805 and
  // fail.
  if (!(minors * trace / det <= kEllipsoidElongation)) return 0;
  // The centre is where the gradient vanishes: M c = -b / 2. Rows are 5 wide for the small solver;
  // column 3 holds the right-hand side and later the answer, column 4 is padding.
  double centre[3 * 5] = {M[0], M[1], M[2], -0.5 * r[6], 0, M[3], M[4], M[5], -0.5 * r[7], 0,
                          M[6], M[7], M[8], -0.5 * r[8], 0};
  if (!LinearSolve_small(centre, 3)) return 0;
  const double c[3] = {centre[3], centre[8], centre[13]};
  double Mc[3];
  for (int k = 0; k < 3; ++k) Mc[k] = M[3 * k] * c[0] + M[3 * k + 1] * c[1] + M[3 * k + 2] * c[2];
  // Completing the square turns the equation into (q - c)^T M (q - c) = 1 + c^T M c. Dividing by
  // this value makes the right side 1, and dividing by G^2 returns to model units.
  const double kappa = Array3d_dot(c, Mc) + 1.0;
  if (!(kappa > 1e-8)) return 0;
  double Mp[9];
  for (int k = 0; k < 9; ++k) Mp[k] = M[k] / (kappa * G * G);
  double origin[3];
  for (int k = 0; k < 3; ++k) origin[k] = c0[k] + G * c[k];

  OutwardTest outward;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t t = list[i];
    double sum[3] = {0, 0, 0};
    for (int j = 0; j < 3; ++j) {
      const double* p = Position(s, t, j);
      const double d[3] = {p[0] - origin[0], p[1] - origin[1], p[2] - origin[2]};
      double Md[3];
      for (int k = 0; k < 3; ++k) Md[k] = Mp[3 * k] * d[0] + Mp[3 * k + 1] * d[1] + Mp[3 * k + 2] * d[2];
      const double rho = Array3d_dot(d, Md);
      // The root of rho is the vertex's distance from the centre relative to the surface along the
      // same ray, so the tolerance is 0.2 percent of that distance.
      if (!(rho > 0) || !(std::fabs(std::sqrt(rho) - 1.0) <= kEllipsoidTolerance)) return 0;
      for (int k = 0; k < 3; ++k) sum[k] += d[k];
    }
    double g[3], dir[3];
    // An ellipsoid's normal is the gradient Mp d, not the radial direction. The product is linear,
    // so applying it to the sum equals summing the three gradients.
    for (int k = 0; k < 3; ++k) g[k] = Mp[3 * k] * sum[0] + Mp[3 * k + 1] * sum[1] + Mp[3 * k + 2] * sum[2];
    Unit(g, dir);
    if (!outward.pass(Array3d_dot(dir, normals + 3 * uint64_t{t}))) return 0;
  }
  DecimatePrimitive P;
  std::memset(&P, 0, sizeof(P));
  for (int k = 0; k < 3; ++k) P.origin[k] = origin[k];
  // Here radius holds the sample's scale, not a semi-axis. Axis, extent and slope stay zero for
  // this kind.
  P.radius = G;
  P.axial_scale = 1.0;
  P.orientation = outward.sigma;
  // Upper triangle of the symmetric matrix, row by row, with zeros at places 3 and 6 and the last
  // diagonal entry at place 7. Readers have to mirror the off-diagonal entries themselves.
  const double packed[8] = {Mp[0], Mp[1], Mp[2], 0.0, Mp[4], Mp[5], 0.0, Mp[8]};
  std::memcpy(P.ellipsoid, packed, sizeof(packed));
  P.kind = kPrimitiveEllipsoid;
  *out = P;
  return 1;
}

}  // namespace brim
