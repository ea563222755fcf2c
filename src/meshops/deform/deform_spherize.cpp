// Spherize: every point moves part of the way onto a sphere about a centre.
#include <cmath>

#include "geometry/measure/geometry_measure.h"
#include "meshops/deform/deform_internal.h"
#include "meshops/deform/deform_lanes.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

using namespace deform;

// Blends each point towards its projection on a sphere. The entry point settles amount, centre and
// radius in that order, since a derived radius is measured from the final centre. SpherizeStep
// then moves the points independently of each other, and stored normals are refreshed last, from
// the moved positions.
struct SpherizeContext {
  float* x;
  float* y;
  float* z;
  float c[3];
  float radius;
  float amount;
};

template <class T>
void SpherizeStep(const SpherizeContext& s, uint64_t i) {
  const T px = Load(s.x + i, T{}), py = Load(s.y + i, T{}), pz = Load(s.z + i, T{});
  const T cx = Splat<T>(s.c[0]), cy = Splat<T>(s.c[1]), cz = Splat<T>(s.c[2]);
  const T dx = px - cx, dy = py - cy, dz = pz - cz;
  const T q = dx * dx + dy * dy + dz * dz;
  // Points nearer than 1e-10 to the centre fail this test; a 1 stands in for their squared
  // distance, so the inverse root stays finite in lanes where the result is discarded.
  const auto away = Greater(q, Splat<T>(1e-20f));
  // A point on the centre has no direction of its own and goes to the top.
  const T f = InvSqrt(Select(away, q, Splat<T>(1.0f))) * Splat<T>(s.radius);
  const T tx = Select(away, cx + dx * f, cx);
  const T ty = Select(away, cy + dy * f, cy + Splat<T>(s.radius));
  const T tz = Select(away, cz + dz * f, cz);
  // A linear blend: with amount 0.5, a point 4 from the centre and a radius of 2 ends up at
  // distance 3.
  const T a = Splat<T>(s.amount);
  Store(s.x + i, px + (tx - px) * a);
  Store(s.y + i, py + (ty - py) * a);
  Store(s.z + i, pz + (tz - pz) * a);
}

}  // namespace

void MeshOps_spherize(Geometry* g, float amount, float radius, const float* centre_in, int32_t use_centre) {
  const uint64_t n = Geometry_point_count(g);
  // Negative and NaN amounts leave the mesh untouched.
  if (n == 0 || !(amount >= 0.0f)) return;
  if (amount > 1.0f) amount = 1.0f;
  if (amount <= 1e-8f) return;
  float centre[3] = {centre_in ? centre_in[0] : 0.0f, centre_in ? centre_in[1] : 0.0f,
                     centre_in ? centre_in[2] : 0.0f};
  if (use_centre) {
    const Bounds b = Geometry_bounds(g);
    centre[0] = (b.min.x + b.max.x) * 0.5f;
    centre[1] = (b.min.y + b.max.y) * 0.5f;
    centre[2] = (b.min.z + b.max.z) * 0.5f;
  }
  float* x = g->positions.x.data;
  float* y = g->positions.y.data;
  float* z = g->positions.z.data;
  // Without a positive radius the sphere passes through the farthest point, so that point stays
  // put and the others move outward. A cube reaching 1 either side of its centre gets a radius of
  // about 1.732.
  if (!(radius > 0.0f)) {
    // Largest squared distance; max is exact, so the order of partials
    // does not matter.
    const float far = Parallel_reduce(
        0, n, kDeformGrain, 0.0f,
        [&](uint32_t, uint64_t lo, uint64_t hi, float& m) {
          for (uint64_t i = lo; i < hi; ++i) {
            const float dx = x[i] - centre[0], dy = y[i] - centre[1], dz = z[i] - centre[2];
            const float q = dx * dx + dy * dy + dz * dz;
            // A NaN distance fails this comparison and so cannot become the radius.
            if (q > m) m = q;
          }
        },
        [](float& into, const float& from) {
          if (from > into) into = from;
        });
    radius = std::sqrt(far > 1e-20f ? far : 1e-20f);
  }
  SpherizeContext c{x, y, z, {centre[0], centre[1], centre[2]}, radius, amount};
  ForEachPoint(n, [&c](uint64_t i, auto lane) { SpherizeStep<decltype(lane)>(c, i); });
  // Per-corner normals are kept as they were; other stored normals are recomputed per point.
  MeshOps_deform_refresh_normals(g, 1);
}

}  // namespace brim
