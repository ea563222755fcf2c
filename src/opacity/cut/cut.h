// The opacity cut's front: its option and result records, the run under a
// catch-all, and the cut of one request or of a batch through the result
// cache (opacity/result_cache). The pipeline behind OpacityCut_run lives in
// opacity/pipeline; tests may put a stand-in in its place.
#pragma once

#include <cstdint>

#include "geometry/handle/geometry_handle.h"
#include "geometry/record/geometry.h"
#include "image/record/image.h"
#include "image/texture/texture.h"

namespace brim {

struct OpacityCutOptions {
  float threshold;           // 0..1
  float tolerance;           // outline tolerance, pixels (from the mode)
  float margin;              // pixels, whole from the export
  int32_t alpha_source;      // 0 red, 1 green, 2 blue, 3 alpha
  ImageSampler sampler;      // filter, wrap u, wrap v, flip v
  int64_t pixel_budget;      // samples of one trace grid
  float min_angle;           // degrees; 0 switches refinement off
  int32_t emit_quads;
  int32_t normals;
  int32_t colours;
  int32_t attributes;
  uint64_t texture_hash;     // never 0 once the export filled it
  uint64_t geometry_hash;    // never 0 once the export filled it
  int (*progress)(uint64_t context);  // non-zero return cancels
  uint64_t progress_context;
};

struct OpacityCutResult {
  Geometry mesh;
  int32_t status;            // 0 ok, 1 invalid, 2 memory/output, 3 cancelled, 4 trace, 5 other
  uint64_t cells_marched;
  uint64_t contour_points;
  uint64_t cut_triangles;
  uint64_t kept_faces;
  uint64_t triangles;
  uint64_t quads;
  uint64_t skipped_attributes;
  uint64_t anomalies;
  float min_quality;
  double timings[7];
};

// The pixel budget's ceiling, the image library's decode budget: a whole
// texture that loads always fits, and the trace grid's row arrays stay
// bounded however thin the card box.
constexpr int64_t kOpacityCutMaxPixelBudget = int64_t{1} << 28;

void OpacityCutOptions_init(OpacityCutOptions* options);
// Mode clamped to 1..6 (0 counts as 1) picks the tolerance.
void OpacityCutOptions_set_mode(OpacityCutOptions* options, int32_t mode);
// Empty mesh, status 5.
void OpacityCutResult_init(OpacityCutResult* result);
// Frees the mesh and zeroes the rest; init again before reuse.
void OpacityCutResult_free(OpacityCutResult* result);
// Wall clock, milliseconds.
double OpacityCut_now_ms();

// The pipeline's status for the cut; an exception thrown by it resets the
// mesh and becomes 2 (out of memory) or 5 (printed as "opacity cut: %s\n").
// Nothing escapes.
int32_t OpacityCut_run(const Geometry* source, const Image* image, const OpacityCutOptions* options,
                       OpacityCutResult* result);

// Test hook: a non-null function runs in place of the pipeline under
// OpacityCut_run; null restores it. Returns the previous hook.
using OpacityCutPipelineFn = int32_t (*)(const Geometry*, const Image*, const OpacityCutOptions*, OpacityCutResult*);
OpacityCutPipelineFn OpacityCut_set_pipeline_hook(OpacityCutPipelineFn fn);

// One request as the export takes it: the arguments are clamped, the
// result cache asked, and on a miss the cut runs. A new handle, or null for
// any failure.
GeometryHandle* OpacityCut_cut(GeometryHandle* geometry, Texture* texture, float threshold, int32_t mode,
                               int32_t emit_quads, int32_t alpha_source, int32_t flip_v, float min_angle,
                               int32_t margin, int32_t pixel_budget, int32_t normals, int32_t colours,
                               int32_t attributes);

// The batch record, 96 bytes; its layout is exported.
struct OpacityCutJob {
  GeometryHandle* geometry;
  Texture* texture;
  float threshold;
  int32_t mode;
  int32_t emit_quads;
  int32_t alpha_source;
  int32_t flip_v;
  float min_angle;
  int32_t margin;
  int32_t pixel_budget;
  int32_t normals;
  int32_t colours;
  int32_t attributes;
  int32_t reserved0;
  uint64_t cost;           // in: 0 means the source's face count + 1
  GeometryHandle* result;  // out
  double elapsed_ms;       // out
  int32_t done;            // out, set atomically last
  int32_t reserved1;
};

// Runs the jobs on the pool, costliest first; the number of non-null
// results. Null jobs or count <= 0 give 0.
int32_t OpacityCut_many(OpacityCutJob* jobs, int32_t count);

}  // namespace brim
