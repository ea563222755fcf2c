// Contact stages of the shrinkwrap: the target contact step that keeps a
// wrapped mesh a clearance (offset + tolerance) outside the target, pushing
// out points inside or too near it, edges that cut into target triangles
// and faces that target edges poke into; and the exact segment-triangle
// query it and the self contact share.
//
// The step works per connected component, components in parallel; every
// item remembers the positions it was last checked at and is skipped while
// it has not moved. A component's items and slots belong to it alone, so the
// worker count never changes the result.
#pragma once

#include <cstdint>

#include "fitting/shrinkwrap/shrinkwrap.h"
#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"
#include "spatial/bvh/bvh.h"

namespace brim {

// The closest points of segment a-b and triangle t0 t1 t2.
struct SegmentTriangleHit {
  float on_segment[3];
  float on_triangle[3];
  float distance2;
  float u;              // segment parameter of on_segment
  float barycentric[3];  // of on_triangle
};
SegmentTriangleHit Segment_triangle_closest(const float a[3], const float b[3], const float t0[3], const float t1[3],
                                            const float t2[3]);

// The working record of a contact refinement (the fields the target
// contact step reads and writes). Arrays are engine-heap owned.
struct ShrinkwrapContact {
  Geometry* mesh;             // changed in place; borrowed
  const Bvh* target_tree;     // borrowed
  Geometry* target;           // borrowed
  const ShrinkwrapOptions* options;
  EdgeTopology* topology;     // with neighbour lists; borrowed
  VectorArray rest;           // geodesic metric
  VectorArray contact_normal;  // per point, (0, 1, 0) at first
  VectorArray checked;        // per point: position at its last check (NaN at first)
  VectorArray edge_a, edge_b;  // per edge: end positions at its last check
  VectorArray corner_cache;   // three per triangle
  FloatArray signed_distance;  // per point, negative inside
  IntArray hint;              // per point: last closest primitive, -1
  IntArray triangles;         // three points per triangle
  IntArray edges;             // two per edge, lower first, sorted, unique
  IntArray partner;           // per point its band partner, or empty
  IntArray component;         // per point
  IntArray component_points, component_point_offsets;
  IntArray component_edges, component_edge_offsets;
  IntArray component_triangles, component_triangle_offsets;
  FloatArray component_diagonal;
  FloatArray component_result;
  uint8_t* pinned;            // per point, or null
  float epsilon;
  float offset;
  int32_t incremental;
};

// Zeroes the record. Null is ignored.
void ShrinkwrapContact_init(ShrinkwrapContact* c);
// Releases every array the record owns (not the borrowed mesh, target,
// tree or topology). Null is ignored.
void ShrinkwrapContact_free(ShrinkwrapContact* c);
// Sizes the per-point, per-edge and per-triangle caches to the mesh, the
// triangle and edge lists (triangles built from the mesh's faces, quads
// with both diagonals, when empty). 0 when memory ran out.
int32_t ShrinkwrapContact_prepare(ShrinkwrapContact* c);

// Labels the connected components (breadth first over the point
// neighbours, numbered by their lowest point) and groups points, edges and
// triangles by component. 0 when memory ran out.
int32_t Shrinkwrap_components(ShrinkwrapContact* c);

// Adds d to point p and to its band partner, when there is one.
void Shrinkwrap_move_point(ShrinkwrapContact* c, uint32_t p, Vec3 d);

// One target contact pass over every component: the largest correction
// applied.
float Shrinkwrap_contact_step(ShrinkwrapContact* c);
// The pass for one component.
float Shrinkwrap_contact_component(ShrinkwrapContact* c, uint32_t component);

}  // namespace brim
