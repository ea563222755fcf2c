// Collapse candidates, their quadric costs and the rejection table.
// Only src/remesh/decimate/*.cpp, its tests and its benchmark include this.
#pragma once

#include <cstdint>

#include "remesh/decimate/decimate_internal.h"

namespace brim {

// Candidate list: built from every live triangle or around the dirty
// vertices, then scored and sorted. 0 when memory runs out.
int Decimate_build_candidates(DecimateState* s);
int Decimate_build_candidates_parallel(DecimateState* s);
int Decimate_build_local_candidates(DecimateState* s);
int Decimate_score_candidates(DecimateState* s);
int Candidates_sort(DecimateState* s);
// 1 with out filled when the pair may collapse; reads the state only.
int Decimate_collapse_cost(const DecimateState* s, uint32_t a, uint32_t b, CollapseCandidate* out);
double Decimate_pair_tolerance(const DecimateState* s, uint32_t a, uint32_t b);
const DecimatePrimitive* Decimate_shared_primitive(const DecimateState* s, uint32_t a, uint32_t b);
uint64_t Decimate_pair_key(const DecimateState* s, uint32_t a, uint32_t b);
double Quadric_evaluate(const DecimateQuadric* q, const double* x);
// Minimiser of the quadric; 0 when the system is ill conditioned.
int Quadric_minimize(const DecimateQuadric* q, double* out);
// Best parameter along p..q, clamped to [0, 1].
double Quadric_minimize_on_segment(const DecimateQuadric* q, const double* p, const double* r);
// The rejection table: whether (a, b) was refused at both current
// versions, and remembering such a refusal.
int Decimate_rejection_lookup(const DecimateState* s, uint32_t a, uint32_t b);
void Decimate_rejection_store(DecimateState* s, uint32_t a, uint32_t b);

}  // namespace brim
