// The pipeline's entry: result reset, option clamps and input checks.
#include "opacity/pipeline/pipeline.h"

#include <atomic>
#include <cmath>

#include "geometry/topology/edge_topology.h"
#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"

namespace brim {

uint64_t OpacityCut_mix64(uint64_t x) { return EdgeTopology_fmix64(x); }

double OpacityCut_clock_ms() { return Clock_now_ms(); }

bool OpacityCut_poll_progress(const OpacityCutOptions* options, uint32_t* cancel) {
  std::atomic_ref<uint32_t> flag(*cancel);
  if (options && options->progress && options->progress(options->progress_context)) flag.exchange(1);
  return flag.load() != 0;
}

OpacityCutOptions OpacityCut_pipeline_options(const OpacityCutOptions* options) {
  OpacityCutOptions o;
  if (options) {
    o = *options;
  } else {
    OpacityCutOptions_init(&o);
  }
  o.threshold = std::isnan(o.threshold) ? 0.0f : o.threshold < 0.0f ? 0.0f : (o.threshold > 1.0f ? 1.0f : o.threshold);
  if (!(o.tolerance >= 0.01f)) o.tolerance = 0.01f;
  if (!(o.margin >= 0.0f)) o.margin = 0.0f;
  if (o.pixel_budget < 1024) o.pixel_budget = 1024;
  if (o.pixel_budget > kOpacityCutMaxPixelBudget) o.pixel_budget = kOpacityCutMaxPixelBudget;
  return o;
}

bool OpacityCut_input_valid(const Geometry* g, const Image* image, int32_t alpha_source) {
  if (!g || !image || !g->has_uvs) return false;
  const uint64_t points = VectorArray_length(&g->positions), corners = g->corner_points.count;
  if (points == 0 || corners == 0 || image->width == 0 || image->height == 0) return false;
  const uint64_t uvs = VectorArray_length(&g->uvs);
  if (uvs != corners && uvs != points) return false;
  // A non-finite UV would reach the tile, grid and key integers through
  // floor(): such a mesh is invalid input.
  for (uint64_t i = 0; i < uvs; ++i)
    if (!std::isfinite(g->uvs.x.data[i]) || !std::isfinite(g->uvs.y.data[i])) return false;
  const FloatArray* plane = alpha_source == 0   ? &image->rgb.x
                            : alpha_source == 1 ? &image->rgb.y
                            : alpha_source == 2 ? &image->rgb.z
                                                : &image->alpha;
  return plane->data && plane->count == uint64_t(image->width) * image->height;
}

int32_t OpacityCut_pipeline(const Geometry* source, const Image* image, const OpacityCutOptions* options,
                            OpacityCutResult* result) {
  if (!result) return 1;
  OpacityCutResult_free(result);
  OpacityCutResult_init(result);
  const OpacityCutOptions o = OpacityCut_pipeline_options(options);
  if (!OpacityCut_input_valid(source, image, o.alpha_source)) {
    result->status = 1;
    return 1;
  }
  result->status = 5;
  return 5;
}

}  // namespace brim
