// Recomputed normals (smooth, hard, split by angle) and the flip.
#include "meshops/normal_ops/normal_ops_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

// Recomputes normals by mode number or negates the existing ones. The three recomputing calls only
// choose a mode and angle for Normals_apply_mode, while Normals_flip works in place on held
// normals, in parallel, with an optional mask.
void Normals_compute_smooth(Geometry* g, const IntArray* selection) { Normals_apply_mode(g, 0, 180.0f, selection); }

void Normals_harden(Geometry* g, const IntArray* selection) { Normals_apply_mode(g, 1, 180.0f, selection); }

void Normals_set_angle(Geometry* g, float angle, const IntArray* selection) {
  Normals_apply_mode(g, 2, angle, selection);
}

void Normals_flip(Geometry* g, const IntArray* selection) {
  if (!g || Normals_selection_empty(selection)) return;
  NormalsHeld held;
  if (!Normals_ensure_held(g, &held)) return;
  const uint64_t n = VectorArray_length(&g->positions);
  // A mask, not the list itself: a point listed twice still flips once.
  uint8_t* mask = nullptr;
  if (selection) {
    mask = Normals_selection_mask(n, selection);
    if (!mask) {
      Normals_held_undo(g, &held);
      return;
    }
  }
  // Kept only now: building the mask was the last step that could fail, and its failure path still
  // needs the undo.
  Normals_held_keep(&held);
  float* x = g->normals.x.data;
  float* y = g->normals.y.data;
  float* z = g->normals.z.data;
  Parallel_for_from(kMeshOpsSerialBelow, 0, n, kNormalOpsGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      // No mask means no selection was given, so every point flips.
      if (mask && !mask[i]) continue;
      x[i] = -x[i];
      y[i] = -y[i];
      z[i] = -z[i];
    }
  });
  Heap_free(mask);
}

}  // namespace brim
