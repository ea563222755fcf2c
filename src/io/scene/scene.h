// The scene record that the scene readers of model import fill: mesh
// placements with their world matrices and materials, materials with their
// parameter blocks, lights, one camera, every curve in one curve set with a
// record per source curve set, the transform groups of the source
// hierarchy, pending material bakes, skeletons and animation, and the
// reader's warnings.
//
// Conventions: every array is a plain array of entries from the engine
// heap with a separate 64-bit count; every text is an owned NUL-terminated
// copy from the engine heap, or null; counts and indices inside entries are
// 32-bit. The exception is the motion record (skeletons and animation): the
// record, its clip, skin and shape-set arrays, each skin's two arrays and
// each shape set's name array come from the runtime heap (malloc / free);
// the texts and the other arrays inside it come from the engine heap.
// Matrices are 16 floats, column-major, translation at 12, 13, 14. Group
// indices are 1-based with 0 for none; material indices 0-based with -1 for
// none.
//
// Life cycle: ObjectsIO_asset_init before a reader fills the record,
// ObjectsIO_asset_free once when it is no longer needed; the record is then
// all zero, so a second release does nothing. The record itself (on a
// stack or inside another record) is the caller's. A record belongs to the
// thread of the import call; its arrays and counts change on that thread.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"
#include "geometry/material/material_params.h"
#include "geometry/record/geometry.h"

namespace brim {

// ------------------------------------------------------------ entries

// One placement of a mesh.
struct ObjectsIOAssetMesh {
  Geometry geometry;  // the entry's own mesh; empty when it shows a prototype
  float world_matrix[16];
  int32_t material;   // material index, -1 none
  char* name;         // display name of the placement
  // 0: the entry uses its own geometry; k > 0: it shows the geometry of
  // entry k (1-based), always an earlier entry whose own prototype is 0.
  int32_t prototype;
  int32_t source_flag;  // copied from the source mesh record; 0 for .blend
};

// One 32-bit word of a material's preview block.
union ObjectsIOPreviewWord {
  float f;
  int32_t i;
};

// Words of the preview block the readers fill from the source's simple
// material values.
inline constexpr int kPreviewBaseColor = 7;  // words 7, 8, 9
inline constexpr int kPreviewMetalness = 10;
inline constexpr int kPreviewRoughness = 11;

struct ObjectsIOAssetMaterial {
  char* name;
  char* texts[6];  // texts the material translation attaches
  ObjectsIOPreviewWord preview[16];
  MaterialParams params;
};

struct ObjectsIOAssetLight {
  char* name;
  int32_t kind;     // 0 spot, 1 rectangular area, 2 sphere or disk, 3 directional
  int32_t enabled;  // default 1
  float position[3];   // translation of the world transform
  float rotation[3];   // Euler angles of the world transform, degrees
  float direction[3];  // negated third axis, unit; (0, -1, 0) when degenerate
  float color[3];      // default (1, 1, 1)
  float intensity;     // default 12
  float fixed_a;       // default 50
  float inner_cone_angle;  // degrees, default 16
  float outer_cone_angle;  // degrees, default 26
  float spot_radius;   // default 0.06
  float size[2];       // default (1.2, 0.8)
  float fixed_b;       // default 0.18
  int32_t spherical;   // default 0
  int32_t shadows;     // default 1
};

struct ObjectsIOAssetCamera {
  char* name;
  char* texts[2];
  float lens[5];  // copied from the source camera
  float world_matrix[16];
  float view_angles[2];  // degrees, derived from the view direction
  int32_t flag;
};

// One transform node of the source hierarchy.
struct ObjectsIOAssetGroup {
  char* name;
  int32_t parent;  // nearest enclosing group, 0 none
  float local_matrix[16];
  float world_matrix[16];  // parent world times local; local without parent
  int32_t kind;            // 0, 1 or 2 as the reader classifies the node
};

// The MaterialX bake job of a deferred bake. No such job exists until the
// bake is built; the holder's release already hands it to
// ObjectsIO_bake_job_release.
struct BrimUsdBakeJob;

// Owned through ObjectsIOAssetBake::holder; engine heap.
struct ObjectsIOBakeHolder {
  BrimUsdBakeJob* job;
  uint64_t variant_count;
};

// A MaterialX bake the reader deferred.
struct ObjectsIOAssetBake {
  ObjectsIOBakeHolder* holder;
  uint64_t first_material;  // first material entry the bake belongs to
  uint64_t material_count;  // consecutive material entries
};

// One source curve set; its curves are first_curve .. first_curve +
// curve_count - 1 of the record's curve set.
struct ObjectsIOAssetCurve {
  char* name;  // "Curve" when the filler gives none
  char* path;  // the source object's path, or null
  int32_t group;     // 0 none
  int32_t material;  // -1 none
  float world_matrix[16];  // identity when the source has no node
  int32_t first_curve;
  int32_t curve_count;
  int32_t kind;       // basis code as the reader classifies the set
  int32_t shape[5];   // filled by the readers for turning curves into meshes
  uint64_t shape_extra;
};

// ------------------------------------------------------------ motion

// Local transform of one joint: translation, rotation quaternion
// (x, y, z, w), scale.
struct JointPose {
  float translation[3];
  float rotation[4];
  float scale[3];
};

// Affine transform: three rows (R[r][0], R[r][1], R[r][2], t[r]).
struct Xform3x4 {
  float m[3][4];
};

// One animated channel; times and values come from the engine heap.
struct AnimTrack {
  uint32_t target;        // joint (kinds 0-2) or weight group (kind 3)
  uint8_t kind;           // 0 translation, 1 rotation, 2 scale, 3 weights
  uint8_t interpolation;  // 0 step, 2 cubic, else linear
  uint16_t components;
  uint32_t key_count;
  float* times;
  float* values;
  float inverse_step;  // 1 / step for evenly spaced keys, else 0
};

struct AnimClip {
  char* name;  // engine heap, may be null
  float start;
  float end;
  AnimTrack* tracks;  // engine heap
  uint32_t track_count;
  uint32_t track_capacity;
};

struct MotionSkin {
  char* name;  // engine heap
  uint32_t joint_count;
  int32_t* joints;          // runtime heap: the motion joint of each skin joint
  Xform3x4* inverse_binds;  // runtime heap
};

// The motion binding of one mesh entry, holding its blend-shape names.
struct MeshMotionBinding {
  int32_t skin;          // -1 not skinned
  int32_t follow_joint;  // -1 none
  int32_t weight_group;  // -1 none
  uint32_t morph_count;
  char** morph_names;  // runtime heap array of morph_count engine-heap texts
  Xform3x4 mesh_transform;
  int32_t valid;
};

// Skeletons and animation. The skeleton part runs from joint_count to
// default_weights; its arrays and texts come from the engine heap.
struct ObjectsIOMotion {
  uint32_t joint_count;
  int32_t* parents;  // -1 for a root; a parent precedes its children
  char** names;      // joint count + 1 entries, each owned or null
  JointPose* rest_poses;
  uint32_t weight_group_count;
  uint32_t* group_offsets;  // group count + 1 entries
  int32_t* group_owners;
  float* default_weights;
  AnimClip* clips;  // runtime heap
  uint64_t clip_count;
  MotionSkin* skins;  // runtime heap
  uint64_t skin_count;
  MeshMotionBinding* shape_sets;  // runtime heap
  uint64_t shape_set_count;
};

// ------------------------------------------------------------ the record

struct ObjectsIOAsset {
  ObjectsIOAssetMesh* meshes;
  uint64_t mesh_count;
  ObjectsIOAssetMaterial* materials;
  uint64_t material_count;
  ObjectsIOAssetLight* lights;
  uint64_t light_count;
  Curves curves;  // the points of every curve of the scene
  ObjectsIOAssetGroup* groups;
  uint64_t group_count;
  int32_t* mesh_groups;   // per mesh entry: its node's group, 0 none; or null
  int32_t* light_groups;  // per light, likewise; or null
  ObjectsIOAssetBake* material_bakes;
  uint64_t material_bake_count;
  char** mesh_keys;              // mesh_count texts, or null
  ObjectsIOAssetCamera* camera;  // engine heap, or null
  ObjectsIOMotion* motion;       // runtime heap, or null
  char** warnings;
  uint64_t warning_count;
  ObjectsIOAssetCurve* curve_records;
  uint64_t curve_record_count;
};

// Zeroes the record and initialises its curve set. Null is ignored.
void ObjectsIO_asset_init(ObjectsIOAsset* asset);

// Releases everything the record owns (every mesh entry's geometry,
// prototype placements included, and name; material texts and parameter
// blocks; light names; the curve set; group names; the group index arrays;
// bake holders; mesh keys; the camera; the motion record; warnings; curve
// record texts; and every array), then zeroes the record. Null is ignored.
void ObjectsIO_asset_free(ObjectsIOAsset* asset);

// Appends a copy of a caller-built curve record: the name copied ("Curve"
// when null), the path copied when not null, other fields as given. The
// caller keeps its own texts. 1 on success; 0 for a null argument or when
// memory runs out, with the count unchanged.
[[nodiscard]] int ObjectsIO_asset_add_curve_record(ObjectsIOAsset* asset, const ObjectsIOAssetCurve* record);

// Releases the skeleton, the clips, the skins and the shape sets with
// everything they own, then zeroes the record without releasing it (its
// owner does, with the runtime heap). Null is ignored.
void ObjectsIO_motion_free(ObjectsIOMotion* motion);

// Releases the joint names, the name array and the five other skeleton
// arrays and zeroes the skeleton part. Null is ignored.
void Skel_free(ObjectsIOMotion* motion);

// Releases every track's times and values, the track array and the name,
// and zeroes the clip. Null is ignored.
void AnimClip_free(AnimClip* clip);

// Releases the holder's pending bake job, then the holder. Null is ignored.
void ObjectsIO_bake_holder_free(ObjectsIOBakeHolder* holder);

// Releases a pending MaterialX bake job; null is ignored. The bake module
// owns the job's contents, so this is its hook: until that module exists no
// job can be made and the body releases nothing.
void ObjectsIO_bake_job_release(BrimUsdBakeJob* job);

// Writes the defaults a reader starts a light from: everything zero except
// enabled 1, colour (1, 1, 1), intensity 12, fixed_a 50, cone angles 16 and
// 26, spot_radius 0.06, size (1.2, 0.8), fixed_b 0.18 and shadows 1. Null is
// ignored.
void ObjectsIO_light_defaults(ObjectsIOAssetLight* light);

}  // namespace brim
