// 4x4 column-major matrices: builders, products and transforms.
#include <cmath>
#include <cstring>

#include "runtime/math/math.h"

namespace brim {

Mat4 Mat4_identity() {
  Mat4 r{};
  r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1.0f;
  return r;
}

Mat4 Mat4_translation(float x, float y, float z) {
  Mat4 r = Mat4_identity();
  r.m[12] = x;
  r.m[13] = y;
  r.m[14] = z;
  return r;
}

Mat4 Mat4_scale(float x, float y, float z) {
  Mat4 r{};
  r.m[0] = x;
  r.m[5] = y;
  r.m[10] = z;
  r.m[15] = 1.0f;
  return r;
}

Mat4 Mat4_rotation_x(float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  Mat4 r = Mat4_identity();
  r.m[5] = c;
  r.m[6] = s;
  r.m[9] = -s;
  r.m[10] = c;
  return r;
}

Mat4 Mat4_rotation_y(float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  Mat4 r = Mat4_identity();
  r.m[0] = c;
  r.m[2] = -s;
  r.m[8] = s;
  r.m[10] = c;
  return r;
}

Mat4 Mat4_rotation_z(float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  Mat4 r = Mat4_identity();
  r.m[0] = c;
  r.m[1] = s;
  r.m[4] = -s;
  r.m[5] = c;
  return r;
}

Mat4 Mat4_euler(float x, float y, float z) {
  const float sx = std::sin(x), cx = std::cos(x);
  const float sy = std::sin(y), cy = std::cos(y);
  const float sz = std::sin(z), cz = std::cos(z);
  Mat4 r{};
  // Ry Rx Rz expanded; each entry is evaluated left to right as written.
  r.m[0] = cy * cz + sy * sx * sz;
  r.m[4] = sy * sx * cz - cy * sz;
  r.m[8] = sy * cx;
  r.m[1] = cx * sz;
  r.m[5] = cx * cz;
  r.m[9] = -sx;
  r.m[2] = cy * sx * sz - sy * cz;
  r.m[6] = cy * sx * cz + sy * sz;
  r.m[10] = cy * cx;
  r.m[15] = 1.0f;
  return r;
}

void Mat4_mul(const Mat4& a, const Mat4& b, Mat4* out) {
  Mat4 r;
  for (int c = 0; c < 4; ++c) {
    for (int row = 0; row < 4; ++row) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a.m[4 * k + row] * b.m[4 * c + k];
      r.m[4 * c + row] = sum;
    }
  }
  // Built aside so that out may be one of the operands.
  *out = r;
}

Vec3 Mat4_transform_point(const Mat4& m, Vec3 p) {
  float x = m.m[0] * p.x + m.m[4] * p.y + m.m[8] * p.z + m.m[12];
  float y = m.m[1] * p.x + m.m[5] * p.y + m.m[9] * p.z + m.m[13];
  float z = m.m[2] * p.x + m.m[6] * p.y + m.m[10] * p.z + m.m[14];
  const float w = m.m[3] * p.x + m.m[7] * p.y + m.m[11] * p.z + m.m[15];
  if (w != 0.0f) {
    x /= w;
    y /= w;
    z /= w;
  }
  return {x, y, z};
}

Vec3 Mat4_transform_direction(const Mat4& m, Vec3 v) {
  return {m.m[0] * v.x + m.m[4] * v.y + m.m[8] * v.z, m.m[1] * v.x + m.m[5] * v.y + m.m[9] * v.z,
          m.m[2] * v.x + m.m[6] * v.y + m.m[10] * v.z};
}

}  // namespace brim
