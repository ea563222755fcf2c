#include "io/blend/mesh_parts.h"

#include <cmath>

namespace brim {

void BlendImport_world_matrix(const float blender[16], float scale, float out[16]) {
  float m[16];
  for (int i = 0; i < 16; ++i) m[i] = blender[i];
  for (int i = 12; i < 15; ++i) m[i] *= scale;
  for (int c = 0; c < 4; ++c) {
    const float x = m[4 * c], y = m[4 * c + 1], z = m[4 * c + 2], w = m[4 * c + 3];
    out[4 * c] = x;
    out[4 * c + 1] = z;
    out[4 * c + 2] = -y;
    out[4 * c + 3] = w;
  }
}

float BlendImport_mean_axis_scale(const float m[16]) {
  float sum = 0;
  for (int c = 0; c < 3; ++c) sum += std::sqrt(m[4 * c] * m[4 * c] + m[4 * c + 1] * m[4 * c + 1] + m[4 * c + 2] * m[4 * c + 2]);
  return sum / 3.0f;
}

}  // namespace brim
