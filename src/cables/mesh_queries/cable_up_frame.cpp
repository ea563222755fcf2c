// The up frame, the grid test, the support height and the two profile
// shapers.
#include <cmath>
#include <cstring>

#include "cables/mesh_queries/cable_mesh_queries.h"
#include "runtime/math/math.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {
namespace {

// Turns an up direction and a scene into a frame of three perpendicular axes with the mesh box
// measured along them, and uses that frame for a cheap look-up in a height grid. The frame must be
// initialised before the grid test, which reads it without a null check, and it borrows the
// scene's tree and grid pointers, so it must not outlive them. The support height needs no frame:
// it works from the scene with one ray cast downward. The two profile shapers know nothing of
// scenes; they raise plain height arrays in place and need a caller's scratch array of n floats.
constexpr float kHighest = 3.4028235e38f;
// Cell indices are clamped to this range before the floor, so that far
// points give empty ranges rather than overflowing integers.
constexpr float kGridClampLow = -4.0f;
// A million is held exactly by a float and fits an int32_t. A clamped index lies past the last
// column or row, and so gives an empty range, as long as the grid has no more than a million of
// either.
constexpr float kGridClampHigh = 1000000.0f;

Vec3 V(const float* p) { return Vec3{p[0], p[1], p[2]}; }

// Extent of the box (centre c, half sizes h) along the axis a.
void extent(Vec3 a, Vec3 c, Vec3 h, float* lo, float* hi) {
  // The box's centre projected on the axis gives the middle of the interval. With a = (0.6, 0.8,
  // 0), c = (0, 1, 0) and h = (1, 2, 3), m is 0.8 and r is 0.6 + 1.6 = 2.2, so the interval runs
  // from -1.4 to 3.0.
  const float m = Vec3_dot(a, c);
  // The absolute values pick the corner farthest along the axis whatever the signs of its
  // components, so no corner has to be visited.
  const float r = std::fabs(a.x) * h.x + std::fabs(a.y) * h.y + std::fabs(a.z) * h.z;
  *lo = m - r;
  *hi = m + r;
}

// The argument must not be NaN: it would pass both comparisons and reach the integer conversion,
// which is undefined for it. The grid test rejects non-finite values first; an infinity made by
// adding two huge finite values is caught by the clamp.
int32_t grid_floor(float f) {
  f = f < kGridClampLow ? kGridClampLow : (f > kGridClampHigh ? kGridClampHigh : f);
  // Floor and not truncation: -0.3 must become -1, left of the grid, while a plain cast would give
  // 0 and wrongly touch the first column.
  return int32_t(std::floor(f));
}

}  // namespace

// Fills the frame step by step and returns as soon as the next part has no data, so what was set
// up to then stays valid. The up vector is stored as given and not normalised; the axes and
// extents are true lengths only when it is a unit vector. A null up means +Y.
void CableBuilder_up_frame_init(CableUpFrame* frame, const CableScene* scene, const float up_in[3]) {
  if (!frame) return;
  // Zeroing first gives the early returns their meaning: a null tree is later read as "no mesh,
  // all clear", and a null grid as "cannot tell".
  memset(frame, 0, sizeof(*frame));
  const Vec3 up = up_in ? V(up_in) : Vec3{0, 1, 0};
  // The helper axis must not be near parallel to up, or the cross product would shrink toward
  // zero. For a unit up its length stays at about 0.7 or more on both branches. Grid cells are
  // found by projecting on the u and v made here, so a grid's origin has to be measured along axes
  // chosen by the same rule.
  const Vec3 a = std::fabs(up.x) < 0.7f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  const Vec3 u = Vec3_normalize(Vec3_cross(up, a));
  const Vec3 v = Vec3_cross(up, u);
  frame->up[0] = up.x, frame->up[1] = up.y, frame->up[2] = up.z;
  frame->u_axis[0] = u.x, frame->u_axis[1] = u.y, frame->u_axis[2] = u.z;
  frame->v_axis[0] = v.x, frame->v_axis[1] = v.y, frame->v_axis[2] = v.z;
  if (!scene) return;
  frame->ground_on = scene->ground_on ? 1u : 0u;
  frame->ground_height = scene->ground_height;
  const CableMeshScene* m = scene->mesh;
  // Leaves the tree pointer null, so a scene without triangles counts as clear everywhere, and the
  // extents stay zero.
  if (!m || !m->bvh || m->triangle_count == 0) return;
  frame->bvh = m->bvh;
  const float* lo = m->bounds_min;
  const float* hi = m->bounds_max;
  bool valid = true;
  // A NaN, an infinity or a reversed pair on one axis makes the whole box unusable. Equal bounds
  // are accepted, so a perfectly flat mesh keeps its real box.
  for (int k = 0; k < 3; ++k) valid = valid && std::isfinite(lo[k]) && std::isfinite(hi[k]) && lo[k] <= hi[k];
  if (valid) {
    const Vec3 c{0.5f * (lo[0] + hi[0]), 0.5f * (lo[1] + hi[1]), 0.5f * (lo[2] + hi[2])};
    const Vec3 h{0.5f * (hi[0] - lo[0]), 0.5f * (hi[1] - lo[1]), 0.5f * (hi[2] - lo[2])};
    // The helper reports both ends, but the frame keeps only the upper one along up.
    float bottom;
    extent(u, c, h, &frame->u_min, &frame->u_max);
    extent(v, c, h, &frame->v_min, &frame->v_max);
    extent(up, c, h, &bottom, &frame->top);
  } else {
    // Without a usable box the extents become as wide as a float allows, so that no finite point
    // falls outside them.
    frame->u_min = frame->v_min = -kHighest;
    frame->u_max = frame->v_max = frame->top = kHighest;
  }
  // The grid's heights are measured along its own up, so they mean something only when that nearly
  // matches the frame's. Otherwise the grid stays null and the grid test answers 0, which sends
  // its callers on to the tree.
  if (m->grid && m->columns > 0 && m->rows > 0 && m->cell > 0.0f &&
      Vec3_dot(V(m->grid_up), up) > kCableGridUpDot) {
    frame->grid = m->grid;
    // Signed copies let the grid test compare these with indices that may be negative.
    frame->columns = int32_t(m->columns);
    frame->rows = int32_t(m->rows);
    frame->inv_cell = 1.0f / m->cell;
    frame->origin_u = m->origin_u;
    frame->origin_v = m->origin_v;
  }
}

// Answers 1 only when no cell under the square of half size `radius` around the point reaches
// `level`. An answer of 0 means "look closer", not "touching". For a point at height 2 with a
// radius of 0.1, a caller passes level 1.9, and a cell of 1.95 then gives 0.
int32_t CableBuilder_grid_is_clear(const CableUpFrame* f, const float point[3], float level, float radius) {
  // This must come before the grid check: a frame without a mesh has no grid either, yet its
  // answer is clear.
  if (!f->bvh) return 1;
  if (!f->grid) return 0;
  const Vec3 p = V(point);
  // Positions are counted in cells from here on. A projection of 3.0 with origin 1.0 and cell 0.5
  // gives u = 4.0; a radius of 0.6 gives e = 1.2, so columns floor(2.8) = 2 to floor(5.2) = 5 are
  // visited.
  const float u = (Vec3_dot(V(f->u_axis), p) - f->origin_u) * f->inv_cell;
  const float v = (Vec3_dot(V(f->v_axis), p) - f->origin_v) * f->inv_cell;
  const float e = f->inv_cell * radius;
  // Falls to the cautious answer, and keeps NaN away from the integer conversion.
  if (!std::isfinite(u) || !std::isfinite(v) || !std::isfinite(e)) return 0;
  int32_t c0 = grid_floor(u - e), c1 = grid_floor(u + e);
  int32_t r0 = grid_floor(v - e), r1 = grid_floor(v + e);
  // Each end is clamped on one side only, so a square wholly off the grid yields an empty range
  // and counts as clear. With 10 columns, 12 to 14 becomes 12 to 9 and the loop never runs;
  // clamping both ends would test the border column instead.
  c0 = c0 < 0 ? 0 : c0;
  r0 = r0 < 0 ? 0 : r0;
  c1 = c1 > f->columns - 1 ? f->columns - 1 : c1;
  r1 = r1 > f->rows - 1 ? f->rows - 1 : r1;
  for (int32_t r = r0; r <= r1; ++r) {
    // Rows are stored one after another; the index is widened before multiplying so that a large
    // grid cannot overflow 32 bits.
    const float* row = f->grid + int64_t(r) * f->columns;
    for (int32_t c = c0; c <= c1; ++c)
      if (row[c] >= level) return 0;
  }
  return 1;
}

// Finds what holds a cable up under the point: the ground, the mesh met by a ray going down from
// `from_height`, or the higher of the two. A null scene returns 0 and leaves the output untouched;
// otherwise the output is written even when nothing is found, as 0, so the return value must be
// checked.
int32_t CableBuilder_support_height(const CableScene* scene, const float point[3], float from_height,
                                    float* out_height) {
  if (!scene) return 0;
  float s = scene->ground_on ? scene->ground_height : 0.0f;
  int32_t found = scene->ground_on ? 1 : 0;
  if (scene->mesh && scene->mesh->bvh) {
    const Vec3 up = V(scene->up);
    const Vec3 p = V(point);
    // Slides the point along up until its height is exactly `from_height`, which needs a unit up.
    // With up = +Y, (2, 5, 1) and 8 give (2, 8, 1). The ray's distance can then be subtracted
    // straight from that height, and surfaces above it are not met.
    const Vec3 o = Vec3_add(p, Vec3_scale(up, from_height - Vec3_dot(up, p)));
    const float origin[3] = {o.x, o.y, o.z};
    const float dir[3] = {-up.x, -up.y, -up.z};
    const RayHit hit = Bvh_cast_ray(scene->mesh->bvh, origin, dir, 1, 0, 0.0f, 1e30f, 0, 0.0f, 0.0f);
    if (hit.hit) {
      const float h = from_height - hit.distance;
      // The ground acts as a floor under the mesh height. From height 2 with a hit 3 below, h is
      // -1: with the ground on at 0 the result is 0, without it the result is -1.
      s = scene->ground_on ? (h > s ? h : s) : h;
      found = 1;
    }
  }
  if (out_height) *out_height = s;
  return found;
}

// Each pass averages a point with its neighbours at weights 1-2-1 and keeps the result only if it
// is higher, so dips fill while peaks and both end points stay. Heights 4, 0, 4 become 4, 2, 4
// after one pass and 4, 3, 4 after two; 0, 4, 0 does not change.
void CableBuilder_profile_raise_smooth(float* h, uint32_t n, uint32_t passes, float* scratch) {
  if (n < 3) return;
  for (uint32_t pass = 0; pass < passes; ++pass) {
    // The whole scratch array is copied back, so the ends must be put in it although they are
    // never smoothed.
    scratch[0] = h[0];
    scratch[n - 1] = h[n - 1];
    for (uint32_t j = 1; j + 1 < n; ++j) {
      const float s = 0.25f * h[j - 1] + 0.5f * h[j] + 0.25f * h[j + 1];
      scratch[j] = s > h[j] ? s : h[j];
    }
    memcpy(h, scratch, sizeof(float) * n);
  }
}

// Hangs a downward parabola from every point and raises each height to the highest parabola above
// it within `window` indices; no height is ever lowered. With k = 0.5, a height of 10 at s = 0
// lifts a height of 1 at s = 2 to 10 - 0.5 * 4 = 8.
void CableBuilder_profile_parabolic_lift(float* h, const float* s, uint32_t n, float k, uint32_t window,
                                         float* scratch) {
  if (n == 0 || !(k > 0.0f)) return;
  for (uint32_t i = 0; i < n; ++i) {
    // Both bounds compare before adding or subtracting, so that neither an early index nor a huge
    // window can wrap the unsigned values. For n = 10 and window 5, i = 2 covers 0 to 7 and i = 6
    // covers 1 to 9.
    const uint32_t lo = i > window ? i - window : 0;
    const uint32_t hi = (n - 1 - i) > window ? i + window : n - 1;
    float best = h[i];
    for (uint32_t j = lo; j <= hi; ++j) {
      if (j == i) continue;
      const float d = s[i] - s[j];
      const float c = h[j] - k * d * d;
      if (c > best) best = c;
    }
    // Results are kept apart until the loop ends, so every point is lifted by the original
    // heights. Writing in place would let one lift feed the next and carry it beyond the window.
    scratch[i] = best;
  }
  memcpy(h, scratch, sizeof(float) * n);
}

}  // namespace brim
