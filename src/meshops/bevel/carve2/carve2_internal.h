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

// Small vector arithmetic of the cut, displacement and tidy.
inline Carve2Vec Carve2V_at(const Carve2Mesh* m, uint32_t v) {
  return {m->positions[3ull * v], m->positions[3ull * v + 1], m->positions[3ull * v + 2]};
}
inline Carve2Vec Carve2V_at(const double* p, uint32_t v) { return {p[3ull * v], p[3ull * v + 1], p[3ull * v + 2]}; }
inline Carve2Vec operator+(Carve2Vec a, Carve2Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Carve2Vec operator-(Carve2Vec a, Carve2Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Carve2Vec operator*(Carve2Vec a, double k) { return {a.x * k, a.y * k, a.z * k}; }
inline double Carve2V_dot(Carve2Vec a, Carve2Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Carve2Vec Carve2V_cross(Carve2Vec a, Carve2Vec b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Carve2V_length(Carve2Vec a) { return __builtin_sqrt(Carve2V_dot(a, a)); }
// Zero for lengths at or below 1e-300.
inline Carve2Vec Carve2V_unit(Carve2Vec a) {
  const double l = Carve2V_length(a);
  return l > 1e-300 ? a * (1.0 / l) : Carve2Vec{0, 0, 0};
}
// The walk of the cut pass over a band triangle's ring of classes (0
// inside, 1 outside, 2 on the line), from just after the first inside
// entry once around: 1 with the cut's start and end entries when the ring
// has exactly one outside run opened and closed on the line, else 0.
int32_t Carve2_cut_ring_walk(const uint8_t* classes, uint32_t n, uint32_t first_inside, int64_t* start, int64_t* end);
// Carve2_band_flips (sweeps 1), then with sweeps 2 a second sweep over the
// same half-edge map that takes every band triangle, not only slivers.
uint32_t Carve2_band_flips_sweeps(Carve2State* state, const double* values, uint32_t sweeps);
// The best value of the node (vertex, sheet), 1e300 without one.
inline double Carve2_node_best(const Carve2State* s, uint32_t vertex, uint32_t sheet) {
  const uint32_t k = Carve2KeyMap_find(&s->node_map, (static_cast<uint64_t>(vertex) << 32) | sheet);
  return k == kCarve2None ? 1e300 : s->nodes[k].best;
}

}  // namespace brim
