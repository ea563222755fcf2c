// BitArray exports: bitwise logic, bit tests, counts and set-bit indices.
#include "api/api_array_frame.h"

using brim::Api_bits;
using brim::Api_make_handle;

namespace {
// Bitwise a OP b into a new array; null when either is null or their lengths differ.
template <class Op>
BitArray* Combine(const BitArray* a, const BitArray* b, Op op) {
  if (!a || !b) return nullptr;
  if (Api_bits(a)->bit_count != Api_bits(b)->bit_count) return nullptr;
  return Api_make_handle<brim::BitArray>([&](brim::BitArray* r) {
    // The copy comes first because op then combines b into r in place, which leaves both inputs
    // unchanged. A failed copy skips op, and Api_make_handle frees the new record.
    return brim::BitArray_copy(Api_bits(a), r) && op(r, Api_bits(b));
  });
}
}  // namespace

extern "C" {

SF_API BitArray* Vevuvez_BitArray_and(const BitArray* a, const BitArray* b) { return Combine(a, b, brim::BitArray_and); }

SF_API BitArray* Vevuvez_BitArray_or(const BitArray* a, const BitArray* b) { return Combine(a, b, brim::BitArray_or); }

SF_API BitArray* Vevuvez_BitArray_xor(const BitArray* a, const BitArray* b) { return Combine(a, b, brim::BitArray_xor); }

SF_API BitArray* Vevuvez_BitArray_not(const BitArray* a) {
  if (!a) return nullptr;
  // The engine's not takes source and destination separately, so no copy is needed first as it is
  // in Combine.
  return Api_make_handle<brim::BitArray>([&](brim::BitArray* r) { return brim::BitArray_not(Api_bits(a), r); });
}

SF_API int32_t Vevuvez_BitArray_all(const BitArray* a) { return a ? brim::BitArray_all(Api_bits(a)) : 0; }

SF_API int32_t Vevuvez_BitArray_any(const BitArray* a) { return a ? brim::BitArray_any(Api_bits(a)) : 0; }

// A null array counts as having no set bits, so the answer is 1 here where the all and any tests
// give 0.
SF_API int32_t Vevuvez_BitArray_none(const BitArray* a) { return a ? brim::BitArray_none(Api_bits(a)) : 1; }

SF_API int32_t Vevuvez_BitArray_count(const BitArray* a) {
  return a ? static_cast<int32_t>(brim::BitArray_count(Api_bits(a))) : 0;
}

SF_API int32_t Vevuvez_BitArray_histogram(const BitArray* a, int32_t* zeros, int32_t* ones) {
  if (!a) return 0;
  // One count serves both outputs, the zeros being what remains of bit_count: 20 bits with 5 set
  // give 15 zeros and 5 ones. Either output pointer may be null.
  const uint64_t set = brim::BitArray_count(Api_bits(a));
  if (zeros) *zeros = static_cast<int32_t>(Api_bits(a)->bit_count - set);
  if (ones) *ones = static_cast<int32_t>(set);
  return 1;
}

SF_API IntArray* Vevuvez_BitArray_indices(const BitArray* a) {
  if (!a) return nullptr;
  // The result belongs to another family than the input, so its handle goes back through the int
  // array release.
  return Api_make_handle<brim::IntArray>([&](brim::IntArray* r) { return brim::BitArray_indices(Api_bits(a), r); });
}

}  // extern "C"
