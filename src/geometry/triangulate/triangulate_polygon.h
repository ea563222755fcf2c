// The polygon triangulator behind triangulation methods 1 and 2 and the
// toolkit it rests on: double-precision 2D predicates with an exact fallback
// on floating-point expansions, projection of a 3D polygon onto its plane,
// ear clipping, triangle records with neighbour links, Delaunay edge flips
// and the diagonal choice of quads. Only the triangulation module calls
// these; they are pure and safe on any thread.
#pragma once

#include <cstdint>

#include "runtime/arrays/arrays.h"

namespace brim {

// Most components an expansion holds.
inline constexpr int kExpansionMax = 2048;
// Triangle record: {v0, v1, v2, n0, n1, n2}; v are local corner numbers,
// counter-clockwise in the projected plane; nj is the triangle across the
// edge opposite vj, or kNoNeighbor.
inline constexpr uint32_t kNoNeighbor = 0xFFFFFFFFu;

// ------------------------------------------------------------ expansions
// An expansion is a sequence of doubles whose exact sum is its value,
// non-overlapping, by increasing magnitude, without zero components (the
// value 0 is the single component 0). Results return their length; the
// output holds at most kExpansionMax doubles and must not alias an input.

// e + b.
int MeshOps_expansion_grow(const double* e, int elen, double b, double* h);
// e + f.
int MeshOps_expansion_sum(const double* e, int elen, const double* f, int flen, double* h);
// e x f.
int MeshOps_expansion_product(const double* e, int elen, const double* f, int flen, double* h);

// ------------------------------------------------------------ predicates

// Sign of (a - c) x (b - c): positive when a, b, c turn counter-clockwise.
// A static filter settles clear cases; others are evaluated exactly.
double MeshOps_orient2d(double ax, double ay, double bx, double by, double cx, double cy);
double MeshOps_orient2d_exact(double ax, double ay, double bx, double by, double cx, double cy);
// Positive when d lies inside the circle through the counter-clockwise a, b,
// c; negative outside; 0 on it.
double MeshOps_incircle(double ax, double ay, double bx, double by, double cx, double cy, double dx, double dy);
double MeshOps_incircle_exact(double ax, double ay, double bx, double by, double cx, double cy, double dx,
                              double dy);

// ------------------------------------------------------------ polygons

// Projects the polygon (n point ids into `positions`) onto the plane of its
// Newell normal: corner k goes to x[k], y[k] relative to corner 0; *sign is
// +1 when the projection runs counter-clockwise, else -1. 0 for an id out of
// range, a non-finite coordinate, no normal, or zero signed area.
int MeshOps_project_polygon_2d(const VectorArray* positions, const uint32_t* ids, uint32_t n, double* x, double* y,
                               int* sign);
// Ear clipping of a simple projected polygon into n - 2 counter-clockwise
// records (neighbours kNoNeighbor). prev, next (n each) and alive (n bytes)
// are scratch. 1 when all n - 2 triangles were written; 0 when no ear is
// found (records written so far stay).
int MeshOps_ear_clip_2d(const double* x, const double* y, uint32_t n, int sign, uint32_t* prev, uint32_t* next,
                        uint8_t* alive, uint32_t* tris);
// Fills every neighbour entry through a hash table of `capacity` (a power
// of two, more than the 3 x count sides) 64-bit keys and u32 values. 0 when
// an edge belongs to more than two triangles.
[[nodiscard]] int MeshOps_link_triangle_neighbors(uint32_t* tris, uint32_t count, uint64_t* keys, uint32_t* values,
                                    uint32_t capacity);
// The side j whose opposite edge joins corners p and q (either direction),
// or -1.
int MeshOps_triangle_edge_side(const uint32_t* tri, uint32_t p, uint32_t q);
// Replaces t's first neighbour entry equal to old_neighbor; nothing when t
// is kNoNeighbor.
void MeshOps_replace_triangle_neighbor(uint32_t* tris, uint32_t t, uint32_t old_neighbor, uint32_t new_neighbor);
// Flips the edge opposite corner j of triangle t. 1 when flipped; 0 without
// a neighbour there, when the neighbour does not share the edge, or when the
// two triangles do not form a strictly convex quad.
int MeshOps_flip_triangle_edge(uint32_t* tris, uint32_t t, int j, const double* x, const double* y);
// Delaunay passes over every shared edge until one pass flips nothing (1);
// exact co-circular ties keep the diagonal with the smaller sorted point-id
// pair. 0 when count x count + 16 passes were not enough.
int MeshOps_delaunay_flip_pass(uint32_t* tris, uint32_t count, const uint32_t* ids, const double* x,
                               const double* y);
// Two triangles of a quad (local corners 0..3) in 2D: the only valid
// diagonal, or between two the Delaunay one (ties: smaller sorted point-id
// pair). out: (0, 1, 2), (0, 2, 3) or (0, 1, 3), (1, 2, 3). 0 when neither
// diagonal is valid.
int MeshOps_quad_split_2d(const uint32_t* ids, const double* x, const double* y, int sign, uint32_t* out);
// The same from the 3D positions; 0 for a degenerate, non-finite or
// ambiguous quad (then the 2D test decides).
int MeshOps_quad_split_3d(const VectorArray* positions, const uint32_t* ids, uint32_t* out);

// ------------------------------------------------------------ faces

// Triangulates one face of n >= 3 corners (point ids) into n - 2 triangles of
// local corner numbers, wound like the face. Always writes 3(n - 2) entries.
// The polygon triangulator (method 2): quads by the 3D then the 2D split,
// larger faces by projection, ear clipping and Delaunay flips. Returns 1 when
// that path succeeded, 0 when it fell back to the fan.
int MeshOps_triangulate_polygon(const VectorArray* positions, const uint32_t* ids, uint32_t n, uint32_t* out);
// The projected triangulation (method 1): projection and ear clipping
// alone. Returns 1, or 0 after falling back to the fan.
int MeshOps_triangulate_polygon_projected(const VectorArray* positions, const uint32_t* ids, uint32_t n,
                                          uint32_t* out);
// The fan (0, k, k + 1) for k = 1 .. n - 2.
void MeshOps_triangulate_polygon_fan(uint32_t n, uint32_t* out);

}  // namespace brim
