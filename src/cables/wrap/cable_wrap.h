// The wrap line: its option record with the defaults and the run's clamps,
// the working view of the strand curves that the wrap stages share, and the
// section driver.
#pragma once

#include <cstdint>

#include "cables/attributes/cable_attributes.h"
#include "cables/run/cable_run.h"
#include "geometry/curves/curves.h"
#include "runtime/heap/heap.h"

namespace brim {

// One wrap line's settings, 42 four-byte fields in their fixed order.
struct CableWrapOptions {
  uint32_t seed;
  int32_t on;      // 2 all cables, 1 top layer, 0 base group
  int32_t type;    // 0 tape bands, 1 sleeves
  int32_t gather;  // 1 allows single-cable wraps
  float reach;
  int32_t cables_min;
  int32_t cables_max;
  float partial;
  float spacing;
  float spacing_random;
  float chance;
  float cover_min;
  float cover_max;
  int32_t at_ends;
  float width_min;
  float width_max;
  int32_t bands_min;
  int32_t bands_max;
  float band_gap;
  float slant;  // degrees
  float length_min;
  float length_max;
  int32_t whole;
  float thickness;
  int32_t shell;
  float turns_min;
  float turns_max;
  float cinch;
  float gap;
  float wrinkle;
  float wrinkle_scale;
  float tightness;
  float release;
  float sag;
  float stiffness;
  int32_t style;
  int32_t slot;
  int32_t set_color;
  float color[3];
  float color_random;
};
static_assert(sizeof(CableWrapOptions) == 168, "the wrap options are 42 four-byte fields");

// The line's defaults.
void CableWrap_settings_init(CableWrapOptions* options);
// The record the driver works with: every non-finite float takes its own
// replacement value first, then each field is clamped to its range and the
// count pairs are put in order. `in` and `out` may be the same record.
void CableWrap_options_clamp(const CableWrapOptions* in, CableWrapOptions* out);

// The growth of every wrap work array: doubling, at least 64 entries.
template <class T>
[[nodiscard]] int CableWrap_grow_buffer(T** data, uint64_t* capacity, uint64_t need) {
  return Heap_reserve_doubling(data, capacity, need, 64);
}

// Host selection values.
inline constexpr uint8_t kCableWrapNotHost = 0;
inline constexpr uint8_t kCableWrapHost = 1;
inline constexpr uint8_t kCableWrapFixedHost = 2;
// Cables marked as parents: only this many ids give child flags.
inline constexpr uint32_t kCableWrapMaxMarkedIds = 64;
// The radius of a point without a radius value.
inline constexpr float kCableWrapMissingRadius = 0.01f;

// The working view of the strand curves. The curve set and the attribute
// arrays are borrowed (refetch after anything resizes them); selection, arc
// length, largest radius and child flag are owned and freed by
// CableWrap_curves_free.
struct CableWrapCurves {
  Curves* curves;
  CableAttrView attrs;
  uint64_t curve_count;
  uint64_t point_count;
  uint8_t* selection;    // per curve: kCableWrapNotHost, _Host or _FixedHost
  float* arc_length;     // per point, from its curve's first point
  uint64_t arc_capacity;
  float* largest_radius;  // per curve
  uint8_t* child;        // per curve: its parent is a marked cable
  float largest_selected_radius;
};

// Builds the view over `curves` with the host selection of `on`; 0 when the
// cable attributes cannot be fetched or an allocation fails (the view then
// owns nothing). A curve with a non-finite point or radius is never a host.
int CableWrap_curves_init(CableWrapCurves* view, Curves* curves, int32_t on);
// Recomputes arc lengths, largest radii and the largest selected radius for
// the current point count; 0 when the arc-length array cannot grow.
int CableWrap_curves_measure(CableWrapCurves* view);
// Frees the owned arrays and zeroes the view.
void CableWrap_curves_free(CableWrapCurves* view);

// Runs one wrap line on the strand curves. 1 when the line finished (also
// with nothing to wrap), 0 on a failure; moves made before a failure stay.
int CableWrap_run_section(Curves* curves, const CableWrapOptions* options, const CableScene* scene);

}  // namespace brim
