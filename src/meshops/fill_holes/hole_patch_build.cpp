// Building one hole's patch: a single polygon, or triangles through a
// lattice of interior points whose heights follow the rim, triangulated with
// the rim. The structured quad grid lives in hole_quad_grid.cpp.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "meshops/fill_holes/fill_holes.h"
#include "meshops/hole_cdt/hole_cdt.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {

namespace {

// Interior points a patch may add.
constexpr uint64_t kMaxSites = 16384;

// Squared distance from (x, y) to the segment a-b.
double Segment_distance2(double x, double y, double ax, double ay, double bx, double by) {
  // Projects the point onto the segment's line and clamps the parameter, so points beyond an end
  // measure to that end. For a = (0, 0), b = (2, 0) and the point (3, 1), t is 1.5, clamped to 1,
  // and the result is 1 + 1 = 2.
  const double dx = bx - ax, dy = by - ay;
  const double len2 = dx * dx + dy * dy;
  // A zero-length segment has no direction to divide by; t = 0 then measures to a.
  double t = len2 > 0.0 ? ((x - ax) * dx + (y - ay) * dy) / len2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  const double ex = ax + t * dx - x, ey = ay + t * dy - y;
  return ex * ex + ey * ey;
}

}  // namespace

// HolePatch_build_ex clears a patch instead of initialising it, so a fresh one has to pass through
// here first.
void HolePatch_init(HolePatch* patch) {
  if (!patch) return;
  VectorArray_init(&patch->points);
  PodArray_init(AsPod(&patch->corners));
  PodArray_init(AsPod(&patch->face_sizes));
}

void HolePatch_free(HolePatch* patch) {
  if (!patch) return;
  VectorArray_free(&patch->points);
  PodArray_free(AsPod(&patch->corners));
  PodArray_free(AsPod(&patch->face_sizes));
}

// Leaves the patch empty but keeps it usable.
static void Patch_clear(HolePatch* patch) {
  VectorArray_clear(&patch->points);
  PodArray_clear(AsPod(&patch->corners));
  PodArray_clear(AsPod(&patch->face_sizes));
}

// Appends one face whose corners are the given point indices. Sizes are stored as int32_t, hence
// the upper limit, and an empty polygon is refused. The corners are written after both allocations
// have succeeded, so a failure leaves the two counts in step.
int HolePatch_add_polygon(HolePatch* patch, const int32_t* points, uint64_t count) {
  if (!patch || !points || count == 0 || count > INT32_MAX) return 0;
  if (!PodArray_reserve_more(AsPod(&patch->corners), count) || !IntArray_push(&patch->face_sizes, static_cast<int32_t>(count)))
    return 0;
  for (uint64_t i = 0; i < count; ++i) patch->corners.data[patch->corners.count++] = points[i];
  return 1;
}

// Estimates how large the faces around the hole are. A face with an edge on the rim is measured by
// its extent along that edge's direction in the hole's plane, and an upper value of those extents
// is then held between hint and 4 * hint. Without at least three measured faces the hint comes
// back unchanged.
double HolePatch_rim_face_size(const Geometry* geometry, const HoleProjection* projection, double hint) {
  const uint64_t np = Geometry_point_count(geometry), nf = Geometry_face_count(geometry);
  const uint64_t rim = projection->count;
  if (np == 0 || nf == 0 || rim < 3) return hint;
  HeapScope scope;
  int32_t* position = scope.alloc_array<int32_t>(np);  // rim position of each point, -1 off the rim
  float* extents = scope.alloc_array<float>(nf);
  if (!position || !extents) return hint;
  for (uint64_t i = 0; i < np; ++i) position[i] = -1;
  // Should a point occur twice on the rim, its later position is the one that stays.
  for (uint64_t i = 0; i < rim; ++i)
    if (static_cast<uint64_t>(projection->points[i]) < np) position[projection->points[i]] = static_cast<int32_t>(i);
  const int32_t* off = geometry->face_offsets.data;
  const int32_t* cp = geometry->corner_points.data;
  const VectorArray& p = geometry->positions;
  const float* n = projection->normal;
  uint64_t count = 0;
  for (uint64_t f = 0; f < nf; ++f) {
    const uint32_t a = static_cast<uint32_t>(off[f]), b = static_cast<uint32_t>(off[f + 1]);
    // Read as unsigned, a negative offset becomes huge and fails the range check along with other
    // bad ones.
    if (b <= a || b > geometry->corner_points.count || b - a < 3) continue;
    const uint32_t size = b - a;
    for (uint32_t k = 0; k < size; ++k) {
      const uint32_t i = static_cast<uint32_t>(cp[a + k]), j = static_cast<uint32_t>(cp[a + (k + 1) % size]);
      if (i >= np || j >= np || position[i] < 0 || position[j] < 0) continue;
      const int64_t gap = std::llabs(static_cast<int64_t>(position[i]) - position[j]);
      // Two points form a rim edge when their positions are neighbours, including across the wrap:
      // on a rim of 8, positions 7 and 0 differ by 7 = rim - 1.
      if (gap != 1 && gap != static_cast<int64_t>(rim) - 1) continue;
      float d[3] = {p.x.data[j] - p.x.data[i], p.y.data[j] - p.y.data[i], p.z.data[j] - p.z.data[i]};
      const float along = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
      // Taking out the part along the normal leaves a direction within the hole's plane.
      for (int c = 0; c < 3; ++c) d[c] -= along * n[c];
      const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      if (!(len > 0.0f)) break;  // no direction on this face
      for (float& c : d) c /= len;
      float lo = 0.0f, hi = 0.0f;
      for (uint32_t m = 0; m < size; ++m) {
        const uint32_t q = static_cast<uint32_t>(cp[a + m]);
        if (q >= np) continue;
        const float t = p.x.data[q] * d[0] + p.y.data[q] * d[1] + p.z.data[q] * d[2];
        if (m == 0 || t < lo) lo = t;
        if (m == 0 || t > hi) hi = t;
      }
      extents[count++] = hi - lo;
      // One measurement per face is enough, and it keeps count within the nf entries allocated.
      break;
    }
  }
  if (count < 3) return hint;
  std::sort(extents, extents + count);
  // The entry two thirds up the sorted list: index 6 of 9 extents, or the largest of 3. A few huge
  // faces therefore don't set the size.
  const double e = extents[2 * count / 3];
  // With hint 1, an extent of 10 gives 4, 2.5 stays 2.5 and 0.5 gives 1.
  return std::max(hint, std::min(4.0 * hint, e));
}

// Picks a spacing h, tries the quad grid where allowed, and otherwise lays rows of sites inside
// the rim, lifts them to the rim's heights, triangulates rim and sites together and passes the
// triangles to HolePatch_emit. Patch points must be empty on entry, because new points are
// numbered from N + 0.
int HolePatch_lattice(const Geometry* geometry, const HoleProjection* projection, int32_t style, double spacing,
                      int32_t allow_quad_grid, HolePatch* patch) {
  const uint64_t R = projection->count;
  const uint64_t N = Geometry_point_count(geometry);
  HeapScope scope;
  // The first R entries of u, v and map are the rim and the sites follow, so one index serves all
  // three arrays.
  double* u = scope.alloc_array<double>(R + kMaxSites);
  double* v = scope.alloc_array<double>(R + kMaxSites);
  int32_t* map = scope.alloc_array<int32_t>(R + kMaxSites);
  double* lengths = scope.alloc_array<double>(R);
  double* heights = scope.alloc_array<double>(R);
  if (!u || !v || !map || !lengths || !heights) return 0;
  for (uint64_t i = 0; i < R; ++i) u[i] = projection->u[i], v[i] = projection->v[i], map[i] = projection->points[i];

  double lo_u = u[0], hi_u = u[0], lo_v = v[0], hi_v = v[0];
  for (uint64_t i = 0; i < R; ++i) {
    const uint64_t j = i + 1 < R ? i + 1 : 0;
    lengths[i] = std::hypot(u[j] - u[i], v[j] - v[i]);
    lo_u = std::min(lo_u, u[i]), hi_u = std::max(hi_u, u[i]);
    lo_v = std::min(lo_v, v[i]), hi_v = std::max(hi_v, v[i]);
  }
  std::sort(lengths, lengths + R);
  const double median = lengths[R / 2], q = lengths[2 * R / 3];
  double s0 = HolePatch_rim_face_size(geometry, projection, q);
  // A requested spacing below s0 has no effect, and a larger one is capped at 4 * q. With q = 1
  // and s0 = 1, a request of 3 gives 3 and a request of 10 gives 4.
  if (spacing > s0) s0 = 4.0 * q > spacing ? spacing : std::max(4.0 * q, s0);
  // The square root keeps large holes within kMaxSites: the bounding box then holds at most
  // 11468.8 squares of side h, or about 13243 sites with the closer triangle rows.
  const double h = std::max(std::sqrt(((hi_u - lo_u) * (hi_v - lo_v)) / 11468.8), s0);
  // Written as a negation so that NaN is turned away together with zero.
  if (!(h > 0.0)) {
    Patch_clear(patch);
    return 0;
  }

  if (allow_quad_grid && style == 2 && median >= 0.6 * h) {
    if (HolePatch_quad_grid(geometry, projection, patch)) return 1;
    // A failed grid may already have added points, which would shift the numbering of the sites
    // below.
    Patch_clear(patch);
  }

  // Heights of the rim above its plane.
  const VectorArray& pos = geometry->positions;
  const float* c = projection->centroid;
  const float* n = projection->normal;
  double mean = 0.0, largest = 0.0;
  for (uint64_t i = 0; i < R; ++i) {
    const int32_t pi = projection->points[i];
    const float d = (pos.x.data[pi] - c[0]) * n[0] + (pos.y.data[pi] - c[1]) * n[1] + (pos.z.data[pi] - c[2]) * n[2];
    heights[i] = d;
    mean += d;
    largest = std::max(largest, std::fabs(static_cast<double>(d)));
  }
  mean /= static_cast<double>(R);
  // On a nearly flat rim the sites all take the mean height, which saves a pass over the rim for
  // each of them.
  const bool flat = largest < 1e-4 * h;

  // Rows of candidate sites, staggered for the triangle lattice.
  const double row_step = style == 2 ? h : 0.8660254037844386 * h;
  // rho squared is 0.2 * h * h, the same clearance the distance test below demands, so edges
  // farther than rho from a site can be skipped.
  const double rho = h / std::sqrt(5.0);
  uint64_t sites = 0;
  double* crossings = scope.alloc_array<double>(R);
  uint32_t* nearby = scope.alloc_array<uint32_t>(R);
  if (!crossings || !nearby) return 0;
  if (hi_v > 0.5 * row_step + lo_v) {
    for (uint64_t r = 0; sites < kMaxSites; ++r) {
      const double H = (static_cast<double>(r) + 0.5) * row_step + lo_v;
      if (!(hi_v > H)) break;
      uint64_t nc = 0, nn = 0;
      for (uint64_t i = 0; i < R; ++i) {
        const uint64_t j = i + 1 < R ? i + 1 : 0;
        // The one-sided comparison counts a vertex lying exactly on the row as below it. A rim
        // passing through it is counted once, and horizontal edges drop out before the division by
        // v[j] - v[i].
        if ((v[i] > H) != (v[j] > H)) crossings[nc++] = u[i] + (H - v[i]) / (v[j] - v[i]) * (u[j] - u[i]);
        if (std::max(v[i], v[j]) >= H - rho && std::min(v[i], v[j]) <= H + rho) nearby[nn++] = static_cast<uint32_t>(i);
      }
      std::sort(crossings, crossings + nc);
      if (!(hi_u > 0.5 * h + lo_u)) continue;
      const double shift = (style != 2 && (r & 1)) ? 0.5 : 0.0;
      // K grows along the row, so pair moves forward and doesn't have to restart for each column.
      uint64_t pair = 0;
      for (uint64_t col = 0; sites < kMaxSites; ++col) {
        // This test leaves out the shift, so a staggered K can pass hi_u; the crossing test then
        // rejects it.
        if (!(hi_u > (static_cast<double>(col) + 0.5) * h + lo_u)) break;
        const double K = (static_cast<double>(col) + 0.5 + shift) * h + lo_u;
        while (2 * pair + 1 < nc && crossings[2 * pair + 1] < K) ++pair;
        // Sorted crossings pair up as entry and exit. With 1, 4, 6, 9 and K = 5, pair moves on to
        // (6, 9), and 6 < 5 fails: the site is outside.
        if (!(2 * pair + 1 < nc && crossings[2 * pair] < K)) continue;
        bool clear = true;
        for (uint64_t e = 0; e < nn && clear; ++e) {
          const uint32_t i = nearby[e], j = i + 1 < R ? i + 1 : 0;
          if (std::max(u[i], u[j]) < K - rho || std::min(u[i], u[j]) > K + rho) continue;
          clear = Segment_distance2(K, H, u[i], v[i], u[j], v[j]) >= 0.2 * h * h;
        }
        if (!clear) continue;
        double height = mean;
        if (!flat) {
          double wsum = 0.0, hsum = 0.0;
          for (uint64_t i = 0; i < R; ++i) {
            // Weights are inverse squared distances; the clearance test has kept the site off the
            // rim, so the divisor isn't zero. Rim points at distances 1 and 2 with heights 0 and 5
            // give 1.25 / 1.25 = 1.
            const double w = 1.0 / ((K - u[i]) * (K - u[i]) + (H - v[i]) * (H - v[i]));
            wsum += w;
            hsum += w * heights[i];
          }
          height = hsum / wsum;
        }
        const float fk = static_cast<float>(K), fh = static_cast<float>(H), fz = static_cast<float>(height);
        const Vec3 point{c[0] + fk * projection->u_axis[0] + fh * projection->v_axis[0] + fz * n[0],
                         c[1] + fk * projection->u_axis[1] + fh * projection->v_axis[1] + fz * n[1],
                         c[2] + fk * projection->u_axis[2] + fh * projection->v_axis[2] + fz * n[2]};
        if (!VectorArray_push(&patch->points, point)) return 0;
        u[R + sites] = K;
        v[R + sites] = H;
        // New points are numbered after the geometry's own N, in the order they are pushed.
        map[R + sites] = static_cast<int32_t>(N + sites);
        ++sites;
      }
    }
  }

  IntArray triangles;
  PodArray_init(AsPod(&triangles));
  const int ok = HoleCdt_triangulate(u, v, R, projection->area, u + R, v + R, sites, &triangles);
  int result = 0;
  if (ok) {
    result = HolePatch_emit(&triangles, map, u, v, style == 2, patch);
  } else if (Os_env_is_set("BRIM_HOLE_PROFILE")) {
    std::fprintf(stderr, "hole CDT failed rim=%zu sites=%zu\n", static_cast<size_t>(R), static_cast<size_t>(sites));
  }
  // The scope doesn't own this array, so it is released here whether or not the triangulation
  // worked.
  PodArray_free(AsPod(&triangles));
  if (!result) Patch_clear(patch);
  return result;
}

// Projects the loop with default options, then style 0 emits the rim as one polygon and other
// styles go through HolePatch_lattice. Earlier patch contents are discarded, and a result of 0
// leaves the patch empty.
int HolePatch_build_ex(const Geometry* geometry, const uint32_t* points, uint64_t count, int32_t style,
                       double spacing, int32_t allow_quad_grid, HolePatch* patch) {
  if (!patch) return 0;
  Patch_clear(patch);
  FillHolesOptions defaults;
  FillHolesOptions_init(&defaults);
  HoleProjection projection;
  // A scale of 0.0 lets the projection work out the mesh size itself if it needs one. On failure
  // it holds no buffers, so the early return has nothing to free.
  if (!HoleProjection_project(geometry, points, count, &defaults, 0.0, &projection)) {
    if (Os_env_is_set("BRIM_HOLE_PROFILE"))
      std::fprintf(stderr, "hole projection failed rim=%zu\n", static_cast<size_t>(count));
    return 0;
  }
  int ok;
  if (style == 0)
    ok = HolePatch_add_polygon(patch, projection.points, projection.count);
  else
    ok = HolePatch_lattice(geometry, &projection, style, spacing, allow_quad_grid, patch);
  HoleProjection_free(&projection);
  if (!ok) Patch_clear(patch);
  return ok;
}

int HolePatch_build(const Geometry* geometry, const uint32_t* points, uint64_t count, int32_t style, double spacing,
                    HolePatch* patch) {
  return HolePatch_build_ex(geometry, points, count, style, spacing, 1, patch);
}

}  // namespace brim
