// The fitted replacement of an overshooting prototype hull: the hull of the
// 26-direction bounding polytope (axes, face and corner diagonals), each
// direction pushed out to the prototype's farthest point plus a margin.
#include <cmath>

#include "geometry/measure/geometry_measure.h"
#include "geometry/record/geometry.h"
#include "instancing/settle_hull/settle_hull.h"
#include "spatial/hull/hull.h"

namespace brim {

namespace {

// Bounds the prototype by 26 half-spaces and takes the hull of the corners where their planes
// meet. Each direction first gets its farthest point distance plus a margin, then every triple of
// planes is intersected and the point is kept if it lies inside all the others and is not already
// listed. The output geometry is written only by the final hull call, so earlier failures leave it
// untouched.
constexpr int kDirections = 26;
// Triples of nearly dependent directions give no corner.
constexpr float kMinTripleProduct = 1e-6f;
// The margin: relative to the prototype's box diagonal, never below the floor.
constexpr float kMarginFactor = 1e-6f;
constexpr float kMarginFloor = 1e-7f;

}  // namespace

bool StackHull_fitted_hull(const Geometry* prototype, Geometry* out) {
  if (!prototype || !out) return false;
  const uint64_t n = Geometry_point_count(prototype);
  if (n == 0) return false;
  const Bounds box = Geometry_bounds(prototype);
  Vec3 size{0, 0, 0};
  if (!(box.max.x < box.min.x || box.max.y < box.min.y || box.max.z < box.min.z)) size = Vec3_sub(box.max, box.min);
  // A box diagonal of 10 gives a margin of 1e-5, and a single point gets the floor.
  const float margin = std::fmax(kMarginFloor, kMarginFactor * Vec3_length(size));

  Vec3 dir[kDirections];
  float dist[kDirections];
  int count = 0;
  for (int z = -1; z <= 1; ++z)
    for (int y = -1; y <= 1; ++y)
      for (int x = -1; x <= 1; ++x) {
        // The centre of the 3 x 3 x 3 grid has no direction; skipping it leaves exactly 26
        // entries.
        if (x == 0 && y == 0 && z == 0) continue;
        dir[count++] = Vec3_normalize(Vec3_make(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)));
      }
  const float* px = prototype->positions.x.data;
  const float* py = prototype->positions.y.data;
  const float* pz = prototype->positions.z.data;
  for (int k = 0; k < kDirections; ++k) {
    float best = -INFINITY;
    for (uint64_t i = 0; i < n; ++i) best = std::fmax(best, dir[k].x * px[i] + dir[k].y * py[i] + dir[k].z * pz[i]);
    dist[k] = best + margin;
  }

  Geometry corners{};
  Geometry_init(&corners);
  uint64_t listed = 0;
  // Corners closer than four margins count as one, compared as squares to avoid a root.
  const float merge_sq = 16.0f * margin * margin;
  for (int k = 0; k < kDirections; ++k)
    for (int l = k + 1; l < kDirections; ++l)
      for (int m = l + 1; m < kDirections; ++m) {
        const Vec3 lm = Vec3_cross(dir[l], dir[m]), mk = Vec3_cross(dir[m], dir[k]), kl = Vec3_cross(dir[k], dir[l]);
        const float D = Vec3_dot(dir[k], lm);
        if (std::fabs(D) < kMinTripleProduct) continue;
        // Cramer's rule for the point at distance dist from the origin along each of the three
        // directions. For +x, +y and +z, D is 1 and X is simply their three distances.
        const Vec3 X = Vec3_scale(
            Vec3_add(Vec3_add(Vec3_scale(lm, dist[k]), Vec3_scale(mk, dist[l])), Vec3_scale(kl, dist[m])), 1.0f / D);
        bool keep = true;
        // The extra margin keeps rounding from rejecting a corner that lies on its own three
        // planes.
        for (int u = 0; u < kDirections && keep; ++u) keep = !(Vec3_dot(dir[u], X) > dist[u] + margin);
        for (uint64_t c = 0; c < listed && keep; ++c)
          keep = !(Vec3_length_sq(Vec3_sub(VectorArray_get(&corners.positions, c), X)) < merge_sq);
        if (!keep) continue;
        // A 65th distinct corner ends the build instead of being dropped, because a polytope
        // without it might no longer enclose the prototype.
        if (listed == static_cast<uint64_t>(kStackHullMaxVertices) || !VectorArray_push(&corners.positions, X)) {
          Geometry_free(&corners);
          return false;
        }
        ++listed;
      }
  const bool ok = ConvexHull_to_geometry(&corners.positions, kStackHullMaxVertices, out) != 0;
  Geometry_free(&corners);
  return ok;
}

}  // namespace brim
