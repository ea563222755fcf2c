// Helpers that keep each Geometry export a few lines long. An export checks
// its pointers (returning its neutral result on NULL), clamps enumerations
// with Api_clamp, and then either edits the mesh in place
// (Api_geometry_in_place, which also marks the cached hash stale), builds a
// new mesh (Api_geometry_result), or builds an array through the array frame.
// Exceptions stop here: in place they read as 0, creating as null.
// Only src/api/*.cpp includes this.
#pragma once

#include "api/api_array_frame.h"
#include "api/shapeforge.h"
#include "geometry/handle/geometry_handle.h"
#include "runtime/heap/heap.h"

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

// `op(Geometry*)` fills a fresh mesh that always becomes the new handle's,
// even when the operation gave up early (its contract says what the mesh
// then holds). Null only when no handle can be had.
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

// As Api_geometry_result for a builder whose steps give up quietly when
// memory runs short (an empty or partial mesh): memory refused anywhere in
// op gives null instead.
template <class Op>
::Geometry* Api_geometry_whole(Op op) {
  HeapRefusalWatch watch;
  Geometry built;
  Geometry_init(&built);
  try {
    op(&built);
  } catch (...) {
    Geometry_free(&built);
    return nullptr;
  }
  if (watch.refused()) {
    Geometry_free(&built);
    return nullptr;
  }
  return Api_handle(CApi_wrap_geometry(&built));
}

}  // namespace brim
