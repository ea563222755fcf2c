// Exports of the scalar, vector and matrix family: thin forwards to the
// engine's own single-precision functions.
#include <cmath>
#include <cstring>
#include <type_traits>

#include "api/shapeforge.h"
#include "runtime/math/math.h"

namespace {

// Forwards C calls on scalars, vectors and matrices to the engine or to the standard maths
// functions. Records passed by value go through In, then the engine function, then Out; both are
// byte copies made by As, which depends on public and engine records having equal size and field
// order. The conversion functions at the end move components between separate floats or matrix
// records and plain float arrays, and do nothing when the array pointer is null. No state is kept
// between calls.
static_assert(sizeof(Vec3) == sizeof(brim::Vec3) && std::is_trivially_copyable_v<Vec3>);
static_assert(sizeof(Mat3) == sizeof(brim::Mat3) && std::is_trivially_copyable_v<Mat3>);
static_assert(sizeof(Mat4) == sizeof(brim::Mat4) && std::is_trivially_copyable_v<Mat4>);

// The public and engine records share one layout.
template <typename To, typename From>
To As(const From& v) {
  // Guards each pair the template is used with. Equal size does not prove equal field order, so a
  // reordering in one record must be repeated in the other, or components would be swapped without
  // a compile error.
  static_assert(sizeof(To) == sizeof(From));
  To r;
  // A byte copy avoids reading one record type through a pointer to another, which the aliasing
  // rules forbid. It is valid only for trivially copyable types, so neither record may gain a
  // non-trivial copy constructor or destructor.
  std::memcpy(&r, &v, sizeof(To));
  return r;
}

// In and Out have overloads for Vec3 and Mat4 only; the Mat3 functions below call As directly.
brim::Vec3 In(Vec3 v) { return As<brim::Vec3>(v); }
brim::Mat4 In(const Mat4& m) { return As<brim::Mat4>(m); }
Vec3 Out(brim::Vec3 v) { return As<Vec3>(v); }
Mat4 Out(const brim::Mat4& m) { return As<Mat4>(m); }

}  // namespace

extern "C" {

// ---------------------------------------------------------------- scalars

float Vevuvez_math_abs(float x) { return brim::Math_abs(x); }
float Vevuvez_math_sign(float x) { return brim::Math_sign(x); }
float Vevuvez_math_min(float a, float b) { return brim::Math_min(a, b); }
float Vevuvez_math_max(float a, float b) { return brim::Math_max(a, b); }
float Vevuvez_math_clamp(float x, float low, float high) { return brim::Math_clamp(x, low, high); }
float Vevuvez_math_lerp(float a, float b, float t) { return brim::Math_lerp(a, b, t); }
float Vevuvez_math_fit01(float t, float low, float high) { return brim::Math_fit01(t, low, high); }
float Vevuvez_math_fit(float x, float from_low, float from_high, float to_low, float to_high) {
  return brim::Math_fit(x, from_low, from_high, to_low, to_high);
}
float Vevuvez_math_smoothstep(float edge0, float edge1, float x) { return brim::Math_smoothstep(edge0, edge1, x); }
float Vevuvez_math_frac(float x) { return brim::Math_frac(x); }
// With a float argument the std functions pick their float overloads, so the result stays in
// single precision.
float Vevuvez_math_floor(float x) { return std::floor(x); }
float Vevuvez_math_ceil(float x) { return std::ceil(x); }
float Vevuvez_math_round(float x) { return brim::Math_round(x); }
// A negative x gives NaN.
float Vevuvez_math_sqrt(float x) { return std::sqrt(x); }
float Vevuvez_math_rsqrt(float x) { return brim::Math_rsqrt(x); }
// A negative base with a fractional exponent gives NaN: pow(-8, 2) is 64, but pow(-8, 0.5) has no
// real result.
float Vevuvez_math_pow(float base, float exponent) { return std::pow(base, exponent); }
float Vevuvez_math_exp(float x) { return std::exp(x); }
// Zero gives negative infinity and a negative x gives NaN; log2 behaves the same way.
float Vevuvez_math_log(float x) { return std::log(x); }
float Vevuvez_math_log2(float x) { return std::log2(x); }
// Angles are in radians here and in the other trigonometric functions, so degrees have to go
// through Vevuvez_math_radians first.
float Vevuvez_math_sin(float angle) { return std::sin(angle); }
float Vevuvez_math_cos(float angle) { return std::cos(angle); }
float Vevuvez_math_tan(float angle) { return std::tan(angle); }
// Inputs outside -1 to 1 give NaN, as they do for acos. A dot product of unit vectors can round to
// just above 1, so clamp it before the call.
float Vevuvez_math_asin(float x) { return std::asin(x); }
float Vevuvez_math_acos(float x) { return std::acos(x); }
float Vevuvez_math_atan(float x) { return std::atan(x); }
// Takes y first and uses both signs to find the quadrant: atan2(1, -1) is about 2.356, while
// atan(1 / -1) is about -0.785.
float Vevuvez_math_atan2(float y, float x) { return std::atan2(y, x); }
float Vevuvez_math_radians(float degrees) { return brim::Math_radians(degrees); }
float Vevuvez_math_degrees(float radians) { return brim::Math_degrees(radians); }

// ---------------------------------------------------------------- vectors

Vec3 Vevuvez_Vec3_make(float x, float y, float z) { return Out(brim::Vec3_make(x, y, z)); }
Vec3 Vevuvez_Vec3_add(Vec3 a, Vec3 b) { return Out(brim::Vec3_add(In(a), In(b))); }
Vec3 Vevuvez_Vec3_sub(Vec3 a, Vec3 b) { return Out(brim::Vec3_sub(In(a), In(b))); }
Vec3 Vevuvez_Vec3_mul(Vec3 a, Vec3 b) { return Out(brim::Vec3_mul(In(a), In(b))); }
Vec3 Vevuvez_Vec3_scale(Vec3 a, float s) { return Out(brim::Vec3_scale(In(a), s)); }
float Vevuvez_Vec3_dot(Vec3 a, Vec3 b) { return brim::Vec3_dot(In(a), In(b)); }
Vec3 Vevuvez_Vec3_cross(Vec3 a, Vec3 b) { return Out(brim::Vec3_cross(In(a), In(b))); }
float Vevuvez_Vec3_length(Vec3 a) { return brim::Vec3_length(In(a)); }
float Vevuvez_Vec3_length_sq(Vec3 a) { return brim::Vec3_length_sq(In(a)); }
float Vevuvez_Vec3_distance(Vec3 a, Vec3 b) { return brim::Vec3_distance(In(a), In(b)); }
Vec3 Vevuvez_Vec3_normalize(Vec3 a) { return Out(brim::Vec3_normalize(In(a))); }
Vec3 Vevuvez_Vec3_lerp(Vec3 a, Vec3 b, float t) { return Out(brim::Vec3_lerp(In(a), In(b), t)); }
Vec3 Vevuvez_Vec3_min(Vec3 a, Vec3 b) { return Out(brim::Vec3_min(In(a), In(b))); }
Vec3 Vevuvez_Vec3_max(Vec3 a, Vec3 b) { return Out(brim::Vec3_max(In(a), In(b))); }
Vec3 Vevuvez_Vec3_abs(Vec3 a) { return Out(brim::Vec3_abs(In(a))); }

// ---------------------------------------------------------------- matrices

Mat4 Vevuvez_Mat4_identity(void) { return Out(brim::Mat4_identity()); }
Mat4 Vevuvez_Mat4_translation(float x, float y, float z) { return Out(brim::Mat4_translation(x, y, z)); }
Mat4 Vevuvez_Mat4_scale(float x, float y, float z) { return Out(brim::Mat4_scale(x, y, z)); }
Mat4 Vevuvez_Mat4_rotation_x(float angle) { return Out(brim::Mat4_rotation_x(angle)); }
Mat4 Vevuvez_Mat4_rotation_y(float angle) { return Out(brim::Mat4_rotation_y(angle)); }
Mat4 Vevuvez_Mat4_rotation_z(float angle) { return Out(brim::Mat4_rotation_z(angle)); }
Mat4 Vevuvez_Mat4_euler(float x, float y, float z) { return Out(brim::Mat4_euler(x, y, z)); }

// The engine multiplies through an output pointer, so the product is built in a local. Both
// operands arrive by value, so a caller may assign the result back to one of them.
Mat4 Vevuvez_Mat4_mul(Mat4 a, Mat4 b) {
  brim::Mat4 r;
  brim::Mat4_mul(In(a), In(b), &r);
  return Out(r);
}

Vec3 Vevuvez_Mat4_transform_point(Mat4 m, Vec3 p) { return Out(brim::Mat4_transform_point(In(m), In(p))); }
Vec3 Vevuvez_Mat4_transform_direction(Mat4 m, Vec3 v) { return Out(brim::Mat4_transform_direction(In(m), In(v))); }

// ------------------------------------------------ layout conversions

void Vevuvez_Vector2_from_zw(float* x, float* y, const float* src) {
  // Each output may be null to skip that component. Writes and reads alternate, so the outputs
  // must not overlap src: with src {1, 2} and x pointing at src[1], y would receive 1 instead of
  // 2.
  if (!src) return;
  if (x) *x = src[0];
  if (y) *y = src[1];
}

void Vevuvez_Vector3_from_zw(float* x, float* y, float* z, const float* src) {
  if (!src) return;
  if (x) *x = src[0];
  if (y) *y = src[1];
  if (z) *z = src[2];
}

void Vevuvez_Vector4_from_zw(float* x, float* y, float* z, float* w, const float* src) {
  if (!src) return;
  if (x) *x = src[0];
  if (y) *y = src[1];
  if (z) *z = src[2];
  if (w) *w = src[3];
}

void Vevuvez_Vector2_to_zw(float x, float y, float* dst) {
  if (!dst) return;
  dst[0] = x;
  dst[1] = y;
}

// Writes exactly three floats, so tightly packed triples can be filled one after another without
// touching the next one.
void Vevuvez_Vector3_to_zw(float x, float y, float z, float* dst) {
  if (!dst) return;
  dst[0] = x;
  dst[1] = y;
  dst[2] = z;
}

void Vevuvez_Vector4_to_zw(float x, float y, float z, float w, float* dst) {
  if (!dst) return;
  dst[0] = x;
  dst[1] = y;
  dst[2] = z;
  dst[3] = w;
}

// Reads nine floats, with row r and column c at index r * 3 + c, so row 1, column 2 is src[5]. The
// result is built in a local and stored last, so dst is not changed while src is still being read.
void Vevuvez_Matrix3_from_zw_row_major(Mat3* dst, const float* src) {
  if (!dst || !src) return;
  brim::Mat3 r;
  brim::Mat3_from_row_major(src, &r);
  *dst = As<Mat3>(r);
}

void Vevuvez_Matrix3_to_zw_row_major(const Mat3* src, float* dst) {
  if (!src || !dst) return;
  brim::Mat3_to_row_major(As<brim::Mat3>(*src), dst);
}

// Same scheme with sixteen floats and index r * 4 + c: row 1, column 2 is src[6].
void Vevuvez_Matrix4_from_zw_row_major(Mat4* dst, const float* src) {
  if (!dst || !src) return;
  brim::Mat4 r;
  brim::Mat4_from_row_major(src, &r);
  *dst = Out(r);
}

// The engine works on a converted copy of *src, and dst must have room for sixteen floats.
void Vevuvez_Matrix4_to_zw_row_major(const Mat4* src, float* dst) {
  if (!src || !dst) return;
  brim::Mat4_to_row_major(In(*src), dst);
}

}  // extern "C"
