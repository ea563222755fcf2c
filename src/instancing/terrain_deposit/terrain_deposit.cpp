// Instancing_terrain_deposit: contacts from the recorded surface tags,
// then one batch of rays for the rest, then the slide of every item.
#include <atomic>
#include <cmath>
#include <vector>

#include "geometry/hash/geometry_hash.h"
#include "geometry/measure/geometry_measure.h"
#include "geometry/record/geometry.h"
#include "instancing/bounds/instancing_bounds.h"
#include "instancing/scatter_steps/scatter_steps.h"
#include "instancing/terrain_deposit/terrain_deposit.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query.h"
#include "spatial/triangle_cache/triangle_cache.h"

namespace brim {

namespace {

constexpr uint64_t kGrain = 512;
constexpr float kNoDirectionSq = 1e-20f;
constexpr float kMaxAngle = 89.0f;
constexpr float kMaxMomentum = 0.999f;
constexpr int32_t kMaxSteps = 256;
constexpr float kRadiusSlack = 1.001f;
constexpr float kRadiusFloor = 1e-6f;
constexpr float kProgressSq = 1e-16f;
constexpr float kTravelSlack = 1.00001f;
constexpr float kClimb = 1e-4f;
constexpr float kRayTolerance = 1e-6f;
constexpr float kGimbal = 1e-6f;
// Recorded contacts match within 1e-6 of the terrain's diagonal, kept in
// [1e-5, 1e-3].
constexpr float kReuseRelative = 1e-6f;
constexpr float kReuseMin = 1e-5f;
constexpr float kReuseMax = 1e-3f;

// The options as the slide uses them.
struct Settings {
  Vec3 up;
  // step is the length of one move, radius the reach of the search after it, and rest_sq the
  // squared sine of the rest angle.
  float max_travel, step, radius, rest_sq, momentum, offset;
  int32_t steps;
  uint32_t orient_mode;
};

Settings Normalise(const TerrainDepositOptions& o) {
  Settings s;
  const Vec3 up{o.up[0], o.up[1], o.up[2]};
  s.up = Vec3_length_sq(up) <= kNoDirectionSq ? Vec3{0.0f, 1.0f, 0.0f} : Vec3_normalize(up);
  // Written as a test for greater than 0 so that NaN ends up as 0, like a negative value; the
  // angle and momentum below do the same.
  s.max_travel = o.max_travel > 0.0f ? o.max_travel : 0.0f;
  s.steps = o.steps < 1 ? 1 : (o.steps > kMaxSteps ? kMaxSteps : o.steps);
  const float angle = o.rest_angle > 0.0f ? (o.rest_angle < kMaxAngle ? o.rest_angle : kMaxAngle) : 0.0f;
  s.momentum = o.momentum > 0.0f ? (o.momentum < kMaxMomentum ? o.momentum : kMaxMomentum) : 0.0f;
  s.offset = o.offset;
  s.orient_mode = o.orient_mode > 2 ? 2 : o.orient_mode;
  s.step = s.max_travel / static_cast<float>(s.steps);
  // The item starts each move on the surface, so the surface is never farther than step from the
  // moved point; the slack only absorbs rounding. A travel of 1 in 16 steps gives a step of 0.0625
  // and a radius of 0.0625635.
  s.radius = s.step * kRadiusSlack + kRadiusFloor;
  const float sine = std::sin(angle * kDegToRad);
  // On a slope of angle a, the downhill part of unit gravity has length sin(a), so squared lengths
  // can be compared directly; 30 degrees gives 0.25.
  s.rest_sq = sine * sine;
  return s;
}

// A point attribute with the expected type and one value per instance.
const void* Usable(const PointsRecord& p, const char* name, uint32_t type) {
  const AttributeEntry* e = Points_find_attribute(&p, name, kPointsDomain);
  return e && e->type == type && e->data && e->count == p.count ? e->data : nullptr;
}

// Entries are indexed by place in the item list, not by instance. Passes fill them from several
// threads, each writing its own slots, and found holds whole integers so that neighbouring flags
// do not share storage.
struct Contacts {
  std::vector<int32_t> found, triangle;
  std::vector<Vec3> point, normal;
  explicit Contacts(uint64_t n) : found(n, 0), triangle(n, -1), point(n, Vec3{}), normal(n, Vec3{}) {}
  void Set(uint64_t i, int32_t k, Vec3 p, Vec3 n) {
    found[i] = 1;
    triangle[i] = k;
    point[i] = p;
    normal[i] = n;
  }
};

Vec3 Of(const float v[3]) { return Vec3{v[0], v[1], v[2]}; }

// The closest point on the terrain's tree, seeded by a nearby triangle (-1
// for none). The tree is validated once per call; the mesh-level query
// would hash the whole terrain again for every one of these.
bool Closest(const Bvh* tree, Vec3 q, float max_distance, int64_t seed, ClosestHit* out) {
  const float point[3] = {q.x, q.y, q.z};
  // UINT32_MAX stands for no hint, so a seed outside the int32 range is dropped.
  const uint32_t hint = seed >= 0 && seed <= INT32_MAX ? static_cast<uint32_t>(seed) : UINT32_MAX;
  *out = Bvh_closest_point_hint(tree, point, max_distance, hint);
  return out->found != 0;
}

// Tree triangle k's face normal (P1 - P0) x (P2 - P0); false when it does
// not exist.
bool FaceNormal(const Bvh* tree, int64_t k, Vec3* out) {
  const IntArray* t = tree->triangle_indices;
  // The last corner, 3k + 2, must exist: triangle 4 needs at least 15 indices.
  if (!t || !tree->points || k < 0 || 3 * static_cast<uint64_t>(k) + 2 >= t->count) return false;
  const uint64_t points = VectorArray_length(tree->points);
  uint32_t ids[3];
  for (int j = 0; j < 3; ++j) {
    // A negative index becomes a huge unsigned one, so the single upper bound test rejects it too.
    ids[j] = static_cast<uint32_t>(t->data[3 * k + j]);
    if (ids[j] >= points) return false;
  }
  const Vec3 P0 = VectorArray_get(tree->points, ids[0]);
  *out = Vec3_cross(Vec3_sub(VectorArray_get(tree->points, ids[1]), P0), Vec3_sub(VectorArray_get(tree->points, ids[2]), P0));
  return true;
}

struct ReuseJob {
  const Bvh* tree;
  const uint64_t* items;
  // Indexed by place in items, whereas triangle, position and signature are indexed by instance.
  const Vec3* query;
  const int64_t* triangle;
  const float* position;     // null: the recorded check is off
  const int64_t* signature;
  uint64_t hash;
  float tolerance;
  Contacts* out;
  std::atomic<uint64_t>* reused;
};

struct RunJob {
  Geometry* terrain;
  const Bvh* tree;
  const Settings* s;
  const uint64_t* items;
  const Contacts* contacts;
  PointsRecord* points;
};

}  // namespace

// Tries the recorded contact first, which needs no tree query, then a closest-point search within
// the tolerance that starts from the recorded triangle. Items that pass neither stay unfound and
// go on to the rays.
void TerrainDeposit_reuse_range(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const ReuseJob& j = *static_cast<const ReuseJob*>(ctx);
  uint64_t reused = 0;
  for (uint64_t i = lo; i < hi; ++i) {
    const uint64_t x = j.items[i];
    const int64_t L = j.triangle[x];
    if (L < 0 || L > static_cast<int64_t>(UINT32_MAX)) continue;
    const Vec3 q = j.query[i];
    Vec3 n;
    // position is tested first because signature may be null whenever position is. A triangle of
    // almost no area has no usable normal and falls through to the search.
    if (j.position && static_cast<uint64_t>(j.signature[x]) == j.hash &&
        Vec3_distance(q, Of(j.position + 3 * x)) <= j.tolerance && FaceNormal(j.tree, L, &n) &&
        Vec3_length_sq(n) > kNoDirectionSq) {
      j.out->Set(i, static_cast<int32_t>(L), q, Vec3_normalize(n));
      ++reused;
      continue;
    }
    ClosestHit c;
    if (Closest(j.tree, q, j.tolerance, L, &c)) {
      j.out->Set(i, c.primitive, Of(c.point), Of(c.direction));
      ++reused;
    }
  }
  // Each range counts locally and adds once. Relaxed order is enough, as the total is read only
  // after the parallel loop has finished.
  j.reused->fetch_add(reused, std::memory_order_relaxed);
}

namespace {

// Slides one found item and writes its instance.
void TerrainDeposit_slide(const RunJob& j, uint64_t i) {
  const Settings& s = *j.s;
  Vec3 p = j.contacts->point[i];
  int32_t k = j.contacts->triangle[i];
  Vec3 n = Vec3_face_up(j.contacts->normal[i], s.up);
  Vec3 v{0.0f, 0.0f, 0.0f};
  float travelled = 0.0f;
  const Vec3 g = Vec3_scale(s.up, -1.0f);
  for (int32_t step = 0; step < s.steps; ++step) {
    // Gravity without its part along the normal: it points downhill and its length is the sine of
    // the slope.
    const Vec3 t = Vec3_sub(g, Vec3_scale(n, Vec3_dot(g, n)));
    if (Vec3_length_sq(t) <= s.rest_sq) break;
    // With no travel allowed the item still gets its contact position, normal and orientation
    // below.
    if (!(s.step > 0.0f)) break;
    Vec3 u = Vec3_scale(t, 1.0f / Vec3_length(t));
    // v is zero before the first move, so that move goes straight downhill.
    if (Vec3_length_sq(v) > kNoDirectionSq && s.momentum > 0.0f) {
      // The previous direction is projected onto the current tangent plane first, so the blend
      // does not point into or off the surface.
      Vec3 q = Vec3_sub(v, Vec3_scale(n, Vec3_dot(v, n)));
      if (Vec3_length_sq(q) > kNoDirectionSq) {
        q = Vec3_normalize(q);
        const Vec3 w = Vec3_add(Vec3_scale(u, 1.0f - s.momentum), Vec3_scale(q, s.momentum));
        // When the two directions cancel out, the plain downhill direction is kept.
        if (Vec3_length_sq(w) > kNoDirectionSq) u = Vec3_normalize(w);
      }
    }
    ClosestHit c;
    if (!Closest(j.tree, Vec3_add(p, Vec3_scale(u, s.step)), s.radius, k, &c)) break;
    const Vec3 d = Vec3_sub(Of(c.point), p);
    const float dd = Vec3_length_sq(d);
    // The limit is squared, so a move shorter than 1e-8 of a step counts as stuck, as when the
    // closest point falls back onto p at the mesh's border.
    if (dd <= s.step * s.step * kProgressSq) break;
    travelled += std::sqrt(dd);
    // The slack lets a full run of steps add up to max_travel despite rounding in the sum.
    if (travelled > s.max_travel * kTravelSlack) break;
    // Ends the slide when the surface point lies higher than p by more than 1e-4 of a step, so
    // items do not climb out of a hollow.
    if (Vec3_dot(s.up, d) > s.step * kClimb) break;
    p = Of(c.point);
    k = c.primitive;
    n = Vec3_face_up(Of(c.direction), s.up);
    v = Vec3_scale(d, 1.0f / std::sqrt(dd));
  }
  const uint64_t x = j.items[i];
  PointsRecord& pts = *j.points;
  // The offset follows the contact normal n, while the smooth normal below is looked up at p
  // itself, which is still on the surface.
  VectorArray_set(&pts.positions, x, Vec3_add(p, Vec3_scale(n, s.offset)));
  const Vec3 N = Geometry_smooth_normal_at(j.terrain, j.tree, k, p, n);
  VectorArray_set(&pts.normals, x, N);
  if (s.orient_mode == 0) return;
  Vec3 f;
  // An item that never moved has no direction of travel and keeps its present heading, as in mode
  // 1.
  if (s.orient_mode == 2 && Vec3_length_sq(v) > kNoDirectionSq) {
    f = v;
  } else {
    Mat4 T;
    // Only the rotation matters here, so translation is zero and scale one. It has to be read
    // before the new angles are stored.
    Transform_from_trs(&T, Vec3{0.0f, 0.0f, 0.0f}, Vec3_scale(VectorArray_get(&pts.rotations, x), kDegToRad),
                       Vec3{1.0f, 1.0f, 1.0f});
    f = Transform_forward(&T);
  }
  const Vec3 F = Vec3_tangent_forward(f, N, s.up);
  const Vec3 X = Vec3_normalize(Vec3_cross(F, N));
  // Z comes out opposite to F, so the local -Z axis faces the heading: N = +Y and F = -Z give X =
  // +X, Z = +Z and three zero angles.
  const Vec3 Z = Vec3_normalize(Vec3_cross(X, N));
  const float h = std::sqrt(Z.x * Z.x + Z.z * Z.z);
  Vec3 e;
  e.x = std::atan2(-Z.y, h);
  // h is the cosine of the pitch. Near zero, yaw and roll turn about the same axis and their atan2
  // arguments vanish, so roll is fixed at 0 and yaw is taken from X.
  if (std::fabs(h) > kGimbal) {
    e.y = std::atan2(Z.x, Z.z);
    e.z = std::atan2(X.y, N.y);
  } else {
    e.y = std::atan2(-X.z, X.x);
    e.z = 0.0f;
  }
  VectorArray_set(&pts.rotations, x, Vec3_scale(e, kRadToDeg));
}

}  // namespace

void TerrainDeposit_run_range(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const RunJob& j = *static_cast<const RunJob*>(ctx);
  // Items without a contact keep their transform. Since the item list has no repeats, no two
  // threads write the same instance.
  for (uint64_t i = lo; i < hi; ++i)
    if (j.contacts->found[i]) TerrainDeposit_slide(j, i);
}

void TerrainDepositOptions_init(TerrainDepositOptions* o) {
  if (!o) return;
  *o = TerrainDepositOptions{{0.0f, 1.0f, 0.0f}, 1.0f, 16, 2.0f, 0.35f, 0.0f, 2};
}

namespace {

// The distinct selected instances in first-listing order; false for an
// index not below the count.
bool Items(const IntArray* selection, uint64_t count, std::vector<uint64_t>* items) {
  // No selection means every instance, whereas an empty one selects nothing, and Deposit then
  // succeeds without changes.
  if (!selection) {
    items->resize(count);
    for (uint64_t i = 0; i < count; ++i) (*items)[i] = i;
    return true;
  }
  std::vector<uint8_t> seen(count, 0);
  for (uint64_t k = 0; k < selection->count; ++k) {
    // The unsigned cast turns a negative index into a large one, so the test below rejects it in
    // any set small enough not to contain it.
    const uint64_t x = static_cast<uint32_t>(selection->data[k]);
    if (x >= count) return false;
    // Repeats are dropped, so {5, 2, 5} becomes 5, 2 and no instance is slid twice.
    if (!seen[x]) {
      seen[x] = 1;
      items->push_back(x);
    }
  }
  return true;
}

int Deposit(Instancing* inst, Geometry* terrain, const TerrainDepositOptions* options, const IntArray* selection,
            TerrainDepositStats* stats) {
  if (!inst || !terrain || !Instancing_is_valid(inst)) return 0;
  PointsRecord& pts = inst->points;
  std::vector<uint64_t> items;
  if (!Items(selection, pts.count, &items)) return 0;
  if (stats) *stats = TerrainDepositStats{items.size(), 0, 0};
  if (items.empty()) return 1;
  // The number of rays is later stored in 32 bits.
  if (items.size() > UINT32_MAX) return 0;
  TerrainDepositOptions o;
  if (options) {
    o = *options;
  } else {
    TerrainDepositOptions_init(&o);
  }
  const Settings s = Normalise(o);
  // The cache is brought up to date against the terrain as it is now, once,
  // before any pass queries its tree from several threads.
  if (!Geometry_ensure_triangle_bvh_corners_locked(terrain)) return 0;
  const Bvh* tree = Geometry_cached_bvh(terrain);
  if (!tree || GeometryCache_bvh_is_empty(tree)) return 0;

  const uint64_t n = items.size();
  std::vector<Vec3> query(n);
  for (uint64_t i = 0; i < n; ++i) query[i] = VectorArray_get(&pts.positions, items[i]);
  Contacts contacts(n);

  std::atomic<uint64_t> reused{0};
  // Recorded triangles are optional; without a usable attribute every item goes to the ray pass.
  if (const auto* tri = static_cast<const int64_t*>(Usable(pts, kScatterTriangleAttribute, kAttributeInt64))) {
    const Bounds box = Geometry_bounds(terrain);
    // A diagonal of 100 gives 1e-4, while a diagonal of 5 gives 5e-6 and is raised to 1e-5.
    const float tau = std::fmin(kReuseMax, std::fmax(kReuseMin, kReuseRelative * Vec3_distance(box.max, box.min)));
    const auto* pos = static_cast<const float*>(Usable(pts, kScatterPositionAttribute, kAttributeFloat3));
    const auto* sig = static_cast<const int64_t*>(Usable(pts, kScatterSignatureAttribute, kAttributeInt64));
    // The recorded check needs both the position and the signature, and the terrain is hashed only
    // when both are there.
    const bool armed = pos && sig;
    ReuseJob job{tree, items.data(), query.data(), tri, armed ? pos : nullptr, sig,
                 armed ? Geometry_hash(terrain) : 0, tau, &contacts, &reused};
    Parallel_for(0, n, kGrain, TerrainDeposit_reuse_range, &job);
  }

  std::vector<uint64_t> listed;
  // Holds places in the item list, so ray r belongs to item listed[r], and its result goes back to
  // that slot.
  for (uint64_t i = 0; i < n; ++i)
    if (!contacts.found[i]) listed.push_back(i);
  if (!listed.empty()) {
    VectorArray origins, directions;
    VectorArray_init(&origins);
    VectorArray_init(&directions);
    const Vec3 down = Vec3_scale(s.up, -1.0f);
    // Starts empty because the failure path below frees it even when no ray was cast.
    RayHitLayers hits{};
    const bool sized = VectorArray_resize(&origins, listed.size()) && VectorArray_resize(&directions, listed.size());
    if (sized) {
      for (uint64_t r = 0; r < listed.size(); ++r) {
        VectorArray_set(&origins, r, query[listed[r]]);
        VectorArray_set(&directions, r, down);
      }
      const RaySet rays{&origins, &directions, nullptr, 0.0f, 0, static_cast<uint32_t>(listed.size())};
      hits = Bvh_cast_rays(tree, &rays, 1, 1, kRayTolerance);
    }
    VectorArray_free(&origins);
    VectorArray_free(&directions);
    // Checked once here so that the parallel loop can index layer 0 without further tests.
    const bool shaped = sized && hits.layer_count == 1 && hits.ray_count == listed.size() && hits.hit &&
                        hits.primitive && hits.point && hits.normal;
    if (!shaped) {
      RayHitLayers_free(&hits);
      return 0;
    }
    Parallel_for(0, listed.size(), kGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t r = lo; r < hi; ++r) {
        const uint64_t i = listed[r];
        if (hits.hit[0].data[r]) {
          contacts.Set(i, hits.primitive[0].data[r], VectorArray_get(&hits.point[0], r),
                       VectorArray_get(&hits.normal[0], r));
          continue;
        }
        // An item whose downward ray misses, such as one below the terrain or beside it, takes the
        // closest surface point instead.
        ClosestHit c;
        if (Closest(tree, query[i], -1.0f, -1, &c)) contacts.Set(i, c.primitive, Of(c.point), Of(c.direction));
      }
    });
    RayHitLayers_free(&hits);
  }
  if (stats) {
    stats->reused = reused.load();
    stats->rays = listed.size();
  }

  RunJob run{terrain, tree, &s, items.data(), &contacts, &pts};
  // Instances are first written here, after the last return of 0, so a failed call leaves the set
  // unchanged.
  Parallel_for(0, n, kGrain, TerrainDeposit_run_range, &run);
  Instancing_touch(inst);
  pts.orientation_revision = Revision_next(pts.orientation_revision);
  inst->objects_revision = Revision_next(inst->objects_revision);
  return 1;
}

}  // namespace

int Instancing_terrain_deposit(Instancing* instancing, Geometry* terrain, const TerrainDepositOptions* options,
                               const IntArray* selection, TerrainDepositStats* stats) {
  try {
    return Deposit(instancing, terrain, options, selection, stats);
  } catch (...) {
    return 0;  // a work array that could not be allocated; nothing was written
  }
}

}  // namespace brim
