// The matrix of one point-instancer instance: scaled, then rotated, then
// moved, in the row-vector convention (translation in the last row).
#include <cmath>

#include "usd/world_geometry/world_geometry.h"

namespace brim {

void Mat4d_from_trs(const float* scale, const float* orientation, const float* position, double out[16]) {
  const double sx = scale ? scale[0] : 1.0, sy = scale ? scale[1] : 1.0, sz = scale ? scale[2] : 1.0;
  double a = 0, b = 0, c = 0, d = 1;  // i, j, k, real
  if (orientation) {
    const double qa = orientation[0], qb = orientation[1], qc = orientation[2], qd = orientation[3];
    const double length = std::sqrt(qa * qa + qb * qb + qc * qc + qd * qd);
    if (length > 1e-20) a = qa / length, b = qb / length, c = qc / length, d = qd / length;
  }
  const double rows[3][3] = {{1 - 2 * (b * b + c * c), 2 * (a * b + c * d), 2 * (a * c - b * d)},
                             {2 * (a * b - c * d), 1 - 2 * (a * a + c * c), 2 * (b * c + a * d)},
                             {2 * (a * c + b * d), 2 * (b * c - a * d), 1 - 2 * (a * a + b * b)}};
  const double s[3] = {sx, sy, sz};
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) out[4 * r + k] = s[r] * rows[r][k];
    out[4 * r + 3] = 0;
  }
  out[12] = position ? position[0] : 0.0;
  out[13] = position ? position[1] : 0.0;
  out[14] = position ? position[2] : 0.0;
  out[15] = 1;
}

}  // namespace brim
