// Arrays that work from existing things: copies of instances shifted by
// multiples of an offset, and pieces laid end to end along the curves of a
// curve set (fences, walls, railings) with optional start, end and corner
// pieces and four ways of fitting the pieces into the spans between them.
// Both work serially. Functions returning int give 1 on success and 0 on
// failure; a failure leaves the output as it was.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"
#include "instancing/records/instancing_records.h"
#include "runtime/math/math.h"

namespace brim {

// The caller's segment options (44 bytes).
struct SegmentArrayOptions {
  int32_t fit;  // 0 natural lengths, 1 stretched to fit, 2 fixed count, 3 whole pieces spread; others 0
  int32_t count;  // pieces per span for fit 2
  float gap;      // arc length after each piece
  float scale;    // not above 0: 1
  float corner_angle;  // degrees a point must turn to get the corner piece
  int32_t orient;      // 0: rotations (0, 0, 0)
  float up[3];
  float piece_length;  // above 0: every piece's length
  uint32_t seed;       // not read
};
static_assert(sizeof(SegmentArrayOptions) == 44);

// Appends copies - 1 copies of the selected instances (all when null),
// copy c moved by c times offset; copies below 2 change nothing. 0 for an
// invalid set, a selection entry not below the count, or more than
// 500,000,000 instances.
int Instancing_linear_array(Instancing* inst, int32_t copies, Vec3 offset, const IntArray* selection);

// Replaces out by pieces along every curve. The object table is the fill
// list, then the start, end and corner pieces that are given. 0 when no
// piece could be placed, the curve set has fewer than 2 points or no
// curve, or an allocation fails.
int Instancing_segment_array(Curves* curves, const ObjectPair* objects, uint64_t object_count,
                             const ObjectPair* start_piece, const ObjectPair* end_piece,
                             const ObjectPair* corner_piece, const SegmentArrayOptions* options, Instancing* out);

}  // namespace brim
