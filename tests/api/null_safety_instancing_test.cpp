// NULL handles, NULL arguments beside live handles, and a point-set handle
// whose record is null, to the instance-set and point-set exports.
#include <cmath>
#include <cstring>

#include "api/null_safety.h"
#include "api/null_safety_live.h"
#include "api/shapeforge.h"
#include "instancing/frame/instancing_frame.h"

namespace {

// 1 when a vector result is the zero vector.
int64_t Zero(Vec3 v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

// Returns one two-instance set, built on the first call and handed back unchanged as a pointer
// after that. It is a function and not a namespace-scope object so that no library call runs
// during static initialisation, when objects in other source files may not exist yet. The unnamed
// namespace makes the set private to this file, apart from the one NullSafety_live_instancing
// shares through its header. Rows here do share it, though, so each must give its expected value
// whatever ran before: gtest can filter rows or shuffle them.
Instancing* Live() {
  // The lambda is called on the spot, which lets several statements initialise one static. The
  // language runs that initialiser once, even if two threads arrive together, so every caller sees
  // the same finished set and not one that has been created but not yet resized.
  static Instancing* s = [] {
    // The rows that use this handle need it to be non-null. Their point is that only the other
    // argument is NULL; with NULL here as well, Vevuvez_Instancing_append(Live(), nullptr) would
    // be the same call as the plain append row near the top of the table.
    Instancing* h = Vevuvez_Instancing_create();
    // A size of 2 gives the calls something to act on, so an expected 0 is about the NULL argument
    // and not about an empty set. It also fits the capacities the rows pass: two instances with
    // three components each make 6 floats, and the rows with a NULL output buffer pass 9. Since 9
    // is above both 2 and 6, a buffer that is too small cannot be the reason for a 0. Keep those
    // capacities above three times this size if it grows.
    Vevuvez_Instancing_resize(h, 2);
    return h;
  }();
  // The set is meant to last until the process ends. A row must not pass it to
  // Vevuvez_release_instancing, because the static would keep the old pointer and later rows,
  // LiveView() included, would go on using it.
  return s;
}

// A point-set handle with no record behind it behaves like NULL.
Points* HollowPoints() {
  // The empty braces value-initialise the handle, which leaves its record null while the handle
  // itself has a real address. That is the case a plain test for a NULL handle lets through: the
  // export has to look at the record as well before it reads any points. The object has static
  // storage, so its address stays valid for every row, and nothing may free it; this is why the
  // null_record rows cover the Points exports without a release row among them.
  static brim::PointsHandle hollow{};
  // The cast changes only the pointer's type, not what it points at. It relies on the exports
  // taking a Points* to be the address of a brim::PointsHandle, which is why this test includes
  // the internal frame header beside the public one. The compiler does not check that link: if
  // Points came to stand for another type, this line would still build and the rows would hand
  // over an object of the wrong layout.
  return reinterpret_cast<Points*>(&hollow);
}

// One triangle: a surface the scatter could sample.
Geometry* LiveTriangle() { return NullSafety_live_triangle(); }

// Gives the Points rows a handle that does have a record, the counterpart of HollowPoints(). Three
// rows use it, each with a single NULL: the output buffer of get_positions_xyz, the values of
// set_positions and the mask of set_mask. With the hollow handle, those same calls could return 0
// because of the missing record and would say nothing about the NULL argument.
Points* LiveView() {
  // Calling Live() inside the initialiser fixes the order: the two-instance set is complete before
  // its points are asked for, whichever row runs first. The handle is fetched once, so the rows
  // share it as they share the set, and a change made through it could be seen by later rows.
  static Points* v = Vevuvez_Instancing_points(Live());
  // As with Live(), the pointer is kept for the whole run, so no row may pass it to
  // Vevuvez_release_points.
  return v;
}

// A row is a name, a lambda that makes the call and returns an int64_t, and the value expected.
// The usual answer is 0, but not everywhere. The is_empty rows expect 1, since a missing set
// counts as empty. The min, max, center and extent rows also expect 1, because Zero() turns a zero
// vector into 1. source_index_at expects -1, which cannot be confused with the first index.
// Exports without a result, such as clear and release, use the comma operator to yield 0 after the
// call, so those rows check only that it returns.
const NullSafetyRow kInstancingRows[] = {
    {"Vevuvez_release_instancing", [] { return Vevuvez_release_instancing(nullptr), int64_t{0}; }, 0},
    {"Vevuvez_Instancing_copy", [] { return NullSafety_value(Vevuvez_Instancing_copy(nullptr)); }, 0},
    {"Vevuvez_Instancing_native", [] { return NullSafety_value(Vevuvez_Instancing_native(nullptr)); }, 0},
    {"Vevuvez_Instancing_points", [] { return NullSafety_value(Vevuvez_Instancing_points(nullptr)); }, 0},
    {"Vevuvez_release_points", [] { return Vevuvez_release_points(nullptr), int64_t{0}; }, 0},
    {"Vevuvez_Points_copy", [] { return NullSafety_value(Vevuvez_Points_copy(nullptr)); }, 0},
    {"Vevuvez_Points_native", [] { return NullSafety_value(Vevuvez_Points_native(nullptr)); }, 0},
    {"Vevuvez_Instancing_count", [] { return NullSafety_value(Vevuvez_Instancing_count(nullptr)); }, 0},
    {"Vevuvez_Points_count", [] { return NullSafety_value(Vevuvez_Points_count(nullptr)); }, 0},
    {"Vevuvez_Instancing_is_empty", [] { return NullSafety_value(Vevuvez_Instancing_is_empty(nullptr)); }, 1},
    {"Vevuvez_Points_is_empty", [] { return NullSafety_value(Vevuvez_Points_is_empty(nullptr)); }, 1},
    {"Vevuvez_Instancing_active_count", [] { return NullSafety_value(Vevuvez_Instancing_active_count(nullptr)); }, 0},
    {"Vevuvez_Points_active_count", [] { return NullSafety_value(Vevuvez_Points_active_count(nullptr)); }, 0},
    {"Vevuvez_Instancing_resize", [] { return NullSafety_value(Vevuvez_Instancing_resize(nullptr, 1)); }, 0},
    {"Vevuvez_Points_resize", [] { return NullSafety_value(Vevuvez_Points_resize(nullptr, 1)); }, 0},
    {"Vevuvez_Instancing_clear", [] { return Vevuvez_Instancing_clear(nullptr), int64_t{0}; }, 0},
    {"Vevuvez_Points_clear", [] { return Vevuvez_Points_clear(nullptr), int64_t{0}; }, 0},
    {"Vevuvez_Instancing_compact", [] { return NullSafety_value(Vevuvez_Instancing_compact(nullptr)); }, 0},
    {"Vevuvez_Points_compact", [] { return NullSafety_value(Vevuvez_Points_compact(nullptr)); }, 0},
    {"Vevuvez_Instancing_validate", [] { return NullSafety_value(Vevuvez_Instancing_validate(nullptr)); }, 0},
    {"Vevuvez_Points_validate", [] { return NullSafety_value(Vevuvez_Points_validate(nullptr)); }, 0},
    {"Vevuvez_Instancing_hash", [] { return NullSafety_value(Vevuvez_Instancing_hash(nullptr)); }, 0},
    {"Vevuvez_Points_hash", [] { return NullSafety_value(Vevuvez_Points_hash(nullptr)); }, 0},
    {"Vevuvez_Instancing_content_signature", [] { return NullSafety_value(Vevuvez_Instancing_content_signature(nullptr)); }, 0},
    {"Vevuvez_Instancing_copy_positions", [] { return NullSafety_value(Vevuvez_Instancing_copy_positions(nullptr)); }, 0},
    {"Vevuvez_Instancing_copy_rotations", [] { return NullSafety_value(Vevuvez_Instancing_copy_rotations(nullptr)); }, 0},
    {"Vevuvez_Instancing_copy_scales", [] { return NullSafety_value(Vevuvez_Instancing_copy_scales(nullptr)); }, 0},
    {"Vevuvez_Instancing_copy_normals", [] { return NullSafety_value(Vevuvez_Instancing_copy_normals(nullptr)); }, 0},
    {"Vevuvez_Instancing_positions", [] { return NullSafety_value(Vevuvez_Instancing_positions(nullptr)); }, 0},
    {"Vevuvez_Instancing_rotations", [] { return NullSafety_value(Vevuvez_Instancing_rotations(nullptr)); }, 0},
    {"Vevuvez_Instancing_scales", [] { return NullSafety_value(Vevuvez_Instancing_scales(nullptr)); }, 0},
    {"Vevuvez_Instancing_normals", [] { return NullSafety_value(Vevuvez_Instancing_normals(nullptr)); }, 0},
    {"Vevuvez_Points_copy_positions", [] { return NullSafety_value(Vevuvez_Points_copy_positions(nullptr)); }, 0},
    {"Vevuvez_Points_copy_rotations", [] { return NullSafety_value(Vevuvez_Points_copy_rotations(nullptr)); }, 0},
    {"Vevuvez_Points_copy_scales", [] { return NullSafety_value(Vevuvez_Points_copy_scales(nullptr)); }, 0},
    {"Vevuvez_Points_copy_normals", [] { return NullSafety_value(Vevuvez_Points_copy_normals(nullptr)); }, 0},
    {"Vevuvez_Instancing_get_positions_xyz", [] { return NullSafety_value(Vevuvez_Instancing_get_positions_xyz(nullptr, nullptr, 1)); }, 0},
    {"Vevuvez_Instancing_get_rotations_xyz", [] { return NullSafety_value(Vevuvez_Instancing_get_rotations_xyz(nullptr, nullptr, 1)); }, 0},
    {"Vevuvez_Instancing_get_scales_xyz", [] { return NullSafety_value(Vevuvez_Instancing_get_scales_xyz(nullptr, nullptr, 1)); }, 0},
    {"Vevuvez_Instancing_get_normals_xyz", [] { return NullSafety_value(Vevuvez_Instancing_get_normals_xyz(nullptr, nullptr, 1)); }, 0},
    {"Vevuvez_Points_get_positions_xyz", [] { return NullSafety_value(Vevuvez_Points_get_positions_xyz(nullptr, nullptr, 1)); }, 0},
    {"Vevuvez_Instancing_set_positions", [] { return NullSafety_value(Vevuvez_Instancing_set_positions(nullptr, nullptr)); }, 0},
    {"Vevuvez_Instancing_set_rotations", [] { return NullSafety_value(Vevuvez_Instancing_set_rotations(nullptr, nullptr)); }, 0},
    {"Vevuvez_Instancing_set_scales", [] { return NullSafety_value(Vevuvez_Instancing_set_scales(nullptr, nullptr)); }, 0},
    {"Vevuvez_Instancing_set_normals", [] { return NullSafety_value(Vevuvez_Instancing_set_normals(nullptr, nullptr)); }, 0},
    {"Vevuvez_Instancing_set_positions_xyz", [] { return NullSafety_value(Vevuvez_Instancing_set_positions_xyz(nullptr, nullptr, 1)); }, 0},
    {"Vevuvez_Instancing_set_rotations_xyz", [] { return NullSafety_value(Vevuvez_Instancing_set_rotations_xyz(nullptr, nullptr, 1)); }, 0},
    {"Vevuvez_Instancing_set_scales_xyz", [] { return NullSafety_value(Vevuvez_Instancing_set_scales_xyz(nullptr, nullptr, 1)); }, 0},
    {"Vevuvez_Instancing_set_normals_xyz", [] { return NullSafety_value(Vevuvez_Instancing_set_normals_xyz(nullptr, nullptr, 1)); }, 0},
    {"Vevuvez_Points_set_positions", [] { return NullSafety_value(Vevuvez_Points_set_positions(nullptr, nullptr)); }, 0},
    {"Vevuvez_Points_set_rotations", [] { return NullSafety_value(Vevuvez_Points_set_rotations(nullptr, nullptr)); }, 0},
    {"Vevuvez_Points_set_scales", [] { return NullSafety_value(Vevuvez_Points_set_scales(nullptr, nullptr)); }, 0},
    {"Vevuvez_Points_set_normals", [] { return NullSafety_value(Vevuvez_Points_set_normals(nullptr, nullptr)); }, 0},
    {"Vevuvez_Points_set_positions_xyz", [] { return NullSafety_value(Vevuvez_Points_set_positions_xyz(nullptr, nullptr, 1)); }, 0},
    {"Vevuvez_Instancing_positions_x", [] { return NullSafety_value(Vevuvez_Instancing_positions_x(nullptr)); }, 0},
    {"Vevuvez_Instancing_positions_y", [] { return NullSafety_value(Vevuvez_Instancing_positions_y(nullptr)); }, 0},
    {"Vevuvez_Instancing_positions_z", [] { return NullSafety_value(Vevuvez_Instancing_positions_z(nullptr)); }, 0},
    {"Vevuvez_Instancing_positions_x_mut", [] { return NullSafety_value(Vevuvez_Instancing_positions_x_mut(nullptr)); }, 0},
    {"Vevuvez_Instancing_positions_y_mut", [] { return NullSafety_value(Vevuvez_Instancing_positions_y_mut(nullptr)); }, 0},
    {"Vevuvez_Instancing_positions_z_mut", [] { return NullSafety_value(Vevuvez_Instancing_positions_z_mut(nullptr)); }, 0},
    {"Vevuvez_Points_positions_x", [] { return NullSafety_value(Vevuvez_Points_positions_x(nullptr)); }, 0},
    {"Vevuvez_Points_positions_y", [] { return NullSafety_value(Vevuvez_Points_positions_y(nullptr)); }, 0},
    {"Vevuvez_Points_positions_z", [] { return NullSafety_value(Vevuvez_Points_positions_z(nullptr)); }, 0},
    {"Vevuvez_Points_positions_x_mut", [] { return NullSafety_value(Vevuvez_Points_positions_x_mut(nullptr)); }, 0},
    {"Vevuvez_Points_positions_y_mut", [] { return NullSafety_value(Vevuvez_Points_positions_y_mut(nullptr)); }, 0},
    {"Vevuvez_Points_positions_z_mut", [] { return NullSafety_value(Vevuvez_Points_positions_z_mut(nullptr)); }, 0},
    {"Vevuvez_Instancing_placement_ids", [] { return NullSafety_value(Vevuvez_Instancing_placement_ids(nullptr, nullptr, 1)); }, 0},
    {"Vevuvez_Instancing_min", [] { return Zero(Vevuvez_Instancing_min(nullptr)); }, 1},
    {"Vevuvez_Instancing_max", [] { return Zero(Vevuvez_Instancing_max(nullptr)); }, 1},
    {"Vevuvez_Instancing_center", [] { return Zero(Vevuvez_Instancing_center(nullptr)); }, 1},
    {"Vevuvez_Instancing_extent", [] { return Zero(Vevuvez_Instancing_extent(nullptr)); }, 1},
    {"Vevuvez_Instancing_area", [] { return NullSafety_value(Vevuvez_Instancing_area(nullptr)); }, 0},
    {"Vevuvez_Instancing_volume", [] { return NullSafety_value(Vevuvez_Instancing_volume(nullptr)); }, 0},
    {"Vevuvez_Instancing_enable_all", [] { return NullSafety_value(Vevuvez_Instancing_enable_all(nullptr)); }, 0},
    {"Vevuvez_Instancing_mask", [] { return NullSafety_value(Vevuvez_Instancing_mask(nullptr)); }, 0},
    {"Vevuvez_Instancing_copy_mask", [] { return NullSafety_value(Vevuvez_Instancing_copy_mask(nullptr)); }, 0},
    {"Vevuvez_Points_copy_mask", [] { return NullSafety_value(Vevuvez_Points_copy_mask(nullptr)); }, 0},
    {"Vevuvez_Instancing_set_mask", [] { return NullSafety_value(Vevuvez_Instancing_set_mask(nullptr, nullptr)); }, 0},
    {"Vevuvez_Points_set_mask", [] { return NullSafety_value(Vevuvez_Points_set_mask(nullptr, nullptr)); }, 0},
    {"Vevuvez_Instancing_combine_masks", [] { return NullSafety_value(Vevuvez_Instancing_combine_masks(nullptr, nullptr, 1, 1)); }, 0},
    {"Vevuvez_Instancing_disable_masked", [] { return NullSafety_value(Vevuvez_Instancing_disable_masked(nullptr, nullptr, 1)); }, 0},
    {"Vevuvez_Instancing_delete_masked", [] { return NullSafety_value(Vevuvez_Instancing_delete_masked(nullptr, nullptr, 1)); }, 0},
    {"Vevuvez_Instancing_set_positions_masked", [] { return NullSafety_value(Vevuvez_Instancing_set_positions_masked(nullptr, nullptr, nullptr)); }, 0},
    {"Vevuvez_Instancing_set_rotations_masked", [] { return NullSafety_value(Vevuvez_Instancing_set_rotations_masked(nullptr, nullptr, nullptr)); }, 0},
    {"Vevuvez_Instancing_set_scales_masked", [] { return NullSafety_value(Vevuvez_Instancing_set_scales_masked(nullptr, nullptr, nullptr)); }, 0},
    {"Vevuvez_Instancing_set_normals_masked", [] { return NullSafety_value(Vevuvez_Instancing_set_normals_masked(nullptr, nullptr, nullptr)); }, 0},
    {"Vevuvez_Instancing_set_source_index_masked", [] { return NullSafety_value(Vevuvez_Instancing_set_source_index_masked(nullptr, 1, nullptr)); }, 0},
    {"Vevuvez_Instancing_append", [] { return NullSafety_value(Vevuvez_Instancing_append(nullptr, nullptr)); }, 0},
    {"Vevuvez_Instancing_set_objects", [] { return NullSafety_value(Vevuvez_Instancing_set_objects(nullptr, nullptr, 1)); }, 0},
    {"Vevuvez_Instancing_assign_sources_weighted", [] { return NullSafety_value(Vevuvez_Instancing_assign_sources_weighted(nullptr, nullptr, 1, nullptr, 1)); }, 0},
    {"Vevuvez_Instancing_set_placement_source", [] { return NullSafety_value(Vevuvez_Instancing_set_placement_source(nullptr, 1, 1)); }, 0},
    {"Vevuvez_Instancing_source_index_at", [] { return NullSafety_value(Vevuvez_Instancing_source_index_at(nullptr, 1)); }, -1},
    {"Vevuvez_Instancing_object_id_at", [] { return NullSafety_value(Vevuvez_Instancing_object_id_at(nullptr, 1)); }, 0},
    {"Vevuvez_Instancing_object_geometry_at", [] { return NullSafety_value(Vevuvez_Instancing_object_geometry_at(nullptr, 1)); }, 0},
    {"Vevuvez_Instancing_ids", [] { return NullSafety_value(Vevuvez_Instancing_ids(nullptr, nullptr, 1)); }, 0},
    {"Vevuvez_Instancing_write_object_ids", [] { return NullSafety_value(Vevuvez_Instancing_write_object_ids(nullptr, nullptr, 1)); }, 0},
    {"Vevuvez_Instancing_indices", [] { return NullSafety_value(Vevuvez_Instancing_indices(nullptr)); }, 0},
    {"Vevuvez_Instancing_select_by_height", [] { return NullSafety_value(Vevuvez_Instancing_select_by_height(nullptr, 0, 1, 0, 1, 0, 0)); }, 0},
    {"Vevuvez_Instancing_select_by_direction", [] { return NullSafety_value(Vevuvez_Instancing_select_by_direction(nullptr, 0, 1, 0, 45, 0, 0, 1, 0, nullptr, 0)); }, 0},
    {"Vevuvez_Instancing_select_by_slope", [] { return NullSafety_value(Vevuvez_Instancing_select_by_slope(nullptr, nullptr, 30, 0, 1, 0, 0)); }, 0},
    {"Vevuvez_Instancing_select_by_scale", [] { return NullSafety_value(Vevuvez_Instancing_select_by_scale(nullptr, 0, 1, 0)); }, 0},
    {"Vevuvez_Instancing_select_by_index_range", [] { return NullSafety_value(Vevuvez_Instancing_select_by_index_range(nullptr, 0, 1, 0)); }, 0},
    {"Vevuvez_Instancing_select_every_nth", [] { return NullSafety_value(Vevuvez_Instancing_select_every_nth(nullptr, 2, 0, 0)); }, 0},
    {"Vevuvez_Instancing_select_by_source_index", [] { return NullSafety_value(Vevuvez_Instancing_select_by_source_index(nullptr, -1, 0)); }, 0},
    {"Vevuvez_Instancing_select_enabled", [] { return NullSafety_value(Vevuvez_Instancing_select_enabled(nullptr, 0)); }, 0},
    {"Vevuvez_Instancing_select_random", [] { return NullSafety_value(Vevuvez_Instancing_select_random(nullptr, 0, 1, 1)); }, 0},
    {"Vevuvez_Instancing_mask_by_height", [] { return NullSafety_value(Vevuvez_Instancing_mask_by_height(nullptr, 0, 1, 0, 1, 0, 0)); }, 0},
    {"Vevuvez_Instancing_mask_random_remove", [] { return NullSafety_value(Vevuvez_Instancing_mask_random_remove(nullptr, 0.5f, 1)); }, 0},
    {"Vevuvez_Instancing_uniform_scatter", [] { return NullSafety_value(Vevuvez_Instancing_uniform_scatter(nullptr, nullptr, 0, nullptr)); }, 0},
    {"Vevuvez_Instancing_uniform_scatter_null_objects", [] { return NullSafety_value(Vevuvez_Instancing_uniform_scatter(LiveTriangle(), nullptr, 1, nullptr)); }, 0},
    {"Vevuvez_Instancing_volume_scatter", [] { return NullSafety_value(Vevuvez_Instancing_volume_scatter(nullptr, nullptr, 0, nullptr)); }, 0},
    {"Vevuvez_Instancing_volume_scatter_null_objects", [] { return NullSafety_value(Vevuvez_Instancing_volume_scatter(LiveTriangle(), nullptr, 1, nullptr)); }, 0},
    {"Vevuvez_Instancing_partition_fill", [] { return NullSafety_value(Vevuvez_Instancing_partition_fill(nullptr, nullptr, 0, nullptr)); }, 0},
    {"Vevuvez_Instancing_partition_fill_null_objects", [] { return NullSafety_value(Vevuvez_Instancing_partition_fill(LiveTriangle(), nullptr, 1, nullptr)); }, 0},
    {"Vevuvez_Points_copy_null_record", [] { return NullSafety_value(Vevuvez_Points_copy(HollowPoints())); }, 0},
    {"Vevuvez_Points_native_null_record", [] { return NullSafety_value(Vevuvez_Points_native(HollowPoints())); }, 0},
    {"Vevuvez_Points_count_null_record", [] { return NullSafety_value(Vevuvez_Points_count(HollowPoints())); }, 0},
    {"Vevuvez_Points_is_empty_null_record", [] { return NullSafety_value(Vevuvez_Points_is_empty(HollowPoints())); }, 1},
    {"Vevuvez_Points_active_count_null_record", [] { return NullSafety_value(Vevuvez_Points_active_count(HollowPoints())); }, 0},
    {"Vevuvez_Points_resize_null_record", [] { return NullSafety_value(Vevuvez_Points_resize(HollowPoints(), 1)); }, 0},
    {"Vevuvez_Points_clear_null_record", [] { return Vevuvez_Points_clear(HollowPoints()), int64_t{0}; }, 0},
    {"Vevuvez_Points_compact_null_record", [] { return NullSafety_value(Vevuvez_Points_compact(HollowPoints())); }, 0},
    {"Vevuvez_Points_validate_null_record", [] { return NullSafety_value(Vevuvez_Points_validate(HollowPoints())); }, 0},
    {"Vevuvez_Points_hash_null_record", [] { return NullSafety_value(Vevuvez_Points_hash(HollowPoints())); }, 0},
    {"Vevuvez_Points_copy_positions_null_record", [] { return NullSafety_value(Vevuvez_Points_copy_positions(HollowPoints())); }, 0},
    {"Vevuvez_Points_copy_rotations_null_record", [] { return NullSafety_value(Vevuvez_Points_copy_rotations(HollowPoints())); }, 0},
    {"Vevuvez_Points_copy_scales_null_record", [] { return NullSafety_value(Vevuvez_Points_copy_scales(HollowPoints())); }, 0},
    {"Vevuvez_Points_copy_normals_null_record", [] { return NullSafety_value(Vevuvez_Points_copy_normals(HollowPoints())); }, 0},
    {"Vevuvez_Points_get_positions_xyz_null_record", [] { return NullSafety_value(Vevuvez_Points_get_positions_xyz(HollowPoints(), nullptr, 1)); }, 0},
    {"Vevuvez_Points_set_positions_null_record", [] { return NullSafety_value(Vevuvez_Points_set_positions(HollowPoints(), nullptr)); }, 0},
    {"Vevuvez_Points_set_rotations_null_record", [] { return NullSafety_value(Vevuvez_Points_set_rotations(HollowPoints(), nullptr)); }, 0},
    {"Vevuvez_Points_set_scales_null_record", [] { return NullSafety_value(Vevuvez_Points_set_scales(HollowPoints(), nullptr)); }, 0},
    {"Vevuvez_Points_set_normals_null_record", [] { return NullSafety_value(Vevuvez_Points_set_normals(HollowPoints(), nullptr)); }, 0},
    {"Vevuvez_Points_set_positions_xyz_null_record", [] { return NullSafety_value(Vevuvez_Points_set_positions_xyz(HollowPoints(), nullptr, 1)); }, 0},
    {"Vevuvez_Points_positions_x_null_record", [] { return NullSafety_value(Vevuvez_Points_positions_x(HollowPoints())); }, 0},
    {"Vevuvez_Points_positions_y_null_record", [] { return NullSafety_value(Vevuvez_Points_positions_y(HollowPoints())); }, 0},
    {"Vevuvez_Points_positions_z_null_record", [] { return NullSafety_value(Vevuvez_Points_positions_z(HollowPoints())); }, 0},
    {"Vevuvez_Points_positions_x_mut_null_record", [] { return NullSafety_value(Vevuvez_Points_positions_x_mut(HollowPoints())); }, 0},
    {"Vevuvez_Points_positions_y_mut_null_record", [] { return NullSafety_value(Vevuvez_Points_positions_y_mut(HollowPoints())); }, 0},
    {"Vevuvez_Points_positions_z_mut_null_record", [] { return NullSafety_value(Vevuvez_Points_positions_z_mut(HollowPoints())); }, 0},
    {"Vevuvez_Points_copy_mask_null_record", [] { return NullSafety_value(Vevuvez_Points_copy_mask(HollowPoints())); }, 0},
    {"Vevuvez_Points_set_mask_null_record", [] { return NullSafety_value(Vevuvez_Points_set_mask(HollowPoints(), nullptr)); }, 0},
    // NULL arguments beside live handles.
    {"Vevuvez_Instancing_append_null_other", [] { return NullSafety_value(Vevuvez_Instancing_append(Live(), nullptr)); }, 0},
    {"Vevuvez_Instancing_set_positions_null_values",
     [] { return NullSafety_value(Vevuvez_Instancing_set_positions(Live(), nullptr)); }, 0},
    {"Vevuvez_Instancing_get_normals_xyz_null_out",
     [] { return NullSafety_value(Vevuvez_Instancing_get_normals_xyz(Live(), nullptr, 9)); }, 0},
    {"Vevuvez_Instancing_set_mask_null_mask", [] { return NullSafety_value(Vevuvez_Instancing_set_mask(Live(), nullptr)); }, 0},
    {"Vevuvez_Instancing_combine_masks_null_mask",
     [] { return NullSafety_value(Vevuvez_Instancing_combine_masks(Live(), nullptr, 0, 0)); }, 0},
    {"Vevuvez_Instancing_disable_masked_null_selection",
     [] { return NullSafety_value(Vevuvez_Instancing_disable_masked(Live(), nullptr, 0)); }, 0},
    {"Vevuvez_Instancing_delete_masked_null_selection",
     [] { return NullSafety_value(Vevuvez_Instancing_delete_masked(Live(), nullptr, 1)); }, 0},
    {"Vevuvez_Instancing_set_scales_masked_null_values",
     [] { return NullSafety_value(Vevuvez_Instancing_set_scales_masked(Live(), nullptr, nullptr)); }, 0},
    {"Vevuvez_Instancing_set_objects_null_pairs",
     [] { return NullSafety_value(Vevuvez_Instancing_set_objects(Live(), nullptr, 2)); }, 0},
    {"Vevuvez_Instancing_assign_sources_weighted_null_pairs",
     [] { return NullSafety_value(Vevuvez_Instancing_assign_sources_weighted(Live(), nullptr, 2, nullptr, 0)); }, 0},
    {"Vevuvez_Instancing_ids_null_out", [] { return NullSafety_value(Vevuvez_Instancing_ids(Live(), nullptr, 9)); }, 0},
    {"Vevuvez_Instancing_placement_ids_null_out",
     [] { return NullSafety_value(Vevuvez_Instancing_placement_ids(Live(), nullptr, 9)); }, 0},
    {"Vevuvez_Points_get_positions_xyz_null_out",
     [] { return NullSafety_value(Vevuvez_Points_get_positions_xyz(LiveView(), nullptr, 9)); }, 0},
    {"Vevuvez_Points_set_positions_null_values",
     [] { return NullSafety_value(Vevuvez_Points_set_positions(LiveView(), nullptr)); }, 0},
    {"Vevuvez_Points_set_mask_null_mask", [] { return NullSafety_value(Vevuvez_Points_set_mask(LiveView(), nullptr)); }, 0},
};

// ValuesIn copies the table, and gtest runs the suite's parameterised tests once per row.
// Registering a row only stores its lambda; the live handles come into being when a lambda that
// needs them is called, so none of them may be captured or built in the table itself. The suite is
// shared by several test files, and the Instancing prefix tells these rows from theirs. To cover a
// new export, add its all-NULL row, then one row per pointer argument with the others live, and
// give each a name not yet used in the table.
INSTANTIATE_TEST_SUITE_P(Instancing, NullSafety, ::testing::ValuesIn(kInstancingRows), NullSafetyName);

}  // namespace
