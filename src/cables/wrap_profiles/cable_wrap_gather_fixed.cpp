// Fixed points near a section: the grid finds the curves, then each curve's
// points around its nearest arc length are kept when they cannot move.
#include <cmath>

#include "cables/wrap_profiles/cable_wrap_profiles.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

// Builds the list of immovable points around a section. The grid query narrows the curves and
// leaves each one's nearest arc length in the scratch, which the gather uses as the middle of a
// window along the curve. Points in that window that meet the slab and count as fixed go through
// Append. It doubles the arrays when full and raises the capacity only after both have grown, so
// the capacity never exceeds either array.
bool Append(CableWrapFixedPoints* out, float x, float y, float z, float r) {
  if (out->count == out->capacity) {
    const uint64_t cap = out->capacity ? uint64_t(out->capacity) * 2 : kCableWrapFixedStart;
    if (cap > UINT32_MAX) return false;
    float* pos = static_cast<float*>(Heap_realloc(out->position, cap * 3 * sizeof(float)));
    if (pos == nullptr) return false;
    out->position = pos;
    float* rad = static_cast<float*>(Heap_realloc(out->radius, cap * sizeof(float)));
    if (rad == nullptr) return false;
    out->radius = rad;
    out->capacity = uint32_t(cap);
  }
  out->position[3 * out->count] = x;
  out->position[3 * out->count + 1] = y;
  out->position[3 * out->count + 2] = z;
  out->radius[out->count] = r;
  ++out->count;
  return true;
}

}  // namespace

bool CableWrap_gather_fixed(const CableWrapCurves* view, const CableWrapGrid* grid, const uint32_t* point_curve,
                            CableWrapScratch* scratch, const float centre[3], const float A[3], float reach,
                            float half_length, CableWrapFixedPoints* out, const CableWrapRings* rings) {
  // Only the count is reset, so one list can serve many sections without allocating again.
  out->count = 0;
  CableWrapGrid_query(grid, view, point_curve, scratch, centre, reach + half_length, -1.0f);
  const Curves* c = view->curves;
  const float* X = c->positions.x.data;
  const float* Y = c->positions.y.data;
  const float* Z = c->positions.z.data;
  // Half-width of the arc window. With half_length 0.02, a largest radius of 0.01 and reach 0.1 it
  // is 0.06 + 0.05 = 0.11 on either side of f.
  const float e = (half_length + view->largest_selected_radius) * 2.0f + reach * 0.5f;
  for (uint32_t k = 0; k < scratch->found_count; ++k) {
    const uint32_t curve = scratch->found[k];
    const uint8_t sel = view->selection[curve];
    if (sel == kCableWrapNotHost) continue;
    const float f = scratch->near_arc[curve];
    const uint32_t lo = uint32_t(c->offsets.data[curve]), hi = uint32_t(c->offsets.data[curve + 1]);
    // First point at or past f - e.
    uint32_t a = lo, b = hi;
    // The search relies on arc lengths that never decrease along a curve. If every point lies
    // before the window, a ends at hi and the loop below does not run.
    while (a < b) {
      const uint32_t m = a + (b - a) / 2;
      if (view->arc_length[m] < f - e)
        a = m + 1;
      else
        b = m;
    }
    for (uint32_t j = a; j < hi && view->arc_length[j] <= f + e; ++j) {
      const float r = j < c->radius.count ? c->radius.data[j] : kCableWrapMissingRadius;
      const float q[3] = {X[j], Y[j], Z[j]};
      const float t = (q[0] - centre[0]) * A[0] + (q[1] - centre[1]) * A[1] + (q[2] - centre[2]) * A[2];
      if (!(std::fabs(t) <= r + half_length)) continue;
      // Pins count only on curves that are not children. The ring test stands last, so it runs
      // only for points the cheaper tests did not settle.
      const bool fixed = sel == kCableWrapFixedHost || (!view->child[curve] && view->attrs.pin[j] >= 0.5f) ||
                         (rings->count > 0 && CableWrapRings_contains(rings, c, q));
      if (fixed && !Append(out, q[0], q[1], q[2], r)) return false;
    }
  }
  return true;
}

}  // namespace brim
