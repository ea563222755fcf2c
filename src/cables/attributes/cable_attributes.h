// The named attributes every strand curve carries (layer, id, flags, style,
// slot, parent, flatness per curve; pin per point), one pointer view onto
// them, and the helpers the run and the sections share.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"

namespace brim {

// cable_flags bits.
inline constexpr int64_t kCableFlagBase = 1;
inline constexpr int64_t kCableFlagHidden = 2;
inline constexpr int64_t kCableFlagRigid = 4;
inline constexpr int64_t kCableFlagNoLayer = 8;
inline constexpr int64_t kCableFlagSourceFitting = 16;
inline constexpr int64_t kCableFlagRing = 32;
inline constexpr int64_t kCableFlagBundle = 128;

// Pointers into the attribute data; valid until the set or its attribute
// table changes size.
struct CableAttrView {
  int64_t* layer;
  int64_t* id;
  int64_t* flags;
  int64_t* style;
  int64_t* slot;
  int64_t* parent;
  float* flat;  // per curve
  float* pin;   // per point
};

// Adds or resizes the eight attributes; missing or zero ids get hashed
// ones, missing or non-positive flatness 1. 0 for null or on failure.
int CableBuilder_cable_attrs_ensure(Curves* c);
// Fills the view (zeroed first); 1 when all eight exist with their types and
// enough entries.
int CableBuilder_cable_attrs_get(Curves* c, CableAttrView* view);
// The largest cable_layer among curves without kCableFlagNoLayer; 0 when
// there is none, it is not positive or the attribute is missing.
uint32_t CableBuilder_max_layer(const Curves* c);
// A stable id of (seed, index): odd, non-zero, below 2^62.
uint64_t CableBuilder_cable_id_hash(uint64_t seed, uint64_t index);
// Gives base curves their attributes and radii (radius, or keep_radii times
// the caller's radii when positive) and pins the ends of open curves.
int CableBuilder_prepare_base_curves(Curves* c, float radius, float keep_radii, int hidden, int rigid, int style,
                                     int slot);
// Curves flagged kCableFlagSourceFitting with a non-zero cable_source and at
// least three points.
uint64_t CableBuilder_count_source_fittings(const Curves* c);

}  // namespace brim
