// Per-point frames of curves: central-difference tangents, a first normal
// taken from an up vector, and that normal carried from point to point by
// the rotation between consecutive tangents, so frames turn as little as
// the curve allows. Also the frame at any location of a curve, the choice
// between a set's stored frames and computed ones, and the axis-angle
// rotation matrix.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"

namespace brim {

// Frames of one curve (entry j = its point j) or of a whole set (one entry
// per point of the set).
struct CurveFrames {
  VectorArray tangents;
  VectorArray binormals;
  VectorArray normals;
};

// The frame at one location. Default: tangent (0,0,1), normal (0,1,0),
// binormal (1,0,0).
struct CurveFrame {
  float tangent[3];
  float normal[3];
  float binormal[3];
};

// v / |v| when |v|^2 exceeds min_length_sq, else `fallback`. Frames use
// two thresholds (1e-12 and 1e-20) for their different steps.
Vec3 CurveFrames_unit_or(Vec3 v, float min_length_sq, Vec3 fallback);
// v / |v|; `degenerate` for |v|^2 <= 1e-20 and the zero vector for |v|^2
// below 1e-12, the two floors sampled frames use.
Vec3 CurveFrames_unit_floors(Vec3 v, Vec3 degenerate);

void CurveFrames_init(CurveFrames* f);
void CurveFrames_free(CurveFrames* f);

// Frames of curve i into f, one entry per point of the curve. A closed
// curve needs more than 2 points to count as closed; its twist is left as
// the transport gives it. Nothing happens (f as it was) when i is no curve
// or the curve has fewer than 2 points; use_up 0 ignores `up`.
void Curves_curve_frames(const Curves* c, uint64_t i, Vec3 up, int use_up, CurveFrames* f);
// Frames for every point of the set (zeros for points of curves below 2
// points). 0 for null or when memory runs out (f released).
int Curves_compute_frames(const Curves* c, Vec3 up, CurveFrames* f);
// 1 when the set has points and all three stored frame arrays match them.
int Curves_has_frames(const Curves* c);
// The stored frames when there are any (whatever up says), else computed
// ones. 0 for null or when memory runs out.
int Curves_get_frames(const Curves* c, Vec3 up, CurveFrames* f);

// Unit direction of the segment at fraction x (clamped) of curve i's
// length; (0, 0, 1) when there is no such segment.
Vec3 Curves_curve_tangent(Curves* c, uint64_t i, float x);
// The frame at fraction x of curve i: tangent of the segment there, the
// transported normal blended between the two points around it, made
// orthonormal. The curve's own flag says whether it is closed.
CurveFrame Curves_frame_at(Curves* c, uint64_t i, float x, Vec3 up, int use_up);

// Rotation by `angle` radians about `axis` (normalised in place first),
// nine floats column by column.
void Mat3_axis_angle(float m[9], float axis[3], float angle);

}  // namespace brim
