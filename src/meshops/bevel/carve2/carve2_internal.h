// Inside the carve2 module only: the clean-up operations on an edge table
// the caller built for the current mesh, so that the run builds one table
// for the stages that leave the edges as they are.
#pragma once

#include "meshops/bevel/carve2/carve2.h"

namespace brim {

uint32_t Carve2_zip_t_junctions_on(Carve2State* state, const Carve2EdgeTable* table);
// Keeps `table` a table of the mesh it leaves (the corner edges of turned
// faces follow their corners), with the edges numbered as before, which a
// fresh build may not do.
uint32_t Carve2_orient_faces_on(Carve2State* state, Carve2EdgeTable* table);
// Renumbers a table whose edges are right but numbered out of the order
// the faces meet them in (after Carve2_orient_faces_on), so that it equals
// a fresh Carve2EdgeTable_build of the mesh. 0 on memory (table unchanged).
int32_t Carve2EdgeTable_renumber(Carve2EdgeTable* table, const Carve2Mesh* mesh);
uint32_t Carve2_split_nonmanifold_fans_on(Carve2State* state, const Carve2EdgeTable* table);

}  // namespace brim
