// The planar cut's clip stage and the assembly of its output: triangles are
// clipped against the keep intervals into one buffer per participant, the
// buffers are merged in input order, and the assembly welds the new cut
// points by their tag into a triangle Geometry.
#pragma once

#include <atomic>
#include <cstdint>

#include "cut/planes/cut_planes.h"
#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// A point's identity for the weld: an input point p is (p, p, 0); a cut
// point is the range of points it was cut between and the bound value.
// Equal bits mean the same point.
struct CutPointTag {
  uint32_t low;
  uint32_t high;
  float value;
};

struct ClipChunk {
  uint64_t first_triangle;   // input triangle the chunk starts at
  uint64_t first_output;     // its first triangle in the buffer
  uint64_t output_count;
  uint64_t first_new_point;  // its first new point in the buffer
  uint64_t new_point_count;
  int32_t participant;
};

// One participant's output. A triangle reference below the point count is
// an input point; point count + k is this buffer's new point k.
struct ClipBuffer {
  int32_t* triangles;  // 3 per triangle
  uint64_t* keys;      // per triangle, only for non-triangle inputs
  uint64_t triangle_count;
  uint64_t triangle_capacity;
  float* new_positions;  // 3 per new point
  CutPointTag* new_tags;
  float* new_normals;  // 3 per new point, per-point normal mode only
  uint64_t new_point_count;
  uint64_t new_point_capacity;
  float* corner_normals;  // 9 per triangle, per-corner normal mode only
  uint64_t corner_normal_capacity;
  ClipChunk* chunks;
  uint64_t chunk_count;
  uint64_t chunk_capacity;
  int32_t failed;
};

// Normal carrying modes of the clip and the assembly.
inline constexpr int32_t kCutNormalsNone = 0;
inline constexpr int32_t kCutNormalsPerPoint = 1;
inline constexpr int32_t kCutNormalsPerCorner = 2;

// Read-only inputs of the clip stage (the two atomics aside).
struct ClipContext {
  const int32_t* triangles;     // 3 point indices per triangle
  const int32_t* source_faces;  // per triangle, or null for all-triangle inputs
  const int32_t* corner_slots;  // 3 per triangle in per-corner mode on a triangulated input, else null
  const float* x;
  const float* y;
  const float* z;
  const float* projection;      // per point
  const VectorArray* normals;   // per point or per corner, by mode
  int32_t normal_mode;
  uint64_t point_count;
  const CutInterval* intervals;
  uint64_t interval_count;
  float epsilon;
  uint32_t base;         // point count as u32: the first new point reference
  ClipBuffer* buffers;
  uint32_t buffer_count;
  // Output bound: triangles and new points all participants have committed
  // so far, and a flag raised once the output could no longer fit a mesh.
  std::atomic<uint64_t>* committed_triangles;
  std::atomic<uint64_t>* committed_points;
  std::atomic<uint32_t>* over_limit;
  uint64_t corner_limit;
};

// The most corners a clip may emit: kGeometryIndexMax unless a test lowered
// it. Setting returns the previous value; 0 restores the default.
uint64_t PlanarCut_corner_limit();
uint64_t PlanarCut_set_corner_limit_for_test(uint64_t limit);

void ClipBuffer_init(ClipBuffer* b);
void ClipBuffer_free(ClipBuffer* b);
// Room for `triangles` and `points` more; capacities double from 16. The
// optional arrays grow only when asked for.
[[nodiscard]] int ClipBuffer_reserve(ClipBuffer* b, uint64_t triangles, uint64_t points, int with_point_normals,
                                     int with_corner_normals, int with_keys);

// Parallel_for body: clips triangles [first, end) into the participant's
// buffer (buffer 0 for a participant out of range) and records the chunk.
void PlanarCut_clip_body(void* context, uint32_t participant, uint64_t first, uint64_t end);

// Clips one triangle into the buffer; 0 when the buffer could not grow.
int PlanarCut_clip_triangle(const ClipContext* c, uint64_t triangle, ClipBuffer* b);

// One corner of a polygon being clipped.
struct ClipCorner {
  float p[3];
  float n[3];
  float d;      // projection
  int32_t src;  // input point, or -1 for a cut point
  CutPointTag tag;
};
inline constexpr uint32_t kClipMaxCorners = 8;

// Whether a corner at projection d is kept by bound b: d >= b (lower bound)
// or d <= b (upper bound) within epsilon; strict keeps only corners deeper
// than epsilon. The one test of both the clip and its whole-triangle path.
inline bool Clip_inside(float d, float b, int lower, int strict, float epsilon) {
  const float s = lower ? d - b : b - d;
  return strict ? s > epsilon : s >= -epsilon;
}

// Clips a convex polygon against bound b, keeping d >= b (lower bound) or
// d <= b (upper bound); strict keeps only corners deeper than epsilon.
// Returns the corner count written to out (at most kClipMaxCorners).
uint32_t PlanarCut_clip_polygon(const ClipCorner* in, uint32_t n, float b, int lower, int strict, float epsilon,
                                int with_normals, ClipCorner* out);

// Concatenates the buffers in the order of their chunks' first triangles,
// renumbering new point references; 0 when a buffer failed or memory runs
// out.
[[nodiscard]] int PlanarCut_merge_clips(ClipBuffer* buffers, uint32_t count, uint64_t point_count, int point_normals,
                                        int corner_normals, int keys, ClipBuffer* out);

// Builds the triangle mesh: used input points in input order, then the
// distinct new points (welded by tag) in order of first use; normals per
// point or per corner by mode. The result is freed and re-initialised
// first. 0 on failure.
[[nodiscard]] int PlanarCut_assemble(Geometry* result, const Geometry* source, const float* new_positions,
                                     const CutPointTag* new_tags, const VectorArray* point_normals,
                                     const float* new_normals, const float* corner_normals, int32_t normal_mode,
                                     uint64_t new_count, const int32_t* triangles, uint64_t triangle_count);

}  // namespace brim
