// Euler degrees of a frame of three unit columns.
#include <cmath>

#include "instancing/bounds/instancing_bounds.h"
#include "instancing/transforms/instancing_transforms.h"

namespace brim {

namespace {
// At or below this the frame's z axis is vertical: gimbal lock.
constexpr float kFrameGimbal = 1e-6f;
}  // namespace

Vec3 Frame_euler_degrees(Vec3 x, Vec3 y, Vec3 z) {
  const float h = std::sqrt(z.z * z.z + z.x * z.x);
  const float rx = std::atan2(-z.y, h);
  float ry, rz;
  if (h > kFrameGimbal) {
    ry = std::atan2(z.x, z.z);
    rz = std::atan2(x.y, y.y);
  } else {
    ry = std::atan2(-x.z, x.x);
    rz = 0.0f;
  }
  return {rx * kRadToDeg, ry * kRadToDeg, rz * kRadToDeg};
}

}  // namespace brim
