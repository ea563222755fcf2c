// The matrix that turns surface normals with a placement: shared by every
// reader that places meshes, so that non-uniform and mirrored scales turn
// normals the same way everywhere.
#include <cmath>

#include "runtime/math/math.h"

namespace brim {

void Mat4_normal_matrix(const float m[16], double out[9]) {
  // Row-major doubles of the linear part, padded to 4x4 with a unit corner
  // so that the 4x4 adjugate's upper 3x3 is the 3x3 one.
  double a[16] = {0};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) a[4 * r + c] = m[4 * c + r];
  }
  a[15] = 1.0;
  double adj[16];
  const double det = Mat4d_adjugate(a, adj);
  const double inv = det != 0.0 ? 1.0 / det : 1.0;
  // Cofactor (r, c) is adjugate (c, r).
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[3 * r + c] = adj[4 * c + r] * inv;
  }
}

double Mat4_linear_determinant(const float m[16]) {
  const double a = m[0], b = m[4], c = m[8];
  const double d = m[1], e = m[5], f = m[9];
  const double g = m[2], h = m[6], i = m[10];
  return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

void Mat3d_turn_normal(const double k[9], float x, float y, float z, float out[3]) {
  const double dx = x, dy = y, dz = z;
  const double nx = k[0] * dx + k[1] * dy + k[2] * dz;
  const double ny = k[3] * dx + k[4] * dy + k[5] * dz;
  const double nz = k[6] * dx + k[7] * dy + k[8] * dz;
  const double len2 = nx * nx + ny * ny + nz * nz;
  if (!(len2 >= 1e-12)) {
    out[0] = out[1] = out[2] = 0.0f;
    return;
  }
  const double s = 1.0 / std::sqrt(len2);
  out[0] = static_cast<float>(nx * s);
  out[1] = static_cast<float>(ny * s);
  out[2] = static_cast<float>(nz * s);
}

}  // namespace brim
