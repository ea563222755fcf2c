// The frame the four axis deformers share: the parameter t along the range
// of a box, the pivot, the mirror sign, and the driver that runs one
// point kernel over the whole set or curve by curve. Only the axis
// deformer files include this.
#pragma once

#include <cmath>

#include "curves/builders/curve_builders.h"
#include "curves/deformers/curve_deformers.h"
#include "meshops/deform/deform.h"
#include "runtime/arrays/arrays.h"

namespace brim {

inline constexpr float kDegToRad = 0.017453292f;

inline int32_t AxisFrame_axis(int32_t a) { return static_cast<uint32_t>(a) > 2u ? 2 : a; }

inline float AxisFrame_get(Vec3 v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

// The range [rs, rs + 1 / inv] of one box along one axis.
struct AxisRange {
  float rs;
  float inv;
  int32_t clamp;
  float param(float x) const {
    float t = (x - rs) * inv;
    if (clamp) t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    return t;
  }
};

// The range of the box [lo, hi] along `axis`, as the mesh deformers take it.
inline AxisRange AxisFrame_range(Vec3 lo, Vec3 hi, int32_t axis, const DeformRange& r) {
  const DeformRangeOptions o{r.start, r.end, 0};
  float rs = 0.0f, re = 0.0f;
  const float inv = MeshOps_deform_range(Bounds{lo, hi}, static_cast<uint32_t>(axis), &o, &rs, &re, nullptr);
  return AxisRange{rs, inv, r.clamp != 0 ? 1 : 0};
}

inline float AxisFrame_sign(Vec3 min, Vec3 max, Vec3 reference, int axis) {
  const float centre = (AxisFrame_get(min, axis) + AxisFrame_get(max, axis)) * 0.5f;
  return centre - AxisFrame_get(reference, axis) >= 0.0f ? 1.0f : -1.0f;
}

inline Vec3 AxisFrame_pivot(Vec3 pivot, int32_t auto_pivot, Vec3 min, Vec3 max) {
  if (!auto_pivot) return pivot;
  return Vec3{(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f, (min.z + max.z) * 0.5f};
}

// What one axis deformer tells the driver. `scale` turns an amount into
// the kernel's unit (degrees to radians for the turning ones), `tiny` says
// when a scaled amount does nothing, `weld` whether ids are welded.
struct AxisDeformer {
  int32_t axis;         // range axis
  int32_t mirror_axis;  // axis of the mirror comparison
  float amount;         // in the argument's unit, before the mirror sign
  float scale;
  int32_t weld;
};

// Runs kernel(float* comp[3], first, end, AxisRange, amount, pivot) over
// the whole set or curve by curve, with `tiny(amount)` skipping amounts
// that change nothing.
template <class Kernel, class Tiny>
void AxisFrame_run(Curves* c, const AxisDeformer& d, const DeformRange& range, Vec3 pivot, int32_t auto_pivot,
                   int32_t per_curve, int32_t mirror, Vec3 reference, Tiny tiny, Kernel kernel) {
  const uint64_t n = Curves_point_count(c);
  if (n == 0) return;
  PointIdWeld weld{};
  auto begin = [&] {
    if (d.weld)
      PointIdWeld_begin(&weld, c);
    else
      Curves_free_caches(c);
  };
  auto finish = [&] {
    if (!d.weld) return;
    PointIdWeld_apply(&weld);
    PointIdWeld_free(&weld);
  };
  auto components = [&](float* comp[3]) {
    comp[0] = c->positions.x.data;
    comp[1] = c->positions.y.data;
    comp[2] = c->positions.z.data;
  };
  if (!per_curve) {
    if (!Curves_ensure_point_arrays(c)) return;
    Vec3 lo, hi;
    VectorArray_bounds(&c->positions, &lo, &hi);
    const float sign = mirror ? AxisFrame_sign(lo, hi, reference, d.mirror_axis) : 1.0f;
    const float amount = d.amount * sign * d.scale;
    if (tiny(amount)) return;
    begin();
    VectorArray_bounds(&c->positions, &lo, &hi);
    const AxisRange r = AxisFrame_range(lo, hi, d.axis, range);
    float* comp[3];
    components(comp);
    kernel(comp, uint64_t{0}, n, r, amount, AxisFrame_pivot(pivot, auto_pivot, lo, hi));
    finish();
    return;
  }
  FloatArray amounts{};
  if (!Curves_axis_amounts(c, d.amount, mirror, reference, d.mirror_axis, &amounts)) return;
  begin();
  if (Curves_ensure_point_arrays(c)) {
    float* comp[3];
    components(comp);
    const uint64_t m = Curves_curve_count(c);
    for (uint64_t i = 0; i < m; ++i) {
      const float raw =
          amounts.count == 0 ? d.amount : amounts.data[i < amounts.count ? i : amounts.count - 1];
      const float amount = raw * d.scale;
      if (tiny(amount)) continue;
      uint64_t first = 0, end = 0;
      if (!Curves_point_range(c, i, &first, &end) || first == end) continue;
      Vec3 lo, hi;
      Curves_range_bounds(c, first, end, &lo, &hi);
      const AxisRange r = AxisFrame_range(lo, hi, d.axis, range);
      kernel(comp, first, end, r, amount, AxisFrame_pivot(pivot, auto_pivot, lo, hi));
    }
  }
  finish();
  PodArray_free(AsPod(&amounts));
}

}  // namespace brim
