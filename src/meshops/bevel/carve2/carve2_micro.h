// The carve v2 micro-edge merge.
#pragma once

#include "meshops/bevel/carve2/carve2.h"

namespace brim {

// The number of merges, 0 when nothing merged; on 0 the mesh, selection and
// crease map are as they were. On success `edges` is stale.
uint32_t Carve2_merge_micro_edges(Carve2State* state);
int32_t Carve2_place_merged_vertices(Carve2Mesh* mesh, const uint32_t* parent, const uint32_t* cluster_size,
                                     const double* near_reach, uint32_t vertex_count);
int32_t Carve2Mesh_remap_vertices(Carve2Mesh* mesh, const uint32_t* parent);
int32_t Carve2_merge_folds_selected(const Carve2State* state, uint32_t a, uint32_t b);

}  // namespace brim
