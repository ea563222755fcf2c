// The FBX rig plan: armatures, joints, skins with their clusters, blend
// shapes, the bind pose and one take per clip, with ids, arrays and keys
// made once; and the records, connections and "Takes" written from it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "io/export/fbx_writer/fbx_writer.h"
#include "io/motion/motion.h"
#include "runtime/math/math.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr int64_t kGeometryBase = 1000000000;
constexpr int64_t kModelBase = 2000000000;
constexpr int32_t kFlagsInterpolated = 24836;
constexpr int32_t kFlagsStep = 2;
constexpr uint32_t kTimeModeChecks = 20000;
constexpr float kFbxDensifyDegrees = 5.0f;

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

void Mul(const float* a, const float* b, float* out) {
  Mat4 x, y, r;
  std::memcpy(x.m, a, sizeof(x.m));
  std::memcpy(y.m, b, sizeof(y.m));
  Mat4_mul(x, y, &r);
  std::memcpy(out, r.m, sizeof(r.m));
}

void Pose_matrix(const JointPose& p, float out[16]) {
  Xform3x4 x;
  Xform_from_trs(p.translation, p.rotation, p.scale, &x);
  Xform_to_mat4(&x, out);
}

uint32_t Root_of(const std::vector<int32_t>& parents, uint32_t j) {
  while (parents[j] >= 0) j = static_cast<uint32_t>(parents[j]);
  return j;
}

bool Is_identity(const float m[16]) {
  for (int i = 0; i < 16; ++i) {
    if (m[i] != kIdentity[i]) return false;
  }
  return true;
}

void Static_values(int kind, const float* matrix, const JointPose* pose, float scale, float out[3]) {
  if (matrix) {
    float t[3], r[3], s[3];
    Mat4_decompose_trs(matrix, t, r, s);
    const float* pick = kind == 0 ? t : kind == 1 ? r : s;
    std::memcpy(out, pick, 12);
    return;
  }
  if (kind == 0) {
    for (int c = 0; c < 3; ++c) out[c] = pose->translation[c] * scale;
  } else if (kind == 1) {
    Quat_to_euler_degrees(pose->rotation, nullptr, out);
  } else {
    std::memcpy(out, pose->scale, 12);
  }
}

const char* kShortNames[3] = {"T", "R", "S"};
const char* kProperties[3] = {"Lcl Translation", "Lcl Rotation", "Lcl Scaling"};

constexpr uint64_t kChunkVertices = 65536;

// The vertices' weights into their clusters in vertex order: chunks of
// vertices count their entries per cluster, prefix sums place each chunk,
// and the chunks fill their own ranges, so any worker count gives the
// same arrays. Slots that name one cluster within a vertex add up.
void Fill_clusters(const ObjectsIOSceneMesh& mesh, const MotionSkin& ms, const std::vector<int32_t>& cluster_of_slot,
                   uint64_t V, std::vector<FbxCluster>* clusters) {
  const uint32_t I = mesh.influences;
  const uint64_t slots = std::min<uint64_t>(V * I, std::min(mesh.joints.size(), mesh.weights.size()));
  const uint64_t vertices = I ? (slots + I - 1) / I : 0;
  const size_t K = clusters->size();
  const uint64_t chunks = (vertices + kChunkVertices - 1) / kChunkVertices;
  if (K == 0 || chunks == 0) return;
  auto cluster_of = [&](uint64_t e) -> int32_t {
    const float w = mesh.weights[e];
    const uint16_t s = mesh.joints[e];
    if (!(w > 0.0f) || s >= ms.joint_count) return -1;
    return cluster_of_slot[s];
  };
  std::vector<uint64_t> counts(chunks * K, 0);
  Parallel_for(0, chunks, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    std::vector<int64_t> last(K, -1);
    for (uint64_t c = lo; c < hi; ++c) {
      uint64_t* row = &counts[c * K];
      const uint64_t end = std::min(slots, (c + 1) * kChunkVertices * I);
      for (uint64_t e = c * kChunkVertices * I; e < end; ++e) {
        const int32_t k = cluster_of(e);
        if (k < 0) continue;
        const int64_t v = static_cast<int64_t>(e / I);
        if (last[k] != v) last[k] = v, ++row[k];
      }
    }
  });
  // counts becomes each chunk's first position in each cluster.
  for (size_t k = 0; k < K; ++k) {
    uint64_t total = 0;
    for (uint64_t c = 0; c < chunks; ++c) {
      const uint64_t n = counts[c * K + k];
      counts[c * K + k] = total;
      total += n;
    }
    (*clusters)[k].indexes.resize(total);
    (*clusters)[k].weights.resize(total);
  }
  Parallel_for(0, chunks, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    std::vector<int64_t> last(K, -1);
    std::vector<uint64_t> at(K);
    for (uint64_t c = lo; c < hi; ++c) {
      for (size_t k = 0; k < K; ++k) at[k] = counts[c * K + k];
      std::fill(last.begin(), last.end(), -1);
      const uint64_t end = std::min(slots, (c + 1) * kChunkVertices * I);
      for (uint64_t e = c * kChunkVertices * I; e < end; ++e) {
        const int32_t k = cluster_of(e);
        if (k < 0) continue;
        FbxCluster& cl = (*clusters)[k];
        const int64_t v = static_cast<int64_t>(e / I);
        if (last[k] == v) {
          cl.weights[at[k] - 1] += mesh.weights[e];
        } else {
          last[k] = v;
          cl.indexes[at[k]] = static_cast<int32_t>(v);
          cl.weights[at[k]] = mesh.weights[e];
          ++at[k];
        }
      }
    }
  });
}

// The vertices whose delta is not exactly zero, in order, counted and
// filled per chunk as Fill_clusters does.
void Fill_channel(const std::vector<float>& d, uint64_t V, FbxBlendShapeChannel* ch) {
  const uint64_t n = std::min<uint64_t>(V, d.size() / 3);
  const uint64_t chunks = (n + kChunkVertices - 1) / kChunkVertices;
  auto moved = [&](uint64_t v) { return d[3 * v] != 0.0f || d[3 * v + 1] != 0.0f || d[3 * v + 2] != 0.0f; };
  std::vector<uint64_t> first(chunks + 1, 0);
  Parallel_for(0, chunks, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c) {
      uint64_t count = 0;
      for (uint64_t v = c * kChunkVertices; v < std::min(n, (c + 1) * kChunkVertices); ++v) count += moved(v) ? 1 : 0;
      first[c + 1] = count;
    }
  });
  for (uint64_t c = 0; c < chunks; ++c) first[c + 1] += first[c];
  ch->indexes.resize(first[chunks]);
  ch->deltas.resize(3 * first[chunks]);
  Parallel_for(0, chunks, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c) {
      uint64_t at = first[c];
      for (uint64_t v = c * kChunkVertices; v < std::min(n, (c + 1) * kChunkVertices); ++v) {
        if (!moved(v)) continue;
        ch->indexes[at] = static_cast<int32_t>(v);
        for (int a = 0; a < 3; ++a) ch->deltas[3 * at + a] = d[3 * v + a];
        ++at;
      }
    }
  });
}

int Plan(const ObjectsIOScene* scene, const SkeletonBinding* binding, const std::vector<std::string>& node_names,
         int64_t* counter, FbxRigPlan* plan) {
  const SkeletonBinding& b = *binding;
  const ObjectsIOMotion* motion = scene->motion;
  const uint32_t J = b.joint_count;
  const size_t N = scene->nodes.size();
  // 1, 2: names.
  plan->built = true;
  plan->node_parent_ids.assign(N, 0);
  std::vector<std::string> names(node_names);
  for (uint32_t j = 0; j < J; ++j) {
    const char* n = motion->names ? motion->names[j] : nullptr;
    names.push_back(n ? n : "joint");
  }
  names.push_back("Armature");
  names = ObjectsIO_unique_names(names, "joint");
  plan->joint_names.assign(names.begin() + static_cast<int64_t>(N), names.begin() + static_cast<int64_t>(N + J));
  const std::string armature_name = names.back();
  // 3, 4: armature groups and their scales.
  std::vector<std::vector<float>> groups;
  std::vector<float> group_scales;
  std::vector<int32_t> root_group(J, -1);
  for (uint32_t j = 0; j < J; ++j) {
    if (b.parents[j] >= 0) continue;
    const float* m = &b.placements[16 * j];
    size_t g = 0;
    while (g < groups.size() && !Mat4_nearly_equal(groups[g].data(), m)) ++g;
    if (g == groups.size()) groups.emplace_back(m, m + 16);
    root_group[j] = static_cast<int32_t>(g);
  }
  group_scales.assign(groups.size(), 1.0f);
  for (size_t g = 0; g < groups.size(); ++g) {
    const float s = Mat4_uniform_scale(groups[g].data());
    if (s > 0 && std::fabs(s - 1.0f) > 1e-6f) {
      group_scales[g] = s;
      Mat4_scale_linear(groups[g].data(), 1.0f / s, groups[g].data());
    }
  }
  // 5: joint scales and local matrices.
  plan->joint_scales.assign(J, 1.0f);
  plan->joint_local.assign(16 * static_cast<size_t>(J), 0.0f);
  for (uint32_t j = 0; j < J; ++j) {
    const float s = group_scales[root_group[Root_of(b.parents, j)]];
    plan->joint_scales[j] = s;
    JointPose p = motion->rest_poses[j];
    for (float& t : p.translation) t *= s;
    Pose_matrix(p, &plan->joint_local[16 * j]);
  }
  // 6: node matrices.
  plan->node_matrices.clear();
  for (size_t k = 0; k < N; ++k) plan->node_matrices.insert(plan->node_matrices.end(), kIdentity, kIdentity + 16);
  for (size_t k = 0; k < N; ++k) {
    const int32_t f = b.node_joint[k];
    if (f >= 0) Mat4_scale_affine(&b.node_matrices[16 * k], plan->joint_scales[f], &plan->node_matrices[16 * k]);
  }
  // 7: armatures.
  FbxArmature top{};
  top.id = FbxIds_next(counter);
  top.parent = 0;
  top.name = armature_name;
  std::memcpy(top.matrix, groups.size() == 1 ? groups[0].data() : kIdentity, sizeof(top.matrix));
  plan->armatures.push_back(top);
  std::vector<int64_t> group_ids(groups.size(), top.id);
  if (groups.size() >= 2) {
    for (size_t g = 0; g < groups.size(); ++g) {
      FbxArmature a{};
      a.id = FbxIds_next(counter);
      a.parent = top.id;
      a.name = armature_name + "_" + std::to_string(g);
      std::memcpy(a.matrix, groups[g].data(), sizeof(a.matrix));
      plan->armatures.push_back(a);
      group_ids[g] = a.id;
    }
  }
  // 8, 9: joint ids, followed joints.
  plan->joint_model_ids.resize(J);
  plan->joint_attribute_ids.resize(J);
  plan->joint_parent_ids.resize(J);
  for (uint32_t j = 0; j < J; ++j) {
    plan->joint_model_ids[j] = FbxIds_next(counter);
    plan->joint_attribute_ids[j] = FbxIds_next(counter);
  }
  for (uint32_t j = 0; j < J; ++j) {
    plan->joint_parent_ids[j] = b.parents[j] >= 0 ? plan->joint_model_ids[b.parents[j]] : group_ids[root_group[j]];
  }
  for (size_t k = 0; k < N; ++k) {
    if (b.node_joint[k] >= 0) plan->node_parent_ids[k] = plan->joint_model_ids[b.node_joint[k]];
  }
  // 10, 11: animated joints and rigid joints of shaped meshes.
  std::vector<uint8_t> animated(J, 0);
  for (uint64_t c = 0; c < motion->clip_count; ++c) {
    for (uint32_t i = 0; i < motion->clips[c].track_count; ++i) {
      const AnimTrack& t = motion->clips[c].tracks[i];
      if (t.kind != 3 && t.target < J) animated[t.target] = 1;
    }
  }
  int32_t default_rigid = -1;
  for (uint32_t j = 0; j < J && default_rigid < 0; ++j) {
    if (b.parents[j] < 0 && !animated[j]) default_rigid = static_cast<int32_t>(j);
  }
  std::vector<int32_t> rigid(N, -1);
  for (size_t k = 0; k < N; ++k) {
    if (b.node_blend_set[k] < 0 || b.node_skin[k] >= 0) continue;
    if (b.node_joint[k] >= 0) {
      rigid[k] = b.node_joint[k];
      plan->node_parent_ids[k] = 0;
    } else {
      rigid[k] = default_rigid;
    }
  }
  // 12: default bind matrices.
  std::vector<float> bind(16 * static_cast<size_t>(J));
  for (uint32_t j = 0; j < J; ++j) Mat4_scale_linear(&b.rest_world[16 * j], 1.0f / plan->joint_scales[j], &bind[16 * j]);
  std::vector<uint8_t> bound(J, 0);
  // 13: skins.
  std::vector<uint8_t> mesh_skinned(scene->meshes.size(), 0);
  for (size_t k = 0; k < N; ++k) {
    const ObjectsIOSceneNode& node = scene->nodes[k];
    if ((b.node_skin[k] < 0 && rigid[k] < 0) || mesh_skinned[node.mesh]) continue;
    mesh_skinned[node.mesh] = 1;
    const ObjectsIOSceneMesh& mesh = scene->meshes[node.mesh];
    const float* M = node.transform_baked ? kIdentity : node.transform;
    const uint64_t V = mesh.position_x.size();
    FbxSkin skin{};
    skin.id = FbxIds_next(counter);
    skin.node = static_cast<uint32_t>(k);
    if (b.node_skin[k] < 0) {
      const uint32_t g = static_cast<uint32_t>(rigid[k]);
      FbxCluster c{};
      c.id = FbxIds_next(counter);
      c.joint = g;
      c.indexes.resize(V);
      for (uint64_t v = 0; v < V; ++v) c.indexes[v] = static_cast<int32_t>(v);
      c.weights.assign(V, 1.0);
      std::memcpy(c.transform_link, &bind[16 * g], sizeof(c.transform_link));
      float inv[16];
      Mat4_inverse(&bind[16 * g], inv);
      Mul(inv, M, c.transform);
      bound[g] = 1;
      skin.clusters.push_back(std::move(c));
      plan->byte_estimate += 12 * V + 512;
    } else {
      const MotionSkin& ms = motion->skins[b.node_skin[k]];
      std::vector<int32_t> cluster_of_slot(ms.joint_count, -1);
      std::vector<int32_t> cluster_of_joint(J, -1);
      for (uint32_t i = 0; i < ms.joint_count; ++i) {
        const int32_t g = ms.joints[i];
        if (g < 0 || static_cast<uint32_t>(g) >= J) continue;
        if (cluster_of_joint[g] < 0) {
          FbxCluster c{};
          c.id = FbxIds_next(counter);
          c.joint = static_cast<uint32_t>(g);
          Mat4_scale_affine(&b.skin_matrices[k][16 * i], plan->joint_scales[g], c.transform);
          float inv[16];
          Mat4_inverse(c.transform, inv);
          Mul(M, inv, c.transform_link);
          if (!bound[g]) {
            std::memcpy(&bind[16 * g], c.transform_link, sizeof(c.transform_link));
            bound[g] = 1;
          }
          cluster_of_joint[g] = static_cast<int32_t>(skin.clusters.size());
          skin.clusters.push_back(std::move(c));
        }
        cluster_of_slot[i] = cluster_of_joint[g];
      }
      Fill_clusters(mesh, ms, cluster_of_slot, V, &skin.clusters);
      for (const FbxCluster& c : skin.clusters) plan->byte_estimate += 12 * c.indexes.size() + 512;
    }
    plan->cluster_count += skin.clusters.size();
    FbxPoseNode pn{};
    pn.model = kModelBase + static_cast<int64_t>(k);
    std::memcpy(pn.matrix, M, sizeof(pn.matrix));
    plan->pose_nodes.push_back(pn);
    plan->skins.push_back(std::move(skin));
  }
  // 14: bind pose.
  if (!plan->skins.empty()) {
    plan->pose_id = FbxIds_next(counter);
    std::vector<FbxPoseNode> front;
    for (size_t a = 0; a < plan->armatures.size(); ++a) {
      FbxPoseNode pn{};
      pn.model = plan->armatures[a].id;
      if (a == 0) {
        std::memcpy(pn.matrix, plan->armatures[0].matrix, sizeof(pn.matrix));
      } else {
        Mul(plan->armatures[0].matrix, plan->armatures[a].matrix, pn.matrix);
      }
      front.push_back(pn);
    }
    for (uint32_t j = 0; j < J; ++j) {
      FbxPoseNode pn{};
      pn.model = plan->joint_model_ids[j];
      std::memcpy(pn.matrix, &bind[16 * j], sizeof(pn.matrix));
      front.push_back(pn);
    }
    plan->pose_nodes.insert(plan->pose_nodes.end(), front.begin(), front.end());
  }
  // 15: blend shapes.
  std::vector<uint8_t> mesh_shaped(scene->meshes.size(), 0);
  std::vector<std::vector<size_t>> shapes_of_set(motion->weight_group_count);
  for (size_t k = 0; k < N; ++k) {
    const ObjectsIOSceneNode& node = scene->nodes[k];
    if (b.node_blend_set[k] < 0 || mesh_shaped[node.mesh]) continue;
    mesh_shaped[node.mesh] = 1;
    const ObjectsIOSceneMesh& mesh = scene->meshes[node.mesh];
    const MeshMotionBinding& mb = motion->shape_sets[node.motion_binding];
    const size_t T = mesh.morph_positions.size();
    std::vector<std::string> target_names;
    for (size_t t = 0; t < T; ++t) {
      const char* n = mb.morph_names && t < mb.morph_count ? mb.morph_names[t] : nullptr;
      target_names.push_back(n ? n : "shape_" + std::to_string(t));
    }
    target_names = ObjectsIO_unique_names(target_names, "shape");
    FbxBlendShape shape{};
    shape.id = FbxIds_next(counter);
    shape.node = static_cast<uint32_t>(k);
    const uint64_t V = mesh.position_x.size();
    for (size_t t = 0; t < T; ++t) {
      FbxBlendShapeChannel ch{};
      ch.id = FbxIds_next(counter);
      ch.shape_id = FbxIds_next(counter);
      ch.name = target_names[t];
      Fill_channel(mesh.morph_positions[t], V, &ch);
      if (ch.indexes.empty()) {
        ch.indexes.push_back(0);
        ch.deltas.insert(ch.deltas.end(), {0.0, 0.0, 0.0});
      }
      plan->byte_estimate += 28 * ch.indexes.size() + 512;
      shape.channels.push_back(std::move(ch));
    }
    plan->channel_count += T;
    shapes_of_set[b.node_blend_set[k]].push_back(plan->blend_shapes.size());
    plan->blend_shapes.push_back(std::move(shape));
  }
  // 16: take names.
  std::vector<std::string> take_names;
  for (uint64_t c = 0; c < motion->clip_count; ++c) {
    const char* n = motion->clips[c].name;
    take_names.push_back(n && *n ? std::string(n) : "Take_" + std::to_string(c));
  }
  take_names = ObjectsIO_unique_names(take_names, "Take");
  // 17: takes.
  std::vector<float> times;
  for (uint64_t c = 0; c < motion->clip_count; ++c) {
    const AnimClip& clip = motion->clips[c];
    FbxTake take{};
    take.name = take_names[c];
    std::vector<uint8_t> flags(3 * static_cast<size_t>(J), 0);
    float E = clip.end;
    for (uint32_t i = 0; i < clip.track_count; ++i) {
      const AnimTrack& track = clip.tracks[i];
      if (track.key_count == 0) continue;
      const float last = track.times[track.key_count - 1];
      int64_t ticks = 0;
      if (Fbx_ticks(last, &ticks) && !(last <= E)) E = last;
      const bool weights = track.kind == 3 && track.target < motion->weight_group_count;
      const bool transform = track.kind <= 2 && track.target < J;
      if (!weights && !transform) continue;
      if (transform && flags[3 * track.target + track.kind]) continue;
      if (!AnimTrack_sample_times(&track, kFbxMostTrackSamples, &times)) return -1;
      const int32_t key_flags = track.interpolation != 0 ? kFlagsInterpolated : kFlagsStep;
      std::vector<int64_t> ticks_of(times.size());
      for (size_t s = 0; s < times.size(); ++s) Fbx_ticks(times[s], &ticks_of[s]);
      std::vector<float> sample(track.components);
      if (weights) {
        const uint32_t set = track.target;
        for (size_t bs : shapes_of_set[set]) {
          const FbxBlendShape& shape = plan->blend_shapes[bs];
          for (size_t ch = 0; ch < shape.channels.size() && ch < track.components; ++ch) {
            FbxCurveNode node{};
            node.id = FbxIds_next(counter);
            node.target = shape.channels[ch].id;
            node.short_name = "DeformPercent";
            node.property = "DeformPercent";
            node.curve_count = 1;
            node.curve_ids[0] = FbxIds_next(counter);
            FbxCurve& curve = node.curves[0];
            curve.flags = key_flags;
            const uint64_t at = static_cast<uint64_t>(motion->group_offsets[set]) + ch;
            curve.default_value = motion->default_weights && at < motion->group_offsets[set + 1]
                                      ? 100.0 * motion->default_weights[at]
                                      : 0.0;
            curve.times = ticks_of;
            curve.values.resize(times.size());
            for (size_t s = 0; s < times.size(); ++s) {
              AnimTrack_sample(&track, times[s], sample.data());
              curve.values[s] = 100.0f * sample[ch];
            }
            take.nodes.push_back(std::move(node));
          }
        }
        continue;
      }
      const uint32_t g = track.target;
      flags[3 * g + track.kind] = 1;
      const float scale = plan->joint_scales[g];
      FbxCurveNode node{};
      node.id = FbxIds_next(counter);
      node.target = plan->joint_model_ids[g];
      node.short_name = kShortNames[track.kind];
      node.property = kProperties[track.kind];
      node.curve_count = 3;
      for (int a = 0; a < 3; ++a) node.curve_ids[a] = FbxIds_next(counter);
      float defaults[3];
      Static_values(track.kind, nullptr, &motion->rest_poses[g], scale, defaults);
      for (int a = 0; a < 3; ++a) {
        node.curves[a].flags = key_flags;
        node.curves[a].default_value = defaults[a];
        node.curves[a].times = ticks_of;
        node.curves[a].values.resize(times.size());
      }
      float previous[3] = {0, 0, 0};
      for (size_t s = 0; s < times.size(); ++s) {
        AnimTrack_sample(&track, times[s], sample.data());
        float v[3] = {0, 0, 0};
        if (track.kind == 1 && track.components == 4) {
          Quat_normalize(sample.data());
          Quat_to_euler_degrees(sample.data(), s ? previous : nullptr, v);
          std::memcpy(previous, v, sizeof(v));
        } else {
          for (int a = 0; a < 3 && a < track.components; ++a) v[a] = sample[a] * (track.kind == 0 ? scale : 1.0f);
        }
        for (int a = 0; a < 3; ++a) node.curves[a].values[s] = v[a];
      }
      take.nodes.push_back(std::move(node));
    }
    if (take.nodes.empty()) continue;
    take.stack = FbxIds_next(counter);
    take.layer = FbxIds_next(counter);
    if (!Fbx_ticks(clip.start, &take.start)) take.start = 0;
    const float stop = std::isfinite(clip.start) && clip.start > E ? clip.start : E;
    if (!Fbx_ticks(stop, &take.stop)) take.stop = take.start;
    auto add_static = [&](int64_t target, const float* matrix, const JointPose* pose, float scale) {
      for (int kind = 0; kind < 3; ++kind) {
        FbxCurveNode node{};
        node.id = FbxIds_next(counter);
        node.target = target;
        node.short_name = kShortNames[kind];
        node.property = kProperties[kind];
        node.curve_count = 3;
        float v[3];
        Static_values(kind, matrix, pose, scale, v);
        for (int a = 0; a < 3; ++a) {
          node.curve_ids[a] = FbxIds_next(counter);
          FbxCurve& curve = node.curves[a];
          curve.flags = kFlagsInterpolated;
          curve.default_value = v[a];
          curve.times.push_back(take.start);
          curve.values.push_back(v[a]);
          if (take.start < take.stop) {
            curve.times.push_back(take.stop);
            curve.values.push_back(v[a]);
          }
        }
        take.nodes.push_back(std::move(node));
      }
    };
    for (const FbxArmature& a : plan->armatures) add_static(a.id, a.matrix, nullptr, 1.0f);
    for (uint32_t j = 0; j < J; ++j) {
      for (int kind = 0; kind < 3; ++kind) {
        if (flags[3 * j + kind]) continue;
        // One kind at a time so that animated kinds of this joint stay out.
        FbxCurveNode node{};
        node.id = FbxIds_next(counter);
        node.target = plan->joint_model_ids[j];
        node.short_name = kShortNames[kind];
        node.property = kProperties[kind];
        node.curve_count = 3;
        float v[3];
        Static_values(kind, nullptr, &motion->rest_poses[j], plan->joint_scales[j], v);
        for (int a = 0; a < 3; ++a) {
          node.curve_ids[a] = FbxIds_next(counter);
          FbxCurve& curve = node.curves[a];
          curve.flags = kFlagsInterpolated;
          curve.default_value = v[a];
          curve.times.push_back(take.start);
          curve.values.push_back(v[a]);
          if (take.start < take.stop) {
            curve.times.push_back(take.stop);
            curve.values.push_back(v[a]);
          }
        }
        take.nodes.push_back(std::move(node));
      }
    }
    for (const FbxCurveNode& n : take.nodes) {
      plan->curve_count += n.curve_count;
      for (uint32_t a = 0; a < n.curve_count; ++a) plan->byte_estimate += 12 * n.curves[a].times.size() + 256;
    }
    plan->curve_node_count += take.nodes.size();
    if (!plan->has_time_span) {
      plan->span_start = take.start, plan->span_stop = take.stop;
      plan->has_time_span = true;
    } else {
      plan->span_start = std::min(plan->span_start, take.start);
      plan->span_stop = std::max(plan->span_stop, take.stop);
    }
    plan->takes.push_back(std::move(take));
  }
  // 18: time mode from the key times.
  if (!plan->takes.empty()) {
    static const double kFps[7] = {24, 30, 60, 25, 50, 48, 120};
    static const int32_t kModes[7] = {11, 6, 3, 10, 4, 5, 1};
    plan->time_mode = 6;
    for (int f = 0; f < 7; ++f) {
      bool fits = true;
      uint32_t checked = 0;
      for (uint64_t c = 0; c < motion->clip_count && fits && checked < kTimeModeChecks; ++c) {
        const AnimClip& clip = motion->clips[c];
        for (uint32_t i = 0; i < clip.track_count && fits && checked < kTimeModeChecks; ++i) {
          const AnimTrack& t = clip.tracks[i];
          for (uint32_t k = 0; k < t.key_count && checked < kTimeModeChecks; ++k, ++checked) {
            const double x = static_cast<double>(t.times[k]) * kFps[f];
            if (!(std::fabs(x - std::round(x)) < 0.002)) {
              fits = false;
              break;
            }
          }
        }
      }
      if (fits) {
        plan->time_mode = kModes[f];
        break;
      }
    }
  }
  return 1;
}

void Write_matrix_record(FbxWriter* w, const char* name, const float m[16]) {
  double d[16];
  for (int i = 0; i < 16; ++i) d[i] = m[i];
  FbxWriter_begin_record(w, name);
  FbxWriter_add_array64(w, 'd', d, 16);
  FbxWriter_end_record(w);
}

bool Animated(const FbxRigPlan& plan) { return !plan.takes.empty(); }

}  // namespace

int64_t FbxIds_next(int64_t* counter) { return (*counter)++; }

bool Fbx_ticks(double seconds, int64_t* out) {
  const double v = std::round(seconds * static_cast<double>(kFbxTicksPerSecond));
  // 2^63 itself does not fit.
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

bool AnimTrack_sample_times(const AnimTrack* track, uint64_t most, std::vector<float>* out) {
  out->clear();
  std::vector<float> raw;
  if (track->interpolation == 2 && track->key_count >= 2) {
    double total = 1;
    for (uint32_t k = 0; k + 1 < track->key_count; ++k) {
      const double a = track->times[k], b = track->times[k + 1];
      if (!std::isfinite(a) || !std::isfinite(b)) {
        total += 1;
        continue;
      }
      total += std::max(1.0, std::ceil((b - a) * 60.0 - 0.001));
      if (total > static_cast<double>(most)) return false;
    }
    raw.reserve(static_cast<size_t>(total));
    for (uint32_t k = 0; k + 1 < track->key_count; ++k) {
      const float a = track->times[k], b = track->times[k + 1];
      if (!std::isfinite(a) || !std::isfinite(b)) {
        raw.push_back(a);
        continue;
      }
      const uint64_t n = static_cast<uint64_t>(std::max(1.0, std::ceil((static_cast<double>(b) - a) * 60.0 - 0.001)));
      for (uint64_t i = 0; i < n; ++i) raw.push_back(a + static_cast<float>(i) * (b - a) / static_cast<float>(n));
    }
    raw.push_back(track->times[track->key_count - 1]);
  } else {
    std::vector<float> values;
    ObjectsIO_densify_rotation_keys(track, kFbxDensifyDegrees, &raw, &values);
  }
  int64_t ticks = 0;
  for (float t : raw) {
    if (Fbx_ticks(t, &ticks)) out->push_back(t);
  }
  return out->size() <= most;
}

void Quat_to_euler_degrees(const float q[4], const float* previous, float out[3]) {
  static const float zero[3] = {0, 0, 0}, one[3] = {1, 1, 1};
  Xform3x4 x;
  Xform_from_trs(zero, q, one, &x);
  float m[16], t[3], e[3], s[3];
  Xform_to_mat4(&x, m);
  Mat4_decompose_trs(m, t, e, s);
  if (!previous) {
    std::memcpy(out, e, sizeof(e));
    return;
  }
  float cand[2][3] = {{e[0], e[1], e[2]}, {e[0] + 180.0f, 180.0f - e[1], e[2] + 180.0f}};
  float error[2] = {0, 0};
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 3; ++i) {
      const double k = std::round((static_cast<double>(previous[i]) - cand[c][i]) / 360.0);
      cand[c][i] = static_cast<float>(cand[c][i] + 360.0 * k);
      error[c] += std::fabs(cand[c][i] - previous[i]);
    }
  }
  std::memcpy(out, error[1] < error[0] ? cand[1] : cand[0], 3 * sizeof(float));
}

int ObjectsIO_fbx_plan_rig(const ObjectsIOScene* scene, const SkeletonBinding* binding,
                           const std::vector<std::string>& node_names, int64_t* counter, FbxRigPlan* plan) {
  try {
    return Plan(scene, binding, node_names, counter, plan);
  } catch (const std::bad_alloc&) {
    return 0;
  } catch (const std::length_error&) {
    return 0;
  }
}

void FbxRigPlan_write_shapes(FbxWriter* w, const FbxRigPlan& plan) {
  for (const FbxBlendShape& shape : plan.blend_shapes) {
    for (const FbxBlendShapeChannel& ch : shape.channels) {
      FbxWriter_begin_record(w, "Geometry");
      FbxWriter_add_i64(w, ch.shape_id);
      FbxWriter_add_string(w, fbx_object_name(ch.name, "Geometry"));
      FbxWriter_add_string(w, "Shape");
      FbxWriter_record_i32(w, "Version", 100);
      FbxWriter_begin_record(w, "Indexes");
      FbxWriter_add_array32(w, 'i', ch.indexes.data(), ch.indexes.size());
      FbxWriter_end_record(w);
      FbxWriter_begin_record(w, "Vertices");
      FbxWriter_add_array64(w, 'd', ch.deltas.data(), ch.deltas.size());
      FbxWriter_end_record(w);
      FbxWriter_end_record(w);
    }
  }
}

void FbxRigPlan_write_models(FbxWriter* w, const FbxRigPlan& plan, const std::vector<std::string>& node_names) {
  const bool animated = Animated(plan);
  for (const FbxArmature& a : plan.armatures) {
    FbxWriter_begin_record(w, "Model");
    FbxWriter_add_i64(w, a.id);
    FbxWriter_add_string(w, fbx_object_name(a.name, "Model"));
    FbxWriter_add_string(w, "Null");
    FbxWriter_record_i32(w, "Version", 232);
    FbxWriter_transform_props(w, a.matrix, Is_identity(a.matrix), true, animated);
    FbxWriter_record_string(w, "Culling", "CullingOff");
    FbxWriter_end_record(w);
  }
  for (size_t j = 0; j < plan.joint_model_ids.size(); ++j) {
    FbxWriter_begin_record(w, "Model");
    FbxWriter_add_i64(w, plan.joint_model_ids[j]);
    FbxWriter_add_string(w, fbx_object_name(plan.joint_names[j], "Model"));
    FbxWriter_add_string(w, "LimbNode");
    FbxWriter_record_i32(w, "Version", 232);
    FbxWriter_transform_props(w, &plan.joint_local[16 * j], false, true, animated);
    FbxWriter_begin_record(w, "Shading");
    FbxWriter_add_bool(w, true);
    FbxWriter_end_record(w);
    FbxWriter_record_string(w, "Culling", "CullingOff");
    FbxWriter_end_record(w);
    FbxWriter_begin_record(w, "NodeAttribute");
    FbxWriter_add_i64(w, plan.joint_attribute_ids[j]);
    FbxWriter_add_string(w, fbx_object_name(plan.joint_names[j], "NodeAttribute"));
    FbxWriter_add_string(w, "LimbNode");
    FbxWriter_record_string(w, "TypeFlags", "Skeleton");
    FbxWriter_end_record(w);
  }
  for (const FbxSkin& skin : plan.skins) {
    FbxWriter_begin_record(w, "Deformer");
    FbxWriter_add_i64(w, skin.id);
    FbxWriter_add_string(w, fbx_object_name(node_names[skin.node], "Deformer"));
    FbxWriter_add_string(w, "Skin");
    FbxWriter_record_i32(w, "Version", 101);
    FbxWriter_record_f64(w, "Link_DeformAcuracy", 50.0);
    FbxWriter_end_record(w);
    for (const FbxCluster& c : skin.clusters) {
      FbxWriter_begin_record(w, "Deformer");
      FbxWriter_add_i64(w, c.id);
      FbxWriter_add_string(w, fbx_object_name("Cluster " + plan.joint_names[c.joint], "SubDeformer"));
      FbxWriter_add_string(w, "Cluster");
      FbxWriter_record_i32(w, "Version", 100);
      FbxWriter_begin_record(w, "UserData");
      FbxWriter_add_string(w, "");
      FbxWriter_add_string(w, "");
      FbxWriter_end_record(w);
      if (!c.indexes.empty()) {
        FbxWriter_begin_record(w, "Indexes");
        FbxWriter_add_array32(w, 'i', c.indexes.data(), c.indexes.size());
        FbxWriter_end_record(w);
        FbxWriter_begin_record(w, "Weights");
        FbxWriter_add_array64(w, 'd', c.weights.data(), c.weights.size());
        FbxWriter_end_record(w);
      }
      Write_matrix_record(w, "Transform", c.transform);
      Write_matrix_record(w, "TransformLink", c.transform_link);
      FbxWriter_end_record(w);
    }
  }
  for (const FbxBlendShape& shape : plan.blend_shapes) {
    FbxWriter_begin_record(w, "Deformer");
    FbxWriter_add_i64(w, shape.id);
    FbxWriter_add_string(w, fbx_object_name(node_names[shape.node], "Deformer"));
    FbxWriter_add_string(w, "BlendShape");
    FbxWriter_record_i32(w, "Version", 100);
    FbxWriter_end_record(w);
    for (const FbxBlendShapeChannel& ch : shape.channels) {
      FbxWriter_begin_record(w, "Deformer");
      FbxWriter_add_i64(w, ch.id);
      FbxWriter_add_string(w, fbx_object_name(ch.name, "SubDeformer"));
      FbxWriter_add_string(w, "BlendShapeChannel");
      FbxWriter_record_i32(w, "Version", 100);
      FbxWriter_record_f64(w, "DeformPercent", 0.0);
      const double full = 100.0;
      FbxWriter_begin_record(w, "FullWeights");
      FbxWriter_add_array64(w, 'd', &full, 1);
      FbxWriter_end_record(w);
      FbxWriter_end_record(w);
    }
  }
  if (plan.pose_id != 0) {
    FbxWriter_begin_record(w, "Pose");
    FbxWriter_add_i64(w, plan.pose_id);
    FbxWriter_add_string(w, fbx_object_name("BindPose", "Pose"));
    FbxWriter_add_string(w, "BindPose");
    FbxWriter_record_string(w, "Type", "BindPose");
    FbxWriter_record_i32(w, "Version", 100);
    FbxWriter_record_i32(w, "NbPoseNodes", static_cast<int32_t>(plan.pose_nodes.size()));
    for (const FbxPoseNode& p : plan.pose_nodes) {
      FbxWriter_begin_record(w, "PoseNode");
      FbxWriter_begin_record(w, "Node");
      FbxWriter_add_i64(w, p.model);
      FbxWriter_end_record(w);
      Write_matrix_record(w, "Matrix", p.matrix);
      FbxWriter_end_record(w);
    }
    FbxWriter_end_record(w);
  }
}

void FbxRigPlan_write_takes_objects(FbxWriter* w, const FbxRigPlan& plan) {
  static const char* kAxes[3] = {"d|X", "d|Y", "d|Z"};
  for (const FbxTake& take : plan.takes) {
    FbxWriter_begin_record(w, "AnimationStack");
    FbxWriter_add_i64(w, take.stack);
    FbxWriter_add_string(w, fbx_object_name(take.name, "AnimStack"));
    FbxWriter_add_string(w, "");
    FbxWriter_begin_record(w, "Properties70");
    FbxWriter_p_ktime(w, "LocalStart", take.start);
    FbxWriter_p_ktime(w, "LocalStop", take.stop);
    FbxWriter_p_ktime(w, "ReferenceStart", take.start);
    FbxWriter_p_ktime(w, "ReferenceStop", take.stop);
    FbxWriter_end_record(w);
    FbxWriter_end_record(w);
    FbxWriter_begin_record(w, "AnimationLayer");
    FbxWriter_add_i64(w, take.layer);
    FbxWriter_add_string(w, fbx_object_name("BaseLayer", "AnimLayer"));
    FbxWriter_add_string(w, "");
    FbxWriter_mark_nested(w);
    FbxWriter_end_record(w);
    for (const FbxCurveNode& n : take.nodes) {
      FbxWriter_begin_record(w, "AnimationCurveNode");
      FbxWriter_add_i64(w, n.id);
      FbxWriter_add_string(w, fbx_object_name(n.short_name, "AnimCurveNode"));
      FbxWriter_add_string(w, "");
      FbxWriter_begin_record(w, "Properties70");
      if (n.curve_count == 1) {
        FbxWriter_p_number(w, "d|DeformPercent", n.curves[0].default_value);
      } else {
        for (int a = 0; a < 3; ++a) FbxWriter_p_number(w, kAxes[a], n.curves[a].default_value);
      }
      FbxWriter_end_record(w);
      FbxWriter_end_record(w);
      for (uint32_t a = 0; a < n.curve_count; ++a) {
        const FbxCurve& c = n.curves[a];
        FbxWriter_begin_record(w, "AnimationCurve");
        FbxWriter_add_i64(w, n.curve_ids[a]);
        FbxWriter_add_string(w, fbx_object_name("", "AnimCurve"));
        FbxWriter_add_string(w, "");
        FbxWriter_record_f64(w, "Default", c.default_value);
        FbxWriter_record_i32(w, "KeyVer", 4008);
        FbxWriter_begin_record(w, "KeyTime");
        FbxWriter_add_array64(w, 'l', c.times.data(), c.times.size());
        FbxWriter_end_record(w);
        FbxWriter_begin_record(w, "KeyValueFloat");
        FbxWriter_add_array32(w, 'f', c.values.data(), c.values.size());
        FbxWriter_end_record(w);
        FbxWriter_begin_record(w, "KeyAttrFlags");
        FbxWriter_add_array32(w, 'i', &c.flags, 1);
        FbxWriter_end_record(w);
        uint32_t bits = 0x0D050D05u;
        float data[4] = {0, 0, 0, 0};
        std::memcpy(&data[2], &bits, 4);
        FbxWriter_begin_record(w, "KeyAttrDataFloat");
        FbxWriter_add_array32(w, 'f', data, 4);
        FbxWriter_end_record(w);
        const int32_t count = static_cast<int32_t>(c.times.size());
        FbxWriter_begin_record(w, "KeyAttrRefCount");
        FbxWriter_add_array32(w, 'i', &count, 1);
        FbxWriter_end_record(w);
        FbxWriter_end_record(w);
      }
    }
  }
}

void FbxRigPlan_connect_joints(FbxWriter* w, const FbxRigPlan& plan) {
  for (const FbxArmature& a : plan.armatures) FbxWriter_connect_oo(w, a.id, a.parent);
  for (size_t j = 0; j < plan.joint_model_ids.size(); ++j) {
    FbxWriter_connect_oo(w, plan.joint_model_ids[j], plan.joint_parent_ids[j]);
    FbxWriter_connect_oo(w, plan.joint_attribute_ids[j], plan.joint_model_ids[j]);
  }
}

void FbxRigPlan_connect_deformers(FbxWriter* w, const FbxRigPlan& plan, const ObjectsIOScene* scene) {
  static const char* kAxes[3] = {"d|X", "d|Y", "d|Z"};
  for (const FbxSkin& skin : plan.skins) {
    FbxWriter_connect_oo(w, skin.id, kGeometryBase + scene->nodes[skin.node].mesh);
    for (const FbxCluster& c : skin.clusters) {
      FbxWriter_connect_oo(w, c.id, skin.id);
      FbxWriter_connect_oo(w, plan.joint_model_ids[c.joint], c.id);
    }
  }
  for (const FbxBlendShape& shape : plan.blend_shapes) {
    FbxWriter_connect_oo(w, shape.id, kGeometryBase + scene->nodes[shape.node].mesh);
    for (const FbxBlendShapeChannel& ch : shape.channels) {
      FbxWriter_connect_oo(w, ch.id, shape.id);
      FbxWriter_connect_oo(w, ch.shape_id, ch.id);
    }
  }
  for (const FbxTake& take : plan.takes) {
    FbxWriter_connect_oo(w, take.layer, take.stack);
    for (const FbxCurveNode& n : take.nodes) {
      FbxWriter_connect_oo(w, n.id, take.layer);
      FbxWriter_connect_op(w, n.id, n.target, n.property);
      for (uint32_t a = 0; a < n.curve_count; ++a)
        FbxWriter_connect_op(w, n.curve_ids[a], n.id, n.curve_count == 1 ? "d|DeformPercent" : kAxes[a]);
    }
  }
}

void FbxRigPlan_write_takes(FbxWriter* w, const FbxRigPlan& plan) {
  if (plan.takes.empty()) return;
  FbxWriter_begin_record(w, "Takes");
  FbxWriter_record_string(w, "Current", plan.takes[0].name);
  for (const FbxTake& take : plan.takes) {
    FbxWriter_begin_record(w, "Take");
    FbxWriter_add_string(w, take.name);
    FbxWriter_record_string(w, "FileName", take.name + ".tak");
    FbxWriter_begin_record(w, "LocalTime");
    FbxWriter_add_i64(w, take.start);
    FbxWriter_add_i64(w, take.stop);
    FbxWriter_end_record(w);
    FbxWriter_begin_record(w, "ReferenceTime");
    FbxWriter_add_i64(w, take.start);
    FbxWriter_add_i64(w, take.stop);
    FbxWriter_end_record(w);
    FbxWriter_end_record(w);
  }
  FbxWriter_end_record(w);
}

}  // namespace brim
