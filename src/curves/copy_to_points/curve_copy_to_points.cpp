// Curve copies placed, scaled and turned at target points.
#include <algorithm>
#include <cmath>

#include "curves/copy_to_points/curve_copy_to_points.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Degrees to radians; the rotations arrive in degrees per axis.
constexpr float kDegree = 0.017453292f;
constexpr uint64_t kJobGrain = 64;
// The fixed inner count gives the compiler a loop it can turn into vector instructions.
constexpr uint64_t kLanes = 8;

// One copy to write. The two starts are running totals, so each job owns its own range of points
// and curves in the result.
struct CurveCopyJob {
  const Curves* source;
  uint64_t target;
  uint64_t first_point;
  uint64_t first_curve;
};

// A single entry applies to every target. A missing array, or a longer one that ends before this
// target, gives the fallback.
Vec3 PerPoint(const VectorArray* a, uint64_t target, Vec3 fallback) {
  if (!a) return fallback;
  const uint64_t n = VectorArray_length(a);
  if (n == 1) return VectorArray_get(a, 0);
  return target < n ? VectorArray_get(a, target) : fallback;
}

// p' = R (S o p) + T for points [lo, hi) of one copy.
void TransformPoints(const float* r, Vec3 s, Vec3 t, const VectorArray* src, VectorArray* dst, uint64_t lo,
                     uint64_t hi, uint64_t offset) {
  const float* sx = src->x.data;
  const float* sy = src->y.data;
  const float* sz = src->z.data;
  float* dx = dst->x.data + offset;
  float* dy = dst->y.data + offset;
  float* dz = dst->z.data + offset;
  uint64_t i = lo;
  // Full groups of eight go here and the rest to the loop below: with 19 points, 0 to 15 run in
  // two groups and 16 to 18 singly. The matrix is stored by columns, so the x row is r[0], r[4],
  // r[8]. Scale comes first, then rotation, then the target position.
  for (; i + kLanes <= hi; i += kLanes) {
    for (uint64_t l = 0; l < kLanes; ++l) {
      const float px = sx[i + l] * s.x, py = sy[i + l] * s.y, pz = sz[i + l] * s.z;
      dx[i + l] = std::fma(r[0], px, std::fma(r[4], py, std::fma(r[8], pz, t.x)));
      dy[i + l] = std::fma(r[1], px, std::fma(r[5], py, std::fma(r[9], pz, t.y)));
      dz[i + l] = std::fma(r[2], px, std::fma(r[6], py, std::fma(r[10], pz, t.z)));
    }
  }
  for (; i < hi; ++i) {
    const float px = sx[i] * s.x, py = sy[i] * s.y, pz = sz[i] * s.z;
    dx[i] = r[0] * px + r[4] * py + r[8] * pz + t.x;
    dy[i] = r[1] * px + r[5] * py + r[9] * pz + t.y;
    dz[i] = r[2] * px + r[6] * py + r[10] * pz + t.z;
  }
}

void WriteCopy(const CurveCopyJob& job, const VectorArray* points, const VectorArray* rotations,
               const VectorArray* scales, Curves* out) {
  const Curves* s = job.source;
  const uint64_t n = Curves_point_count(s), curves = Curves_curve_count(s);
  const Vec3 t = VectorArray_get(points, job.target);
  const Vec3 e = PerPoint(rotations, job.target, Vec3{0, 0, 0});
  const Vec3 sc = PerPoint(scales, job.target, Vec3{1, 1, 1});
  const Mat4 r = Mat4_euler(e.x * kDegree, e.y * kDegree, e.z * kDegree);
  // A radius is one number, so it follows the largest scale by magnitude: scale (1, -3, 2) gives k
  // = 3, and radius 0.5 becomes 1.5. Without source radii the default of 1 becomes k.
  const float k = std::max({std::fabs(sc.x), std::fabs(sc.y), std::fabs(sc.z)});
  const uint64_t o = job.first_point;
  TransformPoints(r.m, sc, t, &s->positions, &out->positions, 0, n, o);
  // A channel is used only when it has exactly one entry per point; otherwise the whole copy gets
  // the default.
  const bool radius = s->radius.count == n, roll = s->roll.count == n;
  const bool normals = VectorArray_length(&s->normals) == n, colors = VectorArray_length(&s->colors) == n;
  for (uint64_t i = 0; i < n; ++i) {
    out->radius.data[o + i] = radius ? s->radius.data[i] * k : k;
    out->roll.data[o + i] = roll ? s->roll.data[i] : 0.0f;
    VectorArray_set(&out->normals, o + i,
                    normals ? Mat4_transform_direction(r, VectorArray_get(&s->normals, i)) : Vec3{0, 0, 0});
    VectorArray_set(&out->colors, o + i, colors ? VectorArray_get(&s->colors, i) : Vec3{1, 1, 1});
  }
  for (uint64_t c = 0; c < curves; ++c) {
    // Writes only the end offset of each curve; the start is the entry before it, written by the
    // previous copy or set to 0 by the caller. With source offsets 0, 4, 7, the third copy starts
    // at point 14 and curve 4, and stores 18 and 21 in entries 5 and 6.
    out->offsets.data[job.first_curve + c + 1] = static_cast<int32_t>(o + static_cast<uint64_t>(s->offsets.data[c + 1]));
    out->closed.data[job.first_curve + c] = c < s->closed.count ? s->closed.data[c] : 0;
  }
}

}  // namespace

int Curves_copy_to_points(const Curves* source, const VectorArray* points, const VectorArray* rotations,
                          const VectorArray* scales, const IntArray* indices, Curves* out) {
  if (!out) return 0;
  // The result is emptied before the source is read, so source and out must be different sets.
  Curves_clear(out);
  if (!source || !points) return 0;
  const uint64_t targets = VectorArray_length(points);
  if (targets == 0) return 0;
  const uint64_t sp = Curves_point_count(source), scn = Curves_curve_count(source);
  if (sp == 0 || scn == 0) return 0;
  HeapScope scope;
  CurveCopyJob* jobs = scope.alloc_array<CurveCopyJob>(targets);
  if (!jobs) return 0;
  const uint64_t ni = indices ? indices->count : 0;
  uint64_t count = 0, total_points = 0, total_curves = 0;
  for (uint64_t i = 0; i < targets; ++i) {
    // Only choice 0 places a copy. No indices means 0 for every target, one index holds for all,
    // and with several a target past the end is skipped. Indices 0, 1, 0 with four targets place
    // copies at targets 0 and 2.
    int32_t choice = 0;
    if (ni == 1)
      choice = indices->data[0];
    else if (ni >= 2)
      choice = i < ni ? indices->data[i] : -1;
    if (choice != 0) continue;
    // Totals in 64 bits: past the int32 offsets the copy fails.
    if (total_points + sp > kCurvesMaxPoints || total_curves + scn > kCurvesMaxPoints) return 0;
    // Jobs are packed without gaps for skipped targets, and the totals before the addition are
    // where this copy starts.
    jobs[count++] = CurveCopyJob{source, i, total_points, total_curves};
    total_points += sp;
    total_curves += scn;
  }
  if (count == 0) return 0;
  // Everything is sized up front, because the parallel writers store by index and must not see an
  // array move. The extra offset entry holds the end of the last curve.
  if (!VectorArray_resize(&out->positions, total_points) || !PodArray_resize(AsPod(&out->radius), total_points) ||
      !PodArray_resize(AsPod(&out->roll), total_points) || !VectorArray_resize(&out->normals, total_points) ||
      !VectorArray_resize(&out->colors, total_points) || !PodArray_resize(AsPod(&out->offsets), total_curves + 1) ||
      !PodArray_resize(AsPod(&out->closed), total_curves)) {
    Curves_clear(out);
    return 0;
  }
  out->offsets.data[0] = 0;
  // Needs no locking: the jobs write disjoint ranges and only read the inputs.
  Parallel_for(0, count, kJobGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t j = lo; j < hi; ++j) WriteCopy(jobs[j], points, rotations, scales, out);
  });
  // Comes last, when the point and curve counts are final; if it fails, the finished geometry is
  // dropped too.
  if (!Curves_sync_attributes(out)) {
    Curves_clear(out);
    return 0;
  }
  return 1;
}

}  // namespace brim
