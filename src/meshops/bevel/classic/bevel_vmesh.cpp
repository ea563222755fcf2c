// Vertex-mesh patches: where three or more bands meet and the ring is made
// of their cross-sections only, a curved grid of quads with one side per
// cross-section, on a sphere when the arcs share a centre, else smoothed.
#include <atomic>
#include <cmath>
#include <cstring>

#include "meshops/bevel/bevel.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

// The profile exponent must lie strictly between these two bounds for a patch to be tried as a
// sphere.
constexpr double kSphereLow = 1.01;
constexpr double kSphereHigh = 50.0;
// Largest distance of an arc centre from their mean, as a share of the mean radius: at radius 2,
// up to 0.3.
constexpr double kSphereSpread = 0.15;
constexpr double kZeroSq = 1e-24;
constexpr double kZeroLength = 1e-300;
constexpr double kSaddleFloor = 1e-3;
constexpr double kPivotFloor = 1e-6;
constexpr double kCentreBulge = 0.88366;
constexpr double kExponentFloor = 1e-6;
// Smoothing alternates a step towards the neighbours' mean with a slightly larger step away from
// it, which evens out the grid without the shrinking that repeated positive steps would cause.
constexpr double kLambda = 0.5;
constexpr double kMu = -0.53;
constexpr uint64_t kGrain = 8;
constexpr uint64_t kInlineBelow = 16;

Vec3d mix(Vec3d a, Vec3d b, double t) { return Vec3d_add(a, Vec3d_scale(Vec3d_sub(b, a), t)); }

// Coincident points give a zero vector instead of a division by zero, so they add nothing to a sum
// of directions.
Vec3d unit_or_zero(Vec3d d) {
  const double l = Vec3d_length(d);
  return l > kZeroLength ? Vec3d_scale(d, 1.0 / l) : Vec3d{0, 0, 0};
}

// Values lie by channel, then side, then n + 1 samples. The stride follows the segment count in
// use, not the maximum the buffer was sized for, so it must match the one BevelVertexMesh_boundary
// writes with.
const Vec3* side_values(const BevelPatchAttributes* a, uint32_t n, uint32_t channel, uint32_t side) {
  return a->sides + (uint64_t{channel} * kBevelPatchMaxSides + side) * (n + 1);
}

// Smoothing scratch of one worker, grown to the largest patch it meets.
struct SmoothScratch {
  Vec3d* position = nullptr;
  Vec3d* sum = nullptr;
  uint32_t* count = nullptr;
  uint64_t capacity = 0;
  ~SmoothScratch() {
    Heap_free(position);
    Heap_free(sum);
    Heap_free(count);
  }
  // Growing discards the old contents. If one of the three allocations fails, capacity drops to 0,
  // and the next call that needs room frees what was obtained and tries again.
  bool reserve(uint64_t n) {
    if (n <= capacity) return true;
    Heap_free(position);
    Heap_free(sum);
    Heap_free(count);
    position = static_cast<Vec3d*>(Heap_alloc_array(n, sizeof(Vec3d)));
    sum = static_cast<Vec3d*>(Heap_alloc_array(n, sizeof(Vec3d)));
    count = static_cast<uint32_t*>(Heap_alloc_array(n, sizeof(uint32_t)));
    capacity = position && sum && count ? n : 0;
    return capacity != 0;
  }
};

// Points at the scratch of the range this thread is working on. BevelVertexMesh_run sets it, and
// BevelVertexMesh_smooth fails when it is null.
thread_local SmoothScratch* t_scratch = nullptr;

// Calls fn(list, count) for every grid polygon of the patch.
template <class F>
void each_quad(const BevelState* s, const BevelVertex* vx, uint32_t sides, F&& fn) {
  // A side owns a block of f by f grid entries, row k by column j, with the patch centre near (0,
  // 0). Segment counts 4 and 5 both give h = 2 and nine entries per side.
  const uint32_t n = s->segments, h = n / 2, f = h + 1;
  auto at = [&](uint32_t side, uint32_t k, uint32_t j) {
    return static_cast<uint32_t>(s->grid_points[vx->grid_start + side * f * f + k * f + j]);
  };
  uint32_t list[kBevelPatchMaxSides];
  for (uint32_t i = 0; i < sides; ++i) {
    for (uint32_t k = 0; k < h; ++k) {
      for (uint32_t j = 0; j < h; ++j) {
        const uint32_t q[4] = {at(i, k + 1, j), at(i, k + 1, j + 1), at(i, k, j + 1), at(i, k, j)};
        fn(q, 4u);
      }
    }
  }
  // With an odd count the blocks of neighbouring sides share no points, so a strip of h quads
  // joins column 0 of one side to row 0 of the side before it.
  if (n % 2) {
    for (uint32_t i = 0; i < sides; ++i) {
      const uint32_t p = (i + sides - 1) % sides;
      for (uint32_t c = h; c >= 1; --c) {
        const uint32_t q[4] = {at(p, 0, c), at(i, c, 0), at(i, c - 1, 0), at(p, 0, c - 1)};
        fn(q, 4u);
      }
    }
  }
  // The (0, 0) corners close the middle. For an even count they are all the centre point, so fn
  // receives a polygon of one repeated point and has to cope with it. The bound protects list.
  if (sides <= kBevelPatchMaxSides) {
    for (uint32_t i = 0; i < sides; ++i) list[i] = at(i, 0, 0);
    fn(list, sides);
  }
}

}  // namespace

// Sizes both buffers for the largest segment, side and channel counts, so one pair can serve patch
// after patch. On a return of 0 one buffer may still be held, so BevelPatch_free is needed then
// too.
int32_t BevelPatch_alloc(BevelPatch* patch, BevelPatchAttributes* attributes) {
  *patch = BevelPatch{};
  *attributes = BevelPatchAttributes{};
  patch->sides = static_cast<BevelPatchSide*>(Heap_alloc_array(kBevelPatchMaxSides, sizeof(BevelPatchSide)));
  attributes->sides = static_cast<Vec3*>(
      Heap_calloc_array(uint64_t{kBevelMaxSegments + 1} * kBevelPatchMaxSides * kBevelMaxChannels, sizeof(Vec3)));
  return patch->sides && attributes->sides;
}

void BevelPatch_free(BevelPatch* patch, BevelPatchAttributes* attributes) {
  Heap_free(patch->sides);
  Heap_free(attributes->sides);
  patch->sides = nullptr;
  attributes->sides = nullptr;
}

// Samples n segments through n + 1 points, with t running from 0 to 1 in equal steps per segment,
// whatever their lengths. For n = 4 and t = 0.6, u is 2.4, and the result lies 0.4 of the way from
// points[2] to points[3].
Vec3d Bevel_sample_polyline(const Vec3d* points, uint32_t n, double t) {
  const double u = n * t;
  if (u <= 0.0) return points[0];
  // At t = 1 the floor equals n; returning the last point here avoids reading points[n + 1].
  const double fl = std::floor(u);
  if (fl >= n) return points[n];
  const uint32_t k = static_cast<uint32_t>(fl);
  return mix(points[k], points[k + 1], u - fl);
}

// Follows Bevel_sample_polyline step for step, so a position and an attribute sampled at the same
// t stay matched; the blend runs in double before it narrows to float.
Vec3 Bevel_sample_attribute_polyline(const Vec3* values, uint32_t n, double t) {
  const double u = n * t;
  if (u <= 0.0) return values[0];
  const double fl = std::floor(u);
  if (fl >= n) return values[n];
  const uint32_t k = static_cast<uint32_t>(fl);
  return Vec3_of(mix(Vec3d_of(values[k]), Vec3d_of(values[k + 1]), u - fl));
}

// Cuts the vertex's ring into sides of n segments, gathers their points and attributes, then picks
// the patch centre: on a common sphere if the arcs agree, else the mean of the midpoints when
// slots take part, else a fitted point for a saddle, else a point pulled towards the vertex.
// Returns the side count, 0 for an empty ring. BevelVertexMesh_build must set the control points
// before the patch can be sampled.
uint32_t BevelVertexMesh_boundary(const BevelState* s, const BevelVertex* vx, BevelPatch* patch,
                                  BevelPatchAttributes* attributes) {
  const uint32_t n = s->segments, loop = vx->nloop, records = s->bevel_edge_count;
  const Vec3d v = Bevel_point_position(s, vx->point);
  const double e = s->profile_exponent;
  bool candidate = e > kSphereLow && e < kSphereHigh && !vx->zipped;
  Vec3d centroid{0, 0, 0};
  for (uint32_t k = 0; k < loop; ++k) {
    centroid = Vec3d_add(centroid, Bevel_point_position(s, Bevel_resolve(s, s->ring_points[vx->ring_start + k])));
  }
  if (loop) centroid = Vec3d_scale(centroid, 1.0 / loop);
  uint32_t sides = 0;
  while (sides * n < loop && sides < kBevelPatchMaxSides) {
    BevelPatchSide& side = patch->sides[sides];
    int32_t profile[kBevelMaxSegments + 1];
    for (uint32_t k = 0; k <= n; ++k) {
      // A side's last point is the next side's first, and the modulo closes the ring: with 12
      // entries and n = 4, side 2 reads entries 8, 9, 10, 11 and 0.
      const uint32_t entry = vx->ring_start + (sides * n + k) % loop;
      side.indices[k] = Bevel_resolve(s, s->ring_points[entry]);
      side.points[k] = Bevel_point_position(s, side.indices[k]);
      profile[k] = s->ring_profile[entry];
      for (int32_t c = 0; c < s->channel_count; ++c) {
        Vec3* out = attributes->sides + (uint64_t(c) * kBevelPatchMaxSides + sides) * (n + 1);
        // An entry with profile -1 has no source to take a value from and gets zeros.
        out[k] = profile[k] == -1 ? Vec3{0, 0, 0}
                                  : BevelRings_attribute(s, static_cast<uint32_t>(c), vx, profile[k],
                                                         s->ring_param[entry], side.indices[k]);
      }
    }
    // The first entry is a corner and may carry no profile or one that differs from the side's
    // inner entries, so the first and last inner entries are looked up separately and fall back on
    // it.
    const int32_t p0 = profile[0] != -1 ? profile[0] : profile[1];
    const int32_t p1 = profile[1] != -1 ? profile[1] : p0;
    const int32_t pl = profile[n - 1] != -1 ? profile[n - 1] : p0;
    // Profile ids below the bevel edge count name edge records; ids from there on belong to slots.
    auto record = [&](int32_t p) { return p >= 0 && static_cast<uint32_t>(p) < records; };
    if (record(p0) && record(p1) && record(pl)) {
      auto away = [&](int32_t p) {
        const BevelEdgeRecord& r = s->bevel_edges[p];
        const uint32_t far = r.point_a == vx->point ? r.point_b : r.point_a;
        return unit_or_zero(Vec3d_sub(Bevel_point_position(s, far), v));
      };
      // The sum of the two unit directions along the edges bisects them, and gives the way the
      // side's spoke leaves its midpoint.
      side.direction = Vec3d_normalize(Vec3d_add(away(p1), away(pl)));
      side.flat = s->bevel_edges[p1].flat && s->bevel_edges[pl].flat;
      const bool at_a = s->bevel_edges[p0].point_a == vx->point;
      // The table holds two centres per edge, the one for the point_a end first.
      const Vec3d q = s->edge_profile_centres[2 * uint64_t(p0) + (at_a ? 0 : 1)];
      // Reflects q through the middle of the chord. With ends (1,0) and (0,1) and q at (1,1), the
      // arc centre is the origin.
      side.arc_centre = Vec3d_sub(Vec3d_add(side.points[0], side.points[n]), q);
    } else {
      const int32_t slot_id = !record(p1) ? p1 : (!record(pl) ? pl : p0);
      // Slot ids come in pairs: with 10 edge records, ids 14 and 15 both name slot 2.
      const uint32_t slot = static_cast<uint32_t>((slot_id - static_cast<int32_t>(records)) / 2);
      const Vec3d nn = s->slot_normal[slot];
      const Vec3d m = Bevel_sample_polyline(side.points, n, 0.5);
      Vec3d d = Vec3d_sub(Vec3d_add(v, s->slot_control[slot]), m);
      // Taking out the part along the slot normal keeps the direction in the slot's plane; if next
      // to nothing is left, the ring's centroid gives the direction instead.
      d = Vec3d_sub(d, Vec3d_scale(nn, Vec3d_dot(d, nn)));
      if (Vec3d_length_sq(d) <= kZeroSq) d = Vec3d_sub(centroid, m);
      side.direction = Vec3d_normalize(d);
      side.arc_centre = centroid;
      side.flat = 0;
      // One slot side, or one flat side below, rules out the sphere for the whole patch.
      candidate = false;
    }
    if (side.flat) candidate = false;
    ++sides;
  }
  patch->side_count = sides;
  patch->segments = n;
  bool slot_sides = false;
  for (uint32_t i = 0; i < sides; ++i) {
    const int32_t p = s->ring_profile[vx->ring_start + (i * n + 1) % loop];
    slot_sides |= p >= static_cast<int32_t>(records) || p == -1;
    patch->midpoint[i] = Bevel_sample_polyline(patch->sides[i].points, n, 0.5);
  }
  for (int32_t c = 0; c < s->channel_count; ++c) {
    Vec3d mean{0, 0, 0};
    for (uint32_t i = 0; i < sides; ++i) {
      const Vec3 m = Bevel_sample_attribute_polyline(side_values(attributes, n, c, i), n, 0.5);
      attributes->midpoint[c][i] = m;
      mean = Vec3d_add(mean, Vec3d_of(m));
    }
    attributes->centre[c] = Vec3_of(sides ? Vec3d_scale(mean, 1.0 / sides) : mean);
  }
  patch->sphere = 0;
  if (sides == 0) return 0;
  Vec3d z{0, 0, 0};
  double rbar = 0.0;
  for (uint32_t i = 0; i < sides; ++i) {
    z = Vec3d_add(z, patch->sides[i].arc_centre);
    // The distance from a side's first point to its own arc centre stands for that side's radius;
    // the mean sets the scale the spread is measured against.
    rbar += Vec3d_length(Vec3d_sub(patch->sides[i].points[0], patch->sides[i].arc_centre));
  }
  z = Vec3d_scale(z, 1.0 / sides);
  rbar /= sides;
  double spread = 0.0;
  for (uint32_t i = 0; i < sides; ++i) spread = std::fmax(spread, Vec3d_length(Vec3d_sub(patch->sides[i].arc_centre, z)));
  if (candidate && !(spread > kSphereSpread * rbar)) {
    patch->sphere = 1;
    patch->sphere_centre = z;
    double mean = 0.0;
    Vec3d mid{0, 0, 0};
    for (uint32_t i = 0; i < sides; ++i) {
      patch->radius[i] = Vec3d_length(Vec3d_sub(patch->midpoint[i], z));
      mean += patch->radius[i];
      mid = Vec3d_add(mid, patch->midpoint[i]);
    }
    patch->mean_radius = mean / sides;
    mid = Vec3d_scale(mid, 1.0 / sides);
    // The mean of points on a sphere lies inside it, so the centre is pushed out along that
    // direction to the mean radius.
    patch->centre = Vec3d_add(z, Vec3d_scale(Vec3d_normalize(Vec3d_sub(mid, z)), patch->mean_radius));
    return sides;
  }
  if (slot_sides) {
    Vec3d mid{0, 0, 0};
    for (uint32_t i = 0; i < sides; ++i) mid = Vec3d_add(mid, patch->midpoint[i]);
    patch->centre = Vec3d_scale(mid, 1.0 / sides);
    return sides;
  }
  Vec3d fitted{};
  if (BevelVertexMesh_is_saddle(patch) && BevelVertexMesh_fit_centre(patch, &fitted)) {
    patch->centre = fitted;
    return sides;
  }
  Vec3d a{0, 0, 0};
  for (uint32_t i = 0; i < sides; ++i) a = Vec3d_add(a, patch->sides[i].points[0]);
  a = Vec3d_scale(a, 1.0 / sides);
  // The profile's fullness decides how far the centre moves from the mean corner towards the
  // vertex. Exponent 2 gives q = 0.7071 and a move of about 0.366 of the way; exponent 1 gives q =
  // 0.5 and none; below 1 the factor turns negative and the centre moves away from the vertex.
  const double q = e <= kExponentFloor ? 0.0 : std::pow(0.5, 1.0 / e);
  patch->centre = Vec3d_add(a, Vec3d_scale(Vec3d_sub(v, a), (2.0 * q - 1.0) * kCentreBulge));
  return sides;
}

// A patch is a saddle when some sides bow to one side of the ring's mean plane and others to the
// opposite side. The summed cross products about the mean corner give that plane's normal, and the
// bow is measured from the middle of a side's chord to its midpoint.
bool BevelVertexMesh_is_saddle(const BevelPatch* patch) {
  const uint32_t sides = patch->side_count, n = patch->segments;
  if (sides == 0) return false;
  Vec3d a{0, 0, 0};
  for (uint32_t i = 0; i < sides; ++i) a = Vec3d_add(a, patch->sides[i].points[0]);
  a = Vec3d_scale(a, 1.0 / sides);
  Vec3d nn{0, 0, 0};
  for (uint32_t i = 0; i < sides; ++i) {
    for (uint32_t k = 0; k < n; ++k) {
      nn = Vec3d_add(nn, Vec3d_cross(Vec3d_sub(patch->sides[i].points[k], a), Vec3d_sub(patch->sides[i].points[k + 1], a)));
    }
  }
  const double ln = Vec3d_length(nn);
  bool above = false, below = false;
  for (uint32_t i = 0; i < sides; ++i) {
    const BevelPatchSide& side = patch->sides[i];
    if (side.flat) continue;
    const Vec3d half = Vec3d_scale(Vec3d_add(side.points[0], side.points[n]), 0.5);
    const double o = Vec3d_dot(Vec3d_sub(patch->midpoint[i], half), nn);
    // The normal is not unit length, so o carries its length and the bound does too. Bows up to a
    // thousandth of the chord count as neither way: 0.002 on a chord of 2.
    if (std::fabs(o) <= kSaddleFloor * Vec3d_length(Vec3d_sub(side.points[n], side.points[0])) * ln) continue;
    if (o > 0.0) above = true;
    else below = true;
  }
  return above && below;
}

// Finds the point with the least summed squared distance to the lines through the side midpoints
// along their directions. It returns false, leaving centre unwritten, when the lines fix no such
// point or put it too far out.
bool BevelVertexMesh_fit_centre(const BevelPatch* patch, Vec3d* centre) {
  const uint32_t sides = patch->side_count;
  if (sides == 0) return false;
  Vec3d c{0, 0, 0};
  for (uint32_t i = 0; i < sides; ++i) c = Vec3d_add(c, patch->midpoint[i]);
  c = Vec3d_scale(c, 1.0 / sides);
  double m[3][4] = {};
  double reach = 0.0;
  for (uint32_t i = 0; i < sides; ++i) {
    const Vec3d d = patch->sides[i].direction;
    const double dv[3] = {d.x, d.y, d.z};
    const Vec3d r = Vec3d_sub(patch->midpoint[i], c);
    const double rv[3] = {r.x, r.y, r.z};
    reach = std::fmax(reach, Vec3d_length(r));
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) {
        // This matrix removes the part of a vector along the line, leaving its offset from the
        // line. Summed over the sides, it gives the normal equations, with the right-hand side in
        // the fourth column. Working relative to the mean midpoint keeps the numbers small.
        const double p = (a == b ? 1.0 : 0.0) - dv[a] * dv[b];
        m[a][b] += p;
        m[a][3] += p * rv[b];
      }
    }
  }
  for (int col = 0; col < 3; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 3; ++r) {
      if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
    }
    // Near-parallel lines leave one direction undetermined. Three directions along z give a matrix
    // with diagonal 3, 3, 0, and the last pivot fails against 0.000003.
    if (std::fabs(m[pivot][col]) < sides * kPivotFloor) return false;
    if (pivot != col) {
      for (int k = 0; k < 4; ++k) std::swap(m[col][k], m[pivot][k]);
    }
    // Clearing the column above the pivot as well as below leaves a diagonal matrix, so no back
    // substitution is needed.
    for (int r = 0; r < 3; ++r) {
      if (r == col) continue;
      const double f = m[r][col] / m[col][col];
      for (int k = col; k < 4; ++k) m[r][k] -= f * m[col][k];
    }
  }
  const Vec3d x{m[0][3] / m[0][0], m[1][3] / m[1][1], m[2][3] / m[2][2]};
  if (!std::isfinite(x.x) || !std::isfinite(x.y) || !std::isfinite(x.z)) return false;
  // Lines that barely converge can meet far away, so a point beyond twice the farthest midpoint's
  // distance from the mean is rejected.
  if (Vec3d_length(x) > 2.0 * reach + 1e-12) return false;
  *centre = Vec3d_add(c, x);
  return true;
}

// A quadratic Bezier curve from the side's midpoint at t = 0 to the patch centre at t = 1, bent by
// the side's control point.
Vec3d BevelVertexMesh_spoke_point(const BevelPatch* patch, uint32_t side, double t) {
  const Vec3d m = patch->midpoint[side], k = patch->control[side];
  return Vec3d_add(Vec3d_add(Vec3d_scale(m, (1 - t) * (1 - t)), Vec3d_scale(k, 2 * t * (1 - t))),
                   Vec3d_scale(patch->centre, t * t));
}

// Blends the four border curves of one corner cell of the patch. (0, 0) is the centre, (1, 1) the
// ring corner between sides i and j, (0, 1) the midpoint of i and (1, 0) that of j. Adding both
// pairs of opposite borders counts the four corners twice, so their bilinear blend is subtracted
// and the borders are met exactly.
Vec3d BevelVertexMesh_interior_point(const BevelPatch* patch, uint32_t i, double x, double y) {
  const uint32_t sides = patch->side_count, n = patch->segments, j = (i + 1) % sides;
  const BevelPatchSide& si = patch->sides[i];
  const BevelPatchSide& sj = patch->sides[j];
  const Vec3d ga = Bevel_sample_polyline(si.points, n, 0.5 + x / 2);
  const Vec3d gb = Bevel_sample_polyline(sj.points, n, 0.5 - y / 2);
  const Vec3d sa = BevelVertexMesh_spoke_point(patch, i, 1 - y);
  const Vec3d sb = BevelVertexMesh_spoke_point(patch, j, 1 - x);
  const Vec3d k = si.points[n];
  Vec3d p = Vec3d_add(Vec3d_add(Vec3d_scale(ga, y), Vec3d_scale(gb, x)),
                      Vec3d_add(Vec3d_scale(sa, 1 - x), Vec3d_scale(sb, 1 - y)));
  p = Vec3d_sub(p, Vec3d_scale(patch->centre, (1 - x) * (1 - y)));
  p = Vec3d_sub(p, Vec3d_scale(patch->midpoint[j], x * (1 - y)));
  p = Vec3d_sub(p, Vec3d_scale(patch->midpoint[i], (1 - x) * y));
  p = Vec3d_sub(p, Vec3d_scale(k, x * y));
  if (!patch->sphere) return p;
  const Vec3d z = patch->sphere_centre;
  const double rb = patch->mean_radius, ri = patch->radius[i], rj = patch->radius[j];
  // The same blend applied to distances from the sphere centre, with the radius running linearly
  // along the spokes. The point is then moved to that distance, so the patch bulges like the
  // sphere yet still meets sides whose radii differ a little.
  const double r = y * Vec3d_length(Vec3d_sub(ga, z)) + x * Vec3d_length(Vec3d_sub(gb, z)) +
                   (1 - x) * (ri + (rb - ri) * (1 - y)) + (1 - y) * (rj + (rb - rj) * (1 - x)) -
                   (1 - x) * (1 - y) * rb - x * (1 - y) * rj - (1 - x) * y * ri - x * y * Vec3d_length(Vec3d_sub(k, z));
  const Vec3d d = Vec3d_sub(p, z);
  const double l = Vec3d_length(d);
  // A point on the sphere centre has no direction to be moved along and stays where it is.
  if (l > kZeroLength && r > 0.0) p = Vec3d_add(z, Vec3d_scale(d, r / l));
  return p;
}

// Blends attributes as BevelVertexMesh_interior_point blends positions, but with straight spokes.
// The weights add up to 1: at x = y = 0.5 four borders count 0.5 each and four corners -0.25 each,
// so a constant attribute comes through unchanged.
Vec3 BevelVertexMesh_interior_attribute(const BevelPatch* patch, const BevelPatchAttributes* attributes,
                                        uint32_t c, uint32_t i, double x, double y) {
  const uint32_t sides = patch->side_count, n = patch->segments, j = (i + 1) % sides;
  const Vec3d ac = Vec3d_of(attributes->centre[c]);
  const Vec3d ai = Vec3d_of(attributes->midpoint[c][i]), aj = Vec3d_of(attributes->midpoint[c][j]);
  const Vec3* vi = side_values(attributes, n, c, i);
  const Vec3* vj = side_values(attributes, n, c, j);
  const Vec3d gi = Vec3d_of(Bevel_sample_attribute_polyline(vi, n, 0.5 + x / 2));
  const Vec3d gj = Vec3d_of(Bevel_sample_attribute_polyline(vj, n, 0.5 - y / 2));
  const Vec3d ak = Vec3d_of(vi[n]);
  Vec3d r = Vec3d_scale(mix(ac, aj, x), 1 - y);
  r = Vec3d_add(r, Vec3d_scale(gi, y));
  r = Vec3d_add(r, Vec3d_scale(mix(ac, ai, y), 1 - x));
  r = Vec3d_add(r, Vec3d_scale(gj, x));
  r = Vec3d_sub(r, Vec3d_scale(ac, (1 - x) * (1 - y)));
  r = Vec3d_sub(r, Vec3d_scale(aj, x * (1 - y)));
  r = Vec3d_sub(r, Vec3d_scale(ai, (1 - x) * y));
  r = Vec3d_sub(r, Vec3d_scale(ak, x * y));
  return Vec3_of(r);
}

// Relaxes the vertex's interior points while the ring stays fixed, and writes them back after the
// last pass. The grid entries and starting positions must already be in place. Returns 0 if there
// is no scratch or it cannot grow.
int32_t BevelVertexMesh_smooth(BevelState* s, const BevelVertex* vx, uint32_t sides) {
  const uint32_t n = s->segments, h = n / 2;
  // The count must match the numbering in BevelVertexMesh_build. Three sides give 3 * 2 * 1 + 1 =
  // 7 points at n = 4, the extra one being the shared centre, and 3 * 2 * 2 = 12 at n = 5.
  const uint64_t interior = n % 2 ? uint64_t{sides} * h * h : uint64_t{sides} * h * (h - 1) + 1;
  SmoothScratch* scratch = t_scratch;
  if (!scratch || !scratch->reserve(interior)) return 0;
  const uint32_t first = vx->interior_start;
  auto inside = [&](uint32_t p) { return p >= first && p - first < interior; };
  for (uint64_t k = 0; k < interior; ++k) scratch->position[k] = Bevel_point_position(s, first + k);
  // The number of passes is even for any n, so a shrinking step is followed by its widening one.
  const uint32_t passes = n > 5 ? 12 : 2 * n;
  for (uint32_t pass = 0; pass < passes; ++pass) {
    std::memset(scratch->sum, 0, sizeof(Vec3d) * interior);
    std::memset(scratch->count, 0, sizeof(uint32_t) * interior);
    auto position = [&](uint32_t p) { return inside(p) ? scratch->position[p - first] : Bevel_point_position(s, p); };
    // Sums use the positions from before the pass, so the order of the polygons does not favour
    // some points. An edge between two polygons is added twice, which leaves a mean unchanged. For
    // an even count the middle polygon adds the centre to itself as often as its neighbours are
    // added, which halves its step.
    each_quad(s, vx, sides, [&](const uint32_t* list, uint32_t count) {
      for (uint32_t e = 0; e < count; ++e) {
        const uint32_t a = list[e], b = list[(e + 1) % count];
        if (inside(a)) {
          scratch->sum[a - first] = Vec3d_add(scratch->sum[a - first], position(b));
          ++scratch->count[a - first];
        }
        if (inside(b)) {
          scratch->sum[b - first] = Vec3d_add(scratch->sum[b - first], position(a));
          ++scratch->count[b - first];
        }
      }
    });
    const double factor = pass % 2 == 0 ? kLambda : kMu;
    for (uint64_t k = 0; k < interior; ++k) {
      if (!scratch->count[k]) continue;
      const Vec3d mean = Vec3d_scale(scratch->sum[k], 1.0 / scratch->count[k]);
      scratch->position[k] = Vec3d_add(scratch->position[k], Vec3d_scale(Vec3d_sub(mean, scratch->position[k]), factor));
    }
  }
  for (uint64_t k = 0; k < interior; ++k) s->new_points[first - s->mesh_point_count + k] = Vec3_of(scratch->position[k]);
  return 1;
}

namespace {

// Whether every cell of a vertex's grid turns the ring's way (its area
// vector): both halves of each quad cell along one of its diagonals, and
// the middle polygon of an odd segment count. On a nearly flat vertex whose
// ring is far from round, the grid's inner points can land past its sides
// and stand cells back to back with their neighbours.
bool grid_turns_with_ring(const BevelState* s, const BevelVertex* vx, uint32_t sides) {
  auto at = [&](uint32_t point) { return Bevel_point_position(s, Bevel_resolve(s, point)); };
  Vec3d area{0, 0, 0};
  const Vec3d o = at(s->ring_points[vx->ring_start]);
  // A fan from the first ring point; its sum is twice the ring's area vector and also holds for a
  // ring that is not flat or convex.
  for (uint32_t i = 1; i + 1 < vx->nloop; ++i) {
    area = Vec3d_add(area, Vec3d_cross(Vec3d_sub(at(s->ring_points[vx->ring_start + i]), o),
                                       Vec3d_sub(at(s->ring_points[vx->ring_start + i + 1]), o)));
  }
  // A ring in one line has no way to turn: the grid stays, as the polygon
  // would be a face of no area.
  double perimeter = 0.0;
  for (uint32_t i = 0; i < vx->nloop; ++i) {
    perimeter += Vec3d_length(Vec3d_sub(at(s->ring_points[vx->ring_start + (i + 1) % vx->nloop]),
                                        at(s->ring_points[vx->ring_start + i])));
  }
  if (!(Vec3d_length(area) > kBevelLineArea * perimeter * perimeter)) return true;
  auto turns = [&](Vec3d a, Vec3d b, Vec3d c) {
    return Vec3d_dot(Vec3d_cross(Vec3d_sub(b, a), Vec3d_sub(c, a)), area) > 0.0;
  };
  bool ok = true;
  each_quad(s, vx, sides, [&](const uint32_t* list, uint32_t count) {
    bool same = true;
    // The visitor cannot stop the walk, so after a first failure the remaining polygons are passed
    // over by the ok test below.
    for (uint32_t k = 1; k < count; ++k) same = same && list[k] == list[0];
    // An even segment count's middle is one point: nothing to turn.
    if (!ok || same) return;
    if (count == 4) {
      const Vec3d a = at(list[0]), b = at(list[1]), c = at(list[2]), d = at(list[3]);
      // One good diagonal is enough, since a quad with an inward corner splits properly along just
      // one of them. A triangle of no area counts as not turning.
      ok = (turns(a, b, c) && turns(a, c, d)) || (turns(b, c, d) && turns(b, d, a));
      return;
    }
    Vec3d middle{0, 0, 0};
    for (uint32_t k = 0; k < count; ++k) {
      // Around a closed polygon the sum of these cross products does not depend on the origin, so
      // no reference point has to be subtracted.
      middle = Vec3d_add(middle, Vec3d_cross(at(list[k]), at(list[(k + 1) % count])));
    }
    ok = Vec3d_dot(middle, area) > 0.0;
  });
  return ok;
}

}  // namespace

// Fills one vertex's grid: boundary and centre first, then the spoke controls, the grid entries
// with their points and attributes, the smoothing, and last the check against the ring, which has
// to see the final positions. Returns 0 only when smoothing fails; a vertex without a matching
// grid is left alone and returns 1.
int32_t BevelVertexMesh_build(BevelState* s, uint32_t vertex, BevelPatch* patch, BevelPatchAttributes* attributes) {
  BevelVertex* vx = &s->vertices[vertex];
  const uint32_t sides = BevelVertexMesh_boundary(s, vx, patch, attributes);
  const uint32_t n = s->segments, h = n / 2, f = h + 1;
  // The grid's size must fit the sides found here, or the entries would run outside it: 27 for
  // three sides at n = 4.
  if (sides == 0 || vx->grid_count != f * f * sides) return 1;
  for (uint32_t i = 0; i < sides; ++i) {
    const Vec3d m = patch->midpoint[i], d = patch->sides[i].direction;
    const double e = Vec3d_dot(Vec3d_sub(patch->centre, m), d);
    // Puts the control where the side's direction comes level with the centre. If the centre lies
    // behind the midpoint, the control goes halfway, which makes the spoke a straight line.
    patch->control[i] = e > 0.0 ? Vec3d_add(m, Vec3d_scale(d, e)) : Vec3d_scale(Vec3d_add(m, patch->centre), 0.5);
  }
  const bool even = n % 2 == 0;
  if (even && vx->interior_start >= s->mesh_point_count) {
    s->new_points[vx->interior_start - s->mesh_point_count] = Vec3_of(patch->centre);
  }
  const uint32_t block = h * (h - 1);
  for (uint32_t i = 0; i < sides; ++i) {
    const uint32_t next = (i + 1) % sides, prev = (i + sides - 1) % sides;
    for (uint32_t k = 0; k <= h; ++k) {
      for (uint32_t j = 0; j <= h; ++j) {
        // An even count puts column 0 on the spoke. An odd one has no points there and starts half
        // a step off: n = 5 gives 1/5, 3/5 and 1. Both reach the ring at exactly 1.
        const double x = even ? double(j) / h : double(2 * j + 1) / n;
        const double y = even ? double(k) / h : double(2 * k + 1) / n;
        const uint64_t entry = vx->grid_start + uint64_t{i} * f * f + k * f + j;
        uint32_t point = kBevelNone;
        bool interior = false;
        // The outer row and column reuse ring points, so the patch joins its surroundings without
        // duplicates. For n = 5 the row takes indices 3, 4, 5 of this side and the column 2, 1, 0
        // of the next.
        if (k == h) {
          point = patch->sides[i].indices[even ? j + h : j + h + 1];
        } else if (j == h) {
          point = patch->sides[next].indices[h - k];
        } else if (even) {
          if (k == 0 && j == 0) {
            point = vx->interior_start;
          } else if (j == 0) {
            // Column 0 is the same spoke as row 0 of the side before, so it takes that side's
            // number for the point and leaves the writing of the position to it.
            point = vx->interior_start + 1 + prev * block + (k - 1);
          } else {
            point = vx->interior_start + 1 + i * block + k * (h - 1) + (j - 1);
            interior = true;
          }
        } else {
          point = vx->interior_start + i * h * h + k * h + j;
          interior = true;
        }
        s->grid_points[entry] = static_cast<int32_t>(point);
        if (interior) s->new_points[point - s->mesh_point_count] = Vec3_of(BevelVertexMesh_interior_point(patch, i, x, y));
        // Attributes are stored per grid entry, not per point, so entries that share a point hold
        // their own values, blended from their own side.
        for (int32_t c = 0; c < s->channel_count; ++c) {
          const Vec3 value = BevelVertexMesh_interior_attribute(patch, attributes, static_cast<uint32_t>(c), i, x, y);
          float* out = s->channel_values[kBevelChannelGrid][c] + 3 * entry;
          out[0] = value.x, out[1] = value.y, out[2] = value.z;
        }
      }
    }
  }
  bool curved = false;
  for (uint32_t i = 0; i < sides; ++i) curved |= !patch->sides[i].flat;
  // Sphere patches skip smoothing, as it would pull their points off the sphere, and so do patches
  // with nothing but flat sides.
  if (!patch->sphere && curved && !BevelVertexMesh_smooth(s, vx, sides)) return 0;
  // A grid that turns against its ring is written as the ring's polygon.
  if (!grid_turns_with_ring(s, vx, sides)) vx->fill = kBevelFillPolygon;
  return 1;
}

// Builds the planned patches in parallel. No lock guards the writes, so the plan must give
// vertices separate grid and interior ranges. A failure does not stop the other patches; it turns
// the result to 0.
int32_t BevelVertexMesh_run(BevelState* s, const BevelPlan* plan) {
  std::atomic<int32_t> failed{0};
  Parallel_for_from(kInlineBelow, 0, plan->patch_count, kGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    BevelPatch patch{};
    BevelPatchAttributes attributes{};
    SmoothScratch scratch;
    if (!BevelPatch_alloc(&patch, &attributes)) {
      BevelPatch_free(&patch, &attributes);
      failed.store(1, std::memory_order_relaxed);
      return;
    }
    // The scratch lives on this call's stack, so the thread's earlier pointer is put back before
    // returning; otherwise it would be left pointing at freed memory.
    SmoothScratch* before = t_scratch;
    t_scratch = &scratch;
    for (uint64_t k = lo; k < hi; ++k) {
      if (!BevelVertexMesh_build(s, plan->patches[k], &patch, &attributes)) failed.store(1, std::memory_order_relaxed);
    }
    t_scratch = before;
    BevelPatch_free(&patch, &attributes);
  });
  return failed.load() == 0;
}

}  // namespace brim
