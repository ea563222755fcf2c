// Taper: the cross section scales about the pivot line from 1 at the range
// start to `amount` at its end.
#include <cmath>

#include "meshops/deform/deform_internal.h"
#include "meshops/deform/deform_lanes.h"

namespace brim {

namespace {

using namespace deform;

struct TaperContext {
  CrossSection s;
  float amount;
  float pivot_u;
  float pivot_v;
};

template <class T>
void TaperStep(const TaperContext& c, uint64_t i) {
  const CrossSection& s = c.s;
  const T t = RangeParameter<T>(s.a, i, s.frame.s0, s.frame.inv_length, s.clamp);
  const T k = (Splat<T>(c.amount) - Splat<T>(1.0f)) * t + Splat<T>(1.0f);
  Store(s.u + i, Splat<T>(c.pivot_u) + (Load(s.u + i, T{}) - Splat<T>(c.pivot_u)) * k);
  Store(s.v + i, Splat<T>(c.pivot_v) + (Load(s.v + i, T{}) - Splat<T>(c.pivot_v)) * k);
  if (!s.normals) return;
  // Normals scale inversely; a collapsed section keeps only the axis part.
  const auto live = Greater(Abs(k), Splat<T>(1e-12f));
  const T inv = Select(live, Splat<T>(1.0f) / Select(live, k, Splat<T>(1.0f)), Splat<T>(0.0f));
  StoreNormalIfLong(s.nu, s.nv, s.na, i, Load(s.nu + i, T{}) * inv, Load(s.nv + i, T{}) * inv, Load(s.na + i, T{}));
}

}  // namespace

void MeshOps_taper_apply(Geometry* g, int32_t axis_in, float amount, const DeformOptions* options, float* pivot,
                         int32_t use_centre) {
  if (!g || Geometry_point_count(g) == 0) return;
  if (!(std::fabs(amount - 1.0f) >= 1e-8f)) return;
  TaperContext c{};
  if (!CrossSection_begin(g, axis_in, options, pivot, use_centre, &c.s)) return;
  c.amount = amount;
  c.pivot_u = pivot[c.s.first];
  c.pivot_v = pivot[c.s.second];
  ForEachPoint(c.s.frame.n, [&c](uint64_t i, auto lane) { TaperStep<decltype(lane)>(c, i); });
  FinishNormals(g, c.s.normals != 0, 0);
}

}  // namespace brim
