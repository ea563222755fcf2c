// The USD asset import's foundations: small shared helpers, the material
// entries made from a world's material records (with their texture offsets
// turned to the meshes' flipped V and the pending MaterialX bakes taken
// over), and the mesh plans that decide, before any geometry is built,
// which primvars of each world mesh are usable and how the mesh is cut into
// parts by material, UDIM tile and source material.
//
// Memory: material entries own engine-heap texts and parameter blocks and
// are released with ObjectsIOAssetMaterial_clear; a deferred bake owns its
// holder (ObjectsIO_bake_holder_free). Plans only point into the world's
// arrays, so the world outlives them; their own lists are std::vectors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "geometry/material/material_params.h"
#include "io/motion/motion.h"
#include "io/import/import.h"
#include "io/scene/scene.h"
#include "usd/world/world.h"

namespace brim {

// ------------------------------------------------------------ helpers

// 1 when the options carry a cancel callback and it answers non-zero.
int ObjectsIO_cancelled(const ObjectsIOReadOptions* options);
// Copies a C string into the engine heap; an empty or null text gives null.
char* ObjectsIO_cstring_dup(const char* text);
// The world node's path; "" for an index outside the nodes. Paths longer
// than the first buffer are asked for again and come back whole.
std::string ObjectsIO_usd_node_path(const BrimUsdWorld* world, int32_t node);
// The stage prim's path, whole.
std::string ObjectsIO_usd_prim_path(const brimusd::Stage* stage, int32_t prim);

// ------------------------------------------------------------ materials

// dst becomes a deep copy of src, named `name` (src's name when null; an
// empty name copies as null). Returns the parameter copy's result; the texts
// are copied either way.
int ObjectsIO_material_copy(ObjectsIOAssetMaterial* dst, const ObjectsIOAssetMaterial* src, const char* name);
// Turns the offsets of every textured slot to the flipped-V convention:
// u - sin(rotation) s and 1 - v - cos(rotation) s, s the V scale (1 when
// both scales are 0).
void ObjectsIO_material_fix_texture_offsets(ObjectsIOAssetMaterial* entry);
// Clears every entry of a working list and empties it.
void ObjectsIO_material_entries_clear(std::vector<ObjectsIOAssetMaterial>* entries);

// One slot per world material: where its entries start and how many there
// are (at least one), beside the world's records.
struct UsdMaterialIndex {
  std::vector<uint64_t> first_entry;
  std::vector<uint32_t> variant_count;
  const BrimUsdWorldMaterial* materials = nullptr;
  uint64_t material_count = 0;
};

// Appends the entries of every world material in order (one per variant, or
// a bare named entry) and takes each pending bake job into `bakes`. Never
// fails as a whole: a failed copy leaves a text null or the parameters
// zeroed.
void ObjectsIO_usd_material_entries(BrimUsdWorld* world, std::vector<ObjectsIOAssetMaterial>* entries,
                                    std::vector<ObjectsIOAssetBake>* bakes, UsdMaterialIndex* index);

// ------------------------------------------------------------ mesh plans

// Domains of a primvar view.
inline constexpr uint32_t kUsdDomainNone = 0;
inline constexpr uint32_t kUsdDomainPoint = 1;
inline constexpr uint32_t kUsdDomainCorner = 2;
inline constexpr uint32_t kUsdDomainFace = 3;

// Borrowed view of a world mesh's primvar: points into the record, copies nothing.
struct UsdPrimvarView {
  const float* values;
  uint64_t value_count;
  uint32_t components;
  uint32_t domain;  // kUsdDomain*; none means the view is empty
  const uint32_t* indices;
  uint64_t index_count;
};

struct UsdMeshPart {
  int32_t material;  // first material entry of the part, -1 none
  float u_offset;    // added to every u
  float v_offset;    // added to every v before the flip
  int32_t source_material;  // world material of the faces, -1 none
  int32_t tile;             // UDIM tile the offsets were made for, 0 none
};

struct UsdMeshPlan {
  const BrimUsdMeshRecord* mesh = nullptr;
  UsdPrimvarView normals{}, uvs{}, colours{};
  std::vector<UsdMeshPart> parts;
  std::vector<uint32_t> face_offsets;  // face count + 1 running sums
  std::vector<int32_t> face_parts;     // per face, -1 dropped; empty in whole-mesh mode
  int64_t degenerate_faces = 0;
  uint8_t has_parts = 0;
  uint8_t registered = 0;    // set when the mesh entries meet the first instance
  uint64_t first_entry = 0;  // set with `registered`
  uint32_t straddling_faces = 0;
};

// Fills one plan from its mesh record; a mesh it cannot use gets no part.
void UsdMeshPlan_prepare(UsdMeshPlan* plan, const UsdMaterialIndex* index);

struct UsdMeshPlanRange {
  UsdMeshPlan* plans;
  const UsdMaterialIndex* index;
};
// Loop body over plans lo .. hi - 1 (context: a UsdMeshPlanRange).
void UsdMeshPlan_prepare_range(void* context, uint32_t worker, uint64_t lo, uint64_t hi);
// One plan per world mesh record, prepared on the pool, the largest meshes
// (points plus corners) first.
void UsdMeshPlan_prepare_all(const BrimUsdWorld* world, const UsdMaterialIndex* index, std::vector<UsdMeshPlan>* plans);

// ------------------------------------------------------------ motion
// Skeletons, skin bindings, blend shapes and animation of a USD stage into
// the motion record. Stage matrices are row-major doubles in the row-vector
// convention (p' = p M, translation in 12..14).

struct UsdMat4d {
  double m[16];
};
UsdMat4d UsdMat4d_identity();

struct UsdSkeletonInfo {
  int32_t prim = -1;
  std::vector<uint32_t> joints;  // joint path tokens
  std::vector<int32_t> parents;  // -1 root
  std::vector<UsdMat4d> bind;    // world-space bind matrices
  std::vector<UsdMat4d> rest;    // parent-relative rest matrices
  int32_t first_joint = 0;       // in the motion record's joint list
  int32_t animation_source = -1;
  UsdMat4d world{};
};

struct UsdSkinBindingInfo {
  int32_t skeleton = -1;
  uint8_t has_weights = 0;
  std::vector<int32_t> joint_indices;  // skeleton numbering, -1 none
  std::vector<float> weights;
  int32_t element_size = 0;
  uint8_t constant = 0;
  UsdMat4d geom_bind = UsdMat4d_identity();
  std::vector<uint32_t> blend_shape_names;
  std::vector<int32_t> blend_shape_targets;
  int32_t weight_group = -1;  // shared by the entries of one mesh prim
};

// One per mesh entry, in entry order.
struct UsdMotionMeshRef {
  uint32_t mesh_prim;
  int32_t node;              // world node the entry hangs under
  const int32_t* point_remap;  // USD point -> entry point, -1 unused; null: identity
};

struct UsdTrackBuffer {
  int32_t target = -1;
  int32_t kind = 0;
  uint16_t components = 0;
  std::vector<float> times;
  std::vector<float> values;
};

struct UsdWeightGroupEntry {
  int32_t group;
  const UsdSkinBindingInfo* binding;
};

struct UsdMatrixFrame {
  double scale;
  uint8_t z_up;
};

// Attribute readers; empty lists for an unknown name (token 0), an
// unreadable or blocked value, or (tokens) a value that is no token.
std::vector<uint32_t> UsdMotion_read_tokens(brimusd::Stage* stage, int32_t prim, uint32_t token, double time);
std::vector<double> UsdMotion_read_doubles(brimusd::Stage* stage, int32_t prim, uint32_t token, double time);
std::vector<int32_t> UsdMotion_targets(brimusd::Stage* stage, int32_t prim, uint32_t token);
std::vector<double> UsdMotion_time_samples(brimusd::Stage* stage, int32_t prim, uint32_t token);
// Translation row times the scale, then (x, y, z) -> (x, z, -y) on the
// right for a z-up stage.
UsdMat4d UsdMotion_convert_matrix(UsdMatrixFrame frame, const UsdMat4d& m);

// False when the prim has no joints.
bool UsdMotion_read_skeleton(brimusd::Stage* stage, int32_t prim, double t0, UsdSkeletonInfo* out);
// The skeleton that binds the prim (skel:skeleton, else the first skeleton
// under the nearest SkelRoot), or -1.
int32_t UsdMotion_find_skeleton(brimusd::Stage* stage, int32_t prim, const std::vector<UsdSkeletonInfo>& skeletons);
// True when the mesh has influences or blend shapes.
bool UsdMotion_read_binding(brimusd::Stage* stage, int32_t mesh_prim, double t0,
                            const std::vector<UsdSkeletonInfo>& skeletons, UsdSkinBindingInfo* out);

// Cleans every point's influences in place: equal joints merged, heaviest
// first, at most max_influences (and 8) kept, weights summing to 1. Returns
// how many groups of four are used (0 to 2); the second group's arrays may
// be null.
uint32_t Skin_normalize_weights(uint64_t points, float* joints0, float* weights0, float* joints1, float* weights1,
                                uint32_t max_influences);
inline constexpr uint32_t kSkinMaxInfluences = 8;
// Skin attributes on the entry and a MotionSkin appended to skins; its
// index, or -1 when the entry gets no skin.
int32_t UsdMotion_add_skin(const UsdSkinBindingInfo* binding, const UsdSkeletonInfo* skeleton, double scale,
                           const UsdMotionMeshRef* ref, ObjectsIOAssetMesh* entry, std::vector<MotionSkin>* skins,
                           uint64_t source_points);
// Morph attributes, one pair per blend-shape target; the number added.
uint32_t UsdMotion_add_blend_shapes(brimusd::Stage* stage, const UsdSkinBindingInfo* binding, double scale, double t0,
                                    const UsdMotionMeshRef* ref, ObjectsIOAssetMesh* entry, uint64_t source_points);

// The animation's joint channels and blend-shape weights for one skeleton.
void UsdMotion_read_animation(brimusd::Stage* stage, int32_t animation, const UsdSkeletonInfo* skeleton, double scale,
                              double tcps, const std::vector<UsdWeightGroupEntry>& groups,
                              std::vector<UsdTrackBuffer>* out);
// Sorted union of the time codes of the prim's xformOp: properties.
std::vector<double> UsdMotion_xform_times(brimusd::Stage* stage, int32_t prim);
// Translation, rotation and scale tracks of joint J from the node prim's
// world transform relative to its parent prim (-1 none) at each xformOp time.
void UsdMotion_node_tracks(brimusd::Stage* stage, int32_t prim, int32_t parent_prim, int32_t joint,
                           UsdMatrixFrame frame, double tcps, std::vector<UsdTrackBuffer>* out);

// The motion record of a stage whose mesh entries are final; null when it
// has neither joints nor bindings, or on failure (changes already made to
// the entries stay). "BRIM_USD_MOTION_DEBUG" set: a summary on stderr.
ObjectsIOMotion* ObjectsIO_read_usd_motion(brimusd::Stage* stage, const BrimUsdWorld* world, float scale, bool z_up,
                                           double t0, double tcps, const UsdMotionMeshRef* refs,
                                           ObjectsIOAssetMesh* entries, uint64_t entry_count);
// Whether the stage may hold motion: a time range, or a Skeleton,
// SkelAnimation or BlendShape prim.
bool ObjectsIO_usd_has_motion(const brimusd::Stage* stage);

}  // namespace brim
