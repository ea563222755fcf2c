// The frame every export on Geometry handles follows, in order: test every
// handle and required pointer (a NULL gives the export's neutral result at
// once), clamp enumerations and counts (Api_clamp), then one of
//   - in place: mark the cached hash stale, run, report 1
//     (Api_geometry_in_place);
//   - a new mesh: build a Geometry value, hand it to a new handle
//     (Api_geometry_result, or CApi_wrap_geometry of a built value);
//   - an index list or values: build the array record, hand it to a new
//     array handle (Api_wrap_record / Api_make_result of the array frame);
//   - measures and counts: returned by value.
// Included only by src/api/*.cpp.
//
// Nothing thrown inside an operation escapes: an in-place export then
// reports 0, a creating one gives null with its mesh freed.
#pragma once

#include "api/api_array_frame.h"
#include "api/shapeforge.h"
#include "geometry/handle/geometry_handle.h"

namespace brim {

inline GeometryHandle* Api_geometry(::Geometry* h) { return reinterpret_cast<GeometryHandle*>(h); }
inline const GeometryHandle* Api_geometry(const ::Geometry* h) { return reinterpret_cast<const GeometryHandle*>(h); }
inline ::Geometry* Api_handle(GeometryHandle* r) { return reinterpret_cast<::Geometry*>(r); }

// The mesh inside a handle (null stays null).
inline Geometry* Api_mesh(::Geometry* h) { return h ? &Api_geometry(h)->geometry : nullptr; }
inline const Geometry* Api_mesh(const ::Geometry* h) { return h ? &Api_geometry(h)->geometry : nullptr; }

// An enumeration or count outside [lo, hi] becomes the nearer end.
template <class T>
constexpr T Api_clamp(T v, T lo, T hi) {
  return v < lo ? lo : (hi < v ? hi : v);
}

// In place: h's hash is marked stale before `op(Geometry*)` runs. Returns
// `done` (1 unless the export says otherwise), or 0 for a null handle or a
// throw. The caller checks its other pointer arguments first.
template <class Op>
int32_t Api_geometry_in_place(::Geometry* h, Op op, int32_t done = 1) {
  GeometryHandle* g = Api_geometry(h);
  if (!g) return 0;
  GeometryHandle_mark_stale(g);
  try {
    op(&g->geometry);
  } catch (...) {
    return 0;
  }
  return done;
}

// Creating: `op(Geometry*)` fills an initialised local mesh, which is then
// handed to a new handle whatever the operation made of it (an operation
// that fails in its own way still yields a mesh). Null when the handle
// cannot be allocated.
template <class Op>
::Geometry* Api_geometry_result(Op op) {
  Geometry built;
  Geometry_init(&built);
  try {
    op(&built);
  } catch (...) {
    Geometry_free(&built);
    return nullptr;
  }
  return Api_handle(CApi_wrap_geometry(&built));
}

}  // namespace brim
