// Closest locations on a curve set for many query points, and the convex
// outline of a point cloud as one curve.
//
// Many queries against many segments go through a segment tree flattened
// into 32-byte nodes and run in parallel; small cases scan every segment.
// Both give the same answer bit for bit: the nearest segment, and among
// equally near ones the first in curve and segment order.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"
#include "spatial/bvh/bvh.h"

namespace brim {

// One entry per query.
struct CurveProjection {
  FloatArray parameters;  // arc length along all curves (or its fraction of the total)
  FloatArray distances;   // +inf when no segment was found
  VectorArray closest_points;
  IntArray curve_indices;
};

// One node of the flattened tree. Inner (count 0): the first child follows
// it, link is the second child. Leaf: count primitives from slot link of
// the tree's primitive order.
struct CurveSegmentNode {
  float min[3];
  uint32_t link;
  float max[3];
  uint32_t count;
};
static_assert(sizeof(CurveSegmentNode) == 32, "one node per half cache line");

// The search structure of one projection call. Borrows the set's positions
// and the tree's arrays; owns the tree and the node array.
struct CurveSegmentIndex {
  Bvh tree;
  const float* x;
  const float* y;
  const float* z;
  const int32_t* starts;
  const int32_t* ends;
  const int32_t* curves;
  const int32_t* order;
  uint32_t segment_count;
  float max_coordinate;
  CurveSegmentNode* nodes;
  uint32_t node_count;
};

// Best segment of a query: squared distance, fraction along it, segment
// index (kCurveSegmentNone when none).
inline constexpr uint32_t kCurveSegmentNone = 0xffffffffu;
struct CurveSegmentHit {
  float distance2;
  float u;
  uint32_t segment;
};

void CurveProjection_init(CurveProjection* p);
void CurveProjection_free(CurveProjection* p);

// Closest location on c for every query (sizes out to the query count).
// Builds c's arc-length cache before the parallel loop.
int Curves_project_points(Curves* c, const VectorArray* queries, int normalized, CurveProjection* out);

// 1 with a usable or an empty index (no segments), 0 on failure.
int CurveSegmentIndex_build(CurveSegmentIndex* x, const Curves* c);
// Lays the tree out as nodes; 0 (no nodes) for an empty tree, a leaf
// without primitives, no memory or a walk deeper than the stack.
int CurveSegmentIndex_flatten(CurveSegmentIndex* x);
void CurveSegmentIndex_free(CurveSegmentIndex* x);
// The nearest kept segment to q (lowest index among ties); hint, a segment
// or kCurveSegmentNone, only narrows the search.
CurveSegmentHit CurveSegmentIndex_closest(const CurveSegmentIndex* x, const float q[3], uint32_t hint);

// out = the convex outline of the points seen along one axis (plane 0 drops
// x, 1 drops y, others z), counter-clockwise from the smallest coordinate,
// at the mean of the dropped coordinate: one closed curve, or an open one
// of one or two points.
int Curves_point_convex(const VectorArray* points, int32_t plane, Curves* out);

}  // namespace brim
