// Bend: the axis is rolled onto a circular arc in the plane of the axis and
// the bend axis, the range start staying put.
#include <cmath>

#include "meshops/deform/deform_internal.h"
#include "meshops/deform/deform_lanes.h"

namespace brim {

namespace {

using namespace deform;

struct BendContext {
  float* a;  // coordinates along the axis
  float* b;  // along the bend axis
  float* na;  // normals, null unless carried
  float* nb;
  float* nc;
  float s0;
  float inv_length;
  float angle;
  float half_angle;
  float radius;
  float pivot_b;
  uint32_t clamp;
  uint32_t normals;
};

template <class T>
void BendStep(const BendContext& c, uint64_t i) {
  const T t = RangeParameter<T>(c.a, i, c.s0, c.inv_length, c.clamp);
  // Half-angle forms: sin = 2 s c and cos - 1 = -2 s^2, so the arc's huge
  // radius for a slight bend never meets a cancelling subtraction.
  T hs, hc;
  SinCos(t * Splat<T>(c.half_angle), &hs, &hc);
  const T s = Splat<T>(2.0f) * hs * hc;
  const T drop = Splat<T>(2.0f) * hs * hs;  // 1 - cos
  const T b = Load(c.b + i, T{});
  const T r = (b - Splat<T>(c.pivot_b)) + Splat<T>(c.radius);
  Store(c.a + i, Splat<T>(c.s0) + r * s);
  Store(c.b + i, b - r * drop);
  if (!c.normals) return;
  // The arc stretches the axis by k = r * angle / length; the axis part of
  // the normal shrinks by the same factor before it turns.
  const T k = r * Splat<T>(c.angle) * Splat<T>(c.inv_length);
  const auto turn = Greater(Abs(k), Splat<T>(1e-12f));
  if (!Any(turn)) return;
  const T co = Splat<T>(1.0f) - drop;
  const T na = Load(c.na + i, T{}), nb = Load(c.nb + i, T{});
  T nc = Load(c.nc + i, T{});
  const T m = na / Select(turn, k, Splat<T>(1.0f));
  T ra = m * co + nb * s;
  T rb = nb * co - m * s;
  T rc = nc;
  NormalizeIfLong(&ra, &rb, &rc);
  Store(c.na + i, Select(turn, ra, na));
  Store(c.nb + i, Select(turn, rb, nb));
  Store(c.nc + i, Select(turn, rc, nc));
}

}  // namespace

void MeshOps_bend_apply(Geometry* g, int32_t axis_in, int32_t bend_in, float angle_degrees,
                        const DeformOptions* options, float* pivot, int32_t use_centre) {
  if (!g || Geometry_point_count(g) == 0) return;
  const uint32_t axis = Axis(axis_in);
  uint32_t bend = Axis(bend_in);
  if (bend == axis) bend = axis == 2 ? 1 : axis + 1;
  const uint32_t third = 3 - axis - bend;
  const float phi = angle_degrees * kDegrees;
  if (!(std::fabs(phi) >= 1e-8f)) return;
  Frame f;
  if (!Begin(g, axis, options, pivot, use_centre, &f)) return;
  // Normals turn with the arc only when the whole extent bends; a partial
  // range has kinks at its ends that a per-point turn cannot follow.
  const bool whole = !options || (options->start <= 0.0f && options->end >= 1.0f);
  const bool carry = whole && NormalsPerPoint(g);
  BendContext c{Component(&g->positions, axis),
                Component(&g->positions, bend),
                carry ? Component(&g->normals, axis) : nullptr,
                carry ? Component(&g->normals, bend) : nullptr,
                carry ? Component(&g->normals, third) : nullptr,
                f.s0,
                f.inv_length,
                phi,
                phi * 0.5f,
                f.length / phi,
                pivot[bend],
                options && options->clamp_to_range ? 1u : 0u,
                carry ? 1u : 0u};
  ForEachPoint(f.n, [&c](uint64_t i, auto lane) { BendStep<decltype(lane)>(c, i); });
  FinishNormals(g, carry, 0);
}

}  // namespace brim
