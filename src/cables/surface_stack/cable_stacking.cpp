// The two stacking passes: a pile-height map of 3D cells for cables on the
// meshes, the height grid across up for cables on the ground. Both shape
// each cable's lift with the parabolic and raise-only profiles, so a cable
// that crosses another rises and settles back over a stiffness length.
#include <cmath>

#include "cables/mesh_queries/cable_mesh_queries.h"
#include "cables/surface_stack/cable_surface_stack.h"
#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Lifts cables over those handled before them, one at a time. For each cable a first loop reads
// what lies beneath its points, the profiles then shape the result along the arc, and a second
// loop moves the points and records their new tops. Since the whole cable is read before any of it
// is recorded, it does not stack on itself. Later cables depend on the records of earlier ones, so
// the loop over cables must stay serial. The map and the grid live for one call only.
constexpr uint32_t kLiftWindow = 24;
constexpr float kMapCellRadii = 2.5f;
constexpr float kGridCellRadii = 2.0f;
constexpr float kGroundStiffnessShare = 0.4f;
constexpr float kMapCoordinateLimit = 1000000.0f;
constexpr uint64_t kMinMapTable = 1024;

float stiffness_length(const CablesSectionSettings* st, float r) {
  // The factor is held to 0.5 to 400 radii, NaN reading as 8, so a positive radius gives a
  // positive length that can serve as a divisor.
  const float k = std::isnan(st->stiffness) ? 8.0f : std::fmin(std::fmax(st->stiffness, 0.5f), 400.0f);
  return k * r;
}

// clamp(trunc((F / step)^2 / 2 + 1), 1, 16), clamped in float first.
uint32_t smooth_passes(float f, float step) {
  // A length of 4 steps gives 4 * 4 / 2 + 1 = 9 passes. A zero step with positive f gives infinity
  // and ends at 16, and NaN fails the next test and gives 1.
  const float q = f / step;
  const float passes = std::trunc(q * q * 0.5f + 1.0f);
  if (!(passes >= 1.0f)) return 1;
  return passes > 16.0f ? 16u : uint32_t(passes);
}

// Reshapes lifts in place, the parabola first and the smoothing on its result. f must not be zero.
void shape_lifts(float* lifts, const float* arcs, uint32_t n, float f, float step, float* scratch) {
  CableBuilder_profile_parabolic_lift(lifts, arcs, n, 1.0f / (2.0f * f), kLiftWindow, scratch);
  CableBuilder_profile_raise_smooth(lifts, n, smooth_passes(f, step), scratch);
}

uint32_t longest(const uint32_t* counts, uint64_t cable_count) {
  uint32_t m = 0;
  for (uint64_t c = 0; c < cable_count; ++c) m = counts[c] > m ? counts[c] : m;
  return m;
}

int64_t map_index(float v, float inv_cell) {
  const float c = std::isnan(v) ? 0.0f : std::fmin(std::fmax(v, -kMapCoordinateLimit), kMapCoordinateLimit);
  // The product is taken in double so that large coordinates over small cells keep their
  // precision.
  return int64_t(std::floor(double(c) * double(inv_cell)));
}

// The surface pile map: fixed open addressing, sized so it never fills.
struct PileMap {
  uint64_t* keys;
  float* heights;
  uint64_t mask;

  uint64_t key_of(const float p[3], float inv_cell) const {
    const uint64_t ix = uint64_t(map_index(p[0], inv_cell)), iy = uint64_t(map_index(p[1], inv_cell)),
                   iz = uint64_t(map_index(p[2], inv_cell));
    // The top bit keeps a key from being 0, the mark of an empty slot. Each axis keeps 21 bits, so
    // negative indices wrap and cells 2^21 apart on one axis share a key.
    return (uint64_t(1) << 63) | (ix << 42) | ((iy & 0x1fffff) << 21) | (iz & 0x1fffff);
  }
  uint64_t slot(uint64_t key) const {
    // Gives the slot holding the key or the empty one where it belongs. It ends only because empty
    // slots remain: the table has at least two slots per point, and a point adds at most one key.
    uint64_t s = SplitMix64_mix(key + kHashK2) & mask;
    while (keys[s] != 0 && keys[s] != key) s = (s + 1) & mask;
    return s;
  }
};

}  // namespace

void CableBuilder_stack_on_surfaces(const CableSurfaceContext* ctx, const uint32_t* counts, uint64_t cable_count,
                                    float mean_radius) {
  const CableBatch* batch = ctx->batch;
  // Written as a negated test so that a NaN radius also leaves here, before it sizes the cells.
  if (!(mean_radius > 0.0f) || !batch || batch->point_count == 0) return;
  uint64_t size = kMinMapTable;
  while (size < 2 * batch->point_count) size *= 2;
  const uint32_t most = longest(counts, cable_count);
  PileMap map{static_cast<uint64_t*>(Heap_calloc_array(size, sizeof(uint64_t))),
              static_cast<float*>(Heap_calloc_array(size, sizeof(float))), size - 1};
  // One block serves as three arrays of the longest cable's length; the extra element keeps the
  // size above zero.
  float* scratch = static_cast<float*>(Heap_alloc_array(uint64_t(most) * 3 + 1, sizeof(float)));
  uint64_t* cells = static_cast<uint64_t*>(Heap_alloc_array(uint64_t(most) + 1, sizeof(uint64_t)));
  if (map.keys && map.heights && scratch && cells) {
    const float inv_cell = 1.0f / (kMapCellRadii * mean_radius);
    float* lifts = scratch;
    float* arcs = scratch + most;
    float* work = scratch + 2 * most;
    for (uint64_t c = 0; c < cable_count; ++c) {
      const CableLayout& l = ctx->layouts[c];
      const uint32_t n = counts[c];
      if (n == 0 || l.plugged) continue;
      const uint32_t o = batch->point_offsets[c];
      const float r = l.radius;
      bool any = false;
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t k = o + i;
        arcs[i] = float(i) * l.step;
        lifts[i] = 0.0f;
        // A flagged point keeps lift 0 and leaves cells[i] unset, which is fine because the second
        // loop skips the same points.
        if (ctx->flags[k] != 0) continue;
        // The centre is moved back by the radius to the surface, so thick and thin cables over one
        // spot look up the same place.
        const float foot[3] = {batch->x[k] - r * ctx->normal_x[k], batch->y[k] - r * ctx->normal_y[k],
                               batch->z[k] - r * ctx->normal_z[k]};
        cells[i] = map.key_of(foot, inv_cell);
        const uint64_t s = map.slot(cells[i]);
        if (map.keys[s] == cells[i]) lifts[i] = map.heights[s];
        any = any || lifts[i] > 0.0f;
      }
      if (any) shape_lifts(lifts, arcs, n, stiffness_length(ctx->settings, r), l.step, work);
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t k = o + i;
        if (ctx->flags[k] != 0) continue;
        // Looked up again because earlier points of this loop may have filled slots along the
        // probe path.
        const uint64_t s = map.slot(cells[i]);
        if (map.keys[s] == 0) {
          map.keys[s] = cells[i];
          map.heights[s] = 0.0f;
        }
        const float lift = lifts[i];
        if (lift > 0.0f) {
          batch->x[k] += lift * ctx->normal_x[k];
          batch->y[k] += lift * ctx->normal_y[k];
          batch->z[k] += lift * ctx->normal_z[k];
        }
        // Stored under the foot's cell from before the lift, so a pile stays tied to its spot on
        // the surface. With radius 1 an unlifted cable records 2, and one lifted by 2 records 4.
        map.heights[s] = std::fmax(map.heights[s], 2.0f * r + lift);
      }
    }
  }
  Heap_free(map.keys);
  Heap_free(map.heights);
  Heap_free(scratch);
  Heap_free(cells);
}

void CableBuilder_stack_on_ground(const CableSurfaceContext* ctx, const uint32_t* counts, uint64_t cable_count,
                                  float mean_radius) {
  const CableBatch* batch = ctx->batch;
  if (!(mean_radius > 0.0f) || !batch || batch->point_count == 0) return;
  CableHeightGrid grid;
  // Asks for more cells than points because one disk can cover several; the grid can still grow
  // later.
  if (!CableHeightGrid_init(&grid, kGridCellRadii * mean_radius, ctx->up, 2 * batch->point_count)) return;
  const uint32_t most = longest(counts, cable_count);
  float* scratch = static_cast<float*>(Heap_alloc_array(uint64_t(most) * 3 + 1, sizeof(float)));
  if (scratch) {
    const float* up = ctx->up;
    float* targets = scratch;
    float* arcs = scratch + most;
    float* work = scratch + 2 * most;
    for (uint64_t c = 0; c < cable_count; ++c) {
      const CableLayout& l = ctx->layouts[c];
      const uint32_t n = counts[c];
      if (n == 0 || l.plugged) continue;
      const uint32_t o = batch->point_offsets[c];
      const float r = l.radius;
      bool raised = false;
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t k = o + i;
        const float p[3] = {batch->x[k], batch->y[k], batch->z[k]};
        const float h = p[0] * up[0] + p[1] * up[1] + p[2] * up[2];
        // Targets are absolute heights along up, not lifts, so a point with nothing beneath starts
        // at its own height.
        targets[i] = h;
        arcs[i] = float(i) * l.step;
        float t;
        // The order of the tests matters, as t is set only when top returns 1. With radius 1, a
        // centre at height 1 over a top of 2 gets the target 3.
        if (ctx->flags[k] == 0 && CableHeightGrid_top(&grid, p, r, &t) && h < t + r) {
          targets[i] = t + r;
          raised = true;
        }
      }
      if (raised) shape_lifts(targets, arcs, n, stiffness_length(ctx->settings, r) * kGroundStiffnessShare, l.step, work);
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t k = o + i;
        if (ctx->flags[k] != 0) continue;
        const float h = batch->x[k] * up[0] + batch->y[k] * up[1] + batch->z[k] * up[2];
        // The points have not moved since the first loop, so d is what the target and its shaping
        // added. Moving by d along up changes the height by d only for a unit up.
        const float d = targets[i] - h;
        if (d != 0.0f) {
          batch->x[k] += d * up[0];
          batch->y[k] += d * up[1];
          batch->z[k] += d * up[2];
        }
        const float p[3] = {batch->x[k], batch->y[k], batch->z[k]};
        // Recorded after the move and at the centre plus the radius, the top that the next cable
        // must clear.
        CableHeightGrid_raise(&grid, p, r, p[0] * up[0] + p[1] * up[1] + p[2] * up[2] + r);
      }
    }
  }
  Heap_free(scratch);
  CableHeightGrid_free(&grid);
}

}  // namespace brim
