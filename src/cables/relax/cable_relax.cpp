// The relaxation: a gravity phase of shrinking steps with length, smoothing
// and bend sweeps between contact passes, then bend iterations on the
// points around sharp bends, then one final contact pass. Free distances
// keep most iterations free of tree queries.
#include "cables/relax/cable_relax.h"

#include <cmath>
#include <cstring>

#include "cables/colliders/cable_colliders.h"
#include "cables/mesh_queries/cable_mesh_queries.h"
#include "cables/polyline_limits/cable_polyline_limits.h"
#include "runtime/heap/heap.h"
#include "runtime/math/math.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {
namespace {

constexpr int kGravitySteps = 16;
constexpr int kLastIteration = 27;
constexpr float kBendRadii = 16.0f;
constexpr float kBendLimit = 1.15f;
constexpr float kMeshClearance = 1.01f;
constexpr float kTouchBand = 1.1f;
constexpr float kRestingCos = 0.85749292571f;  // 1 / sqrt(1.36)
constexpr float kFacingUp = 0.5f;
constexpr float kGroundTouch = 0.1f;
constexpr float kShortSegment2 = 0.09f;  // 0.3 squared

enum : uint8_t { kFree = 0, kSteep = 1, kTouching = 2, kResting = 3 };
enum Contact { kNone, kTouch, kPushed };

Vec3 V(const float* p) { return Vec3{p[0], p[1], p[2]}; }

struct Work {
  float *rest, *cum, *px, *py, *pz, *pushx, *pushy, *pushz, *allow, *col_free, *mesh_free;
  uint32_t* prim;
  uint8_t *bend, *state;
};

// Ten f32 arrays and the rest, from the stack block or the heap.
bool take(Work* w, uint32_t n, float* stack_f, uint32_t* stack_u, uint8_t* stack_b, HeapScope* heap) {
  float* f = stack_f;
  uint32_t* u = stack_u;
  uint8_t* b = stack_b;
  if (n > kCableStackPoints) {
    f = heap->alloc_array<float>(uint64_t(n) * 11);
    u = heap->alloc_array<uint32_t>(n);
    b = heap->alloc_array<uint8_t>(uint64_t(n) * 2);
    if (!f || !u || !b) return false;
  }
  float** arrays[11] = {&w->rest, &w->cum, &w->px, &w->py, &w->pz, &w->pushx,
                        &w->pushy, &w->pushz, &w->allow, &w->col_free, &w->mesh_free};
  for (int i = 0; i < 11; ++i) *arrays[i] = f + uint64_t(i) * n;
  w->prim = u;
  w->bend = b;
  w->state = b + n;
  return true;
}

}  // namespace

int32_t CableBuilder_relax(const CableScene* scene, const float up_in[3], float radius, float* x, float* y,
                           float* z, uint32_t n, int32_t free_end, const float* arc, int32_t mode, uint8_t* marks,
                           uint8_t mark_value) {
  if (!scene || n < 3 || !x || !y || !z) return 0;
  const float upa[3] = {up_in ? up_in[0] : scene->up[0], up_in ? up_in[1] : scene->up[1],
                        up_in ? up_in[2] : scene->up[2]};
  const Vec3 up = V(upa);
  CableUpFrame frame;
  CableBuilder_up_frame_init(&frame, scene, upa);
  const uint32_t m = free_end ? n - 1 : n - 2;

  float lo[3] = {x[0], y[0], z[0]}, hi[3] = {x[0], y[0], z[0]};
  for (uint32_t i = 1; i < n; ++i) {
    const float p[3] = {x[i], y[i], z[i]};
    for (int k = 0; k < 3; ++k) lo[k] = p[k] < lo[k] ? p[k] : lo[k], hi[k] = p[k] > hi[k] ? p[k] : hi[k];
  }
  const bool near = CableBuilder_segment_hits_collider(scene, lo, hi, radius) != 0;
  if (!near && mode != 1) return 0;
  const bool push = near && CableBuilder_scene_has_push_colliders(scene);

  float stack_f[11 * kCableStackPoints];
  uint32_t stack_u[kCableStackPoints];
  uint8_t stack_b[2 * kCableStackPoints];
  HeapScope heap;
  Work w;
  if (!take(&w, n, stack_f, stack_u, stack_b, &heap)) return 0;

  w.rest[0] = 0.0f;
  w.cum[0] = 0.0f;
  for (uint32_t i = 1; i < n; ++i) {
    w.rest[i] = arc ? arc[i] - arc[i - 1]
                    : Vec3_distance(Vec3{x[i], y[i], z[i]}, Vec3{x[i - 1], y[i - 1], z[i - 1]});
    w.cum[i] = w.cum[i - 1] + w.rest[i];
  }
  const float L = w.cum[n - 1];
  const float X = L / float(n - 1);
  if (!(X > 1e-6f)) return 0;
  for (uint32_t i = 0; i < n; ++i) {
    w.pushx[i] = w.pushy[i] = w.pushz[i] = 0.0f;
    w.allow[i] = w.col_free[i] = w.mesh_free[i] = 0.0f;
    w.prim[i] = UINT32_MAX;
    w.state[i] = kFree;
    w.bend[i] = 0;
  }
  const float start[3] = {x[0], y[0], z[0]};
  const float end[3] = {x[n - 1], y[n - 1], z[n - 1]};
  // The collider query has no end allowance: w.allow stays 0.
  const float floor_h = scene->ground_on ? scene->ground_height + radius : kCableNoHeight;
  float side[3] = {0, 0, 0};
  int32_t hints[4] = {-1, -1, -1, -1};
  if (near) {
    CableBuilder_collider_centroid(scene, x, y, z, n, free_end, radius, side);
    if (mode != 1 && !push) {
      bool any_near = false;
      for (uint32_t i = 0; i < n && !any_near; ++i) {
        const float p[3] = {x[i], y[i], z[i]};
        float disp[3], dir[3], free_distance;
        CableBuilder_collider_query(scene, p, radius, floor_h, dir, &free_distance, hints, 3.0f * X, side, disp);
        any_near = !(free_distance > 2.0f * X);
      }
      if (!any_near) return 0;
    }
  }

  const float min_bend = kBendRadii * radius;
  const float q = X > 2.5f * radius ? X : 2.5f * radius;
  const bool meshes = mode != 0 && frame.bvh;
  auto iterate = [&](int k, bool final_pass) -> float {
    const float Z = k < kGravitySteps ? (1.0f - 0.05f * float(k)) * X * 0.25f : 0.0f;
    for (uint32_t i = 1; i <= m; ++i) w.px[i] = x[i], w.py[i] = y[i], w.pz[i] = z[i];
    if (push && k < kGravitySteps && k % 4 == 0) {
      for (uint32_t i = 1; i <= m; ++i) {
        const float p[3] = {x[i], y[i], z[i]};
        float v[3];
        CableBuilder_collider_push(scene, p, radius, v);
        w.pushx[i] = v[0], w.pushy[i] = v[1], w.pushz[i] = v[2];
      }
    }
    if (Z != 0.0f) {
      for (uint32_t i = 1; i <= m; ++i) {
        const float s = w.state[i] == kResting ? 0.0f : Z;
        x[i] += Z * w.pushx[i] - s * up.x;
        y[i] += Z * w.pushy[i] - s * up.y;
        z[i] += Z * w.pushz[i] - s * up.z;
      }
    }
    if (!final_pass) {
      CableBuilder_fit_segment_lengths(x, y, z, n, w.rest, w.cum, free_end, start, end);
      for (uint32_t i = 1; i + 1 < n; ++i) {
        const Vec3 a{x[i - 1], y[i - 1], z[i - 1]}, p{x[i], y[i], z[i]}, b{x[i + 1], y[i + 1], z[i + 1]};
        const float L1 = Vec3_distance(a, p), L2 = Vec3_distance(p, b), c = Vec3_distance(a, b);
        const float f = c < 0.92f * (L1 + L2) ? 0.6f : 0.15f;
        const Vec3 mid = Vec3_scale(Vec3_add(a, b), 0.5f);
        const Vec3 np = Vec3_add(p, Vec3_scale(Vec3_sub(mid, p), f));
        x[i] = np.x, y[i] = np.y, z[i] = np.z;
      }
      CableBuilder_limit_bend(x, y, z, n, min_bend, free_end, w.state, upa);
    }
    float largest = 0.0f;
    for (uint32_t i = 1; i <= m; ++i) {
      const Vec3 before{w.px[i], w.py[i], w.pz[i]};
      Vec3 p{x[i], y[i], z[i]};
      const float d = Vec3_distance(p, before);
      const bool handled = final_pass || k < kGravitySteps || w.bend[i];
      if (!handled) {
        w.col_free[i] -= d;
        w.mesh_free[i] -= d;
        const float d2 = d * d;
        largest = d2 > largest ? d2 : largest;
        continue;
      }
      Contact contact = kNone;
      Vec3 normal = up;
      if (near && w.col_free[i] - d <= 0.0f) {
        const float pa[3] = {p.x, p.y, p.z};
        float disp[3], dir[3], free_distance;
        CableBuilder_collider_query(scene, pa, radius, floor_h, dir, &free_distance, hints, 3.0f * X, side, disp);
        Vec3 dv = V(disp);
        const float dl = Vec3_length(dv);
        if (dl > 2.0f * X) dv = Vec3_scale(dv, 2.0f * X / dl);
        p = Vec3_add(p, dv);
        w.col_free[i] = free_distance;
      }
      if (meshes && w.mesh_free[i] - d <= 0.0f) {
        const float pa[3] = {p.x, p.y, p.z};
        if (CableBuilder_grid_is_clear(&frame, pa, Vec3_dot(up, p) - q, q)) {
          w.mesh_free[i] = q;
        } else {
          const ClosestHit hit = Bvh_closest_point_hint(frame.bvh, pa, q, w.prim[i]);
          w.mesh_free[i] = q - kMeshClearance * radius;
          const Vec3 hn = V(hit.direction);
          const float hn2 = Vec3_length_sq(hn);
          if (hit.found && hn2 > 0.5f) {
            const Vec3 nn = Vec3_scale(hn, 1.0f / std::sqrt(hn2));
            w.prim[i] = uint32_t(hit.primitive);
            const Vec3 s = V(hit.point);
            const Vec3 ps = Vec3_sub(p, s);
            const float dist = Vec3_length(ps);
            w.mesh_free[i] = dist - kMeshClearance * radius;
            const bool outer = Vec3_dot(ps, nn) >= 0.0f;
            if (outer && dist >= kTouchBand * radius) {
            } else if (outer && dist >= radius) {
              contact = kTouch;
              normal = Vec3_scale(ps, 1.0f / dist);
              w.mesh_free[i] = 0.0f;
            } else {
              normal = (outer && dist > CableBuilder_on_surface_distance(hit.point)) ? Vec3_scale(ps, 1.0f / dist) : nn;
              p = Vec3_add(s, Vec3_scale(normal, kMeshClearance * radius));
              contact = kPushed;
              w.mesh_free[i] = 0.0f;
            }
          }
        }
      }
      if (near) {
        float cap = Vec3_dot(up, before);
        const float h0 = Vec3_dot(up, V(start));
        const float line = free_end ? h0 : h0 + (Vec3_dot(up, V(end)) - h0) * (L > 0.0f ? w.cum[i] / L : 0.0f);
        cap = line > cap ? line : cap;
        const float h = Vec3_dot(up, p);
        if (h > cap) p = Vec3_sub(p, Vec3_scale(up, h - cap));
      }
      uint8_t st;
      const float h = Vec3_dot(up, p);
      if (h < floor_h) {
        p = Vec3_add(p, Vec3_scale(up, floor_h - h));
        st = kResting;
      } else {
        if (h < floor_h + kGroundTouch * radius && contact != kPushed) {
          contact = kTouch;
          normal = up;
        }
        const float nu = Vec3_dot(normal, up);
        if (contact == kNone)
          st = kFree;
        else if (contact == kPushed && nu >= kRestingCos)
          st = kResting;
        else
          st = nu > kFacingUp ? kTouching : kSteep;
      }
      w.state[i] = st;
      x[i] = p.x, y[i] = p.y, z[i] = p.z;
      const float moved = Vec3_distance(p, before);
      w.col_free[i] -= moved;
      w.mesh_free[i] -= moved;
      const float m2 = moved * moved;
      largest = m2 > largest ? m2 : largest;
    }
    return largest / (Z * Z > 0.0f ? Z * Z : 1.0f);
  };

  int quiet = 0;
  int k = 0;
  for (; k < kGravitySteps; ++k) {
    const float ratio = iterate(k, false);
    quiet = ratio < 0.0625f ? quiet + 1 : 0;
    if (quiet >= 2) break;
  }
  bool bend_ran = false;
  bool final_needed = false;
  for (k = kGravitySteps;; ++k) {
    const float worst = CableBuilder_bend_excess(x, y, z, n, min_bend, w.bend, kBendLimit);
    if (worst < kBendLimit) {
      final_needed = bend_ran;
      break;
    }
    (void)iterate(k, false);
    bend_ran = true;
    if (k >= kLastIteration) {
      final_needed = true;
      break;
    }
  }
  if (final_needed) (void)iterate(kLastIteration + 1, true);

  bool short_seg = false;
  for (uint32_t i = 1; i < n && !short_seg; ++i) {
    const float dx = x[i] - x[i - 1], dy = y[i] - y[i - 1], dz = z[i] - z[i - 1];
    short_seg = dx * dx + dy * dy + dz * dz < kShortSegment2 * w.rest[i] * w.rest[i];
  }
  if (short_seg) {
    // The copy and its arc lengths reuse the start-of-iteration and push
    // arrays, which are done with.
    float *cx = w.px, *cy = w.py, *cz = w.pz, *ca = w.pushx;
    ca[0] = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
      cx[i] = x[i], cy[i] = y[i], cz[i] = z[i];
      if (i) ca[i] = ca[i - 1] + Vec3_distance(Vec3{x[i], y[i], z[i]}, Vec3{x[i - 1], y[i - 1], z[i - 1]});
    }
    const float total = ca[n - 1];
    uint32_t seg = 0;
    for (uint32_t j = 1; j + 1 < n; ++j) {
      const float target = total * w.cum[j] / L;
      while (seg + 2 < n && ca[seg + 1] < target) ++seg;
      const float len = ca[seg + 1] - ca[seg];
      float t = len > 0.0f ? (target - ca[seg]) / len : 0.0f;
      t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
      x[j] = cx[seg] + (cx[seg + 1] - cx[seg]) * t;
      y[j] = cy[seg] + (cy[seg + 1] - cy[seg]) * t;
      z[j] = cz[seg] + (cz[seg + 1] - cz[seg]) * t;
    }
    if (free_end) x[n - 1] = cx[n - 1], y[n - 1] = cy[n - 1], z[n - 1] = cz[n - 1];
  }
  x[0] = start[0], y[0] = start[1], z[0] = start[2];
  if (!free_end) x[n - 1] = end[0], y[n - 1] = end[1], z[n - 1] = end[2];
  if (marks) {
    for (uint32_t i = 1; i <= m; ++i) {
      const uint8_t s = w.state[i];
      const bool neighbour = w.state[i - 1] != kFree || (i + 1 <= m && w.state[i + 1] != kFree);
      if (s == kTouching || s == kResting || (s == kSteep && neighbour))
        marks[i] = mark_value;
      else if (marks[i] == mark_value)
        marks[i] = 0;
    }
  }
  return 1;
}

}  // namespace brim
