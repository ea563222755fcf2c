// Hash exports of the scalar array families.
#include "api/shapeforge.h"
#include "runtime/arrays/arrays.h"
#include "runtime/hash/hash.h"

extern "C" {

// Each hash export views the opaque handle as the engine's record and passes it to the family's
// hash; a null handle answers 0 without reaching the engine.
SF_API uint64_t Vevuvez_FloatArray_hash(const FloatArray* a) {
  return a ? brim::PodArray_hash(brim::AsPod(reinterpret_cast<const brim::FloatArray*>(a))) : 0;
}

SF_API uint64_t Vevuvez_IntArray_hash(const IntArray* a) {
  return a ? brim::PodArray_hash(brim::AsPod(reinterpret_cast<const brim::IntArray*>(a))) : 0;
}

SF_API uint64_t Vevuvez_BitArray_hash(const BitArray* a) {
  return a ? brim::BitArray_hash(reinterpret_cast<const brim::BitArray*>(a)) : 0;
}

}  // extern "C"
