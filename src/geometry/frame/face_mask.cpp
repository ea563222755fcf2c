// Face selections as byte masks.
#include "geometry/frame/meshops_frame.h"
#include "runtime/heap/heap.h"

namespace brim {

// Marks selected faces with 1 in a zeroed byte mask, ignoring duplicates and out-of-range ids, and
// supplies three-way comparisons for unsigned keys.
uint8_t* MeshOps_face_mask(uint64_t face_count, const IntArray* selection) {
  if (!selection) return nullptr;
  // One byte is allocated even for zero faces, so null means no selection or a failed allocation.
  uint8_t* mask = static_cast<uint8_t*>(Heap_calloc(face_count ? face_count : 1, 1));
  if (!mask) return nullptr;
  const uint32_t* ids = reinterpret_cast<const uint32_t*>(selection->data);
  const uint64_t n = ids ? selection->count : 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (ids[i] < face_count) mask[ids[i]] = 1;
  }
  return mask;
}

int MeshOps_compare_u32(const void* a, const void* b) {
  const uint32_t x = *static_cast<const uint32_t*>(a), y = *static_cast<const uint32_t*>(b);
  // Subtracting the keys would wrap for 0 and 4294967295.
  return (x > y) - (x < y);
}

int MeshOps_compare_u64(const void* a, const void* b) {
  const uint64_t x = *static_cast<const uint64_t*>(a), y = *static_cast<const uint64_t*>(b);
  return (x > y) - (x < y);
}

}  // namespace brim
