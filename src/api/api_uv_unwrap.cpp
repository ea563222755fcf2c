// Geometry handles: packing the existing UV islands into the unit square
// and unfolding the charts the existing seams bound. In place; 1 on
// success, 0 for a NULL handle or a failed operation (the mesh then
// unchanged).
#include "api/api_geometry_frame.h"
#include "uv/ops/uv_ops.h"

int32_t Vevuvez_Geometry_uv_pack(Geometry* g, float margin, int32_t uniform_density, int32_t orient_charts) {
  const brim::UvPackOptions options{margin, uniform_density, orient_charts};
  int32_t ok = 0;
  const int32_t r = brim::Api_geometry_in_place(g, [&](brim::Geometry* m) { ok = brim::Uv_pack(m, &options); });
  return r ? ok : 0;
}

int32_t Vevuvez_Geometry_uv_unfold(Geometry* g, int32_t relax_iterations, int32_t analytic) {
  int32_t ok = 0;
  const int32_t r =
      brim::Api_geometry_in_place(g, [&](brim::Geometry* m) { ok = brim::Uv_unfold(m, relax_iterations, analytic); });
  return r ? ok : 0;
}
