// Opacity exports: the two tracing exports over OpacityTrace_run, the cut
// and its batch over OpacityCut_cut and OpacityCut_many, and the result
// cache's counters, timings and clear.
#include <cstddef>

#include "api/api_geometry_frame.h"
#include "api/api_texture_frame.h"
#include "opacity/cut/cut.h"
#include "opacity/result_cache/result_cache.h"
#include "opacity/trace/trace.h"

using namespace brim;

// The batch record's layout is exported: the engine's record must match it.
static_assert(sizeof(OpacityCutApiJob) == 96);
// Equal size and equal offsets let one pointer serve both record types, which the cast in
// Vevuvez_Geometry_opacity_cut_many relies on. The size counts as much as the offsets, since the
// jobs form an array: record 2 has to start at byte 192 on both sides. When an asserted field
// moves in one record only, the build stops here.
static_assert(sizeof(brim::OpacityCutJob) == 96);
// There are 8 bytes between texture and threshold, the width of a pointer on a 64-bit target.
static_assert(offsetof(OpacityCutApiJob, texture) == 8 && offsetof(brim::OpacityCutJob, texture) == 8);
static_assert(offsetof(OpacityCutApiJob, threshold) == 16 && offsetof(brim::OpacityCutJob, threshold) == 16);
static_assert(offsetof(OpacityCutApiJob, mode) == 20 && offsetof(brim::OpacityCutJob, mode) == 20);
static_assert(offsetof(OpacityCutApiJob, emit_quads) == 24 && offsetof(brim::OpacityCutJob, emit_quads) == 24);
static_assert(offsetof(OpacityCutApiJob, alpha_source) == 28 && offsetof(brim::OpacityCutJob, alpha_source) == 28);
static_assert(offsetof(OpacityCutApiJob, flip_v) == 32 && offsetof(brim::OpacityCutJob, flip_v) == 32);
static_assert(offsetof(OpacityCutApiJob, min_angle) == 36 && offsetof(brim::OpacityCutJob, min_angle) == 36);
static_assert(offsetof(OpacityCutApiJob, margin) == 40 && offsetof(brim::OpacityCutJob, margin) == 40);
static_assert(offsetof(OpacityCutApiJob, pixel_budget) == 44 && offsetof(brim::OpacityCutJob, pixel_budget) == 44);
static_assert(offsetof(OpacityCutApiJob, normals) == 48 && offsetof(brim::OpacityCutJob, normals) == 48);
static_assert(offsetof(OpacityCutApiJob, colours) == 52 && offsetof(brim::OpacityCutJob, colours) == 52);
static_assert(offsetof(OpacityCutApiJob, attributes) == 56 && offsetof(brim::OpacityCutJob, attributes) == 56);
static_assert(offsetof(OpacityCutApiJob, cost) == 64 && offsetof(brim::OpacityCutJob, cost) == 64);
static_assert(offsetof(OpacityCutApiJob, result) == 72 && offsetof(brim::OpacityCutJob, result) == 72);
static_assert(offsetof(OpacityCutApiJob, elapsed_ms) == 80 && offsetof(brim::OpacityCutJob, elapsed_ms) == 80);
static_assert(offsetof(OpacityCutApiJob, done) == 88 && offsetof(brim::OpacityCutJob, done) == 88);

namespace {

::Geometry* Trace_export(::Texture* texture, int32_t mode, float threshold, float scale, float tolerance,
                         float merge_distance, float merge_ratio, int32_t min_island_pixels,
                         int32_t min_region_pixels, int32_t connectivity, int32_t centre, int32_t flip_v) {
  // A texture handle that yields no engine texture ends the call before there is a result to free.
  const brim::Texture* t = Api_texture(texture);
  if (!t) return nullptr;
  OpacityTraceOptions o;
  OpacityTraceOptions_init(&o);
  // The braces fill the struct by position, and its order differs from the parameter list: the
  // merge values come before tolerance and scale. With threshold 0.5, scale 2 and tolerance 1, the
  // first member gets 0.5, the fourth 1 and the fifth 2. The first five are all floats, so the
  // compiler wouldn't notice a swap. The assignment replaces the whole struct, including what
  // OpacityTraceOptions_init had set. centre and flip_v count as true for any nonzero value.
  o = OpacityTraceOptions{threshold,         merge_distance,    merge_ratio,  tolerance,   scale,
                          min_island_pixels, min_region_pixels, connectivity, centre != 0, flip_v != 0};
  OpacityTraceResult r;
  // Initialised ahead of the try block, so that both failure paths below can free the result
  // whatever stage the trace had reached.
  OpacityTraceResult_init(&r);
  try {
    // mode travels as its own argument and isn't part of the options.
    if (!OpacityTrace_run(&t->image, &o, &r, mode)) {
      OpacityTrace_result_free(&r);
      return nullptr;
    }
  } catch (...) {
    // The exception stops here because callers of the C interface can't catch it; the result is
    // released just as after an ordinary failure.
    OpacityTrace_result_free(&r);
    return nullptr;
  }
  brim::Geometry mesh;
  Geometry_init(&mesh);
  // The move has to come before the result is freed, or the mesh would go with the result it
  // belongs to. Its target must already be initialised.
  Geometry_move(&mesh, &r.mesh);
  OpacityTrace_result_free(&r);
  // The local mesh isn't freed afterwards: its contents belong to the handle from here on.
  return Api_handle(CApi_wrap_geometry(&mesh));
}

}  // namespace

extern "C" {

::Geometry* Vevuvez_Texture_trace_opacity(::Texture* texture, float threshold, float scale, float tolerance,
                                          float merge_distance, float merge_ratio, int32_t min_island_pixels,
                                          int32_t min_region_pixels, int32_t connectivity, int32_t centre,
                                          int32_t flip_v) {
  // Mode 1 is what sets this export apart; Vevuvez_Texture_opacity_ngons passes 0 and is otherwise
  // the same call.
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

::Geometry* Vevuvez_Geometry_opacity_cut(::Geometry* geometry, ::Texture* texture, float threshold, int32_t mode,
                                         int32_t emit_quads, int32_t alpha_source, int32_t flip_v, float min_angle,
                                         int32_t margin, int32_t pixel_budget, int32_t normals, int32_t colours,
                                         int32_t attributes) {
  try {
    // Neither handle is tested for null at this point, unlike in Trace_export; what Api_geometry
    // and Api_texture return goes straight to the cut. The texture is read through its handle
    // inside the try block, so a throw there ends in a null handle too.
    return Api_handle(OpacityCut_cut(Api_geometry(geometry), Api_texture(texture), threshold, mode, emit_quads,
                                     alpha_source, flip_v, min_angle, margin, pixel_budget, normals, colours,
                                     attributes));
  } catch (...) {
    return nullptr;
  }
}

int32_t Vevuvez_Geometry_opacity_cut_many(OpacityCutApiJob* jobs, int32_t count) {
  try {
    // The cast reads the caller's array in place without copying, so whatever the engine writes
    // lands in the caller's own records. The static_asserts at the top keep this valid.
    return OpacityCut_many(reinterpret_cast<brim::OpacityCutJob*>(jobs), count);
  } catch (...) {
    // A 0 from here covers the whole batch and doesn't tell how far the jobs had come when the
    // exception was thrown.
    return 0;
  }
}

void Vevuvez_opacity_cache_clear(void) { OpacityCutCache_clear(); }
// The pointer carries no length here, nor does the one for the timings, so the buffer size is an
// agreement between caller and engine.
void Vevuvez_opacity_cache_stats(uint64_t* out9) { OpacityCutCache_stats(out9); }
void Vevuvez_opacity_last_timings(double* out8) { OpacityCutCache_last_timings(out8); }

}  // extern "C"
