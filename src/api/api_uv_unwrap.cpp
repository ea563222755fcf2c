// Geometry handles: the automatic unwrap, the seams alone, unfolding the
// charts the existing seams bound and packing the existing UV islands into
// the unit square. In place; 1 on
// success, 0 for a NULL handle or a failed operation (the mesh then
// unchanged).
#include "api/api_geometry_frame.h"
#include <cstddef>

#include "uv/ops/uv_ops.h"

static_assert(sizeof(::UvAutoUnwrapOptions) == 28, "the record callers pass is 28 bytes");
static_assert(sizeof(::UvAutoUnwrapOptions) == sizeof(brim::UvAutoUnwrapOptions), "one record on both sides");
static_assert(offsetof(::UvAutoUnwrapOptions, orient_charts) == offsetof(brim::UvAutoUnwrapOptions, orient_charts));

int32_t Vevuvez_Geometry_uv_pack(Geometry* g, float margin, int32_t uniform_density, int32_t orient_charts) {
  const brim::UvPackOptions options{margin, uniform_density, orient_charts};
  int32_t ok = 0;
  const int32_t r = brim::Api_geometry_in_place(g, [&](brim::Geometry* m) { ok = brim::Uv_pack(m, &options); });
  return r ? ok : 0;
}

int32_t Vevuvez_Geometry_uv_unfold(Geometry* g, int32_t relax_iterations, int32_t analytic) {
  int32_t ok = 0;
  const int32_t r =
      brim::Api_geometry_in_place(g, [&](brim::Geometry* m) { ok = brim::Uv_unfold(m, relax_iterations, analytic); });
  return r ? ok : 0;
}

int32_t Vevuvez_Geometry_uv_auto_unwrap(Geometry* g, const UvAutoUnwrapOptions* options) {
  const brim::UvAutoUnwrapOptions defaults{66.0f, brim::kUvPackDefaultMargin, 0, 0, 1, 1, 1};
  brim::UvAutoUnwrapOptions o = defaults;
  if (options) {
    o = brim::UvAutoUnwrapOptions{options->feature_angle,   options->margin,          options->max_chart_faces,
                                  options->analytic,        options->reserved,        options->uniform_density,
                                  options->orient_charts};
  }
  int32_t ok = 0;
  const int32_t r = brim::Api_geometry_in_place(g, [&](brim::Geometry* m) { ok = brim::Uv_auto_unwrap(m, &o); });
  return r ? ok : 0;
}

int32_t Vevuvez_Geometry_uv_seam(Geometry* g, float feature_angle, int32_t max_chart_faces, int32_t analytic) {
  const brim::UvChartingOptions options{feature_angle, max_chart_faces, analytic};
  int32_t ok = 0;
  const int32_t r = brim::Api_geometry_in_place(g, [&](brim::Geometry* m) { ok = brim::Uv_seam(m, &options); });
  return r ? ok : 0;
}
