// The carve v2 tidy after the strips: caps, needles, concave faces and the
// final validation.
#pragma once

#include "meshops/bevel/carve2/carve2.h"

namespace brim {

uint32_t Carve2_flip_caps(Carve2State* state);
uint32_t Carve2_collapse_needles(Carve2State* state);
uint32_t Carve2_split_concave(Carve2State* state);
// 1 when no half-edge repeats and no generated face leaves an open edge of
// its own; 0 also on memory.
int32_t Carve2_validate(Carve2State* state);

uint32_t Carve2_vertex_neighbours(const Carve2EdgeTable* edges, const Carve2Mesh* mesh, uint32_t v, uint32_t* out,
                                  uint32_t room);

}  // namespace brim
