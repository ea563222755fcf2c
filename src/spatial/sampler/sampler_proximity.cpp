// Proximity weights: per-vertex density that rises near other objects
// (curves, or point sets projected onto the surface), with the falloff
// 1 / ((d / R)^2 + 1).
#include "geometry/curves/curves.h"
#include "spatial/kdtree/kdtree.h"
#include "spatial/sampler/sampler_internal.h"

namespace brim {

namespace {

// Exact segment distances are used below this many segments.
constexpr uint64_t kMaxExactSegments = 64;
// Above this many projected points distances come from a k-d tree.
constexpr uint64_t kBruteForcePoints = 32;
// Grain of the parallel loops below. Each loop body writes only the entries of its own range, so
// the accumulators need no lock.
constexpr uint64_t kEvalGrain = 8192;

// One entry per evaluation point, added to object by object. sum_gf / sum_f is the mean strength
// weighted by falloff, and max_f is the falloff of the closest object.
struct Accumulators {
  double* sum_gf;
  double* sum_f;
  float* max_f;
};

// Requires a non-empty array with three coordinate lists of equal length, so later loops can index
// all three by the count of x.
bool Usable(const VectorArray* a) {
  if (!a) return false;
  const uint64_t n = a->x.count;
  return n > 0 && a->y.count == n && a->z.count == n && a->x.data && a->y.data && a->z.data;
}

struct Segment {
  float ax, ay, az, bx, by, bz;
};

// The segments of every curve (closed curves with their closing segment),
// or 0 when there are none or kMaxExactSegments or more.
uint64_t CollectSegments(const Curves* c, Segment* out) {
  if (!Usable(&c->positions) || c->offsets.count < 2 || !c->offsets.data) return 0;
  const uint64_t np = c->positions.x.count;
  const float* x = c->positions.x.data;
  const float* y = c->positions.y.data;
  const float* z = c->positions.z.data;
  uint64_t n = 0;
  for (uint64_t j = 0; j + 1 < c->offsets.count; ++j) {
    // The cast turns a negative offset into a very large one. The end is then clamped to the point
    // count, and a start beyond it fails the b <= a + 1 test, which also drops curves of fewer
    // than two points.
    const uint64_t a = static_cast<uint32_t>(c->offsets.data[j]);
    uint64_t b = static_cast<uint32_t>(c->offsets.data[j + 1]);
    b = b < np ? b : np;
    if (b <= a + 1) continue;
    const bool closed = j < c->closed.count && c->closed.data && c->closed.data[j] != 0;
    // With a = 0 and b = 3 an open curve gives 0-1 and 1-2; a closed one runs one step more and
    // adds 2-0.
    for (uint64_t i = a; i + 1 < b || (closed && i + 1 == b); ++i) {
      const uint64_t k = i + 1 < b ? i + 1 : a;
      // At most 63 segments are written. Finding a 64th returns 0, and the caller then treats the
      // curve's points as a point set.
      if (n + 1 >= kMaxExactSegments) return 0;
      out[n++] = Segment{x[i], y[i], z[i], x[k], y[k], z[k]};
    }
  }
  return n;
}

float SegmentDistance(const Segment& s, float px, float py, float pz) {
  const float dx = s.bx - s.ax, dy = s.by - s.ay, dz = s.bz - s.az;
  const float wx = px - s.ax, wy = py - s.ay, wz = pz - s.az;
  const float len2 = dx * dx + dy * dy + dz * dz;
  float t = 0.0f;
  // A segment of nearly no length keeps t = 0 and is measured as the point a, which avoids
  // dividing by almost zero. Otherwise t is clamped to the ends: for (0,0,0)-(2,0,0) and the point
  // (3,1,0), t = 6 / 4 becomes 1 and the distance is sqrt(2).
  if (len2 > 1e-20f) {
    t = (wx * dx + wy * dy + wz * dz) / len2;
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  }
  const float ex = wx - t * dx, ey = wy - t * dy, ez = wz - t * dz;
  return std::sqrt(ex * ex + ey * ey + ez * ez);
}

void Accumulate(const Accumulators& acc, uint64_t i, float d, float g, float inv_r) {
  const float q = d * inv_r;
  // The falloff is 1 at distance 0, 0.5 at the radius and 0.2 at twice the radius. It never quite
  // reaches zero, so distant objects still count a little.
  const float f = 1.0f / (q * q + 1.0f);
  acc.sum_gf[i] += static_cast<double>(g) * f;
  acc.sum_f[i] += f;
  acc.max_f[i] = std::fmax(acc.max_f[i], f);
}

// Projects `points` onto the mesh; the hits go to `projected`. 0 when none
// hit or something fails.
int ProjectPoints(PoissonSamplerContext* ctx, const VectorArray* points, VectorArray* projected) {
  // The hierarchy is built on first need and kept in the context. It is reused for as long as
  // proximity_bvh_valid stays set, so that flag must be cleared whenever the mesh changes.
  if (!ctx->proximity_bvh_valid) {
    BvhBuildOptions options;
    BvhBuildOptions_preset(&options, 3);
    Bvh_build_triangles(&ctx->proximity_bvh, &ctx->positions, &ctx->indices, &options);
    ctx->proximity_bvh_valid = Bvh_is_empty(&ctx->proximity_bvh) ? 0 : 1;
    if (!ctx->proximity_bvh_valid) return 0;
  }
  Bvh_closest_points_into(&ctx->proximity_bvh, &ctx->closest, points, -1.0f);
  const uint64_t n = ctx->closest.count;
  if (n == 0 || ctx->closest.found.count < n) return 0;
  uint64_t hits = 0;
  // Hits are counted first so that `projected` gets its exact size. Points without a hit are left
  // out and the rest keep their order. The copy is needed because ctx->closest is overwritten by
  // the next object's query.
  for (uint64_t i = 0; i < n; ++i) hits += ctx->closest.found.data[i] != 0;
  if (hits == 0 || !VectorArray_resize(projected, hits)) return 0;
  uint64_t j = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (!ctx->closest.found.data[i]) continue;
    VectorArray_set(projected, j++, VectorArray_get(&ctx->closest.point, i));
  }
  return 1;
}

// Adds the falloff of a point set to every evaluation point. 0 when the set
// contributes nothing.
int AddPointSet(PoissonSamplerContext* ctx, const VectorArray* points, const VectorArray* eval, float g, float inv_r,
                const Accumulators& acc) {
  if (!Usable(points)) return 0;
  VectorArray projected;
  VectorArray_init(&projected);
  if (!ProjectPoints(ctx, points, &projected)) {
    VectorArray_free(&projected);
    return 0;
  }
  const uint64_t ne = eval->x.count;
  const uint64_t np = projected.x.count;
  int ok = 1;
  // Small sets are searched directly, larger ones through a tree. Both branches feed Accumulate
  // the distance to the nearest projected point, so the choice affects cost and not meaning.
  if (np > kBruteForcePoints) {
    KdTree tree;
    KdTree_init(&tree);
    KdTree_build(&tree, &projected, 16);
    KdNeighbors nearest;
    KdNeighbors_init(&nearest);
    KdTree_nearest_each(&tree, eval, nullptr, 1, &nearest);
    // Checked before any distance is read. On failure nothing has been accumulated for this set,
    // so the caller can go on with the next object.
    if (KdTree_is_empty(&tree) || nearest.distances.count != ne) {
      ok = 0;
    } else {
      auto body = [&](uint32_t, uint64_t lo, uint64_t hi) {
        for (uint64_t i = lo; i < hi; ++i) Accumulate(acc, i, nearest.distances.data[i], g, inv_r);
      };
      Parallel_for(0, ne, kEvalGrain, body);
    }
    KdNeighbors_free(&nearest);
    KdTree_free(&tree);
  } else {
    auto body = [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        const float ex = eval->x.data[i], ey = eval->y.data[i], ez = eval->z.data[i];
        // ProjectPoints succeeds only with at least one hit, so the inner loop runs at least once.
        // Squared distances are compared and the root is taken once at the end.
        float best = INFINITY;
        for (uint64_t k = 0; k < np; ++k) {
          const float dx = projected.x.data[k] - ex, dy = projected.y.data[k] - ey, dz = projected.z.data[k] - ez;
          best = std::fmin(best, dx * dx + dy * dy + dz * dz);
        }
        Accumulate(acc, i, std::sqrt(best), g, inv_r);
      }
    };
    Parallel_for(0, ne, kEvalGrain, body);
  }
  VectorArray_free(&projected);
  return ok;
}

}  // namespace

int PoissonSamplerContext_proximity_weights(PoissonSamplerContext* ctx, const ProximityObject* objects,
                                            uint32_t object_count, const VectorArray* points, float radius,
                                            uint64_t key) {
  // Written as a negated comparison so that a NaN radius is rejected too.
  if (!ctx || !(radius > 1e-12f) || !Poisson_finite(radius) || ctx->vertex_count == 0) return 0;
  const bool use_objects = objects && object_count > 0;
  if (!use_objects && !points) return 0;
  const uint64_t nv = ctx->vertex_count;
  // Weights from an earlier call are reused only if both the key and the vertex count still match.
  if (ctx->proximity_valid && ctx->proximity_key == key && ctx->proximity_weights.count == nv) return 1;
  // Stays 0 until the new weights are complete, so an early return cannot leave old weights marked
  // as current.
  ctx->proximity_valid = 0;

  // Evaluation points: every vertex, or the vertices of the marked triangles.
  IntArray eval_ids{nullptr, 0, 0};
  VectorArray eval_gathered;
  VectorArray_init(&eval_gathered);
  const VectorArray* eval = &ctx->positions;
  const bool clipped = ctx->clip_active != 0;
  // Under an active clip only the marked vertices are evaluated. Index i then refers to the
  // gathered array, and eval_ids[i] leads back to the mesh vertex when the weights are written.
  if (clipped) {
    if (!PoissonSamplerContext_marked_vertices(ctx, &eval_ids) ||
        !VectorArray_gather(&ctx->positions, &eval_ids, &eval_gathered)) {
      PodArray_free(AsPod(&eval_ids));
      VectorArray_free(&eval_gathered);
      return 0;
    }
    eval = &eval_gathered;
  }
  const uint64_t ne = eval->x.count;
  HeapScope scope;
  // Zeroed memory is required, since Accumulate adds to these entries without setting them first.
  // Asking for at least one element keeps an empty evaluation set from being taken for a failed
  // allocation.
  Accumulators acc{scope.calloc_array<double>(ne ? ne : 1), scope.calloc_array<double>(ne ? ne : 1),
                   scope.calloc_array<float>(ne ? ne : 1)};
  Segment* segments = scope.alloc_array<Segment>(kMaxExactSegments);
  int contributed = 0;
  int ok = acc.sum_gf && acc.sum_f && acc.max_f && segments;
  const float inv_r = 1.0f / radius;

  // A list of objects takes precedence and `points` is then ignored. Without one, `points` acts as
  // a single object of strength 1.
  const uint32_t count = use_objects ? object_count : 1;
  for (uint32_t o = 0; ok && o < count; ++o) {
    const VectorArray* object_points = use_objects ? objects[o].points : points;
    const Curves* curves = use_objects ? objects[o].curves : nullptr;
    float g = use_objects ? objects[o].strength : 1.0f;
    // The key function makes the same replacement, so key and weights agree on the strength used.
    // Zero and negative strengths are skipped below.
    if (!Poisson_finite(g)) g = 1.0f;
    if (!(g > 0.0f)) continue;
    if (curves) {
      // Curves with few segments are measured directly in space, without projection. If no
      // segments come back, the curve's points go through AddPointSet instead. Either way an
      // object's curves replace its own points.
      const uint64_t ns = CollectSegments(curves, segments);
      if (ns > 0) {
        auto body = [&](uint32_t, uint64_t lo, uint64_t hi) {
          for (uint64_t i = lo; i < hi; ++i) {
            const float ex = eval->x.data[i], ey = eval->y.data[i], ez = eval->z.data[i];
            float best = INFINITY;
            for (uint64_t s = 0; s < ns; ++s) best = std::fmin(best, SegmentDistance(segments[s], ex, ey, ez));
            Accumulate(acc, i, best, g, inv_r);
          }
        };
        Parallel_for(0, ne, kEvalGrain, body);
        contributed = 1;
        continue;
      }
      object_points = &curves->positions;
    }
    if (AddPointSet(ctx, object_points, eval, g, inv_r, acc)) contributed = 1;
  }

  // Zero-filled over all vertices, because with a clip the loop below writes only the marked ones
  // and the rest must read as 0.
  if (ok && contributed) ok = FloatArray_zeros(&ctx->proximity_weights, nv);
  if (ok && contributed) {
    float* out = ctx->proximity_weights.data;
    auto body = [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        const double sf = acc.sum_f[i];
        // The mean strength is scaled by the strongest falloff, so the weight fades with distance.
        // Strengths 1 and 3 with falloffs 0.5 and 0.1 give 0.8 / 0.6 * 0.5, about 0.67.
        const float w = sf > 1e-12 ? static_cast<float>(acc.sum_gf[i] / sf) * acc.max_f[i] : 0.0f;
        out[clipped ? static_cast<uint32_t>(eval_ids.data[i]) : i] = w;
      }
    };
    Parallel_for(0, ne, kEvalGrain, body);
    ctx->proximity_key = key;
    ctx->proximity_valid = 1;
  }
  PodArray_free(AsPod(&eval_ids));
  VectorArray_free(&eval_gathered);
  // Returns 0 also when nothing failed but no object contributed; the cached weights then stay
  // invalid.
  return ok && contributed;
}

float PoissonSamplerContext_proximity_radius(const PoissonSamplerContext* ctx, const PoissonSamplerOptions* options) {
  if (options && options->proximity_radius > 0.0f && Poisson_finite(options->proximity_radius)) {
    return options->proximity_radius;
  }
  if (!ctx) return 1.0f;
  // Without an explicit radius, a clip with inclusion outlines sets the scale: a tenth of the
  // largest single outline's box diagonal. A box of 3 by 4 has diagonal 5 and gives 0.5. Exclusion
  // outlines are passed over.
  if (ctx->clip_active && ctx->clip_has_inclusion) {
    float best = 0.0f;
    for (uint32_t p = 0; p < ctx->clip_outline_count; ++p) {
      if (ctx->clip_exclude.data[p]) continue;
      const float du = ctx->clip_max_u.data[p] - ctx->clip_min_u.data[p];
      const float dv = ctx->clip_max_v.data[p] - ctx->clip_min_v.data[p];
      best = std::fmax(best, std::sqrt(du * du + dv * dv));
    }
    // If the outlines have practically no extent, the choice falls through to the mesh bounds.
    if (best > 1e-8f) return 0.1f * best;
  }
  const float dx = ctx->bounds[3] - ctx->bounds[0];
  const float dy = ctx->bounds[4] - ctx->bounds[1];
  const float dz = ctx->bounds[5] - ctx->bounds[2];
  const float diagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
  // An empty mesh has no usable diagonal either.
  return diagonal > 1e-8f && Poisson_finite(diagonal) ? 0.1f * diagonal : 1.0f;
}

uint64_t PoissonSamplerContext_proximity_key(const PoissonSamplerContext* ctx, const PoissonSamplerOptions* options,
                                             float radius) {
  uint64_t h = Poisson_fold_combine(0, Poisson_float_bits(radius));
  if (options && options->proximity_objects && options->proximity_object_count > 0) {
    // Follows the same precedence as the weights: the point set enters the key only when there are
    // no objects.
    for (uint32_t o = 0; o < options->proximity_object_count; ++o) {
      const ProximityObject& obj = options->proximity_objects[o];
      const float g = Poisson_finite(obj.strength) ? obj.strength : 1.0f;
      h = Poisson_fold_combine(h, Poisson_float_bits(g));
      h = Poisson_fold_combine(h, Curves_shape_hash(obj.curves));
      h = Poisson_fold_combine(h, VectorArray_hash(obj.points));
    }
  } else if (options) {
    h = Poisson_fold_combine(h, VectorArray_hash(options->proximity_points));
  }
  if (ctx) {
    h = Poisson_fold_combine(h, ctx->triangle_count);
    h = Poisson_fold_combine(h, ctx->vertex_count);
    // The marked set decides which vertices are evaluated only while a clip is active, so
    // otherwise it is kept out and cannot force a needless rebuild.
    if (ctx->clip_active) h = Poisson_fold_combine(h, ctx->marked_key);
  }
  return h;
}

}  // namespace brim
