// The field-aligned remesher's working mesh tables: directed edges with
// opposites and fan starts, the level-0 adjacency, vertex normals (smooth
// or split at creases), mesh statistics, dual vertex areas and the split of
// long edges with its marked-edge bookkeeping. Matrices hold one column per
// vertex or face. Every loop runs through quad_parallel, so results are the
// same at any width; the kernels writing shared tables do so by atomic
// swaps or under a lock.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "quad/quad_legacy_kernels/quad_legacy_kernels.h"
#include "quad/quad_parallel/quad_parallel.h"

namespace brim {

using QuadFieldMatrixf = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic>;

// Column i of a three-row field matrix as a vector, and written back.
inline QuadFieldVec3 QuadField_col(const QuadFieldMatrixf& M, uint32_t i) { return {{M(0, i), M(1, i), M(2, i)}}; }
inline void QuadField_set_col(QuadFieldMatrixf& M, uint32_t i, const QuadFieldVec3& v) {
  M(0, i) = v[0];
  M(1, i) = v[1];
  M(2, i) = v[2];
}
using QuadFieldMatrixu = Eigen::Matrix<uint32_t, Eigen::Dynamic, Eigen::Dynamic>;
using QuadFieldVectoru = Eigen::Matrix<uint32_t, Eigen::Dynamic, 1>;
using QuadFieldVectorf = Eigen::Matrix<float, Eigen::Dynamic, 1>;
using QuadFieldVectorb = Eigen::Matrix<uint8_t, Eigen::Dynamic, 1>;

// Row v of a level's graph is links [rows[v], rows[v + 1]). Owns both
// arrays; moves, never copies.
struct QuadFieldAdjacency {
  std::unique_ptr<QuadFieldLink*[]> rows;  // vertex count + 1 pointers
  std::unique_ptr<QuadFieldLink[]> links;
  uint32_t vertex_count = 0;

  uint32_t row_size(uint32_t v) const { return static_cast<uint32_t>(rows[v + 1] - rows[v]); }
  uint64_t link_count() const { return vertex_count ? static_cast<uint64_t>(rows[vertex_count] - rows[0]) : 0; }
};

// Undirected edge key: smaller index in the high half.
inline uint64_t QuadField_edge_key(uint32_t a, uint32_t b) {
  return (static_cast<uint64_t>(a < b ? a : b) << 32) | (a < b ? b : a);
}

// ------------------------------------------------------------ directed edges

// Directed edge d * f + k of a degree-d face matrix runs from corner k to
// corner k + 1 (mod d).
inline uint32_t QuadField_dedge_next(uint32_t e, uint32_t degree) {
  return e % degree == degree - 1 ? e + 1 - degree : e + 1;
}
inline uint32_t QuadField_dedge_prev(uint32_t e, uint32_t degree) {
  return e % degree == 0 ? e + degree - 1 : e - 1;
}

// Fills the directed-edge tables of F (any face degree) over V's columns.
// first_edge: the fan's first edge of an open fan, its smallest edge
// otherwise, invalid for isolated and non-manifold vertices. Throws
// "Mesh data contains an out-of-bounds vertex reference!" for an index at or
// above the vertex count (outputs partly filled).
void QuadField_build_dedge(const QuadFieldMatrixu& F, const QuadFieldMatrixf& V, QuadFieldVectoru& first_edge,
                           QuadFieldVectoru& opposite, QuadFieldVectorb& is_boundary,
                           QuadFieldVectorb& is_non_manifold);

// Pass bodies of QuadField_build_dedge (faces, faces, vertices).
struct QuadFieldDedgeContext {
  const QuadFieldMatrixu* F;
  uint32_t vertex_count;
  uint32_t* first_edge;
  uint32_t* opposite;
  uint8_t* is_boundary;
  uint8_t* is_non_manifold;
  std::vector<uint32_t>* end_vertex;  // per directed edge
  std::vector<uint32_t>* next_link;   // per directed edge: the vertex lists
  std::vector<uint32_t>* tail_hint;   // per vertex: a member of its list near the tail
};
void QuadField_dedge_link_range(QuadFieldDedgeContext& ctx, const quad_parallel::blocked_range& faces);
void QuadField_dedge_match_range(QuadFieldDedgeContext& ctx, const quad_parallel::blocked_range& faces);
void QuadField_dedge_classify_range(QuadFieldDedgeContext& ctx, const quad_parallel::blocked_range& vertices);

// ------------------------------------------------------------ adjacency

// counts[v + 1] = the neighbours of v: k for a closed fan of k faces, k + 1
// for an open one, 0 for isolated and non-manifold vertices.
void QuadField_adjacency_count_range(const QuadFieldMatrixu& F, const QuadFieldVectoru& first_edge,
                                     const QuadFieldVectoru& opposite, const QuadFieldVectorb& is_non_manifold,
                                     uint32_t* counts, const quad_parallel::blocked_range& vertices);
// Writes row v: the vertex before the fan's first edge, then the fan's end
// vertices in rotation order; weight 1, aux 0.
void QuadField_adjacency_fill_range(const QuadFieldMatrixu& F, const QuadFieldVectoru& first_edge,
                                    const QuadFieldVectoru& opposite, const QuadFieldVectorb& is_non_manifold,
                                    QuadFieldAdjacency& graph, const quad_parallel::blocked_range& vertices);
// The level-0 graph over the vertices of first_edge.
QuadFieldAdjacency QuadField_build_adjacency(const QuadFieldMatrixu& F, const QuadFieldVectoru& first_edge,
                                             const QuadFieldVectoru& opposite,
                                             const QuadFieldVectorb& is_non_manifold);

// ------------------------------------------------------------ normals

// Unit (Q - P) x (R - P), (1, 0, 0) below 2^-128.
void QuadField_face_normals_range(const QuadFieldMatrixu& F, const QuadFieldMatrixf& V, QuadFieldMatrixf& FN,
                                  const quad_parallel::blocked_range& faces);
// The corner angle of face x / 3 at the start of edge x (polynomial arc
// cosine); not finite for a zero-length edge.
float QuadField_corner_angle(const QuadFieldMatrixu& F, const QuadFieldMatrixf& V, uint32_t x);
void QuadField_smooth_vertex_normals_range(const QuadFieldMatrixu& F, const QuadFieldMatrixf& V,
                                           const QuadFieldMatrixf& FN, const QuadFieldVectoru& first_edge,
                                           const QuadFieldVectoru& opposite,
                                           const QuadFieldVectorb& is_non_manifold, QuadFieldMatrixf& N,
                                           const quad_parallel::blocked_range& vertices);
// Moves an interior vertex's fan start (in `starts`, a copy) to the edge
// after its crease with the largest following edge id.
void QuadField_crease_starts_range(const QuadFieldMatrixf& FN, const QuadFieldVectoru& opposite,
                                   const QuadFieldVectorb& is_boundary, const QuadFieldVectorb& is_non_manifold,
                                   float crease_cos, QuadFieldVectoru& starts,
                                   const quad_parallel::blocked_range& vertices);
// The angle-weighted normal of the sector from the start to the next crease;
// vertices meeting a crease go into crease_vertices under the lock.
void QuadField_crease_normals_range(const QuadFieldMatrixu& F, const QuadFieldMatrixf& V,
                                    const QuadFieldMatrixf& FN, const QuadFieldVectoru& starts,
                                    const QuadFieldVectoru& opposite, const QuadFieldVectorb& is_non_manifold,
                                    float crease_cos, QuadFieldMatrixf& N, std::mutex& lock,
                                    std::set<uint32_t>& crease_vertices,
                                    const quad_parallel::blocked_range& vertices);
void QuadField_smooth_normals(const QuadFieldMatrixu& F, const QuadFieldMatrixf& V,
                              const QuadFieldVectoru& first_edge, const QuadFieldVectoru& opposite,
                              const QuadFieldVectorb& is_non_manifold, QuadFieldMatrixf& N);
// The crease cosine is cos of the angle as given (270 acts as 90).
void QuadField_crease_normals(const QuadFieldMatrixu& F, const QuadFieldMatrixf& V,
                              const QuadFieldVectoru& first_edge, const QuadFieldVectoru& opposite,
                              QuadFieldVectorb is_boundary, const QuadFieldVectorb& is_non_manifold,
                              float angle_degrees, QuadFieldMatrixf& N, std::set<uint32_t>& crease_vertices);

// ------------------------------------------------------------ measures

struct QuadFieldMeshStats {
  float box_min[3];
  float box_max[3];
  float weighted_center[3];  // area-weighted face centroids
  double average_edge_length;
  double maximum_edge_length;
  double surface_area;
};
// Partial statistics of the faces of one block.
struct QuadFieldMeshStatsPartial {
  QuadFieldBox box;
  double center_sum[3];
  double edge_length_sum;
  double maximum_edge_length;
  double area;
};
QuadFieldMeshStatsPartial QuadField_mesh_stats_block(const QuadFieldMatrixu& F, const QuadFieldMatrixf& V,
                                                     const quad_parallel::blocked_range& faces,
                                                     QuadFieldMeshStatsPartial acc);
QuadFieldMeshStatsPartial QuadField_mesh_stats_combine(const QuadFieldMeshStatsPartial& a,
                                                       const QuadFieldMeshStatsPartial& b);
// Every index of F must be below V's column count.
QuadFieldMeshStats QuadField_mesh_stats(const QuadFieldMatrixu& F, const QuadFieldMatrixf& V);

// A[p]: the barycentric dual cell area of p over its fan; 0 for isolated
// and non-manifold vertices.
void QuadField_dual_areas_range(const QuadFieldMatrixu& F, const QuadFieldMatrixf& V,
                                const QuadFieldVectoru& first_edge, const QuadFieldVectoru& opposite,
                                const QuadFieldVectorb& is_non_manifold, QuadFieldVectorf& A,
                                const quad_parallel::blocked_range& vertices);
void QuadField_dual_areas(const QuadFieldMatrixu& F, const QuadFieldMatrixf& V, const QuadFieldVectoru& first_edge,
                          const QuadFieldVectoru& opposite, const QuadFieldVectorb& is_non_manifold,
                          QuadFieldVectorf& A);

// ------------------------------------------------------------ long edges

struct QuadFieldLongEdge {
  uint32_t edge;
  float squared_length;  // when pushed
};
// Max-heap by squared length; an equal parent stays above.
struct QuadFieldLongEdgeQueue {
  std::vector<QuadFieldLongEdge> heap;
  float squared_limit = 0.0f;

  void push(QuadFieldLongEdge entry);
  QuadFieldLongEdge pop();  // the queue must not be empty
  bool empty() const { return heap.empty(); }
};
// |V_a - V_b|^2: the one length both the queue and the stale test use.
float QuadField_squared_edge_length(const QuadFieldMatrixf& V, uint32_t a, uint32_t b);
// Queues every long directed edge once per opposite pair, skipping edges at
// non-manifold vertices.
void QuadField_schedule_long_edges_range(const QuadFieldMatrixu& F, const QuadFieldMatrixf& V,
                                         const QuadFieldVectoru& opposite, const QuadFieldVectorb& is_non_manifold,
                                         QuadFieldLongEdgeQueue& queue, const quad_parallel::blocked_range& edges);
// Queues the long edges of face f, without further tests.
void QuadField_schedule_face_edges(const QuadFieldMatrixu& F, const QuadFieldMatrixf& V, uint32_t f,
                                   QuadFieldLongEdgeQueue& queue);

// Told (u, v, w) for every split of edge (u, v) at the new vertex w.
using QuadFieldSplitCallback = std::function<void(uint32_t, uint32_t, uint32_t)>;

// Replaces a marked edge by its two halves when it is split.
struct QuadField_split_edge_callback {
  std::set<uint64_t>& marked;
  void operator()(uint32_t u, uint32_t v, uint32_t w) const;
};

// Splits edges longer than `limit` at their midpoints, longest first, until
// none is left; every table stays consistent and is trimmed at the end.
void QuadField_subdivide(QuadFieldMatrixu& F, QuadFieldMatrixf& V, QuadFieldVectoru& first_edge,
                         QuadFieldVectoru& opposite, QuadFieldVectorb& is_boundary, QuadFieldVectorb& is_non_manifold,
                         float limit, const QuadFieldSplitCallback& on_split);

}  // namespace brim
