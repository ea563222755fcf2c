// Proximity selections and the proximity mask against point sources.
#include "api/api_array_frame.h"
#include "api/api_instancing_frame.h"
#include "instancing/proximity_select/proximity_select.h"

using brim::Api_select;
using brim::Api_set_edit;
using brim::Api_try;
using brim::Api_vec3;

IntArray* Vevuvez_Instancing_select_by_proximity(const Instancing* inst, const VectorArray* source, float distance,
                                                 float extra, int32_t invert) {
  // Refused before Api_select is entered, so no result array is started for a missing source.
  if (!source) return nullptr;
  // Api_select supplies both the set and the output array; the lambda only fills out and reports
  // the engine's status.
  return Api_select(inst, [&](const brim::Instancing* s, brim::IntArray* out) {
    return brim::Instancing_select_by_proximity(s, Api_vec3(source), distance, extra, invert, out);
  });
}

int32_t Vevuvez_Instancing_mask_by_proximity(Instancing* inst, const VectorArray* source, float distance, float extra,
                                             int32_t invert) {
  // The mask is written into the set itself, so this takes the editing route, drops the cached
  // hash and returns a status where the selection above returns an array.
  brim::Instancing* s = Api_set_edit(inst);
  if (!s) return 0;
  return Api_try([&] { return brim::Instancing_mask_by_proximity(s, Api_vec3(source), distance, extra, invert); });
}

IntArray* Vevuvez_Instancing_select_extent(const Instancing* inst, float distance, int32_t invert) {
  // There is no second handle to test, so a null inst is left to Api_select.
  return Api_select(inst, [&](const brim::Instancing* s, brim::IntArray* out) {
    return brim::Instancing_select_extent(s, distance, invert, out);
  });
}

IntArray* Vevuvez_Instancing_select_clump(const Instancing* inst, float fraction, float radius, int32_t seed,
                                          int32_t invert) {
  return Api_select(inst, [&](const brim::Instancing* s, brim::IntArray* out) {
    return brim::Instancing_select_clump(s, fraction, radius, seed, invert, out);
  });
}
