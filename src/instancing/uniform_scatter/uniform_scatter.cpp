// Instancing_uniform_scatter: options to the sampler, the sampler through
// the shared cache, the samples into a fresh instance set, objects.
#include <cmath>
#include <cstdio>

#include "geometry/hash/geometry_hash.h"
#include "geometry/measure/geometry_measure.h"
#include "geometry/record/geometry.h"
#include "instancing/uniform_scatter/uniform_scatter.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"
#include "spatial/sampler/sampler_pass.h"

namespace brim {

namespace {

// Turns a surface into a set of placed instances. The caller's options are translated for the
// sampler, which runs under the lock of the process-wide cache; its samples size a local set, and
// the pool fills that set in blocks of eight. Objects are then assigned outside the lock, and
// scales may be refitted to them. The caller's result is replaced only at the very end, so a
// refused call leaves it untouched.
constexpr uint64_t kFramesGrainBlocks = 4096 / 8;
constexpr uint32_t kVariableRadius = 1;
constexpr uint32_t kVertexWeights = 2;
constexpr int32_t kDefaultAttempts = 10;
// Added to the caller's seed for the object draw, which therefore does not start from the same
// seed as the sampler.
constexpr uint32_t kObjectSeedOffset = 17;
constexpr float kNoSize = 1e-8f;  // half diagonals at or below this do not fit a radius
constexpr size_t kProfileBuffer = 4096;

// Read once, on the first uniform scatter of the process.
bool ProfileOn() {
  static const bool on = Os_env_is_set("BRIM_SCATTER_PROFILE") != 0;
  return on;
}

// The sampler's options from the caller's, field by field by meaning.
PoissonSamplerOptions SamplerOptions(const ScatterOptions& o, const FloatArray* weights) {
  PoissonSamplerOptions s;
  PoissonSamplerOptions_init(&s);
  s.density = o.density;
  s.max_points = o.max_count;
  s.seed = o.seed;
  s.radius = o.radius;
  s.mode = static_cast<int32_t>(o.weight_mode);
  s.size_min = o.min_radius;
  s.size_max = o.max_radius;
  s.size_bias = o.sampler_setting;
  s.size_levels = static_cast<uint32_t>(o.radius_levels);
  s.size_spacing_offset = o.level_spacing;
  // Borrowed, not copied here: the array has to live until sampling is done.
  s.weights = weights;
  s.spacing_offset = o.spacing_adjust;
  s.weight_strength = o.weight_strength;
  s.weight_contrast = o.weight_contrast;
  s.size_variation = o.variation;
  s.proximity_points = o.proximity_points;
  s.proximity_radius = o.proximity_falloff;
  // The names shift by one between the two structs: clip_curve feeds clip_curves, while
  // clip_curves feeds clip_shapes. Matching them by name would cross the inputs.
  s.clip_curves = o.clip_curve;
  s.clip_shapes = o.clip_curves;
  s.clip_shape_count = o.clip_curve_count;
  s.proximity_objects = o.proximity_sources;
  s.proximity_object_count = o.proximity_source_count;
  s.invert_weights = o.remap_weights;
  s.trials_per_cell = static_cast<uint32_t>(o.attempts > 0 ? o.attempts : kDefaultAttempts);
  // Without a positive radius the value from PoissonSamplerOptions_init stands.
  if (o.radius > 0.0f) s.radius_weight = 1.0f;
  s.return_radius = o.weight_mode == kVariableRadius ? 1 : 0;
  return s;
}

// Everything a call owns until it returns.
struct ScatterScope {
  FloatArray weights{nullptr, 0, 0};
  PoissonSamples samples{};
  Instancing local{};
  float* half = nullptr;
  // Set once the caller's result has taken over the arrays of local; the destructor must not free
  // them after that.
  bool moved = false;
  ScatterScope() {
    PoissonSamples_init(&samples);
    Instancing_init(&local);
  }
  ~ScatterScope() {
    PodArray_free(AsPod(&weights));
    PoissonSamples_free(&samples);
    Heap_free(half);
    if (!moved) Instancing_free(&local);
  }
  // A copy would free the same arrays a second time.
  ScatterScope(const ScatterScope&) = delete;
  ScatterScope& operator=(const ScatterScope&) = delete;
};

// Sizes the fresh record to kept placements; ids only with stable sample
// ids.
int AllocatePlacements(Instancing* local, uint64_t kept, bool ids) {
  PointsRecord& p = local->points;
  // Refused before anything is allocated.
  if (kept > kInstancingMaxCount) return 0;
  if (!VectorArray_resize(&p.positions, kept) || !VectorArray_resize(&p.rotations, kept) ||
      !VectorArray_resize(&p.scales, kept) || !VectorArray_resize(&p.normals, kept))
    return 0;
  if (!BitArray_init_fill(&p.enabled, kept, 1)) return 0;
  if (!PodArray_set_count(AsPod(&local->source_index), kept)) return 0;
  if (ids && !U64Array_grow_to(&p.placement_ids, kept)) return 0;
  // The count goes up only once every per-instance array has room for it, and before the
  // attributes are brought in line with the record.
  p.count = kept;
  if (!Points_sync_attributes(&p)) return 0;
  p.positions_revision = Revision_next(p.positions_revision);
  p.mask_revision = Revision_next(p.mask_revision);
  Points_drop_index(&p);
  local->objects_revision = Revision_next(local->objects_revision);
  return 1;
}

// The three surface tags, all or none. With all three the job writes them
// and carries the surface signature, memoised per cache key.
void SurfaceTags(const Geometry* surface, ScatterSamplerState& state, UniformScatterJob* job) {
  PointsRecord& p = job->target->points;
  const uint64_t kept = p.count;
  // The results of the three adds are not looked at here; the lookups below show whether each
  // entry exists with its data.
  Points_add_attribute(&p, kScatterTriangleAttribute, kAttributeInt64, kPointsDomain);
  Points_add_attribute(&p, kScatterPositionAttribute, kAttributeFloat3, kPointsDomain);
  Points_add_attribute(&p, kScatterSignatureAttribute, kAttributeInt64, kPointsDomain);
  // Entry pointers move with every add: look them up once all exist.
  AttributeEntry* t = AttributeTable_find(&p.attributes, kScatterTriangleAttribute, kPointsDomain);
  AttributeEntry* x = AttributeTable_find(&p.attributes, kScatterPositionAttribute, kPointsDomain);
  AttributeEntry* g = AttributeTable_find(&p.attributes, kScatterSignatureAttribute, kPointsDomain);
  // The frames pass writes one entry per placement, so a shorter column would be overrun.
  auto usable = [&](const AttributeEntry* e) { return e && e->data && e->count == kept; };
  // One missing tag removes the other two, so a reader never meets a partial record of the
  // contact.
  if (!usable(t) || !usable(x) || !usable(g)) {
    Points_remove_attribute(&p, kScatterTriangleAttribute, kPointsDomain);
    Points_remove_attribute(&p, kScatterPositionAttribute, kPointsDomain);
    Points_remove_attribute(&p, kScatterSignatureAttribute, kPointsDomain);
    return;
  }
  // These stay valid only while no attribute is added, so the frames pass has to run before the
  // table changes again.
  job->triangle_out = static_cast<int64_t*>(t->data);
  job->position_out = static_cast<float*>(x->data);
  job->signature_out = static_cast<int64_t*>(g->data);
  const uint64_t key = state.cache ? PoissonSamplerCache_key(state.cache) : 0;
  // The surface is hashed again only when the cache key has changed. Key 0 means there is no key
  // to compare; it never matches, so such a call always hashes.
  if (key != 0 && key == state.memo_key) {
    job->signature = state.memo_signature;
  } else {
    job->signature = Geometry_hash(surface);
    state.memo_signature = job->signature;
    state.memo_key = key;
  }
}

void PrintProfile(const Geometry* surface, uint64_t kept) {
  char buffer[kProfileBuffer];
  if (PoissonSamplerProfile_format(buffer, sizeof buffer) == 0) return;
  std::fprintf(stderr, "[scatter_profile] faces=%zu kept=%zu\n%s", static_cast<size_t>(Geometry_face_count(surface)),
               static_cast<size_t>(kept), buffer);
}

// Weight mode 1 with objects: an instance's scale fits its radius to its
// object's half diagonal; without a sized object it is 2 x radius x scale.
int FitScalesToRadii(ScatterScope& scope, float scale) {
  Instancing& local = scope.local;
  // One float more than needed, so the request is not empty even with no objects.
  scope.half = static_cast<float*>(Heap_alloc(local.object_count * sizeof(float) + sizeof(float)));
  if (!scope.half) return 0;
  for (uint64_t k = 0; k < local.object_count; ++k) {
    const Geometry* g = local.objects[k].geometry;
    float h = 0.0f;
    if (g) {
      const Bounds b = Geometry_bounds(g);
      // Half the box diagonal: a box of 2 x 2 x 1 has a diagonal of 3 and gives 1.5.
      h = 0.5f * Vec3_length(Vec3_sub(b.max, b.min));
      // A mesh without points has an inverted, infinite box: no size.
      if (!std::isfinite(h)) h = 0.0f;
    }
    scope.half[k] = h;
  }
  const float* radius = scope.samples.radii.data;
  for (uint64_t i = 0; i < local.points.count; ++i) {
    const float r = radius[i];
    // A source index of -1 becomes the largest unsigned value, fails the range test and keeps the
    // diameter rule.
    const uint32_t j = static_cast<uint32_t>(local.source_index.data[i]);
    float s = 2.0f * r * scale;
    // With r = 0.75, scale 1 and a half diagonal of 1.5, s is 0.5, which brings the object's half
    // diagonal down to the radius.
    if (j < local.object_count && scope.half[j] > kNoSize) s = r * scale / scope.half[j];
    VectorArray_set(&local.points.scales, i, Vec3{s, s, s});
  }
  return 1;
}

}  // namespace

int Instancing_uniform_scatter(const Geometry* surface, const ObjectPair* objects, uint64_t object_count,
                               const ScatterOptions* options, Instancing* result) {
  if (!surface || !result || Geometry_face_count(surface) == 0 || Geometry_point_count(surface) == 0) return 0;
  // Steps that run short give up quietly (tags dropped, a memo not kept):
  // any refusal fails the call, and nothing it touched in the shared state
  // serves a later one.
  HeapRefusalWatch watch;
  ScatterOptions o;
  if (options)
    o = *options;
  else
    ScatterOptions_init(&o);
  ScatterScope scope;
  const FloatArray* weights = o.weights;
  // Weights given by the caller win; colours are read only in this mode and only when there are
  // none.
  if (o.weight_mode == kVertexWeights && !weights) {
    if (!Scatter_colour_weights(surface, &scope.weights)) return 0;
    weights = &scope.weights;
  }
  const PoissonSamplerOptions sampler = SamplerOptions(o, weights);
  const bool profile = ProfileOn();

  ScatterSamplerState& state = ScatterSamplerState_get();
  {
    // Held until the frames are written, because the sample ids come from the shared cache and the
    // signature memo lives beside it.
    std::lock_guard<std::mutex> hold(state.lock);
    // Declared after the lock, so it is destroyed first, while the lock is still held.
    ScatterSamplerForget forget{state, watch};
    // If the cache cannot be created the call still samples, only without caching and without
    // stable ids.
    if (!state.cache) state.cache = PoissonSamplerCache_create();
    if (state.cache)
      PoissonSampler_sample_geometry_cached(surface, &sampler, state.cache, &scope.samples);
    else
      PoissonSampler_sample_geometry(surface, &sampler, &scope.samples);
    // The sampler has finished with the derived weights, so their memory is returned before the
    // placements are allocated.
    PodArray_free(AsPod(&scope.weights));
    const uint64_t kept = scope.samples.count;
    if (kept == 0) return 0;
    const uint32_t* ids = state.cache ? PoissonSamplerCache_sample_ids(state.cache, kept) : nullptr;
    if (!AllocatePlacements(&scope.local, kept, ids != nullptr)) return 0;
    PoissonSamplerProfile_mark("placements.allocate");

    // Starts with null tag pointers, which the frames pass reads as no tags to write.
    UniformScatterJob job{};
    job.samples = &scope.samples;
    job.target = &scope.local;
    job.up = Vec3{o.up[0], o.up[1], o.up[2]};
    job.align = Math_clamp(o.align, 0.0f, 1.0f);
    job.scale = o.scale;
    // Radii are used only when there is one for each sample, as they are read by placement index.
    job.radius_scaled = o.weight_mode == kVariableRadius && scope.samples.radii.count == kept;
    job.ids_out = ids ? scope.local.points.placement_ids.data : nullptr;
    job.ids_in = ids;
    job.source_out = scope.local.source_index.data;
    // Without a triangle for each sample there is no contact to record.
    if (scope.samples.triangles.count == kept) SurfaceTags(surface, state, &job);
    PoissonSamplerProfile_mark("placements.metadata");

    // Rounded up so a partial block is included: 4100 placements make 513 blocks.
    Parallel_for(0, (kept + 7) / 8, kFramesGrainBlocks, Instancing_uniform_scatter_frames, &job);
    PoissonSamplerProfile_mark("placements.frames");
    if (profile) PrintProfile(surface, kept);
  }

  if (objects && object_count > 0) {
    if (!Instancing_assign_objects(&scope.local, objects, object_count, o.seed + kObjectSeedOffset)) return 0;
    // Runs after the assignment because it needs each instance's object, and it overwrites the
    // scales the frames pass wrote.
    if (o.weight_mode == kVariableRadius && scope.samples.radii.count == scope.local.points.count &&
        !FitScalesToRadii(scope, o.scale))
      return 0;
  }
  // The last test before the result is touched, so a refusal in any earlier step, even one that
  // was passed over quietly, still fails the call.
  if (watch.refused()) return 0;
  // The old contents are released first, then the struct is copied with its pointers. The result
  // must therefore be an initialised set on entry.
  Instancing_free(result);
  *result = scope.local;
  scope.moved = true;
  return 1;
}

}  // namespace brim
