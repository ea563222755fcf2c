// Projection, resting and contact snapping, the ray and inside
// selections, the leans, the stack and the settling on supports.
#include <cstddef>
#include <cstdlib>

#include "api/api_instancing_frame.h"
#include "instancing/lean/lean.h"
#include "instancing/projection/projection.h"
#include "instancing/settle_run/settle_run.h"
#include "instancing/stacking/stacking.h"
#include "instancing/surface_selections/surface_selections.h"

// The literal pins the size for callers outside this build. Comparing the two structs alone would
// miss both of them growing together.
static_assert(sizeof(::StackOptions) == 60);
static_assert(sizeof(::StackOptions) == sizeof(brim::StackOptions));
// Equal sizes do not prove equal order, so a few fields are also compared by offset. The options
// are cast, not converted, further down.
static_assert(offsetof(::StackOptions, count) == offsetof(brim::StackOptions, count));
static_assert(offsetof(::StackOptions, seed) == offsetof(brim::StackOptions, seed));
static_assert(sizeof(::StackOnSupportsOptions) == 44);
static_assert(sizeof(::StackOnSupportsOptions) == sizeof(brim::StackOnSupportsOptions));
static_assert(offsetof(::StackOnSupportsOptions, max_shift) == offsetof(brim::StackOnSupportsOptions, max_shift));
static_assert(offsetof(::StackOnSupportsOptions, gap) == offsetof(brim::StackOnSupportsOptions, gap));
static_assert(offsetof(::StackOnSupportsOptions, seed) == offsetof(brim::StackOnSupportsOptions, seed));

using brim::Api_int;
using brim::Api_mesh;
using brim::Api_set;
using brim::Api_set_edit;
using brim::Api_try;


namespace {

// The selection frame: NULL handles give NULL; the body fills a fresh list
// that becomes the handle, or NULL when the body fails.
template <class Body>
IntArray* Select(const Instancing* inst, const void* geometry, Body body) {
  const brim::Instancing* s = Api_set(inst);
  // The geometry is only tested for null, so it comes in as an untyped pointer; each body casts
  // its own handle. This test is what sets this frame apart from Api_select.
  if (!s || !geometry) return nullptr;
  return brim::Api_make_handle<brim::IntArray>([&](brim::IntArray* out) { return body(s, out); });
}

}  // namespace

int32_t Vevuvez_Instancing_project_onto_geometry(Instancing* inst, Geometry* geometry, float offset, int32_t align,
                                                 float up_x, float up_y, float up_z) {
  const brim::Geometry* g = Api_mesh(geometry);
  if (!inst || !g) return 0;
  // Reached only once both handles have been tested, so a call refused for a null geometry leaves
  // the cached hash valid.
  brim::Instancing* s = Api_set_edit(inst);
  return Api_try([&] { return brim::Instancing_project_onto_geometry(s, g, offset, align, brim::Vec3{up_x, up_y, up_z}); });
}

int32_t Vevuvez_Instancing_rest_on_geometry(Instancing* inst, Geometry* geometry, float up_x, float up_y, float up_z,
                                            float offset, int32_t align, const IntArray* indices) {
  const brim::Geometry* g = Api_mesh(geometry);
  if (!inst || !g) return 0;
  // As in the projection, the edit comes after the null tests to spare the cached hash.
  brim::Instancing* s = Api_set_edit(inst);
  return Api_try([&] {
    return brim::Instancing_rest_on_geometry(s, g, brim::Vec3{up_x, up_y, up_z}, offset, align, Api_int(indices));
  });
}

int32_t Vevuvez_Instancing_contact_snap(Instancing* inst, float axis_x, float axis_y, float axis_z, float gap,
                                        const IntArray* indices) {
  // The set is the only handle required here, so a single test after the edit is enough.
  brim::Instancing* s = Api_set_edit(inst);
  if (!s) return 0;
  // The axis is passed on as given; its length is not normalised at this level.
  return Api_try([&] { return brim::Instancing_contact_snap(s, brim::Vec3{axis_x, axis_y, axis_z}, gap, Api_int(indices)); });
}

IntArray* Vevuvez_Instancing_select_by_raycast(const Instancing* inst, const Geometry* geometry,
                                               const VectorArray* directions, float dir_x, float dir_y, float dir_z,
                                               int32_t invert) {
  return Select(inst, geometry, [&](const brim::Instancing* s, brim::IntArray* out) {
    // Both the array of directions and the single direction go to the engine; no choice between
    // them is made here. Select has tested the set and the geometry, but not the directions.
    return brim::Instancing_select_by_raycast(s, Api_mesh(geometry), brim::Api_vec3(directions),
                                              brim::Vec3{dir_x, dir_y, dir_z}, invert, out);
  });
}

IntArray* Vevuvez_Instancing_select_inside_geometry(const Instancing* inst, Geometry* geometry, float max_distance,
                                                    int32_t inside, int32_t invert) {
  // The set is only read, so its cached hash survives. The caller owns the returned list.
  return Select(inst, geometry, [&](const brim::Instancing* s, brim::IntArray* out) {
    return brim::Instancing_select_inside_geometry(s, Api_mesh(geometry), max_distance, inside, invert, out);
  });
}

int32_t Vevuvez_Instancing_lean_on_geometry_constrained(Instancing* inst, Geometry* geometry, float up_x, float up_y,
                                                        float up_z, int32_t axis_mode, float tilt,
                                                        float search_distance, float offset, float strength,
                                                        const IntArray* indices, float tilt_jitter,
                                                        float azimuth_jitter, float offset_jitter, int32_t seed,
                                                        float slide_range, float clearance, int32_t tries) {
  // Only the set is tested. A null geometry reaches the engine call, and by then the hash has been
  // dropped, unlike in the projection and resting calls.
  brim::Instancing* s = Api_set_edit(inst);
  if (!s) return 0;
  return Api_try([&] {
    // The arguments go by position and many share a type, so a swapped pair would still compile.
    // Keep this order in step with the engine's declaration. The cast of axis_mode wraps
    // negatives: -1 becomes 4294967295.
    return brim::Instancing_lean_on_geometry_constrained(
        s, Api_mesh(geometry), brim::Vec3{up_x, up_y, up_z}, static_cast<uint32_t>(axis_mode), tilt, search_distance,
        offset, strength, Api_int(indices), tilt_jitter, azimuth_jitter, offset_jitter, seed, slide_range, clearance,
        tries);
  });
}

int32_t Vevuvez_Instancing_lean_on_geometry(Instancing* inst, Geometry* geometry, float up_x, float up_y, float up_z,
                                            int32_t axis_mode, float tilt, float search_distance, float offset,
                                            float strength, const IntArray* indices) {
  // The three leans follow one pattern, each with its own engine function: this plain one, one
  // with jitters and a seed, and one that adds slide range, clearance and tries. A change to the
  // shared arguments has to be made in all three.
  brim::Instancing* s = Api_set_edit(inst);
  if (!s) return 0;
  return Api_try([&] {
    return brim::Instancing_lean_on_geometry(s, Api_mesh(geometry), brim::Vec3{up_x, up_y, up_z},
                                             static_cast<uint32_t>(axis_mode), tilt, search_distance, offset,
                                             strength, Api_int(indices));
  });
}

int32_t Vevuvez_Instancing_lean_on_geometry_randomized(Instancing* inst, Geometry* geometry, float up_x, float up_y,
                                                       float up_z, int32_t axis_mode, float tilt,
                                                       float search_distance, float offset, float strength,
                                                       const IntArray* indices, float tilt_jitter,
                                                       float azimuth_jitter, float offset_jitter, int32_t seed) {
  brim::Instancing* s = Api_set_edit(inst);
  if (!s) return 0;
  return Api_try([&] {
    // The jitters and the seed follow the plain lean's arguments. The seed stays signed, while
    // axis_mode is converted to unsigned.
    return brim::Instancing_lean_on_geometry_randomized(s, Api_mesh(geometry), brim::Vec3{up_x, up_y, up_z},
                                                        static_cast<uint32_t>(axis_mode), tilt, search_distance,
                                                        offset, strength, Api_int(indices), tilt_jitter,
                                                        azimuth_jitter, offset_jitter, seed);
  });
}

Instancing* Vevuvez_Instancing_stack(const ObjectPair* objects, uint64_t object_count, const StackOptions* options) {
  // All three inputs are required, so later steps need no test for an empty list or null options.
  if (!objects || object_count == 0 || !options) return nullptr;
  // Follows the same steps as Api_new_set, written out: copy the pairs, make the handle, run,
  // free, then keep or release. The copy lets the caller free its own pairs during the call.
  brim::ObjectPair* pairs = brim::ObjectPairs_copy(brim::Api_pairs(objects), object_count);
  if (!pairs) return nullptr;
  brim::InstancingHandle* h = brim::CApi_new_instancing();
  const auto* o = reinterpret_cast<const brim::StackOptions*>(options);
  // If no handle could be made, the && stops before h->record is touched and ok is 0.
  const int ok = h && Api_try([&] { return brim::Instancing_stack(pairs, object_count, o, &h->record); });
  // Freed before ok is tested, so both exits release the copy. Api_try catches any throw, so this
  // line is reached even when the engine fails.
  std::free(pairs);
  if (!ok) {
    // Releasing the handle also discards whatever a failed run had already written into its
    // record.
    brim::InstancingHandle_release(h);
    return nullptr;
  }
  return brim::Api_handle(h);
}

int32_t Vevuvez_Instancing_stack_on_supports(Instancing* inst, const StackOnSupportsOptions* options,
                                             const IntArray* selection) {
  brim::Instancing* s = Api_set_edit(inst);
  if (!s) return 0;
  // Works on an existing set, so there is no handle to make or release. The options are not tested
  // for null here, unlike in the stack above.
  const auto* o = reinterpret_cast<const brim::StackOnSupportsOptions*>(options);
  return Api_try([&] { return brim::StackSolve_run(s, o, Api_int(selection)); });
}
