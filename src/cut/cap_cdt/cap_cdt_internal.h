// Small triangle accessors shared by the two halves of the cap CDT.
#pragma once

#include "cut/cap_cdt/cap_cdt.h"

namespace brim {

// Position of point p in triangle t, -1 when p is not one of its vertices.
inline int CapCdt_position(const CapCdt* c, int32_t t, int32_t p) {
  const int32_t* v = c->vertices + 3 * t;
  return v[0] == p ? 0 : v[1] == p ? 1 : v[2] == p ? 2 : -1;
}

// Position of u's edge whose neighbour is t, -1 when none.
inline int CapCdt_neighbor_position(const CapCdt* c, int32_t u, int32_t t) {
  const int32_t* n = c->neighbors + 3 * u;
  return n[0] == t ? 0 : n[1] == t ? 1 : n[2] == t ? 2 : -1;
}

// Rewrites t's vertices and points each of them at t.
inline void CapCdt_set_vertices(CapCdt* c, int32_t t, int32_t a, int32_t b, int32_t d) {
  int32_t* v = c->vertices + 3 * t;
  v[0] = a, v[1] = b, v[2] = d;
  c->point_triangle[a] = t;
  c->point_triangle[b] = t;
  c->point_triangle[d] = t;
}

inline void CapCdt_set_edges(CapCdt* c, int32_t t, int32_t n0, uint8_t f0, int32_t n1, uint8_t f1, int32_t n2,
                             uint8_t f2) {
  int32_t* n = c->neighbors + 3 * t;
  uint8_t* f = c->constrained + 3 * t;
  n[0] = n0, n[1] = n1, n[2] = n2;
  f[0] = f0, f[1] = f1, f[2] = f2;
}

}  // namespace brim
