// Single-face triangulation (methods 1 and 2) and its parts: robust 2D
// predicates (fast double test, exact arithmetic when it is too close to
// call), flattening a face into 2D, ear clipping, neighbour-linked triangle
// records, Delaunay flips, and picking a quad's diagonal; and the float
// projection with its ear clipper behind method 1. Internal to the
// triangulate module and the mesh optimiser; no state, callable from any
// thread.
#pragma once

#include <cstdint>

#include "runtime/arrays/arrays.h"

namespace brim {

// Most components an expansion holds.
inline constexpr int kExpansionMax = 2048;
// Triangles are six u32s: three local corner indices (counter-clockwise
// once projected), then for each corner the triangle on the far side of the
// edge facing it, kNoNeighbor on the boundary.
inline constexpr uint32_t kNoNeighbor = 0xFFFFFFFFu;

// ------------------------------------------------------------ expansions
// Exact numbers as expansions: doubles whose exact sum is the value, no two
// overlapping, smallest magnitude first, no zeros except the lone 0 for
// zero. Each routine returns the result's length; the output (room for
// kExpansionMax) must not overlap an input.

// e + b.
int MeshOps_expansion_grow(const double* e, int elen, double b, double* h);
// e + f.
int MeshOps_expansion_sum(const double* e, int elen, const double* f, int flen, double* h);
// e x f.
int MeshOps_expansion_product(const double* e, int elen, const double* f, int flen, double* h);

// ------------------------------------------------------------ predicates

// > 0 for a counter-clockwise turn a -> b -> c, < 0 clockwise, 0 collinear.
// Only the sign is meaningful; near-ties are settled exactly.
double MeshOps_orient2d(double ax, double ay, double bx, double by, double cx, double cy);
double MeshOps_orient2d_exact(double ax, double ay, double bx, double by, double cx, double cy);
// For counter-clockwise a, b, c: > 0 if d is inside their circumcircle,
// < 0 outside, 0 exactly on it.
double MeshOps_incircle(double ax, double ay, double bx, double by, double cx, double cy, double dx, double dy);
double MeshOps_incircle_exact(double ax, double ay, double bx, double by, double cx, double cy, double dx,
                              double dy);

// ------------------------------------------------------------ polygons

// Flattens a face (n point ids) into its Newell plane, corner k at
// (x[k], y[k]) measured from corner 0. *sign = +1 if the flat polygon is
// counter-clockwise, -1 if not. 0 for a bad id, NaN or infinite input, a
// vanishing normal or a zero-area result.
int MeshOps_project_polygon_2d(const VectorArray* positions, const uint32_t* ids, uint32_t n, double* x, double* y,
                               int* sign);
// Cuts ears off a simple flat polygon, writing n - 2 counter-clockwise
// records without neighbours. prev / next (n u32 each) and alive (n bytes)
// are caller scratch. 0 if it gets stuck with no ear left; the records
// written up to then remain.
int MeshOps_ear_clip_2d(const double* x, const double* y, uint32_t n, int sign, uint32_t* prev, uint32_t* next,
                        uint8_t* alive, uint32_t* tris);
// Links the triangles to each other, matching sides through the caller's
// hash table (keys / values of `capacity` entries, a power of two above
// 3 x count). 0 if some side is shared by three or more triangles.
[[nodiscard]] int MeshOps_link_triangle_neighbors(uint32_t* tris, uint32_t count, uint64_t* keys, uint32_t* values,
                                                  uint32_t capacity);
// Which corner j of tri faces the edge p-q (in either direction); -1 if no
// side matches.
int MeshOps_triangle_edge_side(const uint32_t* tri, uint32_t p, uint32_t q);
// In triangle t, repoints the first link to old_neighbor at new_neighbor.
// A kNoNeighbor t is ignored.
void MeshOps_replace_triangle_neighbor(uint32_t* tris, uint32_t t, uint32_t old_neighbor, uint32_t new_neighbor);
// Swaps the diagonal across the side facing corner j of t. Refused (0)
// when there is no neighbour, the link is inconsistent, or the two
// triangles' quad is not strictly convex.
int MeshOps_flip_triangle_edge(uint32_t* tris, uint32_t t, int j, const double* x, const double* y);
// Flips shared edges, pass after pass, until the triangulation is Delaunay
// (1). On an exact co-circular tie the diagonal whose sorted point ids are
// smaller wins, which keeps the result deterministic. 0 if it has not
// settled after count^2 + 16 passes, count being the number of triangles
// (n - 2 for an n-gon), not the number of corners.
int MeshOps_delaunay_flip_pass(uint32_t* tris, uint32_t count, const uint32_t* ids, const double* x,
                               const double* y);
// Splits a flat quad (local corners 0..3) along 0-2, giving (0,1,2)(0,2,3),
// or along 1-3, giving (0,1,3)(1,2,3). A diagonal that would fold the quad
// is never taken; if both work, the Delaunay one, ties to the smaller sorted
// point-id pair. 0 if neither works.
int MeshOps_quad_split_2d(const uint32_t* ids, const double* x, const double* y, int sign, uint32_t* out);
// The same decision made in 3D. 0 when the quad is degenerate, not finite
// or a toss-up, leaving it to the 2D test.
int MeshOps_quad_split_3d(const VectorArray* positions, const uint32_t* ids, uint32_t* out);

// ------------------------------------------------------------ float path

// The quad's diagonal by the fold rule, in float: of the diagonals whose two
// triangles both face along the quad's Newell normal, 1-3 when it is the
// only one or its triangles' normals agree better (larger dot product of
// the two cross products); 0-2 otherwise, ties and folded quads included.
// Points missing (no positions, an id out of range) also give 0-2. Writes
// (0,1,2)(0,2,3) or (0,1,3)(1,2,3).
void MeshOps_quad_fold_split(const VectorArray* positions, const uint32_t* ids, uint32_t* out);
// Ear clipping of a flat polygon in float with a 1e-7 tolerance, for
// n >= 4 corners (u, v) running counter-clockwise when ccw is nonzero.
// Triangles keep the polygon's own turning direction. When a whole lap
// finds no ear, the corners left are fanned from where the lap began, so
// it still writes n - 2 triangles; 1 when it did, 0 when its ring lists
// could not be had (nothing written then).
int MeshOps_ear_clip_fast(const float* u, const float* v, uint32_t n, int ccw, uint32_t* out);

// ------------------------------------------------------------ faces

// Method 2 for one face of n >= 3 point ids: writes 3(n - 2) local corner
// indices, wound as the face. Quads try the 3D and then the 2D diagonal
// choice; bigger faces are flattened, ear-clipped and made Delaunay. When a
// step fails the face goes to MeshOps_triangulate_polygon_fast; 1 when
// either path succeeded, 0 when it had to be fanned (or n < 3, nothing
// written).
int MeshOps_triangulate_polygon(const VectorArray* positions, const uint32_t* ids, uint32_t n, uint32_t* out);
// Method 1: triangles as they are; quads by the fold rule; larger faces
// are flattened along their dominant normal axis in float, fanned when
// strictly convex, else ear-clipped in float. 0 when the face had to be
// fanned because its points are missing or scratch ran out (or n < 3,
// nothing written).
int MeshOps_triangulate_polygon_fast(const VectorArray* positions, const uint32_t* ids, uint32_t n, uint32_t* out);
// Method 0: triangles from corner 0 to each later edge, (0, k, k + 1).
void MeshOps_triangulate_polygon_fan(uint32_t n, uint32_t* out);

}  // namespace brim
