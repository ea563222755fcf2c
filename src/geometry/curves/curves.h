// Curves: a set of polylines, open or closed, in order. All points sit in
// one array, and `offsets` says where each curve starts.
//
// Besides positions, points may carry radius, roll, normal and colour, and
// a set may store per-point frames, attributes on curves and on points
// (kCurvesDomainCurve / kCurvesDomainPoint), point ids marking junctions,
// and an arc-length cache that queries build when they first need it.
//
// Builders guarantee: offsets starts at 0, never decreases, ends at the
// point count and has one entry more than there are curves, so an empty
// set is just {0}. `closed` has an entry per curve (absent = open). A point
// channel may stop short of the positions; missing values are the channel
// default. `point_ids` is either empty or one per point, all below
// next_point_id.
//
// The set owns every array, its attributes and cache (engine heap); the
// Curves struct itself lives wherever its owner keeps it. Changes come from
// one thread at a time.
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
  uint64_t point_count;    // 0 if the curve's offsets run backwards
  uint32_t closed;
  uint64_t lengths_start;  // first value of the curve in the cache's lengths
  uint64_t lengths_count;  // points (+1 when closed); 0 below 2 points
  float length;
};

// Running arc lengths for all curves of a set; the cache owns its
// engine-heap buffers.
struct ArcLengthCache {
  ArcLengthCurve* curves;
  uint64_t curve_count;
  float* lengths;
  uint64_t length_count;
  float* curve_starts;  // curve count + 1 values: 0, running totals, total
  float total_length;
};

struct Curves {
  VectorArray positions;  // defines the point count
  FloatArray radius;      // default 1
  FloatArray roll;        // radians, default 0
  VectorArray normals;    // default (0, 0, 0): no normal
  VectorArray colors;     // default (1, 1, 1)
  VectorArray frame_tangents;
  VectorArray frame_normals;
  VectorArray frame_binormals;
  AttributeTable attributes;
  IntArray offsets;    // curve i: points offsets[i] .. offsets[i + 1] - 1
  IntArray closed;     // one flag per curve, non-zero = closed
  IntArray point_ids;  // empty, or one id per point
  uint32_t next_point_id;
  ArcLengthCache* arc_length_cache;  // owned; null until a query builds it
};

// Makes *c a set of zero curves (offsets = {0}, everything else empty).
// Old contents are overwritten, not freed. Null is ignored.
void Curves_init(Curves* c);

// Frees everything the set owns and zeroes it, offsets included, so it
// needs Curves_init before reuse; freeing a zeroed set is harmless. The
// struct's own storage is untouched. Null is ignored.
void Curves_free(Curves* c);

// Drops the arc-length cache, if any. Null is ignored.
void Curves_free_caches(Curves* c);

// Number of curves: one less than the offsets, 0 when there are none or c
// is null.
uint64_t Curves_curve_count(const Curves* c);

}  // namespace brim
