// The one point-to-segment measure that the tree walk and the exhaustive
// scan share, so their answers agree bit for bit. Internal to projection.
#pragma once

#include <cmath>

namespace brim {

// Segments this short (squared) are skipped.
inline constexpr float kCurveSegmentEpsilon = 1e-20f;

// Squared distance from q to segment AB and the clamped fraction u of the
// closest location.
inline float CurveSegment_distance2(const float q[3], float ax, float ay, float az, float bx, float by, float bz,
                                    float* u_out) {
  const float dx = bx - ax, dy = by - ay, dz = bz - az;
  const float l2 = dx * dx + dy * dy + dz * dz;
  float u = ((q[0] - ax) * dx + (q[1] - ay) * dy + (q[2] - az) * dz) / l2;
  u = std::fmin(std::fmax(u, 0.0f), 1.0f);
  const float ex = q[0] - (ax + u * dx), ey = q[1] - (ay + u * dy), ez = q[2] - (az + u * dz);
  *u_out = u;
  return ex * ex + ey * ey + ez * ez;
}

}  // namespace brim
