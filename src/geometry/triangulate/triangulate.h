// Triangles from polygons: index arrays describing a triangulation without
// changing the mesh (point ids, corner slots, source faces), and a
// triangulated copy that brings channels, flags and attributes along.
//
// Methods: 0 fans each face (a quad along 0-2); 1 is the float path (quads
// by the fold rule, larger faces projected on their dominant axis and
// ear-clipped in float); 2 is the exact path (quads by the Delaunay
// diagonal, larger faces flattened into their plane, ear-clipped with exact
// predicates and Delaunay-flipped), falling back to 1. A face that cannot
// be handled is fanned, so any method turns an n-gon (n >= 3) into n - 2
// triangles with the face's winding, and faces stay in order. In the index
// routines the method is unsigned and anything past 2 means the fan.
//
// A face with broken offsets is treated as empty. Outputs are new arrays
// for the caller; the mesh is only read (its face-kind summary may be
// filled in).
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// Triangulates the selected faces (all faces when selection is null) and
// returns three entries per triangle: point ids when flag is 0, positions
// in the corner list when flag is 1. Method as above, the fan for values
// other than 1 and 2. Without a selection a pure triangle mesh is copied
// and a triangle-and-quad mesh with method 0 or 1 takes a direct per-face
// pass; both give what the general pass would. Empty for null or on
// failure.
IntArray MeshOps_triangulate_faces(const Geometry* g, const IntArray* selection, int method, int flag);

// Point ids of the triangulation, three per triangle. A pure triangle mesh
// with no selection just copies its corner points. Empty for null, an
// empty selection, or failure.
IntArray MeshOps_triangle_vertex_indices(const Geometry* g, uint32_t method, const IntArray* selection);
// Likewise, but positions in the corner list; for a pure triangle mesh with
// no selection that is simply 0, 1, 2, ...
IntArray MeshOps_triangle_corner_indices(const Geometry* g, uint32_t method, const IntArray* selection);
// Which face each of those triangles came from: a selected n-gon (n >= 3)
// repeats its index n - 2 times. Independent of the method.
IntArray MeshOps_triangle_face_indices(const Geometry* g, uint32_t method, const IntArray* selection);

// Splits only the selected faces of 3+ corners into triangles (0 fan, 2
// full method, any other value the projected one) and keeps every other
// face as it is. Outputs the new faces as corner slots with offsets from 0,
// plus the original face of each new face. 0 with all three outputs empty
// on failure or a null selection.
[[nodiscard]] int MeshOps_triangulate_selected_faces(const Geometry* g, int method, const IntArray* selection,
                                                     IntArray* slots, IntArray* face_offsets, IntArray* source_faces);

// Gives `result` source's attributes, re-indexed: face values follow
// source_faces, corner values (either corner domain) follow corner_slots,
// edge attributes come out empty since edges are renumbered, and point and
// other attributes are copied as they are. A bad index yields a zero
// element. 0 with result's table empty on failure.
[[nodiscard]] int MeshOps_carry_attributes(const Geometry* source, Geometry* result, const IntArray* corner_slots,
                                           const IntArray* source_faces);

// Replaces `result` (initialised) with a triangulated copy of `source`.
// With no selection all faces of 3+ corners are split, like
// MeshOps_triangle_corner_indices; with one, only the selected faces, like
// MeshOps_triangulate_selected_faces. Points are copied; normals, UVs and
// colours keep their per-point or per-corner form (per-corner values
// follow the slots), as do flags and attributes. Without a selection, a
// mesh with no face of 3+ corners gives an entirely empty result, points
// too, and still returns 1. Null source or any failure (bad slot, memory,
// attributes) gives 0 and an empty mesh. No caches are built.
// On success with a non-empty result, this thread's current selection list
// (if any) is refilled with "triangulated_faces": the result faces whose
// source face was selected (all of them without a selection).
[[nodiscard]] int MeshOps_triangulate_mesh(const Geometry* source, int method, const IntArray* selection,
                                           Geometry* result);

// One face at a time for the loops that triangulate faces in parallel: the
// face's corner point ids and its triangles as local corner numbers
// (3 (n - 2) of them). Faces of up to 64 corners stay on the stack; a larger
// face's lists come from the heap and are kept for the next large face.
class FaceTriangulator {
 public:
  FaceTriangulator() = default;
  ~FaceTriangulator();
  FaceTriangulator(const FaceTriangulator&) = delete;
  FaceTriangulator& operator=(const FaceTriangulator&) = delete;

  // The n corners from corner s on; method 0 fan, 1 float path, 2 exact
  // path. False when a large face's lists cannot be had.
  [[nodiscard]] bool run(const Geometry* g, uint32_t s, uint32_t n, int method);
  const uint32_t* ids() const { return ids_; }
  const uint32_t* tris() const { return tris_; }

 private:
  static constexpr uint32_t kStackCorners = 64;
  uint32_t small_ids_[kStackCorners];
  uint32_t small_tris_[3 * kStackCorners];
  uint32_t* block_ = nullptr;
  uint64_t block_corners_ = 0;
  uint32_t* ids_ = small_ids_;
  uint32_t* tris_ = small_tris_;
};

}  // namespace brim
