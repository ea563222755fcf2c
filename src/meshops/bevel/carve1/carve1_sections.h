// Cross-sections of the spans without the border rebuild, and the rail
// fractions and section rows the border's sections step shares.
#pragma once

#include <cstdint>

#include "meshops/bevel/carve1/carve1.h"

namespace brim {

// A fraction along a span and the rail point there.
struct CarveRailEntry {
  double fraction;
  uint32_t point;
};
// Appends a section of n + 1 points with its two rail fractions; 0 on
// allocation failure.
int32_t Carve_add_section(CarveState* carve, uint32_t n, const uint32_t* row, float g0, float g1);
// Pairs two ascending fraction lists into the cheapest plan of sections
// (1 both, 2 A alone, 3 B alone; room for a + b steps); the step count, 0
// when both are empty, no plan exists or the table would be too large.
uint32_t Carve_align_rails(const CarveRailEntry* a_list, uint32_t a, const CarveRailEntry* b_list, uint32_t b,
                           uint8_t* plan);
// Inserts a point into a rail's stop list (ordered by fwd) at fraction g of
// its length (from the far end when reversed); the point, or kBevelNone
// when no pair of stops brackets it or memory ran out.
uint32_t Carve_insert_rail_point(BevelState* s, CarveState* carve, CarveStop** list, uint32_t* count,
                                 uint32_t* capacity, double g, int32_t reversed, double length);
// Per span: its start row, a section at every rail crossing (a point
// inserted into the other rail where only one crosses), its end row; the
// rails take their grown stop lists. 0 with "rail insertion", or without a
// message after an allocation failure.
int32_t Carve_build_sections(BevelState* s, CarveState* carve);

// Point j of the cross-section of `record` at the end where `at` lies,
// counted from the side of `from`, resolved.
uint32_t Carve_row_point(const BevelState* s, uint32_t record, uint32_t at, uint32_t from, uint32_t j);
// Span `span`'s start and end rows (s->segments + 1 resolved points each)
// and their positions.
void Carve_span_end_rows(const BevelState* s, const CarveState* carve, uint32_t span, uint32_t* start_row,
                         uint32_t* end_row, Vec3d* start_positions, Vec3d* end_positions);

}  // namespace brim
