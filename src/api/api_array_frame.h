// The frame every array export follows: casts between the opaque C handles
// and the engine's records, and the two ways a creating export makes its
// result. Included only by src/api/*.cpp.
//
// Handles are the bare records, allocated with the C runtime's calloc and
// freed with free; element storage comes from the engine heap. Both creating
// forms leave nothing allocated on failure, and nothing thrown inside an
// operation escapes them (it counts as a failure).
#pragma once

#include <cstdlib>
#include <type_traits>

#include "api/shapeforge.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// ---------------------------------------------------------------- casts
// C handle -> record (null stays null).
inline FloatArray* Api_float(::FloatArray* h) { return reinterpret_cast<FloatArray*>(h); }
inline const FloatArray* Api_float(const ::FloatArray* h) { return reinterpret_cast<const FloatArray*>(h); }
inline IntArray* Api_int(::IntArray* h) { return reinterpret_cast<IntArray*>(h); }
inline const IntArray* Api_int(const ::IntArray* h) { return reinterpret_cast<const IntArray*>(h); }
inline BitArray* Api_bits(::BitArray* h) { return reinterpret_cast<BitArray*>(h); }
inline const BitArray* Api_bits(const ::BitArray* h) { return reinterpret_cast<const BitArray*>(h); }
inline VectorArray* Api_vec3(::VectorArray* h) { return reinterpret_cast<VectorArray*>(h); }
inline const VectorArray* Api_vec3(const ::VectorArray* h) { return reinterpret_cast<const VectorArray*>(h); }
inline Vector2Array* Api_vec2(::Vector2Array* h) { return reinterpret_cast<Vector2Array*>(h); }
inline const Vector2Array* Api_vec2(const ::Vector2Array* h) { return reinterpret_cast<const Vector2Array*>(h); }
inline Vector4Array* Api_vec4(::Vector4Array* h) { return reinterpret_cast<Vector4Array*>(h); }
inline const Vector4Array* Api_vec4(const ::Vector4Array* h) { return reinterpret_cast<const Vector4Array*>(h); }

// Record -> C handle (null stays null).
inline ::FloatArray* Api_handle(FloatArray* r) { return reinterpret_cast<::FloatArray*>(r); }
inline ::IntArray* Api_handle(IntArray* r) { return reinterpret_cast<::IntArray*>(r); }
inline ::BitArray* Api_handle(BitArray* r) { return reinterpret_cast<::BitArray*>(r); }
inline ::VectorArray* Api_handle(VectorArray* r) { return reinterpret_cast<::VectorArray*>(r); }
inline ::Vector2Array* Api_handle(Vector2Array* r) { return reinterpret_cast<::Vector2Array*>(r); }
inline ::Vector4Array* Api_handle(Vector4Array* r) { return reinterpret_cast<::Vector4Array*>(r); }

// The C handle type of a record type: ApiHandle<brim::FloatArray> is ::FloatArray.
template <class Rec>
using ApiHandle = std::remove_pointer_t<decltype(Api_handle(static_cast<Rec*>(nullptr)))>;

// ------------------------------------------------- per-family init / free
// The family's init (fresh record, nothing freed) and free (storage back to
// the engine heap, record zeroed), chosen by record type.
inline void Api_record_init(FloatArray* r) { PodArray_init(AsPod(r)); }
inline void Api_record_init(IntArray* r) { PodArray_init(AsPod(r)); }
inline void Api_record_init(BitArray* r) { *r = BitArray{nullptr, 0, 0}; }
inline void Api_record_init(VectorArray* r) { VectorArray_init(r); }
inline void Api_record_init(Vector2Array* r) { Vector2Array_init(r); }
inline void Api_record_init(Vector4Array* r) { Vector4Array_init(r); }
inline void Api_record_free(FloatArray* r) { PodArray_free(AsPod(r)); }
inline void Api_record_free(IntArray* r) { PodArray_free(AsPod(r)); }
inline void Api_record_free(BitArray* r) { BitArray_free(r); }
inline void Api_record_free(VectorArray* r) { VectorArray_free(r); }
inline void Api_record_free(Vector2Array* r) { Vector2Array_free(r); }
inline void Api_record_free(Vector4Array* r) { Vector4Array_free(r); }

// Runs op, turning a throw into a failure (0).
template <class Rec, class Op>
inline int Api_run(Op& op, Rec* r) {
  try {
    return op(r) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

// For operations that fill a fresh record in place: the handle is allocated
// up front and `op(Rec*)` (non-zero = success) writes straight into it, so a
// big result is never copied. Whatever fails, nothing is left allocated.
//   return Api_make_handle<brim::FloatArray>([&](brim::FloatArray* r) {
//     return FloatArray_zeros(r, count); });
template <class Rec, class Op>
ApiHandle<Rec>* Api_make_handle(Op op) {
  Rec* r = static_cast<Rec*>(std::calloc(1, sizeof(Rec)));
  if (!r) return nullptr;
  Api_record_init(r);
  if (!Api_run(op, r)) {
    Api_record_free(r);
    std::free(r);
    return nullptr;
  }
  return Api_handle(r);
}

// For operations that may fail half-way: `op` works on a local record, and a
// handle is made only once it succeeded, so a failure costs no handle
// allocation. Nothing leaks either way.
template <class Rec, class Op>
ApiHandle<Rec>* Api_make_result(Op op) {
  Rec local;
  Api_record_init(&local);
  if (!Api_run(op, &local)) {
    Api_record_free(&local);
    return nullptr;
  }
  Rec* r = static_cast<Rec*>(std::calloc(1, sizeof(Rec)));
  if (!r) {
    Api_record_free(&local);
    return nullptr;
  }
  *r = local;
  return Api_handle(r);
}

// Gives a record the export built itself to a new handle. The record's
// storage moves into the handle, or is freed when no handle can be had.
template <class Rec>
ApiHandle<Rec>* Api_wrap_record(Rec* filled) {
  Rec* r = static_cast<Rec*>(std::calloc(1, sizeof(Rec)));
  if (!r) {
    Api_record_free(filled);
    return nullptr;
  }
  *r = *filled;
  Api_record_init(filled);
  return Api_handle(r);
}

// The release export of every array family (null is fine).
template <class Rec>
void Api_release(Rec* r) {
  if (!r) return;
  Api_record_free(r);
  std::free(r);
}

}  // namespace brim
