// GeometryHandle, what the exported interface hands out for a mesh, and
// the create / copy / release steps every export uses for mesh and
// curve-set handles.
//
// A handle is a Geometry with a memoised content hash and the side data of
// the scripting exchange appended. Since the Geometry is the first member,
// a handle pointer can be passed wherever a Geometry is expected. The
// handle block itself is calloc'd and free'd (it crosses the C interface);
// the arrays inside live on the engine heap.
//
// The hash is only trusted while hash_valid is set. Anything that edits a
// handle's mesh in place, or lets native code at it, clears the flag first
// via GeometryHandle_mark_stale; GeometryHandle_hash (or copying a handle
// with a valid hash) is what sets it.
//
// No locking: while one thread edits a handle no other thread may touch
// it. Separate handles do not interact.
#pragma once

#include <cstddef>
#include <cstdint>

#include "geometry/curves/curves.h"
#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

struct GeometryHandle {
  Geometry geometry;        // first: a handle is also a Geometry
  uint64_t hash;            // Geometry_hash of the mesh while hash_valid
  uint8_t hash_valid;
  uint8_t zw_uvs_cached;    // zw_uvs, zw_uv_indices, zw_uv_face_sizes filled
  uint8_t zw_alpha_cached;  // zw_alpha filled
  uint64_t zw_signature;    // GeometryHandle_zw_signature when the exchange made it
  VectorArray zw_uvs;       // uv values as the script gave them
  IntArray zw_uv_indices;   // and its uv index per corner
  IntArray zw_uv_face_sizes;
  FloatArray zw_alpha;      // alpha per point, as given
};
static_assert(offsetof(GeometryHandle, geometry) == 0, "a handle must be usable as its Geometry");

// ------------------------------------------------------------ creation

// Moves `built` into a new handle (borrowing caches re-aimed) and zeroes
// it, so the caller must neither use nor free it afterwards. If no handle
// can be allocated, `built` is freed instead and null comes back. Null in,
// null out.
GeometryHandle* CApi_wrap_geometry(Geometry* built);

// Curve sets get the same treatment; their handle is just the Curves
// struct. On failure `built` is released with Curves_free.
Curves* CApi_wrap_curves(Curves* built);

// A handle around an empty mesh, or null without memory.
GeometryHandle* GeometryHandle_create();

// Frees the exchange side data, the mesh and the handle block; null is
// ignored.
void GeometryHandle_release(GeometryHandle* h);

// Duplicates a handle: mesh, exchange side data with its flags and
// signature, and the hash if it was valid. Null for null or when any
// allocation fails, without leaks.
GeometryHandle* GeometryHandle_copy(const GeometryHandle* h);

// ------------------------------------------------------------ hash

// Geometry_hash of the handle's mesh, memoised until the next
// GeometryHandle_mark_stale. 0 for null.
uint64_t GeometryHandle_hash(GeometryHandle* h);

// Forgets the memoised hash. Call it before editing the mesh in place or
// passing it to code beyond the exported interface. Null is ignored.
inline void GeometryHandle_mark_stale(GeometryHandle* h) {
  if (h) __atomic_store_n(&h->hash_valid, uint8_t{0}, __ATOMIC_RELEASE);
}

// 1 with the cached hash in *out while it is valid, else 0. Safe beside
// concurrent GeometryHandle_hash calls on the same handle.
inline int GeometryHandle_cached_hash(const GeometryHandle* h, uint64_t* out) {
  if (!__atomic_load_n(&h->hash_valid, __ATOMIC_ACQUIRE)) return 0;
  *out = __atomic_load_n(&h->hash, __ATOMIC_RELAXED);
  return 1;
}

}  // namespace brim
