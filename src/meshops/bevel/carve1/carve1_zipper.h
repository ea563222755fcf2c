// The border zipper: the rail points and work buffers of a zip, and the
// cheapest strip of faces between two rails.
#pragma once

#include <cstdint>

#include "meshops/bevel/carve1/carve1_border.h"

namespace brim {

// One point of a rail or loop of a border region. A new face over the
// boundary edge X -> Y (loop direction) takes X's lead and Y's trail.
struct RailPoint {
  uint32_t point;
  CarveCorner lead;   // corner on the boundary edge leaving the point
  CarveCorner trail;  // corner on the boundary edge arriving at it
  Vec3d position;
  Vec3d normal;  // of the lead corner's face
  double plane_u, plane_v;
};

// Buffers and counters of one zip stage, zero-filled by its user; arrays
// grow from 64 by doubling and are freed by ZipWork_free.
// A planar edge's coordinate differences, squared length and length.
struct ZipEdge {
  double du, dv, l2, len;
};

struct ZipWork {
  RailPoint* rail_a;
  RailPoint* rail_b;
  RailPoint* loop;
  uint32_t rail_a_capacity, rail_b_capacity, loop_capacity;
  double* param_a;
  double* param_b;
  uint32_t param_a_capacity, param_b_capacity;
  uint32_t* band_lo;
  uint32_t* band_hi;
  uint64_t* row_start;
  uint32_t band_lo_capacity, band_hi_capacity, row_start_capacity;
  double* cell_cost;
  uint8_t* cell_choice;
  uint64_t cell_capacity;
  uint8_t* path;
  uint32_t path_capacity;
  ZipEdge* edges;  // planar rails: rail B's edges and two rows of cross edges
  uint32_t edge_capacity;
  uint64_t cells, zippers;
  uint64_t loop_fills, loop_fill_points;
  double zip_ms, dp_ms;
  int32_t timing;
  uint64_t snapped;
};
void ZipWork_free(ZipWork* work);

// The zipper's two size limits: rails of at most full_table cells use the
// whole table, and a table of more than max_cells cells is refused. Tests
// lower them; null puts the defaults back. Returns the limits before.
struct CarveZipLimits {
  uint64_t full_table;
  uint64_t max_cells;
};
inline constexpr CarveZipLimits kCarveZipLimits = {4000000, 40000000};
CarveZipLimits CarveBorder_set_zip_limits_for_test(const CarveZipLimits* limits);

// Fills the strip between rail A (carve side) and rail B (both from the same
// start to the same end) with the cheapest monotone chain of triangles and
// quads, fans merged while flat and convex; faces go to the border's output.
// 0 before writing on a zero-length rail, an oversized table or no path.
int32_t CarveBorder_zipper(CarveBorder* border, ZipWork* work, RailPoint* rail_a, uint32_t n_a, RailPoint* rail_b,
                           uint32_t n_b, uint32_t source_face, double weight);
// Cost of a cell of k (3 or 4) points whose cross edge is a_end - b_end; -1 invalid.
double CarveBorder_cell_cost(const RailPoint* const* points, uint32_t k, const RailPoint* a_end,
                             const RailPoint* b_end, double weight, int32_t planar);
// The distinct points' 2D coordinates and indices; their count (0 when no
// plane can be found; no coordinates for 2 or fewer).
uint32_t CarveBorder_project(const RailPoint* const* points, uint32_t k, double* u, double* v, uint32_t* index,
                             int32_t planar);
// Smallest corner sine of a counter-clockwise 2D polygon, or -1 (flat,
// clockwise, a zero edge, or a corner not above 1e-6 / -1e-7 lenient).
double CarveBorder_convexity(const double* u, const double* v, uint32_t k, int32_t lenient, uint32_t* strong_out);
// Whether the polygon may be written as one face (within 8 degrees, convex).
int32_t CarveBorder_is_flat_convex(const RailPoint* const* points, uint32_t k);
// Writes points as a face: trail for the last (and, in a fan of rail A
// steps, kind 1, the second to last), lead for the others.
int32_t CarveBorder_emit_points(CarveBorder* border, const RailPoint* const* points, uint32_t k, int32_t fan_kind,
                                uint32_t source_face);

}  // namespace brim
