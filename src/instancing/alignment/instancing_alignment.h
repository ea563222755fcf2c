// Orientations from geometric references: the moving frame along the
// points of a curve set, a normal per instance with an up hint, and a
// common target point. Positions and scales stay. The int results are 1
// when the edit was made and 0 when it was refused, the set then as it was.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"
#include "instancing/records/instancing_records.h"
#include "runtime/math/math.h"

namespace brim {

// Unit tangent, normal and side of a point of a polyline: a right-handed
// frame (side = tangent x normal).
struct PolylineFrame {
  Vec3 tangent, normal, side;
};

// Frames of points[0 .. n) walked curve by curve: a run starts at 0 and at
// every curve offset inside (0, n) (no curve: one run). The tangent looks
// to the next point of its run, the run's last point back to the one
// before; a tangent of squared length at most 1e-12 becomes
// tangent_fallback. Normals are up with the tangent taken out (a side axis
// when up is parallel) and keep their side from point to point within a
// run. out holds n frames.
void Polyline_frames(const VectorArray* points, const Curves* runs, Vec3 up, Vec3 tangent_fallback,
                     PolylineFrame* out);

// Each instance takes the rotation and normal of the curve point with its
// index; refused unless the two counts agree. Runs on the caller's thread.
int Instancing_align_to_curve_tbn(Instancing* inst, const Curves* curves, Vec3 up);
// Rotations move by blend (clamped to [0, 1]) toward the angles that stand
// each instance on its normal (the given ones, or its own), angle by
// angle without wrapping; the normals are copied as given.
int Instancing_align_to_normals(Instancing* inst, const VectorArray* normals, float blend, Vec3 up);
// Turns instance i's local +Z toward target, +Y leaning toward up; an
// instance at the target keeps its rotation.
void Instancing_look_at_one(Instancing* inst, uint64_t i, Vec3 target, Vec3 up);
int Instancing_look_at(Instancing* inst, Vec3 target, Vec3 up);

}  // namespace brim
