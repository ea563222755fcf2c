// The object behind an exported Geometry handle, and the frame every
// exported function of the engine follows when it creates, copies, changes
// or releases such handles (and the handles of curve sets).
//
// A handle is a Geometry followed by a cached content hash and the caches of
// the flat mesh exchange. The Geometry comes first, so a handle is also a
// valid Geometry for every engine operation. Handles are allocated zeroed
// with the C runtime's calloc and freed with free; the arrays inside come
// from the engine heap.
//
// Stale hash: every operation that changes the mesh of a handle in place
// clears hash_valid before it runs (GeometryHandle_mark_stale), and so does
// handing the handle to native code. Only GeometryHandle_hash sets it (and a
// copy of a handle whose hash was valid).
//
// Concurrency: nothing here locks. A handle that is being changed must not
// be used by any other thread at the same time; different handles are
// independent.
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
  uint64_t zw_signature;    // GeometryHandle_zw_signature at creation by the exchange
  VectorArray zw_uvs;       // the caller's uv values
  IntArray zw_uv_indices;   // the caller's per-corner uv indices
  IntArray zw_uv_face_sizes;
  FloatArray zw_alpha;      // the caller's per-point alpha
};
static_assert(offsetof(GeometryHandle, geometry) == 0, "a handle must be usable as its Geometry");

// ------------------------------------------------------------ creation

// Allocates a zeroed handle and takes the built Geometry over bit for bit
// (caches that borrow its arrays are re-pointed); the built record is left
// zeroed and must not be used or freed by the caller afterwards. When the
// handle cannot be allocated the built Geometry is freed and null returned.
// Null gives null.
GeometryHandle* CApi_wrap_geometry(Geometry* built);

// The same for a curve set: the handle is the Curves record alone. On
// allocation failure the built record is freed with Curves_free.
Curves* CApi_wrap_curves(Curves* built);

// A new handle holding an empty Geometry; null when allocation fails.
GeometryHandle* GeometryHandle_create();

// Frees the four exchange caches, the Geometry, then the handle. Null is
// ignored.
void GeometryHandle_release(GeometryHandle* h);

// A new handle with a deep copy of the mesh, the exchange flags, signature
// and filled caches, and the hash when it was valid. Null for null or on any
// allocation failure (nothing leaks).
GeometryHandle* GeometryHandle_copy(const GeometryHandle* h);

// ------------------------------------------------------------ hash

// The cached content hash, computed (Geometry_hash) and stored on first use
// after the mesh changed. 0 for null.
uint64_t GeometryHandle_hash(GeometryHandle* h);

// Called before any in-place change of the mesh, and when the mesh is handed
// to code outside the exported interface. Null is ignored.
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
