// Instance-set and point-set handles.
#include <cstdlib>
#include <cstring>
#include <new>

#include "instancing/frame/instancing_frame.h"

namespace brim {

// Creates, copies, hashes and releases the heap blocks behind instance-set and point-set handles.
// Creation zero-fills a block before initialising the record inside it, and release frees what
// that record holds before the block itself. Point-set handles are used through a record pointer,
// which leads either to their own record or into an instance set.
InstancingHandle* CApi_new_instancing() {
  auto* h = static_cast<InstancingHandle*>(std::calloc(1, sizeof(InstancingHandle)));
  if (h) Instancing_init(&h->record);
  return h;
}

void InstancingHandle_release(InstancingHandle* h) {
  if (!h) return;
  Instancing_free(&h->record);
  std::free(h);
}

InstancingHandle* InstancingHandle_copy(const InstancingHandle* h) {
  if (!h) return nullptr;
  InstancingHandle* c = CApi_new_instancing();
  if (!c) return nullptr;
  if (!Instancing_copy(&h->record, &c->record)) {
    InstancingHandle_release(c);
    return nullptr;
  }
  // A stale source leaves the copy's flag at zero, so the copy computes its own hash on first
  // request.
  if (h->hash_valid) {
    c->cached_hash = h->cached_hash;
    c->hash_valid = 1;
  }
  return c;
}

uint64_t InstancingHandle_hash(InstancingHandle* h) {
  if (!h) return 0;
  if (!h->hash_valid) {
    h->cached_hash = Instancing_hash(&h->record);
    h->hash_valid = 1;
  }
  return h->cached_hash;
}

PointsHandle* PointsHandle_create() {
  auto* h = static_cast<PointsHandle*>(std::calloc(1, sizeof(PointsHandle)));
  if (!h) return nullptr;
  Points_init(&h->own);
  h->record = &h->own;
  return h;
}

PointsHandle* PointsHandle_view(Instancing* inst) {
  if (!inst) return nullptr;
  auto* h = static_cast<PointsHandle*>(std::calloc(1, sizeof(PointsHandle)));
  if (!h) return nullptr;
  h->record = &inst->points;
  h->borrowed = 1;
  return h;
}

void PointsHandle_release(PointsHandle* h) {
  if (!h) return;
  // A view never initialised own, and the viewed points stay with their instance set.
  if (!h->borrowed) Points_free(&h->own);
  std::free(h);
}

InstancingHandle* PointsHandle_viewed(const PointsHandle* h) {
  // An owned record lies inside a PointsHandle, so the cast below holds only for views.
  if (!h || !h->borrowed || !h->record) return nullptr;
  static_assert(offsetof(Instancing, points) == 0);
  return reinterpret_cast<InstancingHandle*>(h->record);
}

ObjectPair* ObjectPairs_copy(const ObjectPair* pairs, uint64_t n) {
  // Dividing keeps the byte count from wrapping into a short allocation.
  if (!pairs || n == 0 || n > SIZE_MAX / sizeof(ObjectPair)) return nullptr;
  auto* c = static_cast<ObjectPair*>(std::malloc(n * sizeof(ObjectPair)));
  if (c) std::memcpy(c, pairs, n * sizeof(ObjectPair));
  return c;
}

}  // namespace brim
