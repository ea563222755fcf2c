// The frame of the curve-set exports: casts between the opaque Curves
// handles and the engine's records. Included only by src/api/*.cpp.
#pragma once

#include "api/api_array_frame.h"
#include "api/shapeforge.h"
#include "curves/exchange/curves_exchange.h"
#include "curves/handle/curves_handle.h"
#include "runtime/heap/heap.h"

namespace brim {

inline Curves* Api_curves(::Curves* h) { return reinterpret_cast<Curves*>(h); }
inline const Curves* Api_curves(const ::Curves* h) { return reinterpret_cast<const Curves*>(h); }
inline ::Curves* Api_handle(Curves* c) { return reinterpret_cast<::Curves*>(c); }

// A new handle built in place by op(Curves*) (non-zero = success); null,
// with nothing left allocated, when the block cannot be had, op fails or
// op throws.
template <class Op>
::Curves* Api_curves_make(Op op) {
  Curves* c = CurvesHandle_create();
  if (!c) return nullptr;
  int ok = 0;
  try {
    ok = op(c) ? 1 : 0;
  } catch (...) {
    ok = 0;
  }
  if (!ok) {
    CurvesHandle_release(c);
    return nullptr;
  }
  return Api_handle(c);
}

// As Api_curves_make for a builder whose steps give up quietly when memory
// runs short (fewer curves, or none, as if there were nothing to do): memory
// refused anywhere in op fails the call as well.
template <class Op>
::Curves* Api_curves_whole(Op op) {
  HeapRefusalWatch watch;
  return Api_curves_make([&](Curves* out) { return op(out) && !watch.refused(); });
}

// A new handle holding whatever op(Curves*) built, an empty set included;
// null only when the block cannot be had or op throws.
template <class Op>
::Curves* Api_curves_result(Op op) {
  return Api_curves_make([&](Curves* out) {
    op(out);
    return 1;
  });
}

}  // namespace brim
