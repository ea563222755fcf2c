// Write option defaults, the root transform and its point pass.
#include <cmath>
#include <cstring>

#include "io/export/options/options.h"
#include "runtime/math/math.h"

namespace brim {

void ObjectsIO_write_options_init(ObjectsIOWriteOptions* options) {
  if (!options) return;
  std::memset(options, 0, sizeof(*options));
  options->scale = 1.0f;
  options->triangulation = 2;
  options->write_normals = 1;
  options->write_uvs = 1;
  options->write_colors = 1;
}

float* ObjectsIO_root_transform(float out_matrix[16], const ObjectsIOWriteOptions* options, float* out_scale) {
  float u = 1.0f, k = 1.0f;
  float angles[3] = {0.0f, 0.0f, 0.0f};
  uint32_t z_up = 0;
  if (options) {
    switch (options->unit) {
      case 1: u = 100.0f; break;
      case 2: u = 1000.0f; break;
      case 3: u = 39.37008f; break;
      default: u = 1.0f; break;
    }
    k = options->scale;
    for (int i = 0; i < 3; ++i) {
      angles[i] = options->angles_in_radians ? options->rotation[i] : options->rotation[i] * kObjectsIODegreesToRadians;
    }
    z_up = options->z_up;
  }
  float s = u * k;
  if (s <= 0.0f) s = 1.0f;  // a NaN fails the test and stays
  if (out_scale) *out_scale = s;
  const Mat4 scale = Mat4_scale(s, s, s);
  const Mat4 rotation = Mat4_euler(angles[0], angles[1], angles[2]);
  Mat4 turn = Mat4_identity();
  if (z_up == 1) {
    const float c = std::cos(kObjectsIOHalfPi);
    const float sn = std::sin(kObjectsIOHalfPi);
    turn.m[5] = c;
    turn.m[6] = sn;
    turn.m[9] = -sn;
    turn.m[10] = c;
  }
  Mat4 rs, result;
  Mat4_mul(rotation, scale, &rs);
  Mat4_mul(turn, rs, &result);
  std::memcpy(out_matrix, result.m, sizeof(result.m));
  return out_matrix;
}

void ObjectsIO_transform_points(float* x, float* y, float* z, uint64_t first, uint64_t end, const float m[16]) {
  // Each point is independent and evaluated in the same order, so the
  // compiler's vector lanes give the same bits as one point at a time.
  for (uint64_t i = first; i < end; ++i) ObjectsIO_transform_point(m, &x[i], &y[i], &z[i]);
}

uint32_t ObjectsIO_flip_v_for_format(uint32_t format, const ObjectsIOWriteOptions* options) {
  const bool flipping = format == kModelFormatObj || format == kModelFormatFbx || format == kModelFormatUsd ||
                        format == kModelFormatUsda || format == kModelFormatUsdz || format == kModelFormatPly;
  const bool invert = options && options->invert_v_flip != 0;
  return (flipping != invert) ? 1u : 0u;
}

}  // namespace brim
