// Rigid transforms (Xform3x4) and quaternions of the motion record.
#include <cmath>
#include <cstring>

#include "io/motion/motion.h"

namespace brim {

namespace {
// Compared with the squared length, so it stands for a length of about 1e-15.
constexpr float kQuatNormMin = 1e-30f;
}

// The 16 floats are column by column, with the translation in elements 12 to 14. The bottom row,
// elements 3, 7, 11 and 15, is dropped; Xform_to_mat4 writes it back as 0, 0, 0, 1.
void Mat4_to_xform(const float m[16], Xform3x4* out) {
  for (int r = 0; r < 3; ++r) {
    out->m[r][0] = m[r];
    out->m[r][1] = m[4 + r];
    out->m[r][2] = m[8 + r];
    out->m[r][3] = m[12 + r];
  }
}

void Xform_to_mat4(const Xform3x4* x, float out[16]) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 3; ++r) out[4 * c + r] = x->m[r][c];
  out[3] = out[7] = out[11] = 0.0f;
  out[15] = 1.0f;
}

// Builds rotation times scale, so each scale factor multiplies a whole column. q is x, y, z, w and
// must have unit length. A quarter turn about z has z * z = w * z = 0.5, which makes the first
// column (0, s[0], 0).
void Xform_from_trs(const float t[3], const float q[4], const float s[3], Xform3x4* out) {
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  out->m[0][0] = (1 - 2 * (y * y + z * z)) * s[0];
  out->m[0][1] = 2 * (x * y - w * z) * s[1];
  out->m[0][2] = 2 * (x * z + w * y) * s[2];
  out->m[0][3] = t[0];
  out->m[1][0] = 2 * (x * y + w * z) * s[0];
  out->m[1][1] = (1 - 2 * (x * x + z * z)) * s[1];
  out->m[1][2] = 2 * (y * z - w * x) * s[2];
  out->m[1][3] = t[1];
  out->m[2][0] = 2 * (x * z - w * y) * s[0];
  out->m[2][1] = 2 * (y * z + w * x) * s[1];
  out->m[2][2] = (1 - 2 * (x * x + y * y)) * s[2];
  out->m[2][3] = t[2];
}

// The product applies b first, then a. It is built in a local, so out may be the same object as a
// or b.
void Xform_multiply(const Xform3x4* a, const Xform3x4* b, Xform3x4* out) {
  Xform3x4 r;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j)
      r.m[i][j] = a->m[i][0] * b->m[0][j] + a->m[i][1] * b->m[1][j] + a->m[i][2] * b->m[2][j];
    r.m[i][3] = a->m[i][0] * b->m[0][3] + a->m[i][1] * b->m[1][3] + a->m[i][2] * b->m[2][3] + a->m[i][3];
  }
  *out = r;
}

// Returns the length before scaling: (0, 0, 0, 2) becomes (0, 0, 0, 1) and returns 2. A near-zero
// or non-finite input becomes the identity and returns 0.
float Quat_normalize(float q[4]) {
  const float n = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  if (n > kQuatNormMin && std::isfinite(n)) {
    const float len = std::sqrt(n);
    const float inv = 1.0f / len;
    for (int i = 0; i < 4; ++i) q[i] *= inv;
    return len;
  }
  q[0] = q[1] = q[2] = 0.0f;
  q[3] = 1.0f;
  return 0.0f;
}

float Xform_decompose(const Xform3x4* x, float t[3], float q[4], float s[3]) {
  for (int r = 0; r < 3; ++r) t[r] = x->m[r][3];
  float R[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) R[r][c] = x->m[r][c];
  for (int c = 0; c < 3; ++c) s[c] = std::sqrt(R[0][c] * R[0][c] + R[1][c] * R[1][c] + R[2][c] * R[2][c]);
  const float det = R[0][0] * (R[1][1] * R[2][2] - R[1][2] * R[2][1]) -
                    R[0][1] * (R[1][0] * R[2][2] - R[1][2] * R[2][0]) +
                    R[0][2] * (R[1][0] * R[2][1] - R[1][1] * R[2][0]);
  // A mirrored matrix cannot be expressed as a quaternion, so the reflection goes into the x
  // scale; dividing column 0 by it leaves a positive determinant.
  if (det < 0.0f) s[0] = -s[0];
  for (int c = 0; c < 3; ++c) {
    // A zero column has no direction to recover, and dividing by its length would give NaN, so the
    // matching unit axis stands in.
    if (s[c] == 0.0f) {
      for (int r = 0; r < 3; ++r) R[r][c] = r == c ? 1.0f : 0.0f;
    } else {
      for (int r = 0; r < 3; ++r) R[r][c] /= s[c];
    }
  }
  const float trace = R[0][0] + R[1][1] + R[2][2];
  // Here w is large enough to divide by. The identity has trace 3, so k is 0.25 and w is 1.
  if (trace > 0.0f) {
    const float k = 0.5f / std::sqrt(trace + 1.0f);
    q[3] = 0.25f / k;
    q[0] = (R[2][1] - R[1][2]) * k;
    q[1] = (R[0][2] - R[2][0]) * k;
    q[2] = (R[1][0] - R[0][1]) * k;
  } else if (R[0][0] > R[1][1] && R[0][0] > R[2][2]) {
    const float S = 2.0f * std::sqrt(1.0f + R[0][0] - R[1][1] - R[2][2]);
    q[3] = (R[2][1] - R[1][2]) / S;
    q[0] = S / 4.0f;
    q[1] = (R[0][1] + R[1][0]) / S;
    q[2] = (R[0][2] + R[2][0]) / S;
  } else if (R[1][1] > R[2][2]) {
    const float S = 2.0f * std::sqrt(1.0f + R[1][1] - R[0][0] - R[2][2]);
    q[3] = (R[0][2] - R[2][0]) / S;
    q[0] = (R[0][1] + R[1][0]) / S;
    q[1] = S / 4.0f;
    q[2] = (R[1][2] + R[2][1]) / S;
  } else {
    const float S = 2.0f * std::sqrt(1.0f + R[2][2] - R[0][0] - R[1][1]);
    q[3] = (R[1][0] - R[0][1]) / S;
    q[0] = (R[0][2] + R[2][0]) / S;
    q[1] = (R[1][2] + R[2][1]) / S;
    q[2] = S / 4.0f;
  }
  return Quat_normalize(q);
}

// b is copied first and each element of a is read before it is overwritten, so out may be a or b;
// AnimClip_blend blends in place this way.
float Quat_slerp(const float a[4], const float b[4], float t, float out[4]) {
  float bb[4] = {b[0], b[1], b[2], b[3]};
  float d = a[0] * bb[0] + a[1] * bb[1] + a[2] * bb[2] + a[3] * bb[3];
  // q and -q are the same rotation, so flipping b takes the shorter arc.
  if (d < 0.0f) {
    for (float& v : bb) v = -v;
    d = -d;
  }
  float wa, wb;
  // For nearly equal rotations sin_angle approaches zero and the division breaks down, so linear
  // weights are used and the final normalize restores unit length.
  if (d > kQuatSlerpLinearDot) {
    wa = 1.0f - t;
    wb = t;
  } else {
    const float angle = std::acos(d);
    const float sin_angle = std::sin(angle);
    wa = std::sin((1.0f - t) * angle) / sin_angle;
    wb = std::sin(t * angle) / sin_angle;
  }
  for (int i = 0; i < 4; ++i) out[i] = wa * a[i] + wb * bb[i];
  return Quat_normalize(out);
}

}  // namespace brim
