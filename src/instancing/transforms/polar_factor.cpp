// Matrix tests and the rotation factor of a polar decomposition, for
// splitting a transformed instance frame back into rotation and scale.
#include <cmath>
#include <cstring>

#include "instancing/bounds/instancing_bounds.h"
#include "instancing/transforms/instancing_transforms.h"

namespace brim {

namespace {

// Decides whether a matrix is the identity or a rotation, and splits a rotation out of a stretched
// or sheared frame. For one instance the path is Mat3d_compose_euler, then Mat3d_orthonormalize,
// then Mat3d_to_euler_degrees, with the work between them in double precision and a return to
// float at the end. The steps keep no state, so they can run on several workers at once.
constexpr double kRotationTolerance = 1e-5;
// Column lengths and determinants outside these bounds cannot be factored.
constexpr double kColumnMin = 1e-12, kColumnMax = 1e30;
constexpr double kDetMin = 1e-30, kDetMax = 1e30;
// Columns this close to orthogonal are only normalised.
constexpr double kOrthogonalShare = 1e-6;
constexpr int kPolarRounds = 32;
// Largest change of a single entry in one round that still counts as settled; absolute, since the
// entries of a rotation lie within -1 and 1.
constexpr double kPolarConverged = 1e-9;

struct D3 {
  double x, y, z;
};
D3 Col(const Mat3d& a, int c) { return {a.m[3 * c], a.m[3 * c + 1], a.m[3 * c + 2]}; }
double Dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 Cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

}  // namespace

int Mat4_is_identity(const float m[16]) {
  if (!m) return 1;  // no matrix moves nothing, as the identity
  // Every fifth entry lies on the diagonal: 0, 5, 10 and 15. Negative zero compares equal to zero
  // and passes.
  for (int k = 0; k < 16; ++k)
    if (!(m[k] == ((k % 5 == 0) ? 1.0f : 0.0f))) return 0;
  return 1;
}

int Mat4_is_identity_bits(const float m[16]) {
  if (!m) return 0;
  static constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  return std::memcmp(m, kIdentity, sizeof(kIdentity)) == 0 ? 1 : 0;
}

int Mat4_is_rotation(const float m[16]) {
  D3 c[3];
  for (int k = 0; k < 3; ++k) c[k] = {m[4 * k], m[4 * k + 1], m[4 * k + 2]};
  // The test is on squared lengths: a column of length 1.00001 squares to about 1.00002 and is
  // refused. The negated form refuses NaN as well.
  for (int k = 0; k < 3; ++k)
    if (!(std::fabs(Dot(c[k], c[k]) - 1.0) <= kRotationTolerance)) return 0;
  if (!(std::fabs(Dot(c[0], c[1])) <= kRotationTolerance) || !(std::fabs(Dot(c[1], c[2])) <= kRotationTolerance) ||
      !(std::fabs(Dot(c[2], c[0])) <= kRotationTolerance))
    return 0;
  // With unit, orthogonal columns this product is close to 1 or -1, and the sign alone tells a
  // rotation from a mirroring.
  return Dot(c[0], Cross(c[1], c[2])) > 0.0 ? 1 : 0;
}

Mat3d Mat3d_compose_euler(const float m[16], Vec3 degrees) {
  const Mat4 r = Mat4_euler(degrees.x * kDegToRad, degrees.y * kDegToRad, degrees.z * kDegToRad);
  Mat3d out;
  for (int c = 0; c < 3; ++c) {
    const double v[3] = {r.m[4 * c], r.m[4 * c + 1], r.m[4 * c + 2]};
    // Only the first three entries of m's first three columns enter; translation and the bottom
    // row do not affect the frame.
    for (int row = 0; row < 3; ++row)
      out.m[3 * c + row] = double(m[row]) * v[0] + double(m[4 + row]) * v[1] + double(m[8 + row]) * v[2];
  }
  return out;
}

int Mat3d_orthonormalize(const Mat3d* d, Mat3d* out) {
  if (!d || !out) return 0;
  double len[3];
  for (int c = 0; c < 3; ++c) {
    const D3 v = Col(*d, c);
    len[c] = std::sqrt(Dot(v, v));
    if (!(len[c] > kColumnMin && len[c] < kColumnMax)) return 0;
  }
  const D3 c0 = Col(*d, 0), c1 = Col(*d, 1), c2 = Col(*d, 2);
  // The bound grows with both lengths, so it limits the cosine between the columns whatever their
  // scale.
  if (std::fabs(Dot(c0, c1)) <= kOrthogonalShare * len[0] * len[1] &&
      std::fabs(Dot(c1, c2)) <= kOrthogonalShare * len[1] * len[2] &&
      std::fabs(Dot(c2, c0)) <= kOrthogonalShare * len[2] * len[0]) {
    // k / 3 is the column of entry k, so each column is divided by its own length.
    for (int k = 0; k < 9; ++k) out->m[k] = d->m[k] / len[k / 3];
    return 1;
  }
  // Scaled Newton iteration X <- (g X + X^-T / g) / 2, g the cube root of
  // 1 / det X, which converges to the orthogonal factor.
  Mat3d x = *d;
  for (int round = 0; round < kPolarRounds; ++round) {
    const D3 a = Col(x, 0), b = Col(x, 1), c = Col(x, 2);
    const double det = Dot(a, Cross(b, c));
    // Checked again each round, before the cube root and the divisions that depend on it.
    if (!(det > kDetMin && det < kDetMax)) return 0;
    // g takes the overall size out of x. Were x twice the identity, det would be 8 and g 0.5, and
    // each diagonal entry would become 0.5 * (0.5 * 2 + 2 * 0.5) = 1 in one round.
    const double g = 1.0 / std::cbrt(det);
    // Divided by det, these cross products are the columns of the inverse transpose.
    const D3 inv[3] = {Cross(b, c), Cross(c, a), Cross(a, b)};
    double change = 0.0;
    Mat3d next;
    for (int col = 0; col < 3; ++col) {
      const double it[3] = {inv[col].x / det, inv[col].y / det, inv[col].z / det};
      for (int row = 0; row < 3; ++row) {
        const double v = 0.5 * (g * x.m[3 * col + row] + (1.0 / g) * it[row]);
        change = std::fmax(change, std::fabs(v - x.m[3 * col + row]));
        next.m[3 * col + row] = v;
      }
    }
    x = next;
    // Running out of rounds is not a failure: the last iterate is then the result.
    if (change < kPolarConverged) break;
  }
  *out = x;
  return 1;
}

Vec3 Mat3d_to_euler_degrees(const Mat3d* q) {
  auto col = [q](int c) {
    return Vec3{static_cast<float>(q->m[3 * c]), static_cast<float>(q->m[3 * c + 1]),
                static_cast<float>(q->m[3 * c + 2])};
  };
  return Frame_euler_degrees(col(0), col(1), col(2));
}

}  // namespace brim
