// Quad remeshing: the option records, the driver with its statistics and
// status codes, and the argument and output records of the two remeshers.
//
// The driver builds the working mesh (quad_mesh), its feature edges and the
// projector (quad_features), runs one remesher and turns its quads into the
// result mesh. Every failure travels as a status code; nothing is printed.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "remesh/isotropic/isotropic.h"

namespace brim {

// Status codes shared by every stage of quad remeshing.
inline constexpr uint32_t kQuadOk = 0;
inline constexpr uint32_t kQuadInvalid = 1;       // invalid input or options
inline constexpr uint32_t kQuadNonManifold = 2;   // an edge keeps more than two triangles
inline constexpr uint32_t kQuadBadTwins = 3;      // inconsistent twins
inline constexpr uint32_t kQuadBadOutput = 8;     // unusable remesher output, unexpected error
inline constexpr uint32_t kQuadOverLimit = 9;     // size, face or memory limit
inline constexpr uint32_t kQuadNoMemory = 10;
inline constexpr uint32_t kQuadCancelled = 12;

inline constexpr uint32_t kQuadDefaultTargetFaces = 5000;
inline constexpr uint32_t kQuadDefaultMaxFaces = 4000000;
inline constexpr uint32_t kQuadMinFaceLimit = 1000;
inline constexpr uint32_t kQuadMaxIterations = 32;
inline constexpr uint32_t kQuadMaxSubdivisionLevels = 3;

// The driver's options. Fields keep the order callers rely on.
struct QuadRemeshOptions {
  uint32_t target_faces;         // 0 means 5000
  float edge_length;             // 0: from the surface area and target_faces
  float crease_angle;            // degrees, 0..180
  uint32_t orient_iterations;    // at most 32
  uint32_t position_iterations;  // 0: each remesher's own default; at most 32
  uint32_t smooth_iterations;    // at most 32
  uint32_t max_faces;            // 0: no limit
  uint64_t memory_budget;        // bytes; 0 means 2^31
  uint32_t free_boundary;        // 0 or 1; 0 holds open boundaries as features
  uint32_t detect_features;
  uint32_t transfer_attributes;
  uint32_t subdivision_levels;  // 0..3
};

// The caller's record (32 bytes, the exported layout).
struct QuadRemeshApiOptions {
  uint32_t target_faces;
  float edge_length;
  float crease_angle;
  int32_t detect_features;
  int32_t keep_boundary;
  uint32_t orient_iterations;  // 0 means 1 (not the driver's default 6)
  uint32_t smooth_iterations;
  uint32_t max_faces;  // 0 means the driver's default; 1..999 become 1000
};
static_assert(sizeof(QuadRemeshApiOptions) == 32);

// Writes the defaults into *options and returns it.
QuadRemeshOptions* QuadRemesh_default_options(QuadRemeshOptions* options);

// The defaults overwritten by the caller's eight fields (null keeps all
// defaults). A max_faces of 0 keeps the default limit instead of becoming
// 1000, so a zeroed record does not refuse every mesh.
QuadRemeshOptions QuadRemesh_map_api_options(const QuadRemeshApiOptions* api);

// The byte budget of the working allocations (`used` is the current charge).
using QuadRemeshBudget = MemoryBudget;
// Counters zeroed, the limit `bytes` (0: 2^31). Null is ignored.
void QuadRemeshBudget_init(QuadRemeshBudget* budget, uint64_t bytes);

// Counters, stage times and measures the driver fills; only the driver and
// its stages read them.
struct QuadRemeshStats {
  uint32_t input_points, input_faces;
  uint32_t work_triangles, dropped_degenerate, dropped_duplicates, unused_vertices, split_nonmanifold;
  uint32_t remesher_triangles;
  uint32_t output_points, output_faces;
  uint32_t remesher_count_a, feature_edges, remesher_count_b, remesher_count_c, remesher_count_d, remesher_count_e;
  uint64_t peak_bytes;
  double prepare_ms, features_ms, remesher_ms_a, remesher_ms_b, remesher_ms_c, remesher_ms_d, remesher_ms_e, post_ms,
      total_ms;
  double distance_rms, distance_max, quality_median, quality_p1;
  uint64_t result_hash;
  uint32_t faces_before_subdivision;
  double subdivide_ms;
};

struct QuadRemeshResult {
  Geometry mesh;    // quads; empty unless status is 0
  uint32_t status;  // kQuad* code
  QuadRemeshStats stats;
};

// Releases the result's mesh, sets the status to 1 and zeroes the
// statistics. Null is ignored.
void QuadRemesh_free_result(QuadRemeshResult* result);

// The quad builder's arguments; the arrays are the driver's.
struct QuadRemeshRunInput {
  const float* positions;  // 3 per vertex
  uint32_t vertex_count;
  const uint32_t* triangles;  // 3 per triangle
  uint32_t triangle_count;
  const uint8_t* corner_features;  // one per half-edge
  const uint8_t* vertex_kinds;     // one per vertex
  float scale;
  float curvature_weight;
  int32_t orient_iterations;
  int32_t position_iterations;
  uint32_t face_limit;
  int32_t boundary_is_feature;
  float crease_angle;  // -1 without feature detection
};

// The quad builder's result, arrays from malloc owned by the record; a
// zeroed record is empty.
struct QuadBuilderOutput {
  float* positions;
  float* normals;
  uint32_t* quads;  // 4 per quad
  uint8_t* kinds;
  float* tangents;
  uint32_t vertex_count, quad_count;
  uint32_t carrier_vertices, carrier_triangles;
  uint32_t singular_triangles, residual_triangles, residual_at_extraction;
  uint32_t unused_a, unused_b;
  uint32_t filled, dropped;
  double stage_ms[5];
};
// Frees the arrays and zeroes the record; null is ignored.
void QuadBuilderOutput_free(QuadBuilderOutput* output);

// The field-aligned remesher's result, arrays from malloc.
struct QuadFieldOutput {
  float* positions;  // 3 per vertex
  uint32_t* quads;   // 4 per quad
  uint8_t* crease_flags;
  uint32_t vertex_count, quad_count;
  uint32_t counts[5];
  double stage_ms[5];
};
void QuadFieldOutput_free(QuadFieldOutput* output);

// The two remeshers are called through these: by default QuadBuilder_execute
// and QuadField_remesh. Setting returns the previous function; null
// restores the default.
using QuadBuilderRunFn = uint32_t (*)(const QuadRemeshRunInput* input, QuadBuilderOutput* output);
QuadBuilderRunFn QuadRemesh_set_builder(QuadBuilderRunFn fn);
uint32_t QuadBuilder_run(const QuadRemeshRunInput* input, QuadBuilderOutput* output);

using QuadFieldRemeshFn = uint32_t (*)(const float* positions, uint32_t vertex_count, const uint32_t* triangles,
                                       const int32_t* crease_flags, uint32_t triangle_count, float edge_length,
                                       float crease_angle, int32_t boundary_alignment, uint32_t orient_iterations,
                                       uint32_t position_iterations, int32_t smooth_iterations, uint32_t face_limit,
                                       QuadFieldOutput* output);
QuadFieldRemeshFn QuadRemesh_set_field_remesher(QuadFieldRemeshFn fn);
uint32_t QuadRemesh_field_remesh(const float* positions, uint32_t vertex_count, const uint32_t* triangles,
                                 const int32_t* crease_flags, uint32_t triangle_count, float edge_length,
                                 float crease_angle, int32_t boundary_alignment, uint32_t orient_iterations,
                                 uint32_t position_iterations, int32_t smooth_iterations, uint32_t face_limit,
                                 QuadFieldOutput* output);

// The driver. Fills *result (not null) from `input` with `options` (null:
// defaults) and returns result. Switches, read at each use, any value
// counting: BRIM_QUAD_LEGACY (field-aligned path), QB_CURV (curvature
// weight), QB_RELAX (first smoothing's iterations). An escaping exception
// ends the run with 10 (out of memory) or 8.
QuadRemeshResult* QuadRemesh_run(QuadRemeshResult* result, const Geometry* input, const QuadRemeshOptions* options);

// Monotonic milliseconds for stage times.
double QuadRemesh_now_ms();

// 64-bit FNV-1a over the 32-bit words of every point's x, y, z, then of
// every corner index.
uint64_t QuadRemesh_result_hash(const Geometry* mesh);

}  // namespace brim
