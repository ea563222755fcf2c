// Contact stages of the shrinkwrap: the target contact step that keeps a
// wrapped mesh a clearance (offset + tolerance) outside the target, pushing
// out points inside or too near it, edges that cut into target triangles
// and faces that target edges poke into; and the exact segment-triangle
// query it and the self contact share.
//
// The refinement around it treats the mesh as a thin shell: parts closer
// to each other than the thickness (and not near along the surface) are
// pushed apart, the push spread over a geodesic envelope; in wrap mode the
// mesh can first be tightened like shrinking cloth, and meshes of quad
// straps are handled as bands (centre lines wrapped and detangled as closed
// curves, every rung moved as one piece).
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

// The deepest self contact of one edge in a detection pass: the points that
// move, their shares and the depth (count 0: none).
struct ShrinkwrapEdgeContact {
  uint32_t point[3];
  float weight[3];
  float depth;
  int32_t count;
};

struct ShrinkwrapGeodesicEntry {
  uint32_t point;
  float distance;
};

// The working record of a contact refinement. Arrays are engine-heap owned.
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
  // Self contact: how far each point was pushed out along its contact
  // normal, and the working values of one envelope pass.
  FloatArray envelope, demand, new_envelope;
  IntArray exclusion_offsets, exclusion;  // per point, sorted: points never in contact with it
  Bvh own_tree;                           // over `triangles` on the mesh positions
  ShrinkwrapEdgeContact* edge_contacts;   // one per edge
  // Geodesic scratch, reused by every spread.
  float* geodesic_distance;
  uint32_t* geodesic_stamp;
  uint32_t stamp;
  ShrinkwrapGeodesicEntry* heap;
  uint32_t heap_size, heap_capacity;
  float thickness;
  float envelope_radius;
  VectorArray* output[2];  // optional: rest positions, tightened positions
};

// Caches carried from one refinement into the next.
struct ShrinkwrapContactCache {
  VectorArray contact_normal, checked, edge_a, edge_b, corner_cache;
  FloatArray signed_distance;
  IntArray hint;
};
void ShrinkwrapContactCache_init(ShrinkwrapContactCache* cache);
void ShrinkwrapContactCache_free(ShrinkwrapContactCache* cache);

// The contact refinement after a placement: target contact, then in mode 3
// the tightening (first_call set) and, with self_contact, the self contact
// (bands through the curve detangle). Nothing unless self_contact is set or
// mode is 3 with tighten > 0. tree replaces the target's own when given;
// output and cache are optional. Returns 0 when an allocation failed (the
// mesh keeps what was done), else 1.
int32_t Shrinkwrap_refine(Geometry* mesh, Geometry* target, const ShrinkwrapOptions* options, int32_t first_call,
                          const Bvh* tree, VectorArray* const output[2], ShrinkwrapContactCache* cache);

// Dijkstra over the point neighbours on the rest positions from source,
// within radius. With list, appends the points in order of distance (at
// most limit when limit > 0); without, raises new_envelope by amount times
// a smooth falloff. 0 when memory ran out.
int32_t Shrinkwrap_geodesic_spread(ShrinkwrapContact* c, uint32_t source, float amount, float radius, IntArray* list,
                                   uint32_t limit);

// The tightening of mode 3 (bands as curves, other meshes by relaxation).
// 0 when memory ran out.
int32_t Shrinkwrap_tighten(ShrinkwrapContact* c);
// Self contact of band meshes through the curve detangle; 0 when the mesh
// has no band partners or bands, or memory ran out (*no_memory tells).
int32_t Shrinkwrap_band_detangle(ShrinkwrapContact* c, int32_t* no_memory = nullptr);

// The band work record of the tightening.
struct ShrinkwrapBandWork {
  MeshBands bands;  // owner: the ShrinkwrapContact
  VectorArray scratch;
  FloatArray step;
  IntArray list_offsets, list;
  float s1, s2;
};
// Sum over the bands of the distances between consecutive rung midpoints.
float Shrinkwrap_band_length(const ShrinkwrapBandWork* w);
// The point at arc length x along a band's closed midpoint loop: first is
// its first walk entry, count its rungs, lengths its count + 1 cumulative
// lengths.
Vec3 Band_sample_closed(const ShrinkwrapBandWork* w, uint32_t first, uint32_t count, const float* lengths, float x);
// Wraps the band centre lines onto the target and re-centres the unpinned
// rungs on them. 0 when the curves could not be built.
int32_t Shrinkwrap_band_wrap_curves(ShrinkwrapBandWork* w);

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
