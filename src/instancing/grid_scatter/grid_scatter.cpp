// The grid scatter.
#include "instancing/grid_scatter/grid_scatter.h"
#include "instancing/scatter_steps/scatter_steps.h"

namespace brim {

// Lays out evenly spaced points around a centre and gives each the same scale. The shape first
// decides which axes keep their divisions, then a temporary set is sized, filled and optionally
// assigned objects. It replaces the caller's set only once all of that has succeeded.
GridScatterOptions GridScatterOptions_defaults() { return {{0, 0, 0}, 10, 10, 10, 5, 5, 5, 3, 1337, 1.0f}; }

int Instancing_grid_scatter(const ObjectPair* objects, uint64_t object_count, const GridScatterOptions* options,
                            Instancing* out) {
  if (!out) return 0;
  const GridScatterOptions o = options ? *options : GridScatterOptions_defaults();
  uint64_t dx = o.divisions_x > 0 ? uint64_t(o.divisions_x) : 0, dz = o.divisions_z > 0 ? uint64_t(o.divisions_z) : 0,
           dy = o.divisions_y > 0 ? uint64_t(o.divisions_y) : 0;
  // An axis with zero divisions still has one layer, at the centre, so a line with 5 divisions has
  // 6 points.
  if (o.shape == 0) dz = dy = 0;
  if (o.shape == 1) dx = dz = 0;
  if (o.shape == 2) dz = 0;
  // Each factor is at most 2^31, so the product fits in 64 bits and the
  // resize refuses what is too large.
  const uint64_t nxz = (dx + 1) * (dz + 1), ny = dy + 1;
  if (nxz > kInstancingMaxCount || ny > kInstancingMaxCount / nxz) return 0;
  Instancing w;
  Instancing_init(&w);
  if (!Instancing_resize(&w, nxz * ny)) {
    Instancing_free(&w);
    return 0;
  }
  // For centre 0, extent 10 and 5 divisions, the points run from -5 to 5 in steps of 2.
  auto coordinate = [](float c, uint64_t d, uint64_t e, float extent) {
    return d > 0 ? c + (float(e) / float(d) - 0.5f) * extent : c;
  };
  PointsRecord& p = w.points;
  uint64_t i = 0;
  for (uint64_t j = 0; j <= dy; ++j)
    for (uint64_t k = 0; k <= dz; ++k)
      for (uint64_t l = 0; l <= dx; ++l, ++i) {
        VectorArray_set(&p.positions, i,
                        Vec3{coordinate(o.center[0], dx, l, o.extent_x), coordinate(o.center[1], dy, j, o.extent_y),
                             coordinate(o.center[2], dz, k, o.extent_z)});
        VectorArray_set(&p.scales, i, Vec3{o.scale, o.scale, o.scale});
      }
  if (objects && object_count > 0 && !Instancing_assign_objects(&w, objects, object_count, o.seed)) {
    Instancing_free(&w);
    return 0;
  }
  // The old contents go only now, and the assignment hands w's storage to out, so w must not be
  // freed afterwards.
  Instancing_free(out);
  *out = w;
  return 1;
}

}  // namespace brim
