// Taper: the cross section scales about the pivot line from 1 at the range
// start to `amount` at its end.
#include <cmath>

#include "meshops/deform/deform_internal.h"
#include "meshops/deform/deform_lanes.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

using namespace deform;

struct TaperContext {
  float* a;
  float* u;
  float* v;
  float* nu;  // null unless normals are carried
  float* nv;
  float* na;
  float s0;
  float inv_length;
  float amount;
  float pivot_u;
  float pivot_v;
  uint32_t clamp;
  uint32_t normals;
};

template <class T>
void TaperStep(const TaperContext& c, uint64_t i) {
  T t = (Load(c.a + i, T{}) - Splat<T>(c.s0)) * Splat<T>(c.inv_length);
  if (c.clamp) t = Clamp01(t);
  const T k = (Splat<T>(c.amount) - Splat<T>(1.0f)) * t + Splat<T>(1.0f);
  Store(c.u + i, Splat<T>(c.pivot_u) + (Load(c.u + i, T{}) - Splat<T>(c.pivot_u)) * k);
  Store(c.v + i, Splat<T>(c.pivot_v) + (Load(c.v + i, T{}) - Splat<T>(c.pivot_v)) * k);
  if (!c.normals) return;
  // Normals scale inversely; a collapsed section keeps only the axis part.
  const auto live = Greater(Abs(k), Splat<T>(1e-12f));
  const T inv = Select(live, Splat<T>(1.0f) / Select(live, k, Splat<T>(1.0f)), Splat<T>(0.0f));
  T nu = Load(c.nu + i, T{}) * inv, nv = Load(c.nv + i, T{}) * inv, na = Load(c.na + i, T{});
  NormalizeIfLong(&nu, &nv, &na);
  Store(c.nu + i, nu);
  Store(c.nv + i, nv);
  Store(c.na + i, na);
}

}  // namespace

void MeshOps_taper_apply(Geometry* g, int32_t axis_in, float amount, const DeformOptions* options, float* pivot,
                         int32_t use_centre) {
  if (!g || Geometry_point_count(g) == 0) return;
  if (!(std::fabs(amount - 1.0f) >= 1e-8f)) return;
  const uint32_t axis = Axis(axis_in);
  uint32_t u, v;
  OtherAxes(axis, &u, &v);
  Frame f;
  if (!Begin(g, axis, options, pivot, use_centre, &f)) return;
  const bool carry = NormalsPerPoint(g);
  TaperContext c{Component(&g->positions, axis),
                 Component(&g->positions, u),
                 Component(&g->positions, v),
                 carry ? Component(&g->normals, u) : nullptr,
                 carry ? Component(&g->normals, v) : nullptr,
                 carry ? Component(&g->normals, axis) : nullptr,
                 f.s0,
                 f.inv_length,
                 amount,
                 pivot[u],
                 pivot[v],
                 options && options->clamp_to_range ? 1u : 0u,
                 carry ? 1u : 0u};
  Parallel_for(0, f.n, kDeformGrain, [&c](uint32_t, uint64_t lo, uint64_t hi) {
    ForLanes(lo, hi, [&c](uint64_t i, auto lane) { TaperStep<decltype(lane)>(c, i); });
  });
  FinishNormals(g, carry, 0);
}

}  // namespace brim
