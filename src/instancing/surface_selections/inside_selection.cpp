// The inside selection: crossing parity of one ray per instance over the
// mesh's cached tree.
#include "instancing/projection/projection.h"
#include "instancing/selections/instancing_selections.h"
#include "instancing/surface_selections/surface_selections.h"
#include "spatial/bvh/bvh.h"
#include "spatial/bvh_query/bvh_query.h"
#include "spatial/triangle_cache/triangle_cache.h"

namespace brim {

namespace {
constexpr float kInsideEpsilon = 1e-5f;

struct Scratch {
  Bvh fresh;
  bool built = false;
  IntArray flags{nullptr, 0, 0};
  BitArray bits{nullptr, 0, 0};
  ~Scratch() {
    if (built) Bvh_free(&fresh);
    PodArray_free(AsPod(&flags));
    BitArray_free(&bits);
  }
};
}  // namespace

int Instancing_select_inside_geometry(const Instancing* inst, Geometry* geometry, float max_distance, int32_t inside,
                                      int32_t invert, IntArray* out) {
  if (!inst || !geometry || !out || !Instancing_is_valid(inst)) return 0;
  Scratch s;
  const Bvh* tree = Geometry_cached_bvh(geometry);
  if (!tree) {
    // A mesh without triangles cannot be cached; the fresh tree is then
    // empty and finds every point outside.
    if (Geometry_ensure_triangle_bvh_corners_locked(geometry)) tree = Geometry_cached_bvh(geometry);
  }
  if (!tree) {
    if (!Instancing_build_surface_bvh(geometry, &s.fresh)) return 0;
    s.built = true;
    tree = &s.fresh;
  }
  const PointsRecord& p = inst->points;
  s.flags = Bvh_points_inside_ex(tree, &p.positions, nullptr, max_distance, kInsideEpsilon);
  // A tree that cannot answer still gives one zero per point: a short
  // answer means it ran out of memory.
  if (s.flags.count < p.count) return 0;
  if (!BitArray_resize_fill(&s.bits, p.count, 0)) return 0;
  for (uint64_t i = 0; i < p.count; ++i) {
    const bool in = s.flags.data[i] != 0;
    if (inside ? in : !in) BitArray_set(&s.bits, i, 1);
  }
  return Instancing_emit_selection(&s.bits, invert, out);
}

}  // namespace brim
