// GMP as the oracle of the exact kernel's tests: conversions between the
// kernel's integers and GMP's, and random inputs that reach limb edges.
#pragma once

#if BRIM_HAVE_GMP
#include <gmpxx.h>

#include <cmath>
#include <cstdint>

#include "foundation/geometry/boolean/exact/gbx_arith.h"
#include "support/random.h"

namespace gbx_test {

template <int N>
mpz_class ToMpz(const gbx::BigInt<N>& v) {
  mpz_class z;
  if (v.count > 0) mpz_import(z.get_mpz_t(), static_cast<size_t>(v.count), -1, sizeof(uint64_t), 0, 0, v.limbs);
  if (v.sign < 0) z = -z;
  return z;
}

template <int N>
gbx::BigInt<N> FromMpz(const mpz_class& z) {
  gbx::BigInt<N> v;
  size_t count = 0;
  mpz_export(v.limbs, &count, -1, sizeof(uint64_t), 0, 0, z.get_mpz_t());
  v.count = static_cast<int32_t>(count);
  v.sign = sgn(z);
  return v;
}

// The limb values where carries and borrows happen.
inline uint64_t EdgeLimb(brim::test::Rng& rng) {
  switch (rng.below(6)) {
    case 0: return 0;
    case 1: return ~uint64_t{0};
    case 2: return uint64_t{1} << 63;
    case 3: return 1;
    case 4: return ~uint64_t{0} - rng.below(4);
    default: return rng.next();
  }
}

// A canonical value of 0..max_limbs limbs, random sign.
template <int N>
gbx::BigInt<N> RandomBigInt(brim::test::Rng& rng, int max_limbs) {
  gbx::BigInt<N> v;
  v.count = static_cast<int32_t>(rng.below(static_cast<uint32_t>(max_limbs) + 1));
  for (int i = 0; i < v.count; ++i) v.limbs[i] = EdgeLimb(rng);
  if (v.count > 0 && v.limbs[v.count - 1] == 0) v.limbs[v.count - 1] = 1 + rng.below(1000);
  v.sign = v.count == 0 ? 0 : (rng.chance(0.5) ? 1 : -1);
  return v;
}

// The exact value of a double.
inline mpq_class ToMpq(double x) { return mpq_class(x); }

}  // namespace gbx_test
#endif
