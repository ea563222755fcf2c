// Whole-instance edits by rule: a 4x4 matrix applied to instances (the
// turned frame split back into rotation and scale by a polar factor),
// mirrored copies across an axis plane, pivot shifts, scale products and
// sinking, plus the steps other instancing modules share with them: the
// Euler angles of a frame and the copy of one instance into another slot.
//
// Matrices are 16 f32 by columns (element (r, c) at 4c + r). The int
// results are 1 when the edit was made and 0 when it was refused, the set
// then as it was. Only Instancing_transform fans out to the pool.
#pragma once

#include <cstdint>

#include "instancing/records/instancing_records.h"
#include "runtime/arrays/arrays.h"
#include "runtime/math/math.h"

namespace brim {

// 3x3 double matrix by columns: element (r, c) at m[3c + r], so column c is
// the image of local axis c.
struct Mat3d {
  double m[9];
};

// Euler degrees (R = Ry Rx Rz) of the rotation whose columns are the unit
// axes x, y, z, in single precision; when z leans within 1e-6 of the
// vertical the z angle is 0 and y carries the whole turn. Every frame the
// instancing area turns into a rotation goes through here.
Vec3 Frame_euler_degrees(Vec3 x, Vec3 y, Vec3 z);

// 1 when all 16 entries equal the identity's exactly (NaN never does), and
// for a null matrix, which the model readers pass for "no transform".
int Mat4_is_identity(const float m[16]);
// 1 when all 16 entries have the identity's bit patterns, so -0.0 does not
// pass; 0 for a null matrix. What the exporters skip a transform pass by.
int Mat4_is_identity_bits(const float m[16]);
// 1 when the upper 3x3 has unit, pairwise orthogonal columns (within 1e-5,
// in double precision) and a positive determinant.
int Mat4_is_rotation(const float m[16]);
// The upper 3x3 of m times the rotation of an instance's Euler degrees, in
// double precision.
Mat3d Mat3d_compose_euler(const float m[16], Vec3 degrees);
// The rotation factor of d's polar decomposition into *out; 0 for a column
// length outside (1e-12, 1e30) or a determinant outside (1e-30, 1e30) on
// the way (a mirroring d fails: flip a column first).
int Mat3d_orthonormalize(const Mat3d* d, Mat3d* out);
// Frame_euler_degrees of q's columns rounded to single precision.
Vec3 Mat3d_to_euler_degrees(const Mat3d* q);

// Slot `to` takes over what instance `from` holds in place: position,
// rotation, scale, normal, enable bit, source index (indices not checked).
// Placement ids, attributes and revisions are left alone.
void Instancing_copy_instance(Instancing* inst, uint64_t from, uint64_t to);

// Applies m to instance i: the position as a point (divided by w unless w
// is 0), then, unless m only translates, rotation and (when not rigid)
// scale from the polar factor of m times the instance's rotation, and the
// normal through m's upper 3x3, renormalised. No revision moves.
void Instancing_transform_one(Instancing* inst, uint64_t i, const float m[16], int rigid);
// Instancing_transform_one over the subset in list order (repeats are
// applied again) or over every instance; the identity changes nothing and
// moves no revision. A subset entry not below the count fails.
int Instancing_transform(Instancing* inst, const float m[16], const IntArray* subset);
// Appends a mirrored copy of every subset instance (or of all) across the
// plane coordinate = plane on axis 1 (y), 2 (z) or any other value (x):
// the copy keeps a proper rotation whose local x is the mirrored axis
// negated, and its scale.
int Instancing_mirror(Instancing* inst, int32_t axis, float plane, const IntArray* subset);
// Mode 1 moves every instance by half its object's extent along the unit
// direction (times its largest absolute scale), mode 3 back by as much;
// mode 0 and the others move nothing. A zero direction is +Y.
int Instancing_offset_by_pivot(Instancing* inst, int32_t mode, Vec3 direction);
// Scales times factors (one vector per instance) or, without them, times
// factor.
int Instancing_multiply_scales(Instancing* inst, const VectorArray* factors, float factor);
// Positions minus depth times directions (one per instance; the record's
// normals when null), directions taken as they are.
int Instancing_sink(Instancing* inst, const VectorArray* directions, float depth);

}  // namespace brim
