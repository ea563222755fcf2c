// The wrap stages' view of the strand curves: which cables host wraps, how
// far along its cable each point lies, and each cable's largest radius.
#include <cmath>
#include <cstring>

#include "cables/wrap/cable_wrap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Curves per share of the measuring loop.
constexpr uint64_t kMeasureGrain = 64;

float point_radius(const Curves* c, uint64_t p) {
  return p < c->radius.count ? c->radius.data[p] : kCableWrapMissingRadius;
}

// Hosts feed cell numbers and counts; a single non-finite value there has
// no meaningful cell, so such a curve is left out as the tube output skips it.
bool curve_is_finite(const Curves* c, uint64_t begin, uint64_t end) {
  const float* x = c->positions.x.data;
  const float* y = c->positions.y.data;
  const float* z = c->positions.z.data;
  for (uint64_t p = begin; p < end; ++p) {
    if (!std::isfinite(x[p]) || !std::isfinite(y[p]) || !std::isfinite(z[p])) return false;
    if (!std::isfinite(point_radius(c, p))) return false;
  }
  return true;
}

}  // namespace

void CableWrap_curves_free(CableWrapCurves* v) {
  if (!v) return;
  Heap_free(v->selection);
  Heap_free(v->arc_length);
  Heap_free(v->largest_radius);
  Heap_free(v->child);
  memset(v, 0, sizeof(*v));
}

int CableWrap_curves_init(CableWrapCurves* v, Curves* curves, int32_t on) {
  if (!v) return 0;
  memset(v, 0, sizeof(*v));
  if (!curves || !CableBuilder_cable_attrs_get(curves, &v->attrs)) return 0;
  if (!Curves_ensure_point_arrays(curves)) return 0;
  // Sizing the point arrays may move nothing the view borrows, but fetch
  // again so the pointers are the current ones either way.
  if (!CableBuilder_cable_attrs_get(curves, &v->attrs)) return 0;
  v->curves = curves;
  v->curve_count = Curves_curve_count(curves);
  v->point_count = Curves_point_count(curves);
  const uint64_t n = v->curve_count ? v->curve_count : 1;
  v->selection = static_cast<uint8_t*>(Heap_calloc(n, 1));
  v->largest_radius = static_cast<float*>(Heap_calloc(n, sizeof(float)));
  v->child = static_cast<uint8_t*>(Heap_calloc(n, 1));
  if (!v->selection || !v->largest_radius || !v->child) {
    CableWrap_curves_free(v);
    return 0;
  }

  const int64_t* flags = v->attrs.flags;
  const int64_t* layer = v->attrs.layer;
  int64_t marked[kCableWrapMaxMarkedIds];
  uint32_t marked_count = 0;
  for (uint64_t c = 0; c < v->curve_count && marked_count < kCableWrapMaxMarkedIds; ++c)
    if (flags[c] & kCableFlagHidden) marked[marked_count++] = v->attrs.id[c];
  for (uint64_t c = 0; c < v->curve_count; ++c)
    for (uint32_t k = 0; k < marked_count; ++k)
      if (v->attrs.parent[c] == marked[k]) {
        v->child[c] = 1;
        break;
      }

  const int64_t top = int64_t(CableBuilder_max_layer(curves));
  const int64_t never = kCableFlagHidden | kCableFlagNoLayer | kCableFlagSourceFitting | kCableFlagRing;
  const int32_t* offsets = curves->offsets.data;
  for (uint64_t c = 0; c < v->curve_count; ++c) {
    const uint64_t begin = uint64_t(offsets[c]), end = uint64_t(offsets[c + 1]);
    const bool closed = c < curves->closed.count && curves->closed.data[c] != 0;
    if (closed || end - begin < 2 || (flags[c] & never)) continue;
    if (on == 1 && layer[c] != top) continue;
    if (on == 0 && !((flags[c] & kCableFlagBase) || layer[c] == 0)) continue;
    if (on != 0 && on != 1 && on != 2) continue;
    if (!curve_is_finite(curves, begin, end)) continue;
    v->selection[c] = (flags[c] & kCableFlagRigid) ? kCableWrapFixedHost : kCableWrapHost;
  }
  if (!CableWrap_curves_measure(v)) {
    CableWrap_curves_free(v);
    return 0;
  }
  return 1;
}

int CableWrap_curves_measure(CableWrapCurves* v) {
  if (!v || !v->curves) return 0;
  const Curves* c = v->curves;
  const uint64_t points = Curves_point_count(c);
  if (!CableWrap_grow_buffer(&v->arc_length, &v->arc_capacity, points ? points : 1)) return 0;
  v->point_count = points;
  const float* x = c->positions.x.data;
  const float* y = c->positions.y.data;
  const float* z = c->positions.z.data;
  const int32_t* offsets = c->offsets.data;
  // Each curve measures its own points; the largest selected radius after.
  Parallel_for(0, v->curve_count, kMeasureGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t k = lo; k < hi; ++k) {
      const uint64_t begin = uint64_t(offsets[k]), end = uint64_t(offsets[k + 1]);
      float arc = 0.0f, largest = 0.0f;
      for (uint64_t p = begin; p < end; ++p) {
        if (p > begin) {
          const float dx = x[p] - x[p - 1], dy = y[p] - y[p - 1], dz = z[p] - z[p - 1];
          arc += std::sqrt(dx * dx + dy * dy + dz * dz);
        }
        v->arc_length[p] = arc;
        const float r = point_radius(c, p);
        if (r > largest) largest = r;
      }
      v->largest_radius[k] = largest;
    }
  });
  float largest_selected = 0.0f;
  for (uint64_t k = 0; k < v->curve_count; ++k)
    if (v->selection[k] && v->largest_radius[k] > largest_selected) largest_selected = v->largest_radius[k];
  v->largest_selected_radius = largest_selected;
  return 1;
}

}  // namespace brim
