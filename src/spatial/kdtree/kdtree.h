// A point index over a VectorArray and its four queries: nearest, k nearest,
// everything within a radius, and "is anything within a radius".
//
// The tree reorders an array of point indices, so a node is a run of that
// array, and keeps a copy of the coordinates in the same order (12 bytes a
// point) so that a leaf's points are read side by side. The copy is taken
// at build time, so the caller's VectorArray must still outlive the tree
// and stay unchanged while it is queried. A node splits at
// the mean of the axis whose coordinates vary most (at the median when none
// varies). The nodes come out the same whatever number of workers built them.
//
// Queries only read the tree, so any number may run at once; a rebuild or a
// free must wait for them. Distances are Euclidean in f32, and of two points
// at the same distance the lower index wins.
#pragma once

#include <cstdint>

#include "runtime/arrays/arrays.h"

namespace brim {

// 20 bytes. An inner node is followed by its left child; `link` skips the
// left subtree, so the right child is at this + link + 1. Its axis sits in
// the low two bits of tag. A leaf keeps its point count in tag under
// kKdLeafBit, its first position in both link and first, and split 0.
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

// The nodes in pre-order, owned by the tree (engine heap). A rebuild reuses
// the storage, which only ever grows.
struct KdNodeArray {
  KdNode* data;
  uint64_t count;
  uint64_t capacity;
};

// The user owns the record, often inside a larger one: KdTree_init before
// the first build, KdTree_free at the end. Positions are 32-bit, which
// limits a tree to 2^32 - 1 points.
struct KdTree {
  const VectorArray* points;  // borrowed
  uint32_t point_count;       // points indexed by the last build
  uint32_t leaf_size;         // the last build's, 0 taken as 1
  KdNodeArray nodes;
  PodArray work_permutation;  // u32, only while a build runs
  PodArray permutation;       // u32: tree position -> index in points
  float bounds_min[3];        // per-axis extent of all points (NaN ignored)
  float bounds_max[3];
  // f32: the points' coordinates copied in tree order, so that a node's
  // points lie side by side: axis a of position p at a * stride + p, with
  // stride = point_count + kKdOrderedPad (zeros), which lets a leaf be read
  // eight at a time past its end. Empty when the build did not make it;
  // the queries then read through the permutation.
  PodArray ordered;
};
constexpr uint32_t kKdOrderedPad = 8;

// Zeroes the record with its arrays empty (frees nothing).
void KdTree_init(KdTree* tree);
// Frees the nodes and permutations, after which the tree reads as empty;
// KdTree_init it again before reuse.
void KdTree_free(KdTree* tree);
// Replaces the tree by one over `points` (leaf size 0 counts as 1). There is
// no status: KdTree_is_empty tells a failure, which is no points, y or z
// shorter than x, or memory running out. A split has to leave
// leaf_size / 2 + 1 points on each side, so a leaf can exceed leaf_size.
// The engine's own users pass 16.
void KdTree_build(KdTree* tree, const VectorArray* points, uint32_t leaf_size);
// The build proper behind KdTree_build; same contract.
void KdTree_build_ex(KdTree* tree, const VectorArray* points, uint32_t leaf_size);
// 1 when there is nothing to query: a null tree, no points or nodes, or no
// points array.
int KdTree_is_empty(const KdTree* tree);
uint32_t KdTree_point_count(const KdTree* tree);

// ------------------------------------------------------------ queries
// A query starts by emptying its outputs without freeing them, so a result
// record is freed by its owner before it is passed in again. The outputs
// stay empty for an empty tree, a missing argument, an array of the wrong
// count or memory running out. An index names a point of the tree's
// VectorArray; -1 marks a place with no point.
//
// Minimum distances let a point of the set look past itself: with m >= 0 a
// point at d^2 < m^2 is no answer, although its subtree is still searched;
// m < 0 or NaN turns this off. min_distances has one value per query or one
// for all, and is off when absent, empty or without any value >= 0.

struct KdNeighbors {
  IntArray indices;
  FloatArray distances;
};
// Both arrays empty, nothing freed / both freed. Null is ignored.
void KdNeighbors_init(KdNeighbors* r);
void KdNeighbors_free(KdNeighbors* r);

// One row per query: query i owns positions offsets[i] up to offsets[i + 1]
// of indices (and of distances, when asked for).
struct KdRadiusResult {
  IntArray offsets;
  IntArray indices;
  FloatArray distances;
};
void KdRadiusResult_init(KdRadiusResult* r);
void KdRadiusResult_free(KdRadiusResult* r);

// For each of the n queries its nearest point: n indices, and n distances
// (+inf for no point) when wanted. Without distances the array still gets n
// zeros, written before the tree and min_distances are checked. A point at
// an infinite or NaN d^2 is never an answer.
void KdTree_nearest_each(const KdTree* tree, const VectorArray* queries, const FloatArray* min_distances,
                         int want_distances, KdNeighbors* out);

// Up to k neighbours of one point, closest first and the lower index first
// among equals; the tail is -1 (+inf) when fewer points qualify. Distances
// only when wanted; k = 0 fails. With k >= 2 a point at d^2 >= 1e30 never
// qualifies, while k = 1 is the nearest search and accepts it.
void KdTree_k_nearest(const KdTree* tree, const float point[3], uint32_t k, float min_distance, int want_distances,
                      KdNeighbors* out);

// KdTree_k_nearest for each query, as an n x k table with query i in row i;
// the distance table has the same shape when wanted and is empty otherwise.
// k = 1 gives what KdTree_nearest_each gives; k = 0 fails.
void KdTree_k_nearest_each(const KdTree* tree, const VectorArray* queries, uint32_t k, const FloatArray* min_distances,
                           int want_distances, KdNeighbors* out);

// For each query the points with d^2 <= r^2. radii is required and holds a
// single radius shared by every query, or one per query; a negative or NaN
// radius finds nothing. A row lists its hits in the order the walk met
// them, not sorted, and offsets has n + 1 entries, the first 0. More than
// 2^32 - 1 hits in all leaves offsets empty and writes nothing else.
void KdTree_radius_each(const KdTree* tree, const VectorArray* queries, const FloatArray* radii, int want_distances,
                        KdRadiusResult* out);

// 1 as soon as one point has d^2 <= radius^2; 0 when none has, when the
// tree is empty, and for a negative or NaN radius.
int KdTree_any_within(const KdTree* tree, const float point[3], float radius);

}  // namespace brim
