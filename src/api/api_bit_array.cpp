// Basic exports of the bit family.
#include <cstring>

#include "api/api_array_frame.h"
#include "api/shapeforge.h"

using brim::Api_bits;

namespace {
using Rec = brim::BitArray;
}  // namespace

extern "C" {

BitArray* Vevuvez_BitArray_zeros(uint64_t bit_count) {
  return brim::Api_make_handle<Rec>([&](Rec* r) { return brim::BitArray_resize(r, bit_count); });
}

BitArray* Vevuvez_BitArray_ones(uint64_t bit_count) {
  return brim::Api_make_handle<Rec>([&](Rec* r) { return brim::BitArray_ones(r, bit_count); });
}

BitArray* Vevuvez_BitArray_from_zw(const uint16_t* words, uint64_t bit_count) {
  // Null words are accepted only with a bit_count of 0, which gives an empty array instead of
  // null.
  if (!words && bit_count > 0) return nullptr;
  return brim::Api_make_handle<Rec>([&](Rec* r) {
    if (!brim::BitArray_resize(r, bit_count)) return 0;
    if (bit_count) std::memcpy(r->words, words, brim::BitArray_word_count(r) * sizeof(uint16_t));
    // The last word is copied whole, so whatever the caller left past bit_count comes along until
    // the tail is masked. With 20 bits, two 16-bit words are copied and 12 bits of the second lie
    // past the end.
    brim::BitArray_mask_tail(r);
    return 1;
  });
}

int32_t Vevuvez_BitArray_to_zw(const BitArray* a, uint16_t* dst, uint64_t capacity) {
  const Rec* r = Api_bits(a);
  if (!r || !dst) return 0;
  const uint64_t words = brim::BitArray_word_count(r);
  // Capacity counts 16-bit words, not bits or bytes; a buffer that is too short is left untouched.
  if (capacity < words) return 0;
  if (words) std::memcpy(dst, r->words, words * sizeof(uint16_t));
  return 1;
}

int32_t Vevuvez_BitArray_get(const BitArray* a, uint64_t index) {
  const Rec* r = Api_bits(a);
  // An index out of range reads as 0, just like a clear bit, so a caller who must tell them apart
  // compares with the length first.
  if (!r || index >= r->bit_count || !r->words) return 0;
  return brim::BitArray_get(r, index);
}

int32_t Vevuvez_BitArray_set(BitArray* a, uint64_t index, int32_t value) {
  Rec* r = Api_bits(a);
  if (!r || index >= r->bit_count || !r->words) return 0;
  brim::BitArray_set(r, index, value);
  return 1;
}

uint64_t Vevuvez_BitArray_len(const BitArray* a) {
  const Rec* r = Api_bits(a);
  return r ? r->bit_count : 0;
}

uint64_t Vevuvez_BitArray_num_bits(const BitArray* a) { return Vevuvez_BitArray_len(a); }

uint64_t Vevuvez_BitArray_word_count(const BitArray* a) {
  const Rec* r = Api_bits(a);
  return r ? brim::BitArray_word_count(r) : 0;
}

}  // extern "C"
