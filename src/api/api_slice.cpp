// Geometry handles: the slice and the mirror cut into a new mesh.
#include <cstddef>

#include "api/api_geometry_frame.h"
#include "cut/mirror_cut/mirror_cut.h"
#include "cut/slice/slice.h"

namespace {

static_assert(sizeof(::SliceOptions) == 68, "the record callers pass is 68 bytes");
static_assert(sizeof(::SliceOptions) == sizeof(brim::SliceOptions), "one record on both sides");
static_assert(offsetof(::SliceOptions, multi_plane) == 0 && offsetof(brim::SliceOptions, multi_plane) == 0);
static_assert(offsetof(::SliceOptions, seed) == 20 && offsetof(brim::SliceOptions, seed) == 20);
static_assert(offsetof(::SliceOptions, normal) == 24 && offsetof(brim::SliceOptions, normal) == 24);
static_assert(offsetof(::SliceOptions, position) == 36 && offsetof(brim::SliceOptions, position) == 36);
static_assert(offsetof(::SliceOptions, keep_positive) == 40 && offsetof(brim::SliceOptions, keep_positive) == 40);
static_assert(offsetof(::SliceOptions, weld_distance) == 52 && offsetof(brim::SliceOptions, weld_distance) == 52);
static_assert(offsetof(::SliceOptions, normals_mode) == 60 && offsetof(brim::SliceOptions, normals_mode) == 60);
static_assert(offsetof(::SliceOptions, cap_detail) == 64 && offsetof(brim::SliceOptions, cap_detail) == 64);

int32_t Flag(int32_t v) { return v != 0 ? 1 : 0; }

}  // namespace

Geometry* Vevuvez_Geometry_slice(Geometry* g, const SliceOptions* options) {
  if (!g) return nullptr;
  brim::SliceOptions o;
  brim::SliceOptions_init(&o);
  if (options) {
    o.multi_plane = options->multi_plane == 1 ? 1 : 0;
    o.offset_min = options->offset_min;
    o.offset_max = options->offset_max;
    o.plane_count_min = options->plane_count_min;
    o.plane_count_max = options->plane_count_max;
    o.seed = options->seed;
    o.normal[0] = options->normal[0];
    o.normal[1] = options->normal[1];
    o.normal[2] = options->normal[2];
    o.position = options->position;
    o.keep_positive = Flag(options->keep_positive);
    o.cap = Flag(options->cap);
    o.triangulate = Flag(options->triangulate);
    o.weld_distance = options->weld_distance;
    o.plane_epsilon = options->plane_epsilon;
    o.normals_mode = Flag(options->normals_mode);
    o.cap_detail = options->cap_detail;
  }
  const brim::Geometry* source = brim::Api_mesh(g);
  return brim::Api_geometry_result([&](brim::Geometry* built) {
    brim::Geometry sliced;
    brim::Slice_run(&sliced, source, &o);
    brim::Geometry_move(built, &sliced);
    brim::Geometry_free(&sliced);
  });
}

Geometry* Vevuvez_Geometry_mirror_cut(Geometry* g, float normal_x, float normal_y, float normal_z, float position,
                                      int32_t relative, int32_t cut, int32_t keep_positive, int32_t weld,
                                      float weld_distance) {
  if (!g) return nullptr;
  brim::MirrorCutOptions o;
  brim::MirrorCutOptions_init(&o);
  o.normal[0] = normal_x;
  o.normal[1] = normal_y;
  o.normal[2] = normal_z;
  o.position = position;
  o.relative = static_cast<uint32_t>(relative);
  o.cut = static_cast<uint32_t>(cut);
  o.keep_positive = static_cast<uint32_t>(keep_positive);
  o.weld = static_cast<uint32_t>(weld);
  o.weld_distance = weld_distance;
  const brim::Geometry* source = brim::Api_mesh(g);
  return brim::Api_geometry_result([&](brim::Geometry* built) {
    brim::Geometry mirrored;
    brim::MirrorCut_run(&mirrored, source, &o);
    brim::Geometry_move(built, &mirrored);
    brim::Geometry_free(&mirrored);
  });
}
