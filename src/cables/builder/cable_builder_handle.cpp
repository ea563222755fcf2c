// The handle's lifetime and the readers of its last run.
#include <cstdlib>
#include <cstring>

#include "cables/builder/cable_builder.h"

namespace brim {

// Creates and releases the handle and reads back the figures of its last run. The handle comes
// from calloc and must end in free, while the core inside it has its own create and destroy pair.
// Creation gets the core before it initialises the output, so a failed core leaves just the handle
// to free.
CableBuilder* CableBuilder_create() {
  auto* b = static_cast<CableBuilder*>(calloc(1, sizeof(CableBuilder)));
  if (!b) return nullptr;
  b->core = CableBuilderCore_create();
  if (!b->core) {
    free(b);
    return nullptr;
  }
  Geometry_init(&b->output.tube);
  Curves_init(&b->output.strands);
  b->matrix[0] = b->matrix[5] = b->matrix[10] = b->matrix[15] = 1.0f;
  b->up[1] = 1.0f;
  return b;
}

void CableBuilder_release(CableBuilder* builder) {
  if (!builder) return;
  Geometry_free(&builder->output.tube);
  Curves_free(&builder->output.strands);
  CableBuilderCore_destroy(builder->core);
  free(builder);
}

// The values follow a fixed order that callers index by position, so a new one belongs at the end.
// A count of 4 yields just the timings, and 20 yields all 11 values and returns 11.
int CableBuilder_stats(const CableBuilder* builder, double* out, int count) {
  if (!builder || !out) return 0;
  if (count <= 0) return count;
  const CableRunOutput& o = builder->output;
  const double values[kCableStatsCount] = {o.total_ms,
                                           o.prepare_ms,
                                           o.generate_ms,
                                           o.mesh_ms,
                                           static_cast<double>(o.curve_count),
                                           static_cast<double>(o.tube_count),
                                           static_cast<double>(o.source_fittings),
                                           static_cast<double>(o.mesh_points),
                                           static_cast<double>(o.mesh_faces),
                                           static_cast<double>(o.slot_mask),
                                           static_cast<double>(o.base_generated)};
  int n = count < kCableStatsCount ? count : kCableStatsCount;
  memcpy(out, values, static_cast<size_t>(n) * sizeof(double));
  return n;
}

}  // namespace brim
