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

}  // namespace brim
