// After a weld: the surviving points as the operation's one selection.
#include <cstdint>

#include "geometry/selections/op_selections.h"
#include "geometry/weld/weld.h"
#include "geometry/weld/weld_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

void Weld_add_merged_selection(Geometry* g, const uint32_t* remap, uint64_t n, const uint8_t* mask) {
  using namespace weld;
  OpSelectionList* list = OpSelections_current(nullptr);
  if (!list) return;
  // The old-to-new map Weld_apply_remap left in its slot.
  const uint32_t* old_to_new = Scratch_array<uint32_t>(kSlotOldToNew, n);
  const uint64_t points = Geometry_point_count(g);
  // Marking each new point once gives the sorted list without repeats.
  auto* seen = static_cast<uint8_t*>(Heap_calloc(points ? points : 1, 1));
  if (!old_to_new || !seen) {
    Heap_free(seen);
    return;
  }
  uint64_t count = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (mask && !mask[i]) continue;
    const uint32_t v = old_to_new[remap[i]];
    if (v < points && !seen[v]) {
      seen[v] = 1;
      ++count;
    }
  }
  IntArray indices = {nullptr, 0, 0};
  if (!PodArray_resize(AsPod(&indices), count)) {
    Heap_free(seen);
    return;
  }
  uint64_t at = 0;
  for (uint64_t v = 0; v < points; ++v) {
    if (seen[v]) indices.data[at++] = static_cast<int32_t>(v);
  }
  Heap_free(seen);
  OpSelections_clear(list);
  if (OpSelections_add(list, "merged_vertices", "Merged Vertices", kOpSelectionPoints, &indices)) {
    OpSelections_set_counts(list, g);
  }
  PodArray_free(AsPod(&indices));
}

}  // namespace brim
