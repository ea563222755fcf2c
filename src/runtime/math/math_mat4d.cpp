// 4x4 double matrices in row-major order: product, cofactor inverse and the
// pivoted elimination inverse.
#include <cmath>
#include <cstring>
#include <utility>

#include "runtime/math/math.h"

namespace brim {

void Mat4d_multiply(double out[16], const double a[16], const double b[16]) {
  double r[16];
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k) s += a[4 * i + k] * b[4 * k + j];
      r[4 * i + j] = s;
    }
  }
  std::memcpy(out, r, sizeof(r));
}

double Mat4d_adjugate(const double m[16], double out[16]) {
  // 2x2 minors of the top two rows (s) and the bottom two rows (c) give
  // every 3x3 cofactor as three products, the usual Laplace pairing.
  const double s0 = m[0] * m[5] - m[4] * m[1];
  const double s1 = m[0] * m[6] - m[4] * m[2];
  const double s2 = m[0] * m[7] - m[4] * m[3];
  const double s3 = m[1] * m[6] - m[5] * m[2];
  const double s4 = m[1] * m[7] - m[5] * m[3];
  const double s5 = m[2] * m[7] - m[6] * m[3];
  const double c5 = m[10] * m[15] - m[14] * m[11];
  const double c4 = m[9] * m[15] - m[13] * m[11];
  const double c3 = m[9] * m[14] - m[13] * m[10];
  const double c2 = m[8] * m[15] - m[12] * m[11];
  const double c1 = m[8] * m[14] - m[12] * m[10];
  const double c0 = m[8] * m[13] - m[12] * m[9];
  double r[16];
  r[0] = m[5] * c5 - m[6] * c4 + m[7] * c3;
  r[1] = -m[1] * c5 + m[2] * c4 - m[3] * c3;
  r[2] = m[13] * s5 - m[14] * s4 + m[15] * s3;
  r[3] = -m[9] * s5 + m[10] * s4 - m[11] * s3;
  r[4] = -m[4] * c5 + m[6] * c2 - m[7] * c1;
  r[5] = m[0] * c5 - m[2] * c2 + m[3] * c1;
  r[6] = -m[12] * s5 + m[14] * s2 - m[15] * s1;
  r[7] = m[8] * s5 - m[10] * s2 + m[11] * s1;
  r[8] = m[4] * c4 - m[5] * c2 + m[7] * c0;
  r[9] = -m[0] * c4 + m[1] * c2 - m[3] * c0;
  r[10] = m[12] * s4 - m[13] * s2 + m[15] * s0;
  r[11] = -m[8] * s4 + m[9] * s2 - m[11] * s0;
  r[12] = -m[4] * c3 + m[5] * c1 - m[6] * c0;
  r[13] = m[0] * c3 - m[1] * c1 + m[2] * c0;
  r[14] = -m[12] * s3 + m[13] * s1 - m[14] * s0;
  r[15] = m[8] * s3 - m[9] * s1 + m[10] * s0;
  const double det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
  std::memcpy(out, r, sizeof(r));
  return det;
}

double Mat4d_cofactor_inverse(const double m[16], double out[16]) {
  double adj[16];
  const double det = Mat4d_adjugate(m, adj);
  if (det == 0.0) return 0.0;
  const double inv = 1.0 / det;
  for (int i = 0; i < 16; ++i) out[i] = adj[i] * inv;
  return det;
}

bool Mat4d_inverse_pivoted(const double m[16], double out[16]) {
  // [m | I] as four rows of eight; out is written only on success, so it may
  // alias m and keeps its contents when m is singular.
  double a[4][8];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      a[r][c] = m[4 * r + c];
      a[r][4 + c] = r == c ? 1.0 : 0.0;
    }
  }
  for (int c = 0; c < 4; ++c) {
    int pivot = c;
    double best = std::fabs(a[c][c]);
    for (int r = c + 1; r < 4; ++r) {
      const double v = std::fabs(a[r][c]);
      if (v > best) {
        best = v;
        pivot = r;
      }
    }
    // A NaN column never passes, so it fails like a singular one.
    if (!(best >= kMat4dPivotMin)) return false;
    if (pivot != c) {
      for (int k = 0; k < 8; ++k) std::swap(a[c][k], a[pivot][k]);
    }
    const double inv = 1.0 / a[c][c];
    for (int k = 0; k < 8; ++k) a[c][k] *= inv;
    for (int r = 0; r < 4; ++r) {
      if (r == c || a[r][c] == 0.0) continue;
      const double f = a[r][c];
      for (int k = 0; k < 8; ++k) a[r][k] -= f * a[c][k];
    }
  }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out[4 * r + c] = a[r][4 + c];
  return true;
}

}  // namespace brim
