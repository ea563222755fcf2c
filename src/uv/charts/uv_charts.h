// Small shared tools on charts of the working mesh: the distortion check
// of a layout, the tangent frame of a normal, boundary self-crossing in UV,
// a 2D segment crossing sweep, per-chart UV statistics, the sliver test and
// the comparators of the UV sorts.
#pragma once

#include <cstdint>

#include "uv/mesh/uv_mesh.h"

namespace brim {

// 1 when every triangle of the listed faces maps to UV with a positive
// Jacobian whose singular values differ by at most a factor of 3 (1 for no
// faces); degenerate 3D triangles are skipped.
int UvChart_check_distortion(const UvMesh* mesh, const uint32_t* faces, uint32_t count);

// Unit tangent and bitangent completing the unit normal n.
void Uv_plane_basis(const double n[3], double t[3], double b[3]);

// A 2D segment of UvSegments_any_crossing; segments sharing an end id are
// never tested against each other.
struct UvSegment2 {
  double x0, y0, x1, y1;
  double min_x, max_x;
  uint32_t id0, id1;
};

// Whether the chart's UV boundary stays free of self-crossings. A corner of
// the listed faces is on the boundary when its edge has no twin, is a seam
// on either side, or leads into another chart; its UV vertex is
// vertex_number[corner_root[corner]] and its UV is
// uv[2 * vertex], uv[2 * vertex + 1]. 1 when no two boundary segments
// cross; 0 when two do (their four end positions, 2 x vertex numbers, go to
// `crossing` when given) or when there is no boundary edge at all.
int UvChart_boundary_overlaps(const UvMesh* mesh, const uint32_t* faces, uint32_t count, const uint32_t* corner_root,
                              const uint32_t* vertex_number, const double* uv, uint32_t vertex_count,
                              uint32_t crossing[4]);

// Sorts the segments by min_x and returns 1 at the first pair that crosses
// properly (each strictly across the other), else 0.
int UvSegments_any_crossing(UvSegment2* segments, uint32_t count);

// Per-chart UV statistics over face_chart.
struct UvChartStats {
  double area;         // 3D area of faces with positive UV and 3D area
  double log_sum;      // sum of a ln(r), r = UV area / a
  double log_squares;  // sum of a ln(r)^2
  double uv_area;
  double min_u, min_v, max_u, max_v;  // over every corner of the chart
};
void UvMesh_chart_stats(const UvMesh* mesh, UvChartStats* stats, uint32_t chart_count);

// 1 when 4 sqrt(3) area <= 0.05 x the sum of the face's squared edge lengths.
int UvMesh_face_is_sliver(const UvMesh* mesh, uint32_t face);

// Comparators of the UV sorts: -1, 0 or 1 for ascending order.
int Uv_compare_f64(const void* a, const void* b);  // unordered values compare equal
int Uv_compare_i32(const void* a, const void* b);
int Uv_compare_u32_pair(const void* a, const void* b);
int Uv_compare_u32_triple(const void* a, const void* b);
// Records {u32 id; f64 key}: the key, then the id.
struct UvKeyed {
  uint32_t id;
  double key;
};
int Uv_compare_f64_u32(const void* a, const void* b);
int Uv_compare_min_x(const void* a, const void* b);  // UvSegment2 by min_x

}  // namespace brim
