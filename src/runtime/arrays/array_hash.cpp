// Content hashes of the typed arrays.
#include "runtime/arrays/arrays.h"
#include "runtime/hash/hash.h"

namespace brim {

uint64_t PodArray_hash(const PodArray* a) {
  if (!a) return 0;
  // A record with null data is empty whatever its count says.
  const uint64_t count = a->data ? a->count : 0;
  const uint64_t h = Hash_bytes(a->data, count * 4, kHashArraySeed);
  return Hash_fold(h ^ count, kHashK1);
}

uint64_t BitArray_hash(const BitArray* a) {
  if (!a) return 0;
  const uint64_t bits = a->words ? a->bit_count : 0;
  // Only the words in use: spare capacity may hold anything, and the tail
  // bits of the last word are kept at 0.
  const uint64_t h = Hash_bytes(a->words, ((bits + 15) / 16) * 2, kHashArraySeed);
  return Hash_fold(h ^ bits, kHashK1);
}

}  // namespace brim
