// The drape of one cable: supports found by rays straight down from just
// above the higher anchor, the height profile raised onto them (or laid
// over their hull with hanging ends), kept above the ground, smoothed, the
// points rebuilt from it, then relaxed.
#include <cmath>
#include <cstring>

#include "cables/drape/cable_drape.h"
#include "cables/mesh_queries/cable_mesh_queries.h"
#include "cables/polyline_limits/cable_polyline_limits.h"
#include "cables/relax/cable_relax.h"
#include "runtime/heap/heap.h"
#include "runtime/math/math.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {
namespace {

// A support is stored as the hit height plus 1.02 radii, so it is a height for the cable's centre
// line. With radius 0.05, a hit at height 1 gives 1.051.
constexpr float kSupportClearance = 1.02f;
constexpr float kRayHeadroom = 2.0f;  // radii above the higher anchor
constexpr float kBendRadii = 16.0f;
constexpr int kGroundRounds = 6;
// The number of n-long float arrays cut from one scratch block, from h to rest. Another array
// needs this raised, for the stack block and the heap block alike.
constexpr uint32_t kFloats = 10;

Vec3 P(const float* x, const float* y, const float* z, uint32_t i) { return Vec3{x[i], y[i], z[i]}; }

// Whether a sample may have a mesh under it: inside the mesh extents and,
// with a grid, over a covered cell.
bool may_have_support(const CableUpFrame& f, Vec3 p) {
  const float u = Vec3_dot(Vec3{f.u_axis[0], f.u_axis[1], f.u_axis[2]}, p);
  const float v = Vec3_dot(Vec3{f.v_axis[0], f.v_axis[1], f.v_axis[2]}, p);
  // The negated test also turns away NaN coordinates, which fail every comparison.
  if (!(u >= f.u_min && u <= f.u_max && v >= f.v_min && v <= f.v_max)) return false;
  if (!f.grid) return true;
  const float cu = std::floor((u - f.origin_u) * f.inv_cell), cv = std::floor((v - f.origin_v) * f.inv_cell);
  // Checked while still float: converting a NaN or an out-of-range value to an integer is
  // undefined, and the index below must stay inside the grid.
  if (!(cu >= 0.0f && cu < float(f.columns) && cv >= 0.0f && cv < float(f.rows))) return false;
  return f.grid[int64_t(cv) * f.columns + int64_t(cu)] > kCableNoHeight;
}

}  // namespace

// Works on heights along up (h, g) and level arc lengths (sh, shn), and turns them back into
// points only at the end. The original points stay in place until then, because the rebuild
// interpolates between them. The up vector is used as given, so it must have unit length for the
// projections to hold.
int32_t CableBuilder_drape_ex(const CableScene* scene, const float up_in[3], float radius, float* x, float* y, float* z,
                              uint32_t n, int32_t free_end, uint8_t* marks, uint8_t mark_value, int32_t relax) {
  // Fewer than three points leave nothing between the two ends to move.
  if (!scene || n < 3 || !x || !y || !z) return 0;
  const float upa[3] = {up_in ? up_in[0] : scene->up[0], up_in ? up_in[1] : scene->up[1],
                        up_in ? up_in[2] : scene->up[2]};
  const Vec3 up{upa[0], upa[1], upa[2]};
  CableUpFrame frame;
  CableBuilder_up_frame_init(&frame, scene, upa);
  if (!frame.bvh && !scene->ground_on)
    return relax ? CableBuilder_relax(scene, upa, radius, x, y, z, n, free_end, nullptr, 0, marks, mark_value) : 0;

  float stack_f[kFloats * kCableStackPoints];
  uint32_t stack_u[kCableStackPoints];
  uint8_t stack_b[kCableStackPoints];
  HeapScope heap;
  float* f = stack_f;
  uint32_t* hull = stack_u;
  uint8_t* flags = stack_b;
  if (n > kCableStackPoints) {
    f = heap.alloc_array<float>(uint64_t(n) * kFloats);
    hull = heap.alloc_array<uint32_t>(n);
    flags = heap.alloc_array<uint8_t>(n);
    if (!f || !hull || !flags) return 0;
  }
  float* h = f;
  float* support = f + n;
  float* s = f + 2 * uint64_t(n);
  float* sh = f + 3 * uint64_t(n);
  float* g = f + 4 * uint64_t(n);
  float* shn = f + 5 * uint64_t(n);
  float* nx = f + 6 * uint64_t(n);
  float* ny = f + 7 * uint64_t(n);
  float* nz = f + 8 * uint64_t(n);
  float* rest = f + 9 * uint64_t(n);
  // With a fixed end the last point is left out. With a free end m is n, so the last point is
  // raised and rebuilt like the inner ones.
  const uint32_t m = free_end ? n : n - 1;  // points 1 .. m-1 are worked on

  for (uint32_t i = 0; i < n; ++i) {
    const Vec3 p = P(x, y, z, i);
    h[i] = Vec3_dot(up, p);
    support[i] = kCableNoHeight;
    if (i == 0) {
      s[i] = sh[i] = rest[i] = 0.0f;
      continue;
    }
    const Vec3 d = Vec3_sub(p, P(x, y, z, i - 1));
    const float d2 = Vec3_length_sq(d), dh = h[i] - h[i - 1];
    rest[i] = std::sqrt(d2);
    s[i] = s[i - 1] + rest[i];
    // The level part of a segment by Pythagoras: length 5 with a rise of 3 gives 4. Rounding can
    // push a vertical segment slightly below zero, hence the test before the root.
    const float level2 = d2 - dh * dh;
    sh[i] = sh[i - 1] + (level2 > 0.0f ? std::sqrt(level2) : 0.0f);
  }
  // Every ray starts at this one height, so a hit's height is simply T minus its distance. A free
  // end has no say in it; only the first point counts as an anchor then.
  const float T = kRayHeadroom * radius + (free_end ? h[0] : (h[0] > h[n - 1] ? h[0] : h[n - 1]));
  bool contact = false;
  if (frame.bvh) {
    float lowest = h[1];
    for (uint32_t i = 2; i < m; ++i) lowest = h[i] < lowest ? h[i] : lowest;
    // The rays are skipped when the underside of the lowest worked point is already above the top
    // of the meshes.
    if (lowest - radius <= frame.top) {
      const float down[3] = {-up.x, -up.y, -up.z};
      for (uint32_t i = 1; i < m; ++i) {
        const Vec3 p = P(x, y, z, i);
        // A free last point has no next point, so its direction is zero and it gets a single ray.
        const Vec3 d = i + 1 < n ? Vec3_sub(P(x, y, z, i + 1), p) : Vec3{0, 0, 0};
        const Vec3 dh = Vec3_sub(d, Vec3_scale(up, Vec3_dot(d, up)));
        const float dh2 = Vec3_length_sq(dh);
        Vec3 samples[3] = {p, p, p};
        int count = 1;
        if (dh2 > 1e-12f) {
          // Two more samples lie ahead and behind along the cable's level direction, to catch
          // edges between points. A level step of 0.4 with radius 0.05 puts them 0.15 away. The
          // highest hit of the three becomes the support.
          const Vec3 side = Vec3_scale(dh, (0.25f * std::sqrt(dh2) + radius) / std::sqrt(dh2));
          samples[1] = Vec3_add(p, side);
          samples[2] = Vec3_sub(p, side);
          count = 3;
        }
        float best = kCableNoHeight;
        for (int k = 0; k < count; ++k) {
          if (!may_have_support(frame, samples[k])) continue;
          const Vec3 o = Vec3_add(samples[k], Vec3_scale(up, T - Vec3_dot(up, samples[k])));
          const float origin[3] = {o.x, o.y, o.z};
          const RayHit hit = Bvh_cast_ray(frame.bvh, origin, down, 1, 0, 0.0f, 1e30f, 0, 0.0f, 0.0f);
          if (hit.hit && T - hit.distance > best) best = T - hit.distance;
        }
        if (best > kCableNoHeight) {
          support[i] = best + kSupportClearance * radius;
          // Supports below the cable are kept but are no contact; the profile needs them to tell
          // whether a stretch has nothing under it.
          contact = contact || support[i] > h[i];
        }
      }
    }
  }
  for (uint32_t i = 0; i < n; ++i) g[i] = h[i], shn[i] = sh[i], flags[i] = 0;
  bool profiled = false;
  if (contact) {
    // The hull profile needs two fixed ends, five points and a level extent above about a
    // twentieth of the length. Otherwise, or when it returns 0, each point is lifted straight up
    // onto its own support.
    if (!free_end && n >= 5 && sh[n - 1] > 0.05f * s[n - 1] + 1e-5f)
      profiled = CableBuilder_drape_profile(h, support, s, sh, n, radius, upa, g, shn, hull, flags) != 0;
    if (!profiled)
      for (uint32_t i = 1; i < m; ++i)
        if (support[i] > g[i]) g[i] = support[i], flags[i] = 1;
  }
  bool grounded = false;
  const float floor_h = scene->ground_height + radius;
  if (scene->ground_on) {
    for (uint32_t i = 1; i < m; ++i)
      if (g[i] < floor_h) {
        g[i] = floor_h;
        grounded = true;
        if (marks) marks[i] = mark_value;
      }
  }
  const int32_t quiet_mode = frame.bvh ? 2 : 0;
  // Nothing was touched, so the points are not rebuilt and only the relaxation may move them.
  if (!contact && !grounded)
    return relax ? CableBuilder_relax(scene, upa, radius, x, y, z, n, free_end, s, quiet_mode, marks, mark_value) : 0;
  if (contact && marks)
    for (uint32_t i = 0; i < n; ++i)
      if (flags[i]) marks[i] = mark_value;
  // The smoothing's scratch is the array the rebuilt x goes to later.
  CableBuilder_profile_raise_smooth(g, n, profiled ? 2 : 3, nx);
  // w follows the original segment that holds the wanted level position and only moves forward, so
  // shn is expected not to fall along the cable. The level place comes from that segment, the
  // height from g.
  uint32_t w = 0;
  for (uint32_t i = 1; i < m; ++i) {
    while (w + 2 < n && shn[i] > sh[w + 1]) ++w;
    const float len = sh[w + 1] - sh[w];
    // A vertical segment has no level length; its first point is used instead of dividing by zero.
    float t = len > 1e-9f ? (shn[i] - sh[w]) / len : 0.0f;
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    const Vec3 a = P(x, y, z, w), b = P(x, y, z, w + 1);
    const Vec3 la = Vec3_sub(a, Vec3_scale(up, Vec3_dot(a, up)));
    const Vec3 lb = Vec3_sub(b, Vec3_scale(up, Vec3_dot(b, up)));
    const Vec3 q = Vec3_add(Vec3_lerp(la, lb, t), Vec3_scale(up, g[i]));
    nx[i] = q.x, ny[i] = q.y, nz[i] = q.z;
  }
  // Copied back only once all points are rebuilt, since later ones still read the old positions.
  for (uint32_t i = 1; i < m; ++i) x[i] = nx[i], y[i] = ny[i], z[i] = nz[i];
  // Lifting onto the ground changes segment lengths and can leave kinks. Bending, lengths and
  // floor disturb one another, so they are repeated for a fixed number of rounds, with the floor
  // last so that no worked point is left below it.
  if (grounded && !contact) {
    for (int round = 0; round < kGroundRounds; ++round) {
      CableBuilder_limit_bend(x, y, z, n, kBendRadii * radius, free_end, nullptr, upa);
      const float start[3] = {x[0], y[0], z[0]}, end[3] = {x[n - 1], y[n - 1], z[n - 1]};
      CableBuilder_fit_segment_lengths(x, y, z, n, rest, s, free_end, start, end);
      for (uint32_t i = 1; i < m; ++i) {
        const Vec3 p = P(x, y, z, i);
        const float hp = Vec3_dot(up, p);
        if (hp < floor_h) {
          const Vec3 q = Vec3_add(p, Vec3_scale(up, floor_h - hp));
          x[i] = q.x, y[i] = q.y, z[i] = q.z;
        }
      }
    }
  }
  // Mode 1 is passed only after mesh contact and with relax equal to 1; other non-zero values keep
  // the quiet mode. The result is ignored because the drape has already changed the points.
  if (relax)
    (void)CableBuilder_relax(scene, upa, radius, x, y, z, n, free_end, s, (contact && relax == 1) ? 1 : quiet_mode,
                             marks, mark_value);
  return 1;
}

int32_t CableBuilder_drape(const CableScene* scene, const float up[3], float radius, float* x, float* y, float* z,
                           uint32_t n, int32_t free_end, uint8_t* marks, uint8_t mark_value) {
  float copy[3] = {0, 1, 0};
  if (up) copy[0] = up[0], copy[1] = up[1], copy[2] = up[2];
  return CableBuilder_drape_ex(scene, up ? copy : nullptr, radius, x, y, z, n, free_end, marks, mark_value, 1);
}

}  // namespace brim
