// The two proximity scaling exports: near points, near curves.
#include "api/api_curves_frame.h"
#include "api/api_instancing_frame.h"
#include "instancing/proximity_scale/proximity_scale.h"

using brim::Api_set_edit;
using brim::Api_try;
using brim::Api_vec3;

int32_t Vevuvez_Instancing_scale_by_proximity(Instancing* inst, const VectorArray* source, float radius,
                                              float strength, float fade) {
  if (!inst || !source) return 0;
  brim::Instancing* s = Api_set_edit(inst);
  return Api_try([&] { return brim::Instancing_scale_by_proximity(s, Api_vec3(source), radius, strength, fade); });
}

int32_t Vevuvez_Instancing_scale_by_curve_proximity(Instancing* inst, const Curves* curves, float radius,
                                                    float strength, float fade) {
  if (!inst || !curves) return 0;
  brim::Instancing* s = Api_set_edit(inst);
  // The projection may build the set's arc-length cache; the curves
  // themselves stay as they are.
  brim::Curves* c = const_cast<brim::Curves*>(brim::Api_curves(curves));
  return Api_try([&] { return brim::Instancing_scale_by_curve_proximity(s, c, radius, strength, fade); });
}
