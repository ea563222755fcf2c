// Proximity selections against sources other than a point set: the
// segments of a curve set, a mesh's open borders, and mesh vertices picked
// by colour. All of them make a near or far mask of one bit per
// instance, through the proximity field where it answers and a k-d tree or
// a segment tree otherwise, and hands it out with Instancing_emit_selection
// (inverted on request). They read the set and change nothing; disabled
// instances are classified like the others. Functions return 1 or 0.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"
#include "instancing/records/instancing_records.h"

namespace brim {

struct Geometry;

// The reach R of the curve selection is Instancing_proximity_reach
// (distance + extra when extra > 0, else distance).

// The instances within the reach of the curves. With use_points the curve
// points themselves are the source (Instancing_select_within_points). A
// distance <= 0 selects every instance (none with invert); a set without
// points or curves selects none. 0 for null curves or out, an invalid set
// or an allocation failure.
int Instancing_select_by_curve_proximity(const Instancing* inst, Curves* curves, float distance, float extra,
                                         int32_t invert, IntArray* out, int32_t use_points);

// mask (resized to the instance count) marks the instances within the reach
// of any segment, the closing segments of closed curves included. Sets of
// 64 instances or more against more than 7 segments go through a segment
// tree, the others through the curve projection. A set without points or
// curves marks nothing. 0 for an invalid set or a failed projection.
int Instancing_mask_near_curves(const Instancing* inst, Curves* curves, float distance, float extra,
                                BitArray* mask);

// The segment-tree form of Instancing_mask_near_curves for reach R:
// segments shorter than 1e-10 are left out, and when every curve has zero
// length the set's first point stands for it. 0 for an invalid set, an
// empty tree or an allocation failure.
int Instancing_mask_near_segments(const Instancing* inst, const Curves* curves, float reach, BitArray* mask);

// out receives the midpoint of every open edge of the mesh (edges with one
// face), in edge order, each moved by up to jitter per axis along the
// seeded stream when jitter > 0. 0 when the edge topology cannot be built.
int Instancing_edge_midpoints(const Geometry* mesh, float jitter, int32_t seed, VectorArray* out);

// The instances farther than distance from every open-edge midpoint of the
// mesh (all of them for a closed mesh; the others with invert). 0 for null
// arguments, an invalid set, distance <= 0 (NaN too) or a failed topology.
int Instancing_select_by_edge_distance(const Instancing* inst, const Geometry* mesh, float distance, float jitter,
                                       int32_t seed, int32_t invert, IntArray* out);

// The instances within radius of a sample whose enabled channel reaches the
// threshold (red, green or blue); no qualifying sample selects nothing. A
// radius of 0 keeps the instances on a sample, a negative one none. 0 for
// null arguments, sample arrays of different lengths, an invalid set or an
// allocation failure.
int Instancing_select_near_colors(const Instancing* inst, const VectorArray* sample_positions,
                                  const VectorArray* sample_colors, int32_t use_red, int32_t use_green,
                                  int32_t use_blue, float threshold, float radius, int32_t invert, IntArray* out);

// Instancing_select_near_colors over the mesh's colours: per point, or per
// corner at its point when the colours are corner-sized (and the counts
// differ). 0 for null arguments, a mesh without colours or an invalid set.
int Instancing_select_by_vertex_color(const Instancing* inst, const Geometry* mesh, int32_t use_red,
                                      int32_t use_green, int32_t use_blue, float threshold, float radius,
                                      int32_t invert, IntArray* out);

}  // namespace brim
