// Opacity exports: the two tracing exports over OpacityTrace_run.
#include "api/api_geometry_frame.h"
#include "api/api_texture_frame.h"
#include "opacity/trace/trace.h"

using namespace brim;

namespace {

::Geometry* Trace_export(::Texture* texture, int32_t mode, float threshold, float scale, float tolerance,
                         float merge_distance, float merge_ratio, int32_t min_island_pixels,
                         int32_t min_region_pixels, int32_t connectivity, int32_t centre, int32_t flip_v) {
  const brim::Texture* t = Api_texture(texture);
  if (!t) return nullptr;
  OpacityTraceOptions o;
  OpacityTraceOptions_init(&o);
  o = OpacityTraceOptions{threshold,         merge_distance,    merge_ratio,  tolerance,   scale,
                          min_island_pixels, min_region_pixels, connectivity, centre != 0, flip_v != 0};
  OpacityTraceResult r;
  OpacityTraceResult_init(&r);
  try {
    if (!OpacityTrace_run(&t->image, &o, &r, mode)) {
      OpacityTrace_result_free(&r);
      return nullptr;
    }
  } catch (...) {
    OpacityTrace_result_free(&r);
    return nullptr;
  }
  brim::Geometry mesh;
  Geometry_init(&mesh);
  Geometry_move(&mesh, &r.mesh);
  OpacityTrace_result_free(&r);
  return Api_handle(CApi_wrap_geometry(&mesh));
}

}  // namespace

extern "C" {

::Geometry* Vevuvez_Texture_trace_opacity(::Texture* texture, float threshold, float scale, float tolerance,
                                          float merge_distance, float merge_ratio, int32_t min_island_pixels,
                                          int32_t min_region_pixels, int32_t connectivity, int32_t centre,
                                          int32_t flip_v) {
  return Trace_export(texture, 1, threshold, scale, tolerance, merge_distance, merge_ratio, min_island_pixels,
                      min_region_pixels, connectivity, centre, flip_v);
}

::Geometry* Vevuvez_Texture_opacity_ngons(::Texture* texture, float threshold, float scale, float tolerance,
                                          float merge_distance, float merge_ratio, int32_t min_island_pixels,
                                          int32_t min_region_pixels, int32_t connectivity, int32_t centre,
                                          int32_t flip_v) {
  return Trace_export(texture, 0, threshold, scale, tolerance, merge_distance, merge_ratio, min_island_pixels,
                      min_region_pixels, connectivity, centre, flip_v);
}

}  // extern "C"
