// A segment's plane or cone from its normal moments.
#include <cfloat>
#include <cmath>

#include "runtime/math/math.h"
#include "uv/segment/uv_segment.h"

namespace brim {

namespace {

constexpr double kConeDotLimit = 0.999999999;

}  // namespace

double UvSegment_fit_cone(UvSegment* s) {
  if (!(s->area > 0)) return 0;
  const double* q = s->sums;
  const double m[3] = {q[0] / s->area, q[1] / s->area, q[2] / s->area};
  double k[9];
  // Covariance of the normals: the mean of the products less the product of the means. Only six
  // entries are stored, the rest are mirrored.
  k[0] = q[3] / s->area - m[0] * m[0];
  k[1] = q[4] / s->area - m[0] * m[1];
  k[2] = q[5] / s->area - m[0] * m[2];
  k[4] = q[6] / s->area - m[1] * m[1];
  k[5] = q[7] / s->area - m[1] * m[2];
  k[8] = q[8] / s->area - m[2] * m[2];
  k[3] = k[1], k[6] = k[2], k[7] = k[5];
  const Vec3 e = Mat3_smallest_eigenvector(k);
  double p[3] = {e.x, e.y, e.z};
  double d = p[0] * m[0] + p[1] * m[1] + p[2] * m[2];
  // An eigenvector's sign is arbitrary; turning it towards the mean normal keeps the cone angle at
  // or below 90 degrees.
  if (d < 0) {
    for (double& c : p) c = -c;
    d = -d;
  }
  double kp[3];
  for (int r = 0; r < 3; ++r) kp[r] = k[3 * r] * p[0] + k[3 * r + 1] * p[1] + k[3 * r + 2] * p[2];
  const double pkp = p[0] * kp[0] + p[1] * kp[1] + p[2] * kp[2];
  // Near d = 1 the divisor vanishes, so the cone is ruled out and the plane wins.
  const double cone = d < kConeDotLimit ? std::fmax(0.0, pkp) / (1 - d * d) : DBL_MAX;
  const double len = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
  // Unit normals that agree have a mean of length 1 and error 0; a length of 0.9 gives 0.2.
  const double plane = 2 * std::fmax(0.0, 1 - len);
  if (plane <= cone) {
    if (len > DBL_MIN) {
      for (int c = 0; c < 3; ++c) s->axis[c] = m[c] / len;
    } else {
      s->axis[0] = 0, s->axis[1] = 0, s->axis[2] = 1;
    }
    s->cone_angle = 0;
    return plane;
  }
  for (int c = 0; c < 3; ++c) s->axis[c] = p[c];
  s->cone_angle = std::acos(std::fmin(1.0, d));
  return cone;
}

}  // namespace brim
