// Geometry and curve-set handles: allocation, copy, release, and the content
// hash a handle keeps until its mesh changes.
#include <cstdlib>
#include <cstring>

#include "geometry/handle/geometry_handle.h"
#include "geometry/hash/geometry_hash.h"

namespace brim {

namespace {

GeometryHandle* Alloc_handle() { return static_cast<GeometryHandle*>(std::calloc(1, sizeof(GeometryHandle))); }

void Free_zw_caches(GeometryHandle* h) {
  VectorArray_free(&h->zw_uvs);
  PodArray_free(AsPod(&h->zw_uv_indices));
  PodArray_free(AsPod(&h->zw_uv_face_sizes));
  PodArray_free(AsPod(&h->zw_alpha));
}

}  // namespace

GeometryHandle* CApi_wrap_geometry(Geometry* built) {
  if (!built) return nullptr;
  GeometryHandle* h = Alloc_handle();
  if (!h) {
    Geometry_free(built);
    return nullptr;
  }
  std::memcpy(static_cast<void*>(&h->geometry), built, sizeof(Geometry));
  // The hierarchy and k-d tree borrow the record's arrays by address.
  Geometry_rebind_caches(&h->geometry, built);
  std::memset(static_cast<void*>(built), 0, sizeof(Geometry));
  return h;
}

Curves* CApi_wrap_curves(Curves* built) {
  if (!built) return nullptr;
  auto* c = static_cast<Curves*>(std::calloc(1, sizeof(Curves)));
  if (!c) {
    Curves_free(built);
    return nullptr;
  }
  std::memcpy(static_cast<void*>(c), built, sizeof(Curves));
  std::memset(static_cast<void*>(built), 0, sizeof(Curves));
  return c;
}

GeometryHandle* GeometryHandle_create() {
  GeometryHandle* h = Alloc_handle();
  if (h) Geometry_init(&h->geometry);
  return h;
}

void GeometryHandle_release(GeometryHandle* h) {
  if (!h) return;
  Free_zw_caches(h);
  Geometry_free(&h->geometry);
  std::free(h);
}

GeometryHandle* GeometryHandle_copy(const GeometryHandle* src) {
  if (!src) return nullptr;
  GeometryHandle* h = Alloc_handle();
  if (!h) return nullptr;
  Geometry_init(&h->geometry);
  if (!Geometry_copy(&src->geometry, &h->geometry)) {
    Geometry_free(&h->geometry);
    std::free(h);
    return nullptr;
  }
  h->zw_uvs_cached = src->zw_uvs_cached;
  h->zw_alpha_cached = src->zw_alpha_cached;
  h->zw_signature = src->zw_signature;
  int ok = 1;
  if (src->zw_uvs_cached) {
    ok = VectorArray_copy(&src->zw_uvs, &h->zw_uvs) &&
         PodArray_copy(AsPod(&src->zw_uv_indices), AsPod(&h->zw_uv_indices)) &&
         PodArray_copy(AsPod(&src->zw_uv_face_sizes), AsPod(&h->zw_uv_face_sizes));
  }
  if (ok && src->zw_alpha_cached) ok = PodArray_copy(AsPod(&src->zw_alpha), AsPod(&h->zw_alpha));
  if (!ok) {
    GeometryHandle_release(h);
    return nullptr;
  }
  uint64_t hash = 0;
  if (GeometryHandle_cached_hash(src, &hash)) {
    h->hash = hash;
    h->hash_valid = 1;
  }
  return h;
}

// Readers of an unchanging handle may hash and copy it from several threads
// at once: the value is stored before the flag is published, and two threads
// that both compute it store the same value.
uint64_t GeometryHandle_hash(GeometryHandle* h) {
  if (!h) return 0;
  uint64_t v = 0;
  if (GeometryHandle_cached_hash(h, &v)) return v;
  v = Geometry_hash(&h->geometry);
  __atomic_store_n(&h->hash, v, __ATOMIC_RELAXED);
  __atomic_store_n(&h->hash_valid, uint8_t{1}, __ATOMIC_RELEASE);
  return v;
}

}  // namespace brim
