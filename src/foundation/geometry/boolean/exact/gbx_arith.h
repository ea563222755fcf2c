// Exact arithmetic of the exact boolean kernel: signed integers of fixed
// capacity (8 and 48 64-bit limbs) and floating-point expansions.
//
// Nothing here allocates, fails or checks for overflow at run time: every
// value lives in a record on the caller's stack, and the callers keep their
// values inside the capacity by the bit budget below. Debug builds assert it.
//
// Bit budget. An explicit coordinate x reaching this arithmetic is a double
// with |x| <= 16 whose lowest set bit is 2^-84 or above, so X = x * 2^84 is an
// integer with |X| <= 2^88. Prepared input lies in (-1, 1); cap vertices
// (about 15) and the enclosing points of the constrained triangulation
// (about 13) are why the bound is 16 and not 1. Magnitudes, as bit lengths:
//
//   value                                              bound             bits
//   explicit coordinate X                              2^88                89
//   coordinate difference                              2^89                90
//   plane normal (cross of two differences)            2 * 2^178          180
//   plane offset n . A                                 3 * 2^267          269
//   line-plane point  W = n . D, s = n . F             3 * 2^268          270
//                     X = P W + D s                    9 * 2^356          360
//   three-plane point W = det N                        6 * 2^537          540
//                     X = det with offset column       18 * 2^625         630
//   derived point (weights <= 11, sum <= 19)  W        19 * 2^1620       1625
//                                             X        33 * 2^1710       1716
//   2D orientation on stored points (det3)             6 * 2^1800        1803
//   3D orientation on four stored points (4x4)         24 * 2^2430       2435
//   predicates of a derived point with explicit ones   < 2^1898          1898
//   explicit 2D / 3D orientation in BigInt8            2^179 / 3 * 2^268  180 / 270
//
// The widest value, 2435 bits, fits the 3072 bits of BigInt48; the widest
// product formed (9 by 30 limbs in the 4x4 orientation) needs 39 of its 48
// limbs. The explicit predicates need 5 of BigInt8's 8 limbs.
#pragma once

#include <cassert>
#include <cmath>
#include <cstdint>

#ifdef NDEBUG
#define GBX_LIMB_CHECK(cond) ((void)0)
#else
#define GBX_LIMB_CHECK(cond) assert(cond)
#endif

namespace gbx {

// Largest magnitude of an explicit coordinate, and the scale that makes it
// an integer.
inline constexpr double kMaxExplicitCoordinate = 16.0;
inline constexpr int kCoordinateShift = 84;

// Bit lengths of the budget above, asserted where the values are made.
inline constexpr int kBitsCoordinate = 89;
inline constexpr int kBitsNormal = 180;
inline constexpr int kBitsPlaneOffset = 269;
inline constexpr int kBitsLpiW = 270;
inline constexpr int kBitsLpiX = 360;
inline constexpr int kBitsTpiW = 540;
inline constexpr int kBitsTpiX = 630;
inline constexpr int kBitsDerivedW = 1625;
inline constexpr int kBitsDerivedX = 1716;
inline constexpr int kBitsOrient2 = 1807;
inline constexpr int kBitsOrient3 = 2435;

// A signed integer of N limbs: magnitude in limbs[0, count), least
// significant first, limbs[count - 1] nonzero; zero is count 0, sign 0.
// Limbs at count and above hold anything.
template <int N>
struct BigInt {
  int32_t count;
  int32_t sign;
  uint64_t limbs[N];
};
using BigInt8 = BigInt<8>;    // exact predicates on explicit points
using BigInt48 = BigInt<48>;  // implicit points and predicates on them

// Homogeneous coordinates (X, Y, Z, W): the point is (X, Y, Z) / W in units
// of 2^-84. W may be negative.
struct ExactPoint {
  BigInt48 v[4];
};

template <int N>
inline void bigint_set_zero(BigInt<N>& v) {
  v.count = 0;
  v.sign = 0;
}

template <int N>
inline void bigint_set_small(BigInt<N>& v, uint64_t value) {
  v.count = value ? 1 : 0;
  v.sign = value ? 1 : 0;
  v.limbs[0] = value;
}

template <int N>
inline void bigint_negate(BigInt<N>& v) {
  v.sign = -v.sign;
}

// Copies the limbs in use only.
template <int N>
inline void bigint_copy(BigInt<N>& dst, const BigInt<N>& src) {
  dst.count = src.count;
  dst.sign = src.sign;
  for (int i = 0; i < src.count; ++i) dst.limbs[i] = src.limbs[i];
}

// Number of bits of the magnitude (0 for zero).
template <int N>
inline int bigint_bit_length(const BigInt<N>& v) {
  return v.count == 0 ? 0 : 64 * (v.count - 1) + 64 - __builtin_clzll(v.limbs[v.count - 1]);
}

// out = a * b; out must not alias a or b.
template <int N>
void bigint_mul(BigInt<N>& out, const BigInt<N>& a, const BigInt<N>& b);

// a + b and a - b.
template <int N>
BigInt<N> bigint_add(const BigInt<N>& a, const BigInt<N>& b);
template <int N>
BigInt<N> bigint_sub(const BigInt<N>& a, const BigInt<N>& b);

// |a| - |b| into out, for |a| >= |b|: out.count = a.count, not trimmed, sign
// untouched.
template <int N>
void magnitude_sub(const BigInt<N>& a, const BigInt<N>& b, BigInt<N>& out);

// The integer x * 2^84 of an explicit coordinate (|x| <= 16, lowest set bit
// 2^-84 or above; a fractional remainder would be dropped).
BigInt8 bigint_from_double(double x);
template <int N>
void bigint_from_double(double x, BigInt<N>& out);

// out = p x q on 3-vectors; out must not alias p or q.
void bigint_cross(const BigInt48 p[3], const BigInt48 q[3], BigInt48 out[3]);
// (a.x b.x + a.y b.y) + a.z b.z.
BigInt48 bigint_dot(const BigInt48 a[3], const BigInt48 b[3]);
// Determinant of the row-major matrix *m[0] .. *m[8].
template <int N>
BigInt<N> bigint_det3(const BigInt<N>* const m[9]);
// Determinant of the three rows of `points` other than drop_row (in order),
// on the columns c0, c1, c2 (0 X, 1 Y, 2 Z, 3 W).
BigInt48 homogeneous_minor(const ExactPoint points[4], int drop_row, int c0, int c1, int c2);

// ---------------------------------------------------------------- expansions
//
// An expansion is an array of doubles, nonoverlapping and by increasing
// magnitude, whose exact sum is its value; its sign is the sign of its last
// component. The routines below drop zero components, and give zero as the
// single component 0.0.

// x + y = a + b exactly.
inline void two_sum(double a, double b, double& x, double& y) {
  x = a + b;
  const double bv = x - a;
  const double av = x - bv;
  y = (a - av) + (b - bv);
}

// x + y = a - b exactly.
inline void two_diff(double a, double b, double& x, double& y) {
  x = a - b;
  const double bv = a - x;
  const double av = x + bv;
  y = (a - av) + (bv - b);
}

// x + y = a * b exactly (no underflow).
inline void two_product(double a, double b, double& x, double& y) {
  x = a * b;
  y = std::fma(a, b, -x);
}

// True when a - b is exact in double.
inline bool difference_is_exact(double a, double b, double& d) {
  double tail;
  two_diff(a, b, d, tail);
  return tail == 0.0;
}

// h = e + f; h has room for elen + flen components. Returns h's length.
int expansion_sum(int elen, const double* e, int flen, const double* f, double* h);
// h = e * b; h has room for 2 elen components. Returns h's length.
int scale_expansion(int elen, const double* e, double b, double* h);

// Sign of an expansion of length >= 1.
inline int32_t expansion_sign(const double* e, int len) {
  const double top = e[len - 1];
  return top > 0.0 ? 1 : (top < 0.0 ? -1 : 0);
}

}  // namespace gbx
