// Edits of whole curve sets: removing curves by index and reversing every
// curve in place, cropping by a plane into a new set, fitting the set's box
// to a target size, and the helpers the rebuilding operations of this area
// share (pushing a sample, carrying attributes and ids through source maps).
#pragma once

#include <cstdint>

#include "curves/arc_length/arc_length.h"
#include "curves/builders/curve_builders.h"
#include "geometry/curves/curves.h"
#include "meshops/match_size/match_size.h"

namespace brim {

// ------------------------------------------------------------ shared helpers

// Appends a sample's position and four channels to dst's point arrays;
// offsets, flags, ids and attributes stay the caller's. 0 without memory.
int Curves_push_sample(Curves* dst, const CurvePointSample& s);
// Every channel at fraction t from source point w to point u, each end's
// value its channel default where the source lacks it.
CurvePointSample Curves_sample_between(const Curves* c, uint64_t w, uint64_t u, float t);
// Pushes the provenance of a sample at arc length s along curve i: between
// the two points located there, or a new point when nothing is located;
// points of one group share an id.
int Curves_log_sample(ProvenanceLog* log, const ArcLengthCache* cache, uint64_t i, float s,
                      uint32_t group = kProvenanceNone);
// Frees the buffers of a cache built into a local record by
// ArcLengthCache_build and zeroes it.
void ArcLengthCache_release(ArcLengthCache* cache);

// The last step of a rebuild from source: every source attribute carried
// (copied where the counts match, else from the closest source location),
// attributes sized, and ids given from the log.
void Curves_finish_from_source(Curves* out, const Curves* source, const ProvenanceLog* log);

// out's attributes rebuilt from source through maps: out point k came from
// source point point_src[k], out curve j from source curve curve_src[j]
// (kProvenanceNone or an index past the source: the fill, zero). Point and
// curve attributes are carried, other domains dropped; when the source
// keeps ids, out's points inherit theirs. Then the attributes are sized.
// 0 when an attribute cannot be made (the rest are still carried).
int Curves_rebuild_attributes(Curves* out, const Curves* source, const uint32_t* point_src, const uint32_t* curve_src);
// The attribute half of Curves_rebuild_attributes: point and curve
// attributes carried through the maps and sized, ids left alone.
int Curves_carry_attributes(Curves* out, const Curves* source, const uint32_t* point_src, const uint32_t* curve_src);

// ------------------------------------------------------------ operations

// Removes the curves named by indices (read as u32; repeats and values past
// the curve count ignored), in place. Nothing changes when none is named or
// memory runs out. The result keeps its handle, loses stored frames.
void Curves_delete_segments(Curves* c, const IntArray* indices);

// The pieces of every curve on one side of the plane through `point`:
// keep_positive keeps the side the normal points into; a point on the
// plane is inside either way. A normal of (near) zero length is (0, 1, 0).
// Cut points are interpolated; a closed curve stays closed only when it is
// not cut. Clears out first.
void Curves_crop(const Curves* source, Vec3 point, Vec3 normal, int keep_positive, Curves* out);

// Reverses the point order of every curve of two or more points, with its
// channels, ids, per-point attributes (their versions advance) and stored
// frames (tangents and binormals negated, so the frame stays right-handed
// and two reversals restore it).
void Curves_reverse(Curves* c);
void Curves_reverse_point_attributes(Curves* c);

// Scales and moves the positions so their box fits the options. Stored
// frames are dropped unless the scale is exactly 1 on every axis; radius,
// channels, attributes and ids stay. 0, with nothing changed, for unusable
// positions, null or rejected options, or a non-finite result.
int Curves_match_size(Curves* c, const MatchSizeOptions* options);

}  // namespace brim
