// Defaults and life cycle of the boolean's option and result records.
#include <cstring>

#include "foundation/geometry/boolean/boolean_records/boolean_records.h"

namespace brim {

// Value initialisation zeroes the whole record first, so a field without its own line below starts
// at zero or null.
BooleanOptions* Boolean_options_init(BooleanOptions* options) {
  if (!options) return options;
  *options = BooleanOptions{};
  // Zero is within the <= 0 range that makes the solid kernel derive a tolerance.
  options->tolerance = 0.0f;
  options->min_face_area = 0.0f;
  options->spare_real = 8.0f;
  options->recompute_normals = 1;
  options->spare_flag_b = 0;
  options->face_provenance = 1;
  options->transfer_attributes = 1;
  options->spare_flag_a = 1;
  options->repair_open_inputs = 1;
  options->spare_count = 3;
  // Caches belong to the caller, so these pointers are dropped without freeing.
  options->cache_a = nullptr;
  options->cache_b = nullptr;
  options->swap_operands = 0;
  return options;
}

// Overwrites the array pointers without freeing them, so a filled result must go through
// Boolean_result_free first.
void Boolean_result_init(BooleanResult* result) {
  if (!result) return;
  Geometry_init(&result->geometry);
  result->face_operand = IntArray{nullptr, 0, 0};
  result->face_source = IntArray{nullptr, 0, 0};
  result->face_flags = IntArray{nullptr, 0, 0};
  result->status = 0;
  result->open_edge_count = 0;
  result->nonmanifold_edge_count = 0;
  result->message = nullptr;
}

void Boolean_result_free(BooleanResult* result) {
  if (!result) return;
  Geometry_free(&result->geometry);
  PodArray_free(AsPod(&result->face_operand));
  PodArray_free(AsPod(&result->face_source));
  PodArray_free(AsPod(&result->face_flags));
  // Zero also means success, so read the status before freeing.
  result->status = 0;
  result->open_edge_count = 0;
  result->nonmanifold_edge_count = 0;
  // Static text, so it is not freed.
  result->message = nullptr;
}

}  // namespace brim
