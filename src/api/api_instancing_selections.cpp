// Rule selections and rule masks of instance sets.
#include "api/api_instancing_frame.h"
#include "instancing/selections/instancing_selections.h"

using brim::Api_select;
using brim::Api_set;
using brim::Api_set_edit;
using brim::Api_try;
using brim::Api_vec3;

// The selections in this file share one pattern: inst stays const, the result is a separate array,
// and the rule's parameters are forwarded without checks. The up vector comes as three floats and
// is packed just for the engine call, without being normalised here.
IntArray* Vevuvez_Instancing_select_by_height(const Instancing* inst, float low, float high, float up_x,
                                              float up_y, float up_z, int32_t invert) {
  return Api_select(inst, [&](const brim::Instancing* s, brim::IntArray* out) {
    // low and high are not put in order here, so a reversed pair reaches the engine reversed.
    return brim::Instancing_select_by_height(s, low, high, brim::Vec3{up_x, up_y, up_z}, invert, out);
  });
}

IntArray* Vevuvez_Instancing_select_by_direction(const Instancing* inst, float dir_x, float dir_y, float dir_z,
                                                 float angle, float exclusion_angle, float exclusion_x,
                                                 float exclusion_y, float exclusion_z, const VectorArray* normals,
                                                 int32_t invert) {
  return Api_select(inst, [&](const brim::Instancing* s, brim::IntArray* out) {
    // Two directions are packed from six floats of one type; keep each triple together, as a
    // mix-up would still compile.
    return brim::Instancing_select_by_direction(s, brim::Vec3{dir_x, dir_y, dir_z}, angle, exclusion_angle,
                                                brim::Vec3{exclusion_x, exclusion_y, exclusion_z},
                                                Api_vec3(normals), invert, out);
  });
}

IntArray* Vevuvez_Instancing_select_by_slope(const Instancing* inst, const VectorArray* normals, float angle,
                                             float up_x, float up_y, float up_z, int32_t invert) {
  return Api_select(inst, [&](const brim::Instancing* s, brim::IntArray* out) {
    // Here normals come before the angle, while select_by_direction takes them after its exclusion
    // vector.
    return brim::Instancing_select_by_slope(s, Api_vec3(normals), angle, brim::Vec3{up_x, up_y, up_z}, invert, out);
  });
}

IntArray* Vevuvez_Instancing_select_by_scale(const Instancing* inst, float a, float b, int32_t invert) {
  return Api_select(inst, [&](const brim::Instancing* s, brim::IntArray* out) {
    // The two bounds are forwarded in the caller's order, with no swap.
    return brim::Instancing_select_by_scale(s, a, b, invert, out);
  });
}

IntArray* Vevuvez_Instancing_select_by_index_range(const Instancing* inst, int32_t start, int32_t end,
                                                   int32_t invert) {
  return Api_select(inst, [&](const brim::Instancing* s, brim::IntArray* out) {
    // start and end are signed and not clamped to the point count, so negative or overlong ranges
    // arrive in the engine as given.
    return brim::Instancing_select_by_index_range(s, start, end, invert, out);
  });
}

IntArray* Vevuvez_Instancing_select_every_nth(const Instancing* inst, int32_t n, int32_t offset, int32_t skip_mode) {
  return Api_select(inst, [&](const brim::Instancing* s, brim::IntArray* out) {
    // skip_mode stands where most neighbours have invert, and it is passed on as its own
    // parameter. n and offset keep their sign.
    return brim::Instancing_select_every_nth(s, n, offset, skip_mode, out);
  });
}

IntArray* Vevuvez_Instancing_select_by_source_index(const Instancing* inst, int32_t source, int32_t invert) {
  return Api_select(inst, [&](const brim::Instancing* s, brim::IntArray* out) {
    return brim::Instancing_select_by_source_index(s, source, invert, out);
  });
}

IntArray* Vevuvez_Instancing_select_enabled(const Instancing* inst, int32_t invert) {
  return Api_select(inst, [&](const brim::Instancing* s, brim::IntArray* out) {
    // Reads the enabled state without changing it, so inst can stay const.
    return brim::Instancing_select_enabled(s, invert, out);
  });
}

IntArray* Vevuvez_Instancing_select_random(const Instancing* inst, float a, float b, int32_t seed) {
  return Api_select(inst, [&](const brim::Instancing* s, brim::IntArray* out) {
    // There is no invert here, and the seed is the caller's, not drawn from a clock or global
    // state in this function.
    return brim::Instancing_select_random(s, a, b, seed, out);
  });
}

int32_t Vevuvez_Instancing_mask_by_height(Instancing* inst, float low, float high, float up_x, float up_y,
                                          float up_z, int32_t invert) {
  // From here on the rules write to the set's own mask, so they use the editing route: the cached
  // hash goes first, and the return is a status, not an array.
  brim::Instancing* s = Api_set_edit(inst);
  if (!s) return 0;
  return Api_try([&] { return brim::Instancing_mask_by_height(s, low, high, brim::Vec3{up_x, up_y, up_z}, invert); });
}

int32_t Vevuvez_Instancing_mask_random_remove(Instancing* inst, float fraction, int32_t seed) {
  brim::Instancing* s = Api_set_edit(inst);
  if (!s) return 0;
  // Returns the engine's status, not the number of instances affected.
  return Api_try([&] { return brim::Instancing_mask_random_remove(s, fraction, seed); });
}
