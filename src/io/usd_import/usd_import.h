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

#include <atomic>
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

// ------------------------------------------------------------ mesh entries

// Where an entry's geometry comes from: world mesh record and plan part.
struct UsdEntrySource {
  uint32_t mesh;
  uint32_t part;
};

// The working mesh entries with the lists kept parallel to them.
struct UsdMeshEntryList {
  std::vector<ObjectsIOAssetMesh> entries;
  std::vector<int32_t> nodes;  // the instance's world node
  std::vector<UsdEntrySource> sources;
  std::vector<std::string> keys;
};

// Frees every entry's geometry and name and empties the lists.
void ObjectsIO_mesh_entries_clear(UsdMeshEntryList* list);

// One entry per part of each visible instance's plan, in instance order,
// with its key text; the first instance of a plan registers it, later ones
// point at its entries through `prototype`. material_paths: one prim path per
// world material.
void ObjectsIO_usd_mesh_entries(const BrimUsdWorld* world, const brimusd::Stage* stage, std::vector<UsdMeshPlan>* plans,
                                const std::vector<ObjectsIOAssetMaterial>& materials,
                                const std::vector<std::string>& material_paths, UsdMeshEntryList* list);

// Builds one part (or the whole mesh at part -1) into `out`; false, with
// `out` possibly partly filled, when it selects no face or point or cannot
// be sized. `remap` is the worker's point-number scratch.
bool UsdMeshPlan_build_part(const UsdMeshPlan* plan, int32_t part, float scale, Geometry* out,
                            std::vector<int32_t>* remap);

// Copy loops of one part (context: the build's copy record): points
// begin .. end - 1, and whole-mesh faces kept at their source index; the
// serial face step writes source face f as output face o from corner c.
void UsdMeshPart_copy_points(void* context, uint32_t worker, uint64_t begin, uint64_t end);
void UsdMeshPart_copy_faces(void* context, uint32_t worker, uint64_t begin, uint64_t end);
void UsdMeshPart_copy_face(const void* context, uint64_t f, uint64_t o, uint64_t c);

// Context of the parallel geometry build.
struct UsdMeshBuildContext {
  std::vector<UsdMeshPlan>* plans;
  UsdMeshEntryList* list;
  float scale;
  std::atomic<int32_t> cancelled{0};
  const ObjectsIOReadOptions* options;
  std::vector<std::vector<int32_t>> scratch;  // one per worker
};
// Loop body over plans begin .. end - 1 (context: a UsdMeshBuildContext).
void UsdMeshPlan_build_range(UsdMeshBuildContext* context, uint32_t worker, uint64_t begin, uint64_t end);
// Builds the geometry of every registered plan on the pool; the caller's
// cancel callback is polled once per plan. 1 when the build was cancelled.
int32_t ObjectsIO_usd_build_geometry(std::vector<UsdMeshPlan>* plans, UsdMeshEntryList* list, float scale,
                                     const ObjectsIOReadOptions* options);
// Drops entries whose geometry (own or prototype's) is empty and renumbers
// the prototypes of the survivors.
void ObjectsIO_usd_compact_entries(UsdMeshEntryList* list);
// One motion reference per entry; part-mode entries get the point numbering
// of their part in `remaps` (which must outlive the references).
void ObjectsIO_usd_motion_refs(const BrimUsdWorld* world, const std::vector<UsdMeshPlan>& plans,
                               const UsdMeshEntryList& list, std::vector<UsdMotionMeshRef>* refs,
                               std::vector<std::vector<int32_t>>* remaps);

// ------------------------------------------------------------ lights

// The world light record as an asset light (kinds 0 to 4); false for any
// other kind, with `out` holding the defaults and no name.
bool ObjectsIO_usd_convert_light(const BrimUsdLightRecord* record, float scale, ObjectsIOAssetLight* out);
// Appends the convertible lights and their nodes.
void ObjectsIO_usd_lights(const BrimUsdWorld* world, float scale, std::vector<ObjectsIOAssetLight>* lights,
                          std::vector<int32_t>* light_nodes);
// The environment record of the scene's dome light, or null (none, or out
// of memory).
ObjectsIOAssetEnvironment* ObjectsIO_usd_environment(const BrimUsdWorld* world, bool z_up);
// Frees the light names and empties the list.
void ObjectsIO_usd_lights_clear(std::vector<ObjectsIOAssetLight>* lights);

// ------------------------------------------------------------ curves

struct UsdCurveList {
  std::vector<ObjectsIOAssetCurve> records;
  std::vector<std::string> names;
  std::vector<std::string> paths;
  std::vector<int32_t> nodes;
};
// The world basis code as the asset's curve kind.
int32_t ObjectsIO_usd_curve_basis(uint32_t world_basis);
// Copies the visible curve sets into the asset's curve set; false when
// points, offsets or flags cannot be stored.
bool ObjectsIO_usd_curves(const BrimUsdWorld* world, ObjectsIOAsset* asset, UsdCurveList* list);

// ------------------------------------------------------------ groups

struct UsdGroupResult {
  std::vector<ObjectsIOAssetGroup> groups;
  std::vector<int32_t> mesh_groups;   // per mesh entry, empty without groups
  std::vector<int32_t> light_groups;  // per light, likewise
};
// Collapses the world's nodes into groups of at least two members, renames
// lone members after the node they stood for, and sets every member's group.
void ObjectsIO_usd_groups(const BrimUsdWorld* world, UsdMeshEntryList* meshes, const std::vector<int32_t>& light_nodes,
                          UsdCurveList* curves, UsdGroupResult* out);

// ------------------------------------------------------------ the driver

struct UsdOptionTriple {
  const char* scope;
  const char* key;
  const char* value;
};
// Splits "key=value" items (',' or ';' outside braces, "scope{key=value}")
// into texts and triples pointing at them.
void ObjectsIO_usd_parse_options(const char* text, std::vector<std::string>* strings,
                                 std::vector<UsdOptionTriple>* triples);

}  // namespace brim
