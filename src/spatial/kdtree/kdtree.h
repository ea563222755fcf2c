// The k-d tree over a point set held in a VectorArray, and its nearest,
// k-nearest, radius and any-within queries.
//
// The tree borrows the caller's points (it never copies them) and keeps a
// permutation of point indices; every node covers a contiguous range of that
// permutation. Inner nodes split on the axis of largest variance at the mean,
// or at the median when every variance vanishes. Small sets build on the
// calling thread, large ones level by level on the pool; either way the
// result does not depend on the number of workers.
//
// A built tree is read-only to the queries: any number of threads may query
// it at once, but it must not be rebuilt or freed while a query runs, and the
// points must stay alive and unchanged from the build to the last query.
// Query distances are Euclidean in f32; ties between equally distant points
// go to the smaller point index.
#pragma once

#include <cstdint>

#include "runtime/arrays/arrays.h"

namespace brim {

// Five 32-bit words. Inner node: split coordinate, number of nodes in the
// left subtree (the right child is at this + link + 1), axis in the two low
// bits of tag, point count, first permutation position. Leaf: split 0, link
// = first, tag = count | kKdLeafBit.
struct KdNode {
  float split;
  uint32_t link;
  uint32_t tag;
  uint32_t count;
  uint32_t first;
};
constexpr uint32_t kKdLeafBit = 0x80000000u;

inline bool KdNode_is_leaf(const KdNode& n) { return (n.tag & kKdLeafBit) != 0; }
inline uint32_t KdNode_axis(const KdNode& n) { return n.tag & 3u; }

// Pre-order node storage; capacity grows by doubling from 64 and survives
// rebuilds. Owned by the tree, storage from the engine heap.
struct KdNodeArray {
  KdNode* data;
  uint64_t count;
  uint64_t capacity;
};

// Owned by its user (usually embedded in a larger record); create with
// KdTree_init, release with KdTree_free. Fewer than 2^32 points.
struct KdTree {
  const VectorArray* points;  // borrowed
  uint32_t point_count;       // length of points at build time
  uint32_t leaf_size;         // of the last build, at least 1
  KdNodeArray nodes;
  PodArray work_permutation;  // u32, only while a build runs
  PodArray permutation;       // u32: tree position -> index in points
  float bounds_min[3];        // per-axis extent of all points (NaN ignored)
  float bounds_max[3];
};

// Zeroes the record with its arrays empty (frees nothing).
void KdTree_init(KdTree* tree);
// Releases nodes and both permutations; the tree then reads as empty. Call
// KdTree_init before reusing the record.
void KdTree_free(KdTree* tree);
// (Re)builds over points with the given leaf size (0 means 1). Success is
// read with KdTree_is_empty: an empty set, a malformed VectorArray (shorter
// y or z) or an allocation failure leaves the tree empty. Leaves may hold
// more than leaf_size points: a split is taken only when each side keeps at
// least leaf_size / 2 + 1 points. Engine users build with leaf size 16.
void KdTree_build(KdTree* tree, const VectorArray* points, uint32_t leaf_size);
// The build proper behind KdTree_build; same contract.
void KdTree_build_ex(KdTree* tree, const VectorArray* points, uint32_t leaf_size);
// 1 when the tree is null, holds no points or nodes, or has no points array.
int KdTree_is_empty(const KdTree* tree);
uint32_t KdTree_point_count(const KdTree* tree);

// ------------------------------------------------------------ queries
// Every query first sets its output arrays empty without freeing them (the
// user frees a result record before passing it again) and leaves them so
// when the tree is empty, a required argument is null or a count is wrong.
// Result indices are indices into the tree's points, -1 where there is none.
//
// A minimum distance m >= 0 skips every point with d^2 < m^2 (it never
// prunes a subtree); a negative or NaN m means none. A min_distances array
// with n values gives one per query, with one value serves all queries, and
// is off when null, empty, or when every value is negative.

struct KdNeighbors {
  IntArray indices;
  FloatArray distances;
};
// Both arrays empty, nothing freed / both freed. Null is ignored.
void KdNeighbors_init(KdNeighbors* r);
void KdNeighbors_free(KdNeighbors* r);

// Compressed rows: query i's hits are indices[offsets[i] .. offsets[i + 1])
// with their distances at the same positions.
struct KdRadiusResult {
  IntArray offsets;
  IntArray indices;
  FloatArray distances;
};
void KdRadiusResult_init(KdRadiusResult* r);
void KdRadiusResult_free(KdRadiusResult* r);

// Nearest point of each query (n = queries' length; min_distances holds 0,
// 1 or n values). indices: n entries; distances: n distances (+inf where no
// point was found) when wanted, else n zeros; the zeros are written even
// when the tree turns out empty or min_distances has a wrong count. A point
// with d^2 = inf or NaN is never found.
void KdTree_nearest_each(const KdTree* tree, const VectorArray* queries, const FloatArray* min_distances,
                         int want_distances, KdNeighbors* out);

// The k nearest points of one point, by increasing distance, equal distances
// by increasing index, padded to k with -1 (and +inf). Distances (k of them)
// only when wanted. k = 0 fails. For k >= 2 points with d^2 >= 1e30 never
// qualify; k = 1 runs the nearest search (which accepts them).
void KdTree_k_nearest(const KdTree* tree, const float point[3], uint32_t k, float min_distance, int want_distances,
                      KdNeighbors* out);

// k nearest points of each query: n x k indices, row i for query i, padded
// with -1; distances the same shape padded with +inf when wanted, empty
// otherwise. k = 1 is exactly KdTree_nearest_each; k = 0 fails.
void KdTree_k_nearest_each(const KdTree* tree, const VectorArray* queries, uint32_t k, const FloatArray* min_distances,
                           int want_distances, KdNeighbors* out);

// Every point with d^2 <= r^2 of each query, r from radii (1 value for all
// queries or n values, required); a negative or NaN radius gives no hits.
// Hits of a query come in traversal order, not by distance. offsets: n + 1
// entries from 0; distances only when wanted. When the total would exceed
// 2^32 - 1 hits, offsets is emptied and nothing else is written.
void KdTree_radius_each(const KdTree* tree, const VectorArray* queries, const FloatArray* radii, int want_distances,
                        KdRadiusResult* out);

// 1 when some point lies within radius of the point (d^2 <= radius^2);
// 0 otherwise, for an empty tree, and for a negative or NaN radius.
int KdTree_any_within(const KdTree* tree, const float point[3], float radius);

}  // namespace brim
