// Products, signed sums and conversions of the fixed-capacity integers, and
// the vector helpers built from them.
#include <cstring>

#include "foundation/geometry/boolean/exact/gbx_arith.h"

namespace gbx {

namespace {

// Works on sign-and-magnitude integers whose 64-bit limbs run from least significant up. Sums,
// products and conversions finish with no zero limb on top and with sign 0 when count is 0, and
// the magnitude comparison and the zero tests rely on that form. Both add and subtract go through
// one signed routine, which either adds magnitudes or subtracts the smaller from the larger. The
// cross product, dot product and 3x3 determinant are chains of these operations, so limb counts
// grow with each product and must stay within the capacity N.
template <int N>
inline void trim(BigInt<N>& v) {
  while (v.count > 0 && v.limbs[v.count - 1] == 0) --v.count;
  if (v.count == 0) v.sign = 0;
}

// -1, 0, +1 as |a| <, =, > |b|.
template <int N>
int compare_magnitude(const BigInt<N>& a, const BigInt<N>& b) {
  // Counts decide the order only because operands are trimmed; a zero limb left on top would make
  // a smaller number look larger.
  if (a.count != b.count) return a.count < b.count ? -1 : 1;
  for (int i = a.count - 1; i >= 0; --i)
    if (a.limbs[i] != b.limbs[i]) return a.limbs[i] < b.limbs[i] ? -1 : 1;
  return 0;
}

// a + b with b's sign taken as b_sign: one body for sums and differences,
// so a difference never copies its second operand to negate it.
template <int N>
BigInt<N> add_signed(const BigInt<N>& a, const BigInt<N>& b, int32_t b_sign) {
  BigInt<N> r;
  if (b_sign == 0) {
    bigint_copy(r, a);
    return r;
  }
  if (a.sign == 0) {
    bigint_copy(r, b);
    r.sign = b_sign;
    return r;
  }
  // Equal signs add magnitudes. No trim is needed, because the longer operand's top limb is
  // nonzero and, if it wraps to zero, the carry adds a new limb above it.
  if (a.sign == b_sign) {
    const BigInt<N>& lo = a.count < b.count ? a : b;
    const BigInt<N>& hi = a.count < b.count ? b : a;
    unsigned long long carry = 0;
    int i = 0;
    for (; i < lo.count; ++i) {
      unsigned long long s;
      const unsigned long long c1 = __builtin_uaddll_overflow(hi.limbs[i], lo.limbs[i], &s);
      const unsigned long long c2 = __builtin_uaddll_overflow(s, carry, &s);
      r.limbs[i] = s;
      // At most one of the two additions can overflow: after the first wraps, s is at most 2^64 -
      // 2, so adding a carry of 1 still fits.
      carry = c1 | c2;
    }
    for (; i < hi.count; ++i) {
      const uint64_t s = hi.limbs[i] + carry;
      // The carry survives only while a limb wraps to zero. For example, limbs {5, 2^64 - 1} plus
      // {2^64 - 5} give {0, 0} and a final carry, stored as a third limb of 1.
      carry = carry && s == 0;
      r.limbs[i] = s;
    }
    r.count = hi.count;
    if (carry) {
      GBX_LIMB_CHECK(hi.count < N);
      r.limbs[r.count++] = 1;
    }
    r.sign = a.sign;
    return r;
  }
  // Opposite signs subtract the smaller magnitude from the larger, whose sign the result takes: 3
  // + (-5) computes 5 - 3 and stores -2.
  const int order = compare_magnitude(a, b);
  if (order == 0) {
    bigint_set_zero(r);
    return r;
  }
  if (order > 0) {
    magnitude_sub(a, b, r);
    r.sign = a.sign;
  } else {
    magnitude_sub(b, a, r);
    r.sign = b_sign;
  }
  trim(r);
  return r;
}

}  // namespace

// Schoolbook multiplication straight into out, which must be a different object from a and b
// because its limbs are cleared before they are read. The capacity check uses the sum of the
// counts, even when the product turns out one limb shorter.
template <int N>
void bigint_mul(BigInt<N>& out, const BigInt<N>& a, const BigInt<N>& b) {
  if (a.sign == 0 || b.sign == 0) {
    bigint_set_zero(out);
    return;
  }
  const int n = a.count + b.count;
  GBX_LIMB_CHECK(n <= N);
  std::memset(out.limbs, 0, sizeof(uint64_t) * static_cast<size_t>(n));
  for (int i = 0; i < a.count; ++i) {
    const unsigned __int128 ai = a.limbs[i];
    uint64_t carry = 0;
    uint64_t* row = out.limbs + i;
    for (int j = 0; j < b.count; ++j) {
      // ai * b + row + carry < 2^128: (2^64 - 1)^2 + 2 (2^64 - 1) = 2^128 - 1.
      const unsigned __int128 t = ai * b.limbs[j] + row[j] + carry;
      row[j] = static_cast<uint64_t>(t);
      carry = static_cast<uint64_t>(t >> 64);
    }
    // Plain assignment is enough: earlier rows reached no further than limb i + b.count - 1, so
    // this one is still zero.
    row[b.count] = carry;
  }
  out.count = n;
  out.sign = a.sign * b.sign;
  trim(out);
}

template <int N>
BigInt<N> bigint_add(const BigInt<N>& a, const BigInt<N>& b) {
  return add_signed(a, b, b.sign);
}

// Negating the sign leaves a zero operand at 0, so it still takes the early return. The result is
// a separate value, so callers may assign it over an operand.
template <int N>
BigInt<N> bigint_sub(const BigInt<N>& a, const BigInt<N>& b) {
  return add_signed(a, b, -b.sign);
}

// Requires |a| >= |b|, otherwise the final borrow is lost. It sets neither out.sign nor a trimmed
// count; the caller must do both, as add_signed does.
template <int N>
void magnitude_sub(const BigInt<N>& a, const BigInt<N>& b, BigInt<N>& out) {
  unsigned long long borrow = 0;
  int i = 0;
  for (; i < b.count; ++i) {
    unsigned long long d;
    const unsigned long long b1 = __builtin_usubll_overflow(a.limbs[i], b.limbs[i], &d);
    const unsigned long long b2 = __builtin_usubll_overflow(d, borrow, &d);
    out.limbs[i] = d;
    borrow = b1 | b2;
  }
  for (; i < a.count; ++i) {
    const uint64_t d = a.limbs[i] - borrow;
    borrow = borrow && a.limbs[i] == 0;
    out.limbs[i] = d;
  }
  out.count = a.count;
}

// Scales x by 2^kCoordinateShift, the same factor for every value, so converted numbers share one
// scale. The scaled value must be a whole number; nothing is rounded.
template <int N>
void bigint_from_double(double x, BigInt<N>& out) {
  GBX_LIMB_CHECK(std::fabs(x) <= kMaxExplicitCoordinate);
  if (x == 0.0) {
    bigint_set_zero(out);
    return;
  }
  const double m = std::ldexp(std::fabs(x), kCoordinateShift);
  GBX_LIMB_CHECK(m == std::floor(m));
  // Splits m at bit 64: m = 2^65 + 4096 gives high = 2 and low = 4096. With m = 5, high is 0 and
  // the trim reduces count to 1.
  const double high = std::floor(std::ldexp(m, -64));
  const double low = m - std::ldexp(high, 64);
  // Both halves are integers below 2^64, so the conversions are exact.
  out.limbs[0] = static_cast<uint64_t>(low);
  out.limbs[1] = static_cast<uint64_t>(high);
  out.count = 2;
  out.sign = x < 0 ? -1 : 1;
  trim(out);
}

BigInt8 bigint_from_double(double x) {
  BigInt8 r;
  bigint_from_double(x, r);
  return r;
}

// out must not overlap p or q, since out[0] is written before component 0 of both inputs is read
// for the later k.
void bigint_cross(const BigInt48 p[3], const BigInt48 q[3], BigInt48 out[3]) {
  BigInt48 s, t;
  for (int k = 0; k < 3; ++k) {
    const int i = (k + 1) % 3, j = (k + 2) % 3;
    bigint_mul(s, p[i], q[j]);
    bigint_mul(t, p[j], q[i]);
    out[k] = bigint_sub(s, t);
  }
}

BigInt48 bigint_dot(const BigInt48 a[3], const BigInt48 b[3]) {
  BigInt48 s, t;
  bigint_mul(s, a[0], b[0]);
  bigint_mul(t, a[1], b[1]);
  const BigInt48 u = bigint_add(s, t);
  bigint_mul(s, a[2], b[2]);
  return bigint_add(u, s);
}

// Expands along the first row. Entries of 2 limbs give 4-limb products, minors of at most 5 limbs
// and terms of at most 7, which fits N = 8.
template <int N>
BigInt<N> bigint_det3(const BigInt<N>* const m[9]) {
  BigInt<N> s, t, minor, sum;
  // m0 (m4 m8 - m5 m7)
  bigint_mul(s, *m[4], *m[8]);
  bigint_mul(t, *m[5], *m[7]);
  minor = bigint_sub(s, t);
  bigint_mul(sum, *m[0], minor);
  // - m1 (m3 m8 - m5 m6)
  bigint_mul(s, *m[3], *m[8]);
  bigint_mul(t, *m[5], *m[6]);
  minor = bigint_sub(s, t);
  bigint_mul(s, *m[1], minor);
  sum = bigint_sub(sum, s);
  // + m2 (m3 m7 - m4 m6)
  bigint_mul(s, *m[3], *m[7]);
  bigint_mul(t, *m[4], *m[6]);
  minor = bigint_sub(s, t);
  bigint_mul(s, *m[2], minor);
  return bigint_add(sum, s);
}

// Takes columns c0, c1, c2 of the three rows left, in order; drop_row = 1 keeps rows 0, 2 and 3.
// drop_row must be 0 to 3, or twelve pointers would go into nine slots. No cofactor sign is
// applied.
BigInt48 homogeneous_minor(const ExactPoint points[4], int drop_row, int c0, int c1, int c2) {
  const BigInt48* m[9];
  int k = 0;
  for (int row = 0; row < 4; ++row) {
    if (row == drop_row) continue;
    m[k++] = &points[row].v[c0];
    m[k++] = &points[row].v[c1];
    m[k++] = &points[row].v[c2];
  }
  return bigint_det3<48>(m);
}

// The template bodies live in this source file, so other sources can link only against the widths
// instantiated here; a new width needs its own lines.
template void bigint_mul<8>(BigInt<8>&, const BigInt<8>&, const BigInt<8>&);
template void bigint_mul<48>(BigInt<48>&, const BigInt<48>&, const BigInt<48>&);
template BigInt<8> bigint_add<8>(const BigInt<8>&, const BigInt<8>&);
template BigInt<48> bigint_add<48>(const BigInt<48>&, const BigInt<48>&);
template BigInt<8> bigint_sub<8>(const BigInt<8>&, const BigInt<8>&);
template BigInt<48> bigint_sub<48>(const BigInt<48>&, const BigInt<48>&);
template void magnitude_sub<8>(const BigInt<8>&, const BigInt<8>&, BigInt<8>&);
template void magnitude_sub<48>(const BigInt<48>&, const BigInt<48>&, BigInt<48>&);
template void bigint_from_double<8>(double, BigInt<8>&);
template void bigint_from_double<48>(double, BigInt<48>&);
template BigInt<8> bigint_det3<8>(const BigInt<8>* const[9]);
template BigInt<48> bigint_det3<48>(const BigInt<48>* const[9]);

}  // namespace gbx
