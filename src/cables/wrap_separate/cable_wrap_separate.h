// Cable separation: the movable points of listed curves pushed out of the
// segments of other curves over a few rounds, through a hash of segment
// cells built once around the points that may move.
#pragma once

#include <cstdint>

#include "cables/run/cable_run.h"
#include "cables/wrap/cable_wrap.h"
#include "cables/wrap_rings/cable_wrap_rings.h"

namespace brim {

// (cable id, curve index) records, ordered by signed id then index.
struct CableWrapIdRecord {
  int64_t id;
  uint32_t curve;
};
int CableWrap_compare_id(const void* a, const void* b);

// Writes per curve of the view the index of the curve whose cable_id equals
// its cable_parent (the lowest such index), or -1 for none, a zero parent or
// curves without those attributes. 1, or 0 when the sort buffer cannot be
// had (out then holds -1 everywhere).
int CableWrapCurves_parent_map(const CableWrapCurves* view, int32_t* out);

// Most other curves one point takes a contact from.
inline constexpr uint32_t kCableWrapSepMaxContacts = 32;

// Moves the movable points (`movable`, one byte per compact point; listed
// curve i's points are compact points compact_offset[i] on) out of the
// segments of other curves (not their parent or child) over at most
// `rounds` rounds; pushes are spread along each curve, dropped inside
// rings or within 1.5 r of the scene's meshes, lifted over the ground and,
// with `clamp_radius`, at most a point radius per round. 1 on success (also
// with nothing listed); 0 on an allocation failure or when the segment hash
// would pass what 32-bit starts index, with earlier moves kept. Prints its
// "CABLE_WRAP_SEP" line when BRIM_CABLE_STATS is set.
int CableWrap_separate(Curves* curves, const CableWrapCurves* view, const uint32_t* list, uint32_t list_count,
                       const uint8_t* movable, const uint32_t* compact_offset, uint64_t compact_total,
                       const CableScene* scene, const float up[3], uint32_t rounds, const CableWrapRings* rings,
                       bool clamp_radius);

// The parallel bodies of the separation (hash cells of segments, contact
// pushes of points); their context is the separation's own state.
void CableWrap_sep_segment_cells_range(void* context, uint32_t worker, uint64_t lo, uint64_t hi);
void CableWrap_sep_point_push_range(void* context, uint32_t worker, uint64_t lo, uint64_t hi);

}  // namespace brim
