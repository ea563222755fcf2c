// The transform library on Mat4 in the instances' Euler convention.
#include <cmath>

#include "instancing/bounds/instancing_bounds.h"

namespace brim {

namespace {

// Below these squared lengths a direction counts as none.
constexpr float kLookAtDegenerate = 1e-20f;
// Scale factors this small are taken as 1 when decomposing.
constexpr float kScaleFloor = 1e-12f;
// cos x at or below this is gimbal lock.
constexpr float kGimbalCos = 1e-6f;

// Matrices are column-major: column c begins at m[4 * c], so column 2 is m[8], m[9], m[10].
Vec3 Column(const Mat4& T, int c) { return {T.m[4 * c], T.m[4 * c + 1], T.m[4 * c + 2]}; }
Vec3 Translation(const Mat4& T) { return {T.m[12], T.m[13], T.m[14]}; }

}  // namespace

// Each rotation column is multiplied by its own factor, so scale acts before rotation and
// translation last. With k = (2, 1, 1) only m[0], m[1] and m[2] double.
Mat4 Transform_compose(Vec3 t, Vec3 euler, Vec3 k) {
  Mat4 m = Mat4_euler(euler.x, euler.y, euler.z);
  const float s[3] = {k.x, k.y, k.z};
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) m.m[4 * c + r] *= s[c];
  m.m[12] = t.x;
  m.m[13] = t.y;
  m.m[14] = t.z;
  return m;
}

void Transform_from_trs(Mat4* T, Vec3 t, Vec3 euler, Vec3 k) {
  if (T) *T = Transform_compose(t, euler, k);
}

void Transform_identity(Mat4* T) {
  if (T) *T = Mat4_identity();
}

// Scale is read back as column lengths, which are never negative, so the sign of a mirrored axis
// does not survive a decompose and recompose.
Vec3 Transform_scale(const Mat4* T) {
  if (!T) return {0.0f, 0.0f, 0.0f};
  return {Vec3_length(Column(*T, 0)), Vec3_length(Column(*T, 1)), Vec3_length(Column(*T, 2))};
}

Vec3 Transform_to_euler(const Mat4* T) {
  if (!T) return {0.0f, 0.0f, 0.0f};
  Vec3 k = Transform_scale(T);
  // The negated comparison also catches NaN. Dividing by 1 leaves a collapsed column at zero
  // instead of producing 0 / 0.
  if (!(std::fabs(k.x) > kScaleFloor)) k.x = 1.0f;
  if (!(std::fabs(k.y) > kScaleFloor)) k.y = 1.0f;
  if (!(std::fabs(k.z) > kScaleFloor)) k.z = 1.0f;
  const float* m = T->m;
  // Rounding can push the quotient slightly past 1 in magnitude, where asin would return NaN.
  const float x = std::asin(Math_clamp(-m[9] / k.z, -1.0f, 1.0f));
  // All four entries read for y and z carry a factor cos x, so near x = ±90 degrees both atan2
  // calls would work on noise. There z is fixed at 0 and y alone takes up the remaining turn, read
  // from column 0.
  if (std::fabs(std::cos(x)) > kGimbalCos)
    return {x, std::atan2(m[8] / k.z, m[10] / k.z), std::atan2(m[1] / k.x, m[5] / k.y)};
  return {x, std::atan2(-m[2] / k.x, m[0] / k.x), 0.0f};
}

Vec3 Transform_euler_degrees(const Mat4* T) {
  if (!T) return {0.0f, 0.0f, 0.0f};
  return Vec3_scale(Transform_to_euler(T), kRadToDeg);
}

Vec3 Transform_axis_x(const Mat4* T) { return T ? Vec3_normalize(Column(*T, 0)) : Vec3{0.0f, 0.0f, 0.0f}; }
Vec3 Transform_axis_y(const Mat4* T) { return T ? Vec3_normalize(Column(*T, 1)) : Vec3{0.0f, 0.0f, 0.0f}; }
Vec3 Transform_forward(const Mat4* T) {
  return T ? Vec3_normalize(Vec3_scale(Column(*T, 2), -1.0f)) : Vec3{0.0f, 0.0f, 0.0f};
}

void Transform_set_translation(Mat4* T, Vec3 t) {
  if (!T) return;
  T->m[12] = t.x;
  T->m[13] = t.y;
  T->m[14] = t.z;
}

// Translation and scale are read from the old matrix before the assignment replaces it.
void Transform_set_euler_degrees(Mat4* T, Vec3 degrees) {
  if (!T) return;
  *T = Transform_compose(Translation(*T), Vec3_scale(degrees, kDegToRad), Transform_scale(T));
}

// Translation, Euler angles and scale are mixed separately and recomposed. Angles move linearly,
// so 10 and 50 degrees at f = 0.25 give 20. f is not clamped: values outside 0 to 1 extrapolate.
Mat4 Transform_blend(const Mat4* A, const Mat4* B, float f) {
  if (!A || !B) return Mat4_identity();
  auto mix = [f](Vec3 a, Vec3 b) { return Vec3{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f}; };
  return Transform_compose(mix(Translation(*A), Translation(*B)), mix(Transform_to_euler(A), Transform_to_euler(B)),
                           mix(Transform_scale(A), Transform_scale(B)));
}

void Transform_look_at(Mat4* T, Vec3 target, Vec3 up) {
  if (!T) return;
  const Vec3 F = Vec3_normalize(Vec3_sub(target, Translation(*T)));
  // A target at the matrix's own position gives no direction, so T stays as it was.
  if (Vec3_length_sq(F) < kLookAtDegenerate) return;
  Vec3 R = Vec3_normalize(Vec3_cross(up, F));
  if (Vec3_length_sq(R) < kLookAtDegenerate) {
    // When up is parallel to F their cross product vanishes, so another axis stands in. Switching
    // to z once |F.x| reaches 0.9 keeps the substitute from being parallel to F too.
    const Vec3 aux = std::fabs(F.x) < 0.9f ? Vec3{1.0f, 0.0f, 0.0f} : Vec3{0.0f, 0.0f, 1.0f};
    R = Vec3_normalize(Vec3_cross(aux, F));
    if (Vec3_length_sq(R) < kLookAtDegenerate) R = {1.0f, 0.0f, 0.0f};
  }
  // F and R are perpendicular unit vectors, so U needs no normalizing, and R, U, F form a
  // right-handed basis.
  const Vec3 U = Vec3_cross(F, R);
  if (Vec3_length_sq(U) < kLookAtDegenerate) return;
  Mat4 rot = Mat4_identity();
  const Vec3 cols[3] = {R, U, F};
  for (int c = 0; c < 3; ++c) {
    rot.m[4 * c] = cols[c].x;
    rot.m[4 * c + 1] = cols[c].y;
    rot.m[4 * c + 2] = cols[c].z;
  }
  *T = Transform_compose(Translation(*T), Transform_to_euler(&rot), Transform_scale(T));
}

void Instancing_rotation_axes(Vec3 degrees, Vec3* right, Vec3* up, Vec3* forward) {
  // Transform_from_trs writes the whole matrix, so T needs no initial value.
  Mat4 T;
  Transform_from_trs(&T, Vec3{0.0f, 0.0f, 0.0f}, Vec3_scale(degrees, kDegToRad), Vec3{1.0f, 1.0f, 1.0f});
  if (right) *right = Transform_axis_x(&T);
  if (up) *up = Transform_axis_y(&T);
  if (forward) *forward = Transform_forward(&T);
}

}  // namespace brim
