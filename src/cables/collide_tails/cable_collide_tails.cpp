// The collide-tails pass: the separation, the push out of each child's
// parent, and the kink smoothing over a depth grid whose cells are those of
// the positions before smoothing while its queries read the live ones.
#include "cables/collide_tails/cable_collide_tails.h"

#include <cmath>

#include "cables/builder/cable_builder.h"
#include "cables/colliders/cable_colliders.h"
#include "cables/dispatch/cable_dispatch.h"
#include "cables/ends_grid/cable_ends_grid.h"
#include "cables/tails/cable_tails.h"
#include "cables/wrap/cable_wrap.h"
#include "cables/wrap_separate/cable_wrap_separate.h"
#include "runtime/heap/heap.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {
namespace {

// Below this distance a child point gives no direction out of its parent.
constexpr float kOnAxis = 1e-7f;
// Shorter turn legs are no kink; cos 45 degrees bounds a gentle turn.
constexpr float kShortLeg = 1e-7f;
constexpr float kGentleTurn = 0.7071f;
// Hung tail points carry kCableTailHungPin, within this tolerance.
constexpr float kHungPinTolerance = 0.01f;
constexpr float kPinned = 0.5f;
// A midpoint may sink a point this share of its radius deeper.
constexpr float kDeeperShare = 0.05f;
// Depth grid cells: this many mean radii, clamped.
constexpr float kCellShare = 8.0f;
constexpr float kCellMin = 0.04f;
constexpr float kCellMax = 0.25f;

// Owns the view and the depth grid; the curve set's caches are dropped on
// the way out once anything may have moved.
struct Pass {
  Curves* curves;
  CableWrapCurves view{};
  CableEndsGrid grid{};
  bool touched = false;
  ~Pass() {
    CableEndsGrid_free(&grid);
    CableWrap_curves_free(&view);
    if (touched) Curves_free_caches(curves);
  }
};

struct Points {
  float* x;
  float* y;
  float* z;
  void get(uint64_t i, float p[3]) const { p[0] = x[i], p[1] = y[i], p[2] = z[i]; }
  void set(uint64_t i, const float p[3]) { x[i] = p[0], y[i] = p[1], z[i] = p[2]; }
};

float dist(const float a[3], const float b[3]) {
  const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool near_mesh(const CableScene* scene, const float p[3], float r) {
  if (!scene || !scene->mesh || !scene->mesh->bvh) return false;
  const float reach = kCableCollideTailsMeshShare * r + kCableCollideTailsMeshPad;
  const ClosestHit hit = Bvh_closest_point(scene->mesh->bvh, p, reach);
  return hit.found && hit.distance2 <= reach * reach;
}

// Moves the movable points of child curve c that sink into its parent to
// the parent's surface along the line from the parent's closest point.
void push_out_of_parent(const CableWrapCurves& view, Points P, uint64_t c, uint32_t parent, const uint8_t* movable) {
  const Curves* cv = view.curves;
  const int64_t first = cv->offsets.data[c], end = cv->offsets.data[c + 1];
  int64_t hint = -1;
  for (int64_t i = first; i < end; ++i) {
    if (!movable[i - first]) continue;
    float p[3];
    P.get(uint64_t(i), p);
    const CableWrapClosest q = CableWrap_closest_on_cable(&view, parent, p, &hint);
    const float d = dist(p, q.p);
    const float reach = CableEndsGrid_radius(cv, uint64_t(i)) + q.radius;
    if (!(d < reach) || !(d >= kOnAxis)) continue;
    const float f = reach / d;
    const float out[3] = {q.p[0] + (p[0] - q.p[0]) * f, q.p[1] + (p[1] - q.p[1]) * f, q.p[2] + (p[2] - q.p[2]) * f};
    P.set(uint64_t(i), out);
  }
}

}  // namespace

int CableWrap_collide_tails(Curves* curves, int64_t layer, const CableScene* scene) {
  CableDispatch_count_tail_call(1);
  float up[3] = {0.0f, 1.0f, 0.0f};
  if (scene) up[0] = scene->up[0], up[1] = scene->up[1], up[2] = scene->up[2];
  if (!curves) return 0;
  if (CableBuilder_scene_has_colliders(scene)) return 1;
  Pass pass{curves};
  CableWrapCurves& view = pass.view;
  if (!CableWrap_curves_init(&view, curves, 2)) return 0;

  // The listed curves in curve order, their points numbered compactly.
  HeapScope scratch;
  const uint64_t ncurves = view.curve_count, npoints = view.point_count;
  uint32_t* list = scratch.alloc_array<uint32_t>(ncurves ? ncurves : 1);
  uint32_t* offset = scratch.alloc_array<uint32_t>(ncurves + 1);
  if (!list || !offset) return 0;
  const int32_t* off = curves->offsets.data;
  uint32_t listed = 0;
  uint64_t total = 0;
  for (uint64_t c = 0; c < ncurves; ++c) {
    if (view.selection[c] != kCableWrapHost || view.attrs.layer[c] != layer) continue;
    list[listed] = uint32_t(c);
    offset[listed++] = uint32_t(total);
    total += uint64_t(off[c + 1] - off[c]);
    if (total >= (uint64_t(1) << 32)) return 0;
  }
  if (listed == 0 || total == 0) return 1;

  uint8_t* movable = scratch.alloc_array<uint8_t>(total);
  uint32_t* point_curve = scratch.alloc_array<uint32_t>(npoints);
  if (!movable || !point_curve) return 0;
  Points P{curves->positions.x.data, curves->positions.y.data, curves->positions.z.data};
  const float* pin = view.attrs.pin;
  for (uint32_t l = 0; l < listed; ++l)
    for (int32_t i = off[list[l]]; i < off[list[l] + 1]; ++i) {
      float p[3];
      P.get(uint64_t(i), p);
      const bool loose = pin[i] < kPinned && !near_mesh(scene, p, CableEndsGrid_radius(curves, uint64_t(i)));
      movable[offset[l] + uint32_t(i - off[list[l]])] = loose ? 1 : 0;
    }

  pass.touched = true;
  if (!CableWrap_separate(curves, &view, list, listed, movable, offset, total, scene, up, kCableCollideTailsRounds,
                          nullptr, true))
    return 0;

  int32_t* parent = scratch.alloc_array<int32_t>(ncurves);
  if (!parent || !CableWrapCurves_parent_map(&view, parent)) return 0;
  for (uint32_t l = 0; l < listed; ++l) {
    const uint64_t c = list[l];
    if (parent[c] < 0 || !view.selection[parent[c]]) continue;
    push_out_of_parent(view, P, c, uint32_t(parent[c]), movable + offset[l]);
  }

  float mean = 0.0f;
  for (uint32_t l = 0; l < listed; ++l) mean += view.largest_radius[list[l]];
  mean /= float(listed);
  float cell = kCellShare * mean;
  cell = cell >= kCellMin ? (cell <= kCellMax ? cell : kCellMax) : kCellMin;  // NaN gives the least
  for (uint64_t c = 0; c < ncurves; ++c)
    for (int32_t i = off[c]; i < off[c + 1]; ++i) point_curve[i] = uint32_t(c);

  // Serial and in place: a point's turn sees its neighbours as already
  // smoothed in this pass.
  bool grid_built = false;
  for (uint32_t round = 0; round < kCableCollideTailsKinkPasses; ++round) {
    bool moved = false;
    for (uint32_t l = 0; l < listed; ++l) {
      const int64_t first = off[list[l]], last = off[list[l] + 1] - 1;
      for (int64_t j = first + 1; j < last; ++j) {
        if (!movable[offset[l] + uint32_t(j - first)]) continue;
        float a[3], p[3], b[3];
        P.get(uint64_t(j - 1), a);
        P.get(uint64_t(j), p);
        P.get(uint64_t(j + 1), b);
        const float u[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
        const float v[3] = {b[0] - p[0], b[1] - p[1], b[2] - p[2]};
        const float lu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        const float lv = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (lu < kShortLeg || lv < kShortLeg) continue;
        if (u[0] * v[0] + u[1] * v[1] + u[2] * v[2] >= kGentleTurn * lu * lv) continue;
        const float m[3] = {0.5f * (a[0] + b[0]), 0.5f * (a[1] + b[1]), 0.5f * (a[2] + b[2])};
        if (!(std::fabs(pin[j] - kCableTailHungPin) <= kHungPinTolerance)) {
          if (!grid_built) {
            if (!CableEndsGrid_build(&pass.grid, &view, cell, nullptr, P.x, P.y, P.z)) return 0;
            grid_built = true;
          }
          const float r = CableEndsGrid_radius(curves, uint64_t(j));
          const float here = CableEndsGrid_overlap_depth(&pass.grid, curves, point_curve, uint64_t(j), r, p);
          const float there = CableEndsGrid_overlap_depth(&pass.grid, curves, point_curve, uint64_t(j), r, m);
          if (there > here + kDeeperShare * r) continue;
        }
        P.set(uint64_t(j), m);
        moved = true;
      }
    }
    if (!moved) break;
  }
  return 1;
}

}  // namespace brim
