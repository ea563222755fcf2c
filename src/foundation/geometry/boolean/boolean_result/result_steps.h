// The steps of the result assembly, shared by the files of this folder
// only: the new vertices on edges, the face sizes, the halfedges of the
// result faces, and the properties and sources of the result triangles.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "foundation/geometry/boolean/face_triangulation/face_triangulation.h"
#include "foundation/geometry/boolean/solid/solid.h"

namespace brim_boolean::result_detail {

// A result vertex on an edge: where along it (set by the step that orders
// the list), which vertex, the crossing it came from (or the largest int32
// for an edge's own end vertices), and whether the result edge starts here.
struct EdgePos {
  double position;
  int32_t vertex;
  int32_t collision;
  bool is_start;
};

struct EdgeMaps {
  std::map<int32_t, std::vector<EdgePos>> edges_a, edges_b;  // by operand halfedge
  std::map<std::pair<int32_t, int32_t>, std::vector<EdgePos>> face_pairs;  // (A's triangle, B's triangle)
};

// One operand with its vertices' inclusion counts and first result
// vertices; its faces start at face_offset in the face map.
struct Operand {
  const Solid::Impl& solid;
  const Vec<int>& counts;
  const Vec<int>& first;
  int32_t mesh_id;
  int32_t face_offset;
};

struct FaceLayout {
  Vec<int> face_sides;   // per operand triangle (A's, then B's)
  Vec<int> face_map;     // operand triangle to result face
  Vec<int> face_starts;  // result faces + 1
};

// Where the halfedge steps write.
struct Slots {
  HalfedgeRecord* records;
  TriSource* sources;
  int* cursors;
  const linalg::double3* positions;  // of the result
};

void add_new_edge_verts(std::map<int32_t, std::vector<EdgePos>>& edges,
                        std::map<std::pair<int32_t, int32_t>, std::vector<EdgePos>>& face_pairs,
                        const Vec<std::array<int, 2>>& pairs, const Vec<int>& counts, const Vec<int>& first,
                        const Halfedges& cut, bool forward, int32_t collision_offset, const ExecutionContext::Impl* exec);

FaceLayout size_result_faces(Solid::Impl& out, const Operand& a, const Operand& b, const Vec<int>& counts_ab,
                             const Vec<int>& counts_ba, const Vec<std::array<int, 2>>& pairs_ab,
                             const Vec<std::array<int, 2>>& pairs_ba, bool difference,
                             const ExecutionContext::Impl* exec);

// True when every edge list holds as many starts as ends and every result
// face receives exactly as many halfedges as it has slots.
bool slots_add_up(const FaceLayout& layout, const EdgeMaps& maps, const Operand& a, const Operand& b);

void add_cut_edges(Slots& w, Vec<uint8_t>& whole, const std::map<int32_t, std::vector<EdgePos>>& edges,
                   const Operand& o, const Vec<int>& face_map, const ExecutionContext::Impl* exec);
void add_crossing_edges(Slots& w, const std::map<std::pair<int32_t, int32_t>, std::vector<EdgePos>>& face_pairs,
                        const Vec<int>& face_map, int32_t a_triangles, const ExecutionContext::Impl* exec);
void add_uncut_edges(Slots& w, const Vec<uint8_t>& whole, const Operand& o, const Vec<int>& face_map,
                     const ExecutionContext::Impl* exec);

// Coordinates of q in the triangle (k, l, m), summing to 1, snapped to a
// corner within tolerance r and onto the longest edge for a sliver.
std::array<double, 3> barycentric_coordinates(const linalg::double3& q, const linalg::double3& k,
                                              const linalg::double3& l, const linalg::double3& m, double r);
void interpolate_properties(Solid::Impl& out, const Solid::Impl& a, const Solid::Impl& b, bool difference,
                            const ExecutionContext::Impl* exec);
void map_triangle_sources(Solid::Impl& out, const Solid::Impl& a, const Solid::Impl& b, bool difference,
                          const ExecutionContext::Impl* exec);

inline bool cancelled(const ExecutionContext::Impl* exec) {
  return exec && exec->cancel.load(std::memory_order_relaxed) != 0;
}

}  // namespace brim_boolean::result_detail
