// The carve v2 edge selection: the seeds, their revalidation after the
// merge, revealed creases and the edges that failed.
#pragma once

#include "meshops/bevel/carve2/carve2.h"

namespace brim {

int32_t Carve2_select_edges(Carve2State* state, const Geometry* geometry, const IntArray* selection,
                            const uint32_t* weld_map);
// Keeps a seam seed only where its faces now meet at the crease angle;
// the number of seeds dropped.
uint32_t Carve2_drop_seam_seeds(Carve2State* state);
int32_t Carve2_revalidate_selection(Carve2State* state);
uint32_t Carve2_extend_revealed_creases(Carve2State* state);
uint32_t Carve2_check_repeated_half_edges(Carve2State* state);
uint32_t Carve2_collect_failed_edges(Carve2State* state);
int32_t Carve2_drop_failed_edges(Carve2State* state);

// The (from, to) pairs of current edges that run from a to b through the
// zip's splits (2 entries per pair in `out`); at most `room` pairs.
uint32_t Carve2_expand_split_edge(const Carve2State* state, uint32_t a, uint32_t b, uint32_t* out, uint32_t room,
                                  uint32_t depth);

int32_t Carve2_add_selected_edge(Carve2State* state, uint32_t a, uint32_t b, float weight);

}  // namespace brim
