// A curve drawn on a mesh's surface: from a seed snapped onto the surface,
// a walk across the triangles that keeps its direction in each triangle's
// plane (a straightest path), recording a point every step; or a straight
// line whose samples are each dropped onto the surface.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"
#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"
#include "spatial/bvh/bvh.h"

namespace brim {

// No neighbour across an edge.
inline constexpr uint32_t kTraceNoNeighbour = 0xffffffffu;

struct TraceOptions {
  float seed[3];
  float direction[3];
  int32_t mode;             // 2: project a line; 1: walk, sliding along a border at the end; else walk to a border
  float length;             // nothing is traced unless above 0
  float step;               // <= 0: length / 64 (0.01 when that is not above 0)
  float max_seed_distance;  // <= 0: unlimited
  float offset;             // recorded points move this far along the triangle normal
  int32_t include_start;    // non-zero: the start point is recorded first
  int32_t max_steps;        // <= 0: from length and step
};

// Clears out, then traces as the options say into at most one open curve;
// a trace of fewer than 2 points, a seed out of reach, a direction along
// the start triangle's normal or a mesh without triangles give an empty set,
// and so does one whose points would pass kCurvesMaxPoints.
void Curves_trace_on_geometry(Geometry* mesh, const TraceOptions* options, Curves* out);

// For every triangle t and corner k the triangle across the edge opposite
// k ((c1, c2), (c2, c0), (c0, c1)), or kTraceNoNeighbour. Edges are matched
// as unordered point pairs; where three or more triangles share an edge,
// each later one pairs with the first, which keeps the last of them. 0 (out
// empty) for no triangle, more than 0xffffffff of them or no memory.
int Triangle_neighbours(const IntArray* corners, IntArray* out);

// (B - A) x (C - A) of triangle t made unit; (0, 1, 0) when its squared
// length is at most 1e-20, zero when below 1e-12.
Vec3 Triangle_unit_normal(const Bvh* tree, uint32_t t);

// v - (v . n) n made unit, or zero when its squared length is below 1e-12.
Vec3 Vec3_project_to_plane(Vec3 v, Vec3 n);

// Where the segment from p along d for length D leaves triangle t: the
// first corner whose weight falls to 1e-5, the fraction of D there
// (clamped to [0, 1]) and the edge opposite that corner. found 0 when the
// segment stays inside or the triangle is degenerate.
struct TriangleExit {
  int32_t found;
  float fraction;
  int32_t edge;
};
TriangleExit Triangle_exit(const Bvh* tree, uint32_t t, Vec3 p, Vec3 d, float D);

}  // namespace brim
