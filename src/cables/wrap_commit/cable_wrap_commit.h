// The last stages of a wrap line: the strand accumulator of the new wraps,
// the keep-apart step that lets moved cables part again, the cinch pass of
// sleeves under bands, and the commit that appends the new strands with
// their attributes, ring sizes and colours, all or nothing.
#pragma once

#include <cstdint>

#include "cables/wrap/cable_wrap.h"
#include "cables/wrap_cinch/cable_wrap_cinch.h"
#include "cables/wrap_grid/cable_wrap_grid.h"
#include "cables/wrap_rings/cable_wrap_rings.h"
#include "cables/wrap_verify/cable_wrap_verify.h"

namespace brim {

// New wrap strands: per point x, y, z and radius (growing together,
// doubling from 1024 points); per strand its first point (one extra slot
// for the end), points per ring (its "cable_ring"), flat value, closed
// flag, parent id and cable id (doubling from 64 strands). A strand's
// points run to the next strand's first point, the last one's to the
// point count. Owned; CableWrap_strands_free. A zeroed record is empty.
struct CableWrapStrands {
  float* x;
  float* y;
  float* z;
  float* radius;
  uint64_t point_count;
  uint64_t point_capacity;
  uint32_t* first;  // capacity + 1 entries
  uint32_t* ring;   // points per ring
  float* flat;
  uint8_t* closed;
  uint64_t* parent;
  uint64_t* id;
  uint64_t count;
  uint64_t capacity;
};
inline constexpr uint64_t kCableWrapStrandsPointStart = 1024;
inline constexpr uint64_t kCableWrapStrandsStart = 64;

// Starts a strand at the current point count; 0 when growing fails (the
// arrays grown so far stay grown, the count unchanged).
int CableWrap_strands_begin(CableWrapStrands* strands, float flat, uint8_t closed, uint64_t parent, uint64_t id,
                            uint32_t points_per_ring);
// Appends a point to the last strand; 0 when growing fails.
int CableWrap_strands_add_point(CableWrapStrands* strands, const float position[3], float radius);
// Grows the arrays to hold `strands` strands and `points` points (as many
// single appends would), counts unchanged; 0 when growing fails.
int CableWrap_strands_reserve(CableWrapStrands* strands, uint64_t strands_total, uint64_t points_total);
// Writes the end slot (first[count] = point count) and fills `out`, a
// borrowed view of the strands for clearance and verification.
void CableWrap_strands_view(CableWrapStrands* strands, CableWrapNewStrands* out);
void CableWrap_strands_free(CableWrapStrands* strands);

// The curves a keep-apart step may move (selection 1, in index order) with
// their first compact index, the compact total, the saved positions (all x,
// then all y, then all z) and a movable byte per compact point (plus one).
// Owned; CableWrap_keep_apart_free.
struct CableWrapKeepApart {
  uint32_t* list;
  uint32_t count;
  uint32_t* compact_offset;
  uint64_t compact_total;
  float* saved;
  uint8_t* movable;
};

// Lists the view's curves of selection 1 and saves their positions. 0 on
// allocation failure (the record then owns nothing) or when the compact
// total passes 32 bits.
int CableWrap_keep_apart_init(CableWrapKeepApart* keep, const CableWrapCurves* view);
void CableWrap_keep_apart_free(CableWrapKeepApart* keep);

// For each listed point: movable when it moved farther than max(0.3 r,
// 1e-6) from its saved place, is not pinned on a curve that is not a child,
// has no skip byte and lies in no ring; then saves its current place.
// Returns the number of movable points.
uint64_t CableWrap_mark_moved(const Curves* curves, const CableWrapCurves* view, const uint32_t* list,
                              uint32_t list_count, const uint32_t* compact_offset, uint64_t compact_total,
                              float* saved, uint8_t* movable, const uint8_t* skip, const CableWrapRings* rings);

// The keep-apart step after the hold pass: marks the moved points,
// separates them over `rounds` rounds (with `rings` for the separation),
// and saves the separated places. 0 when the separation fails.
int CableWrap_keep_apart_after_hold(CableWrapKeepApart* keep, Curves* curves, const CableWrapCurves* view,
                                    const CableScene* scene, const float up[3], uint32_t rounds,
                                    const CableWrapRings* rings);
// The keep-apart step after the clearance: points under bands (`skip`, one
// byte per curve point) and points in rings stay; the others that moved are
// separated over `rounds` rounds. 0 when the separation fails.
int CableWrap_keep_apart_after_clear(CableWrapKeepApart* keep, Curves* curves, const CableWrapCurves* view,
                                     const CableScene* scene, const float up[3], uint32_t rounds,
                                     const uint8_t* skip, const CableWrapRings* rings);

// The cinch pass: the moves of every record computed in parallel, then per
// point the largest (the earliest record on a tie) applied once. 1 also
// without records; 0 on a failure, with no point moved.
int CableWrap_apply_cinch(const CableWrapRings* rings, Curves* curves, const CableWrapCinch* records,
                          uint64_t record_count, const CableWrapCurves* view, const CableWrapGrid* grid,
                          const uint32_t* point_curve, float extra);

// Flags of new wrap strands with and without the shell option.
inline constexpr int64_t kCableWrapShellFlags = 44;
inline constexpr int64_t kCableWrapBareFlags = 108;

// Appends the strands whose drop byte is 0 (drop may be null) on the top
// layer with flags, style, slot, ids, "cable_ring" and, with set_color,
// their colours. 1 on success (also with nothing to commit); 0 on a
// failure, with the curve set's curves and points as they were.
int CableWrap_commit(Curves* curves, CableWrapStrands* strands, const uint8_t* drop,
                     const CableWrapOptions* options);

}  // namespace brim
