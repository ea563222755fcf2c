// PoissonSampler_sample: spacing and candidate count, weights and clip,
// then the dense engine, a single point, or darts (new, extended or reused
// by key, compacted to the clip) through the filter the mode calls for.
// The result is cached, and its dart ids are retained so that the next
// call can keep the same points.
#include <algorithm>
#include <cmath>

#include "spatial/sampler/mps/mps.h"
#include "spatial/sampler/sampler_pass_internal.h"

namespace brim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint64_t kDefaultBudget = 250000;
// Caps an explicit max_points as well: a request for 20,000,000 points runs with 10,000,000, while
// 0 gives kDefaultBudget.
constexpr uint64_t kMaxBudget = 10000000;

// v limited to [0, 1], NaN read as 0.
double Unit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0) : 0.0; }

// A shape pointer with a count of zero is no request, but clip_curves alone is enough.
bool ClipRequested(const PoissonSamplerOptions* o) {
  return (o->clip_shapes && o->clip_shape_count > 0) || o->clip_curves;
}

// Area to fill: the mesh total, or under a clip the smaller positive one of
// the inclusion and marked areas.
double SamplingArea(const PoissonSamplerContext* ctx) {
  if (!ctx->clip_active) return ctx->total_area;
  // With an inclusion area of 3 and a marked area of 5 this gives 3; with 0 and 5 it gives 5. Both
  // can be zero, so callers test the area before they divide by it.
  const double inc = ctx->inclusion_area, marked = ctx->marked_area;
  if (inc > 0.0 && marked > 0.0) return std::min(inc, marked);
  if (inc > 0.0) return inc;
  return marked;
}

uint64_t Budget(const PoissonSamplerOptions* o) {
  const uint64_t m = o->max_points == 0 ? kDefaultBudget : o->max_points;
  return std::min<uint64_t>(m, kMaxBudget);
}

// Tests every dart against the clip outlines and compacts the list.
int CompactToClip(PoissonSamplerContext* ctx) {
  const uint64_t n = ctx->dart_count;
  // Zeroed: a dart without a position stays out.
  HeapScope scope;
  uint8_t* mask = scope.calloc_array<uint8_t>(n > 0 ? n : 1);
  if (!mask) return 0;
  PoissonSamplerContext_darts_inside_clip(ctx, ctx->clip_axis, mask);
  PoissonSamplerContext_compact_darts(ctx, n, mask);
  return 1;
}

// Keeps the full list as it was thrown, so it has to run before CompactToClip, which drops darts
// in place. The count is written last, once every copy has succeeded.
int SaveDarts(PoissonSamplerContext* ctx) {
  const uint64_t n = ctx->dart_count;
  if (!VectorArray_copy(&ctx->dart_positions, &ctx->saved_positions) ||
      !VectorArray_copy(&ctx->dart_records, &ctx->saved_records) ||
      !PodArray_copy(AsPod(&ctx->dart_scales), AsPod(&ctx->saved_scales)) ||
      !Heap_reserve_doubling(&ctx->saved_ids, &ctx->saved_ids_capacity, n > 0 ? n : 1)) {
    return 0;
  }
  if (n) std::memcpy(ctx->saved_ids, ctx->dart_ids, n * sizeof(uint32_t));
  ctx->saved_dart_count = n;
  return 1;
}

int RestoreDarts(PoissonSamplerContext* ctx) {
  const uint64_t n = ctx->saved_dart_count;
  if (n == 0) return 0;
  if (!VectorArray_copy(&ctx->saved_positions, &ctx->dart_positions) ||
      !VectorArray_copy(&ctx->saved_records, &ctx->dart_records) ||
      !PodArray_copy(AsPod(&ctx->saved_scales), AsPod(&ctx->dart_scales)) ||
      !Heap_reserve_doubling(&ctx->dart_ids, &ctx->dart_ids_capacity, n)) {
    return 0;
  }
  std::memcpy(ctx->dart_ids, ctx->saved_ids, n * sizeof(uint32_t));
  ctx->dart_count = n;
  return 1;
}

// Clip compaction after a throw (saving the full list) or for another clip
// (restoring it first). 0 ends the call.
int Compaction(PoissonSamplerContext* ctx, bool thrown) {
  if (!ctx->clip_active || (!thrown && ctx->compacted_clip_key == ctx->clip_key)) return 1;
  if (thrown ? !SaveDarts(ctx) : !RestoreDarts(ctx)) return 0;
  if (!CompactToClip(ctx)) return 0;
  // Set only after the darts have been compacted. Later calls compare this key with the current
  // clip to decide whether the list still fits.
  ctx->compacted_clip_key = ctx->clip_key;
  return 1;
}

// These values describe what the dart list was thrown for, and the next call compares against them
// before reusing it. A marked key of 0 stands for an unclipped throw. The target is the requested
// count before clipping, since dart_count shrinks during compaction and can't be compared with a
// new request.
void StoreDartKeys(PoissonSamplerContext* ctx, uint32_t seed, int32_t kind, uint64_t weights_key, uint64_t target) {
  ctx->dart_seed = static_cast<int32_t>(seed);
  ctx->dart_alias_kind = kind;
  ctx->dart_weights_key = weights_key;
  ctx->dart_marked_key = ctx->clip_active ? ctx->marked_key : 0;
  ctx->clip_target_count = target;
}

// The retain state after a filtered (or restored) result.
void UpdateRetain(PoissonSamplerContext* ctx, bool extendable, uint64_t weights_key, uint64_t filter_key) {
  int built = 1;
  if (extendable) {
    // Building the set is put off here: only the key is noted, and PoissonSampler_sample builds it
    // when a later call asks for another mode or a clip.
    ctx->retain_pending = 1;
    ctx->retain_count = 0;
    ctx->retain_key = weights_key;
  } else {
    built = PoissonSamplerContext_build_retain_set(ctx, weights_key);
  }
  // Consistent means that the cache holds the result for this filter key and that there is one
  // retained id per cached point. After the extendable branch retain_count is 0, so a non-empty
  // cached result leaves the flag at 0.
  ctx->retain_consistent = built && ctx->cache_valid && ctx->filter_key == filter_key &&
                                   VectorArray_length(&ctx->cache_positions) == ctx->retain_count &&
                                   ctx->retain_key == weights_key
                               ? 1
                               : 0;
}

// The one-point result of a request for 9 candidates or fewer: dart key 0
// on a triangle drawn from the area table.
void SinglePoint(PoissonSamplerContext* ctx, const PoissonSamplerOptions* o, float spacing, PoissonSamples* result) {
  float u[4];
  PoissonDart_uniforms(o->seed, 0, u);
  // The square root spreads the point evenly over the triangle's area; without it points would
  // crowd around the first corner. For u[0] = 0.25 and u[1] = 0.5, r is 0.5 and the weights are
  // 0.5, 0.25 and 0.25, which sum to 1.
  const float r = std::sqrt(u[0]);
  const float b0 = 1.0f - r, b1 = (1.0f - u[1]) * r, b2 = u[1] * r;
  const uint32_t t = PoissonSamplerContext_pick_triangle(ctx, u[2], u[3], 0);
  // An index out of range means that no triangle was picked, and the result stays empty.
  if (t >= ctx->triangle_count) return;
  const uint32_t* tri = ctx->triangle_indices + 3ull * t;
  // Normals are stored per corner by default, three in a row for each triangle; with
  // vertex_normals they are looked up by vertex index instead.
  uint64_t s[3] = {3ull * t, 3ull * t + 1, 3ull * t + 2};
  if (ctx->vertex_normals) {
    for (int k = 0; k < 3; ++k) s[k] = tri[k];
  }
  const float p[3] = {b0 * ctx->px[tri[0]] + b1 * ctx->px[tri[1]] + b2 * ctx->px[tri[2]],
                      b0 * ctx->py[tri[0]] + b1 * ctx->py[tri[1]] + b2 * ctx->py[tri[2]],
                      b0 * ctx->pz[tri[0]] + b1 * ctx->pz[tri[1]] + b2 * ctx->pz[tri[2]]};
  float nrm[3] = {0.0f, 0.0f, 0.0f};
  // An index past the stored normals leaves the normal at zero rather than reading outside the
  // arrays.
  if (ctx->nx && ctx->ny && ctx->nz && s[0] < ctx->normals.x.count && s[1] < ctx->normals.x.count &&
      s[2] < ctx->normals.x.count) {
    nrm[0] = b0 * ctx->nx[s[0]] + b1 * ctx->nx[s[1]] + b2 * ctx->nx[s[2]];
    nrm[1] = b0 * ctx->ny[s[0]] + b1 * ctx->ny[s[1]] + b2 * ctx->ny[s[2]];
    nrm[2] = b0 * ctx->nz[s[0]] + b1 * ctx->nz[s[1]] + b2 * ctx->nz[s[2]];
  }
  const float len2 = nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2];
  // Corner normals that cancel out leave a length below 1e-6; the normal is then set to zero
  // instead of being divided by almost nothing.
  if (len2 < 1e-12f) {
    nrm[0] = nrm[1] = nrm[2] = 0.0f;
  } else {
    const float len = std::sqrt(len2);
    for (float& v : nrm) v /= len;
  }
  if (!VectorArray_resize(&result->positions, 1) || !VectorArray_resize(&result->normals, 1)) {
    PoissonSamples_free(result);
    return;
  }
  VectorArray_set(&result->positions, 0, Vec3{p[0], p[1], p[2]});
  VectorArray_set(&result->normals, 0, Vec3{nrm[0], nrm[1], nrm[2]});
  if (o->return_radius) {
    float radius = spacing;
    if (o->mode == kPoissonSizes) {
      // SampleSpacing has already applied the offset factor to the spacing, so it is divided out
      // again: with an offset of 0.5, a base of 0.2 became 0.3 and returns to 0.2 here, for a
      // radius of 0.1.
      float base = o->size_variation >= 0.0f ? spacing / std::fmax(0.05f, 1.0f + o->spacing_offset) : o->size_min;
      if (!(base > 1e-8f) || !Poisson_finite(base)) base = 0.1f;
      radius = base * 0.5f;
    }
    if (!FloatArray_fill(&result->radii, 1, radius)) {
      PoissonSamples_free(result);
      return;
    }
  }
  result->count = 1;
  result->method = o->mode == kPoissonSizes ? kPoissonMethodSizes : kPoissonMethodUniform;
  // The point did not come from the dart list, so there are no dart ids to report for it.
  ctx->output_id_count = 0;
}

// The random mode: plain darts, as many as asked for, no filter.
void RandomPass(PoissonSamplerContext* ctx, const PoissonSamplerOptions* o, PoissonSamples* result) {
  // A clip result of 2 ends the call, with the result still empty from the caller's reset.
  if (ClipRequested(o) && PoissonSampler_clip(ctx, o) == 2) return;
  const double area = SamplingArea(ctx);
  uint64_t d;
  if (o->max_points != 0) {
    d = std::min<uint64_t>(o->max_points, kMaxBudget);
  } else {
    const double t = Unit(o->density);
    // The count grows exponentially with density: 0 gives 100 darts, 0.5 gives 31,622, and 1 would
    // give 10,000,000 but is held to kDefaultBudget.
    d = std::min<uint64_t>(static_cast<uint64_t>(100.0 * std::pow(100000.0, t)), kDefaultBudget);
  }
  if (d == 0) d = 1;
  // The radius at which d equal discs would add up to the area: 100 darts on an area of 314.16 get
  // a radius of about 1. The negated test below also replaces NaN.
  float radius = static_cast<float>(std::sqrt(area / (static_cast<double>(d) * kPi)));
  if (!(radius > 1e-9f)) radius = 0.01f;
  const uint32_t seed = o->seed;
  const bool clip = ctx->clip_active != 0;
  bool rethrow = ctx->dart_seed != static_cast<int32_t>(seed) || ctx->dart_alias_kind != 0;
  if (clip) {
    // The clipped throw depends on d through its density, so the count must match exactly.
    // Unclipped, a longer list will do, because only d darts are written.
    rethrow = rethrow || ctx->dart_marked_key != ctx->marked_key || ctx->compacted_clip_key != ctx->clip_key ||
              ctx->random_count != d;
  } else {
    // Darts compacted to a clip region cover only that region.
    rethrow = rethrow || ctx->dart_count < d || ctx->compacted_clip_key != 0 || ctx->dart_marked_key != 0;
  }
  if (rethrow) {
    const int ok =
        clip ? PoissonSampler_throw_darts_per_triangle(ctx, seed, area > 0.0 ? d / area : 0.0f, d, nullptr, 1.0f)
             : PoissonSampler_throw_darts(ctx, static_cast<uint32_t>(d), seed, nullptr, 1.0f, 0);
    if (!ok) {
      // Dropping the darts after a failure keeps the next call from matching its keys against a
      // half-made list.
      PoissonSamplerContext_reset_darts(ctx);
      return;
    }
    // A clipped throw leaves this key to Compaction, which sets it once the darts are compacted.
    if (!clip) ctx->compacted_clip_key = 0;
    PoissonSamplerProfile_mark("sample: darts_throw");
    StoreDartKeys(ctx, seed, 0, 0, d);
    ctx->random_count = static_cast<uint32_t>(d);
  } else {
    PoissonSamplerProfile_mark("sample: darts_reuse");
  }
  if (!Compaction(ctx, rethrow)) {
    PoissonSamplerContext_reset_darts(ctx);
    return;
  }
  PoissonSamplerProfile_mark("sample: compact");
  uint64_t count = d;
  // After clipping, the count is whatever compaction left, not the number asked for.
  if (clip || ctx->dart_count < d) count = ctx->dart_count;
  if (count == 0) return;
  if (!PoissonSampler_write_output(ctx, nullptr, count, ctx->dart_positions.x.data, ctx->dart_positions.y.data,
                                   ctx->dart_positions.z.data, &ctx->dart_records, nullptr, 1.0f, radius, result,
                                   o->return_radius ? 1 : 0, kPoissonNormalsMesh, nullptr)) {
    return;
  }
  result->method = kPoissonMethodRandom;
  // Key 0 is also the weights key of an unweighted run, so a following unweighted call finds a
  // matching retain key and can keep these points.
  PoissonSamplerContext_build_retain_set(ctx, 0);
}

// What the steps of one sampling call share, set in the order they run.
struct SampleRun {
  PoissonSamplerContext* ctx;
  const PoissonSamplerOptions* o;
  int32_t mode;
  bool clip_requested;
  bool weighted;  // weights given and followed
  bool clipped;   // the clip ran already, before the proximity weights
  uint64_t m;     // weights key, 0 when not weighted
  // Null when not weighted, else the context's mapped_weights; the run does not own it.
  const FloatArray* dart_weights;
  bool clip;  // a clip is active
  double A;   // area to fill
  uint64_t M;  // point budget
  float spacing;
  uint64_t h;   // candidate count the filter aims at
  uint64_t D0;  // darts for h candidates
  // 1 when the darts themselves are thrown by weight, 0 when they are thrown by area. Proximity
  // stays at 0 and brings its weights in later, as a scale per dart.
  int32_t kind;
  // True for an unweighted, unclipped uniform request, the one case where an existing dart list
  // may be lengthened instead of thrown anew.
  bool extendable;
  uint32_t seed;
  bool rethrow;
  // True when the clip step changed the dart list in this call, which rules out the cached result.
  bool recompacted;
  uint64_t K;  // candidates handed to the filter
  uint64_t key;
  int return_radius;
  bool from_cache;
};

// The weights the mode calls for, mapped to the darts' alias table; for
// proximity the clip runs first since the weights depend on it. False ends
// the call.
bool SampleWeights(SampleRun& r) {
  PoissonSamplerContext* ctx = r.ctx;
  const PoissonSamplerOptions* o = r.o;
  const int32_t mode = r.mode;
  const bool weighted_mode = mode == kPoissonVertexWeights || mode == kPoissonMeshDensity || mode == kPoissonProximity;
  const float strength = static_cast<float>(Unit(o->weight_strength));
  bool weighted = weighted_mode && strength > 0.0f;
  bool clipped = false;
  const FloatArray* source = nullptr;
  uint64_t source_key = 0;
  if (mode == kPoissonMeshDensity) {
    // Runs before the strength is looked at, so a failure here ends the call even when the
    // strength is 0.
    if (!PoissonSamplerContext_mesh_density_weights(ctx)) return false;
    source = &ctx->mesh_density_weights;
    source_key = (ctx->vertex_count << 32) ^ ctx->triangle_count;
  } else if (mode == kPoissonVertexWeights && weighted) {
    source = o->weights;
    // The key hashes the contents of the array, so weights edited in place are noticed although
    // the pointer is the same.
    source_key = o->weights ? PodArray_hash(AsPod(o->weights)) : 0;
  } else if (mode == kPoissonProximity && weighted) {
    const bool has_objects = o->proximity_objects && o->proximity_object_count > 0;
    const bool has_points = o->proximity_points && VectorArray_length(o->proximity_points) > 0;
    if (!has_objects && !has_points) {
      // With nothing to measure distance to, the call goes on unweighted instead of failing. The
      // same happens below when the proximity weights can't be computed.
      weighted = false;
    } else {
      if (r.clip_requested) {
        clipped = true;
        if (PoissonSampler_clip(ctx, o) == 2) return false;
      }
      const float radius = PoissonSamplerContext_proximity_radius(ctx, o);
      const uint64_t key = PoissonSamplerContext_proximity_key(ctx, o, radius);
      if (PoissonSamplerContext_proximity_weights(ctx, has_objects ? o->proximity_objects : nullptr,
                                                  has_objects ? o->proximity_object_count : 0, o->proximity_points,
                                                  radius, key)) {
        source = &ctx->proximity_weights;
        source_key = key;
      } else {
        weighted = false;
      }
      PoissonSamplerProfile_mark("weights.proximity");
    }
  }
  r.weighted = weighted;
  r.clipped = clipped;
  uint64_t m = 0;
  const FloatArray* dart_weights = nullptr;
  FloatArray inverted{};
  if (weighted) {
    // There must be exactly one weight per vertex. Missing vertex weights also end up here, and
    // the call then returns an empty result.
    if (!source || !source->data || source->count != ctx->vertex_count) return false;
    if (o->invert_weights) {
      if (!PoissonSampler_invert_weights(source, &inverted)) {
        PodArray_free(AsPod(&inverted));
        return false;
      }
      source = &inverted;
    }
    // Proximity weights depend on the clip, so its marked key goes into their key; for the other
    // modes a change of clip leaves the weights key alone.
    m = PoissonSampler_weights_key(source_key, o, mode == kPoissonProximity && ctx->clip_active ? ctx->marked_key : 0);
    const int mapped = PoissonSamplerContext_map_weights(ctx, source, m, strength, o->weight_contrast,
                                                         mode == kPoissonProximity ? 0 : 1);
    // The inverted copy is needed only until the mapping is done. It can be freed before the
    // result is checked because dart_weights points at the context's mapped weights, not at this
    // copy.
    PodArray_free(AsPod(&inverted));
    if (!mapped) return false;
    dart_weights = &ctx->mapped_weights;
    PoissonSamplerProfile_mark("weights.alias");
  }
  r.m = m;
  r.dart_weights = dart_weights;
  return true;
}

// Spacing and candidate counts: the spacing from density, radius and
// budget, widened by the spacing offset, and the candidates it takes.
void SampleSpacing(SampleRun& r) {
  const PoissonSamplerOptions* o = r.o;
  const double A = r.A;
  const double w = Unit(o->radius_weight);
  const double rad = o->radius;
  // A radius with full weight is taken as given: the point budget may then lower the candidate
  // count but not widen the spacing at that step.
  const bool fixed = w >= 1.0 && rad > 0.0;
  const uint64_t M = Budget(o);
  const double t = Unit(o->density);
  const double N = 100.0 * std::pow(100000.0, t);
  // With an empty fill area the spacing is still derived from the whole mesh, so it doesn't
  // collapse to zero.
  const double area_n = A > 0.0 ? A : r.ctx->total_area;
  double X = std::sqrt(area_n / (N * kPi));
  // The spacing at which M discs would add up to the area. Going below it would ask for more
  // points than the budget allows.
  const double r_min = std::sqrt(A / (static_cast<double>(M) * kPi));
  if (!fixed) X = std::max(X, r_min);
  // Blends twice the radius with the density spacing: a radius of 0.1 at weight 0.25 and a spacing
  // of 0.4 give 0.05 + 0.3 = 0.35. The blend can fall below r_min again, which the comparison with
  // H further down catches.
  if (w > 0.0 && rad > 0.0) X = 2.0 * rad * w + (1.0 - w) * X;
  float spacing = static_cast<float>(X);
  if (!(spacing > 1e-9f)) spacing = 0.01f;
  const uint64_t H = static_cast<uint64_t>(2.25 * static_cast<double>(M));
  // Candidates are 2.25 times the number of discs of radius s that would add up to the area: an
  // area of 3.14 at s = 0.5 gives about 9. The limits matter because converting a double beyond
  // the 64-bit range to an integer is undefined; NaN comes out as 0.
  auto estimate = [&](float s) {
    const double e = 2.25 * A / (kPi * static_cast<double>(s) * static_cast<double>(s));
    return e > 0.0 ? (e < 1.8e19 ? static_cast<uint64_t>(e) : ~uint64_t{0}) : uint64_t{0};
  };
  uint64_t l = estimate(spacing);
  // Both sides carry the factor 2.25, so this is true just when the spacing is below r_min, apart
  // from rounding.
  if (l > H) {
    l = H;
    if (!fixed) spacing = static_cast<float>(r_min);
  }
  uint64_t o_count;
  if (r.mode == kPoissonSizes) {
    float base = o->size_variation >= 0.0f ? spacing : o->size_min;
    if (!(base > 1e-8f) || !Poisson_finite(base)) base = 0.1f;
    const float f = std::fmax(0.05f, 1.0f + (o->size_variation >= 0.0f ? o->spacing_offset : o->size_spacing_offset));
    // In this mode the offset can widen the spacing but not narrow it. The factor is kept at 0.05
    // or more, so strongly negative offsets can't make it zero or negative.
    spacing = std::fmax(spacing, f * base);
    o_count = std::min<uint64_t>(H, estimate(spacing));
  } else {
    const float f = std::fmax(0.05f, 1.0f + o->spacing_offset);
    if (!r.weighted) {
      spacing = f * spacing;
      o_count = std::min<uint64_t>(H, estimate(spacing));
    } else {
      // Weighted runs keep the spacing as it is, since SampleFilterWeighted applies the offset
      // itself, and only the candidate count follows the factor's square: a factor of 2 turns 900
      // candidates into 225.
      o_count = std::min<uint64_t>(H, static_cast<uint64_t>(static_cast<double>(l) / (double{f} * f)));
    }
  }
  r.M = M;
  r.spacing = spacing;
  r.h = o_count;
}

// Tiny requests get one point; unclipped uniform ones try the dense engine.
// True when either answered the call.
bool SampleShortcut(SampleRun& r, PoissonSamples* result) {
  if (r.weighted) return false;
  const PoissonSamplerOptions* o = r.o;
  // If the dense engine returns 0, the call goes on to the darts, as h is above 9 here.
  if (r.h > 9 && !r.clip && r.mode == kPoissonUniform &&
      PoissonSampler_sample_maximal(r.ctx, o->seed, static_cast<uint32_t>(r.M), r.spacing, r.A,
                                    o->return_radius ? 1 : 0, result)) {
    return true;
  }
  // Clipped runs are left out because SinglePoint draws from the whole mesh and could land outside
  // the clip. True is returned even if no point came of it.
  if (r.h <= 9 && !r.clip) {
    SinglePoint(r.ctx, o, r.spacing, result);
    return true;
  }
  return false;
}

// Darts: thrown again when the seed, kind, weights, clip or count they were
// thrown for changed, else reused; then compacted to the clip. False (darts
// reset) ends the call.
bool SampleDarts(SampleRun& r) {
  PoissonSamplerContext* ctx = r.ctx;
  const uint64_t h = r.h;
  const bool clip = r.clip;
  const bool weighted = r.weighted;
  const uint64_t m = r.m;
  // Some surplus over h: 1,000 candidates get 1,250 darts and 10,000,000 get 10,250,000. The last
  // step starts where h + 250,000 would pass kPoissonMaxDarts.
  const uint64_t D0 = h <= 4000000 ? static_cast<uint64_t>(1.25f * static_cast<float>(h))
                                   : (h < 22250001 ? h + 250000 : kPoissonMaxDarts);
  const int32_t kind = weighted && r.mode != kPoissonProximity ? 1 : 0;
  const bool extendable = !weighted && r.mode == kPoissonUniform && !clip;
  // An extendable run hands exactly D0 darts to the filter, so that many must exist; other runs
  // manage with h.
  const uint64_t need = extendable ? D0 : h;
  const uint32_t seed = r.o->seed;
  const bool seed_changed = ctx->dart_seed != static_cast<int32_t>(seed);
  const bool kind_changed = ctx->dart_alias_kind != kind;
  r.D0 = D0;
  r.kind = kind;
  r.extendable = extendable;
  r.seed = seed;
  bool rethrow = seed_changed || kind_changed;
  if (extendable && ctx->compacted_clip_key != 0) rethrow = true;
  if (clip && (ctx->dart_marked_key != ctx->marked_key || ctx->compacted_clip_key != ctx->clip_key)) rethrow = true;
  if (kind == 1 && ctx->dart_weights_key != m) rethrow = true;
  if (!clip && ctx->dart_count < need) rethrow = true;
  // Compaction has already lowered dart_count, so a clipped list is judged by the count it was
  // thrown for.
  if (clip && h > ctx->clip_target_count) rethrow = true;
  // Darts thrown for a clip cover only its region.
  if (!clip && (ctx->compacted_clip_key != 0 || ctx->dart_marked_key != 0)) rethrow = true;
  r.rethrow = rethrow;
  if (rethrow) {
    uint64_t n = std::max(D0, h);
    // Only part of the darts thrown for a clip survive it, so the number is worked out anew for
    // the clip.
    if (clip) n = PoissonSamplerContext_clip_dart_count(ctx, n);
    if (n == 0) n = 1;
    // Dart counts are passed on as 32-bit values, and a larger number would be cut off in the
    // cast.
    if (n > 0xFFFFFFFFull) {
      PoissonSamplerContext_reset_darts(ctx);
      return false;
    }
    const float norm = weighted ? ctx->weight_norm : 1.0f;
    const FloatArray* throw_weights = kind == 1 ? r.dart_weights : nullptr;
    int ok;
    if (clip) {
      const float density = r.A > 0.0 ? static_cast<float>(static_cast<double>(h) / r.A) : 0.0f;
      ok = PoissonSampler_throw_darts_per_triangle(ctx, seed, density, n, throw_weights, norm);
    } else {
      // When only the count falls short, the throw continues after the existing darts: with 1,250
      // there and 2,000 needed, it starts at 1,250. The earlier darts stay as they are; a change
      // of seed or kind, or darts left from a clip, starts at 0.
      const uint64_t first =
          extendable && !seed_changed && !kind_changed && ctx->compacted_clip_key == 0 && ctx->dart_marked_key == 0
              ? ctx->dart_count
              : 0;
      ok = PoissonSampler_throw_darts(ctx, static_cast<uint32_t>(n), seed, throw_weights, norm, first);
      if (ok) ctx->compacted_clip_key = 0;
    }
    if (!ok) {
      PoissonSamplerContext_reset_darts(ctx);
      return false;
    }
    PoissonSamplerProfile_mark("sample: darts_throw");
    StoreDartKeys(ctx, seed, kind, weighted ? m : 0, h);
  } else {
    PoissonSamplerProfile_mark("sample: darts_reuse");
  }
  // Has to be worked out before Compaction runs, because that sets the compacted key equal to the
  // clip key.
  r.recompacted = clip && (rethrow || ctx->compacted_clip_key != ctx->clip_key);
  if (!Compaction(ctx, rethrow)) {
    PoissonSamplerContext_reset_darts(ctx);
    return false;
  }
  PoissonSamplerProfile_mark("sample: compact");
  // These darts were thrown by area, so the weights enter here as scales that the filter turns
  // into distances. It runs after compaction, when dart_count is final.
  if (r.mode == kPoissonProximity && weighted) {
    PoissonSamplerContext_dart_weight_scales(ctx, ctx->dart_count, ctx->mapped_weights.data, ctx->weight_norm);
  }
  return true;
}

// Weighted darts: the block filter when their scales hardly vary, else the
// cell filter, straight on the darts or on the block filter's thinning.
void SampleFilterWeighted(SampleRun& r, PoissonSamples* result) {
  PoissonSamplerContext* ctx = r.ctx;
  const PoissonSamplerOptions* o = r.o;
  const uint64_t K = r.K;
  const float spacing = r.spacing;
  const uint32_t seed = r.seed;
  const int return_radius = r.return_radius;
  const VectorArray* dp = &ctx->dart_positions;
  const VectorArray* dr = &ctx->dart_records;
  // Without the limit, values above 0x7FFFFFFF would turn negative in the cast, and the block
  // filter does nothing for counts of zero or less.
  const int32_t trials = static_cast<int32_t>(std::min<uint32_t>(o->trials_per_cell, 0x7FFFFFFF));
  result->method = kPoissonMethodWeighted;
  float v = INFINITY, u = -INFINITY;
  const float* scales = ctx->dart_scales.data;
  for (uint64_t i = 0; i < K; ++i) {
    v = std::fmin(v, scales[i]);
    u = std::fmax(u, scales[i]);
  }
  // Unusable scales fall back to 1 and a missing spread to u = v. The ratio tested below is then
  // 1, which selects the block filter.
  if (!(v > 0.0f) || !Poisson_finite(v)) v = 1.0f;
  if (!(u > v) || !Poisson_finite(u)) u = v;
  // The smallest distance any two points may need, taken from the smallest scale. Thinning at S
  // therefore removes no dart on account of a larger scale.
  const float S = std::fmax(0.05f, 1.0f + o->spacing_offset) * v * spacing;
  const float half = spacing / 2.0f;
  // Scales from 0.9 to 1.0 have a ratio of 1.11 and count as uniform; 0.5 to 1.0 has a ratio of 2
  // and needs the cell filter, which handles a different size per point.
  if (u / v <= 1.2f) {
    PoissonSampler_block_filter(ctx, S, trials, K, dp, dr, scales, half, result, return_radius,
                                static_cast<uint32_t>(r.M), seed, kPoissonNormalsMesh);
    result->method = kPoissonMethodWeighted;
    PoissonSamplerProfile_mark("filter: poisson");
  } else {
    PoissonSamples thinned;
    PoissonSamples_init(&thinned);
    int ok;
    if (v >= 0.45f || r.mode != kPoissonProximity) {
      // A view of the candidates: darts with their scales as radii.
      PoissonSamples view;
      PoissonSamples_init(&view);
      view.positions = *dp;
      view.normals = *dr;
      view.radii = ctx->dart_scales;
      view.count = static_cast<uint32_t>(K);
      // The prefilter distance is 0 because the darts have not been spaced yet, and half turns
      // each scale into half of its distance. The view borrows the context's arrays, so unlike
      // thinned it is not freed.
      ok = PoissonSampler_cell_filter(ctx, &view, o, 0.0f, half, result);
    } else {
      // Very small proximity scales take a first pass at S. It has no point cap, so the budget
      // isn't spent before the sizes are taken into account, and it writes radii because the cell
      // filter needs them.
      PoissonSampler_block_filter(ctx, S, trials, K, dp, dr, scales, half, &thinned, 1, 0, seed,
                                  kPoissonNormalsRecord);
      PoissonSamplerProfile_mark("filter: poisson");
      // The radii in thinned already include half, hence the factor of 1; S tells the filter how
      // far apart its input is.
      ok = PoissonSampler_cell_filter(ctx, &thinned, o, S, 1.0f, result);
    }
    PoissonSamples_free(&thinned);
    if (!ok) PoissonSamples_free(result);
    PoissonSamplerProfile_mark("filter: cells");
  }
  // The filters worked with half distances, so the radii are doubled before they are returned:
  // scale 1 at a spacing of 0.4 was held as 0.2 and goes out as 0.4. Radii nobody asked for are
  // dropped.
  if (return_radius && result->radii.data) {
    for (uint64_t i = 0; i < result->radii.count; ++i) result->radii.data[i] *= 2.0f;
  } else {
    PodArray_free(AsPod(&result->radii));
  }
}

// Filtering: the cached result when nothing it depends on changed, else the
// filter the mode calls for, over the clip box when clipped; the result is
// cached and the retain set follows it.
void SampleFilter(SampleRun& r, PoissonSamples* result) {
  PoissonSamplerContext* ctx = r.ctx;
  const uint64_t K = r.K;
  const float spacing = r.spacing;
  const uint32_t seed = r.seed;
  const int return_radius = r.return_radius;
  const uint64_t key = r.key;
  const VectorArray* dp = &ctx->dart_positions;
  const VectorArray* dr = &ctx->dart_records;
  const int32_t trials = static_cast<int32_t>(std::min<uint32_t>(r.o->trials_per_cell, 0x7FFFFFFF));
  // A matching key is not enough: darts thrown or compacted in this call also rule the cache out.
  // The restore comes last since it writes to the result.
  if (!r.rethrow && !r.recompacted && ctx->cache_valid && ctx->filter_key == key &&
      PoissonSamplerContext_restore_filter_cache(ctx, result, return_radius)) {
    PoissonSamplerProfile_mark("filter: cache");
    if (!ctx->retain_consistent) UpdateRetain(ctx, r.extendable, r.m, key);
    r.from_cache = true;
    return;
  }
  float saved_bounds[6];
  // The filters take their grid from the context's bounds, which are swapped for the clip box
  // here, and a clipped block filter overwrites them too. They must be put back afterwards, or
  // later calls would see the clip's box as the mesh's.
  std::memcpy(saved_bounds, ctx->bounds, sizeof(saved_bounds));
  if (r.clip) std::memcpy(ctx->bounds, ctx->clip_box, sizeof(saved_bounds));
  if (r.weighted) {
    SampleFilterWeighted(r, result);
  } else if (r.mode == kPoissonSizes) {
    PoissonSamples thinned;
    PoissonSamples_init(&thinned);
    // Thins at the common spacing first, without radii or a cap; the cell filter then assigns the
    // sizes.
    PoissonSampler_block_filter(ctx, spacing, trials, K, dp, dr, nullptr, 1.0f, &thinned, 0, 0, seed,
                                kPoissonNormalsRecord);
    if (!PoissonSampler_cell_filter(ctx, &thinned, r.o, spacing, 1.0f, result)) PoissonSamples_free(result);
    PoissonSamples_free(&thinned);
    PoissonSamplerProfile_mark("filter: cells");
  } else {
    result->method = kPoissonMethodUniform;
    PoissonSampler_block_filter(ctx, spacing, trials, K, dp, dr, nullptr, 1.0f, result, return_radius,
                                static_cast<uint32_t>(r.M), seed, kPoissonNormalsMesh);
    PoissonSamplerProfile_mark("filter: poisson");
  }
  std::memcpy(ctx->bounds, saved_bounds, sizeof(saved_bounds));
  if (result->count > 0) PoissonSamplerContext_store_filter_cache(ctx, result, key, return_radius);
  // Has to follow the store, because it compares the retained ids with the cache's key and length.
  UpdateRetain(ctx, r.extendable, r.m, key);
  PoissonSamplerProfile_mark("filter: retain");
}

}  // namespace

void PoissonSampler_sample(PoissonSamplerContext* ctx, const PoissonSamplerOptions* o, PoissonSamples* result) {
  if (!ctx || !o || !result) return;
  const bool clip_requested = ClipRequested(o);
  // The set is built from the output ids of the last result, so a postponed build must happen
  // before this call replaces them.
  if (ctx->retain_pending && (o->mode != kPoissonUniform || clip_requested)) {
    PoissonSamplerContext_build_retain_set(ctx, ctx->retain_key);
  }
  // Emptied before anything can fail, so each early return below leaves an empty result.
  PoissonSamples_free(result);
  if (ctx->triangle_count == 0 || !(ctx->total_area > 0.0)) return;
  // The flag stays in the context between calls; without this, an earlier clip would still limit
  // an unclipped request.
  if (!clip_requested) ctx->clip_active = 0;
  if (o->mode == kPoissonRandom) {
    RandomPass(ctx, o, result);
    return;
  }

  SampleRun r{};
  r.ctx = ctx;
  r.o = o;
  r.mode = o->mode;
  r.clip_requested = clip_requested;
  if (!SampleWeights(r)) return;
  if (clip_requested && !r.clipped && PoissonSampler_clip(ctx, o) == 2) return;
  r.clip = ctx->clip_active != 0;
  r.A = SamplingArea(ctx);
  SampleSpacing(r);
  if (SampleShortcut(r, result)) return;
  if (!SampleDarts(r)) return;

  // Candidates: all darts thrown for an extendable request, else those the
  // clip left; a retain set for other weights no longer applies.
  r.K = r.extendable ? r.D0 : ctx->dart_count;
  if (r.K == 0) return;
  // Retained points outrank the other candidates in the filter, so a set chosen under other
  // weights would impose the old distribution.
  if (r.m != ctx->retain_key) {
    ctx->retain_count = 0;
    ctx->retain_consistent = 0;
  }
  r.return_radius = o->return_radius ? 1 : 0;
  // Built only now because it needs the final spacing, weights key and candidate count.
  r.key = PoissonSamplerContext_filter_key(ctx, o, r.seed, static_cast<uint32_t>(r.M), r.spacing, r.m, r.K,
                                           r.return_radius);
  SampleFilter(r, result);

  PoissonSamplerProfile_note("tris=%u live=%zu clip=%d regen=%d darts=%zu kept=%u area=%.0f", ctx->triangle_count,
                             static_cast<size_t>(ctx->marked_triangles.count), r.clip ? 1 : 0,
                             r.from_cache ? 0 : (r.rethrow ? 1 : 0), static_cast<size_t>(ctx->dart_count),
                             result->count, r.A);
}

}  // namespace brim
