// The path scatter: resampling, frames, and one instance or rings of
// instances per resampled point.
#include <cmath>

#include "curves/arc_length/arc_length.h"
#include "curves/resample/curve_resample.h"
#include "instancing/alignment/instancing_alignment.h"
#include "instancing/path_scatter/path_scatter.h"
#include "instancing/scatter_steps/scatter_steps.h"
#include "instancing/transforms/instancing_transforms.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Turns curves into placed instances: a source without curve records is first wrapped as a single
// curve, then the curves are resampled and each new point gets a frame. Outside tube mode instance
// j sits on resampled point j; in tube mode the rings are planned once and repeated at every
// point, with the record grown ahead of the writes. The result is built in local records and
// handed to the caller last, so a failure on the way leaves the old set alone.
constexpr float kLengthFloor = 1e-6f;
// The density's sample count: d^2 times this many intervals at most.
constexpr float kDensityIntervals = 254.0f;
constexpr float kRadiusFloor = 0.0001f;
constexpr float kRingSpacingShare = 0.35f;
constexpr float kInnerSolid = 0.999f;
constexpr int64_t kMaxRings = 32;
constexpr int64_t kRingMin = 4, kRingMax = 64;
constexpr float kTwoPi = 6.2831855f;
constexpr uint64_t kTubeFirstGrowth = 16;
constexpr uint64_t kTubeJump = 250000000;

// Owns both curve records for the length of a call, so that early returns release them too. single
// is filled only when the source has no curve of its own.
struct CurveSets {
  Curves single, resampled;
  CurveSets() {
    Curves_init(&single);
    Curves_init(&resampled);
  }
  ~CurveSets() {
    Curves_free(&single);
    Curves_free(&resampled);
  }
};

// A return of 1 does not promise points: the resample calls report nothing here, so the caller
// still checks the point count and the refusal watch.
int Resample(const Curves* src, const PathScatterOptions& o, Curves* out) {
  if (o.mode == 1) {
    Curves_resample_by_count(src, o.count < 2 ? 2 : o.count, 1, out);
  } else if (o.mode == 2 || o.mode == 3) {
    Curves_resample_uniform(src, o.spacing > kLengthFloor ? o.spacing : 1.0f, 1, out);
  } else {
    const float L = Curves_total_length(const_cast<Curves*>(src));
    const float d = Math_clamp(o.density, 0.0f, 1.0f);
    // Written as a negation so that a NaN length is caught too; with no length to divide, the
    // source is copied as it is.
    if (!(L > kLengthFloor)) return Curves_copy(src, out);
    const float m = std::floor(d * d * kDensityIntervals + 0.5f);
    // Density 0.5 gives m = floor(0.25 * 254 + 0.5) = 64 and a spacing of L / 65; density 0 gives
    // m = 0 and the whole length as one step.
    float spacing = L / (m + 1.0f);
    if (!(spacing > kLengthFloor)) spacing = L;
    Curves_resample_uniform(src, spacing, 1, out);
  }
  return 1;
}

// Grows the tube record to hold need instances: doubling from its size,
// jumping to the limit past 250,000,000.
int GrowTube(Instancing* w, uint64_t need) {
  uint64_t size = w->points.count;
  if (need <= size) return 1;
  if (need > kInstancingMaxCount) return 0;
  while (size < need) {
    size = size == 0 ? kTubeFirstGrowth : size * 2;
    // The jump lands on the limit, which need was checked against above, so the loop ends.
    if (size > kTubeJump) size = kInstancingMaxCount;
  }
  return Instancing_resize(w, size);
}

}  // namespace

PathScatterOptions PathScatterOptions_defaults() { return {0, 0.5f, 32, 1.0f, 1337, 1.0f, 1, {0, 1, 0}, 0.25f, 0.0f}; }

int Instancing_path_scatter(const Curves* curves, const ObjectPair* objects, uint64_t object_count,
                            const PathScatterOptions* options, Instancing* out) {
  if (!curves || !out) return 0;
  const PathScatterOptions o = options ? *options : PathScatterOptions_defaults();
  if (Curves_point_count(curves) < 2) return 0;
  // The resampling and the frames give fewer points or none when memory
  // runs short: any refusal fails the call.
  HeapRefusalWatch watch;
  CurveSets sets;
  const Curves* src = curves;
  if (Curves_curve_count(curves) == 0) {
    if (!Curves_add_curve(&sets.single, &curves->positions, 0) || Curves_curve_count(&sets.single) == 0) return 0;
    src = &sets.single;
  }
  if (!Resample(src, o, &sets.resampled)) return 0;
  const Curves& r = sets.resampled;
  const uint64_t n = Curves_point_count(&r);
  if (n == 0) return 0;

  HeapScope scope;
  auto* frames = scope.alloc_array<PolylineFrame>(n);
  if (!frames) return 0;
  const Vec3 up{o.up[0], o.up[1], o.up[2]};
  Polyline_frames(&r.positions, &r, up, Vec3{0, 0, 1}, frames);

  InstancingWork work;
  Instancing& w = work.set;
  PointsRecord& p = w.points;
  if (o.mode != 3) {
    if (!Instancing_resize(&w, n)) return 0;
    for (uint64_t j = 0; j < n; ++j) {
      const PolylineFrame& f = frames[j];
      VectorArray_set(&p.positions, j, VectorArray_get(&r.positions, j));
      VectorArray_set(&p.scales, j, Vec3{o.scale, o.scale, o.scale});
      VectorArray_set(&p.normals, j, f.normal);
      VectorArray_set(&p.rotations, j, o.orient ? Frame_euler_degrees(f.tangent, f.normal, f.side) : Vec3{0, 0, 0});
      BitArray_set(&p.enabled, j, 1);
    }
  } else {
    const float rho = std::fmax(o.radius, kRadiusFloor);
    const float share = Math_clamp(o.inner, 0.0f, 1.0f);
    const float iota = share * rho;
    const float sigma = o.spacing > kRadiusFloor ? o.spacing : kRingSpacingShare * rho;
    int64_t rings = 1;
    // Radius 0.25, inner 0 and spacing 1 give ceil(0.25 / 1) + 1 = 2 rings, at radius 0 and 0.25.
    // An inner share of 0.999 or more leaves the one outer ring.
    if (share < kInnerSolid) {
      rings = int64_t(std::ceil((rho - iota) / sigma)) + 1;
      rings = rings < 1 ? 1 : rings > kMaxRings ? kMaxRings : rings;
    }
    float radii[kMaxRings];
    int64_t per_ring[kMaxRings];
    uint64_t per_point = 0;
    for (int64_t q = 0; q < rings; ++q) {
      radii[q] = rings == 1 ? rho : iota + float(q) / float(rings - 1) * (rho - iota);
      int64_t k = 1;
      if (radii[q] >= kRadiusFloor) {
        // At radius 0.25 and spacing 1 the circumference asks for 2 instances and the lower bound
        // makes it 4; with the single centre instance per_point is then 5.
        k = int64_t(std::floor(radii[q] * kTwoPi / sigma + 0.5f));
        k = k < kRingMin ? kRingMin : k > kRingMax ? kRingMax : k;
      }
      per_ring[q] = k;
      per_point += uint64_t(k);
    }
    if (!Instancing_resize(&w, n * 8 <= kInstancingMaxCount ? n * 8 : kInstancingMaxCount)) return 0;
    uint64_t made = 0;
    const float align = o.orient ? 1.0f : 0.0f;
    for (uint64_t j = 0; j < n; ++j) {
      // Room for all rings of this point is made here, because the placements below write at made
      // without a check of their own.
      if (!GrowTube(&w, made + per_point)) return 0;
      const PolylineFrame& f = frames[j];
      const Vec3 c = VectorArray_get(&r.positions, j);
      for (int64_t q = 0; q < rings; ++q) {
        if (radii[q] < kRadiusFloor) {
          Vec3 normal = f.normal;
          Points_place(&p, made++, c, &normal, up, align, o.scale);
          continue;
        }
        for (int64_t k = 0; k < per_ring[q]; ++k) {
          // The angle runs from the frame normal towards its side: with 4 per ring the directions
          // are normal, side, -normal and -side.
          const float a = float(k) / float(per_ring[q]) * kTwoPi;
          const Vec3 dir = Vec3_add(Vec3_scale(f.side, std::sin(a)), Vec3_scale(f.normal, std::cos(a)));
          Vec3 normal = o.orient ? dir : f.normal;
          Points_place(&p, made++, Vec3_add(c, Vec3_scale(dir, radii[q])), &normal, up, align, o.scale);
        }
      }
    }
    // Growth by doubling leaves unused slots at the end; they are cut before objects are assigned.
    if (!Instancing_resize(&w, made)) return 0;
  }
  if (objects && object_count > 0 && !Instancing_assign_objects(&w, objects, object_count, o.seed)) return 0;
  // Must come before out is freed: a resampling cut short by memory looks like a success up to
  // this point.
  if (watch.refused()) return 0;
  work.kept = true;
  Instancing_free(out);
  *out = w;
  return 1;
}

}  // namespace brim
