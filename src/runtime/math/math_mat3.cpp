// Directions through a 3x3 matrix.
#include <cmath>

#include "runtime/math/math.h"

namespace brim {

namespace {
// Turns directions by a 3x3 matrix, inverts such a matrix, and derives the matrix that normals
// need from a 4x4 placement. The two Mat3_transform_direction overloads read opposite layouts: the
// Mat3 pointer is column-major, while the plain float array is row-major, as Mat3_normal_matrix
// writes it. Handing one overload the other's layout would apply the transpose. Their cutoffs
// differ too, one on the length and one on its square.
constexpr float kTinyDirection = 1e-12f;
constexpr double kSingularDeterminant = 1e-300;
// The single-precision normal matrix and direction rule of the exporters.
constexpr float kNormalMatrixTinyDeterminant = 1e-30f;
constexpr float kTinyDirectionSquared = 1e-30f;
}

void Mat3_transform_direction(const Mat3* m, float x, float y, float z, float out[3]) {
  const float* a = m->m;  // column-major: element (r, c) at 3c + r
  const float tx = a[0] * x + a[3] * y + a[6] * z;
  const float ty = a[1] * x + a[4] * y + a[7] * z;
  const float tz = a[2] * x + a[5] * y + a[8] * z;
  const float len = std::sqrt(tx * tx + ty * ty + tz * tz);
  // Negated so that a NaN length also takes this branch and skips the division.
  if (!(len >= kTinyDirection)) {
    out[0] = tx;
    out[1] = ty;
    out[2] = tz;
    return;
  }
  out[0] = tx / len;
  out[1] = ty / len;
  out[2] = tz / len;
}

// The three cofactors of the first row serve twice: they give the determinant, and divided by it
// they form the first column of the inverse. For diag(2, 4, 5), c00 is 20 and det 40, so out[0] is
// 0.5.
int Mat3_invert(const double m[9], double out[9]) {
  const double c00 = m[4] * m[8] - m[5] * m[7];
  const double c01 = m[5] * m[6] - m[3] * m[8];
  const double c02 = m[3] * m[7] - m[4] * m[6];
  const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
  if (!(std::fabs(det) > kSingularDeterminant)) return 0;
  const double r = 1.0 / det;
  // Gathered in full before out is written, since out may be m and these entries still read it.
  const double inv[9] = {c00 * r,
                         (m[2] * m[7] - m[1] * m[8]) * r,
                         (m[1] * m[5] - m[2] * m[4]) * r,
                         c01 * r,
                         (m[0] * m[8] - m[2] * m[6]) * r,
                         (m[2] * m[3] - m[0] * m[5]) * r,
                         c02 * r,
                         (m[1] * m[6] - m[0] * m[7]) * r,
                         (m[0] * m[4] - m[1] * m[3]) * r};
  for (int i = 0; i < 9; ++i) out[i] = inv[i];
  return 1;
}

}  // namespace brim

namespace brim {

void Mat3_normal_matrix(const float m[16], float out[9]) {
  // a(r, c) of the upper-left 3x3 of the column-major 4x4.
  const auto a = [m](int r, int c) { return m[4 * c + r]; };
  const float c00 = a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1);
  const float c01 = a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2);
  const float c02 = a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0);
  const float c10 = a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2);
  const float c11 = a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0);
  const float c12 = a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1);
  const float c20 = a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1);
  const float c21 = a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2);
  const float c22 = a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0);
  const float det = a(0, 0) * c00 + a(0, 1) * c01 + a(0, 2) * c02;
  // Dividing by the signed determinant matters for mirrored placements, where the bare cofactors
  // point the opposite way. A scale of (2, 1, 1) has cofactors 1, 2, 2 and det 2, giving 0.5, 1,
  // 1.
  const float f = std::fabs(det) > kNormalMatrixTinyDeterminant ? 1.0f / det : 1.0f;
  const float k[9] = {c00, c01, c02, c10, c11, c12, c20, c21, c22};
  for (int i = 0; i < 9; ++i) out[i] = k[i] * f;
}

void Mat3_transform_direction(const float n[9], float x, float y, float z, float out[3]) {
  const float tx = n[0] * x + n[1] * y + n[2] * z;
  const float ty = n[3] * x + n[4] * y + n[5] * z;
  const float tz = n[6] * x + n[7] * y + n[8] * z;
  const float len2 = tx * tx + ty * ty + tz * tz;
  // The cutoff is on the squared length, so it corresponds to a length of 1e-15. A NaN fails the
  // test and is written undivided.
  if (len2 > kTinyDirectionSquared) {
    const float len = std::sqrt(len2);
    out[0] = tx / len;
    out[1] = ty / len;
    out[2] = tz / len;
    return;
  }
  out[0] = tx;
  out[1] = ty;
  out[2] = tz;
}

}  // namespace brim
