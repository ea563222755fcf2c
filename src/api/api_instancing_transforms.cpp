// Instance transforms, mirroring, alignment, match size and sorting.
#include "api/api_curves_frame.h"
#include "api/api_instancing_frame.h"
#include "instancing/alignment/instancing_alignment.h"
#include "instancing/match_size/instancing_match_size.h"
#include "instancing/sorting/instancing_sorting.h"
#include "instancing/transforms/instancing_transforms.h"

using brim::Api_int;
using brim::Api_set_edit;
using brim::Api_try;
using brim::Api_vec3;

namespace {

// The in-place frame: a NULL set gives 0; the cached hash is dropped
// before the body runs.
template <class Body>
int32_t Edit(Instancing* inst, Body body) {
  brim::Instancing* s = Api_set_edit(inst);
  // The body can therefore rely on a non-null set; the exports below leave that test to this
  // function.
  if (!s) return 0;
  return Api_try([&] { return body(s); });
}

// The sorting calls want mutable curves although the exports take const ones. No copy is made, so
// anything the engine writes, such as a cache, lands in the caller's object.
brim::Curves* CurvesOf(const Curves* c) { return const_cast<brim::Curves*>(brim::Api_curves(c)); }

}  // namespace

int32_t Vevuvez_Instancing_transform(Instancing* inst, const float* matrix, const IntArray* subset) {
  // A null subset does not fail here; it is passed to the engine like any other.
  return Edit(inst, [&](brim::Instancing* s) { return brim::Instancing_transform(s, matrix, Api_int(subset)); });
}

int32_t Vevuvez_Instancing_mirror(Instancing* inst, int32_t axis, float plane, const IntArray* subset) {
  return Edit(inst, [&](brim::Instancing* s) { return brim::Instancing_mirror(s, axis, plane, Api_int(subset)); });
}

int32_t Vevuvez_Instancing_offset_by_pivot(Instancing* inst, int32_t mode, float x, float y, float z) {
  // The three floats are forwarded for every mode, whether or not the mode uses them.
  return Edit(inst, [&](brim::Instancing* s) { return brim::Instancing_offset_by_pivot(s, mode, brim::Vec3{x, y, z}); });
}

int32_t Vevuvez_Instancing_multiply_scales(Instancing* inst, const VectorArray* factors, float factor) {
  return Edit(inst,
              [&](brim::Instancing* s) { return brim::Instancing_multiply_scales(s, Api_vec3(factors), factor); });
}

int32_t Vevuvez_Instancing_sink(Instancing* inst, const VectorArray* directions, float depth) {
  return Edit(inst, [&](brim::Instancing* s) { return brim::Instancing_sink(s, Api_vec3(directions), depth); });
}

int32_t Vevuvez_Instancing_sink_along_normals(Instancing* inst, const VectorArray* directions, float depth) {
  // Second name for the same operation, so a change to Vevuvez_Instancing_sink changes both.
  return Vevuvez_Instancing_sink(inst, directions, depth);
}

int32_t Vevuvez_Instancing_align_to_curve_tbn(Instancing* inst, const Curves* curves, float up_x, float up_y,
                                              float up_z) {
  // The curves have to be tested before Edit, since Edit drops the cached hash as soon as it
  // starts. The inst test repeats what Edit does and only saves the call.
  if (!inst || !curves) return 0;
  return Edit(inst, [&](brim::Instancing* s) {
    // The curves are passed on without CurvesOf, because this alignment accepts them as const.
    return brim::Instancing_align_to_curve_tbn(s, brim::Api_curves(curves), brim::Vec3{up_x, up_y, up_z});
  });
}

int32_t Vevuvez_Instancing_align_to_normals(Instancing* inst, const VectorArray* normals, float blend, float up_x,
                                            float up_y, float up_z) {
  return Edit(inst, [&](brim::Instancing* s) {
    return brim::Instancing_align_to_normals(s, Api_vec3(normals), blend, brim::Vec3{up_x, up_y, up_z});
  });
}

int32_t Vevuvez_Instancing_look_at(Instancing* inst, float target_x, float target_y, float target_z, float up_x,
                                   float up_y, float up_z) {
  return Edit(inst, [&](brim::Instancing* s) {
    // The target is a point and up a direction; both have the same type, so their order matters
    // and the compiler will not catch a swap.
    return brim::Instancing_look_at(s, brim::Vec3{target_x, target_y, target_z}, brim::Vec3{up_x, up_y, up_z});
  });
}

int32_t Vevuvez_Instancing_match_size(Instancing* inst, const MatchSizeOptions* options) {
  // Works on the handle and not through Edit, which would drop the hash before the outcome is
  // known.
  brim::InstancingHandle* h = brim::Api_inst(inst);
  if (!h) return 0;
  // The hash stays valid when the fit is refused: nothing changed.
  const int32_t ok = Api_try([&] {
    // The options are read in place through the cast, so the public and engine definitions of
    // MatchSizeOptions must keep the same layout.
    return brim::Instancing_match_size(&h->record, reinterpret_cast<const brim::MatchSizeOptions*>(options));
  });
  // Must follow a successful fit: with the flag left set, the hash of the old contents would still
  // count as valid for the changed set.
  if (ok) h->hash_valid = 0;
  return ok;
}

int32_t Vevuvez_Instancing_sort(Instancing* inst, int32_t mode, float dir_x, float dir_y, float dir_z, float point_x,
                                float point_y, float point_z, const Curves* curve, int32_t seed, int32_t reverse) {
  return Edit(inst, [&](brim::Instancing* s) {
    // curve is not tested, so modes that need no curve can be called with null. Only
    // sort_along_curve insists on one.
    return brim::Instancing_sort(s, mode, brim::Vec3{dir_x, dir_y, dir_z}, brim::Vec3{point_x, point_y, point_z}, CurvesOf(curve),
                                 seed, reverse);
  });
}

int32_t Vevuvez_Instancing_sort_along_curve(Instancing* inst, const Curves* curve, int32_t reverse) {
  // Refused ahead of Edit, so a missing curve leaves the cached hash alone.
  if (!inst || !curve) return 0;
  return Edit(inst, [&](brim::Instancing* s) { return brim::Instancing_sort_along_curve(s, CurvesOf(curve), reverse); });
}
