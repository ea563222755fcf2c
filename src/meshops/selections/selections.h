// Selections: element lists of a mesh and the operations that make, grow,
// shrink and filter them. A selection is never stored in the mesh; it is
// an IntArray of element indices (three filters give a BitArray instead)
// that the caller keeps and passes back.
//
// Domains: points, edges (numbered by the mesh's EdgeTopology), faces,
// shells (the shell cache's order) and corners. Inputs: an entry at or past
// its domain's count is ignored. Mask-built results are ascending without
// repeats; the exceptions say so.
//
// Every routine takes the mesh as read-only but may build and install its
// edge topology and shell cache. Results are fresh engine-heap records for
// the caller; a failed allocation gives an empty result, and nothing here
// depends on the worker count.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// ------------------------------------------------------------ masks

// Indices of the non-zero bytes of mask[0, n), ascending. Large masks are
// counted and written chunk by chunk on the pool. Empty for null or n = 0.
IntArray MeshOps_mask_indices(const uint8_t* mask, uint64_t n);

// ------------------------------------------------------------ element lists

// Domain codes of the complement and of the domain count.
inline constexpr int32_t kSelectPoints = 0;
inline constexpr int32_t kSelectEdges = 1;
inline constexpr int32_t kSelectFaces = 2;
inline constexpr int32_t kSelectShells = 3;
inline constexpr int32_t kSelectCorners = 4;

// Element count of a domain: points, topology edges (0 when no topology can
// be had), faces, shells (cache made current), corners. 0 for null or any
// other code.
uint64_t MeshOps_selection_domain_count(Geometry* g, int32_t domain);

// 0 .. n - 1 for the domain's count.
IntArray MeshOps_all_vertices(Geometry* g);
IntArray MeshOps_all_edges(Geometry* g);
IntArray MeshOps_all_faces(Geometry* g);
IntArray MeshOps_all_uvs(Geometry* g);
// Colour elements: the corners when the colour channel (while has_colors)
// is corner-sized and not also point-sized, else the points.
IntArray MeshOps_all_colors(Geometry* g);

// Edges with exactly one face. Reads the cached topology when current,
// otherwise builds a private one that is not installed.
IntArray MeshOps_boundary_edges(Geometry* g);
// Faces of boundary edges / endpoints of boundary edges, each once.
IntArray MeshOps_boundary_faces(Geometry* g);
IntArray MeshOps_boundary_vertices(Geometry* g);
// Every element of the domain (code clamped by the caller) not in the list.
IntArray MeshOps_invert_selection(Geometry* g, int32_t domain, const IntArray* list);

// ------------------------------------------------------------ growth

// The seeds plus everything reached within `rings` steps: faces across
// shared edges, points along edges, edges through shared endpoints.
// rings <= 0 gives the tidied seed. Empty without a topology. Face and
// point growth keep what was selected when a frontier cannot grow.
IntArray MeshOps_expand_faces(Geometry* g, const IntArray* list, int32_t rings);
IntArray MeshOps_expand_vertices(Geometry* g, const IntArray* list, int32_t rings);
IntArray MeshOps_expand_edges(Geometry* g, const IntArray* list, int32_t rings);
// Edge growth on a given topology. A ring whose frontier reaches 1/32 of
// the edges runs as flat parallel sweeps over point and edge masks; the
// list-driven path gives the same edges.
IntArray MeshOps_expand_edge_rings(const EdgeTopology* t, const IntArray* list, int32_t rings);
// The listed edges that survive `steps` erosions; one step drops every
// edge with an unselected edge at one of its endpoints, judged against the
// selection as the step found it.
IntArray MeshOps_shrink_edges(Geometry* g, const IntArray* list, int32_t steps);

// ------------------------------------------------------------ filters
// Ranges come as (a, b) in either order and test lo <= v <= hi; a NaN
// value never passes. Axis codes: 0 x, 1 y, anything else z.
//
// The angle, area and axis face filters take an optional face list: null
// tests every face; a list shorter than a quarter of the faces is tested
// entry by entry in its order (repeats reported again); a longer one is
// made a mask and tested ascending.

// Faces whose unit normal is lo..hi degrees from +Y (a degenerate face
// reads 90).
IntArray MeshOps_filter_faces_angle(Geometry* g, float a, float b, const IntArray* faces);
IntArray MeshOps_filter_faces_area(Geometry* g, float a, float b, const IntArray* faces);
IntArray MeshOps_filter_faces_axis(Geometry* g, float a, float b, int32_t axis, const IntArray* faces);
// Faces by the unit normal's component on the axis (or its magnitude).
IntArray MeshOps_filter_faces_facing(Geometry* g, int32_t axis, int32_t absolute, float a, float b);
// Faces by centre coordinate, optionally mapped to 0..1 over all faces
// (all 0 when the faces share one height).
IntArray MeshOps_filter_faces_height(Geometry* g, int32_t axis, int32_t normalize, float a, float b);
// Faces max(first, 0) .. max(last, that).
IntArray MeshOps_filter_faces_index(Geometry* g, int32_t first, int32_t last);
// Faces of max(min, 3) .. max(max, that) corners.
IntArray MeshOps_filter_faces_valence(Geometry* g, int32_t min, int32_t max);
IntArray MeshOps_filter_vertices_axis(Geometry* g, float a, float b, int32_t axis);
// Points with max(min, 0) .. max(max, that) edges; empty without topology.
IntArray MeshOps_filter_vertices_valence(Geometry* g, int32_t min, int32_t max);
// Edges of length lo..hi.
IntArray MeshOps_filter_edges_length(Geometry* g, float a, float b);
// Edges leaving some corner whose flag, read signed, is at least
// max(threshold, 0); threshold 0 gives every edge of a face.
IntArray MeshOps_filter_sharp_edges(Geometry* g, int32_t threshold);
// Colour entries (per point or per corner as held) by Rec. 709 luminance.
IntArray MeshOps_filter_colors_luminance(Geometry* g, float a, float b);

// Comparison codes of the bit filters, value against argument: 0 ==, 1 !=,
// 2 >, 3 <, 4 >=, 5 <= (only 1 holds for a NaN value).
bool MeshOps_compare(float value, int32_t op, float argument);

// One bit per element of the domain (0 faces, 1 edges, 2 points). Empty
// when there is no topology or memory runs out.
// Angle: faces against +Y; edges between their first two faces' normals
// (180 for one face, 0 for none); the point domain is always empty.
BitArray MeshOps_filter_angle(Geometry* g, int32_t domain, float angle, int32_t op);
// Boundary edges, their faces, their endpoints.
BitArray MeshOps_filter_boundary(Geometry* g, int32_t domain);
// Edges at a point, faces at an edge, or distinct edge-neighbour faces of
// a face (counting stops at 64).
BitArray MeshOps_filter_neighbor_count(Geometry* g, int32_t domain, int32_t count, int32_t op);

// ------------------------------------------------------------ shells
// Results list the faces of the chosen shells, shell by shell in cache
// order, each shell's faces as the cache keeps them (the area filter is
// face-ordered instead). Empty for a mesh without faces.

// Faces whose shell area is in [max(lo, 0), hi], in the list's order with
// repeats, or ascending over all faces without a (non-empty) list.
IntArray MeshOps_filter_shells_area(Geometry* g, float a, float b, const IntArray* faces);
// Shells whose area over the largest shell's is in [lo, hi].
IntArray MeshOps_filter_shells_area_ratio(Geometry* g, float a, float b);
IntArray MeshOps_filter_shells_closed(Geometry* g);
IntArray MeshOps_filter_shells_open(Geometry* g);
// Shells of max(min, 1) .. max(max, that) faces.
IntArray MeshOps_filter_shells_face_count(Geometry* g, int32_t min, int32_t max);
// Shells max(first, 0) .. max(last, that).
IntArray MeshOps_filter_shells_index(Geometry* g, int32_t first, int32_t last);

// 1 when no listed face has an edge with exactly one face (an empty list
// included); 0 for null.
int MeshOps_faces_closed(Geometry* g, const IntArray* faces);

// ------------------------------------------------------------ helpers

// The distinct points of the listed faces, ascending; faces out of range
// and corners on missing points add nothing.
IntArray MeshOps_face_points(const Geometry* g, const IntArray* faces);

}  // namespace brim
