// Hold lists: items of per-sample offsets along one curve, optionally
// chained per curve from the newest item back.
#pragma once

#include <cstdint>

#include "cables/wrap/cable_wrap.h"
#include "cables/wrap_rings/cable_wrap_rings.h"

namespace brim {

// Item kinds: lane and clearance holds, and push-outs from wrap profiles.
inline constexpr uint8_t kCableWrapHoldLane = 0;
inline constexpr uint8_t kCableWrapHoldPush = 1;

// Per item: next link (-1 ends a chain), first sample, sample count, kind,
// curve, falloff; per sample: arc length and offset (three floats). `head`
// (optional, one per curve, -1 for none, owned by whoever set it) chains
// every item of a curve. Arrays are owned; CableWrap_holds_free.
struct CableWrapHolds {
  int32_t* next;
  uint32_t* first;
  uint32_t* samples;
  uint8_t* kind;
  uint32_t* curve;
  float* falloff;
  float* sample_arc;
  float* sample_offset;  // three per sample
  int32_t* head;
  uint64_t count;
  uint64_t capacity;
  uint64_t sample_count;
  uint64_t sample_capacity;
};

// Appends one item of n samples for `curve`. false when an array cannot
// grow (the list keeps its earlier items).
bool CableWrap_holds_add(CableWrapHolds* holds, uint32_t curve, const float* arc, const float* offsets, uint32_t n,
                         uint8_t kind, float falloff);
// Appends every item of `source` to `dest` in order (same curve, samples,
// kind and falloff); `source` may be `dest`. false when an append fails, with
// the items appended so far kept.
bool CableWrap_holds_append(CableWrapHolds* dest, const CableWrapHolds* source);
// The offset of `item` at arc length s: its end samples' offsets beyond
// them, linear between neighbouring samples inside. Writes three floats.
void CableWrap_holds_sample(const CableWrapHolds* holds, uint64_t item, float s, float offset[3]);
// Spreads each item's offsets over the points of its curve around its
// samples (within a = max(4 x the curve's largest radius, 0.03) in arc
// length, weighted 1 - smoothstep(d / a)), the strongest weighted sample per
// point. Items run in list order, so later ones see earlier moves; arc
// lengths stay the view's.
void CableWrap_apply_nudges(Curves* curves, const CableWrapCurves* view, const CableWrapHolds* holds);
// Most hold items one curve's pass reads from its chain.
inline constexpr uint32_t kCableWrapHoldChain = 512;

// What the hold pass reads; `holds` keeps heads. Borrowed pointers.
struct CableWrapHoldContext {
  Curves* curves;
  const CableWrapCurves* view;
  const CableWrapHolds* holds;
  const uint32_t* curve_list;
  uint32_t curve_list_count;
  const CableScene* scene;  // may be null
  float up[3];
  float falloff_base;
  const CableWrapRings* rings;
  uint32_t ring_count;
};

// Loop body over [first, end) of the context's curve list: moves each
// curve's held points by their items' offsets and eases the free points on
// either side back over the falloff; pinned points and points in rings stay.
// Writes only the points of its own curves; a curve whose work block cannot
// be had is left alone.
void CableWrap_hold_body(void* context, uint32_t worker, uint64_t first, uint64_t end);

// Items staged on the stack before a heap block takes over.
inline constexpr uint32_t kCableWrapHoldStage = 256;
// Frees the item and sample arrays (not the heads) and zeroes the counts.
void CableWrap_holds_free(CableWrapHolds* holds);

}  // namespace brim
