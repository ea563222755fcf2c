// The collider primitives, the scene predicates and the point and segment
// queries against obstacles and magnets.
#include "cables/colliders/cable_colliders.h"

#include <cfloat>
#include <cmath>

#include "cables/colliders/cable_colliders_internal.h"
#include "runtime/math/math.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {

using namespace collider_detail;

namespace {

Vec3 V(const float* p) { return Vec3{p[0], p[1], p[2]}; }
void put(float* out, Vec3 v) { out[0] = v.x, out[1] = v.y, out[2] = v.z; }

Vec3 box_centre(const CableCollider& c) {
  return Vec3{0.5f * (c.box[0] + c.box[3]), 0.5f * (c.box[1] + c.box[4]), 0.5f * (c.box[2] + c.box[5])};
}

// Removes the part along up; this holds only for an up of unit length.
Vec3 horizontal(Vec3 v, Vec3 up) { return Vec3_sub(v, Vec3_scale(up, Vec3_dot(v, up))); }

// normalise(u x w) with w the x axis unless u leans along it.
Vec3 fallback_direction(Vec3 up) {
  // An axis nearly parallel to up would give a cross product close to zero. For up = (0, 1, 0) the
  // x axis is used and the result is (0, 0, -1).
  const Vec3 w = std::fabs(up.x) < 0.7f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  return Vec3_normalize(Vec3_cross(up, w));
}

template <class Pred>
int32_t any(const CableScene* scene, Pred pred) {
  const CableCollider* c = list(scene);
  if (!c) return 0;
  for (uint32_t i = 0; i < scene->collider_count; ++i)
    if (pred(c[i])) return 1;
  return 0;
}

bool pushes(const CableCollider& c) { return c.kind == kCableColliderObstacle || c.kind == kCableColliderMagnet; }

float smoothstep(float t) {
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  return t * t * (3.0f - 2.0f * t);
}

// The normal has unit length or is the caller's fallback, the distance is unsigned, and primitive
// can seed a later search. Which side the point is on comes from the dot product of the normal
// with the offset from closest.
struct Hit {
  Vec3 closest, normal;
  float distance;
  int32_t primitive;
};

// The closest point, through the seeded search when `hinted` (seed
// UINT32_MAX: none), with the caller's fallback normal.
bool closest(const CableCollider& c, Vec3 p, float max_distance, bool hinted, uint32_t seed, Vec3 fallback,
             Hit* out) {
  if (!c.bvh) return false;
  const float pa[3] = {p.x, p.y, p.z};
  const ClosestHit h = hinted ? Bvh_closest_point_hint(c.bvh, pa, max_distance, seed)
                              : Bvh_closest_point(c.bvh, pa, max_distance);
  if (!h.found) return false;
  out->closest = V(h.point);
  const Vec3 n = V(h.direction);
  const float l = Vec3_length(n);
  // A direction too short to normalise is replaced, so callers can divide and compare without
  // checking it.
  out->normal = l < 1e-10f ? fallback : Vec3_scale(n, 1.0f / l);
  out->distance = Vec3_distance(p, out->closest);
  out->primitive = h.primitive;
  return true;
}

// The side component as a 32-bit pattern: floor(v) clamped in float to the
// int32 range first, so far points and NaN stay defined.
uint32_t floor_bits(float v) {
  float f = std::floor(v);
  // Written as a negated comparison so that NaN also takes this branch.
  if (!(f >= -2147483648.0f)) f = -2147483648.0f;
  // The largest float below 2^31; one step higher would overflow the conversion to int32.
  if (f > 2147483520.0f) f = 2147483520.0f;
  return uint32_t(int32_t(f));
}

}  // namespace

// ------------------------------------------------------------ primitives

float CableCollider_query_radius(const CableCollider* c, float x) {
  // An obstacle adds its margin scaled by strength: x 0.02, margin 0.1 and strength 0.5 give 0.07.
  // Any other kind, and a null collider, gets x plus 2 percent.
  if (c && c->kind == kCableColliderObstacle) return x + margin(*c) * strength(*c);
  return 1.02f * x;
}

int32_t CableCollider_sample_field(const CableCollider* c, const float point[3], float* out_distance,
                                   float out_gradient[3]) {
  // On every return of 0 the outputs stay untouched, which lets callers fall back to the bvh or
  // keep their last value.
  if (!c || !c->grid || !(c->cell_size > 0.0f) || !std::isfinite(c->cell_size)) return 0;
  uint64_t i[3];
  float f[3];
  for (int k = 0; k < 3; ++k) {
    const float u = (point[k] - c->grid_origin[k]) / c->cell_size;
    // Interpolation needs the next sample on each axis, so a grid of 5 accepts u from 0 up to but
    // not including 4. An axis with fewer than two samples accepts nothing, and NaN fails the test
    // as well.
    const float top = float(c->grid_size[k]) - 1.0f;
    if (!(u >= 0.0f && u < top)) return 0;
    i[k] = uint64_t(u);
    if (i[k] + 1 >= c->grid_size[k]) return 0;  // sizes past 2^24 round in float
    f[k] = u - float(i[k]);
  }
  const uint64_t nx = c->grid_size[0], nxy = nx * c->grid_size[1];
  // Samples run along x first, then y, then z. In a grid 4 wide and 3 high, cell (1, 2, 1) starts
  // at 1 + 8 + 12 = 21.
  const float* g = c->grid + i[0] + i[1] * nx + i[2] * nxy;
  const float c000 = g[0], c100 = g[1], c010 = g[nx], c110 = g[nx + 1];
  const float c001 = g[nxy], c101 = g[nxy + 1], c011 = g[nxy + nx], c111 = g[nxy + nx + 1];
  const float fx = f[0], fy = f[1], fz = f[2];
  // Along x on the four edges, then y, then z.
  const float e00 = c000 + (c100 - c000) * fx, e10 = c010 + (c110 - c010) * fx;
  const float e01 = c001 + (c101 - c001) * fx, e11 = c011 + (c111 - c011) * fx;
  const float s0 = e00 + (e10 - e00) * fy, s1 = e01 + (e11 - e01) * fy;
  if (out_distance) *out_distance = s0 + (s1 - s0) * fz;
  if (out_gradient) {
    // These are the slopes of the interpolated value itself: the x slope is blended across y and
    // then z, and the y slope across z. They are per cell until multiplied by inv, and the result
    // isn't normalised.
    const float gx0 = (c100 - c000) + ((c110 - c010) - (c100 - c000)) * fy;
    const float gx1 = (c101 - c001) + ((c111 - c011) - (c101 - c001)) * fy;
    const float gy0 = e10 - e00, gy1 = e11 - e01;
    const float inv = 1.0f / c->cell_size;
    out_gradient[0] = (gx0 + (gx1 - gx0) * fz) * inv;
    out_gradient[1] = (gy0 + (gy1 - gy0) * fz) * inv;
    out_gradient[2] = (s1 - s0) * inv;
  }
  return 1;
}

int32_t CableCollider_closest_point(const CableCollider* c, const float point[3], float max_distance,
                                    float out_closest[3], float out_normal[3], float* out_distance) {
  Hit h;
  // The outputs are written only on success, and any of them may be null. A degenerate normal
  // comes back as +Y.
  if (!c || !closest(*c, V(point), max_distance, false, UINT32_MAX, Vec3{0, 1, 0}, &h)) return 0;
  if (out_closest) put(out_closest, h.closest);
  if (out_normal) put(out_normal, h.normal);
  if (out_distance) *out_distance = h.distance;
  return 1;
}

// ------------------------------------------------------------ scene predicates

int32_t CableBuilder_scene_has_colliders(const CableScene* scene) {
  return any(scene, [](const CableCollider& c) { return c.kind >= 2 && c.kind <= 4 && c.bvh; });
}

// Unlike the test above, this also counts colliders whose bvh is not set, which the queries here
// pass over.
int32_t CableBuilder_scene_has_any_collider(const CableScene* scene) {
  return any(scene, [](const CableCollider& c) { return c.kind >= 2 && c.kind <= 4; });
}

int32_t CableBuilder_scene_has_magnets(const CableScene* scene) {
  // A magnet of zero strength doesn't count, matching the pull, which skips it.
  return any(scene, [](const CableCollider& c) {
    return c.kind == kCableColliderMagnet && c.bvh && strength(c) > 0.0f;
  });
}

// ------------------------------------------------------------ point and segment queries

float CableBuilder_collider_clearance(const CableScene* scene, const float point[3], float x) {
  const CableCollider* list_ = list(scene);
  // The result is how far the point has sunk into the deepest obstacle's reach, not a free
  // distance: 0 means clear.
  float best = 0.0f;
  if (!list_) return best;
  const Vec3 p = V(point);
  for (uint32_t i = 0; i < scene->collider_count; ++i) {
    const CableCollider& c = list_[i];
    if (c.kind != kCableColliderObstacle || !c.bvh) continue;
    const float R = CableCollider_query_radius(&c, x);
    // The cheap box test rejects distant obstacles before the bvh is searched.
    if (!in_box(c, point, R)) continue;
    const float search = c.solid && in_box(c, point, 0.0f) ? -1.0f : R;
    Hit h;
    if (!closest(c, p, search, false, UINT32_MAX, Vec3{0, 1, 0}, &h)) continue;
    const bool behind = c.solid && Vec3_dot(h.normal, Vec3_sub(p, h.closest)) < 0.0f;
    // Adding the distance behind the surface keeps the value continuous across it. With R 0.05, a
    // point 0.02 outside gives 0.03 and one 0.02 inside gives 0.07.
    const float v = behind ? R + h.distance : R - h.distance;
    best = v > best ? v : best;
  }
  return best;
}

int32_t CableBuilder_point_near_collider(const CableScene* scene, const float point[3], float x) {
  const CableCollider* list_ = list(scene);
  if (!list_) return 0;
  const Vec3 p = V(point);
  for (uint32_t i = 0; i < scene->collider_count; ++i) {
    const CableCollider& c = list_[i];
    if (!pushes(c) || !c.bvh || !in_box(c, point, x)) continue;
    // Inside a solid's box the surface may be further away than x, so the search is unlimited
    // there; otherwise a deep point would go unnoticed.
    const float search = c.solid && in_box(c, point, 0.0f) ? -1.0f : x;
    Hit h;
    if (!closest(c, p, search, false, UINT32_MAX, Vec3{0, 1, 0}, &h)) continue;
    if (c.solid && Vec3_dot(h.normal, Vec3_sub(p, h.closest)) < 0.0f) return 1;
    // A tenth of x is tolerated, so a point resting at distance x isn't reported. With x 0.02 it
    // counts as near below 0.018.
    if (0.9f * x > h.distance) return 1;
  }
  return 0;
}

// A coarse filter: it compares the bounds low and high, ordered on each axis, with the grown
// collider boxes and doesn't look at the mesh. A 1 can therefore be a near miss, while a 0 rules
// out contact with the boxes.
int32_t CableBuilder_segment_hits_collider(const CableScene* scene, const float low[3], const float high[3],
                                           float x) {
  const CableCollider* list_ = list(scene);
  if (!list_) return 0;
  for (uint32_t i = 0; i < scene->collider_count; ++i) {
    const CableCollider& c = list_[i];
    if (!c.bvh) continue;
    float s;
    if (c.kind == kCableColliderObstacle) {
      s = CableCollider_query_radius(&c, x);
    } else if (c.kind == kCableColliderMagnet) {
      if (!(strength(c) > 0.0f)) continue;
      const float m = margin(c);
      // A magnet without a margin pulls at any distance, so no box can exclude the segment.
      if (!(m > 0.0f)) return 1;  // an unbounded reach
      s = m + x;
    } else {
      continue;
    }
    bool overlap = true;
    for (int k = 0; k < 3 && overlap; ++k) overlap = low[k] <= c.box[k + 3] + s && high[k] >= c.box[k] - s;
    if (overlap) return 1;
  }
  return 0;
}

// Adds up one direction per magnet, weighted by its strength and a fade over its margin. The sum
// isn't normalised, so magnets on opposite sides can cancel out.
void CableBuilder_magnet_pull(const CableScene* scene, const float point[3], float x, float out[3]) {
  zero(out);
  const CableCollider* list_ = list(scene);
  if (!list_) return;
  const Vec3 p = V(point);
  Vec3 sum{0, 0, 0};
  for (uint32_t i = 0; i < scene->collider_count; ++i) {
    const CableCollider& c = list_[i];
    if (c.kind != kCableColliderMagnet || !c.bvh) continue;
    const float e = strength(c);
    if (!(e > 0.0f)) continue;
    const float m = margin(c), f = m + x;
    if (m > 0.0f && !in_box(c, point, f)) continue;
    float g;
    float grad[3];
    // Reads g by reference, so g must be set before each call. A false result means this magnet
    // adds nothing.
    auto weight = [&](float* h) {
      // Close to the surface the pull stops, so it doesn't drag a point on into the magnet.
      // Negative field values, inside the mesh, end here too.
      if (!(g > 1.5f * x)) return false;
      *h = 1.0f;
      if (m > 0.0f) {
        if (g > f) return false;
        *h = smoothstep(1.0f - (g - x) / m);
      }
      return true;
    };
    float h;
    if (c.grid && CableCollider_sample_field(&c, point, &g, grad)) {
      if (!weight(&h)) continue;
      const Vec3 gv = V(grad);
      const float l2 = Vec3_length_sq(gv);
      // The field grows away from the surface, so the pull goes against the gradient. Where the
      // gradient vanishes there is no direction, and the magnet is left out.
      if (l2 > 1e-20f) sum = Vec3_add(sum, Vec3_scale(gv, -e * h / std::sqrt(l2)));
    } else {
      Hit hit;
      if (!closest(c, p, m > 0.0f ? f : -1.0f, false, UINT32_MAX, Vec3{0, 1, 0}, &hit)) continue;
      g = hit.distance;
      if (!weight(&h)) continue;
      // Dividing by g makes the direction unit length, since g is the distance just measured to
      // that closest point.
      sum = Vec3_add(sum, Vec3_scale(Vec3_sub(hit.closest, p), e * h / g));
    }
  }
  put(out, sum);
}

void CableBuilder_collider_side(const CableScene* scene, const float* x, const float* y, const float* z,
                                uint32_t count, int32_t closed, float slack, float out[3]) {
  // A zero result means no side was found: no interior point is near a pushing collider, or the
  // offsets cancel out where no chord can be used.
  zero(out);
  const CableCollider* list_ = list(scene);
  if (!list_ || !x || !y || !z || count == 0) return;
  const Vec3 up = V(scene->up);
  Vec3 S{0, 0, 0};
  uint32_t k = 0;
  const uint32_t last_interior = closed ? count - 1 : (count >= 2 ? count - 2 : 0);
  for (uint32_t i = 1; i <= last_interior && i < count; ++i) {
    const float p[3] = {x[i], y[i], z[i]};
    for (uint32_t j = 0; j < scene->collider_count; ++j) {
      const CableCollider& c = list_[j];
      if (!pushes(c) || !c.bvh || !in_box(c, p, slack)) continue;
      // A point near two colliders adds two offsets and counts twice in k, so S divided by k is
      // the mean offset from the box centres.
      S = Vec3_add(S, horizontal(Vec3_sub(V(p), box_centre(c)), up));
      ++k;
    }
  }
  if (k == 0) return;
  if (!closed && count >= 2) {
    const Vec3 first{x[0], y[0], z[0]}, last{x[count - 1], y[count - 1], z[count - 1]};
    const Vec3 h = horizontal(Vec3_sub(last, first), up);
    // Sides are defined across the horizontal run from first to last point. A closed route, or one
    // whose ends lie above each other, falls through to the plain direction of S.
    if (Vec3_length_sq(h) > 1e-8f) {
      Vec3 side = Vec3_cross(up, Vec3_normalize(h));
      side = Vec3_length_sq(side) > 1e-20f ? Vec3_normalize(side) : fallback_direction(up);
      const float H = Vec3_dot(side, S);
      bool positive;
      // The mean sideways offset must exceed 5 percent of slack to decide. With k 10 and slack
      // 0.1, H has to pass 0.05.
      if (std::fabs(H) > 0.05f * float(k) * slack) {
        positive = H >= 0.0f;
      } else {
        // Unsigned arithmetic: the same bits as 32-bit signed where that is defined.
        const uint32_t v = (floor_bits(last.x * 83.0f) * uint32_t(-73)) ^
                           (floor_bits(first.z * 89.0f) * uint32_t(-97)) ^ (floor_bits(first.x * 97.0f) * 93u);
        // Near a tie, one bit of a hash of the end positions picks the side. The same ends give
        // the same side on each call, so the route doesn't flip because of small changes to its
        // interior points.
        positive = (v & 0x80u) != 0;
      }
      put(out, positive ? side : Vec3_scale(side, -1.0f));
      return;
    }
  }
  if (Vec3_length_sq(S) > 1e-20f) put(out, Vec3_normalized(S));
}

// Obstacles and magnets act on point a, zones on point b. The parts are added as they are, so
// their weights decide which one dominates.
void CableBuilder_collider_avoid_vector(const CableScene* scene, const float a[3], const float b[3], float x,
                                        float out[3]) {
  zero(out);
  const CableCollider* list_ = list(scene);
  if (!list_) return;
  const Vec3 pa = V(a);
  Vec3 sum{0, 0, 0};
  for (uint32_t i = 0; i < scene->collider_count; ++i) {
    const CableCollider& c = list_[i];
    const float m = margin(c), e = strength(c);
    Hit h;
    if (c.kind == kCableColliderObstacle) {
      if (!(m > 0.0f) || !in_box(c, a, m) || !closest(c, pa, m, false, UINT32_MAX, Vec3{0, 1, 0}, &h)) continue;
      const float r = h.distance;
      // Pushes away at twice the strength on contact, falling linearly to zero at the margin. With
      // strength 1 and r a quarter of m, the push is 1.5.
      if (m > r && r > 1e-6f) sum = Vec3_add(sum, Vec3_scale(Vec3_sub(pa, h.closest), (1.0f - r / m) * 2.0f * e / r));
    } else if (c.kind == kCableColliderMagnet) {
      if (!closest(c, pa, m > 0.0f ? m : -1.0f, false, UINT32_MAX, Vec3{0, 1, 0}, &h)) continue;
      const float r = h.distance;
      // Within four x the magnet lets go. Beyond that its pull fades linearly over the margin, or
      // keeps full strength at any distance when there is none.
      if (r > 4.0f * x)
        sum = Vec3_add(sum, Vec3_scale(Vec3_sub(h.closest, pa), (m > 0.0f ? 1.0f - r / m : 1.0f) * e / r));
    }
  }
  float to_zone[3];
  if (!CableBuilder_point_in_zone(scene, b, 0.0f, to_zone)) {
    const Vec3 t = V(to_zone);
    // The zone adds a fixed length of 3, however far away it is.
    if (Vec3_length_sq(t) > 0.0f) sum = Vec3_add(sum, Vec3_scale(Vec3_normalized(t), 3.0f));
  }
  put(out, sum);
}

// ------------------------------------------------------------ older forms

int32_t CableBuilder_scene_has_push_colliders(const CableScene* scene) { return CableBuilder_scene_has_magnets(scene); }

void CableBuilder_collider_push(const CableScene* scene, const float point[3], float radius, float out[3]) {
  CableBuilder_magnet_pull(scene, point, radius, out);
}

void CableBuilder_collider_centroid(const CableScene* scene, const float* x, const float* y, const float* z,
                                    uint32_t n, int32_t, float radius, float out[3]) {
  // The route is treated as open whatever the caller passes in the unnamed argument.
  CableBuilder_collider_side(scene, x, y, z, n, 0, radius, out);
}

int32_t CableBuilder_avoid_colliders(const CableScene* scene, const float*, float radius, float* x, float* y,
                                     float* z, uint32_t n, int32_t) {
  // Only zones act here: obstacles and magnets don't move the route, and the two unnamed arguments
  // are ignored. The result is 1 when points were changed.
  return CableBuilder_pull_into_zones(scene, radius, x, y, z, n, 0);
}

namespace {

// Steps along h from p until the field gives at least R (at most 64
// samples; a failed sample ends the march); returns the distance t.
float march(const CableCollider& c, Vec3 p, Vec3 h, float d, float R) {
  float t = 0.0f, dist = d;
  for (int s = 0; s < 64 && dist < R; ++s) {
    const float step = R - dist;
    const float cell = 0.5f * c.cell_size;
    // Advances by the distance still lacking, but by at least half a cell, so the march goes on
    // where the field barely changes. With R 0.05, dist 0.01 and cells of 0.1, the step is 0.05.
    t += step > cell ? step : cell;
    const Vec3 q = Vec3_add(p, Vec3_scale(h, t));
    const float qa[3] = {q.x, q.y, q.z};
    if (!CableCollider_sample_field(&c, qa, &dist, nullptr)) break;
  }
  return t;
}

float ray_distance(const CableCollider& c, Vec3 p, Vec3 h, bool* hit) {
  const float o[3] = {p.x, p.y, p.z}, d[3] = {h.x, h.y, h.z};
  const RayHit r = Bvh_cast_ray(c.bvh, o, d, 1, 0, 0.0f, 1e30f, 0, 0.0f, 0.0f);
  *hit = r.hit != 0;
  // A miss also gives 0, so callers that must tell it from a surface at the origin need the hit
  // flag.
  return r.hit ? r.distance : 0.0f;
}

}  // namespace

// Visits the colliders in order and carries the moved point q from one to the next, so a later
// push starts where an earlier one ended. The displacement covers all pushes, while the direction
// is that of the last one. Each output may be null.
void CableBuilder_collider_query(const CableScene* scene, const float point[3], float x, float ground_limit,
                                 float out_direction[3], float* out_gap, int32_t hints[4], float slack,
                                 const float side[3], float out_displacement[3]) {
  // The gap stays at this value if no pushing collider exists, falls to 0 once one pushes, and
  // otherwise is the smallest distance to spare.
  float gap = FLT_MAX;
  Vec3 dir{0, 0, 0};
  const Vec3 p = V(point);
  Vec3 q = p;
  const CableCollider* list_ = list(scene);
  if (list_) {
    const Vec3 up = V(scene->up);
    const Vec3 v = side ? V(side) : Vec3{0, 0, 0};
    // Tells a unit side vector from the zero vector that means no preference.
    const bool use_side = Vec3_length_sq(v) > 0.5f;
    const float G = ground_limit;
    const float e = slack;
    // Horizontal from the box centre toward p, the fallback when too short.
    auto away = [&](const CableCollider& c) {
      const Vec3 o = horizontal(Vec3_sub(p, box_centre(c)), up);
      const float l = Vec3_length(o);
      return l < 1e-10f ? fallback_direction(up) : Vec3_scale(o, 1.0f / l);
    };
    for (uint32_t i = 0; i < scene->collider_count; ++i) {
      const CableCollider& c = list_[i];
      if (!pushes(c) || !c.bvh) continue;
      const bool obstacle = c.kind == kCableColliderObstacle;
      float R;
      if (obstacle) {
        const float r = CableCollider_query_radius(&c, x);
        R = x > 0.0f ? (r - x > 0.0f ? r - x : 0.0f) : r;
      } else {
        R = 1.02f * x;
      }
      const float qa[3] = {q.x, q.y, q.z};
      if (!(R > 0.0f) || !in_box(c, qa, R + e)) {
        // Beyond the grown box the true gap is unknown but at least the slack, so the slack is
        // recorded as its bound.
        gap = e < gap ? e : gap;
        continue;
      }
      Vec3 q2, n;
      float d;
      float grad[3];
      // The distance field is tried first; a point outside its grid goes on to the bvh search
      // below.
      if (c.grid && CableCollider_sample_field(&c, qa, &d, grad)) {
        if (d >= R) {
          gap = d - R < gap ? d - R : gap;
          continue;
        }
        gap = 0.0f;
        const bool inside = c.solid && d < 0.0f;
        const Vec3 gv = V(grad);
        const float l2 = Vec3_length_sq(gv);
        n = l2 > 1e-20f ? Vec3_scale(gv, 1.0f / std::sqrt(l2)) : up;
        q2 = Vec3_add(q, Vec3_scale(n, R - d));
        // A normal more than about 11.5 degrees below the horizontal would press the cable down
        // under the collider, so it goes out sideways instead. A magnet does this only when the
        // point is inside it.
        if (Vec3_dot(n, up) < -0.2f && (obstacle || inside)) {
          const Vec3 h = use_side ? v : away(c);
          q2 = Vec3_add(p, Vec3_scale(h, march(c, p, h, d, R)));
          n = h;
        }
        // If the target lies under the ground limit, the point leaves horizontally away from the
        // box centre, even where a preferred side was given.
        if (Vec3_dot(q2, up) < G) {
          const Vec3 h = away(c);
          q2 = Vec3_add(p, Vec3_scale(h, march(c, p, h, d, R)));
          n = h;
        }
      } else {
        const bool unlimited = c.solid && in_box(c, qa, 0.0f);
        // Only the first four colliders have a hint slot. A negative entry means no seed, and the
        // primitive found is written back so that the next call can start its search there.
        const uint32_t seed = i < 4 && hints && hints[i] >= 0 ? uint32_t(hints[i]) : UINT32_MAX;
        Hit h;
        if (!closest(c, q, unlimited ? -1.0f : R + e, true, seed, Vec3{1, 0, 0}, &h)) {
          gap = e < gap ? e : gap;
          continue;
        }
        if (i < 4 && hints) hints[i] = h.primitive;
        const Vec3 m = Vec3_sub(q, h.closest);
        const float D = h.distance, s = Vec3_dot(h.normal, m);
        // An open mesh has no interior, so its back side counts as inside only within x of the
        // surface.
        const bool inside = c.solid ? s < 0.0f : (s < 0.0f && D < x);
        if (!inside && D >= R) {
          gap = D - R < gap ? D - R : gap;
          continue;
        }
        gap = 0.0f;
        // Outside, the push follows the offset from the surface. Inside, that offset points
        // deeper, and on the surface it has no direction, so the normal is used.
        n = !inside && D > 1e-6f ? Vec3_scale(m, 1.0f / D) : h.normal;
        q2 = Vec3_add(h.closest, Vec3_scale(n, R));
        if (Vec3_dot(n, up) < -0.2f && (obstacle || inside)) {
          const Vec3 hd = use_side ? v : away(c);
          bool hit;
          const float T = ray_distance(c, p, hd, &hit);
          // From inside, the point travels to the surface the ray meets and then R beyond it: T
          // 0.3 and R 0.05 give 0.35. From outside only the missing part is added, so D 0.02 gives
          // 0.03.
          const float t = (inside && hit ? T : 0.0f) + R - (inside ? 0.0f : D);
          q2 = Vec3_add(p, Vec3_scale(hd, t));
          n = hd;
        }
        if (Vec3_dot(q2, up) < G) {
          const Vec3 hd = away(c);
          bool hit;
          const float T = ray_distance(c, p, hd, &hit);
          q2 = Vec3_add(p, Vec3_scale(hd, T + R));
          n = hd;
        }
      }
      dir = n;
      q = q2;
    }
  }
  if (out_direction) put(out_direction, dir);
  if (out_gap) *out_gap = gap;
  if (out_displacement) put(out_displacement, Vec3_sub(q, p));
}

}  // namespace brim
