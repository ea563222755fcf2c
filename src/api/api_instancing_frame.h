// The frame of the instance-set and point-set exports: casts between the
// opaque handles and the engine's records, the stale-hash rule, and the
// record a point-set export may change. Included only by
// src/api/api_instancing*.cpp and api_points.cpp.
#pragma once

#include <cstdlib>

#include "api/api_array_frame.h"
#include "api/api_geometry_frame.h"
#include "api/shapeforge.h"
#include "instancing/frame/instancing_frame.h"

namespace brim {

static_assert(sizeof(::ObjectPair) == sizeof(ObjectPair), "the caller's pair is the engine's");

inline InstancingHandle* Api_inst(::Instancing* h) { return reinterpret_cast<InstancingHandle*>(h); }
inline const InstancingHandle* Api_inst(const ::Instancing* h) { return reinterpret_cast<const InstancingHandle*>(h); }
inline ::Instancing* Api_handle(InstancingHandle* r) { return reinterpret_cast<::Instancing*>(r); }
inline PointsHandle* Api_points_handle(::Points* h) { return reinterpret_cast<PointsHandle*>(h); }
inline const PointsHandle* Api_points_handle(const ::Points* h) { return reinterpret_cast<const PointsHandle*>(h); }
inline ::Points* Api_handle(PointsHandle* r) { return reinterpret_cast<::Points*>(r); }
inline const ObjectPair* Api_pairs(const ::ObjectPair* p) { return reinterpret_cast<const ObjectPair*>(p); }

// The record of an instance-set handle, to read (null stays null).
inline const Instancing* Api_set(const ::Instancing* h) { return h ? &Api_inst(h)->record : nullptr; }

// The record of an instance-set handle about to change: its cached hash is
// dropped first. Null for a null handle.
inline Instancing* Api_set_edit(::Instancing* h) {
  InstancingHandle* s = Api_inst(h);
  if (!s) return nullptr;
  s->hash_valid = 0;
  return &s->record;
}

// The point record a handle reads; null for a null handle or record.
inline const PointsRecord* Api_points(const ::Points* h) { return h ? Api_points_handle(h)->record : nullptr; }

// The point record a handle is about to change. Through a view the viewed
// set's cached hash is dropped first.
inline PointsRecord* Api_points_edit(::Points* h) {
  PointsHandle* p = Api_points_handle(h);
  if (!p || !p->record) return nullptr;
  if (InstancingHandle* viewed = PointsHandle_viewed(p)) viewed->hash_valid = 0;
  return p->record;
}

// 1 when a change to count n must be refused: a view's count belongs to
// the viewed set, whose source indices would no longer match.
inline int Api_points_count_locked(const ::Points* h, uint64_t n) {
  const PointsHandle* p = Api_points_handle(h);
  return p && p->borrowed && p->record && p->record->count != n;
}

// Component axis (0 x, 1 y, 2 z) of a record's positions; null for null.
// The writable form marks the positions changed as it hands them out.
inline const float* Api_positions_axis(const PointsRecord* r, int axis) {
  if (!r) return nullptr;
  const FloatArray* c[] = {&r->positions.x, &r->positions.y, &r->positions.z};
  return c[axis]->data;
}
inline float* Api_positions_axis_mut(PointsRecord* r, int axis) {
  if (!r) return nullptr;
  Points_touch_positions(r);
  return const_cast<float*>(Api_positions_axis(r, axis));
}

// Runs op, a throw counting as a failure.
template <class Op>
int32_t Api_try(Op op) {
  try {
    return op() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

// A new VectorArray handle holding a copy of v; null for null v.
inline ::VectorArray* Api_copy_vectors(const VectorArray* v) {
  if (!v) return nullptr;
  return Api_make_handle<VectorArray>([&](VectorArray* r) { return VectorArray_copy(v, r); });
}

// A new BitArray handle holding a copy of b; null for null b.
inline ::BitArray* Api_copy_bits(const BitArray* b) {
  if (!b) return nullptr;
  return Api_make_handle<BitArray>([&](BitArray* r) { return BitArray_copy(b, r); });
}

// The frame of every export that selects instances: a NULL set gives NULL;
// body(set, list) fills a fresh list that becomes the handle, or NULL when
// the body fails.
template <class Body>
::IntArray* Api_select(const ::Instancing* inst, Body body) {
  const Instancing* s = Api_set(inst);
  if (!s) return nullptr;
  return Api_make_handle<IntArray>([&](IntArray* out) { return body(s, out); });
}

// The frame of the exports that make a new instance set: the caller's
// pairs are copied first (the caller may free theirs during the call); a
// body that fails or throws releases the handle. body(pairs, record)
// returns 1 or 0.
template <class Body>
::Instancing* Api_new_set(const ::ObjectPair* objects, uint64_t object_count, Body body) {
  ObjectPair* pairs = nullptr;
  if (object_count > 0) {
    pairs = ObjectPairs_copy(Api_pairs(objects), object_count);
    if (!pairs) return nullptr;
  }
  InstancingHandle* h = CApi_new_instancing();
  const int ok = h && Api_try([&] { return body(pairs, &h->record); });
  std::free(pairs);
  if (!ok) {
    InstancingHandle_release(h);
    return nullptr;
  }
  return Api_handle(h);
}

// The same for every export that scatters over a surface: a NULL surface,
// or NULL objects with a count, give NULL. body(mesh, pairs, record).
template <class Surface, class Body>
::Instancing* Api_new_scatter(Surface* surface, const ::ObjectPair* objects, uint64_t object_count, Body body) {
  auto* g = Api_mesh(surface);
  if (!g || (object_count > 0 && !objects)) return nullptr;
  return Api_new_set(objects, object_count,
                     [&](const ObjectPair* pairs, Instancing* out) { return body(g, pairs, out); });
}

}  // namespace brim
