// Face paths: chains of faces joined by shared edges between a start face
// and a target face, for selecting strips, seams and cut lines.
//
// Paths walk the mesh's EdgeTopology; ties go by the order of a face's edges
// (its corner order), then by the order an edge stores its faces.
// A path lists faces start first, target last. Face indices are read as
// unsigned (a negative one is out of range); an index out of range, a
// target the start cannot reach, no topology or no memory give an empty
// path, never a partial one; start == target gives [start]. The mesh is not
// changed, though its topology may be built and installed.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// The straight quad loop from start to target: across each quad into the
// next through the opposite edge. Tried across each of the start quad's
// four edges; the shortest walk that reaches the target wins, the earlier
// edge on equal length. Empty when the start is not a quad or no walk gets
// there (a walk stops at a face that is not a quad, other than the target,
// at an edge without exactly two faces, or where it would revisit a face).
IntArray MeshOps_face_loop(Geometry* g, int32_t start, int32_t target);
// A path with the fewest faces; each face's predecessor is the first face
// in breadth-first order one step nearer the start.
IntArray MeshOps_face_shortest_path(Geometry* g, int32_t start, int32_t target);
// Among the paths with the fewest faces, the one whose face centres stray
// least (sum of squared distances) from the segment between the end faces'
// centres; costs within 1e-6 go to the smaller predecessor face.
IntArray MeshOps_face_straightest_path(Geometry* g, int32_t start, int32_t target);

// Steps from `start` to every face over shared edges into out[face_count]
// (-1 where unreached). 0 for a null argument, a start out of range or no
// memory.
[[nodiscard]] int MeshOps_face_bfs_distances(const EdgeTopology* t, uint32_t face_count, uint32_t start,
                                             int32_t* out);
// The chain target, pred[target], ... back to start, reversed; empty when it
// meets -1 or runs past face_count steps.
IntArray MeshOps_path_from_predecessors(const int32_t* pred, uint32_t face_count, uint32_t start, uint32_t target);
// One quad-loop walk from start across first_edge; 1 with the faces in
// *out, 0 with *out emptied.
[[nodiscard]] int MeshOps_face_loop_walk(const EdgeTopology* t, uint32_t face_count, uint32_t start, uint32_t target,
                                         uint32_t first_edge, IntArray* out);

}  // namespace brim
