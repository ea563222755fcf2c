// The lean: one closest-point query per instance, then a closed-form tilt,
// keep-the-bottom lift and slide into contact.
#include <cmath>

#include "geometry/record/geometry.h"
#include "instancing/bounds/instancing_bounds.h"
#include "instancing/lean/lean.h"
#include "instancing/projection/projection.h"
#include "instancing/scatter_steps/scatter_steps.h"
#include "instancing/transforms/instancing_transforms.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh/bvh.h"
#include "spatial/bvh_query/bvh_query.h"
#include "spatial/triangle_cache/triangle_cache.h"

namespace brim {

namespace {
constexpr uint64_t kLeanGrain = 256;
// Keeps every tilt short of 90 degrees, so the target direction in the body always keeps a
// positive part along up. The caps on tilt_jitter and azimuth_jitter use the same number.
constexpr float kMaxTilt = 89.0f;
// Compared with a squared length, so a box counts as empty when its half diagonal is at most
// 1e-10.
constexpr float kEmptyBox = 1e-20f;
// Walls closer to horizontal than this (|horizontal part of n|) are not
// leaned on.
constexpr float kFlatWall = 0.1f;
// Also a squared length: below it the turn axis is too short to normalize.
constexpr float kNoTurn = 1e-16f;
constexpr uint32_t kDefaultSeed = 1337;
constexpr uint64_t kKeySpread = 0x751fde9874b8c709ull;
constexpr uint64_t kStreamSpread = 0xd1b54a32d192ed03ull;
constexpr uint64_t kGolden = 0x9e3779b97f4a7c15ull;

// Turns v about r by the angle whose cosine is c and sine is s. r must have unit length. Example:
// v = (1,0,0), r = (0,0,1), c = 0, s = 1 gives (0,1,0).
Vec3 Rotate(Vec3 v, Vec3 r, float c, float s) {
  return Vec3_add(Vec3_add(Vec3_scale(v, c), Vec3_scale(Vec3_cross(r, v), s)),
                  Vec3_scale(r, Vec3_dot(r, v) * (1.0f - c)));
}

// Half the extent of the box along d, for unit axes V and half sizes e. Example: world axes, d =
// (0.6, 0.8, 0) and e = (1, 2, 3) give 0.6 + 1.6 = 2.2.
float Reach(Vec3 d, const Vec3 V[3], Vec3 e) {
  return std::fabs(Vec3_dot(d, V[0])) * e.x + std::fabs(Vec3_dot(d, V[1])) * e.y + std::fabs(Vec3_dot(d, V[2])) * e.z;
}

bool AllFinite(std::initializer_list<float> values) {
  for (float v : values)
    if (!std::isfinite(v)) return false;
  return true;
}
}  // namespace

// A pure function of key, seed and draw number k, so results do not depend on thread or order, and
// Instancing_lean_resolve can draw the same offset again instead of storing it. The unsigned
// products wrap on purpose.
float Instancing_lean_jitter(uint64_t key, uint32_t seed, uint32_t k) {
  const uint64_t b = key * kKeySpread;
  // The seed is widened before the 1 is added, so neither seed 0 nor the largest seed turns this
  // factor into zero.
  uint64_t h = ((static_cast<uint64_t>(seed) + 1) * kGolden) ^ (b + k * kStreamSpread);
  h += kGolden;
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
  return Scatter_unit(h);
}

// Runs on many threads at once. A task writes just the entries of its own instances, which holds
// because the job's list has no duplicates. An instance that hits a continue keeps its pose and
// its leaning flag of 0.
void Instancing_lean_body(void* ctx, uint32_t, uint64_t first, uint64_t end) {
  const LeanJob& j = *static_cast<const LeanJob*>(ctx);
  Instancing* inst = j.instancing;
  PointsRecord& p = inst->points;
  const Vec3 up = j.up;
  const bool jitter = j.tilt_jitter > 0.0f || j.azimuth_jitter > 0.0f || j.offset_jitter > 0.0f;
  // Ids are used as jitter keys only when there is one per instance. They let an instance keep its
  // jitter when its index changes.
  const bool by_id = p.placement_ids.data && p.placement_ids.count == p.count;
  for (uint64_t k = first; k < end; ++k) {
    const uint64_t i = j.list ? j.list[k] : k;
    if (!BitArray_get(&p.enabled, i)) continue;
    const Bounds B = Instancing_object_box(inst, i, j.bounds_table, j.bounds_table ? inst->object_count : 0);
    const Vec3 s = VectorArray_get(&p.scales, i);
    // c is the box centre relative to the instance origin, in scaled local units. It keeps the
    // sign of the scale, while the half sizes e need the abs because a mirrored scale would make
    // them negative.
    const Vec3 c = Vec3_mul(Vec3_scale(Vec3_add(B.min, B.max), 0.5f), s);
    const Vec3 e = Vec3_abs(Vec3_mul(Vec3_scale(Vec3_sub(B.max, B.min), 0.5f), s));
    if (Vec3_length_sq(e) <= kEmptyBox) continue;
    int axis;
    if (j.axis_mode >= 1 && j.axis_mode <= 3) {
      axis = static_cast<int>(j.axis_mode) - 1;
    } else {
      // Longest side wins. Ties go to y before x, and z must be strictly longer: e = (1, 2, 2)
      // picks y.
      axis = e.y >= e.x ? 1 : 0;
      if (e.z > (axis == 1 ? e.y : e.x)) axis = 2;
    }
    Vec3 right, local_up, forward;
    Instancing_rotation_axes(VectorArray_get(&p.rotations, i), &right, &local_up, &forward);
    // The third axis is minus forward. The same convention is used when the turned axes go back to
    // Euler angles and when the resolve stage rebuilds the boxes.
    const Vec3 V[3] = {right, local_up, Vec3_scale(forward, -1.0f)};
    const Vec3 pos = VectorArray_get(&p.positions, i);
    // The query starts from the box centre in world space, not from the instance origin, which may
    // lie at a corner or outside the box.
    const Vec3 w = Vec3_add(pos, Vec3_add(Vec3_add(Vec3_scale(V[0], c.x), Vec3_scale(V[1], c.y)), Vec3_scale(V[2], c.z)));
    const float wq[3] = {w.x, w.y, w.z};
    const ClosestHit hit = Bvh_closest_point(j.tree, wq, j.search_distance);
    if (!hit.found) continue;
    const Vec3 hp{hit.point[0], hit.point[1], hit.point[2]};
    // Vec3_normalize gives the zero vector for a degenerate triangle.
    Vec3 n = Vec3_normalize(Vec3{hit.direction[0], hit.direction[1], hit.direction[2]});
    // Makes the normal face the box centre, so the winding of the wall's triangles does not
    // matter.
    if (Vec3_dot(Vec3_sub(w, hp), n) < 0.0f) n = Vec3_scale(n, -1.0f);
    // The horizontal part of n. Its length is the sine of the angle between n and up, so floors
    // and ceilings come out near 0.
    const Vec3 t = Vec3_sub(n, Vec3_scale(up, Vec3_dot(n, up)));
    const float t_len = Vec3_length(t);
    // Written as a negation so that a NaN length is skipped too.
    if (!(t_len > kFlatWall)) continue;
    const Vec3 L = Vec3_scale(t, -1.0f / t_len);

    float ts = j.tilt_sine, tc = j.tilt_cosine, off = j.offset;
    Vec3 Lt = L;
    if (jitter) {
      const uint64_t id = Points_placement_id_at(&p, i);
      // Id 0 counts as no id and falls back to the index plus one. The resolve stage must build
      // its key in the same way.
      const uint64_t key = by_id && id != 0 ? id : i + 1;
      if (j.tilt_jitter > 0.0f) {
        const float u0 = Instancing_lean_jitter(key, j.seed, 0);
        // Maps the draw to a symmetric spread. Example: tilt 15, jitter 10 and u0 = 0.75 give 15 +
        // 0.5 * 10 = 20 degrees.
        const float tilt = Math_clamp(j.tilt + (2.0f * u0 - 1.0f) * j.tilt_jitter, 0.0f, kMaxTilt) * kDegToRad;
        ts = std::sin(tilt);
        tc = std::cos(tilt);
      }
      if (j.azimuth_jitter > 0.0f) {
        const float theta = (2.0f * Instancing_lean_jitter(key, j.seed, 1) - 1.0f) * j.azimuth_jitter * kDegToRad;
        // L is perpendicular to up, so this two-term sum is a full rotation about up. The slide
        // below still follows the unturned L, straight at the wall.
        Lt = Vec3_add(Vec3_scale(L, std::cos(theta)), Vec3_scale(Vec3_cross(up, L), std::sin(theta)));
      }
      off = j.offset + Instancing_lean_jitter(key, j.seed, 2) * j.offset_jitter;
    }

    const Vec3 A = V[axis];
    // Lt is horizontal and of unit length, so T is a unit vector too. A tilt of 30 degrees gives
    // 0.866 up + 0.5 Lt.
    Vec3 T = Vec3_add(Vec3_scale(up, tc), Vec3_scale(Lt, ts));
    // An axis that points down gets the opposite target, so an object standing on its head leans
    // without being turned over.
    if (Vec3_dot(A, up) < 0.0f) T = Vec3_scale(T, -1.0f);
    // Rounding can push the dot product just past 1, where acos would return NaN.
    const float cos_phi = Math_clamp(Vec3_dot(A, T), -1.0f, 1.0f);
    Vec3 R = Vec3_cross(A, T);
    Vec3 W[3] = {V[0], V[1], V[2]};
    if (Vec3_length_sq(R) > kNoTurn) {
      R = Vec3_scale(R, 1.0f / Vec3_length(R));
      // Strength scales the angle: a 40 degree turn at strength 0.5 becomes 20 degrees.
      const float phi = std::acos(cos_phi) * j.strength;
      const float cp = std::cos(phi), sp = std::sin(phi);
      for (int a = 0; a < 3; ++a) W[a] = Rotate(V[a], R, cp, sp);
    }
    // The lowest point along up stays where it was.
    const float lift = Reach(up, W, e) - Reach(up, V, e);
    const Vec3 w1 = Vec3_add(w, Vec3_scale(up, lift));
    // Distance from the wall plane to the nearest part of the turned box, less the wanted offset.
    // A negative gap means the box is too deep and moves back out.
    const float gap = Vec3_dot(Vec3_sub(w1, hp), n) - Reach(n, W, e) - off;
    // Moving by x along L brings the box x * t_len closer along n, hence the division. Example:
    // gap 0.5 with t_len 0.8 needs a slide of 0.625. L is horizontal, so the lift is not
    // disturbed.
    const Vec3 w2 = Vec3_add(w1, Vec3_scale(L, gap / t_len * j.strength));
    const Vec3 cw = Vec3_add(Vec3_add(Vec3_scale(W[0], c.x), Vec3_scale(W[1], c.y)), Vec3_scale(W[2], c.z));
    // w2 is a box centre, while positions hold origins, so the turned centre offset is taken off
    // again.
    VectorArray_set(&p.positions, i, Vec3_sub(w2, cw));
    VectorArray_set(&p.rotations, i, Frame_euler_degrees(W[0], W[1], W[2]));
    if (j.leaning) {
      j.leaning[i] = 1;
      j.contact_normals[3 * i] = n.x;
      j.contact_normals[3 * i + 1] = n.y;
      j.contact_normals[3 * i + 2] = n.z;
    }
  }
}

// Checks its input before changing any instance, then prepares a read-only job, runs the body in
// parallel and, when tries is above 0, the serial resolve stage. Invalid input returns 0, while
// having nothing to lean or to lean on returns 1.
int Instancing_lean_on_geometry_constrained(Instancing* inst, Geometry* geometry, Vec3 up, uint32_t axis_mode,
                                            float tilt, float search_distance, float offset, float strength,
                                            const IntArray* list, float tilt_jitter, float azimuth_jitter,
                                            float offset_jitter, int32_t seed, float slide_range, float clearance,
                                            int32_t tries, LeanStats* stats) {
  if (stats) *stats = LeanStats{0, 0, 0};
  if (!inst || !Instancing_is_valid(inst)) return 0;
  const uint64_t count = inst->points.count;
  if (list)
    for (uint64_t k = 0; k < list->count; ++k)
      if (static_cast<uint32_t>(list->data[k]) >= count) return 0;
  // Must come before the clamps and comparisons below, which are not meant to handle NaN.
  if (!AllFinite({tilt, search_distance, offset, strength, up.x, up.y, up.z, tilt_jitter, azimuth_jitter,
                  offset_jitter, slide_range, clearance}))
    return 0;
  uint64_t m = list ? list->count : count;
  if (m == 0 || strength <= 0.0f || !geometry || Geometry_face_count(geometry) == 0) return 1;
  const Bvh* tree = Geometry_cached_bvh(geometry);
  // The tree is built here, before the tasks start, so they just read it.
  if (!tree && Geometry_ensure_triangle_bvh_corners_locked(geometry)) tree = Geometry_cached_bvh(geometry);
  if (!tree || Bvh_is_empty(tree)) return 0;

  HeapScope scope;
  const uint32_t* order = nullptr;
  if (list) {
    // A strictly increasing list cannot hold duplicates and is used in place. {2, 5, 5} fails the
    // test and is copied as {2, 5}.
    bool increasing = true;
    for (uint64_t k = 1; k < m && increasing; ++k)
      increasing = static_cast<uint32_t>(list->data[k - 1]) < static_cast<uint32_t>(list->data[k]);
    if (increasing) {
      order = reinterpret_cast<const uint32_t*>(list->data);
    } else {
      // Each instance leans once, at its first listing, so no two tasks
      // write the same instance.
      uint8_t* seen = scope.calloc_array<uint8_t>(count);
      uint32_t* unique = scope.alloc_array<uint32_t>(m);
      if (!seen || !unique) return 0;
      uint64_t u = 0;
      for (uint64_t k = 0; k < m; ++k) {
        const uint32_t i = static_cast<uint32_t>(list->data[k]);
        if (!seen[i]) {
          seen[i] = 1;
          unique[u++] = i;
        }
      }
      m = u;
      order = unique;
    }
  }
  Bounds* table = nullptr;
  if (inst->object_count != 0) {
    table = scope.alloc_array<Bounds>(inst->object_count);
    if (!table || !Instancing_object_bounds_table(inst, table)) return 0;
  }
  LeanJob job{};
  job.instancing = inst;
  job.tree = tree;
  job.bounds_table = table;
  job.list = order;
  // An up vector without a usable direction falls back to the y axis.
  job.up = Vec3_normalize_or_up(up, Vec3{0.0f, 1.0f, 0.0f});
  job.tilt = Math_clamp(tilt, 0.0f, kMaxTilt);
  job.tilt_sine = std::sin(job.tilt * kDegToRad);
  job.tilt_cosine = std::cos(job.tilt * kDegToRad);
  job.search_distance = search_distance > 0.0f ? search_distance : -1.0f;
  job.offset = offset;
  job.strength = strength < 1.0f ? strength : 1.0f;
  job.tilt_jitter = Math_clamp(tilt_jitter, 0.0f, kMaxTilt);
  job.azimuth_jitter = Math_clamp(azimuth_jitter, 0.0f, kMaxTilt);
  job.offset_jitter = offset_jitter > 0.0f ? offset_jitter : 0.0f;
  job.seed = static_cast<uint32_t>(seed);
  job.axis_mode = axis_mode > 3 ? 0 : axis_mode;
  // Sized by the instance count, not by m, since both are indexed by instance. The flags start at
  // zero; the normals stay unset and may be read only where the flag is 1.
  if (tries > 0) {
    job.leaning = scope.calloc_array<uint8_t>(count);
    job.contact_normals = scope.alloc_array<float>(3 * count);
    if (!job.leaning || !job.contact_normals) return 0;
  }
  Parallel_for(0, m, kLeanGrain, Instancing_lean_body, &job);
  int ok = 1;
  if (tries > 0)
    ok = Instancing_lean_resolve(&job, slide_range > 0.0f ? slide_range : 0.0f, clearance > 0.0f ? clearance : 0.0f,
                                 tries < kLeanMaxTries ? tries : kLeanMaxTries, stats);
  // Runs even when the resolve stage returned 0, because the first stage has already moved
  // instances.
  Instancing_touch(inst);
  Instancing_touch_orientation(inst);
  return ok;
}

// No jitter, so the seed is not drawn from, and tries = 0 leaves out the resolve stage.
int Instancing_lean_on_geometry(Instancing* inst, Geometry* geometry, Vec3 up, uint32_t axis_mode, float tilt,
                                float search_distance, float offset, float strength, const IntArray* list) {
  return Instancing_lean_on_geometry_constrained(inst, geometry, up, axis_mode, tilt, search_distance, offset,
                                                 strength, list, 0.0f, 0.0f, 0.0f, kDefaultSeed, 0.0f, 0.0f, 0);
}

int Instancing_lean_on_geometry_randomized(Instancing* inst, Geometry* geometry, Vec3 up, uint32_t axis_mode,
                                           float tilt, float search_distance, float offset, float strength,
                                           const IntArray* list, float tilt_jitter, float azimuth_jitter,
                                           float offset_jitter, int32_t seed) {
  return Instancing_lean_on_geometry_constrained(inst, geometry, up, axis_mode, tilt, search_distance, offset,
                                                 strength, list, tilt_jitter, azimuth_jitter, offset_jitter, seed,
                                                 0.0f, 0.0f, 0);
}

}  // namespace brim
