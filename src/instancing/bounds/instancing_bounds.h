// The rotation convention of instances, the transform library built on it,
// and the boxes of single instances and of whole instance sets.
//
// Instances store Euler degrees (x, y, z) with R = Ry(y) * Rx(x) * Rz(z)
// (Mat4_euler); the transform functions take radians. An instance's right,
// up and forward are its transform's column 0, column 1 and minus column 2.
// Everything here is pure apart from its outputs and may run on any thread.
#pragma once

#include <cstdint>

#include "instancing/records/instancing_records.h"
#include "runtime/math/math.h"

namespace brim {

// Degrees to radians and back, as single-precision factors.
inline constexpr float kDegToRad = 0.017453292f;
inline constexpr float kRadToDeg = 57.295776f;

// Translation t, rotation euler (radians) and per-axis scale k.
Mat4 Transform_compose(Vec3 t, Vec3 euler, Vec3 k);
// The writing forms ignore a null T.
void Transform_from_trs(Mat4* T, Vec3 t, Vec3 euler, Vec3 k);
void Transform_identity(Mat4* T);
// Lengths of columns 0, 1 and 2; zero for null.
Vec3 Transform_scale(const Mat4* T);
// The Euler radians of T's rotation; with |cos x| <= 1e-6 (gimbal lock)
// z is 0 and y carries the remaining turn. Zero for null.
Vec3 Transform_to_euler(const Mat4* T);
Vec3 Transform_euler_degrees(const Mat4* T);
// Column 0, column 1 and minus column 2, each through Vec3_normalize; zero
// for null.
Vec3 Transform_axis_x(const Mat4* T);
Vec3 Transform_axis_y(const Mat4* T);
Vec3 Transform_forward(const Mat4* T);
void Transform_set_translation(Mat4* T, Vec3 t);
// Keeps translation and scale, replaces the rotation by that of degrees.
void Transform_set_euler_degrees(Mat4* T, Vec3 degrees);
// Translation, Euler radians and scale of A and B mixed linearly by f (no
// clamping, no wrapping of angles); the identity when either is null.
Mat4 Transform_blend(const Mat4* A, const Mat4* B, float f);
// Turns T's local +Z toward target with +Y leaning toward up; translation
// and scale stay. A target on T's translation leaves T as it is.
void Transform_look_at(Mat4* T, Vec3 target, Vec3 up);
// The three world axes of an instance rotation in degrees; null outputs
// are skipped.
void Instancing_rotation_axes(Vec3 degrees, Vec3* right, Vec3* up, Vec3* forward);

// Local box of every object table entry into out (object_count boxes): its
// geometry's bounds when valid, else the unit cube; entries sharing a
// geometry are measured once. 0 for a null record or out.
int Instancing_object_bounds_table(const Instancing* inst, Bounds* out);
// World box of instance i from such a table (the unit cube for instances
// whose source index is not below table_count); the empty box for a null
// record or i past the end.
Bounds Instancing_instance_bounds_cached(const Instancing* inst, uint64_t i, const Bounds* table, uint64_t table_count);
// World box of instance i measured from its geometry; 0 for an invalid
// record, a null out or i past the end.
int Instancing_instance_bounds(const Instancing* inst, uint64_t i, Bounds* out);
// The box around every instance, enabled or not; the empty box for an
// empty or invalid set, or when the table cannot be allocated.
Bounds Instancing_bounds(const Instancing* inst);

}  // namespace brim
