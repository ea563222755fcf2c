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

// One relaxation: the polyline, its scene and limits, and the scratch and
// query hints every iteration shares.
struct Relax {
  const CableScene* scene;
  float radius;
  float* x;
  float* y;
  float* z;
  uint32_t n;
  int32_t free_end;
  float upa[3] = {};
  Vec3 up = {};
  CableUpFrame frame = {};
  uint32_t m = 0;  // the last point that moves
  bool near = false;
  bool push = false;
  bool meshes = false;
  Work w = {};
  float L = 0.0f;  // the whole rest length
  float X = 0.0f;  // the mean rest segment
  float start[3] = {};
  float end[3] = {};
  float floor_h = 0.0f;
  float side[3] = {};
  int32_t hints[4] = {-1, -1, -1, -1};
  float min_bend = 0.0f;
  float q = 0.0f;  // the mesh query reach
};

// Whether a collider reaches the polyline's bounds.
bool collider_near(const Relax& r) {
  const float* x = r.x;
  const float* y = r.y;
  const float* z = r.z;
  float lo[3] = {x[0], y[0], z[0]}, hi[3] = {x[0], y[0], z[0]};
  for (uint32_t i = 1; i < r.n; ++i) {
    const float p[3] = {x[i], y[i], z[i]};
    for (int k = 0; k < 3; ++k) lo[k] = p[k] < lo[k] ? p[k] : lo[k], hi[k] = p[k] > hi[k] ? p[k] : hi[k];
  }
  return CableBuilder_segment_hits_collider(r.scene, lo, hi, r.radius) != 0;
}

// Rest segments and their running sums; false when the mean segment is
// too short to relax.
bool measure_rest(Relax& r, const float* arc) {
  const float* x = r.x;
  const float* y = r.y;
  const float* z = r.z;
  const uint32_t n = r.n;
  Work& w = r.w;
  w.rest[0] = 0.0f;
  w.cum[0] = 0.0f;
  for (uint32_t i = 1; i < n; ++i) {
    w.rest[i] = arc ? arc[i] - arc[i - 1] : Vec3_distance(Vec3{x[i], y[i], z[i]}, Vec3{x[i - 1], y[i - 1], z[i - 1]});
    w.cum[i] = w.cum[i - 1] + w.rest[i];
  }
  r.L = w.cum[n - 1];
  r.X = r.L / float(n - 1);
  return r.X > 1e-6f;
}

// No push, no free distance, no hint and no contact yet.
void clear_work(const Relax& r) {
  const Work& w = r.w;
  for (uint32_t i = 0; i < r.n; ++i) {
    w.pushx[i] = w.pushy[i] = w.pushz[i] = 0.0f;
    w.allow[i] = w.col_free[i] = w.mesh_free[i] = 0.0f;
    w.prim[i] = UINT32_MAX;
    w.state[i] = kFree;
    w.bend[i] = 0;
  }
}

// The ends, which come back exactly, and the floor the points rest on.
void note_ends(Relax& r) {
  const float* x = r.x;
  const float* y = r.y;
  const float* z = r.z;
  const uint32_t n = r.n;
  r.start[0] = x[0], r.start[1] = y[0], r.start[2] = z[0];
  r.end[0] = x[n - 1], r.end[1] = y[n - 1], r.end[2] = z[n - 1];
  // The collider query has no end allowance: w.allow stays 0.
  r.floor_h = r.scene->ground_on ? r.scene->ground_height + r.radius : kCableNoHeight;
}

// The side the colliders push toward; false when, outside mode 1 and
// without push colliders, no point comes within two mean segments of one.
bool colliders_in_reach(Relax& r, int32_t mode) {
  const float* x = r.x;
  const float* y = r.y;
  const float* z = r.z;
  const float radius = r.radius, X = r.X;
  CableBuilder_collider_centroid(r.scene, x, y, z, r.n, r.free_end, radius, r.side);
  if (mode != 1 && !r.push) {
    bool any_near = false;
    for (uint32_t i = 0; i < r.n && !any_near; ++i) {
      const float p[3] = {x[i], y[i], z[i]};
      float disp[3], dir[3], free_distance;
      CableBuilder_collider_query(r.scene, p, radius, r.floor_h, dir, &free_distance, r.hints, 3.0f * X, r.side, disp);
      any_near = !(free_distance > 2.0f * X);
    }
    if (!any_near) return false;
  }
  return true;
}

// The points as the iteration found them, the push colliders' pull every
// fourth gravity step, and the drop by Z along -up (none for resting
// points) with the pull.
void fall(Relax& r, int k, float Z) {
  const Work& w = r.w;
  float* x = r.x;
  float* y = r.y;
  float* z = r.z;
  const uint32_t m = r.m;
  const Vec3 up = r.up;
  for (uint32_t i = 1; i <= m; ++i) w.px[i] = x[i], w.py[i] = y[i], w.pz[i] = z[i];
  if (r.push && k < kGravitySteps && k % 4 == 0) {
    for (uint32_t i = 1; i <= m; ++i) {
      const float p[3] = {x[i], y[i], z[i]};
      float v[3];
      CableBuilder_collider_push(r.scene, p, r.radius, v);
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
}

// Segment lengths back toward rest, each inner point drawn toward its
// neighbours' midpoint (harder at a fold), then bends opened.
void shape(Relax& r) {
  const Work& w = r.w;
  float* x = r.x;
  float* y = r.y;
  float* z = r.z;
  const uint32_t n = r.n;
  CableBuilder_fit_segment_lengths(x, y, z, n, w.rest, w.cum, r.free_end, r.start, r.end);
  for (uint32_t i = 1; i + 1 < n; ++i) {
    const Vec3 a{x[i - 1], y[i - 1], z[i - 1]}, p{x[i], y[i], z[i]}, b{x[i + 1], y[i + 1], z[i + 1]};
    const float L1 = Vec3_distance(a, p), L2 = Vec3_distance(p, b), c = Vec3_distance(a, b);
    const float f = c < 0.92f * (L1 + L2) ? 0.6f : 0.15f;
    const Vec3 mid = Vec3_scale(Vec3_add(a, b), 0.5f);
    const Vec3 np = Vec3_add(p, Vec3_scale(Vec3_sub(mid, p), f));
    x[i] = np.x, y[i] = np.y, z[i] = np.z;
  }
  CableBuilder_limit_bend(x, y, z, n, r.min_bend, r.free_end, w.state, r.upa);
}

// Point i out of the colliders, by at most two mean segments.
void leave_colliders(Relax& r, uint32_t i, Vec3& p) {
  const float X = r.X;
  const float pa[3] = {p.x, p.y, p.z};
  float disp[3], dir[3], free_distance;
  CableBuilder_collider_query(r.scene, pa, r.radius, r.floor_h, dir, &free_distance, r.hints, 3.0f * X, r.side, disp);
  Vec3 dv = V(disp);
  const float dl = Vec3_length(dv);
  if (dl > 2.0f * X) dv = Vec3_scale(dv, 2.0f * X / dl);
  p = Vec3_add(p, dv);
  r.w.col_free[i] = free_distance;
}

// Point i against the meshes within q: past the touch band it is free,
// within it touches, closer or inside it is pushed out to the clearance.
void meet_meshes(Relax& r, uint32_t i, Vec3& p, Contact& contact, Vec3& normal) {
  const Work& w = r.w;
  const float radius = r.radius, q = r.q;
  const float pa[3] = {p.x, p.y, p.z};
  if (CableBuilder_grid_is_clear(&r.frame, pa, Vec3_dot(r.up, p) - q, q)) {
    w.mesh_free[i] = q;
    return;
  }
  const ClosestHit hit = Bvh_closest_point_hint(r.frame.bvh, pa, q, w.prim[i]);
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

// Near colliders no point rises above where it started the iteration or
// above the line between the ends' heights (the start's height with a free
// end).
Vec3 keep_down(const Relax& r, uint32_t i, Vec3 before, Vec3 p) {
  const Vec3 up = r.up;
  float cap = Vec3_dot(up, before);
  const float h0 = Vec3_dot(up, V(r.start));
  const float line = r.free_end ? h0 : h0 + (Vec3_dot(up, V(r.end)) - h0) * (r.L > 0.0f ? r.w.cum[i] / r.L : 0.0f);
  cap = line > cap ? line : cap;
  const float h = Vec3_dot(up, p);
  if (h > cap) p = Vec3_sub(p, Vec3_scale(up, h - cap));
  return p;
}

// Lifts the point onto the floor, which rests it; else its contact and
// the contact's normal tell resting, touching, steep or free.
uint8_t rest_state(const Relax& r, Vec3& p, Contact contact, Vec3 normal) {
  const Vec3 up = r.up;
  const float floor_h = r.floor_h;
  uint8_t st;
  const float h = Vec3_dot(up, p);
  if (h < floor_h) {
    p = Vec3_add(p, Vec3_scale(up, floor_h - h));
    st = kResting;
  } else {
    if (h < floor_h + kGroundTouch * r.radius && contact != kPushed) {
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
  return st;
}

// Every moving point against the colliders, the meshes and the floor where
// its free distances have run out (each gravity step, bend points and the
// final pass; other points only spend their free distance); returns the
// largest squared move.
float meet_surfaces(Relax& r, int k, bool final_pass) {
  const Work& w = r.w;
  float* x = r.x;
  float* y = r.y;
  float* z = r.z;
  const uint32_t m = r.m;
  const Vec3 up = r.up;
  const bool near = r.near, meshes = r.meshes;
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
    if (near && w.col_free[i] - d <= 0.0f) leave_colliders(r, i, p);
    if (meshes && w.mesh_free[i] - d <= 0.0f) meet_meshes(r, i, p, contact, normal);
    if (near) p = keep_down(r, i, before, p);
    w.state[i] = rest_state(r, p, contact, normal);
    x[i] = p.x, y[i] = p.y, z[i] = p.z;
    const float moved = Vec3_distance(p, before);
    w.col_free[i] -= moved;
    w.mesh_free[i] -= moved;
    const float m2 = moved * moved;
    largest = m2 > largest ? m2 : largest;
  }
  return largest;
}

// One iteration; returns the largest squared move over the squared step
// (over 1 past the gravity steps).
float iterate(Relax& r, int k, bool final_pass) {
  const float Z = k < kGravitySteps ? (1.0f - 0.05f * float(k)) * r.X * 0.25f : 0.0f;
  fall(r, k, Z);
  if (!final_pass) shape(r);
  const float largest = meet_surfaces(r, k, final_pass);
  return largest / (Z * Z > 0.0f ? Z * Z : 1.0f);
}

// The gravity steps, until two in a row move less than a quarter step.
void gravity_phase(Relax& r) {
  int quiet = 0;
  for (int k = 0; k < kGravitySteps; ++k) {
    const float ratio = iterate(r, k, false);
    quiet = ratio < 0.0625f ? quiet + 1 : 0;
    if (quiet >= 2) break;
  }
}

// Iterations on the points around bends sharper than the limit, until none
// is or the last iteration has run; returns whether the final contact pass
// is needed.
bool bend_phase(Relax& r) {
  bool bend_ran = false;
  for (int k = kGravitySteps;; ++k) {
    const float worst = CableBuilder_bend_excess(r.x, r.y, r.z, r.n, r.min_bend, r.w.bend, kBendLimit);
    if (worst < kBendLimit) return bend_ran;
    (void)iterate(r, k, false);
    bend_ran = true;
    if (k >= kLastIteration) return true;
  }
}

// A segment shorter than 0.3 of its rest length respaces the inner points
// (and a free end) along the relaxed polyline by their rest arc shares.
void respace_short_segments(Relax& r) {
  const Work& w = r.w;
  float* x = r.x;
  float* y = r.y;
  float* z = r.z;
  const uint32_t n = r.n;
  bool short_seg = false;
  for (uint32_t i = 1; i < n && !short_seg; ++i) {
    const float dx = x[i] - x[i - 1], dy = y[i] - y[i - 1], dz = z[i] - z[i - 1];
    short_seg = dx * dx + dy * dy + dz * dz < kShortSegment2 * w.rest[i] * w.rest[i];
  }
  if (!short_seg) return;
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
    const float target = total * w.cum[j] / r.L;
    while (seg + 2 < n && ca[seg + 1] < target) ++seg;
    const float len = ca[seg + 1] - ca[seg];
    float t = len > 0.0f ? (target - ca[seg]) / len : 0.0f;
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    x[j] = cx[seg] + (cx[seg + 1] - cx[seg]) * t;
    y[j] = cy[seg] + (cy[seg + 1] - cy[seg]) * t;
    z[j] = cz[seg] + (cz[seg + 1] - cz[seg]) * t;
  }
  if (r.free_end) x[n - 1] = cx[n - 1], y[n - 1] = cy[n - 1], z[n - 1] = cz[n - 1];
}

// Touching and resting points, and steep ones beside a contact, take the
// mark; a point that lost its contact gives its mark back.
void mark_contacts(const Relax& r, uint8_t* marks, uint8_t mark_value) {
  const uint8_t* state = r.w.state;
  const uint32_t m = r.m;
  for (uint32_t i = 1; i <= m; ++i) {
    const uint8_t s = state[i];
    const bool neighbour = state[i - 1] != kFree || (i + 1 <= m && state[i + 1] != kFree);
    if (s == kTouching || s == kResting || (s == kSteep && neighbour))
      marks[i] = mark_value;
    else if (marks[i] == mark_value)
      marks[i] = 0;
  }
}

}  // namespace

int32_t CableBuilder_relax(const CableScene* scene, const float up_in[3], float radius, float* x, float* y, float* z,
                           uint32_t n, int32_t free_end, const float* arc, int32_t mode, uint8_t* marks,
                           uint8_t mark_value) {
  if (!scene || n < 3 || !x || !y || !z) return 0;
  Relax r{scene, radius, x, y, z, n, free_end};
  for (int k = 0; k < 3; ++k) r.upa[k] = up_in ? up_in[k] : scene->up[k];
  r.up = V(r.upa);
  CableBuilder_up_frame_init(&r.frame, scene, r.upa);
  r.m = free_end ? n - 1 : n - 2;
  r.near = collider_near(r);
  if (!r.near && mode != 1) return 0;
  r.push = r.near && CableBuilder_scene_has_push_colliders(scene);

  float stack_f[11 * kCableStackPoints];
  uint32_t stack_u[kCableStackPoints];
  uint8_t stack_b[2 * kCableStackPoints];
  HeapScope heap;
  if (!take(&r.w, n, stack_f, stack_u, stack_b, &heap)) return 0;
  if (!measure_rest(r, arc)) return 0;
  clear_work(r);
  note_ends(r);
  if (r.near && !colliders_in_reach(r, mode)) return 0;

  r.min_bend = kBendRadii * radius;
  r.q = r.X > 2.5f * radius ? r.X : 2.5f * radius;
  r.meshes = mode != 0 && r.frame.bvh;
  gravity_phase(r);
  if (bend_phase(r)) (void)iterate(r, kLastIteration + 1, true);
  respace_short_segments(r);
  x[0] = r.start[0], y[0] = r.start[1], z[0] = r.start[2];
  if (!free_end) x[n - 1] = r.end[0], y[n - 1] = r.end[1], z[n - 1] = r.end[2];
  if (marks) mark_contacts(r, marks, mark_value);
  return 1;
}

}  // namespace brim
