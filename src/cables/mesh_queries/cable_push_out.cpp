// Push-out of points from the scene meshes to the cable clearance, and the
// near-mesh test.
#include <cmath>

#include "cables/mesh_queries/cable_mesh_queries.h"
#include "runtime/math/math.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {
namespace {

// A probe over a mostly level surface climbs this much higher each time.
constexpr float kProbeGrowth = 4.0f;
constexpr int kProbeTries = 4;
// The tree's fast closest-point path, started without a seed triangle.
constexpr uint32_t kNoSeed = 0xFFFFFFFFu;

Vec3 V(const float* p) { return Vec3{p[0], p[1], p[2]}; }

bool usable(Vec3 n) { return Vec3_length_sq(n) > 0.5f; }

}  // namespace

void CableBuilder_push_out_of_meshes(const CableScene* scene, const CableUpFrame* frame, float radius,
                                     float max_distance, float* x, float* y, float* z, uint64_t count) {
  if (!scene || !scene->mesh || !scene->mesh->bvh) return;
  const CableMeshScene* m = scene->mesh;
  const Bvh* bvh = m->bvh;
  const float c = kCablePushClearance * radius;
  const bool box = m->bounds_max[0] >= m->bounds_min[0] && m->bounds_max[1] >= m->bounds_min[1] &&
                   m->bounds_max[2] >= m->bounds_min[2];
  const Vec3 up = V(scene->up);
  const float search = max_distance > 0.0f ? max_distance + c : -1.0f;
  for (uint64_t i = 0; i < count; ++i) {
    const Vec3 p{x[i], y[i], z[i]};
    const float pa[3] = {p.x, p.y, p.z};
    if (box) {
      bool outside = false;
      for (int k = 0; k < 3; ++k) outside = outside || m->bounds_min[k] - c > pa[k] || pa[k] > m->bounds_max[k] + c;
      if (outside) continue;
    }
    if (frame && CableBuilder_grid_is_clear(frame, pa, Vec3_dot(p, up) - c, c)) continue;
    // Most points lie outside and within reach of the clearance or beyond
    // it: a search bounded by the clearance settles them cheaply, and only
    // when it finds nothing can a deeper inside point need the full search.
    // Within the bound the nearest hit is the same either way.
    ClosestHit hit = Bvh_closest_point_hint(bvh, pa, search > 0.0f && search < c ? search : c, kNoSeed);
    if (!hit.found && !(search > 0.0f && search <= c)) hit = Bvh_closest_point_hint(bvh, pa, search, kNoSeed);
    const Vec3 n = V(hit.direction);
    if (!hit.found || !usable(n)) continue;
    const Vec3 q = V(hit.point);
    const Vec3 pq = Vec3_sub(p, q);
    const float s = Vec3_dot(pq, n);
    const float d = Vec3_length(pq);
    Vec3 out;
    if (s < 0.0f) {
      out = Vec3_add(q, Vec3_scale(n, c));
    } else if (!(d < c)) {
      continue;
    } else if (d > CableBuilder_on_surface_distance(hit.point)) {
      out = Vec3_add(q, Vec3_scale(pq, c / d));
    } else {
      out = Vec3_add(q, Vec3_scale(n, c));
    }
    if (scene->ground_on && radius + scene->ground_height > Vec3_dot(out, up)) {
      // Pushed below the ground: lift the original point onto it instead
      // and slide it sideways out of whatever lies above.
      const float lift = radius + scene->ground_height - Vec3_dot(p, up);
      Vec3 s0 = lift > 0.0f ? Vec3_add(p, Vec3_scale(up, lift)) : p;
      float L = 2.0f * d + 4.0f * radius;
      for (int t = 0; t < kProbeTries; ++t) {
        const Vec3 probe = Vec3_add(s0, Vec3_scale(up, L));
        const float pr[3] = {probe.x, probe.y, probe.z};
        const ClosestHit h2 = Bvh_closest_point_hint(bvh, pr, -1.0f, kNoSeed);
        const Vec3 mn = V(h2.direction);
        if (!h2.found || !usable(mn)) break;
        const Vec3 k = Vec3_sub(mn, Vec3_scale(up, Vec3_dot(mn, up)));
        const float kl2 = Vec3_length_sq(k);
        if (!(std::sqrt(kl2) > 0.5f)) {
          L *= kProbeGrowth;
          continue;
        }
        const float e = Vec3_dot(Vec3_sub(probe, V(h2.point)), mn);
        if (e < c) s0 = Vec3_add(s0, Vec3_scale(k, (c - e) / kl2));
        break;
      }
      out = s0;
    }
    x[i] = out.x;
    y[i] = out.y;
    z[i] = out.z;
  }
}

void CableBuilder_push_out_all(const CableScene* scene, float radius, float* x, float* y, float* z,
                               uint64_t count) {
  if (!scene || !scene->mesh || !scene->mesh->bvh) return;
  CableUpFrame frame;
  CableBuilder_up_frame_init(&frame, scene, scene->up);
  CableBuilder_push_out_of_meshes(scene, &frame, radius, -1.0f, x, y, z, count);
}

int32_t CableBuilder_point_near_mesh(const CableScene* scene, float radius, const float point[3]) {
  if (!scene || !scene->mesh || !scene->mesh->bvh) return 0;
  CableUpFrame frame;
  CableBuilder_up_frame_init(&frame, scene, scene->up);
  const Vec3 p = V(point);
  if (CableBuilder_grid_is_clear(&frame, point, Vec3_dot(p, V(scene->up)) - radius, radius)) return 0;
  const ClosestHit hit = Bvh_closest_point_hint(scene->mesh->bvh, point, radius, kNoSeed);
  const Vec3 n = V(hit.direction);
  if (!hit.found || !usable(n)) return 0;
  const Vec3 pq = Vec3_sub(p, V(hit.point));
  if (Vec3_dot(pq, n) < 0.0f) return 1;
  return Vec3_length(pq) < kCableNearMesh * radius ? 1 : 0;
}

}  // namespace brim
