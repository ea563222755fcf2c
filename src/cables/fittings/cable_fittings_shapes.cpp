// The clearance test, the free hanging direction, keeping points clear of
// the scene, and the placement frames of mesh-instanced fittings.
#include <cmath>

#include "cables/draws/cable_draws.h"
#include "cables/fittings/cable_fittings.h"
#include "cables/mesh_queries/cable_mesh_queries.h"
#include "cables/route/cable_route.h"
#include "meshops/deform/deform.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {

namespace {

// Judges points against the ground and the scene meshes, and builds from those judgements the
// three-point frame that places a mesh fitting on a cable. The frame builder asks the hanging
// search for a direction in two of its cases, and that search relies on the clearance test for its
// candidates. Lifting points off the scene is a separate entry that edits the caller's arrays in
// place. Without a scene there are no obstacles and up is the Y axis.
constexpr float kTwoPi = 6.28318530718f;

Vec3 V(const float* p) { return Vec3{p[0], p[1], p[2]}; }
Vec3 up_of(const CableScene* scene) { return scene ? V(scene->up) : Vec3{0, 1, 0}; }
bool has_meshes(const CableScene* scene) { return scene && scene->mesh && scene->mesh->bvh; }
Vec3 turn(Vec3 v, Vec3 axis, float angle) { return Vec3_rotate_axis_angle(v, axis, std::cos(angle), std::sin(angle)); }
float clampf(float v, float lo, float hi) { return v > lo ? (v < hi ? v : hi) : lo; }  // NaN gives lo

}  // namespace

int32_t CableFittings_point_is_clear(const CableScene* scene, Vec3 p, float c) {
  if (!scene) return 1;
  if (scene->ground_on && Vec3_dot(p, up_of(scene)) < scene->ground_height + c) return 0;
  if (!has_meshes(scene)) return 1;
  const CableMeshScene* m = scene->mesh;
  const float q[3] = {p.x, p.y, p.z};
  // A point outside the bounds grown by c is farther than c from anything within them, so the
  // closest-point query can be skipped. The ground has already passed by now, hence the plain 1.
  for (int k = 0; k < 3; ++k)
    if (q[k] < m->bounds_min[k] - c || q[k] > m->bounds_max[k] + c) return 1;
  const ClosestHit hit = Bvh_closest_point(m->bvh, q, INFINITY);
  if (!hit.found) return 1;
  const Vec3 dir = V(hit.direction);
  // The side test below needs a direction of roughly unit length; a hit without one counts as
  // clear.
  if (Vec3_length_sq(dir) <= 0.5f) return 1;
  const Vec3 off = Vec3_sub(p, V(hit.point));
  // An offset against the hit direction puts the point behind the surface, which is not clear at
  // any depth, even when it lies farther than c from the surface.
  if (Vec3_dot(off, dir) < 0.0f) return 0;
  return Vec3_length(off) >= c ? 1 : 0;
}

// Returns the preferred direction if it is clear, else the nearest clear one found by turning it
// about the axis. When nothing is clear the preferred direction comes back, so callers get no sign
// of failure. Its length should be 1, since reach scales it directly.
Vec3 CableFittings_hang_direction(const CableScene* scene, Vec3 origin, Vec3 preferred, Vec3 axis, float reach,
                                  float clearance, float side) {
  if (!scene || (!scene->ground_on && !has_meshes(scene))) return preferred;
  // Both the tip and the midpoint must be clear, the midpoint by less, so an origin close to a
  // surface does not rule out every direction. A clearance of 0.4 asks for 0.38 at the tip and
  // 0.18 halfway.
  auto clear = [&](Vec3 d) {
    return CableFittings_point_is_clear(scene, Vec3_add(origin, Vec3_scale(d, reach)), 0.95f * clearance) &&
           CableFittings_point_is_clear(scene, Vec3_add(origin, Vec3_scale(d, 0.5f * reach)), 0.45f * clearance);
  };
  if (clear(preferred)) return preferred;
  Vec3 a = axis;
  // Turning about an axis parallel to the direction would not move it, and a zero axis cannot turn
  // it at all, so another axis is derived here.
  if (Vec3_length_sq(Vec3_cross(preferred, a)) < 1e-4f) {
    const float pick[3] = {preferred.x, preferred.y, preferred.z};
    const float x_axis[3] = {1, 0, 0};
    float out[3];
    CableRoute_side_vector(x_axis, pick, x_axis, out);
    a = V(out);
  }
  a = Vec3_normalize_or_fallback(a, Vec3{1, 0, 0});
  // Steps of 15 degrees up to 180, trying both senses before widening, so the smallest deviation
  // wins and side settles ties.
  for (int i = 1; i <= 12; ++i)
    for (float sense : {side, -side}) {
      const Vec3 d = turn(preferred, a, sense * static_cast<float>(i) * (kTwoPi / 24.0f));
      if (clear(d)) return d;
    }
  return preferred;
}

void CableFittings_keep_clear(const CableScene* scene, float radius, float* x, float* y, float* z, uint64_t count) {
  if (!scene) return;
  // Meshes come first and the ground last, so the ground height holds on return even where the
  // push-out moved a point.
  if (has_meshes(scene)) CableBuilder_push_out_all(scene, radius, x, y, z, count);
  if (!scene->ground_on) return;
  const Vec3 up = up_of(scene);
  for (uint64_t i = 0; i < count; ++i) {
    const float h = x[i] * up.x + y[i] * up.y + z[i] * up.z;
    const float floor = scene->ground_height + radius;
    // A NaN height also skips the lift. With ground 0, radius 0.02 and height -0.01, a point rises
    // by 0.03.
    if (!(h < floor)) continue;
    x[i] += (floor - h) * up.x;
    y[i] += (floor - h) * up.y;
    z[i] += (floor - h) * up.z;
  }
}

CableFittingFrame CableFittings_build_frame(const FittingsSectionSettings* st, const CableScene* scene,
                                            const CableFitting* f, const CableSample* sample, uint64_t g,
                                            uint64_t n, float size) {
  // The random choices derive from this key with a different constant for each, so the same g and
  // n repeat the same frame, and adding a draw leaves the others unchanged.
  const uint64_t tau = SplitMix64_mix(g + n * kCableDrawIndexK + 0x449977EE59DE2C8Eull);
  const Vec3 P = V(sample->position), T = V(sample->tangent), N = V(sample->normal), B = V(sample->binormal);
  const Vec3 up = up_of(scene);
  // The radius that the scale and the offsets are measured against; a band replaces it with its
  // own.
  float m = sample->radius;
  Vec3 O = P, F = T, ref = N;
  switch (st->type) {
    case 0:
      O = f->centre_known ? V(f->centre) : P;
      if (f->band_radius > 0.0f) m = f->band_radius;
      break;
    case 4: {
      const float side = CableDraw_U(tau, 0x63CBE1E459320DD7ull) < 0.5f ? -1.0f : 1.0f;
      // With m 0.01 and size 1 the reach is 0.07325 and the clearance 0.045. The random side
      // decides which way the search turns first.
      F = CableFittings_hang_direction(scene, P, Vec3_scale(up, -1.0f), T,
                                       m * (3.0f * size + 0.5f + 0.85f * 4.5f * size), 4.5f * m * size, side);
      O = Vec3_add(P, Vec3_scale(F, m));
      ref = T;
      break;
    }
    case 5: {
      // Q is a random direction square to the cable. E leans it downward and up to half a unit
      // along the tangent, with Q as the fallback if the sum vanishes.
      const float phi = kTwoPi * CableDraw_U(tau, 0x910A2DEC89025CC1ull);
      const Vec3 Q = Vec3_add(Vec3_scale(N, std::cos(phi)), Vec3_scale(B, std::sin(phi)));
      Vec3 E = Vec3_add(Vec3_sub(Vec3_scale(Q, 0.8f), Vec3_scale(up, 0.55f)),
                        Vec3_scale(T, CableDraw_U(tau, 0x1D0B14E4DB018FEDull) - 0.5f));
      E = Vec3_normalize_or_fallback(E, Q);
      // At 0.6 of the radius the origin lies beneath the cable surface.
      O = Vec3_add(P, Vec3_scale(Q, 0.6f * m));
      F = CableFittings_hang_direction(scene, O, E, Vec3_cross(E, up), 0.08f * size, 0.01f * size, 1.0f);
      ref = up;
      break;
    }
    default:
      F = f->marker == 1 ? Vec3_scale(T, -1.0f) : T;
      break;
  }
  F = Vec3_normalize_or_fallback(F, Vec3{0, 0, 1});
  float w[3];
  const float refa[3] = {ref.x, ref.y, ref.z}, fa[3] = {F.x, F.y, F.z}, na[3] = {N.x, N.y, N.z};
  CableRoute_side_vector(refa, fa, na, w);
  Vec3 W = V(w);
  const float roll = std::isfinite(st->roll) ? st->roll : 0.0f;
  W = Vec3_normalize_or_fallback(turn(W, F, (CableDraw_U(tau, 0x63033B0CA389C35Aull) - 0.5f) * roll * kTwoPi), W);
  // A size_random of 0.3 gives factors from 0.7 to 1.3; the floor of 0.1 stops large values from
  // shrinking or mirroring the mesh.
  float k = (2.0f * CableDraw_U(tau, 0x975835DE1C9756CEull) - 1.0f) * st->size_random + 1.0f;
  k = (k > 0.1f ? k : 0.1f) * size;
  // Scales the mesh so that its own radius becomes m: k 1, m 0.02 and mesh radius 0.5 give 0.04.
  // Without a usable mesh radius k stays an absolute size.
  if (st->mesh_radius > 1e-6f && std::isfinite(st->mesh_radius)) k = k * m / st->mesh_radius;
  // Keeps the frame points apart from the origin; NaN becomes the lower bound.
  k = clampf(k, 1e-5f, 10000.0f);
  Vec3 X = F, Y = W;
  // Chooses which mesh axis follows F: the first for the default and 3, the second for 1 and 4,
  // the remaining one for 2 and 5.
  switch (st->mesh_forward) {
    case 1: X = W, Y = F; break;
    case 2: X = Vec3_cross(F, W), Y = W; break;
    case 3: X = Vec3_scale(F, -1.0f), Y = W; break;
    case 4: X = W, Y = Vec3_scale(F, -1.0f); break;
    case 5: X = Vec3_cross(W, F), Y = W; break;
    default: break;
  }
  CableFittingFrame out;
  out.points[0] = O;
  // The distance from the origin to these two points carries the scale.
  out.points[1] = Vec3_add(O, Vec3_scale(X, k));
  out.points[2] = Vec3_add(O, Vec3_scale(Y, k));
  out.radius = m > 1e-6f ? m : 1e-6f;
  return out;
}

}  // namespace brim
