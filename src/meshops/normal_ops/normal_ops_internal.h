// What the normal operations share: the wrapper that limits a whole-mesh
// edit to a selection, and the per-point grain.
#pragma once

#include <cstdint>

#include "meshops/normal_ops/normal_ops.h"

namespace brim {

inline constexpr uint64_t kNormalOpsGrain = 4096;

// Runs `body()` on the whole mesh once its normals are usable; with a
// selection the normals are copied first and the unlisted points get
// theirs back afterwards. Without that copy the edit is skipped, and the
// normals that were computed for it are taken back, so the mesh is left as
// it was.
template <class Body>
void Normals_with_selection(Geometry* g, const IntArray* selection, Body&& body) {
  if (!g || Normals_selection_empty(selection)) return;
  NormalsHeld held;
  if (!Normals_ensure_held(g, &held)) return;
  if (!selection) {
    body();
    Normals_held_keep(&held);
    return;
  }
  NormalsSnapshot saved;
  if (!Normals_snapshot_take(g, 0, &saved)) {
    Normals_held_undo(g, &held);
    return;
  }
  Normals_held_keep(&held);
  body();
  Normals_snapshot_restore(g, &saved, selection);
  Normals_snapshot_free(&saved);
}

}  // namespace brim
