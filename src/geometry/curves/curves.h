// The curve set record: an ordered list of polylines, each open or closed,
// stored as one list of points cut into curves by an offset array.
//
// Every point has a position and four optional channels (radius, roll,
// normal, colour); a set may also hold stored per-point frames, named
// attributes per curve (domain 5) and per point (domain 6), point ids that
// mark junctions, and a lazily built arc-length cache.
//
// Invariants kept by every builder: `offsets` holds curve count + 1 entries,
// first 0, non-decreasing, last = point count (an empty set holds the single
// offset 0). `closed` has one flag per curve; a missing flag reads as open.
// The point channels are as long as `positions` or shorter (readers use the
// channel default for points beyond them). `point_ids` is empty or one id
// per point, every id below `next_point_id`.
//
// Ownership: a set owns its arrays, attribute table and cache, all from the
// engine heap. The record itself lives wherever its owner put it (a local,
// another record, a handle block). One thread changes a set at a time.
#pragma once

#include <cstdint>

#include "runtime/arrays/arrays.h"
#include "runtime/attributes/attributes.h"

namespace brim {

// Attribute domains of a curve set.
inline constexpr uint32_t kCurvesDomainCurve = 5;
inline constexpr uint32_t kCurvesDomainPoint = 6;

// Arc-length data of one curve inside an ArcLengthCache.
struct ArcLengthCurve {
  uint64_t first_point;    // offsets[i]
  uint64_t point_count;    // offsets[i + 1] - offsets[i], 0 when they decrease
  uint32_t closed;
  uint64_t lengths_start;  // first value of the curve in the cache's lengths
  uint64_t lengths_count;  // points (+1 when closed); 0 below 2 points
  float length;
};

// Cumulative lengths of every curve of a set; its buffers come from the
// engine heap and belong to the cache.
struct ArcLengthCache {
  ArcLengthCurve* curves;
  uint64_t curve_count;
  float* lengths;
  uint64_t length_count;
  float* curve_starts;  // curve count + 1 values: 0, running totals, total
  float total_length;
};

struct Curves {
  VectorArray positions;  // its length is the point count
  FloatArray radius;      // default 1
  FloatArray roll;        // radians, default 0
  VectorArray normals;    // default (0, 0, 0): no normal
  VectorArray colors;     // default (1, 1, 1)
  VectorArray frame_tangents;
  VectorArray frame_normals;
  VectorArray frame_binormals;
  AttributeTable attributes;
  IntArray offsets;    // curve i owns points [offsets[i], offsets[i + 1])
  IntArray closed;     // one flag per curve, non-zero = closed
  IntArray point_ids;  // empty, or one id per point
  uint32_t next_point_id;
  ArcLengthCache* arc_length_cache;  // owned; null until a query builds it
};

// An empty set: every array empty, an empty attribute table, no cache,
// next_point_id 0 and the single offset 0 (zero curves). Does not read or
// release earlier contents. Null is ignored.
void Curves_init(Curves* c);

// Releases the cache, every array and the attribute table and leaves the
// record all zero (no offsets at all until Curves_init). The record itself
// stays the caller's. Null is ignored; a zeroed record frees nothing.
void Curves_free(Curves* c);

// Releases the arc-length cache with its three buffers and clears the
// pointer. Null is ignored.
void Curves_free_caches(Curves* c);

// Offset count minus one; 0 for null or a set without offsets.
uint64_t Curves_curve_count(const Curves* c);

}  // namespace brim
