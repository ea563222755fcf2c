// Instance-set handles: lifecycle, size, validation, hashes, the
// per-instance arrays and the set-wide box.
#include <cstring>
#include <type_traits>

#include "api/api_instancing_frame.h"
#include "instancing/bounds/instancing_bounds.h"

using brim::Api_handle;
using brim::Api_inst;
using brim::Api_set;
using brim::Api_set_edit;
using brim::Api_try;

namespace {

static_assert(sizeof(Vec3) == sizeof(brim::Vec3) && std::is_trivially_copyable_v<Vec3>);

// Copies by component, so the result does not depend on the two Vec3 types sharing a layout.
Vec3 Out(brim::Vec3 v) { return Vec3{v.x, v.y, v.z}; }

using Field = brim::VectorArray brim::PointsRecord::*;
// Pointers to members let one helper serve all four arrays. The setters also compare against
// kPositions to know when positions changed.
constexpr Field kPositions = &brim::PointsRecord::positions;
constexpr Field kRotations = &brim::PointsRecord::rotations;
constexpr Field kScales = &brim::PointsRecord::scales;
constexpr Field kNormals = &brim::PointsRecord::normals;

// Gives a new handle with its own copy, or null for a null set. It goes through Api_set, so the
// cached hash stays valid.
VectorArray* CopyField(const Instancing* h, Field f) {
  const brim::Instancing* s = Api_set(h);
  return s ? brim::Api_copy_vectors(&(s->points.*f)) : nullptr;
}

int32_t GetXyz(const Instancing* h, Field f, float* out, uint64_t capacity) {
  const brim::Instancing* s = Api_set(h);
  return s && brim::VectorArray_write_xyz(&(s->points.*f), out, capacity) ? 1 : 0;
}

// The copy goes into a fresh array that replaces the field only once it is
// whole; a count change comes first and stays.
int32_t SetField(Instancing* h, Field f, const VectorArray* values) {
  // The cached hash is dropped before the values are checked, so even a refused call leaves it
  // marked stale.
  brim::Instancing* s = Api_set_edit(h);
  const brim::VectorArray* v = brim::Api_vec3(values);
  if (!s || !v) return 0;
  return Api_try([&] {
    const uint64_t n = brim::VectorArray_length(v);
    // A set of 10 given 12 values is resized to 12 first; with equal counts the resize is skipped.
    if (n != s->points.count && !brim::Instancing_resize(s, n)) return 0;
    brim::VectorArray fresh;
    brim::VectorArray_init(&fresh);
    if (!brim::VectorArray_copy(v, &fresh)) {
      // A failed copy may have filled part of the array, so it is freed here while the field still
      // holds its old values.
      brim::VectorArray_free(&fresh);
      return 0;
    }
    brim::VectorArray_free(&(s->points.*f));
    // A plain struct assignment hands the buffers over. fresh must not be freed afterwards, or the
    // field would point at freed memory.
    s->points.*f = fresh;
    if (f == kPositions) brim::Points_touch_positions(&s->points);
    return 1;
  });
}

// Here n counts instances, not floats: 4 instances are n = 4 with 12 floats behind xyz. The values
// are read straight into the field, without the fresh array that SetField uses.
int32_t SetXyz(Instancing* h, Field f, const float* xyz, uint64_t n) {
  brim::Instancing* s = Api_set_edit(h);
  if (!s) return 0;
  return Api_try([&] {
    if (n != s->points.count && !brim::Instancing_resize(s, n)) return 0;
    if (!brim::VectorArray_read_xyz(&(s->points.*f), xyz, n)) return 0;
    if (f == kPositions) brim::Points_touch_positions(&s->points);
    return 1;
  });
}

// The hash is dropped and the positions are marked when the pointer is handed out, not when it is
// written through. A caller that keeps the pointer past a later hash call must ask for it again
// before writing more.
float* MutComponent(Instancing* h, int axis) {
  brim::Instancing* s = Api_set_edit(h);
  return brim::Api_positions_axis_mut(s ? &s->points : nullptr, axis);
}

const float* Component(const Instancing* h, int axis) {
  const brim::Instancing* s = Api_set(h);
  return brim::Api_positions_axis(s ? &s->points : nullptr, axis);
}

brim::Bounds SetBounds(const Instancing* h) {
  try {
    return brim::Instancing_bounds(Api_set(h));
  } catch (...) {
    // A throw is reported as the empty box, which Extent turns into zero size.
    return brim::Bounds_empty();
  }
}

// The box's size per axis; zero for an invalid box.
brim::Vec3 Extent(const brim::Bounds& b) {
  // Without this test an empty box would give max - min = -inf - +inf = -inf on each axis, and the
  // area and volume would be meaningless.
  if (!brim::Bounds_is_valid(b)) return {0.0f, 0.0f, 0.0f};
  return brim::Vec3_sub(b.max, b.min);
}

}  // namespace

Instancing* Vevuvez_Instancing_create(void) { return Api_handle(brim::CApi_new_instancing()); }

// Ends the life of a handle from the create and copy calls; pointers into its arrays must not be
// used afterwards.
void Vevuvez_release_instancing(Instancing* inst) { brim::InstancingHandle_release(Api_inst(inst)); }

Instancing* Vevuvez_Instancing_copy(const Instancing* inst) {
  try {
    return Api_handle(brim::InstancingHandle_copy(Api_inst(inst)));
  } catch (...) {
    return nullptr;
  }
}

void* Vevuvez_Instancing_native(Instancing* inst) {
  // Called only for its side effect. The caller may change the set through the returned pointer
  // unseen, so the hash is dropped beforehand.
  Api_set_edit(inst);
  return inst;
}

Points* Vevuvez_Instancing_points(Instancing* inst) {
  brim::Instancing* s = Api_set_edit(inst);
  // The points handle is a view on this set's record, not a copy, so it must not be used once the
  // set is released.
  return s ? Api_handle(brim::PointsHandle_view(s)) : nullptr;
}

// A null handle counts as 0 instances and, in the next call, as empty.
uint64_t Vevuvez_Instancing_count(const Instancing* inst) { return inst ? Api_set(inst)->points.count : 0; }
int32_t Vevuvez_Instancing_is_empty(const Instancing* inst) { return !inst || Api_set(inst)->points.count == 0; }
uint64_t Vevuvez_Instancing_active_count(const Instancing* inst) {
  return inst ? brim::Points_active_count(&Api_set(inst)->points) : 0;
}

int32_t Vevuvez_Instancing_resize(Instancing* inst, uint64_t n) {
  brim::Instancing* s = Api_set_edit(inst);
  return s ? Api_try([&] { return brim::Instancing_resize(s, n); }) : 0;
}

void Vevuvez_Instancing_clear(Instancing* inst) { brim::Instancing_clear(Api_set_edit(inst)); }

int32_t Vevuvez_Instancing_compact(Instancing* inst) {
  brim::Instancing* s = Api_set_edit(inst);
  return s ? Api_try([&] { return brim::Instancing_compact(s); }) : 0;
}

int32_t Vevuvez_Instancing_validate(const Instancing* inst) {
  // A result of 0 also covers a null handle and a throw, so it does not by itself prove that the
  // set's data is bad.
  return inst ? Api_try([&] { return brim::Instancing_validate(Api_set(inst)); }) : 0;
}

// Takes a handle that is not const because the cached hash lives in the handle, beside the record.
// A failure gives 0.
uint64_t Vevuvez_Instancing_hash(Instancing* inst) {
  try {
    return brim::InstancingHandle_hash(Api_inst(inst));
  } catch (...) {
    return 0;
  }
}

// Works from the record alone, so it neither uses nor changes the cached hash in the handle.
uint64_t Vevuvez_Instancing_content_signature(const Instancing* inst) {
  try {
    return inst ? brim::Instancing_content_signature(Api_set(inst)) : 0;
  } catch (...) {
    return 0;
  }
}

VectorArray* Vevuvez_Instancing_copy_positions(const Instancing* inst) { return CopyField(inst, kPositions); }
VectorArray* Vevuvez_Instancing_copy_rotations(const Instancing* inst) { return CopyField(inst, kRotations); }
VectorArray* Vevuvez_Instancing_copy_scales(const Instancing* inst) { return CopyField(inst, kScales); }
VectorArray* Vevuvez_Instancing_copy_normals(const Instancing* inst) { return CopyField(inst, kNormals); }
// These four do the same as the copy_ forms above. The result is a copy, so editing it leaves the
// set as it was; a setter has to write it back.
VectorArray* Vevuvez_Instancing_positions(const Instancing* inst) { return CopyField(inst, kPositions); }
VectorArray* Vevuvez_Instancing_rotations(const Instancing* inst) { return CopyField(inst, kRotations); }
VectorArray* Vevuvez_Instancing_scales(const Instancing* inst) { return CopyField(inst, kScales); }
VectorArray* Vevuvez_Instancing_normals(const Instancing* inst) { return CopyField(inst, kNormals); }

int32_t Vevuvez_Instancing_get_positions_xyz(const Instancing* inst, float* out, uint64_t capacity) {
  return GetXyz(inst, kPositions, out, capacity);
}
int32_t Vevuvez_Instancing_get_rotations_xyz(const Instancing* inst, float* out, uint64_t capacity) {
  return GetXyz(inst, kRotations, out, capacity);
}
int32_t Vevuvez_Instancing_get_scales_xyz(const Instancing* inst, float* out, uint64_t capacity) {
  return GetXyz(inst, kScales, out, capacity);
}
int32_t Vevuvez_Instancing_get_normals_xyz(const Instancing* inst, float* out, uint64_t capacity) {
  return GetXyz(inst, kNormals, out, capacity);
}

int32_t Vevuvez_Instancing_set_positions(Instancing* inst, const VectorArray* values) {
  return SetField(inst, kPositions, values);
}
// Values of another length resize the whole set, not just the rotations. The same goes for every
// setter here.
int32_t Vevuvez_Instancing_set_rotations(Instancing* inst, const VectorArray* values) {
  return SetField(inst, kRotations, values);
}
int32_t Vevuvez_Instancing_set_scales(Instancing* inst, const VectorArray* values) {
  return SetField(inst, kScales, values);
}
int32_t Vevuvez_Instancing_set_normals(Instancing* inst, const VectorArray* values) {
  return SetField(inst, kNormals, values);
}

int32_t Vevuvez_Instancing_set_positions_xyz(Instancing* inst, const float* xyz, uint64_t n) {
  return SetXyz(inst, kPositions, xyz, n);
}
int32_t Vevuvez_Instancing_set_rotations_xyz(Instancing* inst, const float* xyz, uint64_t n) {
  return SetXyz(inst, kRotations, xyz, n);
}
int32_t Vevuvez_Instancing_set_scales_xyz(Instancing* inst, const float* xyz, uint64_t n) {
  return SetXyz(inst, kScales, xyz, n);
}
int32_t Vevuvez_Instancing_set_normals_xyz(Instancing* inst, const float* xyz, uint64_t n) {
  return SetXyz(inst, kNormals, xyz, n);
}

// The pointer leads into the set's own storage. Setting the positions replaces that array and a
// resize may move it, so fetch the pointer again after either.
const float* Vevuvez_Instancing_positions_x(const Instancing* inst) { return Component(inst, 0); }
const float* Vevuvez_Instancing_positions_y(const Instancing* inst) { return Component(inst, 1); }
const float* Vevuvez_Instancing_positions_z(const Instancing* inst) { return Component(inst, 2); }
float* Vevuvez_Instancing_positions_x_mut(Instancing* inst) { return MutComponent(inst, 0); }
float* Vevuvez_Instancing_positions_y_mut(Instancing* inst) { return MutComponent(inst, 1); }
float* Vevuvez_Instancing_positions_z_mut(Instancing* inst) { return MutComponent(inst, 2); }

int32_t Vevuvez_Instancing_placement_ids(const Instancing* inst, uint64_t* out, uint64_t capacity) {
  const brim::Instancing* s = Api_set(inst);
  if (!s || !out) return 0;
  const brim::U64Array& ids = s->points.placement_ids;
  const uint64_t n = s->points.count;
  // Capacity counts ids, not bytes: 5 instances with a capacity of 4 give 0 and nothing is
  // written. An id array without storage also gives 0, even when the set is empty.
  if (capacity < n || !ids.data || ids.count != n) return 0;
  std::memcpy(out, ids.data, n * sizeof(uint64_t));
  return 1;
}

// Zeros stand for a null handle only. If the box cannot be computed, this gives the empty box's
// corner, which is infinite.
Vec3 Vevuvez_Instancing_min(const Instancing* inst) { return inst ? Out(SetBounds(inst).min) : Vec3{0, 0, 0}; }
Vec3 Vevuvez_Instancing_max(const Instancing* inst) { return inst ? Out(SetBounds(inst).max) : Vec3{0, 0, 0}; }

Vec3 Vevuvez_Instancing_center(const Instancing* inst) {
  if (!inst) return Vec3{0, 0, 0};
  // An empty box gives +inf + -inf, so NaN.
  const brim::Bounds b = SetBounds(inst);
  // The midpoint per axis: from 2 to 6 it is (2 + 6) * 0.5 = 4.
  return Out(brim::Vec3_scale(brim::Vec3_add(b.min, b.max), 0.5f));
}

// Unlike the centre, the extent is checked for validity, so an empty box gives zeros and not NaN.
Vec3 Vevuvez_Instancing_extent(const Instancing* inst) { return inst ? Out(Extent(SetBounds(inst))) : Vec3{0, 0, 0}; }

float Vevuvez_Instancing_area(const Instancing* inst) {
  if (!inst) return 0.0f;
  const brim::Vec3 d = Extent(SetBounds(inst));
  // The surface of the box, two of each face: sides 1, 2 and 3 give 2 * (2 + 6 + 3) = 22.
  return 2.0f * (d.x * d.y + d.y * d.z + d.z * d.x);
}

float Vevuvez_Instancing_volume(const Instancing* inst) {
  if (!inst) return 0.0f;
  const brim::Vec3 d = Extent(SetBounds(inst));
  // A box that is flat along one axis has volume 0, though its area need not be 0.
  return d.x * d.y * d.z;
}
