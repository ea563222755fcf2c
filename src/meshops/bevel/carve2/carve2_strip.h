// The carve v2 strip of one chain between its left and right runs.
#pragma once

#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_geometry.h"
#include "meshops/bevel/carve2/carve2_holes.h"

namespace brim {

// A rail: points of one run in non-decreasing arc along the chain.
struct Carve2RailPoint {
  double arc;
  uint32_t vertex;
};

struct Carve2StripPair {
  uint32_t left;
  uint32_t right;
  double arc;
  uint32_t slot;  // first entry of the pair's cross-section
};

// The process-wide BRIM_BEVEL_CARVE2_DROP_SOFT and BRIM_BEVEL_CARVE2_INS
// switches, each read from the environment once.
int32_t Carve2_drop_soft_enabled();
int32_t Carve2_ins_enabled();

// The strip of `chain` between a left and a right run: 1 when built or
// left out (folded or overlapping), 0 on memory or a point not made.
int32_t Carve2_chain_strip(Carve2State* state, Carve2HoleSet* holes, uint32_t chain, const Carve2Run* left,
                           const Carve2Run* right);
// The run's points ordered by arc along the chain (room for 2 count);
// *forward is 1 when that is the loop's order. The number of points.
uint32_t Carve2_rail(const Carve2HoleSet* holes, const Carve2Run* run, const Carve2Chain* chain, Carve2RailPoint* rail,
                     int32_t* forward);
// The rail's vertex at `arc` (next rail point at position `index`), a new
// point on the kept rail edge, recorded as an insertion, when none is near.
// cache[0] / cache[1]: the last insertion's position and vertex (-1 none).
// -1 on memory.
int64_t Carve2_rail_vertex_at(Carve2State* state, Carve2HoleSet* holes, const Carve2RailPoint* rail, uint32_t count,
                              uint32_t index, int32_t forward, double arc, int64_t cache[2]);
int32_t Carve2_add_insertion(Carve2HoleSet* holes, uint32_t from, uint32_t to, double level, uint32_t vertex);
// The chain's point at arc length `arc`; its direction there in *tangent.
Carve2Vec Carve2_chain_point(const Carve2State* state, uint32_t chain, double arc, Carve2Vec* tangent);
// Unit normal of the kept face holding from -> to (zero when none).
Carve2Vec Carve2_flank_normal(const Carve2State* state, const Carve2HoleSet* holes, uint32_t from, uint32_t to);
// The profile between left and right about chain point Q: segments + 1
// vertex ids in `slots` (inner ones new). 0 on memory.
int32_t Carve2_cross_section(Carve2State* state, uint32_t left, uint32_t right, Carve2Vec Q, Carve2Vec T,
                             Carve2Vec left_normal, Carve2Vec right_normal, uint32_t* slots);
// 1 when a generated face was added, 0 with fewer than three distinct
// corners, -1 on memory.
int32_t Carve2_add_generated_face(Carve2State* state, const uint32_t* vertices, uint32_t n, int32_t source);

}  // namespace brim
