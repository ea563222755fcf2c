// Edge flips after the collapses.
// Only src/remesh/decimate/*.cpp, its tests and its benchmark include this.
#pragma once

#include <cstdint>

#include "remesh/decimate/decimate_edge_lists.h"
#include "remesh/decimate/decimate_internal.h"

namespace brim {

struct FlipScore {
  double old_quality, new_quality, old_angle, new_angle;
};
struct FlipPass {
  const EdgeLists* lists;
  int32_t* corner_counts;
  uint8_t* verdicts;  // or null
  FlipScore* scores;  // or null
  uint64_t* flip_set;
  uint64_t flip_mask;
};
int Decimate_flip_test(DecimateState* s, EvalScratch* scratch, const FlipPass* pass, const EdgeRecord* e,
                       const uint8_t* touched, FlipScore* score);
int Flip_accept(const DecimateState* s, const int32_t* corner_counts, uint32_t f, uint32_t g, uint32_t h, uint32_t l,
                double old_quality, double new_quality, int angle, double old_angle, double new_angle);
void Flip_build_triangles(const DecimateState* s, const EdgeRecord* e, DecimateTriangle* new1, DecimateTriangle* new2);
int Flip_check_collision(DecimateState* s, uint32_t a, uint32_t b, const DecimateTriangle* new1,
                         const DecimateTriangle* new2);
double Triangle_min_angle_sin2(const double* p0, const double* p1, const double* p2);
// Edge flips over at most max_iterations fresh edge lists: 0 failed, 1
// nothing flipped, 2 flipped.
int Decimate_flip_edges(DecimateState* s, int32_t max_iterations);

}  // namespace brim
