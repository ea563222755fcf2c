// The route planner and its two scene probes. Every random value is a
// seeded draw or the seeded value noise of the arc position, so a route
// depends only on its inputs.
#include "cables/route_planner/cable_route_planner.h"

#include <cmath>

#include "cables/draws/cable_draws.h"
#include "cables/spans/cable_spans.h"
#include "runtime/math/math.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {
namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 6.28318530717958647f;
// With at least 18 points the coil's upper limit of n - 7 is 11 or more, above its lower limit of
// 8. After the 3 lead-in points at least 4 are then left for the tail.
constexpr uint32_t kMinCoilPoints = 18;
constexpr uint32_t kLeadIn = 3;
constexpr int kLandings = 4;
// A hit counts as a wall when its normal is more than about 45.6 degrees away from both up and
// down; flatter surfaces are left to the support query.
constexpr float kWallCos = 0.7f;

// The seeded constants of one route.
constexpr uint64_t kCurlAmount = 0xe220a8397b1dcd92ull, kCurlWave = 0x910a2dec89025cfcull;
constexpr uint64_t kCurlPhase = 0x975835de1c9756f3ull, kCoilSign = 0xe220a8397b1dcd9aull;
constexpr uint64_t kCoilHeading = 0xe220a8397b1dcd98ull, kStartYaw = 0xe220a8397b1dcd82ull;
constexpr uint64_t kWallSide = 0xe220a8397b1dcd9eull;

Vec3 V(const float* p) { return Vec3{p[0], p[1], p[2]}; }
float smoothstep(float t) {
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  return t * t * (3.0f - 2.0f * t);
}
// Removes the part of v along up, which must have unit length for this to hold.
Vec3 horizontal(Vec3 v, Vec3 up) { return Vec3_sub(v, Vec3_scale(up, Vec3_dot(v, up))); }
// A fixed unit perpendicular of up.
Vec3 perpendicular(Vec3 up) {
  // Crosses up with an axis it is not close to, so the product never nears zero length.
  return Vec3_normalize(Vec3_cross(up, std::fabs(up.x) < 0.7f ? Vec3{1, 0, 0} : Vec3{0, 1, 0}));
}
// Vectors shorter than about 1e-6 give the fallback, and so do NaN ones, since the comparison is
// then false. The fallback is returned as it is, not normalised.
Vec3 unit_or(Vec3 v, Vec3 fallback) {
  const float l2 = Vec3_length_sq(v);
  return l2 > 1e-12f ? Vec3_scale(v, 1.0f / std::sqrt(l2)) : fallback;
}
// v turned about the unit axis by angle (Rodrigues).
Vec3 turn(Vec3 v, Vec3 axis, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  return Vec3_add(Vec3_add(Vec3_scale(v, c), Vec3_scale(Vec3_cross(axis, v), s)),
                  Vec3_scale(axis, Vec3_dot(axis, v) * (1.0f - c)));
}
void put(float* x, float* y, float* z, uint32_t i, Vec3 p) { x[i] = p.x, y[i] = p.y, z[i] = p.z; }

}  // namespace

uint32_t CableBuilder_clamp_count(float x, uint32_t low, uint32_t high) {
  if (!(x > float(low))) return low;
  if (x > float(high)) return high;
  return uint32_t(x);
}

int32_t CableBuilder_frame_cast_down(const CableUpFrame* f, const float point[3], float from_height,
                                     float* out_height) {
  if (!f || !f->bvh) return 0;
  const Vec3 p = V(point), up = V(f->up);
  const float u = Vec3_dot(V(f->u_axis), p), v = Vec3_dot(V(f->v_axis), p);
  // Written as a negated test so that NaN coordinates are rejected too.
  if (!(u >= f->u_min && u <= f->u_max && v >= f->v_min && v <= f->v_max)) return 0;
  // The grid saves the ray: a column outside it or a cell without a height is a miss at once.
  if (f->grid) {
    const float column = std::floor((u - f->origin_u) * f->inv_cell), row = std::floor((v - f->origin_v) * f->inv_cell);
    if (!(column >= 0.0f && row >= 0.0f && column < float(f->columns) && row < float(f->rows))) return 0;
    if (!(f->grid[int64_t(row) * f->columns + int64_t(column)] > kCableNoHeight)) return 0;
  }
  // Slides the point along up until its height is from_height. From height 5, a hit at distance 4
  // gives height 1.
  const Vec3 o = Vec3_add(p, Vec3_scale(up, from_height - Vec3_dot(p, up)));
  const float origin[3] = {o.x, o.y, o.z}, down[3] = {-up.x, -up.y, -up.z};
  const RayHit hit = Bvh_cast_ray(f->bvh, origin, down, 1, 0, 0.0f, 1e30f, 0, 0.0f, 0.0f);
  if (!hit.hit) return 0;
  if (out_height) *out_height = from_height - hit.distance;
  return 1;
}

// The higher of the ground and the mesh hit wins. The output is written only when something was
// found.
int32_t CableBuilder_frame_support_height(const CableUpFrame* f, const float point[3], float from_height,
                                          float* out_height) {
  if (!f) return 0;
  int32_t found = 0;
  float height = 0.0f;
  if (f->ground_on) height = f->ground_height, found = 1;
  if (f->bvh) {
    const float h = Vec3_dot(V(f->up), V(point));
    // Skips the ray when all meshes lie further below the point than the point lies below
    // from_height. For a point at 1 cast from 1.5, a top under 0.5 is ignored.
    if (!(f->top < h - (from_height - h))) {
      float hit;
      if (CableBuilder_frame_cast_down(f, point, from_height, &hit) && (!f->ground_on || hit > f->ground_height)) {
        height = hit;
        found = 1;
      }
    }
  }
  if (found && out_height) *out_height = height;
  return found;
}

// Lays an optional coil into the first f points, then walks the rest one step at a time, switching
// between falling and lying as support appears and ends. Landings are smoothed and points pushed
// out of the meshes at the end. A count of 0 or a missing required pointer leaves everything
// untouched.
void CableBuilder_plan_route(float start[3], float direction[3], float length, float fall, float r, uint64_t seed,
                             const CableScene* scene, const float up_in[3], uint32_t n, float* x, float* y, float* z,
                             float coil, float coil_size, const float toward_in[3], uint8_t* states) {
  if (n == 0 || !x || !y || !z || !start || !direction) return;
  const Vec3 up = up_in ? V(up_in) : Vec3{0, 1, 0};
  const Vec3 down = Vec3_scale(up, -1.0f);
  CableUpFrame frame;
  CableBuilder_up_frame_init(&frame, scene, up_in ? up_in : scene ? scene->up : nullptr);
  const bool meshes = scene && scene->mesh && scene->mesh->bvh;
  auto noise = [&](float t, uint64_t salt) { return CableBuilder_value_noise(seed, salt, t); };
  const float kappa = 0.25f + 0.55f * CableDraw_U(seed, kCurlAmount);
  const float wave = (14.0f + 30.0f * CableDraw_U(seed, kCurlWave)) * r;
  const float phase = kTwoPi * CableDraw_U(seed, kCurlPhase);
  const float coil_sign = CableDraw_U(seed, kCoilSign) < 0.5f ? -1.0f : 1.0f;
  const float coil_heading = kTwoPi * CableDraw_U(seed, kCoilHeading);
  const float yaw = 2.4f * (CableDraw_U(seed, kStartYaw) - 0.5f);
  const float wall_side = CableDraw_U(seed, kWallSide) < 0.5f ? -1.0f : 1.0f;

  Vec3 P = V(start), dir = V(direction);
  float L = length;
  uint32_t f = 0;
  if (coil > 0.0f && coil_size > 6.0f * r && n >= kMinCoilPoints && L > 0.0f) {
    const float rho0 = 0.5f * coil_size;
    const float turn_length = kTwoPi * rho0;
    // The coil uses at most 85 percent of the length, in whole turns, or up to half a turn when
    // one does not fit. For size 0.2, length 3 and 5 wanted turns, 2.55 / 0.628 is 4.06, so 4
    // turns are laid.
    float T = std::fmin(0.85f * L, coil * turn_length) / turn_length;
    T = T >= 1.0f ? std::floor(T) : std::fmin(T, 0.5f);
    const float Theta = kTwoPi * T, Lambda = Theta * rho0;
    // About 14 points a turn: 4 turns ask for 57, fewer if the tail would run short.
    const uint32_t fc = CableBuilder_clamp_count(14.0f * T + 1.0f, 8, n - 7);
    const Vec3 fixed = perpendicular(up);
    Vec3 X, S;
    // The length is tested before flattening, so a vector of 0.5 or shorter is ignored and the
    // seeded heading is used.
    const bool use_toward = toward_in && Vec3_length_sq(V(toward_in)) > 0.25f;
    if (use_toward) {
      X = unit_or(horizontal(V(toward_in), up), fixed);
      S = unit_or(Vec3_cross(X, up), fixed);
    } else {
      S = turn(unit_or(horizontal(dir, up), fixed), up, coil_heading);
      X = Vec3_cross(S, up);
    }
    // Distance from the cable's surface to the nearest mesh point, measured along X. It stays
    // negative without a mesh, which turns off the pull below.
    float gap = -1.0f;
    if (use_toward && meshes) {
      const float pa[3] = {P.x, P.y, P.z};
      const ClosestHit h = Bvh_closest_point_hint(scene->mesh->bvh, pa, 2.0f * coil_size + 0.2f, 0xFFFFFFFFu);
      if (h.found) gap = Vec3_dot(Vec3_sub(P, V(h.point)), X) - r;
    }
    // Three points on a quarter arc of radius 3r, at 30, 60 and 90 degrees, turn the cable from
    // dir to the side where the coil begins. The new P is exactly the third point.
    for (uint32_t i = 1; i <= kLeadIn; ++i) {
      const float a = float(i) * (0.5f * kPi) / float(kLeadIn);
      put(x, y, z, i - 1,
          Vec3_add(Vec3_add(P, Vec3_scale(dir, 3.0f * r * std::sin(a))),
                   Vec3_scale(S, 3.0f * r * (1.0f - std::cos(a)) * coil_sign)));
    }
    P = Vec3_add(Vec3_add(P, Vec3_scale(dir, 3.0f * r)), Vec3_scale(S, 3.0f * r * coil_sign));
    const Vec3 P0 = P, V0 = dir;
    for (uint32_t j = 1; j <= fc; ++j) {
      const float frac = float(j) / float(fc);
      const float tau = frac * T, phi = frac * Theta;
      const float rho = rho0 * (1.0f + 0.22f * noise(1.3f * tau, 0x33));
      const float q = 0.42f + 0.58f * (1.0f - std::cos(phi)) * 0.5f;
      const Vec3 St = turn(S, up, 0.22f * noise(1.7f * tau + 0.4f, 0x3b));
      // Each turn advances 2.3 radii along X before noise, a little over the cable's diameter, so
      // successive turns lie side by side.
      const float h = r * noise(2.1f * tau, 0x39) + 2.3f * r * tau;
      Vec3 p = Vec3_add(Vec3_add(Vec3_sub(P0, Vec3_scale(V0, 1.15f * rho * (1.0f - std::cos(phi)))),
                                 Vec3_scale(St, coil_sign * rho * q * std::sin(phi))),
                        Vec3_scale(X, h));
      if (gap > 0.0f) {
        // Without noise in rho, t is 0 at the start of a turn and 1 half way round, so the far
        // side of each loop is drawn the full gap toward the mesh while the start stays put.
        float t = (rho0 - std::cos(phi) * rho) / (2.0f * rho0);
        p = Vec3_sub(p, Vec3_scale(X, smoothstep(t) * gap));
      }
      if (scene && scene->ground_on) {
        const float lift = scene->ground_height + r - Vec3_dot(p, up);
        if (lift > 0.0f) p = Vec3_add(p, Vec3_scale(up, lift));
      }
      const uint32_t k = kLeadIn + j - 1;
      put(x, y, z, k, p);
      // The remainder is the signed angle to the nearest whole turn. At 14 points a turn the
      // points are about 0.45 apart, less than the 0.6 window, so a start can mark one or two
      // points. Other entries are not written.
      if (states && std::fabs(std::remainder(phi, kTwoPi)) < 0.3f) states[k] = 1;
    }
    const uint32_t last = kLeadIn + fc - 1;
    const Vec3 end{x[last], y[last], z[last]}, before{x[last - 1], y[last - 1], z[last - 1]};
    P = end;
    dir = unit_or(Vec3_sub(end, before), dir);
    // Must run before L is reduced, or the coil's length would be taken off twice.
    fall = std::fmin(fall, 0.6f * (L - Lambda));
    L = L - Lambda;
    f = kLeadIn + fc;
  }

  // The first tail point is already one step past P, so n - f points use up the whole of L.
  const float step = n > f ? L / float(n - f) : 0.0f;
  const float d = 0.45f * L + 1e-4f;
  const Vec3 fixed = perpendicular(up);
  Vec3 side = unit_or(Vec3_cross(dir, up), fixed);
  Vec3 heading_rest = turn(unit_or(horizontal(dir, up), fixed), up, yaw);
  bool falling = true;
  float s_fall = 0.0f, J = 0.0f;
  uint32_t landings[kLandings];
  int landed = 0;
  for (uint32_t k = f; k < n; ++k) {
    const float s = float(k - f) * step;
    Vec3 next;
    if (falling) {
      // Blends the heading from dir to straight down over the length fall, counted from where this
      // fall began. Half way the weight is 0.5; a fall near zero points down at once.
      const float w = fall > 1e-6f ? smoothstep((s - s_fall) / fall) : 1.0f;
      Vec3 h = unit_or(Vec3_add(dir, Vec3_scale(Vec3_sub(down, dir), w)), down);
      const Vec3 across = Vec3_cross(side, down);
      h = unit_or(Vec3_add(h, Vec3_scale(side, 0.16f * w * noise(s / d, 0x29))), h);
      h = unit_or(Vec3_add(h, Vec3_scale(across, 0.16f * w * noise(s / d + 5.3f, 0x2f))), h);
      if (kappa > 0.0f) {
        // The curl is absent for the first 55 percent of the tail and grows to full strength at
        // its end.
        const float c = smoothstep((s / (L + 1e-6f) - 0.55f) / 0.45f);
        const float angle = s / wave + phase;
        h = unit_or(Vec3_add(h, Vec3_scale(Vec3_add(Vec3_scale(across, std::sin(angle)), Vec3_scale(side, std::cos(angle))),
                                           c * kappa * w)),
                    h);
      }
      next = Vec3_add(P, Vec3_scale(h, step));
      const float na[3] = {next.x, next.y, next.z};
      float support;
      // Casting from one radius above the previous point finds a surface crossed within this step.
      // The new point is then lifted to rest one radius above it.
      if (CableBuilder_frame_support_height(&frame, na, Vec3_dot(up, P) + r, &support) &&
          Vec3_dot(up, next) < support + r) {
        next = Vec3_add(next, Vec3_scale(up, support + r - Vec3_dot(up, next)));
        J = support;
        falling = false;
        if (landed < kLandings) landings[landed++] = k;
      }
    } else {
      // The turn per step is scaled by step over ten radii, so thicker cables wander in wider
      // bends.
      heading_rest = unit_or(turn(heading_rest, up, noise(s / d, 0x2b) * step / (10.0f * r + 1e-4f)), heading_rest);
      if (meshes) {
        const float o[3] = {P.x, P.y, P.z}, hd[3] = {heading_rest.x, heading_rest.y, heading_rest.z};
        const RayHit hit = Bvh_cast_ray(scene->mesh->bvh, o, hd, 1, 0, 0.0f, step + r, 1, 0.0f, 0.0f);
        const Vec3 wn = V(hit.normal);
        const float nu = Vec3_dot(wn, up);
        if (hit.hit && nu > -kWallCos && nu < kWallCos) {
          Vec3 nh = unit_or(horizontal(wn, up), Vec3_scale(heading_rest, -1.0f));
          // Faces the normal against the heading, whichever side of the surface was hit, so the
          // slide below steers away from the wall.
          if (Vec3_dot(nh, heading_rest) > 0.0f) nh = Vec3_scale(nh, -1.0f);
          Vec3 t = Vec3_sub(heading_rest, Vec3_scale(nh, Vec3_dot(heading_rest, nh)));
          // Within about 14 degrees of head on, too little of the heading runs along the wall to
          // follow, so the route's seeded side decides. The 0.15 of normal added next steers it
          // slightly off the wall.
          if (Vec3_length_sq(t) < 0.06f) t = Vec3_scale(unit_or(Vec3_cross(nh, up), fixed), wall_side);
          heading_rest = unit_or(Vec3_add(unit_or(t, heading_rest), Vec3_scale(nh, 0.15f)), heading_rest);
        }
      }
      next = Vec3_add(P, Vec3_scale(heading_rest, step));
      const float na[3] = {next.x, next.y, next.z};
      float support;
      // Support up to two steps below the last height is followed. Beyond that the cable has
      // passed an edge and falls again, with the blend toward down restarting from the lying
      // heading.
      if (CableBuilder_frame_support_height(&frame, na, r + J + 2.0f * step, &support) && support > J - 2.0f * step) {
        next = Vec3_add(next, Vec3_scale(up, support + r - Vec3_dot(up, next)));
        J = support;
      } else {
        dir = heading_rest;
        side = unit_or(Vec3_cross(heading_rest, up), fixed);
        s_fall = s;
        falling = true;
      }
    }
    put(x, y, z, k, next);
    P = next;
  }
  // Smooths up to three points either side of each recorded landing. The window is clipped to the
  // tail, so it never reaches into the coil: with f = 0 and a landing at 1 it covers 0 to 4.
  for (int i = 0; i < landed; ++i) {
    const uint32_t g = landings[i];
    const uint32_t first = g >= f + 3 ? g - 3 : f;
    const uint32_t last = g + 3 < n - 1 ? g + 3 : n - 1;
    if (last >= first + 2) CableBuilder_smooth_polyline(x, y, z, first, last, 2);
  }
  // Comes after smoothing, which can move points into a mesh, and before the end point is read
  // back into start.
  if (meshes) CableBuilder_push_out_all(scene, r, x, y, z, n);
  start[0] = x[n - 1], start[1] = y[n - 1], start[2] = z[n - 1];
  direction[0] = dir.x, direction[1] = dir.y, direction[2] = dir.z;
}

}  // namespace brim
