// Normals taken from the convex hull of the points: every point looks at
// the closest spot of the hull, so a concave or noisy mesh gets the calm
// normals of its outer envelope.
#include <cmath>

#include "geometry/measure/geometry_measure.h"
#include "meshops/normal_ops/normal_ops_internal.h"
#include "meshops/transfer/transfer.h"
#include "runtime/parallel/parallel.h"
#include "spatial/hull/hull.h"

namespace brim {

namespace {

// Hull points moved away from their centroid by the factor 1 + inflation;
// 0 when its normals could not be made again.
int Inflate_hull(Geometry* hull, float inflation) {
  const uint64_t n = VectorArray_length(&hull->positions);
  if (n == 0) return 1;
  double c[3] = {0.0, 0.0, 0.0};
  for (uint64_t i = 0; i < n; ++i) {
    c[0] += hull->positions.x.data[i];
    c[1] += hull->positions.y.data[i];
    c[2] += hull->positions.z.data[i];
  }
  const float cx = static_cast<float>(c[0] / double(n));
  const float cy = static_cast<float>(c[1] / double(n));
  const float cz = static_cast<float>(c[2] / double(n));
  const float f = 1.0f + inflation;
  for (uint64_t i = 0; i < n; ++i) {
    hull->positions.x.data[i] = cx + (hull->positions.x.data[i] - cx) * f;
    hull->positions.y.data[i] = cy + (hull->positions.y.data[i] - cy) * f;
    hull->positions.z.data[i] = cz + (hull->positions.z.data[i] - cz) * f;
  }
  Geometry_release_caches(hull);
  return MeshOps_set_normals(hull, 0, 180.0f, 0);
}

}  // namespace

void Normals_bounded_defaults(BoundedNormalsOptions* o) {
  o->hull_vertex_limit = 64;
  o->inflation = 0.0f;
  o->strength = 1.0f;
  o->spherify_fallback = 1;
}

void Normals_bounded(Geometry* g, const BoundedNormalsOptions* options, const IntArray* selection) {
  BoundedNormalsOptions o;
  if (options) {
    o = *options;
  } else {
    Normals_bounded_defaults(&o);
  }
  Normals_with_selection(g, selection, [&] { Normals_bounded_from_hull(g, o); });
}

void Normals_bounded_from_hull(Geometry* g, const BoundedNormalsOptions& o) {
  const uint64_t n = VectorArray_length(&g->positions);
  if (!Normals_usable(g)) return;
  VectorArray base;
  VectorArray_init(&base);
  if (!VectorArray_copy(&g->normals, &base)) return;

  Geometry hull;  // ConvexHull_to_geometry initialises it, success or not
  // A negative limit is below the hull's smallest cap and so becomes that
  // cap (4), as 1 to 3 do; 0 stays the hull's own default.
  const uint32_t limit = o.hull_vertex_limit < 0 ? 1u : static_cast<uint32_t>(o.hull_vertex_limit);
  HullStatus status = kHullBuilt;
  if (!ConvexHull_to_geometry(&g->positions, limit, &hull, &status)) {
    Geometry_free(&hull);
    VectorArray_free(&base);
    // Only a mesh without a hull falls back; one refused memory stays as it was.
    if (o.spherify_fallback && status == kHullNoHull) {
      const Bounds b = Geometry_bounds(g);
      const Vec3 c{(b.min.x + b.max.x) * 0.5f, (b.min.y + b.max.y) * 0.5f, (b.min.z + b.max.z) * 0.5f};
      Normals_shape_body(g, NormalShape{kNormalShapeSpherical, Vec3{0, 0, 0}, c}, o.strength);
    }
    return;
  }
  const TransferOptions surface{kTransferSurface, 0, 0.0f};
  const int moved = (o.inflation == 0.0f || Inflate_hull(&hull, o.inflation)) && Transfer_normals_checked(g, &hull, &surface);
  Geometry_free(&hull);
  if (!moved) {
    VectorArray_free(&base);
    return;
  }

  const float s = o.strength > 0.0f ? (o.strength < 1.0f ? o.strength : 1.0f) : 0.0f;
  if (s < 1.0f && Normals_usable(g)) {
    const float* bx = base.x.data;
    const float* by = base.y.data;
    const float* bz = base.z.data;
    float* x = g->normals.x.data;
    float* y = g->normals.y.data;
    float* z = g->normals.z.data;
    Parallel_for_from(kMeshOpsSerialBelow, 0, n, kNormalOpsGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        const float vx = bx[i] + (x[i] - bx[i]) * s;
        const float vy = by[i] + (y[i] - by[i]) * s;
        const float vz = bz[i] + (z[i] - bz[i]) * s;
        const float l2 = vx * vx + vy * vy + vz * vz;
        if (l2 <= 1e-20f) {
          x[i] = bx[i];
          y[i] = by[i];
          z[i] = bz[i];
          continue;
        }
        const float inv = 1.0f / std::sqrt(l2);
        x[i] = vx * inv;
        y[i] = vy * inv;
        z[i] = vz * inv;
      }
    });
  }
  VectorArray_free(&base);
}

}  // namespace brim
