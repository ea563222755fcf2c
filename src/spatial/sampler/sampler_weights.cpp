// Vertex weights for the weighted modes: one taken from how finely the mesh
// is tessellated, inversion, keys, and the mapping that scales weights to
// the sampled area and builds the weighted alias table; plus per-dart
// radius scales from the mapped weights.
#include <functional>

#include "geometry/curves/curves.h"
#include "runtime/hash/hash.h"
#include "spatial/sampler/sampler_internal.h"

namespace brim {

namespace {

// Turns per-vertex weights into mapped weights on the context, with a norm and a weighted area
// and, on request, triangle weights and an alias table. The mapping integrates the raw weights
// over the triangles, rescales them against the target area, then integrates the result again to
// get the norm. The dart pass needs dart records that are already filled, and reads the weights it
// is given at each dart's barycentric position. Both cached results clear their valid flag before
// a rebuild and set it at the end, so a failed rebuild is not taken for a finished one.
constexpr float kThird = 0.33333334f;
constexpr uint64_t kWeightGrain = 8192;

// Exponent applied when the contrast is away from 1.
float Contrast(float k) {
  // The negated test also catches NaN, which fails the comparison; such values, and those up to
  // 0.01, mean no exponent.
  if (!(k > 0.01f) || !Poisson_finite(k)) return 1.0f;
  return k > 8.0f ? 8.0f : k;
}

}  // namespace

// The fold order is part of the hash, so moving a line changes the hashes. Null gives 0.
uint64_t Curves_shape_hash(const Curves* curves) {
  if (!curves) return 0;
  uint64_t h = Poisson_fold_combine(0, VectorArray_hash(&curves->positions));
  h = Poisson_fold_combine(h, PodArray_hash(AsPod(&curves->closed)));
  return Poisson_fold_combine(h, PodArray_hash(AsPod(&curves->offsets)));
}

// Flags vertices first and counts each on its first sight, so the list can be sized exactly.
// Triangles (0,2,5) and (2,5,7) give n = 4 and the list 0, 2, 5, 7, in ascending order without
// repeats. Triangle indices must name vertices below vertex_count, since seen is indexed
// unchecked.
int PoissonSamplerContext_marked_vertices(const PoissonSamplerContext* ctx, IntArray* out) {
  const uint64_t nv = ctx->vertex_count;
  HeapScope scope;
  uint8_t* seen = scope.calloc_array<uint8_t>(nv ? nv : 1);
  if (!seen) return 0;
  uint64_t n = 0;
  for (uint64_t i = 0; i < ctx->marked_triangles.count; ++i) {
    const uint32_t t = static_cast<uint32_t>(ctx->marked_triangles.data[i]);
    if (t >= ctx->triangle_count) continue;
    for (int k = 0; k < 3; ++k) {
      const uint32_t v = ctx->triangle_indices[3 * t + k];
      n += seen[v] == 0;
      seen[v] = 1;
    }
  }
  if (!PodArray_resize(AsPod(out), n)) return 0;
  uint64_t j = 0;
  for (uint64_t v = 0; v < nv && j < n; ++v) {
    if (seen[v]) out->data[j++] = static_cast<int32_t>(v);
  }
  return 1;
}

// A vertex weighs its number of triangles divided by their summed area, so finer tessellation
// weighs more: four triangles of area 0.5 give 4 / 2 = 2, four of area 0.125 give 4 / 0.5 = 8.
int PoissonSamplerContext_mesh_density_weights(PoissonSamplerContext* ctx) {
  if (!ctx) return 0;
  const uint64_t nv = ctx->vertex_count;
  // Only the flag and the vertex count are compared, so code that changes triangles or areas has
  // to clear the flag.
  if (ctx->mesh_density_valid && ctx->mesh_density_weights.count == nv) return 1;
  ctx->mesh_density_valid = 0;
  if (!FloatArray_zeros(&ctx->mesh_density_weights, nv)) return 0;
  if (nv == 0 || ctx->triangle_count == 0) {
    ctx->mesh_density_valid = 1;
    return 1;
  }
  HeapScope scope;
  double* area_sum = scope.calloc_array<double>(nv);
  uint32_t* incident = scope.calloc_array<uint32_t>(nv);
  if (!area_sum || !incident) return 0;
  // Serial in triangle order: each vertex's sum is the same at any worker
  // count.
  for (uint64_t t = 0; t < ctx->triangle_count; ++t) {
    const double a = ctx->triangle_areas.data[t];
    for (int k = 0; k < 3; ++k) {
      const uint32_t v = ctx->triangle_indices[3 * t + k];
      area_sum[v] += a;
      incident[v] += 1;
    }
  }
  int ok = 1;
  for (uint64_t v = 0; v < nv && ok; ++v) {
    const double s = area_sum[v];
    if (s < 0.0 || !std::isfinite(s)) {
      ok = 0;
      break;
    }
    float w = 0.0f;
    // Unused vertices and those with only degenerate triangles keep weight 0 instead of dividing
    // by almost nothing.
    if (incident[v] > 0 && s > 1e-20) w = static_cast<float>(static_cast<double>(incident[v]) / s);
    if (!Poisson_finite(w)) ok = 0;
    ctx->mesh_density_weights.data[v] = w;
  }
  ctx->mesh_density_valid = static_cast<uint32_t>(ok);
  return ok;
}

// Mirrors the weights within their own range: 1, 3, 4 have lo + hi = 5 and become 4, 2, 1. Works
// in place when out is weights, as each element is read before it is written.
int PoissonSampler_invert_weights(const FloatArray* weights, FloatArray* out) {
  if (!weights || !out || (weights->count && !weights->data)) return 0;
  const uint64_t n = weights->count;
  float lo = INFINITY, hi = -INFINITY;
  for (uint64_t i = 0; i < n; ++i) {
    const float w = weights->data[i];
    // NaN is unequal to itself and stays out of the range.
    if (w == w) {
      lo = std::fmin(lo, w);
      hi = std::fmax(hi, w);
    }
  }
  // Also fails for an empty array, where hi is still minus infinity.
  if (!(hi > 0.0f) || !Poisson_finite(hi)) return 0;
  if (lo < 0.0f) lo = 0.0f;
  const float sum = lo + hi;
  if (weights != out && !PodArray_resize(AsPod(out), n)) return 0;
  for (uint64_t i = 0; i < n; ++i) {
    const float w = sum - Poisson_sanitize_weight(weights->data[i]);
    out->data[i] = w > 0.0f ? w : 0.0f;
  }
  return 1;
}

uint64_t PoissonSampler_weights_key(uint64_t source, const PoissonSamplerOptions* options, uint64_t marked_key) {
  uint64_t h = Poisson_fold_combine(0, source);
  if (options) {
    h = Poisson_fold_combine(h, Poisson_float_bits(options->weight_strength));
    h = Poisson_fold_combine(h, Poisson_float_bits(options->weight_contrast));
    h = Poisson_fold_combine(h, options->invert_weights);
  }
  // Folded in only when nonzero, so a key without marked triangles is the same as if the parameter
  // did not exist.
  if (marked_key) h = Poisson_fold_combine(h, marked_key);
  return h;
}

int PoissonSamplerContext_map_weights(PoissonSamplerContext* ctx, const FloatArray* vertex_weights, uint64_t key,
                                      float strength, float contrast, int build_alias) {
  if (!ctx || !vertex_weights || !vertex_weights->data) return 0;
  const uint64_t nv = ctx->vertex_count;
  if (nv == 0 || vertex_weights->count != nv) return 0;
  // A match returns before the weights, strength or contrast are looked at, so the key has to
  // change whenever they do.
  if (ctx->weights_valid && ctx->weights_key == key) return 1;
  ctx->weights_valid = 0;

  // Strength is held to 0..1, and NaN ends up as 0, which maps each weight to 1.
  const float e = strength > 1.0f ? 1.0f : (strength > 0.0f ? strength : 0.0f);
  // The alias table spans the whole mesh, so asking for it rules out the shortcut of visiting
  // marked triangles only.
  const bool marked_only = !build_alias && ctx->clip_active && ctx->marked_triangles.count > 0;
  const uint64_t nt = marked_only ? ctx->marked_triangles.count : ctx->triangle_count;
  const int32_t* marked = ctx->marked_triangles.data;
  const float* w = vertex_weights->data;
  const float* areas = ctx->triangle_areas.data;
  auto triangle_of = [&](uint64_t i) -> uint32_t { return marked_only ? static_cast<uint32_t>(marked[i]) : i; };

  auto raw_sum = [&](uint64_t lo, uint64_t hi) {
    double s = 0.0;
    for (uint64_t i = lo; i < hi; ++i) {
      const uint32_t t = triangle_of(i);
      const uint32_t* c = ctx->triangle_indices + 3 * static_cast<uint64_t>(t);
      const float sw = Poisson_sanitize_weight(w[c[0]]) + Poisson_sanitize_weight(w[c[1]]) +
                       Poisson_sanitize_weight(w[c[2]]);
      s += static_cast<double>(sw * kThird * areas[t]);
    }
    return s;
  };
  // The area integral of the raw weights. With no positive weight on any area there is nothing to
  // scale by, and the call fails.
  const double f = Parallel_reduce_ordered(0, nt, kWeightGrain, 0.0, raw_sum, std::plus<double>());
  if (!(f > 0.0) || !std::isfinite(f)) return 0;

  const double g = ctx->clip_active && ctx->marked_area > 0.0 ? ctx->marked_area : ctx->total_area;
  const float k = Contrast(contrast);
  const bool apply_exponent = k > 1.0001f || k < 0.999f;
  if (!PodArray_resize(AsPod(&ctx->mapped_weights), nv)) return 0;
  float* mapped = ctx->mapped_weights.data;
  // Scales by g / f, applies the contrast, then blends towards 1 by the strength. Two separate
  // triangles of area 1 with weights 1 and 3 have f = 4 and g = 2, so they map to 0.5 and 1.5;
  // contrast 2 makes that 0.25 and 2.25, and strength 0.5 would then give 0.625 and 1.625.
  auto map_one = [&](uint64_t v) {
    float m = static_cast<float>(static_cast<double>(Poisson_sanitize_weight(w[v])) * g / f);
    // The floor keeps small positive weights from underflowing to 0: at the largest exponent, 8,
    // it gives 2^-96, still a normal float.
    if (apply_exponent && m > 0.0f) m = std::pow(std::fmax(m, 0x1p-12f), k);
    mapped[v] = (m - 1.0f) * e + 1.0f;
  };

  IntArray vertices{nullptr, 0, 0};
  if (marked_only) {
    if (!PoissonSamplerContext_marked_vertices(ctx, &vertices)) return 0;
    // Vertices outside the marked triangles are not mapped below, so they get a defined 0.
    std::memset(mapped, 0, nv * sizeof(float));
    auto body = [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) map_one(static_cast<uint32_t>(vertices.data[i]));
    };
    Parallel_for(0, vertices.count, kWeightGrain, body);
    PodArray_free(AsPod(&vertices));
  } else {
    auto body = [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t v = lo; v < hi; ++v) map_one(v);
    };
    Parallel_for(0, nv, kWeightGrain, body);
  }

  if (build_alias && !PodArray_resize(AsPod(&ctx->triangle_weights), ctx->triangle_count)) return 0;
  float* tw = build_alias ? ctx->triangle_weights.data : nullptr;
  auto weighted_sum = [&](uint64_t lo, uint64_t hi) {
    double s = 0.0;
    for (uint64_t i = lo; i < hi; ++i) {
      const uint32_t t = triangle_of(i);
      const uint32_t* c = ctx->triangle_indices + 3 * static_cast<uint64_t>(t);
      const float mean = (Poisson_sanitize_weight(mapped[c[0]]) + Poisson_sanitize_weight(mapped[c[1]]) +
                          Poisson_sanitize_weight(mapped[c[2]])) *
                         kThird;
      const float term = mean * areas[t];
      // tw is set only when marked_only is false; t then equals i, and parallel blocks write
      // separate entries.
      if (tw) tw[t] = term;
      s += static_cast<double>(term);
    }
    return s;
  };
  const double l = Parallel_reduce_ordered(0, nt, kWeightGrain, 0.0, weighted_sum, std::plus<double>());
  if (!(l > 0.0) || !std::isfinite(l)) return 0;
  if (build_alias && !AliasTable_build(tw, ctx->triangle_count, l, &ctx->weighted_alias_prob,
                                       &ctx->weighted_alias_index)) {
    return 0;
  }
  // Contrast and strength shift the mean, and this factor makes up for it: mapped weights 0.25 and
  // 2.25 on unit areas give l = 2.5 and a norm of 2 / 2.5 = 0.8.
  ctx->weight_norm = static_cast<float>(g / l);
  ctx->weighted_area = l;
  ctx->weights_key = key;
  ctx->weights_valid = 1;
  return 1;
}

void PoissonSamplerContext_dart_weight_scales(PoissonSamplerContext* ctx, uint64_t dart_count,
                                              const float* vertex_weights, float normalisation) {
  if (!ctx || !vertex_weights) return;
  const VectorArray& rec = ctx->dart_records;
  if (!rec.x.data || !rec.y.data || !rec.z.data || !ctx->dart_scales.data) return;
  uint64_t n = dart_count;
  n = n < rec.x.count ? n : rec.x.count;
  n = n < ctx->dart_scales.count ? n : ctx->dart_scales.count;
  auto body = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t d = lo; d < hi; ++d) {
      // The record's x carries the triangle index as float bits; y and z are the weights of the
      // first two corners.
      const uint32_t t = Poisson_float_bits(rec.x.data[d]);
      if (t >= ctx->triangle_count) {
        ctx->dart_scales.data[d] = 1.0f;
        continue;
      }
      const uint32_t* c = ctx->triangle_indices + 3 * static_cast<uint64_t>(t);
      const float b0 = rec.y.data[d], b1 = rec.z.data[d];
      float w = b0 * Poisson_sanitize_weight(vertex_weights[c[0]]) +
                b1 * Poisson_sanitize_weight(vertex_weights[c[1]]) +
                (1.0f - b0 - b1) * Poisson_sanitize_weight(vertex_weights[c[2]]);
      w *= normalisation;
      // Bounds the scale to 1/64..64, and NaN falls to the lower weight bound. A weight of 4 gives
      // scale 0.5, a quarter of the disc area.
      w = w > 0x1p-12f ? (w < 4096.0f ? w : 4096.0f) : 0x1p-12f;
      ctx->dart_scales.data[d] = 1.0f / std::sqrt(w);
    }
  };
  Parallel_for(0, n, 16384, body);
}

}  // namespace brim
