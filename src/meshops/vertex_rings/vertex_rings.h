// Vertex rings: for every point, the points it shares a face edge with, as
// one compressed list (u32 offsets, point count + 1 entries, and u32 items).
//
// Two builders stand behind it. The direct one walks each point's corners
// (through the point-to-corner lists, which it can hand on to a caller that
// needs them next); the topology one copies the point neighbour lists of the
// mesh's edge topology. The direct one orders a ring by the first corner
// that leaves along each edge, bucketed by the edge hash on large meshes,
// which is how the topology numbers its edges: on well-formed meshes both
// give the same rings item for item.
//
// Both arrays come from the engine heap (Heap_free); the items array always
// has room for at least one entry, so it is never null on success. A byte
// mask, when given, limits the work to the marked points: the others get
// empty rings. The mesh is only read, apart from its cached topology and
// summaries, which the topology builder may install.
#pragma once

#include <cstdint>

#include "geometry/frame/meshops_frame.h"
#include "geometry/record/geometry.h"

namespace brim {

// Rings of every point. Uses the topology builder when the mesh's cached
// topology is current or BRIM_VERTEX_RINGS_ADJACENCY is set (checked on each
// call); otherwise the direct builder, falling back to the topology one when
// it fails (a corner on a missing point, broken face offsets). When the
// direct builder ran and `adjacency` is given, *adjacency receives its
// point-to-corner lists (free with MeshOps_vertex_corners_free); otherwise
// *adjacency is null. 1 on success; 0, all outputs null, for a null mesh or
// output, a mesh without points, or when no builder succeeds.
[[nodiscard]] int MeshOps_vertex_rings(Geometry* g, const uint8_t* mask, uint32_t** offsets, uint32_t** items,
                                       VertexCorners** adjacency);

// The direct builder. Each corner of a point offers the points of its two
// neighbouring corners in the face; a point offered twice keeps its smaller
// key (the offering corner's id), and the ring is ordered by key. Meshes of
// 65,536 corners or more put the edge's hash bucket into the key's upper
// half, as the topology's large-mesh build orders its edges. A face listing
// the point twice in a row makes the point its own neighbour, listed twice.
// 0 with outputs null when the mesh has no faces, a corner names a missing
// point, offsets are broken, the total does not fit in 32 bits, or memory
// runs out.
[[nodiscard]] int MeshOps_vertex_rings_direct(const Geometry* g, const uint8_t* mask, uint32_t** offsets,
                                              uint32_t** items, VertexCorners** adjacency);

// The topology builder: copies of the edge topology's point neighbour lists
// (built and installed on the mesh when missing). A point whose list is
// missing or broken gets an empty ring. 0 with outputs null when no topology
// or neighbour lists can be had, the total does not fit, or memory runs out.
[[nodiscard]] int MeshOps_vertex_rings_topology(Geometry* g, const uint8_t* mask, uint32_t** offsets,
                                                uint32_t** items);

}  // namespace brim
