// Instance-set masks, masked edits and appending.
#include "api/api_instancing_frame.h"
#include "instancing/masks/instancing_masks.h"

using brim::Api_bits;
using brim::Api_int;
using brim::Api_set;
using brim::Api_set_edit;
using brim::Api_try;
using brim::Api_vec3;

namespace {

using MaskedSetter = int (*)(brim::Instancing*, const brim::VectorArray*, const brim::IntArray*);

// Shared front of the four masked setters below, which differ only in the engine function they
// pass as set. A null selection is not turned away here: it goes through Api_int to the setter,
// unlike in the disable and delete calls.
int32_t SetMasked(Instancing* inst, const VectorArray* values, const IntArray* selection, MaskedSetter set) {
  brim::Instancing* s = Api_set_edit(inst);
  // Api_set_edit has already run at this point, so a call refused for null values still drops the
  // cached hash of a valid set.
  if (!s || !values) return 0;
  return Api_try([&] { return set(s, Api_vec3(values), Api_int(selection)); });
}

}  // namespace

int32_t Vevuvez_Instancing_enable_all(Instancing* inst) {
  brim::Instancing* s = Api_set_edit(inst);
  if (!s) return 0;
  // Runs without Api_try and its outcome is not looked at, so a non-null set gives 1 even when it
  // holds no points.
  brim::Instancing_enable_all(&s->points, 1);
  return 1;
}

BitArray* Vevuvez_Instancing_mask(const Instancing* inst) {
  // The null test has to come first because Api_set(inst) is dereferenced to reach the points. The
  // set is only read, so its cached hash stays.
  return inst ? brim::Api_copy_bits(&Api_set(inst)->points.enabled) : nullptr;
}
// Same result under a second name; a change to Vevuvez_Instancing_mask shows in both.
BitArray* Vevuvez_Instancing_copy_mask(const Instancing* inst) { return Vevuvez_Instancing_mask(inst); }

int32_t Vevuvez_Instancing_set_mask(Instancing* inst, const BitArray* mask) {
  brim::Instancing* s = Api_set_edit(inst);
  // A missing mask is refused with 0 and is not read as a request to enable or disable everything.
  if (!s || !mask) return 0;
  return Api_try([&] { return brim::Instancing_set_mask(s, Api_bits(mask)); });
}

int32_t Vevuvez_Instancing_combine_masks(Instancing* inst, const BitArray* mask, int32_t op, int32_t invert) {
  brim::Instancing* s = Api_set_edit(inst);
  if (!s || !mask) return 0;
  // op and invert are forwarded as given, so the accepted values of op are decided by the engine
  // function alone.
  return Api_try([&] { return brim::Instancing_combine_masks(s, Api_bits(mask), op, invert); });
}

int32_t Vevuvez_Instancing_disable_masked(Instancing* inst, const IntArray* selection, int32_t invert) {
  brim::Instancing* s = Api_set_edit(inst);
  // The selection is required here, so a null one cannot reach the engine, whatever invert says.
  if (!s || !selection) return 0;
  return Api_try([&] { return brim::Instancing_disable_masked(s, Api_int(selection), invert); });
}

int32_t Vevuvez_Instancing_delete_masked(Instancing* inst, const IntArray* selection, int32_t invert) {
  brim::Instancing* s = Api_set_edit(inst);
  // Same rule as for disabling: without a selection nothing is deleted, even with invert set.
  if (!s || !selection) return 0;
  return Api_try([&] { return brim::Instancing_delete_masked(s, Api_int(selection), invert); });
}

int32_t Vevuvez_Instancing_set_positions_masked(Instancing* inst, const VectorArray* values, const IntArray* selection) {
  return SetMasked(inst, values, selection, brim::Instancing_set_positions_masked);
}
int32_t Vevuvez_Instancing_set_rotations_masked(Instancing* inst, const VectorArray* values, const IntArray* selection) {
  return SetMasked(inst, values, selection, brim::Instancing_set_rotations_masked);
}
int32_t Vevuvez_Instancing_set_scales_masked(Instancing* inst, const VectorArray* values, const IntArray* selection) {
  return SetMasked(inst, values, selection, brim::Instancing_set_scales_masked);
}
int32_t Vevuvez_Instancing_set_normals_masked(Instancing* inst, const VectorArray* values, const IntArray* selection) {
  return SetMasked(inst, values, selection, brim::Instancing_set_normals_masked);
}

int32_t Vevuvez_Instancing_set_source_index_masked(Instancing* inst, int32_t source, const IntArray* selection) {
  brim::Instancing* s = Api_set_edit(inst);
  if (!s) return 0;
  // One source value serves the whole selection, so this call has no values array and cannot go
  // through SetMasked. A null selection is passed on.
  return Api_try([&] { return brim::Instancing_set_source_index_masked(s, source, Api_int(selection)); });
}

int32_t Vevuvez_Instancing_append(Instancing* inst, const Instancing* other) {
  // Both handles are tested before Api_set_edit, so a refused append leaves the cached hash of
  // inst valid.
  if (!inst || !other) return 0;
  brim::Instancing* s = Api_set_edit(inst);
  return Api_try([&] { return brim::Instancing_append(s, Api_set(other)); });
}
