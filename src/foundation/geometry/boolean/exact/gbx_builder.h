// The arrangement builder: the prepared triangle soup folded into distinct
// triangles with their projection axes, edge table and box tree, then every
// pair of overlapping folded triangles classified with exact predicates on
// the explicit points. Later stages turn the pair records into points,
// clusters and output triangles.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/geometry/boolean/exact/gbx_cdt.h"
#include "foundation/geometry/boolean/exact/gbx_points.h"
#include "foundation/geometry/boolean/exact/gbx_support.h"
#include "foundation/geometry/boolean/per_thread/per_thread.h"
#include "runtime/thread_slots/thread_slots.h"

namespace gbx {

struct PreparedMesh;

// Counters, stage times and laps of one arrangement build.
struct ArrangementStats {
  uint64_t tris = 0;        // input triangles
  uint64_t geo = 0;         // folded triangles
  uint64_t degenerate = 0;  // input triangles dropped with a degenerate fold
  uint64_t pairs = 0;       // candidate pairs whose boxes overlap
  uint64_t hit = 0;         // pairs with at least one intersection point
  uint64_t coplanar = 0;    // coplanar pairs handled
  uint64_t split = 0;
  uint64_t multi = 0;
  uint64_t implicit = 0;
  uint64_t tpi = 0;
  uint64_t merges = 0;
  uint64_t anomalies = 0;  // unexpected but handled situations; tests expect none
  uint64_t out = 0;
  double sort_ms = 0, pairs_ms = 0, points_ms = 0, clusters_ms = 0, assemble_ms = 0;
  LapList laps;
};

// ------------------------------------------------------------ point keys
//
// A point of the arrangement before it has a store index. Top bits 00: an
// explicit vertex id; 01: the crossing of two edges (lower id, higher id);
// 10: an edge through the inside of a folded triangle. Edge ids and fold
// indices take 31 bits each, so both must stay below 2^31 (the builder
// refuses larger inputs).
using PointKey = uint64_t;
inline constexpr uint64_t kKeyEdgeEdge = uint64_t{1} << 62;
inline constexpr uint64_t kKeyEdgeFace = uint64_t{1} << 63;
inline constexpr uint64_t kKeyFieldLimit = uint64_t{1} << 31;

inline PointKey key_edge_edge(uint32_t e0, uint32_t e1) {
  const uint64_t lo = e0 < e1 ? e0 : e1, hi = e0 < e1 ? e1 : e0;
  return kKeyEdgeEdge | (lo << 31) | hi;
}
inline PointKey key_edge_face(uint32_t edge, uint32_t fold) { return kKeyEdgeFace | (uint64_t{edge} << 31) | fold; }
// False when some edge id or fold index would spill out of its 31 bits.
inline bool point_keys_fit(uint64_t edge_count, uint64_t fold_count) {
  return edge_count <= kKeyFieldLimit && fold_count <= kKeyFieldLimit;
}

// Where a point lies on a folded triangle: 0..2 corner k, 3..5 inside edge
// k (corner k to k + 1), 6 inside the triangle.
inline constexpr uint8_t kLocEdge = 3;
inline constexpr uint8_t kLocInside = 6;

struct PairEvent {
  PointKey key;
  uint8_t on_a;  // location on the pair's first (lower) triangle
  uint8_t on_b;
};

struct EdgePoint {
  uint32_t edge;
  PointKey key;
};
struct FacePoint {
  uint32_t fold;
  PointKey key;
};
// `fold` is cut along key0-key1, its crossing with `other`.
struct PairSegment {
  uint32_t fold;
  uint32_t other;
  PointKey key0;
  PointKey key1;
};
// Coplanar folds (a < b) whose projections overlap in area.
struct CoplanarPair {
  uint32_t a;
  uint32_t b;
};

// What one worker slot of the pair stage found. Which slot holds a record
// depends on the scheduling; the union of all slots does not. Each slot
// keeps to its own cache lines: its counters change at every pair.
struct alignas(64) PairWorker {
  HeapVector<EdgePoint> edge_points;
  HeapVector<FacePoint> face_points;
  HeapVector<PairSegment> segments;
  HeapVector<CoplanarPair> coplanar_pairs;
  uint64_t pairs = 0;
  uint64_t hit = 0;
  uint64_t coplanar = 0;
  uint64_t overfull = 0;  // pairs with more than two events (anomalies)
  uint64_t shared2 = 0;
  uint64_t shared1 = 0;
  uint64_t general = 0;
  uint64_t candidates_tested = 0;
};

// A cut of fold `triangle` along points p-q (roots), made by `other`.
struct SegmentRecord {
  uint32_t triangle;
  uint32_t other;
  uint64_t p;
  uint64_t q;
};

// Bit 63 of a cluster's point id: the cluster's own new point at the index
// in the lower bits, not yet a store index.
inline constexpr uint64_t kNewPointBit = uint64_t{1} << 63;

// What the triangulation of one coplanar cluster produced. Triangle i has
// corner ids corner_ids[3i .. 3i + 2] and lies on the input triangles
// source_ids[source_starts[i] .. next start) with their signs.
struct ClusterResult {
  HeapVector<uint64_t> corner_ids;
  HeapVector<uint32_t> source_starts;
  HeapVector<uint32_t> source_ids;
  HeapVector<int8_t> source_signs;
  HeapVector<std::array<uint32_t, 3>> new_point_planes;  // ascending fold triple per new point
  HeapVector<PointRecord> new_points;
  HeapVector<std::pair<uint64_t, uint64_t>> merges;  // (existing id, merged id)
  uint8_t axis = 0;
  uint32_t first_member = 0;
  uint64_t anomalies = 0;
};

// Root of p with path halving; unions make the larger root point to the
// smaller, so a root is the smallest index of its class.
uint32_t find_root(HeapVector<uint32_t>& parent, uint32_t p);
// Joins the classes of a and b; true when they were apart.
bool unite(HeapVector<uint32_t>& parent, uint32_t a, uint32_t b);

// Appends the cluster triangulations' five phase totals to `laps` (when
// profiling) and sets them back to zero.
void take_cluster_laps(LapList& laps);

// Called for every pair the stage is about to classify, on the worker that
// classifies it. Tests use it to fail a chunk; the engine passes none.
using PairProbe = void (*)(uint32_t a, uint32_t b);

class Builder {
 public:
  Builder(const PreparedMesh* mesh, PointStore* store, ArrangementStats* stats)
      : mesh_(mesh), store_(store), stats_(stats) {}

  // The stages in order. False when the input is too large for the point
  // keys and indices; exceptions (allocation failures) propagate.
  bool run();

  // Stage 1: sort, fold, axes, boxes, edge table, box tree.
  bool sort_and_fold(StageTimer& timer);
  // Stage 2: candidate pairs into the per-worker records.
  void classify_pairs();

  // Stage 3: one line-plane point per distinct implicit key.
  void make_points();
  // Stage 4: the points on every edge, ordered from its first vertex.
  void sort_edges();
  void sort_edge_range(uint64_t first, uint64_t last);
  // Stage 5: per-fold points and segments, coplanar clusters, each cluster
  // triangulated.
  void build_clusters();
  void triangulate_cluster(const HeapVector<uint32_t>& members, ClusterResult& result) const;
  // Stage 6: the arrangement output in the point store.
  void assemble();

  // The crossing of two cuts inside a cluster: the meeting point of the
  // cluster's plane and the two cutting planes.
  struct TpiMaker final : Cdt::Crossing {
    const Builder* builder;
    ClusterResult* result;
    uint32_t plane;
    uint64_t* anomaly_count;
    TpiMaker(const Builder* b, ClusterResult* r, uint32_t p, uint64_t* count)
        : builder(b), result(r), plane(p), anomaly_count(count) {}
    bool make_point(const ConstraintSource* a, uint32_t a_count, const ConstraintSource* b, uint32_t b_count,
                    PointRecord& record, uint64_t& id) override;
  };

  // Classification of one pair of folded triangles, a < b.
  void classify_pair(uint32_t a, uint32_t b, PairWorker& w) const;

  PairProbe probe = nullptr;
  // Set by build_arrangement, which drops the builder when the run ends:
  // the assembly then gives back the earlier stages' lists as soon as it no
  // longer reads them. A builder run on its own keeps them for inspection.
  bool release_spent_lists = false;

  HeapVector<uint32_t> folded_triangles;   // three vertex ids per fold
  UnsetVector<uint32_t> corner_edges;      // edge id of corner k's edge, three per fold
  HeapVector<uint8_t> axis;                // dropped coordinate of the fold's projection
  HeapVector<int8_t> orientation;          // +1 / -1 in that projection
  HeapVector<uint32_t> edge_vertices;      // lower, higher vertex per edge, ascending
  brim::ParallelSlots<PairWorker> workers;  // Parallel_thread_count() + 1 slots

  HeapVector<PointKey> implicit_keys;            // distinct, ascending
  HeapVector<uint32_t> point_map;                // union-find over point indices
  HeapVector<HeapVector<uint32_t>> edge_chains;  // points inside each edge, in order
  std::atomic<uint64_t> edge_anomalies{0};
  HeapVector<uint32_t> face_point_offsets, face_point_ids;
  HeapVector<uint32_t> segment_offsets;
  HeapVector<SegmentRecord> segment_records;
  HeapVector<uint32_t> cluster_parent, cluster_root;
  HeapVector<int32_t> cluster_index;
  HeapVector<ClusterResult> clusters;

 private:
  const double* point(uint32_t v) const;
  uint32_t key_index(PointKey key) const;
  void append_sources(ClusterResult& result, uint32_t triangle, int32_t sign) const;
  // One triangulate_cluster call's state and its steps.
  struct ClusterRun;
  void merge_backstop();

  brim_boolean::PerThread<HeapVector<std::pair<uint32_t, uint32_t>>>* sort_merges_ = nullptr;  // during sort_edges
  int32_t orient2d_on(uint32_t t, uint32_t p, uint32_t q, uint32_t r) const;
  int32_t orient3d(uint32_t p, uint32_t q, uint32_t r, uint32_t s) const;
  bool outside_edge(uint32_t x, uint32_t s, uint32_t p, uint32_t q, uint32_t r, uint32_t d) const;
  // X, Y: the folds' three vertex ids, wherever the caller holds them.
  bool wedge_separates(uint32_t x, const uint32_t* X, int m, const uint32_t* Y, int v) const;
  bool edge_separates(uint32_t proj, const uint32_t* X, int32_t ox, const uint32_t* Y) const;
  void classify_pair(uint32_t a, const uint32_t* A, uint32_t b, const uint32_t* B, PairWorker& w) const;
  // The pairs that no separation test settles; eq: classify_pair's corner matches.
  [[gnu::noinline]] void classify_general(uint32_t a, const uint32_t* A, uint32_t b, const uint32_t* B, uint32_t eq,
                                          PairWorker& w) const;
  void coplanar_pair(uint32_t a, uint32_t b, PairWorker& w) const;
  bool strictly_between(uint32_t e0, uint32_t e1, uint32_t v) const;
  void find_pairs(const HeapVector<uint64_t>& tasks, uint32_t slot, uint64_t lo, uint64_t hi);
  void find_overlaps();

  const PreparedMesh* mesh_;
  PointStore* store_;
  // Triangle boxes in the tree's order for the pair stage, one array per
  // bound (run_stride_ apart), so one triangle meets a run of neighbours in
  // the order with a few vector compares.
  UnsetVector<double> run_bounds_;
  uint64_t run_stride_ = 0;
  HeapVector<uint32_t> node_first_, node_count_;   // each box tree node's run of the order
  HeapVector<double> node_extent_;                 // sum of each node box's three extents
  UnsetVector<uint32_t> ordered_folds_;            // fold id and its three vertex ids in the tree's order, likewise
  ArrangementStats* stats_;
};

// Resets `stats` (a local one when null), builds the arrangement of `mesh`
// into `store`. False when the builder refuses the input; exceptions of any
// stage propagate with the builder's lists released.
bool build_arrangement(const PreparedMesh& mesh, PointStore& store, ArrangementStats* stats, PairProbe probe = nullptr);

// The run's view of the build: 1 built, -1 when the builder refused the
// input or any stage threw (a failed allocation on a pool thread included).
int32_t build_arrangement_checked(const PreparedMesh& mesh, PointStore& store, ArrangementStats* stats,
                                  PairProbe probe = nullptr);

}  // namespace gbx
