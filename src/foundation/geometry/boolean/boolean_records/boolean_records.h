// The records a boolean shares between its front end, its kernels and
// the emission: the exported options record, the internal options with
// their optional per-operand caches, and the result record. Free of any
// kernel, so every module of the boolean layer can take them.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// The options record callers pass by pointer (or NULL). Its layout is part
// of the exported interface: four 4-byte fields, nothing else.
struct BooleanApiOptions {
  int32_t recompute_normals;
  int32_t spare_flag_a;
  int32_t spare_flag_b;
  float tolerance;
};
static_assert(sizeof(BooleanApiOptions) == 16, "the exported options record is 16 bytes");

// Cached answers about one operand, keyed by its content hashes and face
// count; owned by whoever points the options at it.
struct BooleanOperandCache {
  void* solid_conversion;
  uint64_t closed_topology_hash;
  uint64_t closed_points_hash;
  uint64_t closed_face_count;
  int32_t closed_valid;
  int32_t closed_value;
  uint64_t solid_topology_hash;
  uint64_t solid_points_hash;
  uint64_t solid_face_count;
  int32_t solid_valid;
  int32_t solid_value;
};

// One boolean's internal options. The spare_* fields travel with the
// options (two of them come from the public record) but no stage reads
// them; they stay so the record keeps its shape.
struct BooleanOptions {
  float tolerance;      // solid kernel only; <= 0 derives one
  float min_face_area;  // > 0: no shortcut, and smaller result faces reject the result
  float spare_real;
  int32_t recompute_normals;
  int32_t spare_flag_b;
  int32_t face_provenance;
  int32_t transfer_attributes;
  int32_t spare_flag_a;
  int32_t repair_open_inputs;  // fill holes / cap an open cutter instead of failing
  int32_t spare_count;
  BooleanOperandCache* cache_a;
  BooleanOperandCache* cache_b;
  int32_t swap_operands;
};

// Owns everything in it. Operation codes: 0 union, 1 difference (first
// minus second), 2 intersection.
struct BooleanResult {
  Geometry geometry;      // empty after any failure
  IntArray face_operand;  // per result face, or empty
  IntArray face_source;
  IntArray face_flags;
  int32_t status;  // 0 ok, 1 invalid input, 4 face below min_face_area, 5 kernel failure, 6 cancelled
  int32_t open_edge_count;
  int32_t nonmanifold_edge_count;
  const char* message;  // static text; NULL on success
};

// The defaults; returns options.
BooleanOptions* Boolean_options_init(BooleanOptions* options);
// An empty result: empty Geometry, empty arrays, status 0, no message. NULL ignored.
void Boolean_result_init(BooleanResult* result);
// Releases the geometry and arrays and clears the rest; initialise again
// before reuse. NULL ignored.
void Boolean_result_free(BooleanResult* result);

}  // namespace brim
