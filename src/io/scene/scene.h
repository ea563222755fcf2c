// ObjectsIOAsset: what a model reader hands back from an import. Meshes
// are placed with a world matrix and a material; besides them it carries
// materials, lights, an environment, the scene's curves (all in one curve set,
// with one ObjectsIOAssetCurve per source set), the source's transform
// groups, material bakes still to run, skeletons and animation, and any
// warnings.
//
// Memory: arrays are engine-heap blocks with a 64-bit count beside them,
// texts are owned engine-heap strings (or null), and fields inside entries
// are 32-bit. The motion record is the odd one out: it, its clips, skins
// and shape sets, each skin's joints and inverse binds, and each shape
// set's name array are malloc'd; the strings and remaining arrays inside it
// are engine heap again.
//
// Matrices are column-major float[16] with the translation in 12..14.
// Groups are numbered from 1 (0 = no group); materials from 0 (-1 = none).
//
// Init before filling, free when done. Free leaves the record zeroed, so
// freeing twice is harmless. The caller owns the record's own storage, and
// only the importing thread touches it.
#pragma once

#include <cstddef>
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
  // 0 when `geometry` is the entry's mesh; k > 0 to instance entry k
  // (counting from 1), which comes earlier and is not an instance itself.
  int32_t prototype;
  int32_t source_flag;  // copied from the source mesh record; 0 for .blend
};

struct ObjectsIOAssetLight {
  char* name;
  int32_t kind;     // 0 spot, 1 area (rectangle), 2 sphere or disk, 3 directional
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

// The scene's environment (a dome light): its texture, tint and
// orientation.
struct ObjectsIOAssetEnvironment {
  char* name;
  char* texture_file;    // or null
  char* texture_format;  // or null
  float color[3];
  float intensity;
  float exposure;
  float world_matrix[16];
  float yaw;    // degrees
  float pitch;  // degrees
  int32_t visible;
};

// A transform node from the source file's hierarchy.
struct ObjectsIOAssetGroup {
  char* name;
  int32_t parent;  // nearest enclosing group, 0 none
  float local_matrix[16];
  float world_matrix[16];  // parent world times local; local without parent
  int32_t kind;            // reader's node class: 0, 1 or 2
};

// The MaterialX bake job of a deferred bake, taken from a USD world; the
// holder's release hands it to ObjectsIO_bake_job_release.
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
// Basis codes of ObjectsIOAssetCurve::kind, one table for every reader.
inline constexpr int32_t kObjectsIOCurveLinear = 0;
inline constexpr int32_t kObjectsIOCurveBezier = 1;
inline constexpr int32_t kObjectsIOCurveNurbs = 2;  // NURBS and B-spline
inline constexpr int32_t kObjectsIOCurveHair = 3;
inline constexpr int32_t kObjectsIOCurveCatmullRom = 4;

struct ObjectsIOAssetCurve {
  char* name;  // "Curve" unless the reader names it
  char* path;  // the source object's path, or null
  int32_t group;     // 0 none
  int32_t material;  // -1 none
  float world_matrix[16];  // identity for a set without a source node
  int32_t first_curve;
  int32_t curve_count;
  int32_t kind;  // kObjectsIOCurve* basis code
  // How the set turns into a mesh, filled by the readers (five words).
  int32_t resolution;        // samples per segment the source asked for
  float profile_size;        // profile radius or width, 0 for none
  int32_t has_radius;        // non-zero when the points carry radii
  int32_t profile_kind;      // 0 none, else the reader's profile shape
  int32_t profile_segments;  // segments around the profile
  uint64_t shape_extra;
};
static_assert(offsetof(ObjectsIOAssetCurve, profile_segments) - offsetof(ObjectsIOAssetCurve, resolution) ==
                  4 * sizeof(int32_t),
              "the five shape words stay one after the other");

// ------------------------------------------------------------ motion

// A joint's pose relative to its parent: translation, unit quaternion
// (x, y, z, w) and scale.
struct JointPose {
  float translation[3];
  float rotation[4];
  float scale[3];
};

// Affine transform stored by rows: m[r] = rotation-scale row r, then the
// translation of that row.
struct Xform3x4 {
  float m[3][4];
};

// One animated channel; times and values come from the engine heap.
struct AnimTrack {
  uint32_t target;        // a joint, or a weight group for weight tracks
  uint8_t kind;           // 0 translation, 1 rotation, 2 scale, 3 morph weights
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

// Skeletons and animation. Fields joint_count .. default_weights form the
// skeleton, which Skel_free releases; those are engine-heap blocks.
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
  Curves curves;  // every curve of the import, one set
  ObjectsIOAssetGroup* groups;
  uint64_t group_count;
  int32_t* mesh_groups;   // per mesh entry: its node's group, 0 none; or null
  int32_t* light_groups;  // per light, likewise; or null
  ObjectsIOAssetBake* material_bakes;
  uint64_t material_bake_count;
  char** mesh_keys;              // mesh_count texts, or null
  ObjectsIOAssetEnvironment* environment;  // engine heap, or null
  ObjectsIOMotion* motion;       // runtime heap, or null
  char** warnings;
  uint64_t warning_count;
  ObjectsIOAssetCurve* curve_records;
  uint64_t curve_record_count;
};

// Clears the record and sets up its empty curve set; null is ignored.
void ObjectsIO_asset_init(ObjectsIOAsset* asset);

// Frees all the record owns, entry contents included (meshes, names,
// material blocks and texts, curves, groups, bakes, keys, environment, motion,
// warnings), and leaves it zeroed for reuse. Null is ignored.
void ObjectsIO_asset_free(ObjectsIOAsset* asset);

// Adds an ObjectsIOAssetCurve built by the caller. Its texts are
// duplicated (a null name becomes "Curve"), so the caller keeps ownership
// of its own; everything else is taken as is. 0, with nothing added, for a
// null argument or when memory runs out.
[[nodiscard]] int ObjectsIO_asset_add_curve_record(ObjectsIOAsset* asset, const ObjectsIOAssetCurve* record);

// Empties a motion record: skeleton, clips, skins and shape sets with all
// they own. The record's own block is not freed (its owner frees it with
// free()); it is left zeroed. Null is ignored.
void ObjectsIO_motion_free(ObjectsIOMotion* motion);

// Frees the skeleton fields (names and the per-joint and per-group arrays)
// and zeroes them; clips, skins and shape sets stay. Null is ignored.
void Skel_free(ObjectsIOMotion* motion);
// Zeroes the skeleton fields without releasing them. Null is ignored.
void Skel_clear(ObjectsIOMotion* motion);

// Frees a clip's name, its tracks and their keys, leaving the clip zeroed;
// null is ignored.
void AnimClip_free(AnimClip* clip);

// Releases the holder's pending bake job, then the holder. Null is ignored.
void ObjectsIO_bake_holder_free(ObjectsIOBakeHolder* holder);

// Releases a pending MaterialX bake job taken from a USD world
// (BrimUsdBakeJob_free); null is ignored.
void ObjectsIO_bake_job_release(BrimUsdBakeJob* job);

// Writes the defaults a reader starts a light from: everything zero except
// enabled 1, colour (1, 1, 1), intensity 12, fixed_a 50, cone angles 16 and
// 26, spot_radius 0.06, size (1.2, 0.8), fixed_b 0.18 and shadows 1. Null is
// ignored.
void ObjectsIO_light_defaults(ObjectsIOAssetLight* light);

// Position, Euler angles (degrees) and forward direction (the matrix's -Z)
// from a column-major world matrix; every importer places its lights through
// this one reading.
void ObjectsIO_light_orientation(ObjectsIOAssetLight* out, const float matrix[16]);
// A spot's inner cone angle: the outer angle scaled by one minus the softness
// (or blend) clamped to [0, 1].
float ObjectsIO_light_inner_cone(float outer_degrees, float softness);

// (x, y, z) replaced by the column-major matrix times (x, y, z, 1), w
// dropped: the one order of terms every writer's point rows keep, so that
// their bits agree. Inline so that a loop over many points keeps its vector
// lanes.
inline void ObjectsIO_transform_point(const float m[16], float* x, float* y, float* z) {
  const float px = *x, py = *y, pz = *z;
  *x = m[0] * px + m[4] * py + m[8] * pz + m[12];
  *y = m[1] * px + m[5] * py + m[9] * pz + m[13];
  *z = m[2] * px + m[6] * py + m[10] * pz + m[14];
}

}  // namespace brim
