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
  const UsdMatrixFrame frame{double(scale), uint8_t(z_up ? 1 : 0)};
  const uint64_t node_count = BrimUsdWorld_node_count(world);
  const BrimUsdWorldNode* nodes = BrimUsdWorld_nodes(world);

  // 1. Skeletons with joints.
  std::vector<UsdSkeletonInfo> skeletons;
  for (int32_t prim : PrimsOfType(stage, "Skeleton")) {
    UsdSkeletonInfo info;
    info.animation_source = -1;
    if (UsdMotion_read_skeleton(stage, prim, t0, &info)) skeletons.push_back(std::move(info));
  }

  // 2-3. Animated nodes, and the nodes that become joints.
  BrimUsdStageMetadata meta{};
  BrimUsdStage_metadata(stage, &meta);
  std::vector<uint8_t> animated(node_count, 0), is_joint(node_count, 0);
  if (meta.end_time_code > meta.start_time_code) {
    for (uint64_t i = 0; i < node_count; ++i) animated[i] = NodeIsAnimated(stage, int32_t(nodes[i].prim));
  }
  for (uint64_t i = 0; i < node_count; ++i) is_joint[i] = animated[i];
  for (uint64_t e = 0; e < entry_count; ++e) {
    const int32_t node = refs[e].node;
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
  std::vector<int32_t> node_joint(node_count, -1);
  uint32_t J = 0;
  for (uint64_t i = 0; i < node_count; ++i)
    if (is_joint[i]) node_joint[i] = int32_t(J++);

  // 4. Skeleton joints follow the node joints.
  uint32_t T = J;
  for (UsdSkeletonInfo& s : skeletons) {
    s.first_joint = int32_t(T);
    T += uint32_t(s.joints.size());
  }

  // 5. One binding per mesh prim, read by its first entry.
  std::vector<UsdSkinBindingInfo> bindings;
  std::unordered_map<uint32_t, int32_t> binding_of_prim;
  if (!skeletons.empty()) {
    for (uint64_t e = 0; e < entry_count; ++e) {
      if (binding_of_prim.count(refs[e].mesh_prim)) continue;
      UsdSkinBindingInfo b;
      if (UsdMotion_read_binding(stage, int32_t(refs[e].mesh_prim), t0, skeletons, &b)) {
        binding_of_prim[refs[e].mesh_prim] = int32_t(bindings.size());
        bindings.push_back(std::move(b));
      } else {
        binding_of_prim[refs[e].mesh_prim] = -1;
      }
    }
  }

  // 6. Nothing moves and nothing is bound.
  if (T == 0 && bindings.empty()) return nullptr;

  auto* motion = static_cast<ObjectsIOMotion*>(std::calloc(1, sizeof(ObjectsIOMotion)));
  std::vector<MotionSkin> skins;
  std::vector<AnimClip> clips;
  size_t skinned = 0, shaped = 0, follow = 0;
  bool ok = motion != nullptr;

  // 7. The skeleton: node joints, then each skeleton's joints.
  ok = ok && Motion_skeleton_init(motion, T ? T : 1);
  for (uint64_t i = 0; ok && i < node_count; ++i) {
    const int32_t j = node_joint[i];
    if (j < 0) continue;
    const int32_t parent = nodes[i].parent;
    motion->parents[j] = parent >= 0 ? node_joint[parent] : -1;
    motion->rest_poses[j] = PoseOf(nodes[i].local_transform);
    ok = Motion_set_joint_name(motion, uint32_t(j), nodes[i].name);
  }
  for (const UsdSkeletonInfo& s : skeletons) {
    for (size_t j = 0; ok && j < s.joints.size(); ++j) {
      const uint32_t index = uint32_t(s.first_joint) + uint32_t(j);
      motion->parents[index] = s.parents[j] >= 0 ? s.first_joint + s.parents[j] : -1;
      UsdMat4d rest = s.rest[j];
      for (int k = 12; k < 15; ++k) rest.m[k] *= double(scale);
      float f[16];
      ToFloat(rest, f);
      motion->rest_poses[index] = PoseOf(f);
      const char* path = BrimUsdStage_token_text(stage, s.joints[j]);
      const char* slash = std::strrchr(path, '/');
      ok = Motion_set_joint_name(motion, index, slash ? slash + 1 : path);
    }
  }

  // 8. One binding record per mesh entry.
  if (ok) {
    motion->shape_sets = static_cast<MeshMotionBinding*>(std::calloc(entry_count + 1, sizeof(MeshMotionBinding)));
    motion->shape_set_count = motion->shape_sets ? entry_count : 0;
    ok = motion->shape_sets != nullptr;
  }
  const uint64_t mesh_count = BrimUsdWorld_mesh_count(world);
  const BrimUsdMeshRecord* meshes = BrimUsdWorld_meshes(world);
  for (uint64_t e = 0; ok && e < entry_count; ++e) {
    MeshMotionBinding& mb = motion->shape_sets[e];
    mb.skin = mb.follow_joint = mb.weight_group = -1;
    ObjectsIOAssetMesh& entry = entries[e];
    const auto found = binding_of_prim.find(refs[e].mesh_prim);
    UsdSkinBindingInfo* B = found != binding_of_prim.end() && found->second >= 0 ? &bindings[found->second] : nullptr;
    const int32_t node = refs[e].node;
    const int32_t NJ = node >= 0 && uint64_t(node) < node_count ? node_joint[node] : -1;
    if (!B && NJ < 0) continue;
    if (B && entry.prototype > 0) {
      Geometry_free(&entry.geometry);
      Geometry_init(&entry.geometry);
      if (!Geometry_copy(&entries[entry.prototype - 1].geometry, &entry.geometry)) {
        ok = false;
        break;
      }
      entry.prototype = 0;
    }
    if (B) {
      uint64_t N = 0;
      for (uint64_t m = 0; m < mesh_count; ++m)
        if (meshes[m].prim == refs[e].mesh_prim) {
          N = meshes[m].point_count;
          break;
        }
      if (B->has_weights) {
        const UsdSkeletonInfo& s = skeletons[B->skeleton];
        mb.skin = UsdMotion_add_skin(B, &s, double(scale), &refs[e], &entry, &skins, N);
        if (mb.skin >= 0) {
          ToFloat(UsdMotion_convert_matrix(frame, s.world), entry.world_matrix);
          ++skinned;
        }
      }
      if (!B->blend_shape_targets.empty()) {
        const uint32_t n = UsdMotion_add_blend_shapes(stage, B, double(scale), t0, &refs[e], &entry, N);
        mb.morph_count = n;
        if (n > 0) {
          if (B->weight_group < 0) {
            std::vector<int32_t> zeros(n, 0);
            B->weight_group = Motion_add_weight_group(motion, -1, n, zeros.data());
            if (B->weight_group < 0) {
              ok = false;
              break;
            }
          }
          mb.weight_group = B->weight_group;
          mb.morph_names = static_cast<char**>(std::calloc(n, sizeof(char*)));
          if (!mb.morph_names) {
            mb.morph_count = 0;
            ok = false;
            break;
          }
          for (uint32_t k = 0; k < n && k < B->blend_shape_names.size(); ++k)
            mb.morph_names[k] = ObjectsIO_cstring_dup(BrimUsdStage_token_text(stage, B->blend_shape_names[k]));
          ++shaped;
        }
      }
    }
    if (mb.skin < 0 && NJ >= 0) {
      mb.follow_joint = NJ;
      ++follow;
    }
    Mat4_to_xform(entry.world_matrix, &mb.mesh_transform);
    mb.valid = 1;
  }

  // 9. The skins move into the record.
  if (ok && !skins.empty()) {
    motion->skins = static_cast<MotionSkin*>(std::calloc(skins.size(), sizeof(MotionSkin)));
    ok = motion->skins != nullptr;
    if (ok) {
      std::memcpy(static_cast<void*>(motion->skins), skins.data(), skins.size() * sizeof(MotionSkin));
      motion->skin_count = skins.size();
      skins.clear();
    }
  }

  // 10. Weight-group entries by skeleton.
  std::vector<std::vector<UsdWeightGroupEntry>> groups(skeletons.size());
  for (const UsdSkinBindingInfo& b : bindings)
    if (b.weight_group >= 0) groups[b.skeleton].push_back({b.weight_group, &b});

  // 11-13. The combined clip.
  if (ok) {
    std::vector<UsdTrackBuffer> buffers;
    int32_t first_source = -1;
    size_t sources = 0;
    for (size_t s = 0; s < skeletons.size(); ++s) {
      if (skeletons[s].animation_source < 0) continue;
      if (first_source < 0) first_source = skeletons[s].animation_source;
      ++sources;
      UsdMotion_read_animation(stage, skeletons[s].animation_source, &skeletons[s], double(scale), tcps, groups[s],
                               &buffers);
    }
    bool node_tracks = false;
    for (uint64_t i = 0; i < node_count; ++i) {
      if (!animated[i] || node_joint[i] < 0) continue;
      const int32_t parent = nodes[i].parent;
      UsdMotion_node_tracks(stage, int32_t(nodes[i].prim), parent >= 0 ? int32_t(nodes[parent].prim) : -1,
                            node_joint[i], frame, tcps, &buffers);
      node_tracks = true;
    }
    std::string name;
    if (sources == 1 && !node_tracks) {
      name = BrimUsdStage_token_text(stage, BrimUsdStage_prim_name(stage, first_source));
    } else {
      name = meta.default_prim ? BrimUsdStage_token_text(stage, meta.default_prim) : "Scene";
    }
    if (!buffers.empty()) ok = AddClip(&clips, name.c_str(), buffers);
  }

  // 14. Further clips: animations that are no skeleton's source.
  for (int32_t animation : ok && !skeletons.empty() ? PrimsOfType(stage, "SkelAnimation") : std::vector<int32_t>{}) {
    bool is_source = false;
    for (const UsdSkeletonInfo& s : skeletons) is_source = is_source || s.animation_source == animation;
    if (is_source) continue;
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
    if (owner < 0) continue;
    std::vector<UsdTrackBuffer> buffers;
    UsdMotion_read_animation(stage, animation, &skeletons[owner], double(scale), tcps, groups[owner], &buffers);
    if (buffers.empty()) continue;
    const uint32_t prim_name = BrimUsdStage_prim_name(stage, animation);
    if (!AddClip(&clips, prim_name ? BrimUsdStage_token_text(stage, prim_name) : "", buffers)) {
      ok = false;
      break;
    }
  }

  // 15. The clips move into the record.
  if (ok && !clips.empty()) {
    motion->clips = static_cast<AnimClip*>(std::calloc(clips.size(), sizeof(AnimClip)));
    ok = motion->clips != nullptr;
    if (ok) {
      std::memcpy(static_cast<void*>(motion->clips), clips.data(), clips.size() * sizeof(AnimClip));
      motion->clip_count = clips.size();
      clips.clear();
    }
  }

  // 16. The report.
  if (Os_env_is_set("BRIM_USD_MOTION_DEBUG")) {
    std::fprintf(stderr,
                 "[usd_motion] skeletons=%zu joints=%u skins=%zu clips=%zu skinned=%zu shaped=%zu follow=%zu ok=%d\n",
                 skeletons.size(), T, size_t(motion ? motion->skin_count : 0),
                 size_t(motion ? motion->clip_count : 0), skinned, shaped, follow, ok ? 1 : 0);
    for (uint64_t k = 0; motion && k < motion->clip_count; ++k) {
      const AnimClip& c = motion->clips[k];
      std::fprintf(stderr, "[usd_motion] clip %zu '%s' %.3f..%.3f s tracks=%u\n", size_t(k), c.name ? c.name : "",
                   double(c.start), double(c.end), c.track_count);
    }
  }

  // 17. Failure releases everything gathered.
  if (!ok) {
    for (MotionSkin& s : skins) {
      std::free(s.joints);
      std::free(s.inverse_binds);
    }
    for (AnimClip& c : clips) AnimClip_free(&c);
    if (motion) {
      ObjectsIO_motion_free(motion);
      std::free(motion);
    }
    return nullptr;
  }
  return motion;
}

}  // namespace brim
