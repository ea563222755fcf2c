// The carve v2 clean-up: duplicate and zero-area faces, the T-junction
// zip, the orientation and the split of non-manifold fans. The *_on forms
// work on an edge table the caller built for the current mesh, so that the
// run builds one table for the stages that leave the edges as they are.
#pragma once

#include "meshops/bevel/carve2/carve2.h"

namespace brim {

uint32_t Carve2_remove_duplicate_faces(Carve2State* state);
uint32_t Carve2_remove_zero_area_faces(Carve2State* state);
uint32_t Carve2_zip_t_junctions(Carve2State* state);
uint32_t Carve2_orient_faces(Carve2State* state);
uint32_t Carve2_split_nonmanifold_fans(Carve2State* state);

// Sort order of the zip's cell table: cell x, y, z, then vertex.
struct Carve2CellEntry {
  int64_t cx, cy, cz;
  uint32_t vertex;
};
int Carve2_compare_keys(const void* a, const void* b);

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
