// The shrinkwrap driver: copies the curves, then moves each point onto the
// target (closest point or a ray) or wraps each closed curve (mode 4).
#include <cmath>
#include <cstring>

#include "curves/frames/curve_frames.h"
#include "curves/shrinkwrap/shrinkwrap_internal.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {

namespace {

constexpr float kDefaultRayEpsilon = 1e-5f;
// Directions shorter than this (squared) cast nothing.
constexpr float kShortDirection2 = 1e-20f;
constexpr uint64_t kProjectGrain = 256;
constexpr uint64_t kFrameGrain = 8192;
constexpr uint32_t kNoSeed = 0xFFFFFFFFu;

bool AllFinite(const float v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

Vec3 UnitOrZero(const float v[3]) {
  if (v[0] * v[0] + v[1] * v[1] + v[2] * v[2] == 0.0f) return Vec3{0.0f, 0.0f, 0.0f};
  return Vec3_normalized(Vec3{v[0], v[1], v[2]});
}

// A window of `count` elements of a from `first` on, owning nothing.
VectorArray Window(VectorArray* a, uint64_t first, uint64_t count) {
  VectorArray w;
  w.count = count;
  w.x = FloatArray{a->x.data + first, count, count};
  w.y = FloatArray{a->y.data + first, count, count};
  w.z = FloatArray{a->z.data + first, count, count};
  return w;
}

}  // namespace

void CurvesShrinkwrapOptions_init(CurvesShrinkwrapOptions* o) {
  if (!o) return;
  std::memset(o, 0, sizeof *o);
  o->mode = kShrinkwrapClosest;
  o->direction[1] = -1.0f;
}

int32_t Curves_offset_along_frames(const Curves* curves, uint32_t axis, const float direction[3],
                                   VectorArray* output) {
  if (!curves || !output) return 0;
  const uint64_t n = Curves_point_count(curves);
  if (axis == 0) {
    if (!direction || !AllFinite(direction)) return 0;
    return VectorArray_fill(output, n, Vec3_normalized(Vec3{direction[0], direction[1], direction[2]})) ? 1 : 0;
  }
  if (axis != 3) return 0;
  CurveFrames frames;
  CurveFrames_init(&frames);
  if (!Curves_get_frames(curves, Vec3{0.0f, 1.0f, 0.0f}, &frames)) return 0;
  int32_t ok = VectorArray_length(&frames.normals) == n && VectorArray_copy(&frames.normals, output) ? 1 : 0;
  CurveFrames_free(&frames);
  if (!ok) return 0;
  // Chunks are whole blocks of eight, so every point sees the same lanes
  // whatever the worker count.
  Parallel_for(0, n, kFrameGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    VectorArray w = Window(output, lo, hi - lo);
    VectorArray_normalize(&w, kShortDirection2, Vec3{0.0f, 0.0f, 0.0f});
  });
  return 1;
}

void Shrinkwrap_project_points(const ShrinkwrapContext* ctx, uint64_t lo, uint64_t hi) {
  const CurvesShrinkwrapOptions& o = ctx->options;
  const float range = o.max_distance > 0.0f ? o.max_distance : INFINITY;
  const VectorArray* src = &ctx->source->positions;
  VectorArray* dst = &ctx->output->positions;
  uint32_t seed = kNoSeed;
  for (uint64_t i = lo; i < hi; ++i) {
    const float p[3] = {src->x.data[i], src->y.data[i], src->z.data[i]};
    float moved[3];
    if (o.mode == kShrinkwrapClosest) {
      // Neighbours along a curve are neighbours on the surface, so each
      // search starts from the triangle found for the point before; the
      // chain restarts at every multiple of the grain, so the seeds do not
      // depend on how the range was split.
      if (i % kProjectGrain == 0) seed = kNoSeed;
      const ClosestHit hit = Bvh_closest_point_hint(ctx->tree, p, range, seed);
      seed = hit.found ? static_cast<uint32_t>(hit.primitive) : kNoSeed;
      if (!hit.found) continue;
      const Vec3 n = UnitOrZero(hit.direction);
      moved[0] = hit.point[0] + o.offset * n.x;
      moved[1] = hit.point[1] + o.offset * n.y;
      moved[2] = hit.point[2] + o.offset * n.z;
    } else {
      float d[3] = {o.direction[0], o.direction[1], o.direction[2]};
      if (ctx->directions) d[0] = ctx->directions->x.data[i], d[1] = ctx->directions->y.data[i],
                           d[2] = ctx->directions->z.data[i];
      // A direction with a non-finite component casts nothing: the point
      // stays, whatever a ray query would make of it.
      if (!AllFinite(d) || !(d[0] * d[0] + d[1] * d[1] + d[2] * d[2] >= kShortDirection2)) continue;
      const RayHit hit = Bvh_cast_ray(ctx->tree, p, d, 1, 0, o.ray_epsilon, range, 1, 0.0f, 0.0f);
      if (!hit.hit) continue;
      const Vec3 n = o.mode == kShrinkwrapCastAlongRay ? Vec3{d[0], d[1], d[2]} : UnitOrZero(hit.normal);
      moved[0] = hit.point[0] + o.offset * n.x;
      moved[1] = hit.point[1] + o.offset * n.y;
      moved[2] = hit.point[2] + o.offset * n.z;
    }
    dst->x.data[i] = moved[0], dst->y.data[i] = moved[1], dst->z.data[i] = moved[2];
  }
}

void Curves_shrinkwrap_run(const Curves* source, Geometry* target, const CurvesShrinkwrapOptions* options,
                           Curves* output) {
  if (!output) return;
  Curves own;
  Curves_init(&own);
  if (source == output) {
    if (!Curves_copy(source, &own)) {
      Curves_free(&own);
      return;  // the output stays the source, which is the plain copy
    }
    source = &own;
  }
  VectorArray directions;
  VectorArray_init(&directions);
  Curves_clear(output);
  [&] {
    if (!source) return;
    if (!Curves_copy(source, output)) return;
    const uint64_t n = Curves_point_count(source);
    if (Curves_point_count(output) != n || !target || n == 0 || Geometry_face_count(target) == 0) return;
    ShrinkwrapContext ctx{};
    CurvesShrinkwrapOptions_init(&ctx.options);
    if (options) ctx.options = *options;
    CurvesShrinkwrapOptions& o = ctx.options;
    if (!std::isfinite(o.offset) || !std::isfinite(o.max_distance)) return;
    if (!(o.ray_epsilon > 0.0f)) o.ray_epsilon = kDefaultRayEpsilon;
    const Bvh* tree = Shrinkwrap_target_index(target);
    if (!tree || Bvh_is_empty(tree)) return;
    ctx.tree = tree;
    ctx.source = source;
    ctx.output = output;
    if (o.mode == kShrinkwrapPlanarWrap) {
      Parallel_for_each(
          0, Curves_curve_count(output),
          [](void* c, uint32_t, uint64_t lo, uint64_t) {
            Shrinkwrap_wrap_curve(static_cast<const ShrinkwrapContext*>(c), lo);
          },
          &ctx);
      return;
    }
    if (o.mode == kShrinkwrapCastFrames) {
      if (Curves_offset_along_frames(source, 3, o.direction, &directions)) ctx.directions = &directions;
    } else if (o.mode != kShrinkwrapClosest) {
      if (AllFinite(o.direction)) {
        const Vec3 d = Vec3_normalized(Vec3{o.direction[0], o.direction[1], o.direction[2]});
        o.direction[0] = d.x, o.direction[1] = d.y, o.direction[2] = d.z;
      } else if (Curves_offset_along_frames(source, 0, o.direction, &directions)) {
        ctx.directions = &directions;
      }
    }
    Parallel_for(0, n, kProjectGrain,
                 [&](uint32_t, uint64_t lo, uint64_t hi) { Shrinkwrap_project_points(&ctx, lo, hi); });
  }();
  Curves_free_caches(output);
  VectorArray_free(&directions);
  Curves_free(&own);
}

void Curves_shrinkwrap(const Curves* source, Geometry* target, const CurvesShrinkwrapOptions* options,
                       Curves* output) {
  Curves_shrinkwrap_run(source, target, options, output);
}

}  // namespace brim
