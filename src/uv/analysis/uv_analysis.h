// Analysis of the working mesh shared by the UV stages: per-corner angle,
// edge length and neighbour face tables, face components across non-seam
// edges ("parts") and feature edges found from sharp-edge chains.
#pragma once

#include <cstdint>

#include "uv/mesh/uv_mesh.h"

namespace brim {

// Edge classes of the charting stages: smooth, feature edge, seam or border.
inline constexpr uint8_t kUvEdgeSmooth = 0;
inline constexpr uint8_t kUvEdgeFeature = 1;
inline constexpr uint8_t kUvEdgeSeam = 2;

// Fills corner_angle, edge_length and edge_face (already allocated) for
// the corners of faces [lo, hi).
void UvMesh_corner_geometry_range(UvMesh* mesh, uint64_t lo, uint64_t hi);
// Interior angle of corner c of the face with corners [first, end), from
// the positions.
double UvMesh_corner_angle(const UvMesh* mesh, uint32_t c, uint32_t first, uint32_t end);
// 3D length of the edge from corner c to its successor: the table when
// present, else the positions.
double UvMesh_edge_length(const UvMesh* mesh, uint32_t c);

// Face components across edges whose two corners are both unflagged:
// writes face_chart (ids dense, in order of each component's lowest face;
// face_link is the scratch) and returns the component count. Independent of
// the worker count.
uint32_t UvMesh_components(UvMesh* mesh);
// Faces grouped by id: offsets (count + 1) and faces ascending within each
// id. Always 1.
int UvMesh_component_lists(const uint32_t* face_ids, uint32_t face_count, uint32_t count, uint32_t* offsets,
                           uint32_t* faces);

// Marks class 1 on both corners of every sharp smooth edge (normals' dot
// below cos_threshold) whose chain of sharp edges is at least
// min(0.1 sqrt(A), 6 m) long, A and m the area and mean edge length of the
// edge's component. 0 when memory runs out.
[[nodiscard]] int UvSeams_feature_edges(const UvMesh* mesh, uint8_t* edge_class, double cos_threshold,
                                        const uint32_t* component, const double* component_area,
                                        const double* component_mean_edge);

}  // namespace brim
