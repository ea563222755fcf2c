// What the normal operations share: the wrapper that limits a whole-mesh
// edit to a selection, and the per-point grain.
#pragma once

#include <cstdint>

#include "meshops/normal_ops/normal_ops.h"

namespace brim {

inline constexpr uint64_t kNormalOpsGrain = 4096;

// Runs `body()` on the whole mesh once its normals are usable; with a
// selection the normals are copied first and the unlisted points get
// theirs back afterwards. Without that copy the edit is skipped, so the
// unlisted points never change.
template <class Body>
void Normals_with_selection(Geometry* g, const IntArray* selection, Body&& body) {
  if (!g || Normals_selection_empty(selection)) return;
  if (!Normals_ensure(g)) return;
  if (!selection) {
    body();
    return;
  }
  NormalsSnapshot saved;
  if (!Normals_snapshot_take(g, 0, &saved)) return;
  body();
  Normals_snapshot_restore(g, &saved, selection);
  Normals_snapshot_free(&saved);
}

}  // namespace brim
