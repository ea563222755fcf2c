// Contour selection for one card: the contour segments that come within the
// margin of a card triangle, strung into paths in the card's UV frame. A
// ring picked whole stays one closed path; anything less becomes one open
// path per unbroken run of picked segments.
#pragma once

#include <cstdint>
#include <vector>

#include "opacity/card_cut/card_cut.h"
#include "opacity/contours/contours.h"

namespace brim {

struct OpacityCutCardPath {
  std::vector<double> u, v;  // card frame, pixels
  uint8_t closed = 0;
};

// The point after i on its ring: i + 1, the ring's start on a closed ring,
// UINT32_MAX after an open ring's last point.
uint32_t Contours_next_point(const Contours* contours, uint32_t i);

// Segments (named by their first point) whose box grown by the margin
// overlaps some card triangle's UV box, ascending, each once.
void OpacityCut_select_segments(const OpacityCutCardRun* run, std::vector<uint32_t>* picked);
// The paths of the picked segments, ring by ring.
void OpacityCut_card_paths(const Contours* contours, double du, double dv, const std::vector<uint32_t>& picked,
                           std::vector<OpacityCutCardPath>* paths);

}  // namespace brim
