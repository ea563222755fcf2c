// Removing whole curves by index, in place: the kept curves are rebuilt
// into a new set that then takes the old one's place in the same record.
#include <cstring>

#include "curves/edit/curve_edit.h"
#include "runtime/heap/heap.h"

namespace brim {

void Curves_delete_segments(Curves* c, const IntArray* indices) {
  if (!c || !indices || indices->count == 0 || !indices->data) return;
  const uint64_t k = Curves_curve_count(c);
  if (k == 0) return;
  // Everything from here to the move works on scratch memory and a separate set, so an early
  // return leaves c untouched.
  HeapScope scope;
  auto* marked = scope.calloc_array<uint8_t>(k);
  if (!marked) return;
  uint64_t hits = 0;
  for (uint64_t i = 0; i < indices->count; ++i) {
    const uint32_t j = static_cast<uint32_t>(indices->data[i]);
    // A repeat counts once and a value past the curve count not at all, so hits is exactly the
    // number of curves to go. With k = 4, indices {2, 2, 9, -1} give hits = 1, as -1 reads as
    // 4294967295.
    if (j < k && !marked[j]) marked[j] = 1, ++hits;
  }
  if (hits == 0) return;

  const uint64_t points = Curves_point_count(c);
  auto* point_src = scope.alloc_array<uint32_t>(points ? points : 1);
  auto* curve_src = scope.alloc_array<uint32_t>(k);
  if (!point_src || !curve_src) return;
  Curves out;
  Curves_init(&out);
  // One offset more than there are kept curves, since each curve lies between two neighbouring
  // offsets.
  bool ok = VectorArray_reserve(&out.positions, points) && PodArray_reserve(AsPod(&out.offsets), k - hits + 1) &&
            PodArray_reserve(AsPod(&out.closed), k - hits);
  uint64_t kept_points = 0, kept_curves = 0;
  for (uint64_t i = 0; ok && i < k; ++i) {
    if (marked[i]) continue;
    uint64_t f = 0, e = 0;
    Curves_point_range(c, i, &f, &e);
    for (uint64_t p = f; ok && p < e; ++p) {
      ok = Curves_push_point_copy(&out, c, p);
      point_src[kept_points++] = static_cast<uint32_t>(p);
    }
    ok = ok && IntArray_push(&out.offsets, static_cast<int32_t>(Curves_point_count(&out))) &&
         IntArray_push(&out.closed, Curves_is_closed(c, i));
    curve_src[kept_curves++] = static_cast<uint32_t>(i);
  }
  if (!ok) {
    Curves_free(&out);
    return;
  }
  // This must come before the move: it reads attributes and ids from c, which still holds the old
  // set here.
  Curves_rebuild_attributes(&out, c, point_src, curve_src);
  Curves_move(c, &out);
  Curves_free(&out);
}

}  // namespace brim
