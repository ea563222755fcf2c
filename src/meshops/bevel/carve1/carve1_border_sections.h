// The border stage's sections step: the ladder of sections along each span,
// re-spaced and landed on optional stops or new rail points.
#pragma once

#include <cstdint>

#include "meshops/bevel/carve1/carve1_border.h"

namespace brim {

struct CarveRailEntry;
// The sections step: per span, sections through the stops that stay,
// re-spaced to the span's spacing, landing on optional stops or new rail
// points; unused optional stops become dropped. 0 with "border: sections
// unplanned" / "border: sections out of order" / "border: rail point", or
// without a message after an allocation failure.
int32_t CarveBorder_sections(BevelState* s, CarveState* carve, CarveBorder* border);
// A rail's interior stops that stay (plain or sites) in span order, repeats
// of the previous point left out, with their stop indices; the count.
int32_t CarveBorder_rail_entries(const CarveState* carve, const CarveBorder* border, uint32_t segment, double length,
                                 CarveRailEntry* entries, uint32_t* stops);
// The unused optional interior stop nearest to a span fraction within
// tolerance x length (later on ties); -1 when none.
int64_t CarveBorder_nearest_stop(const CarveState* carve, const CarveBorder* border, uint32_t segment, double length,
                                 double fraction, double tolerance);
// A new point on the rail at a distance along it, between the two stops
// that bracket it strictly, recorded in added_points; -1 on failure.
int64_t CarveBorder_add_rail_point(BevelState* s, CarveState* carve, CarveBorder* border, uint32_t segment,
                                   double distance);
// Fills a section row between two rail points (new interior points carried
// from the start and end rows) and appends it; 0 on failure.
int32_t CarveBorder_section_row(BevelState* s, CarveState* carve, uint32_t start_point, const Vec3d* start_row,
                                const Vec3d* end_row, uint32_t* row, double f0, uint32_t point0, double f1,
                                uint32_t point1);
// Every stop point of the rail within tolerance of its chord's line.
int32_t CarveBorder_rail_is_straight(const BevelState* s, const CarveState* carve, uint32_t segment,
                                     double tolerance);
// Intervals an interval of length u splits into at spacing delta.
uint32_t CarveBorder_respace_intervals(double u, double delta, double stretch, int32_t straight);
// The re-spacing's chain over positions x (first and last fixed ends): the
// chosen positions in order and the chain's cost; -1 on allocation failure.
double CarveBorder_respace_chain(const double* x, const uint8_t* fixed, uint32_t count, double delta, double stretch,
                                 int32_t straight, int32_t start_corner, int32_t end_corner, uint32_t* chain,
                                 uint32_t* chain_length);

}  // namespace brim
