// The builder and fit records that the hull's own files pass between them.
// Other modules include hull.h only.
#pragma once

#include <cmath>
#include <cstdint>

#include "runtime/math/math.h"
#include "spatial/hull/hull.h"

namespace brim {

inline constexpr uint32_t kHullNone = 0xFFFFFFFFu;

// The turn between neighbours of a golden-angle spiral of directions.
inline constexpr double kHullGoldenAngle = 2.399963229728653;

// A point waiting outside a face, with its coordinates copied for locality.
struct HullPoint {
  float x, y, z;
  uint32_t index;
};

struct HullFace {
  uint32_t v[3];          // counter-clockwise seen from outside
  uint32_t neighbour[3];  // neighbour k lies across the edge v[k] -> v[(k + 1) % 3]
  double normal[3];       // unit length; all zero when the triangle has no area
  double offset;          // signed distance = normal . (p - centre) + offset
  uint64_t outside_start;
  uint32_t outside_count;
  uint32_t farthest;
  double farthest_distance;
  uint32_t stamp;
  uint32_t visit;
  uint8_t alive;
  uint8_t visible;
};

struct HullHeapEntry {
  double distance;
  uint32_t face;
  uint32_t stamp;
};

// An edge between a face the new point sees and one it does not: its ends
// as the seen face winds them, and the unseen face across it.
struct HullEdge {
  uint32_t start;
  uint32_t end;
  uint32_t beyond;
};

struct HullBuilder {
  const float* px;
  const float* py;
  const float* pz;
  uint32_t n;
  double centre[3];
  double eps_outside;
  double eps_visible;
  uint32_t* vertex_mark;  // n entries

  HullPoint* outside;
  uint64_t outside_used;
  uint64_t outside_capacity;
  uint64_t assigned_total;

  HullFace* faces;
  uint64_t face_count;
  uint64_t face_capacity;
  uint32_t* free_faces;
  uint64_t free_count;
  uint64_t free_capacity;
  uint64_t live_faces;

  uint32_t stamp_counter;
  uint32_t visit_counter;

  HullHeapEntry* heap;
  uint64_t heap_count;
  uint64_t heap_capacity;

  // Scratch of one expansion.
  uint32_t* visible;
  uint64_t visible_count, visible_capacity;
  HullEdge* horizon;
  uint64_t horizon_count, horizon_capacity;
  HullEdge* loop;
  uint64_t loop_capacity;
  uint32_t* new_faces;
  uint64_t new_face_count, new_face_capacity;
  HullPoint* reassign;
  uint64_t reassign_count, reassign_capacity;

  // Per point: slot of the chosen face in the face list of the current
  // assignment pass, or kHullNone.
  uint32_t* assigned_face;

  // Inner-ball culling (relative to the centre); off while radius_sq is 0.
  double ball_centre[3];
  double ball_radius_sq;

  // Points that could not be added because their horizon was not one loop.
  uint32_t* dropped;
  uint64_t dropped_count, dropped_capacity;

  uint32_t tetra[4];

  // Set where a geometric test finds that the input has no hull, so that a
  // failure without it is one of memory.
  uint8_t no_hull;
};

// ---- builder state (hull_builder.cpp)
[[nodiscard]] int HullBuilder_init(HullBuilder* b, const VectorArray* points);
void HullBuilder_free(HullBuilder* b);
// Drops every face, outside set and queue entry (keeps the buffers).
void HullBuilder_reset_faces(HullBuilder* b);
// A face (v0, v1, v2) with its plane and no neighbours; kHullNone on failure.
[[nodiscard]] uint32_t HullBuilder_new_face(HullBuilder* b, uint32_t v0, uint32_t v1, uint32_t v2);
void HullBuilder_kill_face(HullBuilder* b, uint32_t f);
// Finds face f's farthest outside point again after its set changed.
void HullBuilder_update_farthest(HullBuilder* b, uint32_t f);
[[nodiscard]] int HullHeap_push(HullBuilder* b, uint32_t face);
// Pops the best entry; 0 when the queue is empty.
[[nodiscard]] int HullHeap_pop(HullBuilder* b, HullHeapEntry* out);
inline double HullFace_distance(const HullFace& f, double x, double y, double z) {
  return f.normal[0] * x + f.normal[1] * y + f.normal[2] * z + f.offset;
}
// Coordinates of point i relative to the centre.
inline void HullBuilder_point(const HullBuilder* b, uint32_t i, double* x, double* y, double* z) {
  *x = static_cast<double>(b->px[i]) - b->centre[0];
  *y = static_cast<double>(b->py[i]) - b->centre[1];
  *z = static_cast<double>(b->pz[i]) - b->centre[2];
}
// The four faces of the tetrahedron b->tetra, linked. 0 on failure.
[[nodiscard]] int HullBuilder_make_tetrahedron(HullBuilder* b);

// ---- extreme points and the first tetrahedron (hull_extremes.cpp)
// Bounding box, centre, tolerances and the 26 directional extremes
// (deduplicated, in direction order). 0 for non-finite bounds or coincident
// points.
[[nodiscard]] int Hull_scan_extremes(HullBuilder* b, uint32_t* candidates, uint32_t* candidate_count);
// Picks the starting tetrahedron among the candidates, looking at every
// point when they are too flat. 0 when the whole input lies on a line or
// plane.
[[nodiscard]] int Hull_choose_tetrahedron(HullBuilder* b, const uint32_t* candidates, uint32_t candidate_count);

// ---- assignment of points to faces (hull_assign.cpp)
// Assigns the listed points (or, with list null, every input point) to the
// listed faces and pushes the faces that received points. 0 on failure.
[[nodiscard]] int Hull_assign(HullBuilder* b, const HullPoint* list, uint64_t count, const uint32_t* faces,
                              uint32_t face_count);
// Classification only: marks assigned_face for every input point against
// the listed faces (ball culling included) and returns how many landed on a
// face through *assigned. 0 on failure.
[[nodiscard]] int Hull_classify_all(HullBuilder* b, const uint32_t* faces, uint32_t face_count, uint64_t* assigned);

// ---- expansion (hull_expand.cpp)
// Adds face f's farthest point to the hull. A point whose visible region is
// not bounded by a single loop is skipped and noted in b->dropped instead.
// 0 only when memory runs out.
[[nodiscard]] int Hull_expand(HullBuilder* b, uint32_t f);
// Takes q out of face f's outside set, records it as dropped and requeues
// the face. 0 on allocation failure.
[[nodiscard]] int Hull_drop_point(HullBuilder* b, uint32_t f, uint32_t q);
// Expands the best face, again and again, until no face has points left or
// the hull has `cap` vertices. 0 when memory runs out.
[[nodiscard]] int Hull_expand_queue(HullBuilder* b, uint64_t cap);

// ---- output (hull_output.cpp, hull_finish.cpp)
[[nodiscard]] int Hull_write_output(HullBuilder* b, VectorArray* out_vertices, IntArray* out_triangles);
// Writes the output, runs the capped fit (restoring the hull when it fails)
// and makes sure the hull encloses the dropped points, and after a failed
// fit everything the fit should have enclosed, growing it when needed. 0 on
// failure (outputs then undefined; the caller frees them).
[[nodiscard]] int Hull_finish(HullBuilder* b, const SupportIndex* support, VectorArray* out_vertices,
                              IntArray* out_triangles);

// ---- direction-sampled build (hull_sampled.cpp)
// `status` as ConvexHull_build's.
[[nodiscard]] int Hull_build_sampled(const VectorArray* points, uint32_t vertex_limit, VectorArray* out_vertices,
                                     IntArray* out_triangles, HullStatus* status);

// ---- capped fit (hull_fit*.cpp)
enum HullFitMode : int { kHullFitDefault = 1, kHullFitAffine = 2, kHullFitInscribed = 3 };
// The process's fit mode, read from BRIM_HULL_CAPPED_FIT on first use.
int HullFit_mode();

// The points to enclose and the hull being fitted.
struct HullFitInput {
  HullPoint* points;  // outside-set points (owned by the caller)
  uint64_t point_count;
  const SupportIndex* support;  // optional
  double eps_outside;
};
// Moves the vertices (and may re-triangulate) so that the hull holds the
// input's points. 1 when it does, or had nothing to do; 0 otherwise.
[[nodiscard]] int HullFit_run(const HullFitInput* in, VectorArray* vertices, IntArray* triangles);

// Default mode: moves hull vertices outward (re-triangulating when convexity
// breaks) for a few passes while points stay outside. Never fails; it just
// stops early.
void HullFit_push(const HullPoint* points, uint64_t count, const SupportIndex* support, double eps,
                  VectorArray* vertices, IntArray* triangles);

// Per-triangle planes of a hull with absolute coordinates (offset = n . P0).
struct HullPlanes {
  double* normal;  // 3 per triangle
  double* offset;
  double* excess;
  // The point beyond the plane by the excess: its list position, or
  // kHullNone when none is beyond. With a support index: the input index of
  // the extreme point along the normal, whether beyond or not.
  uint32_t* worst;
  float* worst_point;  // 3 per triangle, meaningful while worst is set
  uint64_t count;
  uint64_t capacity;
};
void HullPlanes_free(HullPlanes* p);
// Recomputes planes from the float vertices. 0 on allocation failure.
[[nodiscard]] int HullPlanes_compute(HullPlanes* p, const VectorArray* vertices, const IntArray* triangles);
// How far the farthest point (of the list, or of the support index) stands
// beyond each plane: max(n . p - offset), floored at 0. 0 on failure.
[[nodiscard]] int HullPlanes_excess(HullPlanes* p, const HullPoint* points, uint64_t count,
                                    const SupportIndex* support);
double HullPlanes_max_excess(const HullPlanes* p);

// Scales the hull about its vertex centroid, at most `rounds` times, until
// no listed point (nor any point of the support index) is more than eps
// outside. kHullGrowEnclosed when that is reached; otherwise, with the
// vertices already moved, kHullGrowGaveUp or kHullGrowNoMemory.
enum HullGrowResult : int { kHullGrowGaveUp = 0, kHullGrowEnclosed = 1, kHullGrowNoMemory = 2 };
[[nodiscard]] HullGrowResult Hull_grow_to_enclose(VectorArray* vertices, const IntArray* triangles, const HullPoint* points,
                                       uint64_t count, const SupportIndex* support, double eps, int rounds);

// The unit normal e1 x e2 in n, or zero when its length is zero or not
// finite.
inline void Hull_unit_normal(const double e1[3], const double e2[3], double n[3]) {
  n[0] = e1[1] * e2[2] - e1[2] * e2[1];
  n[1] = e1[2] * e2[0] - e1[0] * e2[2];
  n[2] = e1[0] * e2[1] - e1[1] * e2[0];
  const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (len > 0 && std::isfinite(len)) {
    n[0] /= len;
    n[1] /= len;
    n[2] /= len;
  } else {
    n[0] = n[1] = n[2] = 0;
  }
}

// Eigenvalues and eigenvectors of a symmetric 3 x 3 matrix for the principal
// frame and the plane systems: at most 24 cyclic Jacobi sweeps, ending once
// the off-diagonal part is below 1e-30 of the diagonal's, entries below
// 1e-300 left alone. Eigenvector c is column c of `vectors`, entry r of it at
// 3r + c.
inline void Hull_symmetric_eigen(const double a[9], double values[3], double vectors[9]) {
  Mat3_symmetric_eigen_cyclic(a, 24, 1e-30, 1e-300, values, vectors);
}

}  // namespace brim
