// Position-based limits that keep a shaped polyline looking like a cable: no
// bend sharper than a minimum radius, segments between 0.3 and 1 times
// their rest lengths, ends where they were put. The polyline is three float
// arrays of n points, changed in place; all pure.
#pragma once

#include <cstdint>

namespace brim {

// One sweep opening the bends sharper than `min_radius`. The first point
// stays; the last moves only with `free_end`. Points with a non-zero mark
// bent over toward `dir` are contact crests and keep their place.
void CableBuilder_limit_bend(float* x, float* y, float* z, uint32_t n, float min_radius, int32_t free_end,
                             const uint8_t* marks, const float dir[3]);
// The worst bend ratio (above 1: sharper than `min_radius`); with
// `marks_out`, the points within 3 of a bend above `threshold` are set to 1
// and all others cleared.
float CableBuilder_bend_excess(const float* x, const float* y, const float* z, uint32_t n, float min_radius,
                               uint8_t* marks_out, float threshold);
// Keeps segment i between 0.3 rest[i] and rest[i], the first point on
// `start` and, unless `end_free`, the last on `end`; `s` holds the points'
// non-decreasing positions along the cable.
void CableBuilder_fit_segment_lengths(float* x, float* y, float* z, uint32_t n, const float* rest,
                                      const float* s, int32_t end_free, const float start[3], const float end[3]);
// Turns point `index` about `centre` toward the unit `dir` by `angle`
// radians, keeping its distance.
void CableBuilder_rotate_about(float* x, float* y, float* z, uint32_t index, const float centre[3],
                               const float dir[3], float angle);

}  // namespace brim
