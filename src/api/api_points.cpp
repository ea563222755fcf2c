// Point-set handles, owned or borrowed views of an instance set's points.
// A view refuses what would change the count, since the viewed set's
// source indices would then no longer match it, and every edit through a
// view drops the viewed set's cached hash.
#include "api/api_instancing_frame.h"
#include "instancing/masks/instancing_masks.h"

using brim::Api_handle;
using brim::Api_points;
using brim::Api_points_count_locked;
using brim::Api_points_edit;
using brim::Api_points_handle;
using brim::Api_try;

namespace {

using Field = brim::VectorArray brim::PointsRecord::*;

// f points to a VectorArray member of PointsRecord, so one function serves positions, rotations,
// scales and normals. A handle without a record gives null.
VectorArray* CopyField(const Points* p, Field f) {
  const brim::PointsRecord* r = Api_points(p);
  return r ? brim::Api_copy_vectors(&(r->*f)) : nullptr;
}

// The tests come before Api_points_edit because fetching the record for editing counts as an edit,
// and a refused call must not cost a view its cached hash. The length of values is the count the
// set would end up with: a view of 10 points takes 10 values and refuses 12, while an owned set
// isn't held to its old count.
template <class Set>
int32_t SetArray(Points* p, const VectorArray* values, Set set) {
  const brim::VectorArray* v = brim::Api_vec3(values);
  if (!Api_points(p) || !v || Api_points_count_locked(p, brim::VectorArray_length(v))) return 0;
  brim::PointsRecord* r = Api_points_edit(p);
  return Api_try([&] { return set(r, v); });
}

// Taking the writable pointer counts as the edit, before a single value is written. Writes made
// later through a kept pointer aren't noticed here.
float* MutComponent(Points* p, int axis) { return brim::Api_positions_axis_mut(Api_points_edit(p), axis); }

// Reads through Api_points and not Api_points_edit, so looking at positions leaves a view's cached
// hash alone.
const float* Component(const Points* p, int axis) { return brim::Api_positions_axis(Api_points(p), axis); }

}  // namespace

Points* Vevuvez_Points_create(void) { return Api_handle(brim::PointsHandle_create()); }

void Vevuvez_release_points(Points* p) { brim::PointsHandle_release(Api_points_handle(p)); }

Points* Vevuvez_Points_copy(const Points* p) {
  const brim::PointsRecord* r = Api_points(p);
  if (!r) return nullptr;
  brim::PointsHandle* c = brim::PointsHandle_create();
  if (!c) return nullptr;
  // The points go into the new handle's own record even when p is a view, so the copy isn't tied
  // to the viewed set.
  if (!Api_try([&] { return brim::Points_copy(r, &c->own); })) {
    // A failed copy takes its new handle with it, so the caller never receives a partly filled
    // set.
    brim::PointsHandle_release(c);
    return nullptr;
  }
  return Api_handle(c);
}

// Hands out the record for writing, so the call counts as an edit even if the caller only reads.
void* Vevuvez_Points_native(Points* p) { return Api_points_edit(p); }

uint64_t Vevuvez_Points_count(const Points* p) { return Api_points(p) ? Api_points(p)->count : 0; }
// A handle without a record counts as empty, in line with the count of 0 above.
int32_t Vevuvez_Points_is_empty(const Points* p) { return !Api_points(p) || Api_points(p)->count == 0; }
uint64_t Vevuvez_Points_active_count(const Points* p) { return brim::Points_active_count(Api_points(p)); }

int32_t Vevuvez_Points_resize(Points* p, uint64_t n) {
  if (!Api_points(p) || Api_points_count_locked(p, n)) return 0;
  brim::PointsRecord* r = Api_points_edit(p);
  return Api_try([&] { return brim::Points_resize(r, n); });
}

void Vevuvez_Points_clear(Points* p) {
  // Tests borrowed itself instead of the count lock, so a view refuses to be cleared even when it
  // holds no points.
  if (!Api_points(p) || Api_points_handle(p)->borrowed) return;
  brim::Points_clear(Api_points_edit(p));
}

int32_t Vevuvez_Points_compact(Points* p) {
  const brim::PointsRecord* r = Api_points(p);
  // Compacting keeps the active points, so their number is the new count to test. A view of 10
  // points passes with all 10 active and is refused with 8.
  if (!r || Api_points_count_locked(p, brim::Points_active_count(r))) return 0;
  brim::PointsRecord* w = Api_points_edit(p);
  return Api_try([&] { return brim::Points_compact(w); });
}

int32_t Vevuvez_Points_validate(const Points* p) {
  const brim::PointsRecord* r = Api_points(p);
  return r ? Api_try([&] { return brim::Points_validate(r); }) : 0;
}

uint64_t Vevuvez_Points_hash(const Points* p) {
  const brim::PointsRecord* r = Api_points(p);
  try {
    // 0 is also the answer for a handle without a record and for a hash that threw, so callers
    // can't tell these cases apart.
    return r ? brim::Points_hash(r) : 0;
  } catch (...) {
    return 0;
  }
}

VectorArray* Vevuvez_Points_copy_positions(const Points* p) { return CopyField(p, &brim::PointsRecord::positions); }
VectorArray* Vevuvez_Points_copy_rotations(const Points* p) { return CopyField(p, &brim::PointsRecord::rotations); }
VectorArray* Vevuvez_Points_copy_scales(const Points* p) { return CopyField(p, &brim::PointsRecord::scales); }
VectorArray* Vevuvez_Points_copy_normals(const Points* p) { return CopyField(p, &brim::PointsRecord::normals); }

int32_t Vevuvez_Points_get_positions_xyz(const Points* p, float* out, uint64_t capacity) {
  const brim::PointsRecord* r = Api_points(p);
  return r && brim::VectorArray_write_xyz(&r->positions, out, capacity) ? 1 : 0;
}

int32_t Vevuvez_Points_set_positions(Points* p, const VectorArray* values) {
  return SetArray(p, values, brim::Points_set_positions);
}
int32_t Vevuvez_Points_set_rotations(Points* p, const VectorArray* values) {
  return SetArray(p, values, brim::Points_set_rotations);
}
int32_t Vevuvez_Points_set_scales(Points* p, const VectorArray* values) {
  return SetArray(p, values, brim::Points_set_scales);
}
int32_t Vevuvez_Points_set_normals(Points* p, const VectorArray* values) {
  return SetArray(p, values, brim::Points_set_normals);
}

int32_t Vevuvez_Points_set_positions_xyz(Points* p, const float* xyz, uint64_t n) {
  if (!Api_points(p) || Api_points_count_locked(p, n)) return 0;
  brim::PointsRecord* r = Api_points_edit(p);
  return Api_try([&] {
    // The whole set is resized before positions are read, so that its per-point data follow n:
    // with 4 points and n 6 it grows to 6 first. A view never gets this far with another count,
    // since the lock has refused it.
    if (n != r->count && !brim::Points_resize(r, n)) return 0;
    if (!brim::VectorArray_read_xyz(&r->positions, xyz, n)) return 0;
    // The values were read straight into the array, past Points_set_positions, so the record has
    // to be told that its positions changed.
    brim::Points_touch_positions(r);
    return 1;
  });
}

const float* Vevuvez_Points_positions_x(const Points* p) { return Component(p, 0); }
const float* Vevuvez_Points_positions_y(const Points* p) { return Component(p, 1); }
const float* Vevuvez_Points_positions_z(const Points* p) { return Component(p, 2); }
float* Vevuvez_Points_positions_x_mut(Points* p) { return MutComponent(p, 0); }
float* Vevuvez_Points_positions_y_mut(Points* p) { return MutComponent(p, 1); }
float* Vevuvez_Points_positions_z_mut(Points* p) { return MutComponent(p, 2); }

BitArray* Vevuvez_Points_copy_mask(const Points* p) {
  const brim::PointsRecord* r = Api_points(p);
  return r ? brim::Api_copy_bits(&r->enabled) : nullptr;
}

int32_t Vevuvez_Points_set_mask(Points* p, const BitArray* mask) {
  const brim::BitArray* m = brim::Api_bits(mask);
  // The mask's bit count plays the part that the array length has in SetArray: on a view it must
  // equal the number of points.
  if (!Api_points(p) || !m || Api_points_count_locked(p, m->bit_count)) return 0;
  brim::PointsRecord* r = Api_points_edit(p);
  return Api_try([&] { return brim::Points_set_mask(r, m); });
}
