// Services the scene writers share: the skeleton binding (where skeletons
// sit, which node a skin deforms or a joint carries, the skin matrices),
// rotation keys densified for formats that interpolate differently,
// file-safe unique names, and small questions about scene elements and
// material parameters. All of them only read the scene.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/export/scene/scene.h"

namespace brim {

// One writer call's binding of the scene to its motion record.
struct SkeletonBinding {
  uint8_t ready;  // 1 after preparing a record with at least one joint
  uint32_t joint_count;
  std::vector<int32_t> parents;
  std::vector<float> placements;  // 16 per joint: where its skeleton sits
  std::vector<float> rest_world;  // 16 per joint: rest pose in scene space
  std::vector<int32_t> node_skin;  // per node: skin index or -1
  std::vector<int32_t> node_joint;  // per node: followed joint or -1
  std::vector<int32_t> node_blend_set;  // per node: blend-shape set or -1
  std::vector<float> node_matrices;  // 16 per node: relative to the followed joint
  std::vector<std::vector<float>> skin_matrices;  // per node: 16 per skin joint
};

void SkeletonBinding_init(SkeletonBinding* binding);
// Never fails; an unusable record leaves ready 0. Bindings, skins, joints
// and sets out of range leave the node at -1.
void SkeletonBinding_prepare(const ObjectsIOScene* scene, SkeletonBinding* binding);
void SkeletonBinding_free(SkeletonBinding* binding);

// out = a b for row-major 4x4 floats, as Mat4_mul does; out may be a or b.
void ObjectsIO_mat4_mul(const float* a, const float* b, float* out);
// A joint pose's translation, rotation and scale as one 4x4 matrix.
void ObjectsIO_pose_matrix(const JointPose& pose, float out[16]);

// The track's keys copied; a linear rotation track gets slerp keys wherever
// two neighbours differ by more than max_angle_degrees (at most 255 per
// gap).
void ObjectsIO_densify_rotation_keys(const AnimTrack* track, float max_angle_degrees, std::vector<float>* out_times,
                                     std::vector<float>* out_values);

// Control bytes, space, '"', '#' and '\' become '_'; an empty name gives
// the fallback, or "item" without one.
std::string ObjectsIO_sanitize_name(const std::string& name, const char* fallback);
// Sanitised names made distinct with "_1", "_2", ... in input order.
std::vector<std::string> ObjectsIO_unique_names(const std::vector<std::string>& names, const char* fallback);

// The texture transform of a material slot: scales (0, 0) count as
// (1, 1); null is the identity; a NaN never is.
bool ObjectsIO_texture_transform_is_identity(const MaterialSlot* binding);
// A two-sided disk light no wider than 0.1001.
bool ObjectsIO_light_is_point_like(const ObjectsIOSceneLight* light);
uint64_t ObjectsIO_mesh_face_count(const ObjectsIOSceneMesh* mesh);
uint64_t ObjectsIO_curve_count(const ObjectsIOSceneCurves* curves);
// Component i of the slot's value (set or default); 0 above slot 41.
float ObjectsIO_material_component(const MaterialParams* params, uint32_t slot, uint32_t i);
// One byte per material: 1 when some node names it.
std::vector<uint8_t> ObjectsIO_materials_used(const ObjectsIOScene* scene);
// The first of the given channels, in the meshes the nodes place or in the
// curves, that holds a NaN or an infinity: "point coordinate", "normal",
// "texture coordinate", "colour", "skin weight", "morph target" or "curve
// width"; null when all are finite. A writer names the channels it copies
// as they are and whose format or reader cannot hold such values, and
// refuses the scene with the answer.
constexpr uint32_t kObjectsIONonfinitePoints = 1;  // meshes' and curves'
constexpr uint32_t kObjectsIONonfiniteNormals = 2;
constexpr uint32_t kObjectsIONonfiniteUvs = 4;
constexpr uint32_t kObjectsIONonfiniteUvSets = 8;
constexpr uint32_t kObjectsIONonfiniteColours = 16;
constexpr uint32_t kObjectsIONonfiniteSkinWeights = 32;
constexpr uint32_t kObjectsIONonfiniteMorphs = 64;  // position and normal deltas
constexpr uint32_t kObjectsIONonfiniteCurveWidths = 128;
const char* ObjectsIO_scene_nonfinite_channel(const ObjectsIOScene* scene, uint32_t channels);

}  // namespace brim
