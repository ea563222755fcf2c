// Builds the motion record of a USD scene: animated nodes and skeleton
// joints share one joint list, mesh entries get their skins and morph
// targets, entries without a skin follow a joint rigidly, and the clips
// carry the animation.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/usd_import/usd_import.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "usd/stage_api/stage_api.h"

namespace brim {

namespace {

constexpr double kDefaultTimeCodesPerSecond = 24.0;

bool HasXformOpPrefix(const brimusd::Stage* stage, uint32_t name) {
  return std::strncmp(BrimUsdStage_token_text(stage, name), "xformOp:", 8) == 0;
}

// A node whose own prim has an xformOp with more than one time sample.
bool NodeIsAnimated(brimusd::Stage* stage, int32_t prim) {
  const uint32_t n = BrimUsdStage_property_count(stage, prim);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t name = BrimUsdStage_property_name(stage, prim, i);
    if (!HasXformOpPrefix(stage, name)) continue;
    BrimUsdAttributeInfo info{};
    if (BrimUsdStage_attribute_info(stage, prim, name, &info) && info.time_sample_count > 1) return true;
  }
  return false;
}

std::vector<int32_t> PrimsOfType(const brimusd::Stage* stage, const char* type) {
  const uint32_t token = BrimUsdStage_find_token(stage, type);
  if (!token) return {};
  const uint32_t n = BrimUsdStage_prims_of_type(stage, token, nullptr, 0);
  std::vector<int32_t> prims(n);
  if (n) BrimUsdStage_prims_of_type(stage, token, prims.data(), n);
  return prims;
}

JointPose PoseOf(const float m[16]) {
  Xform3x4 x;
  Mat4_to_xform(m, &x);
  JointPose pose;
  Xform_decompose(&x, pose.translation, pose.rotation, pose.scale);
  return pose;
}

void ToFloat(const UsdMat4d& m, float out[16]) {
  for (int i = 0; i < 16; ++i) out[i] = float(m.m[i]);
}

// Adds a clip built from the buffers that hold keys; false when a name or
// track cannot be stored.
bool AddClip(std::vector<AnimClip>* clips, const char* name, const std::vector<UsdTrackBuffer>& buffers) {
  AnimClip clip;
  AnimClip_init(&clip);
  if (!AnimClip_set_name(&clip, name)) return false;
  for (const UsdTrackBuffer& b : buffers) {
    if (b.times.empty()) continue;
    if (!AnimClip_add_track(&clip, uint32_t(b.target), uint8_t(b.kind), 1, b.components, uint32_t(b.times.size()),
                            b.times.data(), b.values.data())) {
      AnimClip_free(&clip);
      return false;
    }
  }
  AnimClip_finish(&clip);
  clips->push_back(clip);
  return true;
}

// What every step reads: the stage, the world's nodes and meshes, the mesh
// entries with their references, and the frame matrices convert to.
struct MotionInput {
  brimusd::Stage* stage;
  double scale;
  UsdMatrixFrame frame;
  double t0, tcps;
  const UsdMotionMeshRef* refs;
  ObjectsIOAssetMesh* entries;
  uint64_t entry_count;
  const BrimUsdWorldNode* nodes;
  uint64_t node_count;
  const BrimUsdMeshRecord* meshes;
  uint64_t mesh_count;
};

// The animated nodes and the nodes that become joints, numbered in node
// order (-1 for the others).
struct NodeJoints {
  std::vector<uint8_t> animated;
  std::vector<int32_t> node_joint;
  uint32_t count = 0;
};

// One binding per mesh prim: its index in list, -1 when the prim has none.
struct MotionBindings {
  std::vector<UsdSkinBindingInfo> list;
  std::unordered_map<uint32_t, int32_t> of_prim;
};

// What the entries and clips gather before they move into the record, and
// the counts the report shows.
struct MotionGathered {
  std::vector<MotionSkin> skins;
  std::vector<AnimClip> clips;
  size_t skinned = 0, shaped = 0, follow = 0;
};

std::vector<UsdSkeletonInfo> ReadSkeletons(const MotionInput& in) {
  std::vector<UsdSkeletonInfo> skeletons;
  for (int32_t prim : PrimsOfType(in.stage, "Skeleton")) {
    UsdSkeletonInfo info;
    info.animation_source = -1;
    if (UsdMotion_read_skeleton(in.stage, prim, in.t0, &info)) skeletons.push_back(std::move(info));
  }
  return skeletons;
}

// A node is a joint when it is animated, when an entry hangs under an
// animated node, or when a joint hangs under it.
NodeJoints MarkNodeJoints(const MotionInput& in, const BrimUsdStageMetadata& meta) {
  const uint64_t node_count = in.node_count;
  const BrimUsdWorldNode* nodes = in.nodes;
  NodeJoints joints;
  std::vector<uint8_t>& animated = joints.animated;
  animated.assign(node_count, 0);
  std::vector<uint8_t> is_joint(node_count, 0);
  if (meta.end_time_code > meta.start_time_code) {
    for (uint64_t i = 0; i < node_count; ++i) animated[i] = NodeIsAnimated(in.stage, int32_t(nodes[i].prim));
  }
  for (uint64_t i = 0; i < node_count; ++i) is_joint[i] = animated[i];
  for (uint64_t e = 0; e < in.entry_count; ++e) {
    const int32_t node = in.refs[e].node;
    if (node < 0 || uint64_t(node) >= node_count) continue;
    for (int32_t a = node; a >= 0; a = nodes[a].parent)
      if (animated[a]) {
        is_joint[node] = 1;
        break;
      }
  }
  // Parents come before children, so a backward pass marks every ancestor.
  for (uint64_t i = node_count; i-- > 0;)
    if (is_joint[i] && nodes[i].parent >= 0) is_joint[nodes[i].parent] = 1;
  joints.node_joint.assign(node_count, -1);
  for (uint64_t i = 0; i < node_count; ++i)
    if (is_joint[i]) joints.node_joint[i] = int32_t(joints.count++);
  return joints;
}

// Skeleton joints follow the node joints. Returns the joint total.
uint32_t PlaceSkeletonJoints(uint32_t node_joints, std::vector<UsdSkeletonInfo>* skeletons) {
  uint32_t T = node_joints;
  for (UsdSkeletonInfo& s : *skeletons) {
    s.first_joint = int32_t(T);
    T += uint32_t(s.joints.size());
  }
  return T;
}

// Read by each mesh prim's first entry; none without skeletons.
MotionBindings ReadBindings(const MotionInput& in, const std::vector<UsdSkeletonInfo>& skeletons) {
  MotionBindings bindings;
  if (skeletons.empty()) return bindings;
  for (uint64_t e = 0; e < in.entry_count; ++e) {
    if (bindings.of_prim.count(in.refs[e].mesh_prim)) continue;
    UsdSkinBindingInfo b;
    if (UsdMotion_read_binding(in.stage, int32_t(in.refs[e].mesh_prim), in.t0, skeletons, &b)) {
      bindings.of_prim[in.refs[e].mesh_prim] = int32_t(bindings.list.size());
      bindings.list.push_back(std::move(b));
    } else {
      bindings.of_prim[in.refs[e].mesh_prim] = -1;
    }
  }
  return bindings;
}

// The record's joints: node joints, then each skeleton's joints. False when
// a name cannot be stored.
bool FillJoints(const MotionInput& in, const NodeJoints& joints, const std::vector<UsdSkeletonInfo>& skeletons,
                ObjectsIOMotion* motion) {
  bool ok = true;
  for (uint64_t i = 0; ok && i < in.node_count; ++i) {
    const int32_t j = joints.node_joint[i];
    if (j < 0) continue;
    const int32_t parent = in.nodes[i].parent;
    motion->parents[j] = parent >= 0 ? joints.node_joint[parent] : -1;
    motion->rest_poses[j] = PoseOf(in.nodes[i].local_transform);
    ok = Motion_set_joint_name(motion, uint32_t(j), in.nodes[i].name);
  }
  for (const UsdSkeletonInfo& s : skeletons) {
    for (size_t j = 0; ok && j < s.joints.size(); ++j) {
      const uint32_t index = uint32_t(s.first_joint) + uint32_t(j);
      motion->parents[index] = s.parents[j] >= 0 ? s.first_joint + s.parents[j] : -1;
      UsdMat4d rest = s.rest[j];
      for (int k = 12; k < 15; ++k) rest.m[k] *= in.scale;
      float f[16];
      ToFloat(rest, f);
      motion->rest_poses[index] = PoseOf(f);
      const char* path = BrimUsdStage_token_text(in.stage, s.joints[j]);
      const char* slash = std::strrchr(path, '/');
      ok = Motion_set_joint_name(motion, index, slash ? slash + 1 : path);
    }
  }
  return ok;
}

// The entry's morph attributes and their names; the entries of one mesh
// prim share one weight group. False when a block cannot be had.
bool ShapeEntry(const MotionInput& in, uint64_t e, UsdSkinBindingInfo* B, uint64_t N, ObjectsIOMotion* motion,
                MeshMotionBinding* mb, MotionGathered* g) {
  const uint32_t n = UsdMotion_add_blend_shapes(in.stage, B, in.scale, in.t0, &in.refs[e], &in.entries[e], N);
  mb->morph_count = n;
  if (n == 0) return true;
  if (B->weight_group < 0) {
    std::vector<int32_t> zeros(n, 0);
    B->weight_group = Motion_add_weight_group(motion, -1, n, zeros.data());
    if (B->weight_group < 0) return false;
  }
  mb->weight_group = B->weight_group;
  mb->morph_names = static_cast<char**>(std::calloc(n, sizeof(char*)));
  if (!mb->morph_names) {
    mb->morph_count = 0;
    return false;
  }
  for (uint32_t k = 0; k < n && k < B->blend_shape_names.size(); ++k)
    mb->morph_names[k] = ObjectsIO_cstring_dup(BrimUsdStage_token_text(in.stage, B->blend_shape_names[k]));
  ++g->shaped;
  return true;
}

// The entry's binding record: its skin and blend shapes, else the joint it
// follows rigidly. A bound instance first takes its own copy of the
// prototype's geometry. False when a copy or a block cannot be had.
bool BindEntry(const MotionInput& in, uint64_t e, const NodeJoints& joints,
               const std::vector<UsdSkeletonInfo>& skeletons, MotionBindings* bindings, ObjectsIOMotion* motion,
               MotionGathered* g) {
  MeshMotionBinding& mb = motion->shape_sets[e];
  mb.skin = mb.follow_joint = mb.weight_group = -1;
  ObjectsIOAssetMesh& entry = in.entries[e];
  const auto found = bindings->of_prim.find(in.refs[e].mesh_prim);
  UsdSkinBindingInfo* B =
      found != bindings->of_prim.end() && found->second >= 0 ? &bindings->list[found->second] : nullptr;
  const int32_t node = in.refs[e].node;
  const int32_t NJ = node >= 0 && uint64_t(node) < in.node_count ? joints.node_joint[node] : -1;
  if (!B && NJ < 0) return true;
  if (B && entry.prototype > 0) {
    Geometry_free(&entry.geometry);
    Geometry_init(&entry.geometry);
    if (!Geometry_copy(&in.entries[entry.prototype - 1].geometry, &entry.geometry)) return false;
    entry.prototype = 0;
  }
  if (B) {
    uint64_t N = 0;
    for (uint64_t m = 0; m < in.mesh_count; ++m)
      if (in.meshes[m].prim == in.refs[e].mesh_prim) {
        N = in.meshes[m].point_count;
        break;
      }
    if (B->has_weights) {
      const UsdSkeletonInfo& s = skeletons[B->skeleton];
      mb.skin = UsdMotion_add_skin(B, &s, in.scale, &in.refs[e], &entry, &g->skins, N);
      if (mb.skin >= 0) {
        ToFloat(UsdMotion_convert_matrix(in.frame, s.world), entry.world_matrix);
        ++g->skinned;
      }
    }
    if (!B->blend_shape_targets.empty() && !ShapeEntry(in, e, B, N, motion, &mb, g)) return false;
  }
  if (mb.skin < 0 && NJ >= 0) {
    mb.follow_joint = NJ;
    ++g->follow;
  }
  Mat4_to_xform(entry.world_matrix, &mb.mesh_transform);
  mb.valid = 1;
  return true;
}

// One binding record per mesh entry.
bool BindEntries(const MotionInput& in, const NodeJoints& joints, const std::vector<UsdSkeletonInfo>& skeletons,
                 MotionBindings* bindings, ObjectsIOMotion* motion, MotionGathered* g) {
  motion->shape_sets = static_cast<MeshMotionBinding*>(std::calloc(in.entry_count + 1, sizeof(MeshMotionBinding)));
  motion->shape_set_count = motion->shape_sets ? in.entry_count : 0;
  if (!motion->shape_sets) return false;
  for (uint64_t e = 0; e < in.entry_count; ++e)
    if (!BindEntry(in, e, joints, skeletons, bindings, motion, g)) return false;
  return true;
}

// Moves the gathered records into a block of the record; false when the
// block cannot be had (the records then stay where they were).
template <class T>
bool MoveInto(std::vector<T>* from, T** to, uint64_t* count) {
  *to = static_cast<T*>(std::calloc(from->size(), sizeof(T)));
  if (!*to) return false;
  std::memcpy(static_cast<void*>(*to), from->data(), from->size() * sizeof(T));
  *count = from->size();
  from->clear();
  return true;
}

// Weight-group entries by skeleton.
std::vector<std::vector<UsdWeightGroupEntry>> WeightGroups(const std::vector<UsdSkeletonInfo>& skeletons,
                                                           const MotionBindings& bindings) {
  std::vector<std::vector<UsdWeightGroupEntry>> groups(skeletons.size());
  for (const UsdSkinBindingInfo& b : bindings.list)
    if (b.weight_group >= 0) groups[b.skeleton].push_back({b.weight_group, &b});
  return groups;
}

// Every skeleton's source animation and every animated joint node in one
// clip, named after the lone source when nothing else moves, else after
// the stage. False when the clip cannot be stored.
bool AddCombinedClip(const MotionInput& in, const BrimUsdStageMetadata& meta, const NodeJoints& joints,
                     const std::vector<UsdSkeletonInfo>& skeletons,
                     const std::vector<std::vector<UsdWeightGroupEntry>>& groups, std::vector<AnimClip>* clips) {
  std::vector<UsdTrackBuffer> buffers;
  int32_t first_source = -1;
  size_t sources = 0;
  for (size_t s = 0; s < skeletons.size(); ++s) {
    if (skeletons[s].animation_source < 0) continue;
    if (first_source < 0) first_source = skeletons[s].animation_source;
    ++sources;
    UsdMotion_read_animation(in.stage, skeletons[s].animation_source, &skeletons[s], in.scale, in.tcps, groups[s],
                             &buffers);
  }
  bool node_tracks = false;
  for (uint64_t i = 0; i < in.node_count; ++i) {
    if (!joints.animated[i] || joints.node_joint[i] < 0) continue;
    const int32_t parent = in.nodes[i].parent;
    UsdMotion_node_tracks(in.stage, int32_t(in.nodes[i].prim), parent >= 0 ? int32_t(in.nodes[parent].prim) : -1,
                          joints.node_joint[i], in.frame, in.tcps, &buffers);
    node_tracks = true;
  }
  std::string name;
  if (sources == 1 && !node_tracks) {
    name = BrimUsdStage_token_text(in.stage, BrimUsdStage_prim_name(in.stage, first_source));
  } else {
    name = meta.default_prim ? BrimUsdStage_token_text(in.stage, meta.default_prim) : "Scene";
  }
  if (buffers.empty()) return true;
  return AddClip(clips, name.c_str(), buffers);
}

// The skeleton an animation belongs to: the one it sits under, else the
// one whose joints hold its first joint; -1 for none.
int32_t AnimationOwner(brimusd::Stage* stage, int32_t animation, const std::vector<UsdSkeletonInfo>& skeletons) {
  int32_t owner = -1;
  for (size_t s = 0; s < skeletons.size() && owner < 0; ++s)
    for (int32_t a = animation; a >= 0; a = BrimUsdStage_prim_parent(stage, a))
      if (a == skeletons[s].prim) {
        owner = int32_t(s);
        break;
      }
  if (owner < 0) {
    const std::vector<uint32_t> joints =
        UsdMotion_read_tokens(stage, animation, BrimUsdStage_find_token(stage, "joints"), 0.0);
    for (size_t s = 0; s < skeletons.size() && owner < 0 && !joints.empty(); ++s)
      for (uint32_t j : skeletons[s].joints)
        if (j == joints[0]) {
          owner = int32_t(s);
          break;
        }
  }
  return owner;
}

// One clip per animation that is no skeleton's source, on the skeleton it
// belongs to. False when a clip cannot be stored.
bool AddFurtherClips(const MotionInput& in, const std::vector<UsdSkeletonInfo>& skeletons,
                     const std::vector<std::vector<UsdWeightGroupEntry>>& groups, std::vector<AnimClip>* clips) {
  for (int32_t animation : PrimsOfType(in.stage, "SkelAnimation")) {
    bool is_source = false;
    for (const UsdSkeletonInfo& s : skeletons) is_source = is_source || s.animation_source == animation;
    if (is_source) continue;
    const int32_t owner = AnimationOwner(in.stage, animation, skeletons);
    if (owner < 0) continue;
    std::vector<UsdTrackBuffer> buffers;
    UsdMotion_read_animation(in.stage, animation, &skeletons[owner], in.scale, in.tcps, groups[owner], &buffers);
    if (buffers.empty()) continue;
    const uint32_t prim_name = BrimUsdStage_prim_name(in.stage, animation);
    if (!AddClip(clips, prim_name ? BrimUsdStage_token_text(in.stage, prim_name) : "", buffers)) return false;
  }
  return true;
}

void Report(size_t skeletons, uint32_t joints, const ObjectsIOMotion* motion, const MotionGathered& g, bool ok) {
  std::fprintf(stderr,
               "[usd_motion] skeletons=%zu joints=%u skins=%zu clips=%zu skinned=%zu shaped=%zu follow=%zu ok=%d\n",
               skeletons, joints, size_t(motion ? motion->skin_count : 0), size_t(motion ? motion->clip_count : 0),
               g.skinned, g.shaped, g.follow, ok ? 1 : 0);
  for (uint64_t k = 0; motion && k < motion->clip_count; ++k) {
    const AnimClip& c = motion->clips[k];
    std::fprintf(stderr, "[usd_motion] clip %zu '%s' %.3f..%.3f s tracks=%u\n", size_t(k), c.name ? c.name : "",
                 double(c.start), double(c.end), c.track_count);
  }
}

// Releases what was gathered and the record itself.
void Release(MotionGathered* g, ObjectsIOMotion* motion) {
  for (MotionSkin& s : g->skins) {
    std::free(s.joints);
    std::free(s.inverse_binds);
  }
  for (AnimClip& c : g->clips) AnimClip_free(&c);
  if (motion) {
    ObjectsIO_motion_free(motion);
    std::free(motion);
  }
}

}  // namespace

bool ObjectsIO_usd_has_motion(const brimusd::Stage* stage) {
  if (!stage) return false;
  BrimUsdStageMetadata meta{};
  BrimUsdStage_metadata(stage, &meta);
  if (meta.end_time_code > meta.start_time_code) return true;
  for (const char* type : {"Skeleton", "SkelAnimation", "BlendShape"}) {
    const uint32_t token = BrimUsdStage_find_token(stage, type);
    if (token && BrimUsdStage_prims_of_type(stage, token, nullptr, 0) > 0) return true;
  }
  return false;
}

ObjectsIOMotion* ObjectsIO_read_usd_motion(brimusd::Stage* stage, const BrimUsdWorld* world, float scale, bool z_up,
                                           double t0, double tcps, const UsdMotionMeshRef* refs,
                                           ObjectsIOAssetMesh* entries, uint64_t entry_count) {
  if (!stage || !world) return nullptr;
  if (!(tcps > 0.0)) tcps = kDefaultTimeCodesPerSecond;
  const MotionInput in{stage, double(scale), UsdMatrixFrame{double(scale), uint8_t(z_up ? 1 : 0)},
                       t0, tcps, refs, entries, entry_count,
                       BrimUsdWorld_nodes(world), BrimUsdWorld_node_count(world),
                       BrimUsdWorld_meshes(world), BrimUsdWorld_mesh_count(world)};

  std::vector<UsdSkeletonInfo> skeletons = ReadSkeletons(in);
  BrimUsdStageMetadata meta{};
  BrimUsdStage_metadata(stage, &meta);
  const NodeJoints joints = MarkNodeJoints(in, meta);
  const uint32_t T = PlaceSkeletonJoints(joints.count, &skeletons);
  MotionBindings bindings = ReadBindings(in, skeletons);
  // Nothing moves and nothing is bound.
  if (T == 0 && bindings.list.empty()) return nullptr;

  auto* motion = static_cast<ObjectsIOMotion*>(std::calloc(1, sizeof(ObjectsIOMotion)));
  MotionGathered g;
  bool ok = motion != nullptr;
  ok = ok && Motion_skeleton_init(motion, T ? T : 1);
  ok = ok && FillJoints(in, joints, skeletons, motion);
  ok = ok && BindEntries(in, joints, skeletons, &bindings, motion, &g);
  if (ok && !g.skins.empty()) ok = MoveInto(&g.skins, &motion->skins, &motion->skin_count);
  const std::vector<std::vector<UsdWeightGroupEntry>> groups = WeightGroups(skeletons, bindings);
  ok = ok && AddCombinedClip(in, meta, joints, skeletons, groups, &g.clips);
  ok = ok && (skeletons.empty() || AddFurtherClips(in, skeletons, groups, &g.clips));
  if (ok && !g.clips.empty()) ok = MoveInto(&g.clips, &motion->clips, &motion->clip_count);
  if (Os_env_is_set("BRIM_USD_MOTION_DEBUG")) Report(skeletons.size(), T, motion, g, ok);
  if (!ok) {
    Release(&g, motion);
    return nullptr;
  }
  return motion;
}

}  // namespace brim
