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

// Largest point count a set may reach: offsets are int32, so a larger set
// could not say where its curves end.
inline constexpr uint64_t kCurvesMaxPoints = 0x7fffffffull;

// ------------------------------------------------------------ whole sets

// Makes dst a deep copy of src: positions, channels, stored frames,
// attributes, offsets, flags and ids (next_point_id only with ids); the
// cache is not copied. 1 on success, also for null records or src == dst
// (nothing happens). 0 when any part cannot be allocated: dst is then an
// empty set (Curves_init), never a partial copy.
int Curves_copy(const Curves* src, Curves* dst);
// Frees dst, then hands it every field of src (cache included) and leaves
// src an empty set. Nothing for null records or dst == src.
void Curves_move(Curves* dst, Curves* src);
// Empties the set, keeping array storage: offsets {0}, no flags, no ids,
// attributes released. Null is ignored.
void Curves_clear(Curves* c);

// ------------------------------------------------------------ building

// Appends one curve through the given points (nothing for null or empty
// points). Short channels are filled up with their defaults; the set's ids
// (when it keeps them) grow by fresh ids. Attributes are not resized. 0
// when the point count would pass kCurvesMaxPoints or memory runs out (the
// set then unchanged as far as the refusal goes), else 1.
int Curves_append_curve(Curves* c, const VectorArray* points, int closed);
// Curves_append_curve, then Curves_sync_attributes.
int Curves_add_curve(Curves* c, const VectorArray* points, int closed);
// Appends every curve of src behind dst's (src may be dst). Channels,
// closed flags, ids (kept junctions, no collisions) and point and curve
// attributes follow; dst's stored frames are not extended. src's channels
// are sized to its point count, its only change. Refused with dst
// unchanged (result 0) when the ids would pass 0xffffffff or the point
// count kCurvesMaxPoints. 1 otherwise, also when src adds nothing.
int Curves_append(Curves* dst, Curves* src);
// Finishes a set whose positions were written directly as one curve:
// channels grown to the point count with defaults, offsets {0, n}, one
// flag. 0 for null or no points.
int Curves_set_single_curve(Curves* c, int closed);
// Sizes radius, roll, normals and colours to exactly the point count
// (longer ones cut, shorter ones grown with defaults). 0 when memory runs
// out.
int Curves_ensure_point_arrays(Curves* c);

// ------------------------------------------------------------ queries

uint64_t Curves_point_count(const Curves* c);
// 1 when flag i exists and is non-zero.
int Curves_is_closed(const Curves* c, uint64_t i);
int Curves_has_point_ids(const Curves* c);
// Curve i's points [first, end); 0 when i is no curve or its offsets run
// backwards or past the points. Null outputs are skipped.
int Curves_point_range(const Curves* c, uint64_t i, uint64_t* first, uint64_t* end);
// Line segments of all curves: n - 1 per open curve of n >= 2 points, n per
// closed one of n > 2 points (a closed pair is one segment).
uint64_t Curves_segment_count(const Curves* c);
// Component-wise extent of the positions; zeros for no points.
void Curves_bounds(const Curves* c, Vec3* min, Vec3* max);

// ------------------------------------------------------------ point ids

// Ids 0..n-1 unless the set already keeps a full set of ids. 0 for null or
// more than 0xffffffff points (or no memory).
int Curves_assign_point_ids(Curves* c);
// Renumbers ids densely in order of first appearance; next_point_id
// becomes the distinct count. 1 for null or no ids; 0 when the ids do not
// match the points or an id is not below next_point_id.
int Curves_compact_point_ids(Curves* c);

// ------------------------------------------------------------ attributes
// These live with the record because appending curves carries them.

// Sizes every point attribute (domain 6) to the point count and every
// curve attribute (domain 5) to the curve count, new elements zero; other
// domains untouched. 0 at the first resize that fails (borrowed data).
int Curves_sync_attributes(Curves* c);
// The attribute step of Curves_append, with a and cd dst's point and curve
// counts before the append: dst's entries grow, take src's values where
// src has a matching entry, and src's entries dst lacks are added by hash.
void Curves_append_attributes(Curves* dst, const Curves* src, uint64_t a, uint64_t cd);

}  // namespace brim
