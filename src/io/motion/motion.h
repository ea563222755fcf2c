// Skeleton and animation operations on the motion record of an imported
// scene (ObjectsIOMotion, io/scene), shared by the USD motion import and
// model export: rigid transforms and quaternions, building skeletons and
// weight groups, clips and tracks, track sampling, blending a clip into a
// pose and the joints' world transforms.
//
// Conventions. Quaternions are (x, y, z, w). Xform3x4 rows are (R | t), so a
// point maps to R p + t. Engine matrices are column-major float[16] with the
// translation in 12..14; stage matrices are row-major doubles with row
// vectors and the same element order (runtime math's Mat4d_ functions).
//
// Memory follows io/scene: skeleton arrays, names, tracks and their keys and
// the pose buffers are engine-heap blocks. Every allocating call reports a
// failure by its result and leaves the record's counts within what its
// arrays hold. Nothing here locks; one thread uses a record at a time.
#pragma once

#include <cstdint>

#include "io/scene/scene.h"

namespace brim {

// ------------------------------------------------------------ transforms

// Rows 0..2 of the column-major matrix; its bottom row is ignored.
void Mat4_to_xform(const float m[16], Xform3x4* out);
// The column-major matrix with bottom row (0, 0, 0, 1).
void Xform_to_mat4(const Xform3x4* x, float out[16]);
// T R S with R from q as given (not normalised first).
void Xform_from_trs(const float t[3], const float q[4], const float s[3], Xform3x4* out);
// out = a b (b applied first); out may alias a or b.
void Xform_multiply(const Xform3x4* a, const Xform3x4* b, Xform3x4* out);
// Translation, unit rotation and per-column scale of x. A negative
// determinant is carried by a negative x scale; a zero column stands for its
// unit axis. Returns the rotation's length before the final normalisation.
float Xform_decompose(const Xform3x4* x, float t[3], float q[4], float s[3]);
// Normalises q in place and returns its former length; a zero, tiny
// (squared length <= 1e-30) or non-finite q becomes (0, 0, 0, 1).
float Quat_normalize(float q[4]);
// Slerp taking the short way round: a at t = 0, b at t = 1, a plain
// blend when the two are within a dot of kQuatSlerpLinearDot; normalised.
// out may alias a or b.
inline constexpr float kQuatSlerpLinearDot = 0.9995f;
float Quat_slerp(const float a[4], const float b[4], float t, float out[4]);

// ------------------------------------------------------------ skeleton

// Zeroes the skeleton fields (joint count .. default weights) without
// releasing them.
void Motion_skeleton_clear(ObjectsIOMotion* motion);
// Releases the skeleton the record holds (Skel_free), then makes n joints:
// roots with the identity pose and no name, no weight groups. Arrays carry
// one spare element, so n = 0 still gives non-null arrays. 0 with the
// skeleton fields zeroed when memory runs out.
[[nodiscard]] int Motion_skeleton_init(ObjectsIOMotion* motion, uint32_t n);
// Stores a copy of name (null unnames the joint). 0 for an index out of
// range or when the copy cannot be made (the joint is then unnamed).
[[nodiscard]] int Motion_set_joint_name(ObjectsIOMotion* motion, uint32_t index, const char* name);
// Appends a weight group of count default weights, copied as 32-bit words
// from initial (zeros when null); returns its index, or -1 with the group
// count unchanged when memory runs out.
[[nodiscard]] int32_t Motion_add_weight_group(ObjectsIOMotion* motion, int32_t owner, uint32_t count,
                                              const int32_t* initial);

// ------------------------------------------------------------ clips

void AnimClip_init(AnimClip* clip);
// As Motion_set_joint_name for the clip's name.
[[nodiscard]] int AnimClip_set_name(AnimClip* clip, const char* name);
// Appends a track with copies of its key times and values (three values
// groups per key for cubic interpolation 2: in-tangent, value,
// out-tangent). Null, with the clip unchanged, for no keys, no components,
// a null array or no memory. The pointer lasts until the next call.
AnimTrack* AnimClip_add_track(AnimClip* clip, uint32_t target, uint8_t kind, uint8_t interpolation,
                              uint16_t components, uint32_t key_count, const float* times, const float* values);
// Sets start and end and marks tracks of three or more evenly spaced keys
// (each within a thousandth of a step) with their inverse step.
void AnimClip_finish(AnimClip* clip);

// ------------------------------------------------------------ poses

// A reusable evaluation buffer: one pose per joint and the blend weights.
struct SkelPose {
  uint32_t joint_count;
  uint32_t weight_count;
  JointPose* poses;  // engine heap
  float* weights;    // engine heap
};

void SkelPose_init(SkelPose* pose);
void SkelPose_free(SkelPose* pose);
// Resets the pose to the rest poses and default weights, reallocating only
// when the counts changed; 0 when memory runs out.
[[nodiscard]] int AnimTrack_pose_copy(SkelPose* pose, const ObjectsIOMotion* motion);
// The track's value at time into out (components floats). Times at or
// before the first key, and a NaN time, give the first key's value.
void AnimTrack_sample(const AnimTrack* track, float time, float* out);
// Samples every track and blends it into the pose by weight (w >= 1
// replaces); tracks that do not fit the pose or the skeleton are skipped.
void AnimClip_blend(SkelPose* pose, const ObjectsIOMotion* motion, const AnimClip* clip, float time, float weight);
// AnimClip_blend with weight 1.
void AnimTrack_sample_all(SkelPose* pose, const ObjectsIOMotion* motion, const AnimClip* clip, float time);
// World transform of every joint from its local pose; parents precede
// children, so one pass suffices.
void Skel_world_transforms(const ObjectsIOMotion* motion, const JointPose* poses, Xform3x4* out);

}  // namespace brim
