// The border stage's optional stops and their sites.
#pragma once

#include <cstdint>

#include "meshops/bevel/carve1/carve1_border.h"

namespace brim {

// Marks interior rail stops on smooth edges or points, inside one region
// of a kind other than 0 (or band), as optional; the shape filter then
// keeps those the rail's bends need. Never fails.
void CarveBorder_optional_points(BevelState* s, CarveState* carve, CarveBorder* border);
// Douglas-Peucker over each stretch of optional stops of one rail
// (tolerance 0.4 x segments x carve_snap, at most 64 pending ranges).
void CarveBorder_shape_filter(const BevelState* s, const CarveState* carve, CarveBorder* border, uint32_t segment);
// Every edge around the point is smooth (and it has one).
int32_t CarveBorder_point_is_smooth(const BevelState* s, uint32_t point);
// Marks, per (off-line point, rail), the optional stop its region edge lands
// nearest to its own fraction. 0 only on allocation failure.
int32_t CarveBorder_sites(BevelState* s, CarveState* carve, CarveBorder* border);
// Where the edge from an off-line position through a rail position, carried
// on to the span's line, falls along the rail's chord (from the span's
// start); -1 for a degenerate span line or chord.
double CarveBorder_landing_fraction(const BevelState* s, const CarveState* carve, uint32_t segment, Vec3d off_line,
                                    Vec3d rail_point);

}  // namespace brim
