// UsdSkel export: skeleton, skinned and blend-shape meshes, animations
// sampled per time over all joints, and meshes that follow a joint.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "instancing/transforms/instancing_transforms.h"
#include "io/export/usd_export/usd_export.h"
#include "io/motion/motion.h"
#include "runtime/math/math.h"

namespace brim {

using namespace brim_usdw;

namespace {

// Turns a motion's joints, skins, blend shapes and clips into UsdSkel prims, in an order where
// later steps use what earlier ones leave behind. The joint paths come first, because the Skeleton
// and each animation list the joints in that same order. Meshes follow, related to the Skeleton,
// and collect one list of blend-shape tokens with the weight each stands for. The clips then
// sample one reused pose per time and read their weights through that list. The clip-time routine
// feeds the joint samples, the samples of joint-following meshes and the time range.
constexpr double kTimeCodesPerSecond = 60.0;
constexpr float kMergeSeconds = 1e-5f;
constexpr size_t kGridAbove = 4096;
constexpr double kGridMost = 16777216.0;  // 2^24 samples
constexpr float kFollowDegrees = 2.0f;
constexpr float kAnimationDegrees = 10.0f;

// The descriptor only borrows data, so the array behind it must stay alive and unchanged until the
// writer call that takes it returns. Fields not set here are zero.
BrimUsdAttributeDesc Desc(const char* name, uint32_t type, const void* data, uint64_t count, uint32_t uniform) {
  BrimUsdAttributeDesc d{};
  d.name = name, d.value_type = type, d.data = data, d.count = count, d.uniform = uniform;
  return d;
}

// Tries the bare base, then numbered forms until the list lacks one: with arm and arm_1 taken, arm
// gives arm_2. The caller must add the result to the list, or the next call may return it again.
std::string Numbered(const std::string& base, const std::vector<std::string>& used) {
  std::string name = base;
  for (uint64_t n = 1; std::find(used.begin(), used.end(), name) != used.end(); ++n) name = base + "_" + std::to_string(n);
  return name;
}

}  // namespace

// Works byte by byte, so a two-byte UTF-8 letter becomes two underscores. L.Arm gives L_Arm, 3d
// with the fallback mesh gives mesh3d, and a null text gives the fallback alone.
std::string ObjectsIO_usd_prim_name(const char* text, const char* fallback) {
  std::string s = text ? text : "";
  for (char& c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) c = '_';
  }
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) s = std::string(fallback ? fallback : "") + s;
  return s;
}

std::vector<float> ObjectsIO_usd_clip_times(const AnimClip* clip, float angle) {
  std::vector<float> all, times, values;
  for (uint32_t i = 0; i < clip->track_count; ++i) {
    ObjectsIO_densify_rotation_keys(&clip->tracks[i], angle, &times, &values);
    // Imported keys may be NaN or infinite; they cannot be ordered or
    // sampled, so they are left out.
    for (float t : times) {
      if (std::isfinite(t)) all.push_back(t);
    }
  }
  std::sort(all.begin(), all.end());
  std::vector<float> kept;
  for (float t : all) {
    // The distance is measured from the last kept time, not from the previous key, so a dense run
    // cannot vanish as a whole: of 0, 0.000006 and 0.000012 the middle one goes and the third
    // stays.
    if (kept.empty() || t > kept.back() + kMergeSeconds) kept.push_back(t);
  }
  if (kept.size() > kGridAbove) {
    const float first = kept.front(), last = kept.back();
    const float span = std::ceil((last - first) * 60.0f);
    // A grid past 2^24 samples (keys far apart in time) keeps the keys.
    if (static_cast<double>(span) + 1.0 <= kGridMost) {
      // The bound was tested in double before this cast, so a huge or infinite span does not reach
      // the integer.
      const uint64_t n = static_cast<uint64_t>(span) + 1;
      std::vector<float> grid(n);
      for (uint64_t k = 0; k < n; ++k) {
        const float t = first + static_cast<float>(k) / 60.0f;
        // The rounded-up span can overshoot, so the final step is clamped to the last key: from 0
        // to 10.01 s there are 602 times, and the last would otherwise be about 10.017.
        grid[k] = t < last ? t : last;
      }
      kept.swap(grid);
    }
  }
  // Callers take front and back without a test, so the result must not be empty.
  if (kept.empty()) kept.push_back(clip->start);
  return kept;
}

void ObjectsIO_write_usd_skeleton(BrimUsdWriter* writer, const ObjectsIOScene* scene, const SkeletonBinding* binding,
                                  const std::vector<ObjectsIOUsdTopology>& topology,
                                  std::vector<BrimUsdPrimvarDesc>* primvars,
                                  const std::function<uint32_t(int32_t)>& material_lookup, std::vector<uint8_t>* skip) {
  const SkeletonBinding& b = *binding;
  const ObjectsIOMotion* motion = scene->motion;
  const size_t N = scene->nodes.size();
  // Sized and cleared before the early return, so a scene without a ready binding still yields a
  // full list that claims no node.
  skip->assign(N, 0);
  if (!b.ready || !motion) return;
  const uint32_t J = b.joint_count;
  bool skeletal = false;
  size_t shaped_nodes = 0, the_node = 0;
  for (size_t i = 0; i < N; ++i) {
    if (b.node_skin[i] >= 0 || b.node_blend_set[i] >= 0) {
      skeletal = true;
      if (shaped_nodes++ == 0) the_node = i;
    }
  }

  // Joint names unique among siblings, and their paths.
  std::vector<std::string> paths(J);
  std::vector<const char*> path_texts(J);
  {
    std::vector<std::vector<std::string>> siblings(J + 1);
    for (uint32_t j = 0; j < J; ++j) {
      const char* raw = motion->names ? motion->names[j] : nullptr;
      const int32_t parent = b.parents[j];
      std::vector<std::string>& list = siblings[parent < 0 ? J : static_cast<uint32_t>(parent)];
      const std::string name = Numbered(ObjectsIO_usd_prim_name(raw, "joint"), list);
      list.push_back(name);
      // Reads the parent's finished path, so parents must come before their children in the joint
      // order. Slot J of the sibling lists serves the joints without a parent. Two children leg
      // below hip become hip/leg and hip/leg_1.
      paths[j] = parent < 0 ? name : paths[parent] + "/" + name;
    }
    for (uint32_t j = 0; j < J; ++j) path_texts[j] = paths[j].c_str();
  }

  uint32_t root = 0, skeleton = 0;
  if (skeletal) {
    const std::string root_name = shaped_nodes == 1 ? scene->nodes[the_node].name : "Rig";
    root = BrimUsdWriter_add_prim(writer, 0, root_name.c_str(), "SkelRoot", nullptr);
    skeleton = BrimUsdWriter_add_prim(writer, root, "Skeleton", "Skeleton", nullptr);
    BrimUsdWriter_add_api_schema(writer, skeleton, "SkelBindingAPI");
    std::vector<float> bind(16 * J), rest(16 * J);
    std::vector<uint8_t> bound(J, 0);
    for (size_t i = 0; i < N; ++i) {
      if (b.node_skin[i] < 0) continue;
      const MotionSkin& skin = motion->skins[b.node_skin[i]];
      for (uint32_t k = 0; k < skin.joint_count; ++k) {
        const int32_t g = skin.joints[k];
        // Several skins may name the same joint; the first node that does decides its bind matrix.
        // Slots pointing outside the skeleton are passed over.
        if (g < 0 || static_cast<uint32_t>(g) >= J || bound[g]) continue;
        // The skin matrix leads into joint space at bind time, while bindTransforms wants the
        // joint's own world placement, hence the inverse.
        Mat4_inverse(&b.skin_matrices[i][16 * k], &bind[16 * g]);
        bound[g] = 1;
      }
    }
    for (uint32_t j = 0; j < J; ++j) {
      float local[16];
      ObjectsIO_pose_matrix(motion->rest_poses[j], local);
      // Rest transforms are relative to the parent joint. A root has none, so the placement of its
      // tree is multiplied in here, as is done for the animated roots below.
      if (b.parents[j] < 0) {
        ObjectsIO_mat4_mul(&b.placements[16 * j], local, &rest[16 * j]);
      } else {
        std::memcpy(&rest[16 * j], local, sizeof(local));
      }
      // A joint that no skin binds would otherwise keep an all-zero matrix, so its rest placement
      // serves as its bind placement.
      if (!bound[j]) std::memcpy(&bind[16 * j], &b.rest_world[16 * j], 16 * sizeof(float));
    }
    BrimUsdAttributeDesc d = Desc("joints", 9, path_texts.data(), J, 1);
    BrimUsdWriter_set_attribute(writer, skeleton, &d);
    d = Desc("bindTransforms", 7, bind.data(), J, 1);
    BrimUsdWriter_set_attribute(writer, skeleton, &d);
    d = Desc("restTransforms", 7, rest.data(), J, 1);
    BrimUsdWriter_set_attribute(writer, skeleton, &d);
  }

  std::vector<std::string> tokens;
  std::vector<std::pair<int32_t, uint32_t>> weight_map;  // (set, target) per token
  SkelPose pose;
  SkelPose_init(&pose);
  std::vector<Xform3x4> world(J);
  for (size_t i = 0; i < N; ++i) {
    const bool skinned = b.node_skin[i] >= 0, shaped = b.node_blend_set[i] >= 0;
    const int32_t follow = b.node_joint[i];
    if (!skinned && !shaped && follow < 0) continue;
    (*skip)[i] = 1;
    const ObjectsIOSceneNode& node = scene->nodes[i];
    const ObjectsIOSceneMesh& mesh = scene->meshes[node.mesh];
    BrimUsdMeshDesc desc;
    ObjectsIO_usd_mesh_desc(&mesh, &topology[node.mesh], material_lookup(node.material), &(*primvars)[node.mesh],
                            &desc);
    // Skinned points are placed by the joints and baked points already contain the transform, so
    // passing one here would move them a second time.
    const float* transform = skinned || node.transform_baked ? nullptr : node.transform;
    const uint32_t prim =
        BrimUsdWriter_add_mesh(writer, skinned || shaped ? root : 0, node.name.c_str(), &desc, transform);
    // The node is already marked in skip, so a refused mesh stays out and adds no tokens.
    if (!prim) continue;
    if (skinned || shaped) {
      BrimUsdWriter_add_api_schema(writer, prim, "SkelBindingAPI");
      BrimUsdWriter_add_relationship(writer, prim, "skel:skeleton", &skeleton, 1);
    }
    if (skinned) {
      const MotionSkin& skin = motion->skins[b.node_skin[i]];
      const uint32_t k = mesh.influences;
      const uint64_t n = std::min<uint64_t>(mesh.position_x.size() * k, std::min(mesh.joints.size(), mesh.weights.size()));
      std::vector<int32_t> indices(n);
      std::vector<float> weights(mesh.weights.begin(), mesh.weights.begin() + static_cast<int64_t>(n));
      for (uint64_t e = 0; e < n; ++e) {
        const uint16_t s = mesh.joints[e];
        // Mesh joints are slots of this skin, not skeleton joints: with skin.joints of 7, 9, 4,
        // slot 2 is written as joint 4.
        const int32_t g = s < skin.joint_count ? skin.joints[s] : -1;
        // A slot no skeleton joint answers keeps index 0 with no weight,
        // rather than binding the vertex to joint 0.
        if (g < 0 || static_cast<uint32_t>(g) >= J) {
          indices[e] = 0;
          weights[e] = 0.0f;
        } else {
          indices[e] = g;
        }
      }
      BrimUsdAttributeDesc d = Desc("primvars:skel:jointIndices", 1, indices.data(), n, 0);
      d.interpolation = "vertex", d.element_size = k;
      BrimUsdWriter_set_attribute(writer, prim, &d);
      d = Desc("primvars:skel:jointWeights", 2, weights.data(), n, 0);
      d.interpolation = "vertex", d.element_size = k;
      BrimUsdWriter_set_attribute(writer, prim, &d);
      static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
      d = Desc("primvars:skel:geomBindTransform", 8, kIdentity, 1, 0);
      BrimUsdWriter_set_attribute(writer, prim, &d);
    }
    if (shaped) {
      const MeshMotionBinding& mb = motion->shape_sets[node.motion_binding];
      std::vector<uint32_t> shapes;
      std::vector<std::string> mesh_tokens;
      for (size_t t = 0; t < mesh.morph_positions.size(); ++t) {
        const std::string fallback = "shape_" + std::to_string(t);
        const char* raw = mb.morph_names && t < mb.morph_count ? mb.morph_names[t] : nullptr;
        const std::string name = ObjectsIO_usd_prim_name(raw, fallback.c_str());
        const uint32_t shape = BrimUsdWriter_add_prim(writer, prim, name.c_str(), "BlendShape", nullptr);
        const std::vector<float>& offsets = mesh.morph_positions[t];
        BrimUsdAttributeDesc d = Desc("offsets", 4, offsets.data(), offsets.size() / 3, 1);
        BrimUsdWriter_set_attribute(writer, shape, &d);
        if (t < mesh.morph_normals.size() && !mesh.morph_normals[t].empty()) {
          const uint64_t count = std::min<uint64_t>(offsets.size() / 3, mesh.morph_normals[t].size() / 3);
          d = Desc("normalOffsets", 4, mesh.morph_normals[t].data(), count, 1);
          BrimUsdWriter_set_attribute(writer, shape, &d);
        }
        shapes.push_back(shape);
        // Animations refer to weights by token, so a token must be unique over all meshes. Two
        // nodes named Face, each with a target smile, give Face_smile and Face_smile_1.
        const std::string token = Numbered(ObjectsIO_usd_prim_name(node.name.c_str(), "mesh") + "_" + name, tokens);
        tokens.push_back(token);
        weight_map.emplace_back(b.node_blend_set[i], static_cast<uint32_t>(t));
        mesh_tokens.push_back(token);
      }
      std::vector<const char*> texts;
      for (const std::string& s : mesh_tokens) texts.push_back(s.c_str());
      // Tokens and targets are matched by position, so both lists must keep the order of the loop
      // above.
      BrimUsdAttributeDesc d = Desc("skel:blendShapes", 9, texts.data(), texts.size(), 1);
      BrimUsdWriter_set_attribute(writer, prim, &d);
      BrimUsdWriter_add_relationship(writer, prim, "skel:blendShapeTargets", shapes.data(), shapes.size());
    }
    // A prim has a single set of transform samples, so only the first clip moves following meshes;
    // it is also the Skeleton's animation source.
    if (follow >= 0 && motion->clip_count > 0) {
      const AnimClip& clip = motion->clips[0];
      // Placements are read at the root of a joint tree, so the parent chain is climbed first.
      int32_t r = follow;
      while (b.parents[r] >= 0) r = b.parents[r];
      for (float t : ObjectsIO_usd_clip_times(&clip, kFollowDegrees)) {
        // Each time starts again from the motion's pose, so values sampled at one time do not leak
        // into the next.
        if (!AnimTrack_pose_copy(&pose, motion)) break;
        AnimTrack_sample_all(&pose, motion, &clip, t);
        Skel_world_transforms(motion, pose.poses, world.data());
        float w[16], m[16], out[16];
        Xform_to_mat4(&world[follow], w);
        ObjectsIO_mat4_mul(&b.placements[16 * r], w, m);
        // The product reads from right to left: the node's matrix, the joint's sampled world
        // matrix, then the placement of the tree.
        ObjectsIO_mat4_mul(m, &b.node_matrices[16 * i], out);
        BrimUsdWriter_add_xform_sample(writer, prim, t * kTimeCodesPerSecond, out);
      }
    }
  }

  bool animated = false;
  double start = 0, end = 0;
  if (skeletal) {
    std::vector<const char*> token_texts;
    for (const std::string& s : tokens) token_texts.push_back(s.c_str());
    std::vector<float> translations(3 * J), rotations(4 * J), scales(3 * J), weights(tokens.size());
    for (uint64_t c = 0; c < motion->clip_count; ++c) {
      const AnimClip& clip = motion->clips[c];
      const std::vector<float> times = ObjectsIO_usd_clip_times(&clip, kAnimationDegrees);
      const std::string name = c == 0 ? std::string("Animation") : ObjectsIO_usd_prim_name(clip.name, "Clip");
      const uint32_t animation = BrimUsdWriter_add_prim(writer, skeleton, name.c_str(), "SkelAnimation", nullptr);
      BrimUsdAttributeDesc d = Desc("joints", 9, path_texts.data(), J, 1);
      BrimUsdWriter_set_attribute(writer, animation, &d);
      if (!tokens.empty()) {
        d = Desc("blendShapes", 9, token_texts.data(), token_texts.size(), 1);
        BrimUsdWriter_set_attribute(writer, animation, &d);
      }
      for (float t : times) {
        if (!AnimTrack_pose_copy(&pose, motion)) break;
        AnimTrack_sample_all(&pose, motion, &clip, t);
        for (uint32_t j = 0; j < J; ++j) {
          const JointPose& p = pose.poses[j];
          float* tr = &translations[3 * j];
          float* ro = &rotations[4 * j];
          float* sc = &scales[3 * j];
          // Only a root with a real placement needs the detour through matrices; other joints keep
          // their sampled values bit for bit.
          if (b.parents[j] >= 0 || Mat4_is_identity(&b.placements[16 * j])) {
            std::memcpy(tr, p.translation, 12);
            std::memcpy(ro, p.rotation, 16);
            std::memcpy(sc, p.scale, 12);
          } else {
            float local[16], m[16];
            ObjectsIO_pose_matrix(p, local);
            ObjectsIO_mat4_mul(&b.placements[16 * j], local, m);
            Xform3x4 x;
            Mat4_to_xform(m, &x);
            Xform_decompose(&x, tr, ro, sc);
          }
        }
        for (size_t w = 0; w < tokens.size(); ++w) {
          // The weights of a set lie together in the pose: with a group offset of 10, target 3
          // reads weight 13. An index past the pose's weights gives 0.
          const uint64_t at = static_cast<uint64_t>(motion->group_offsets[weight_map[w].first]) + weight_map[w].second;
          weights[w] = at < pose.weight_count ? pose.weights[at] : 0.0f;
        }
        const double code = t * kTimeCodesPerSecond;
        d = Desc("translations", 3, translations.data(), J, 0);
        // The arrays are refilled for the next time, so the writer must have taken the values by
        // the time each call returns.
        BrimUsdWriter_set_attribute_sample(writer, animation, &d, code);
        d = Desc("rotations", 5, rotations.data(), J, 0);
        BrimUsdWriter_set_attribute_sample(writer, animation, &d, code);
        d = Desc("scales", 6, scales.data(), J, 0);
        BrimUsdWriter_set_attribute_sample(writer, animation, &d, code);
        if (!tokens.empty()) {
          d = Desc("blendShapeWeights", 2, weights.data(), weights.size(), 0);
          BrimUsdWriter_set_attribute_sample(writer, animation, &d, code);
        }
      }
      // Only the first clip becomes the Skeleton's source and sets the time range; later clips are
      // written without a relationship to them.
      if (c == 0) {
        BrimUsdWriter_add_relationship(writer, skeleton, "skel:animationSource", &animation, 1);
        start = times.front() * kTimeCodesPerSecond;
        end = times.back() * kTimeCodesPerSecond;
      }
      animated = true;
    }
  }
  if (animated) {
    BrimUsdWriter_set_time_range(writer, kTimeCodesPerSecond, start, end);
  } else if (motion->clip_count > 0) {
    // Reached without a Skeleton, where the first clip can still move joint-following meshes whose
    // samples need a range.
    const std::vector<float> times = ObjectsIO_usd_clip_times(&motion->clips[0], kAnimationDegrees);
    BrimUsdWriter_set_time_range(writer, kTimeCodesPerSecond, times.front() * kTimeCodesPerSecond,
                                 times.back() * kTimeCodesPerSecond);
  }
  SkelPose_free(&pose);
}

}  // namespace brim
