// 4x4 column-major matrices: builders, products and transforms.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/math/math.h"

namespace brim {

// Builds 4x4 placements, multiplies and inverts them, and applies them to points and directions;
// further functions compare two matrices, measure a common scale or rescale one. The translation
// and rotation builders start from this identity and overwrite the entries they need, whereas
// Mat4_scale and Mat4_euler start from zero and must set m[15] themselves. Functions that write a
// matrix through a pointer fill a local copy first where their results depend on entries already
// overwritten.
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

// The sine sits at row 2 of column 1 and its negative at row 1 of column 2, so a quarter turn
// takes +y to +z.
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
  // The signs are swapped compared with the x and z rotations, because a positive turn about y
  // takes +z to +x.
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

// Gives the product of the three rotation builders without two Mat4_mul calls. When cos(x) is 0, y
// and z turn about the same axis: at x = 90 degrees the first entry reduces to cos(y - z).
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
      // Row of a times column c of b. With a translating x by 1 and b scaling by 2, the product
      // takes x = 3 to 7; with the operands exchanged it gives 8.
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
  // An affine matrix has w = 1 and the division changes nothing. With w = 2, as a projective last
  // row can give, (2, 4, 2) becomes (1, 2, 1).
  if (w != 0.0f) {
    x /= w;
    y /= w;
    z /= w;
  }
  return {x, y, z};
}

// The translation is left out and the result keeps whatever length the matrix gives it. Under a
// non-uniform scale, surface normals need the normal matrix instead.
Vec3 Mat4_transform_direction(const Mat4& m, Vec3 v) {
  return {m.m[0] * v.x + m.m[4] * v.y + m.m[8] * v.z, m.m[1] * v.x + m.m[5] * v.y + m.m[9] * v.z,
          m.m[2] * v.x + m.m[6] * v.y + m.m[10] * v.z};
}

void Mat4_inverse(const float m[16], float out[16]) {
  // 2x2 determinants of the upper two rows (s) and the lower two rows (c),
  // column pairs (0,1) (0,2) (0,3) (1,2) (1,3) (2,3); element (r, c) is m[4c + r].
  const float s0 = m[0] * m[5] - m[1] * m[4];
  const float s1 = m[0] * m[9] - m[1] * m[8];
  const float s2 = m[0] * m[13] - m[1] * m[12];
  const float s3 = m[4] * m[9] - m[5] * m[8];
  const float s4 = m[4] * m[13] - m[5] * m[12];
  const float s5 = m[8] * m[13] - m[9] * m[12];
  const float c0 = m[2] * m[7] - m[3] * m[6];
  const float c1 = m[2] * m[11] - m[3] * m[10];
  const float c2 = m[2] * m[15] - m[3] * m[14];
  const float c3 = m[6] * m[11] - m[7] * m[10];
  const float c4 = m[6] * m[15] - m[7] * m[14];
  const float c5 = m[10] * m[15] - m[11] * m[14];
  // Expansion over pairs of rows: each upper determinant meets the lower one of the two remaining
  // columns, so s0 from columns 0 and 1 pairs with c5 from columns 2 and 3.
  const float det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
  // The limit is absolute and the determinant goes with the cube of a uniform scale: 0.005 gives
  // 1.25e-7 and is inverted, 0.004 gives 6.4e-8 and yields the identity. NaN yields the identity
  // too.
  if (!(std::fabs(det) >= 1e-7f)) {
    for (int i = 0; i < 16; ++i) out[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    return;
  }
  const float k = 1.0f / det;
  float r[16];
  r[0] = (m[5] * c5 - m[9] * c4 + m[13] * c3) * k;
  r[4] = (-m[4] * c5 + m[8] * c4 - m[12] * c3) * k;
  r[8] = (m[7] * s5 - m[11] * s4 + m[15] * s3) * k;
  r[12] = (-m[6] * s5 + m[10] * s4 - m[14] * s3) * k;
  r[1] = (-m[1] * c5 + m[9] * c2 - m[13] * c1) * k;
  r[5] = (m[0] * c5 - m[8] * c2 + m[12] * c1) * k;
  r[9] = (-m[3] * s5 + m[11] * s2 - m[15] * s1) * k;
  r[13] = (m[2] * s5 - m[10] * s2 + m[14] * s1) * k;
  r[2] = (m[1] * c4 - m[5] * c2 + m[13] * c0) * k;
  r[6] = (-m[0] * c4 + m[4] * c2 - m[12] * c0) * k;
  r[10] = (m[3] * s4 - m[7] * s2 + m[15] * s0) * k;
  r[14] = (-m[2] * s4 + m[6] * s2 - m[14] * s0) * k;
  r[3] = (-m[1] * c3 + m[5] * c1 - m[9] * c0) * k;
  r[7] = (m[0] * c3 - m[4] * c1 + m[8] * c0) * k;
  r[11] = (-m[3] * s3 + m[7] * s1 - m[11] * s0) * k;
  r[15] = (m[2] * s3 - m[6] * s1 + m[10] * s0) * k;
  std::memcpy(out, r, sizeof(r));
}

}  // namespace brim

namespace brim {

bool Mat4_nearly_equal(const float a[16], const float b[16]) {
  for (int i = 0; i < 16; ++i) {
    // The tolerance follows a alone, so swapping the arguments can change the answer near the
    // limit. An element of 1000 allows 0.01, one of 0.1 still allows 1e-5.
    const float limit = 1e-5f * std::max(1.0f, std::fabs(a[i]));
    if (!(std::fabs(a[i] - b[i]) <= limit)) return false;
  }
  return true;
}

float Mat4_uniform_scale(const float m[16]) {
  float s[3];
  for (int c = 0; c < 3; ++c) s[c] = std::sqrt(m[4 * c] * m[4 * c] + m[4 * c + 1] * m[4 * c + 1] + m[4 * c + 2] * m[4 * c + 2]);
  // Rejects a collapsed or NaN first column before its length serves as the reference for the
  // others.
  if (!(s[0] > 1e-12f)) return 0.0f;
  // With s[0] = 2 the other lengths may differ by 0.0002, so 2.001 is refused.
  if (!(std::fabs(s[1] - s[0]) <= 1e-4f * s[0]) || !(std::fabs(s[2] - s[0]) <= 1e-4f * s[0])) return 0.0f;
  for (int i = 0; i < 3; ++i) {
    for (int j = i + 1; j < 3; ++j) {
      const float dot = m[4 * i] * m[4 * j] + m[4 * i + 1] * m[4 * j + 1] + m[4 * i + 2] * m[4 * j + 2];
      // Scaled by both lengths, this bounds the cosine of the angle between the columns. Mirrored
      // matrices pass as well, since no sign is checked.
      if (!(std::fabs(dot) <= 1e-4f * s[i] * s[j])) return 0.0f;
    }
  }
  return s[0];
}

void Mat4_scale_linear(const float m[16], float factor, float out[16]) {
  float r[16];
  std::memcpy(r, m, sizeof(r));
  // Column 3 is skipped, so the translation stays: with factor 2, an x offset of 3 remains 3.
  for (int c = 0; c < 3; ++c)
    for (int row = 0; row < 3; ++row) r[4 * c + row] *= factor;
  std::memcpy(out, r, sizeof(r));
}

void Mat4_scale_affine(const float m[16], float factor, float out[16]) {
  float r[16];
  std::memcpy(r, m, sizeof(r));
  // Here column 3 is included, so an offset of 3 becomes 6, as if the scale were applied after m.
  // Row 3 is left alone so that w does not change and cancel the factor.
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 3; ++row) r[4 * c + row] *= factor;
  std::memcpy(out, r, sizeof(r));
}

}  // namespace brim
