// What the transfer's files share: alignment, query positions and the two
// lookups' sources. Not for other modules.
#pragma once

#include <cstdint>

#include "meshops/transfer/transfer.h"
#include "runtime/arrays/arrays.h"
#include "spatial/bvh/bvh.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim::transfer {

constexpr uint32_t kPolygonMethod = 2;

// Options with null read as the defaults.
TransferOptions Resolve(const TransferOptions* options);

// Target position p is looked up at (p - target_center) * scale +
// source_center; the identity unless bounds are matched.
struct Alignment {
  float scale;
  float source_center[3];
  float target_center[3];
};
Alignment Alignment_of(const Geometry* target, const Geometry* source, int32_t match_bounds);
// The lookup limit in source units: |scale| * max_distance, or +inf.
float Distance_limit(const Alignment& a, const TransferOptions& o);
// Maps positions in place.
void Align(VectorArray* positions, const Alignment& a);

// Aligned positions of the target's points (layout 1) or of the points of
// its corners (layout 2); a corner naming a missing point gives the zero
// vector. False when memory runs out.
bool Query_positions(const Geometry* target, uint64_t count, int layout, const Alignment& a, VectorArray* out);
// A position per element of an attribute domain: points, edge midpoints,
// face centres, corner points; empty for other domains or on failure.
VectorArray Domain_positions(const Geometry* g, int domain);
// A per-corner channel reduced to one value per point: the mean over the
// corners using the point (zero for a point no corner uses).
VectorArray Corner_average(const VectorArray* channel, const Geometry* g);

// The source's triangles for the surface lookup: its cached triangles and
// tree when those are usable, else a local set built for this call.
struct Surface {
  const IntArray* vertex_ids;
  const IntArray* corner_ids;  // empty when not complete
  const Bvh* bvh;
  bool cached;
  IntArray local_vertex;
  IntArray local_corner;
  Bvh local_bvh;
  bool has_local_bvh;
};
// Opens the surface. need_corners: corner ids must be complete for the
// cached triangles to be taken. False when no usable triangles exist (the
// caller falls back to the nearest lookup); close either way.
bool Surface_open(Geometry* source, bool need_corners, Surface* s);
void Surface_close(Surface* s);
// Whether the source has a face of three corners or more: then only a
// lack of memory keeps Surface_open from a surface.
bool Has_polygon(const Geometry* g);
// Corner ids usable: as many as vertex ids.
inline bool Surface_has_corners(const Surface& s) {
  return s.corner_ids && s.corner_ids->count == s.vertex_ids->count && s.vertex_ids->count >= 3;
}

// A hit usable for interpolation: found, and its triangle inside the ids.
inline bool Hit_usable(const ClosestHits& h, uint64_t i, uint64_t id_count) {
  if (!h.found.data[i]) return false;
  const int32_t t = h.primitive.data[i];
  return t >= 0 && 3 * uint64_t(t) + 2 < id_count;
}

}  // namespace brim::transfer
