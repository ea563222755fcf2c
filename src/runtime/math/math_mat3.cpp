// Directions through a 3x3 matrix.
#include <cmath>

#include "runtime/math/math.h"

namespace brim {

namespace {
constexpr float kTinyDirection = 1e-12f;
constexpr double kSingularDeterminant = 1e-300;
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

int Mat3_invert(const double m[9], double out[9]) {
  const double c00 = m[4] * m[8] - m[5] * m[7];
  const double c01 = m[5] * m[6] - m[3] * m[8];
  const double c02 = m[3] * m[7] - m[4] * m[6];
  const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
  if (!(std::fabs(det) > kSingularDeterminant)) return 0;
  const double r = 1.0 / det;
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
