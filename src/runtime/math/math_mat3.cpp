// Directions through a 3x3 matrix.
#include <cmath>

#include "runtime/math/math.h"

namespace brim {

namespace {
constexpr float kTinyDirection = 1e-12f;
}

void Mat3_transform_direction(const Mat3* m, float x, float y, float z, float out[3]) {
  const float* a = m->m;  // column-major: element (r, c) at 3c + r
  const float tx = a[0] * x + a[3] * y + a[6] * z;
  const float ty = a[1] * x + a[4] * y + a[7] * z;
  const float tz = a[2] * x + a[5] * y + a[8] * z;
  const float len = std::sqrt(tx * tx + ty * ty + tz * tz);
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

void Mat4_normal_cofactors(const float m[16], double k[9]) {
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
    for (int c = 0; c < 3; ++c) k[3 * r + c] = adj[4 * c + r] * inv;
  }
}

}  // namespace brim
