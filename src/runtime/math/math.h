// Scalar, 3-vector and 4x4 matrix arithmetic in single precision.
//
// Every function is pure: no state, no allocation, callable from any thread.
// Results are bit-exact across builds (no FMA contraction, operations in the
// order written), so the scripting layer and the engine agree to the last bit.
#pragma once

#include <cstdint>

namespace brim {

// Three floats.
struct Vec3 {
  float x, y, z;
};

// Sixteen floats in column-major order: row r, column c at index 4c + r.
// Points are column vectors multiplied from the right (p' = M p), so the
// translation sits at indices 12, 13, 14 and the bottom row at 3, 7, 11, 15.
struct Mat4 {
  float m[16];
};

// Nine floats in column-major order: row r, column c at index 3c + r.
struct Mat3 {
  float m[9];
};

// ---------------------------------------------------------------- scalars

float Math_abs(float x);                 // sign bit cleared
float Math_sign(float x);                // 1, -1, or 0 (also for -0 and NaN)
float Math_min(float a, float b);        // a < b ? a : b
float Math_max(float a, float b);        // a > b ? a : b
float Math_clamp(float x, float low, float high);  // low if x < low, else high if high < x, else x
float Math_lerp(float a, float b, float t);        // (b - a) t + a
float Math_fit01(float t, float low, float high);  // (high - low) t + low
// Maps x from [from_low, from_high] to [to_low, to_high] without clamping;
// a zero-width input range maps everything to to_low.
float Math_fit(float x, float from_low, float from_high, float to_low, float to_high);
// Hermite step u^2 (3 - 2u) with u clamped to [0, 1]; NaN u stays NaN.
float Math_smoothstep(float edge0, float edge1, float x);
float Math_frac(float x);     // x - floor(x)
float Math_round(float x);    // halfway cases away from zero
float Math_rsqrt(float x);    // 1 / sqrt(x), an exact division
float Math_radians(float degrees);
float Math_degrees(float radians);

// ---------------------------------------------------------------- vectors

Vec3 Vec3_make(float x, float y, float z);
Vec3 Vec3_add(Vec3 a, Vec3 b);
Vec3 Vec3_sub(Vec3 a, Vec3 b);
Vec3 Vec3_mul(Vec3 a, Vec3 b);  // component-wise
Vec3 Vec3_scale(Vec3 a, float s);
float Vec3_dot(Vec3 a, Vec3 b);
Vec3 Vec3_cross(Vec3 a, Vec3 b);
float Vec3_length(Vec3 a);
float Vec3_length_sq(Vec3 a);
float Vec3_distance(Vec3 a, Vec3 b);
// (0, 0, 0) when the squared length is below 1e-12, else a * (1 / |a|);
// a NaN component makes every component NaN.
Vec3 Vec3_normalize(Vec3 a);
Vec3 Vec3_lerp(Vec3 a, Vec3 b, float t);
Vec3 Vec3_min(Vec3 a, Vec3 b);
Vec3 Vec3_max(Vec3 a, Vec3 b);
Vec3 Vec3_abs(Vec3 a);

// ---------------------------------------------------------------- matrices

Mat4 Mat4_identity();
Mat4 Mat4_translation(float x, float y, float z);
Mat4 Mat4_scale(float x, float y, float z);
// Right-handed rotations, counter-clockwise seen from the positive axis end.
Mat4 Mat4_rotation_x(float angle);
Mat4 Mat4_rotation_y(float angle);
Mat4 Mat4_rotation_z(float angle);
// Ry(y) Rx(x) Rz(z): a point turns about z first, then x, then y.
Mat4 Mat4_euler(float x, float y, float z);
// out = a b (b applied first), accumulated k = 0..3 in single precision.
// out may alias a or b.
void Mat4_mul(const Mat4& a, const Mat4& b, Mat4* out);
// Homogeneous transform: divides by w unless w is exactly 0 (NaN divides).
Vec3 Mat4_transform_point(const Mat4& m, Vec3 p);
// Upper 3x3 times v: no translation, no division.
Vec3 Mat4_transform_direction(const Mat4& m, Vec3 v);

// ------------------------------------------------ layout conversions
// Row-major source/destination arrays of 9 or 16 floats (row r, column c at
// 3r + c or 4r + c) to and from the column-major records: a transpose.
void Mat3_from_row_major(const float* src, Mat3* dst);
void Mat3_to_row_major(const Mat3& src, float* dst);
void Mat4_from_row_major(const float* src, Mat4* dst);
void Mat4_to_row_major(const Mat4& src, float* dst);

}  // namespace brim
