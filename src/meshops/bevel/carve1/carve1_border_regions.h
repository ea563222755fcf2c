// The border stage's regions step and the boundary walks over its pieces.
#pragma once

#include <cstdint>

#include "meshops/bevel/carve1/carve1_border.h"

namespace brim {

// The regions step: carve-line point flags and per-stop tables, the C-edge
// and half-edge tables, border pieces, regions, their loops and kinds. 0
// with "border: C edge used twice" / "border: half-edge used twice", or
// without a message after an allocation failure.
int32_t CarveBorder_regions(BevelState* s, CarveState* carve, CarveBorder* border);
// Whether from -> to is an edge of the carve line in walk order (both
// points flagged); *stop (optional) gets the stop it ends at.
int32_t CarveBorder_is_c_edge(const CarveBorder* border, uint32_t from, uint32_t to, uint64_t* stop);
// 1 when a piece edge bounds its region (a C edge, no twin, or a twin in
// another region); else 0 with the twin.
int32_t CarveBorder_is_boundary(const CarveState* carve, const CarveBorder* border, uint32_t piece, uint32_t corner,
                                uint32_t* twin_piece, uint32_t* twin_corner);
// From a boundary edge to the next one along the region's boundary; 0
// after more than 4095 moves across interior edges.
int32_t CarveBorder_next_boundary(const CarveState* carve, const CarveBorder* border, uint32_t* piece,
                                  uint32_t* corner);
// Whether p and q may share a region across p's edge a (q's twin edge b).
int32_t CarveBorder_pieces_compatible(const BevelState* s, const CarveState* carve, uint32_t p, uint32_t a,
                                      uint32_t q, uint32_t b);
// The first of the face's corner edges holding both points (a new point on
// an edge counts as on it); -1 when none.
int32_t CarveBorder_face_edge(const BevelState* s, const CarveState* carve, uint32_t face, uint32_t x, uint32_t y);
// Two faces, not bevelled, within crease_cos, no flagged corner on it.
int32_t CarveBorder_edge_is_smooth(const BevelState* s, uint32_t edge);

}  // namespace brim
