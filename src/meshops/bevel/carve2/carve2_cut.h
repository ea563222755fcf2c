// The carve v2 cut pass and its refinement.
#pragma once

#include "meshops/bevel/carve2/carve2.h"

namespace brim {

// One byte per face of the cut pass: 1 for a band face.
struct Carve2BandFlags {
  uint8_t* flags;
  uint32_t count;
  uint32_t capacity;
};
// Extends the flags to `count` faces, the new ones `value`. 0 on memory.
int32_t Carve2BandFlags_extend(Carve2BandFlags* flags, uint32_t count, uint8_t value);

// One cut row along the line where the band field is 1. 0 on memory or a
// failed refinement step; the run is then abandoned.
int32_t Carve2_cut_pass(Carve2State* state);
// Indexes the faces added since the last call by their edges. 0 on memory.
int32_t Carve2_cut_index_update(Carve2State* state);
// A new vertex at `point` inserted into every kept face with the edge a-b
// (a triangle becomes two); kCarve2None on memory.
uint32_t Carve2_split_edge(Carve2State* state, uint32_t a, uint32_t b, const double point[3]);
// 1 when a kink vertex split the kept triangle `face` in three; 0 when it
// stays, *failed set when that was for want of memory.
int32_t Carve2_insert_kink(Carve2State* state, uint32_t face, Carve2BandFlags* band, int32_t* failed);

// The walk of the cut pass over a band triangle's ring of classes (0
// inside, 1 outside, 2 on the line), from just after the first inside
// entry once around: 1 with the cut's start and end entries when the ring
// has exactly one outside run opened and closed on the line, else 0.
int32_t Carve2_cut_ring_walk(const uint8_t* classes, uint32_t n, uint32_t first_inside, int64_t* start, int64_t* end);

}  // namespace brim
