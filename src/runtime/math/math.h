// Float maths for scalars, 3-vectors, 3x3 and 4x4 matrices and boxes.
//
// The functions keep no state, allocate nothing and may run on any thread.
// Each operation is evaluated as written and never contracted into FMA, so
// every build, and the scripting layer, get identical bits.
#pragma once

#include <cstdint>

namespace brim {

// Three floats.
struct Vec3 {
  float x, y, z;
};

// Three doubles, for geometry that must not lose precision between the
// float positions it reads and the floats it writes back.
struct Vec3d {
  double x, y, z;
};

// 4x4 matrix stored by columns: element (r, c) is m[4c + r]. Points are
// column vectors and the matrix stands on their left (p' = M p), which puts
// the translation in m[12..14] and the last row in m[3], m[7], m[11], m[15].
struct Mat4 {
  float m[16];
};

// 3x3 matrix stored by columns: element (r, c) is m[3c + r].
struct Mat3 {
  float m[9];
};

// ---------------------------------------------------------------- scalars

float Math_abs(float x);                 // sign bit cleared
float Math_sign(float x);                // 1 or -1 by sign; 0 for +-0 and NaN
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
// a * (1 / |a|), or the zero vector for a squared length under 1e-12; any
// NaN component turns the whole result into NaN.
Vec3 Vec3_normalize(Vec3 a);
// a * (1 / |a|) however short a is: only an exact zero squared length
// gives the zero vector, and a NaN length gives NaN components.
Vec3 Vec3_normalized(Vec3 a);
// Vec3_normalize of v when that comes out with a squared length above
// 1e-12; else the same of fallback; else (0, 1, 0). Never the zero vector.
Vec3 Vec3_normalize_or_up(Vec3 v, Vec3 fallback);
// v / |v|; the fallback as given (not normalised) when |v|^2 is at or below
// 1e-16, or NaN. Short vectors that Vec3_normalize zeroes still come out unit.
Vec3 Vec3_normalize_or_fallback(Vec3 v, Vec3 fallback);
Vec3 Vec3_lerp(Vec3 a, Vec3 b, float t);
Vec3 Vec3_min(Vec3 a, Vec3 b);
Vec3 Vec3_max(Vec3 a, Vec3 b);
Vec3 Vec3_abs(Vec3 a);

// Double 3-vectors, evaluated as written like the float ones. Lengths at or
// below kVec3dZeroLength count as zero: Vec3d_normalize gives the zero
// vector for them.
inline constexpr double kVec3dZeroLength = 1e-300;
inline Vec3d Vec3d_make(double x, double y, double z) { return Vec3d{x, y, z}; }
inline Vec3d Vec3d_add(Vec3d a, Vec3d b) { return Vec3d{a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3d Vec3d_sub(Vec3d a, Vec3d b) { return Vec3d{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3d Vec3d_scale(Vec3d a, double s) { return Vec3d{a.x * s, a.y * s, a.z * s}; }
inline double Vec3d_dot(Vec3d a, Vec3d b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3d Vec3d_cross(Vec3d a, Vec3d b) {
  return Vec3d{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Vec3d_length_sq(Vec3d a) { return Vec3d_dot(a, a); }
double Vec3d_length(Vec3d a);
Vec3d Vec3d_normalize(Vec3d a);
inline Vec3d Vec3d_of(Vec3 a) { return Vec3d{a.x, a.y, a.z}; }
inline Vec3 Vec3_of(Vec3d a) { return Vec3{static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.z)}; }

// ---------------------------------------------------------------- matrices

Mat4 Mat4_identity();
Mat4 Mat4_translation(float x, float y, float z);
Mat4 Mat4_scale(float x, float y, float z);
// Right-handed rotations: looking down the axis from its positive end, the
// turn is counter-clockwise.
Mat4 Mat4_rotation_x(float angle);
Mat4 Mat4_rotation_y(float angle);
Mat4 Mat4_rotation_z(float angle);
// The product Ry(y) * Rx(x) * Rz(z), so z acts on a point first and y last.
Mat4 Mat4_euler(float x, float y, float z);
// out = a b (b applied first), accumulated k = 0..3 in single precision.
// out may alias a or b.
void Mat4_mul(const Mat4& a, const Mat4& b, Mat4* out);
// The inverse of the column-major m by cofactors, in single precision; the
// identity when |det| is below 1e-7 (so a singular transform never yields
// infinities). out may alias m.
void Mat4_inverse(const float m[16], float out[16]);
// Every element within 1e-5 x max(1, |a|) of a's.
bool Mat4_nearly_equal(const float a[16], const float b[16]);
// The common length of the three basis columns when they agree within
// 1e-4 of the first and are pairwise orthogonal within 1e-4 (relative);
// else 0.
float Mat4_uniform_scale(const float m[16]);
// The x, y, z rows of the first three columns (linear) or of all four
// columns (affine) multiplied by factor; out may alias m.
void Mat4_scale_linear(const float m[16], float factor, float out[16]);
void Mat4_scale_affine(const float m[16], float factor, float out[16]);
// Transforms p as a point and divides by the resulting w, unless w is
// exactly 0 (a NaN w still divides).
Vec3 Mat4_transform_point(const Mat4& m, Vec3 p);
// Transforms v as a direction: the upper-left 3x3 only.
Vec3 Mat4_transform_direction(const Mat4& m, Vec3 v);

// ------------------------------------------------ 4x4 doubles
// Row-major doubles: element (r, c) at 4r + c. With row vectors (p' = p M,
// translation in elements 12..14) a product a b applies a first, then b.

// out = a b, each element summed k = 0..3 in double precision. out may
// alias a or b.
void Mat4d_multiply(double out[16], const double a[16], const double b[16]);
// Writes the adjugate (transposed cofactor matrix) of m and returns the
// determinant, expanded along the first row of the cofactors. out may be m.
// The inverse is adjugate / det; the cofactor matrix (what normals take
// under column vectors) is the adjugate transposed.
double Mat4d_adjugate(const double m[16], double out[16]);
// The cofactor inverse: writes adjugate / det and returns det when det is
// not exactly 0; at det == 0 out is left untouched and 0 is returned, so
// each caller chooses its own fallback and threshold. out may be m.
double Mat4d_cofactor_inverse(const double m[16], double out[16]);
// Pivots below this magnitude make Mat4d_inverse_pivoted fail.
inline constexpr double kMat4dPivotMin = 1e-300;
// Gauss-Jordan inverse with partial pivoting (the largest magnitude at or
// below the diagonal, the upper row on ties). False with out untouched when
// a pivot is below kMat4dPivotMin or not a number. out may be m.
bool Mat4d_inverse_pivoted(const double m[16], double out[16]);

// ------------------------------------------------ normal placement
// The normal matrix of a column-major 4x4 float placement: the cofactor
// matrix of its upper-left 3x3 over the determinant (the inverse
// transpose), or the cofactors alone when the determinant is exactly 0;
// row-major doubles. Rotations and uniform scales keep directions.
void Mat4_normal_matrix(const float m[16], double out[9]);
// The determinant of a column-major 4x4 float placement's upper-left 3x3,
// in double precision: negative when the placement mirrors, which turns the
// winding of whatever it places.
double Mat4_linear_determinant(const float m[16]);
// k (row-major 3x3 doubles) times (x, y, z), made unit; (0, 0, 0) when the
// squared length is below 1e-12 or not a number.
void Mat3d_turn_normal(const double k[9], float x, float y, float z, float out[3]);

// ------------------------------------------------ symmetric 3x3
// Unit eigenvector of the smallest eigenvalue of a symmetric matrix
// (row-major doubles), by at most 12 cyclic Jacobi rotations: a vector too
// short to normalise comes out (0, 1, 0), and the component largest in
// magnitude is made non-negative, so a plane's axes come out the same on
// every run.
Vec3 Mat3_smallest_eigenvector(const double matrix[9]);
// The same eigenvector in double precision for fits that need it to about
// 1e-12: largest off-diagonal entry first, up to 32 rotations, stopping
// once every off-diagonal entry is below 1e-14 times the matrix's largest
// entry (or exactly 0). No sign rule; out is the zero vector only for a
// non-finite matrix.
void Mat3_smallest_eigenvector_d(const double matrix[9], double out[3]);

// Eigenvalues and eigenvectors of a symmetric matrix (row-major doubles) by
// cyclic Jacobi sweeps over the pairs (0,1), (0,2), (1,2): at most `sweeps`
// sweeps, ending before a sweep once the sum of squared off-diagonal entries
// is below stop_ratio times (the sum of squared diagonal entries + 1e-300)
// (a stop_ratio of 0 runs every sweep), and leaving an entry of magnitude
// below skip_below unrotated. values[k] is the k-th remaining diagonal entry;
// its eigenvector is column k of `vectors` (entry r at 3r + k), the
// accumulated rotation.
void Mat3_symmetric_eigen_cyclic(const double matrix[9], int sweeps, double stop_ratio, double skip_below,
                                 double values[3], double vectors[9]);

// Inverse of a row-major 3x3 as adjugate over determinant; returns 0 and
// leaves out untouched when |det| <= 1e-300. out may be m.
int Mat3_invert(const double m[9], double out[9]);

// ------------------------------------------------ 3x3 directions

// m times (x, y, z), made unit, into out (which may not alias m); a result
// whose length is below 1e-12 is written as it came out.
void Mat3_transform_direction(const Mat3* m, float x, float y, float z, float out[3]);
// The normal matrix of a column-major 4x4 float placement in single
// precision, row-major: the cofactors of its upper-left 3x3 over the
// determinant d, or the cofactors alone when |d| <= 1e-30.
void Mat3_normal_matrix(const float m[16], float out[9]);
// n (row-major 3x3 floats) times (x, y, z), divided by its length when the
// squared length is above 1e-30, else written as it came out. out may not
// alias n.
void Mat3_transform_direction(const float n[9], float x, float y, float z, float out[3]);

// ------------------------------------------------ layout conversions
// Row-major source/destination arrays of 9 or 16 floats (row r, column c at
// 3r + c or 4r + c) to and from the column-major records: a transpose.
void Mat3_from_row_major(const float* src, Mat3* dst);
void Mat3_to_row_major(const Mat3& src, float* dst);
void Mat4_from_row_major(const float* src, Mat4* dst);
void Mat4_to_row_major(const Mat4& src, float* dst);

// ------------------------------------------------------------ boxes

// Axis-aligned box, the only box record of the engine. It counts as valid
// only if min <= max holds on each axis, so a NaN makes it invalid. The
// empty box is min = +inf, max = -inf.
struct Bounds {
  Vec3 min;
  Vec3 max;
};
static_assert(sizeof(Bounds) == 6 * sizeof(float));

Bounds Bounds_empty();
int Bounds_is_valid(const Bounds& b);
// The box enclosing both. An invalid box contributes nothing: the other
// one is returned as it is.
Bounds Bounds_union(const Bounds& a, const Bounds& b);
// The length of the box's diagonal (min x, y, z, max x, y, z): twice the
// length of its half extents; 0 for a box with some max < min, or when a
// comparison meets a NaN.
float Bounds_diagonal(const float box[6]);
// The overlap of two boxes; the empty box when they are apart on some axis.
// Boxes that only touch give a flat box.
Bounds Bounds_intersect(const Bounds& a, const Bounds& b);
// The box grown to hold p; an invalid box becomes the point box p..p.
Bounds Bounds_include_point(const Bounds& b, Vec3 p);
// The box around the eight corners of b mapped by m (each divided by its
// w unless w is 0); the empty box for an invalid b.
Bounds Bounds_transform(const Bounds& b, const Mat4& m);

// Reads / writes entry k of the six-float form: min x, y, z then max x,
// y, z. For code that addresses axes by number.
inline float Bounds_get(const Bounds& b, int k) {
  const Vec3& v = k < 3 ? b.min : b.max;
  switch (k % 3) {
    case 0: return v.x;
    case 1: return v.y;
    default: return v.z;
  }
}
inline void Bounds_set(Bounds& b, int k, float value) {
  Vec3& v = k < 3 ? b.min : b.max;
  switch (k % 3) {
    case 0: v.x = value; break;
    case 1: v.y = value; break;
    default: v.z = value; break;
  }
}
inline Bounds Bounds_from_floats(const float v[6]) { return Bounds{{v[0], v[1], v[2]}, {v[3], v[4], v[5]}}; }
inline void Bounds_to_floats(const Bounds& b, float v[6]) {
  for (int k = 0; k < 6; ++k) v[k] = Bounds_get(b, k);
}

// ------------------------------------------------------------ plane tests

// Even-odd rule: 1 when (pu, pv) lies inside the closed polygon of points
// first .. first + count - 1 of u and v; 0 for fewer than three points.
int Polygon_contains(const float* u, const float* v, uint32_t first, uint32_t count, float pu, float pv);
// 1 when segment p1-p2 properly crosses segment q1-q2 (plain float signs).
int Segments_cross(const float p1[2], const float p2[2], const float q1[2], const float q2[2]);

}  // namespace brim
