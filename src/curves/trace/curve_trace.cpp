// The trace itself: the surface walk, the projected line, and the driver
// that builds the triangle tree and the neighbour table for them.
#include <cmath>

#include "curves/frames/curve_frames.h"
#include "curves/primitives/curve_primitives.h"
#include "curves/trace/curve_trace.h"
#include "spatial/bvh_query/bvh_query.h"
#include "spatial/triangle_cache/triangle_cache.h"

namespace brim {

namespace {

constexpr uint32_t kTriangulationMethod = 2;
constexpr float kStepsPerLength = 64.0f;
constexpr float kFallbackStep = 0.01f;
constexpr float kSmallestStep = 1e-6f;
constexpr float kLengthSlack = 1e-6f;
// A step that leaves a triangle moves this far into the next one.
constexpr float kNudge = 1e-5f;
constexpr uint32_t kMaxCrossingsPerStep = 64;
constexpr float kEdgeDegenerate2 = 1e-20f;

struct TracePoints {
  VectorArray points;
  bool overflow = false;
  TracePoints() { VectorArray_init(&points); }
  ~TracePoints() { VectorArray_free(&points); }
  // false once the list is full or memory runs out: the trace then ends
  // with nothing.
  bool record(Vec3 q) {
    if (VectorArray_length(&points) >= kCurvesMaxPoints || !VectorArray_push(&points, q)) {
      overflow = true;
      return false;
    }
    return true;
  }
};

float SearchBound(float max_seed_distance) { return max_seed_distance > 0.0f ? max_seed_distance : INFINITY; }

Vec3 HitPoint(const ClosestHit& h) { return Vec3{h.point[0], h.point[1], h.point[2]}; }
Vec3 HitNormal(const ClosestHit& h) { return Vec3{h.direction[0], h.direction[1], h.direction[2]}; }

bool Same(Vec3 a, Vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

uint64_t StepCap(const TraceOptions& o, float step, uint64_t extra) {
  if (o.max_steps > 0) return static_cast<uint64_t>(o.max_steps);
  return Curves_count_from_float(std::ceil(o.length / std::fmax(step, kSmallestStep))) + extra;
}

// The direction carried from triangle g across its edge opposite corner
// `edge` into m: its part along the edge is kept and its part across the
// edge turns with the fold, as if m were unfolded into g's plane, so a walk
// over a sharp edge goes on along the straightest line. Triangles without a
// usable fold fall back to the projection onto m's plane.
Vec3 UnfoldAcross(const Bvh* tree, uint32_t g, uint32_t m, int32_t edge, Vec3 dir) {
  const int32_t* c = tree->triangle_indices->data;
  const uint32_t ia = static_cast<uint32_t>(c[3 * g + (edge + 1) % 3]);
  const uint32_t ib = static_cast<uint32_t>(c[3 * g + (edge + 2) % 3]);
  const uint32_t ig = static_cast<uint32_t>(c[3 * g + edge]);
  uint32_t im = kTraceNoNeighbour;
  for (int k = 0; k < 3; ++k) {
    const uint32_t i = static_cast<uint32_t>(c[3 * m + k]);
    if (i != ia && i != ib) im = i;
  }
  const Vec3 fallback = Vec3_project_to_plane(dir, Triangle_unit_normal(tree, m));
  if (im == kTraceNoNeighbour) return fallback;
  const Vec3 a = VectorArray_get(tree->points, ia), b = VectorArray_get(tree->points, ib);
  const Vec3 zero{0.0f, 0.0f, 0.0f};
  const Vec3 along = CurveFrames_unit_or(Vec3_sub(b, a), kEdgeDegenerate2, zero);
  auto across = [&](Vec3 v) {
    return CurveFrames_unit_or(Vec3_sub(v, Vec3_scale(along, Vec3_dot(v, along))), kEdgeDegenerate2, zero);
  };
  // Out of g over the edge, and from the edge into m.
  const Vec3 out_of_g = across(Vec3_sub(a, VectorArray_get(tree->points, ig)));
  const Vec3 into_m = across(Vec3_sub(VectorArray_get(tree->points, im), a));
  if (Vec3_length_sq(along) == 0.0f || Vec3_length_sq(out_of_g) == 0.0f || Vec3_length_sq(into_m) == 0.0f)
    return fallback;
  const Vec3 turned = Vec3_add(Vec3_scale(along, Vec3_dot(dir, along)), Vec3_scale(into_m, Vec3_dot(dir, out_of_g)));
  return Vec3_project_to_plane(turned, Triangle_unit_normal(tree, m));
}

void Walk(const Bvh* tree, const IntArray* neighbours, const TraceOptions& o, float step, TracePoints* out) {
  const ClosestHit hit = Bvh_closest_point(tree, o.seed, SearchBound(o.max_seed_distance));
  if (!hit.found || hit.primitive < 0) return;
  Vec3 p = HitPoint(hit);
  uint32_t g = static_cast<uint32_t>(hit.primitive);
  Vec3 dir = Vec3_project_to_plane(Vec3{o.direction[0], o.direction[1], o.direction[2]}, Triangle_unit_normal(tree, g));
  if (Vec3_length_sq(dir) == 0.0f) return;
  const uint64_t n = StepCap(o, step, 2);
  auto record = [&](Vec3 q) {
    return out->record(o.offset != 0.0f ? Vec3_add(q, Vec3_scale(Triangle_unit_normal(tree, g), o.offset)) : q);
  };
  if (o.include_start && !record(p)) return;
  const uint32_t* corners = reinterpret_cast<const uint32_t*>(tree->triangle_indices->data);
  const uint32_t* across = reinterpret_cast<const uint32_t*>(neighbours->data);
  float travelled = 0.0f;
  uint64_t j = 0;
  while (travelled < o.length - kLengthSlack) {
    float D = std::fmin(step, o.length - travelled);
    bool stop = false;
    const Vec3 p0 = p, dir0 = dir;
    const uint32_t g0 = g;
    const float travelled0 = travelled;
    for (uint32_t k = 0;;) {
      if (D <= kLengthSlack) break;
      dir = Vec3_project_to_plane(dir, Triangle_unit_normal(tree, g));
      if (Vec3_length_sq(dir) == 0.0f) {
        stop = true;
        break;
      }
      const TriangleExit exit = Triangle_exit(tree, g, p, dir, D);
      if (!exit.found) {
        p = Vec3_add(p, Vec3_scale(dir, D));
        travelled += D;
        break;
      }
      const float M = std::fmax(0.0f, D * exit.fraction);
      p = Vec3_add(p, Vec3_scale(dir, M));
      travelled += M;
      D -= M;
      const uint32_t m = across[3 * g + exit.edge];
      if (m == kTraceNoNeighbour) {
        if (o.mode == 1) {
          const Vec3 a = VectorArray_get(tree->points, corners[3 * g + (exit.edge + 1) % 3]);
          const Vec3 b = VectorArray_get(tree->points, corners[3 * g + (exit.edge + 2) % 3]);
          Vec3 E = Vec3_sub(b, a);
          const float e2 = Vec3_length_sq(E);
          if (e2 > kEdgeDegenerate2) {
            E = Vec3_scale(E, 1.0f / std::sqrt(e2));
            if (Vec3_dot(E, dir) < 0.0f) E = Vec3_scale(E, -1.0f);
            p = Vec3_add(p, Vec3_scale(E, D));
            travelled += D;
          }
        }
        stop = true;
        break;
      }
      dir = UnfoldAcross(tree, g, m, exit.edge, dir);
      p = Vec3_add(p, Vec3_scale(dir, kNudge));
      g = m;
      if (++k >= kMaxCrossingsPerStep) break;
    }
    if (!record(p)) return;
    if (stop || j + 1 >= n) break;
    ++j;
    // A step that moved nothing (one too short to take, or lost in the
    // rounding of a long trace) repeats for ever: the rest of the steps are
    // copies of this point, added at once.
    if (travelled == travelled0 && g == g0 && Same(p, p0) && Same(dir, dir0)) {
      if (n - j > kCurvesMaxPoints - VectorArray_length(&out->points)) {
        out->overflow = true;
        return;
      }
      for (; j < n; ++j)
        if (!record(p)) return;
      break;
    }
  }
}

void Projected(const Bvh* tree, const TraceOptions& o, float step, TracePoints* out) {
  const ClosestHit h0 = Bvh_closest_point(tree, o.seed, SearchBound(o.max_seed_distance));
  if (!h0.found) return;
  Vec3 dir{o.direction[0], o.direction[1], o.direction[2]};
  const float l2 = Vec3_length_sq(dir);
  dir = l2 > kEdgeDegenerate2 ? Vec3_scale(dir, 1.0f / std::sqrt(l2)) : Vec3{1.0f, 0.0f, 0.0f};
  const uint64_t n = StepCap(o, step, 1);
  // Every sample is kept, one per step until the length is reached; more
  // than a set holds is known before the first query.
  const uint64_t to_length = Curves_count_from_float(std::ceil(o.length / step)) + 1;
  if ((n < to_length ? n : to_length) > kCurvesMaxPoints) {
    out->overflow = true;
    return;
  }
  const Vec3 origin = HitPoint(h0);
  auto record = [&](const ClosestHit& h) {
    return out->record(Vec3_add(HitPoint(h), Vec3_scale(HitNormal(h), o.offset)));
  };
  if (o.include_start && !record(h0)) return;
  for (uint64_t i = 1; i <= n; ++i) {
    const float l = std::fmin(o.length, static_cast<float>(i) * step);
    const Vec3 q = Vec3_add(origin, Vec3_scale(dir, l));
    const float at[3] = {q.x, q.y, q.z};
    const ClosestHit h = Bvh_closest_point(tree, at, INFINITY);
    if (h.found && !record(h)) return;
    if (l >= o.length - kLengthSlack) break;
  }
}

}  // namespace

void Curves_trace_on_geometry(Geometry* mesh, const TraceOptions* options, Curves* out) {
  if (!out) return;
  Curves_clear(out);
  if (!mesh || !options || Geometry_point_count(mesh) == 0 || Geometry_corner_count(mesh) < 3) return;
  const TraceOptions& o = *options;
  if (!(o.length > 0.0f)) return;
  float step = o.step;
  if (!(step > 0.0f)) {
    step = o.length / kStepsPerLength;
    if (!(step > 0.0f)) step = kFallbackStep;
  }
  Bvh tree;
  Bvh_init(&tree);
  BvhBuildOptions build;
  BvhBuildOptions_init(&build);
  Geometry_build_triangle_bvh(mesh, &tree, &build, kTriangulationMethod);
  IntArray neighbours;
  PodArray_init(AsPod(&neighbours));
  {
    TracePoints points;
    if (!Bvh_is_empty(&tree) && tree.triangle_indices && tree.triangle_indices->count >= 3) {
      if (o.mode != 2 && Triangle_neighbours(tree.triangle_indices, &neighbours))
        Walk(&tree, &neighbours, o, step, &points);
      else
        Projected(&tree, o, step, &points);
    }
    if (!points.overflow && VectorArray_length(&points.points) >= 2) Curves_append_curve(out, &points.points, 0);
  }
  PodArray_free(AsPod(&neighbours));
  Bvh_free(&tree);
  Curves_sync_attributes(out);
}

}  // namespace brim
