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

// A point still inside a mesh after the upward probes looks for its way
// out across up in this many directions.
constexpr int kSideDirections = 16;
// An exit face met at a shallower angle than this is not a way out.
constexpr float kSideExitCos = 0.05f;
// A way out ends this close to the clearance from every face.
constexpr float kSideClearSlack = 1e-4f;
constexpr float kRayReach = 1e30f;
constexpr float kFullTurn = 6.28318530717958647692f;

Vec3 V(const float* p) { return Vec3{p[0], p[1], p[2]}; }

bool usable(Vec3 n) { return Vec3_length_sq(n) > 0.5f; }

// True when p lies behind its closest face.
bool inside(const Bvh* bvh, Vec3 p) {
  const float pa[3] = {p.x, p.y, p.z};
  const ClosestHit h = Bvh_closest_point_hint(bvh, pa, -1.0f, kNoSeed);
  const Vec3 n = V(h.direction);
  return h.found && usable(n) && Vec3_dot(Vec3_sub(p, V(h.point)), n) < 0.0f;
}

// How far p must travel along the unit direction d across up to leave the
// mesh through the first face it meets from behind and stand c in front of
// it with nothing else within c; negative when that way is shut. `exit`
// gets the exit face's normal.
float side_way_out(const Bvh* bvh, Vec3 p, Vec3 d, float c, Vec3* exit) {
  const float pa[3] = {p.x, p.y, p.z}, da[3] = {d.x, d.y, d.z};
  RayHit h;
  Bvh_ray_first_hit(&h, bvh, pa, da, 0.0f, kRayReach, 1, nullptr);
  if (!h.hit) return -1.0f;
  const Vec3 m = Vec3_normalize(V(h.normal));
  const float cosine = Vec3_dot(m, d);
  if (!(cosine > kSideExitCos)) return -1.0f;
  const float travel = h.distance + c / cosine;
  const Vec3 t = Vec3_add(p, Vec3_scale(d, travel));
  const float ta[3] = {t.x, t.y, t.z};
  const ClosestHit near = Bvh_closest_point_hint(bvh, ta, -1.0f, kNoSeed);
  const Vec3 n = V(near.direction);
  if (near.found && usable(n)) {
    const Vec3 tq = Vec3_sub(t, V(near.point));
    if (Vec3_dot(tq, n) < 0.0f || Vec3_length(tq) < c * (1.0f - kSideClearSlack)) return -1.0f;
  }
  *exit = m;
  return travel;
}

// The shortest way out of the mesh across up from p, over a fan of
// directions and then straight out through the best exit face found; p
// stays where it is when every way is shut.
Vec3 slide_out_sideways(const Bvh* bvh, Vec3 up, Vec3 p, float c) {
  const Vec3 a = std::fabs(up.x) < 0.7f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  const Vec3 u = Vec3_normalize(Vec3_cross(up, a));
  const Vec3 v = Vec3_cross(up, u);
  float best = -1.0f;
  Vec3 best_d{0, 0, 0}, best_exit{0, 0, 0};
  for (int i = 0; i < kSideDirections; ++i) {
    const float angle = kFullTurn * float(i) / float(kSideDirections);
    const Vec3 d = Vec3_add(Vec3_scale(u, std::cos(angle)), Vec3_scale(v, std::sin(angle)));
    Vec3 exit;
    const float travel = side_way_out(bvh, p, d, c, &exit);
    if (travel >= 0.0f && (best < 0.0f || travel < best)) best = travel, best_d = d, best_exit = exit;
  }
  if (best < 0.0f) return p;
  // The fan only samples directions: square up to the exit face found.
  const Vec3 k = Vec3_sub(best_exit, Vec3_scale(up, Vec3_dot(best_exit, up)));
  if (Vec3_length_sq(k) > 1e-12f) {
    const Vec3 d = Vec3_normalize(k);
    Vec3 exit;
    const float travel = side_way_out(bvh, p, d, c, &exit);
    if (travel >= 0.0f && travel <= best) best = travel, best_d = d;
  }
  return Vec3_add(p, Vec3_scale(best_d, best));
}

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
      // Under the middle of a mesh every probe meets its level top, and a
      // sideways push from a steep face may still end inside: find the way
      // out across up directly.
      if (inside(bvh, s0)) s0 = slide_out_sideways(bvh, up, s0, c);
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
