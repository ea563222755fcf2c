// The opacity cut's records, the run under its catch-all, and the export's
// road: clamps, the result cache, the run, the store.
#include "opacity/cut/cut.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <new>

#include "opacity/pipeline/pipeline.h"
#include "opacity/result_cache/result_cache.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Atomic, so that the hook can be swapped while pool threads are reading it.
std::atomic<OpacityCutPipelineFn> g_pipeline_hook{nullptr};

constexpr float kModeTolerance[6] = {0.35f, 0.75f, 1.5f, 3.0f, 6.0f, 12.0f};

template <class T>
T Clamp(T v, T lo, T hi) {
  return v < lo ? lo : (hi < v ? hi : v);
}

// NaN fails both comparisons in Clamp and would come out unchanged, so it is sent to the lower
// bound here.
float Clamp_float(float v, float lo, float hi) { return std::isnan(v) ? lo : Clamp(v, lo, hi); }

// Used after an exception, when the pipeline may have left a half-built mesh: its storage is freed
// and the record is made a valid empty mesh again.
void Reset_mesh(OpacityCutResult* r) {
  Geometry_free(&r->mesh);
  Geometry_init(&r->mesh);
}

}  // namespace

void OpacityCutOptions_init(OpacityCutOptions* o) {
  o->threshold = 0.5f;
  o->tolerance = 0.75f;
  o->margin = 1.0f;
  o->alpha_source = 3;
  o->sampler = ImageSampler{1, 1, 1, 1};
  o->sampler.flip = 0;
  o->pixel_budget = 64000000;
  o->min_angle = 12.0f;
  o->emit_quads = 0;
  o->normals = 1;
  o->colours = 1;
  o->attributes = 1;
  o->texture_hash = 0;
  o->geometry_hash = 0;
  o->progress = nullptr;
  o->progress_context = 0;
}

void OpacityCutOptions_set_mode(OpacityCutOptions* o, int32_t mode) {
  // Mode 2 reads entry 1, 0.75, the same tolerance that OpacityCutOptions_init sets; mode 9 is
  // clamped to 6 and reads 12.
  o->tolerance = kModeTolerance[Clamp(mode, 1, 6) - 1];
}

void OpacityCutResult_init(OpacityCutResult* r) {
  Geometry_init(&r->mesh);
  // The record starts out as a failure, so a result that no run has filled cannot pass for a
  // finished cut.
  r->status = 5;
  r->cells_marched = r->contour_points = r->cut_triangles = r->kept_faces = 0;
  r->triangles = r->quads = r->skipped_attributes = r->anomalies = 0;
  r->min_quality = 0.0f;
  for (double& t : r->timings) t = 0.0;
}

void OpacityCutResult_free(OpacityCutResult* r) {
  // The mesh is left freed, not initialised: OpacityCutResult_init before
  // reuse, as with Geometry_free.
  Geometry_free(&r->mesh);
  r->status = 0;
  r->cells_marched = r->contour_points = r->cut_triangles = r->kept_faces = 0;
  r->triangles = r->quads = r->skipped_attributes = r->anomalies = 0;
  r->min_quality = 0.0f;
  for (double& t : r->timings) t = 0.0;
}

double OpacityCut_now_ms() { return Clock_wall_ms(); }

OpacityCutPipelineFn OpacityCut_set_pipeline_hook(OpacityCutPipelineFn fn) { return g_pipeline_hook.exchange(fn); }

int32_t OpacityCut_run(const Geometry* source, const Image* image, const OpacityCutOptions* options,
                       OpacityCutResult* result) {
  // Without a result there is nowhere to store a status, so the code for invalid input is only
  // returned.
  if (!result) return 1;
  // The hook is loaded once, so a swap in the middle of the call cannot change which function this
  // run tests and then calls.
  const OpacityCutPipelineFn hook = g_pipeline_hook.load();
  try {
    return hook ? hook(source, image, options, result) : OpacityCut_pipeline(source, image, options, result);
  } catch (const std::bad_alloc&) {
    // The bad_alloc handler has to stand before the one for std::exception, its base class, or
    // running out of memory would be reported as 5.
    Reset_mesh(result);
    result->status = 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "opacity cut: %s\n", e.what());
    Reset_mesh(result);
    result->status = 5;
  } catch (...) {
    Reset_mesh(result);
    result->status = 5;
  }
  return result->status;
}

GeometryHandle* OpacityCut_cut(GeometryHandle* geometry, Texture* texture, float threshold, int32_t mode,
                               int32_t emit_quads, int32_t alpha_source, int32_t flip_v, float min_angle,
                               int32_t margin, int32_t pixel_budget, int32_t normals, int32_t colours,
                               int32_t attributes) {
  if (!geometry || !texture) return nullptr;
  const bool alpha_only = Texture_is_alpha_only(texture);
  // The empty-image test applies only to textures that are not alpha-only; the others go on to the
  // promotion or the view below.
  if (!alpha_only && Image_is_empty(&texture->image)) return nullptr;
  const double t0 = OpacityCut_now_ms();
  OpacityCutOptions o;
  OpacityCutOptions_init(&o);
  OpacityCutOptions_set_mode(&o, mode);
  o.threshold = Clamp_float(threshold, 0.0f, 1.0f);
  o.emit_quads = emit_quads != 0;
  o.alpha_source = Clamp(alpha_source, 0, 3);
  o.sampler.flip = flip_v != 0;
  o.min_angle = Clamp_float(min_angle, 0.0f, 35.0f);
  o.margin = float(margin < 0 ? 0 : margin);
  // Bounded above by the decode budget: the grid's row arrays grow with it.
  o.pixel_budget = Clamp(int64_t(pixel_budget), int64_t{1000}, kOpacityCutMaxPixelBudget);
  o.normals = normals != 0;
  o.colours = colours != 0;
  o.attributes = attributes != 0;

  // Only a colour channel needs the promoted copy; with alpha_source 3 the alpha-only texture is
  // used as it is. The recursive call gets values that are already clamped, and clamping them
  // again changes nothing.
  if (alpha_only && o.alpha_source != 3) {
    // Cut a promoted copy; the caller's texture stays alpha-only.
    Texture* copy = Texture_copy(texture);
    if (!copy) return nullptr;
    GeometryHandle* out = nullptr;
    if (Texture_ensure_full_image(copy))
      out = OpacityCut_cut(geometry, copy, o.threshold, Clamp(mode, 1, 6), o.emit_quads, o.alpha_source,
                           o.sampler.flip, o.min_angle, int32_t(o.margin), int32_t(o.pixel_budget), o.normals,
                           o.colours, o.attributes);
    // Released on both outcomes; if the promotion failed, out is still null.
    Texture_release(copy);
    return out;
  }

  Image view;
  Texture_image_view(texture, &view);
  // The key is taken while both hash fields of the options are still 0. Moving this call below
  // their assignment would hand it different options.
  const uint64_t key = OpacityCut_cache_key(geometry, texture, o.alpha_source, &o);
  const uint64_t th = Texture_channel_hash(texture, uint32_t(o.alpha_source));
  // 0 is the initial value of an unfilled hash field, so a real hash of 0 is stored as 1.
  o.texture_hash = th ? th : 1;
  const uint64_t gh = GeometryHandle_hash(geometry);
  o.geometry_hash = gh ? gh : 1;

  Geometry cached;
  Geometry_init(&cached);
  uint32_t slot = 0;
  // A negative answer ends the request, 0 is a hit that filled the cached mesh, and a positive one
  // is a miss. After a miss the slot has to be settled on every path, by a release on failure or a
  // store on success.
  const int32_t found = OpacityCutCache_lookup(key, &cached, &slot);
  if (found < 0) {
    Geometry_free(&cached);
    return nullptr;
  }
  // On a hit the mesh goes to the new handle, so it is not freed here as it is on the other two
  // paths.
  if (found == 0) return CApi_wrap_geometry(&cached);
  Geometry_free(&cached);

  OpacityCutResult result;
  OpacityCutResult_init(&result);
  if (OpacityCut_run(&geometry->geometry, &view, &o, &result) != 0) {
    OpacityCutResult_free(&result);
    OpacityCutCache_release(slot);
    return nullptr;
  }
  Geometry mesh;
  Geometry_init(&mesh);
  // The mesh is moved out first because OpacityCutResult_free frees the result's mesh. The timings
  // are copied for the same reason: that call zeroes them.
  Geometry_move(&mesh, &result.mesh);
  double timings[7];
  for (int i = 0; i < 7; ++i) timings[i] = result.timings[i];
  OpacityCutResult_free(&result);
  // The mesh is stored while this function still holds it; wrapping it in the handle comes last.
  // The elapsed time counts from t0 and so includes hashing and the lookup.
  OpacityCutCache_store(slot, &mesh, timings, OpacityCut_now_ms() - t0);
  return CApi_wrap_geometry(&mesh);
}

int32_t OpacityCut_many(OpacityCutJob* jobs, int32_t count) {
  if (!jobs || count <= 0) return 0;
  uint64_t* costs = static_cast<uint64_t*>(Heap_alloc_array(uint64_t(count), sizeof(uint64_t)));
  if (!costs) return 0;
  // Outputs are reset for the whole batch before any job starts, so a reused record cannot show
  // the done flag of an earlier batch.
  for (int32_t i = 0; i < count; ++i) {
    OpacityCutJob& j = jobs[i];
    j.result = nullptr;
    j.elapsed_ms = 0.0;
    j.done = 0;
    // The + 1 keeps the cost of a mesh without faces above 0. A null geometry costs 1 and ends as
    // a null result in OpacityCut_cut.
    costs[i] = j.cost ? j.cost : (j.geometry ? uint64_t(Geometry_face_count(&j.geometry->geometry)) + 1 : 1);
  }
  const ParallelItemOptions items{costs, nullptr, 1, 0, 0};
  auto body = [](void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
    OpacityCutJob* all = static_cast<OpacityCutJob*>(ctx);
    for (uint64_t i = lo; i < hi; ++i) {
      OpacityCutJob& j = all[i];
      const double t = Clock_wall_ms();
      j.result = OpacityCut_cut(j.geometry, j.texture, j.threshold, j.mode, j.emit_quads, j.alpha_source, j.flip_v,
                                j.min_angle, j.margin, j.pixel_budget, j.normals, j.colours, j.attributes);
      j.elapsed_ms = Clock_wall_ms() - t;
      // The flag is raised after result and elapsed_ms are written, with sequentially consistent
      // order, so a thread that reads done atomically and sees 1 also sees both values.
      std::atomic_ref<int32_t>(j.done).exchange(1);
    }
  };
  // The costs are freed and the results counted right after this call, so both rely on it
  // returning only when the jobs are finished.
  Parallel_for_each_weighted(uint64_t(count), &items, body, jobs);
  Heap_free(costs);
  int32_t made = 0;
  for (int32_t i = 0; i < count; ++i) made += jobs[i].result != nullptr;
  return made;
}

}  // namespace brim
