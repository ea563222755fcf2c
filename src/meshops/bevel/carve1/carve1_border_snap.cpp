// Snapping of border regions whose carve line runs along mesh edges. The
// matching is not built yet: the pass leaves every snap flag clear, so
// every region is zipped normally.
#include "meshops/bevel/carve1/carve1.h"
#include "runtime/heap/heap.h"

namespace brim {

int32_t CarveBorder_snap(BevelState*, CarveState*, CarveBorder* b, ZipWork*) {
  b->region_snap = static_cast<uint8_t*>(Heap_calloc_array(b->region_count ? b->region_count : 1, 1));
  return b->region_snap ? 1 : 0;
}

int32_t CarveBorder_snap_region(BevelState*, CarveState*, CarveBorder*, ZipWork*, uint32_t) { return -1; }

}  // namespace brim
