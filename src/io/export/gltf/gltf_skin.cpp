// The glTF writer's rig steps: joint and weight attributes staged valid,
// morph targets with their default weights and names, inverse bind
// matrices, joint and rig nodes, skins and animations.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "io/export/gltf/gltf.h"
#include "io/export/gltf/gltf_internal.h"
#include "io/export/output/output.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Turns a scene's skeleton binding into the skin, morph and animation parts of a glTF document.
// The buffer step runs first: it stores vertex influences, morph deltas and inverse bind matrices
// in the binary buffer and notes their accessor numbers in the rig record. The text steps then
// read those numbers and append JSON fragments at the caller's chosen places, while the animation
// step adds both key data and text. Node and skin numbers are worked out separately in several
// steps, so the order of joints, rig nodes and skinned nodes must stay the same in each.
constexpr uint32_t kNoJointLimit = 65536;
// The validator's allowance on a weight sum, per positive weight.
constexpr double kWeightSumTolerance = 2e-7;
constexpr float kDensifyDegrees = 10.0f;

std::string F(float x) {
  char b[kObjectsIOFloatTextBytes];
  return std::string(b, ObjectsIO_format_float(b, x));
}

std::string U(uint64_t v) { return std::to_string(v); }

// The text steps rest on this test. A filled joints0 shows that the buffer step has sized the
// per-mesh and per-node lists, so they can be indexed; otherwise the steps add no rig text.
bool Ready(const GltfRig& rig) { return rig.binding && rig.binding->ready && !rig.joints0.empty(); }

// Shared by the parallel workers, which only read it. Each vertex has its own 8 bytes per joint
// block and 16 per weight block, so no locking is needed. The second pair of pointers stays null
// for up to four influences.
struct StageContext {
  const ObjectsIOSceneMesh* mesh;
  uint32_t limit;  // skin joint count the indices must stay below
  char* joints[2];
  char* weights[2];
};

// One vertex's influences made valid for glTF: out-of-range slots and bad
// weights give nothing, a repeated joint adds to its first slot, the sum
// is brought to 1. Valid influences come out bit for bit.
void Stage_vertex(const StageContext& c, uint64_t v) {
  // The caller has checked that this is between 1 and 8, which the fixed arrays below depend on.
  const uint32_t k = c.mesh->influences;
  uint16_t j[8];
  float w[8];
  for (uint32_t i = 0; i < k; ++i) {
    j[i] = c.mesh->joints[v * k + i];
    w[i] = c.mesh->weights[v * k + i];
    // The negated comparison is deliberate in effect: a plain test for below zero would let NaN
    // through.
    if (!(w[i] >= 0.0f)) w[i] = 0.0f;  // negative and NaN
    // The index is cleared along with the weight, so that no index outside the skin's joint list
    // is written, even for an unused slot.
    if (j[i] >= c.limit) j[i] = 0, w[i] = 0.0f;
  }
  // Joints {3, 5, 3, 0} with weights {0.5, 0.25, 0.25, 0} become {3, 5, 0, 0} with {0.75, 0.25, 0,
  // 0}. A cleared slot holds joint 0, so a later real joint 0 may merge into it, which just moves
  // its weight forward.
  for (uint32_t i = 1; i < k; ++i) {
    if (!(w[i] > 0.0f)) continue;
    for (uint32_t p = 0; p < i; ++p) {
      if (j[p] == j[i]) {
        w[p] += w[i];
        j[i] = 0, w[i] = 0.0f;
        break;
      }
    }
  }
  double sum = 0.0;
  uint32_t positive = 0;
  for (uint32_t i = 0; i < k; ++i) {
    if (w[i] > 0.0f) sum += w[i], ++positive;
  }
  if (positive == 0) {
    // A vertex left without influence is bound fully to the skin's first joint, since its weights
    // could not be scaled to a sum of 1.
    j[0] = 0, w[0] = 1.0f;
  } else if (std::fabs(sum - 1.0) > kWeightSumTolerance * positive) {
    // Runs only outside the tolerance, so that good weights aren't changed by rounding. Weights
    // {2, 1, 1} have the sum 4 and become {0.5, 0.25, 0.25}.
    for (uint32_t i = 0; i < k; ++i) w[i] = static_cast<float>(w[i] / sum);
  }
  // glTF holds influences in sets of four. With six influences, set 1 takes slots 4 and 5 and
  // fills its other two places with zeros.
  for (uint32_t a = 0; 4 * a < k; ++a) {
    uint16_t jj[4];
    float ww[4];
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t s = 4 * a + i;
      jj[i] = s < k ? j[s] : 0;
      ww[i] = s < k ? w[s] : 0.0f;
    }
    std::memcpy(c.joints[a] + 8 * v, jj, 8);
    std::memcpy(c.weights[a] + 16 * v, ww, 16);
  }
}

void Stage_range(void* context, uint32_t, uint64_t lo, uint64_t hi) {
  const StageContext& c = *static_cast<const StageContext*>(context);
  for (uint64_t v = lo; v < hi; ++v) Stage_vertex(c, v);
}

// Deltas of n vertices (a short vector padded with zeros) with their
// bounds; -1 when the block cannot be had.
int32_t Add_deltas(GltfDocument* doc, const std::vector<float>& deltas, uint64_t n, bool bounds) {
  uint64_t offset = 0;
  char* block = ObjectsIO_gltf_reserve(doc, 12 * n, &offset);
  if (!block) return -1;
  // Counted in floats, not vertices, and a longer vector is cut off. For n = 4 and 6 stored
  // floats, 24 bytes are copied and the other 24 are zeroed.
  const uint64_t have = deltas.size() < 3 * n ? deltas.size() : 3 * n;
  if (have) std::memcpy(block, deltas.data(), 4 * have);
  std::memset(block + 4 * have, 0, 4 * (3 * n - have));
  const int32_t view = ObjectsIO_gltf_add_buffer_view(doc, offset, 12 * n, 34962);
  if (!bounds) return ObjectsIO_gltf_add_accessor(doc, view, 5126, n, "VEC3");
  float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  // The bounds are read from the finished block, so padded zeros count towards them. The first
  // vertex seeds both ends, because starting from zero would give wrong bounds for deltas of one
  // sign.
  const float* d = reinterpret_cast<const float*>(block);
  for (uint64_t v = 0; v < n; ++v) {
    for (int c = 0; c < 3; ++c) {
      const float x = d[3 * v + c];
      if (v == 0 || x < lo[c]) lo[c] = x;
      if (v == 0 || x > hi[c]) hi[c] = x;
    }
  }
  return ObjectsIO_gltf_add_accessor_bounds(doc, view, 5126, n, "VEC3", lo, hi, 3);
}

}  // namespace

// Must run before the text steps. It stops at the first block that can't be had and leaves the
// remaining entries at -1, so the caller has to check the document's failure flag.
void ObjectsIO_gltf_rig_buffers(GltfDocument* doc, const ObjectsIOScene* scene, const std::vector<uint8_t>& used,
                                GltfRig* rig) {
  const SkeletonBinding& b = *rig->binding;
  if (!b.ready) return;
  const size_t M = scene->meshes.size(), N = scene->nodes.size();
  rig->joints0.assign(M, -1);
  rig->weights0.assign(M, -1);
  rig->joints1.assign(M, -1);
  rig->weights1.assign(M, -1);
  rig->targets.assign(M, {});
  rig->inverse_binds.assign(N, -1);
  const ObjectsIOMotion* motion = scene->motion;
  for (size_t s = 0; s < M && !doc->failed; ++s) {
    if (!used[s]) continue;
    const ObjectsIOSceneMesh& mesh = scene->meshes[s];
    const uint64_t n = mesh.position_x.size();
    const uint32_t k = mesh.influences;
    // A mesh with more than 8 influences, or with arrays too short for its vertices, gets no joint
    // attributes; its morph targets are still written.
    if (k > 0 && k <= 8 && mesh.joints.size() >= n * k && mesh.weights.size() >= n * k) {
      // The starting limit lets any 16-bit index pass. It stays in force if no skinned node places
      // this mesh; otherwise the first such node supplies its skin's joint count.
      StageContext c{&mesh, kNoJointLimit, {nullptr, nullptr}, {nullptr, nullptr}};
      for (size_t q = 0; q < N; ++q) {
        if (scene->nodes[q].mesh == s && b.node_skin[q] >= 0) {
          c.limit = motion->skins[b.node_skin[q]].joint_count;
          break;
        }
      }
      uint64_t offsets[4] = {0, 0, 0, 0};
      // Rounds up: 4 influences need one set, 5 need two.
      const uint32_t sets = (k + 3) / 4;
      for (uint32_t a = 0; a < sets; ++a) {
        // Joint offsets go in the even places and weight offsets in the odd ones. The blocks are
        // reserved here, before the workers start, because reserving changes the shared document.
        c.joints[a] = ObjectsIO_gltf_reserve(doc, 8 * n, &offsets[2 * a]);
        c.weights[a] = ObjectsIO_gltf_reserve(doc, 16 * n, &offsets[2 * a + 1]);
        if (doc->failed) return;
      }
      Parallel_for(0, n, 8192, &Stage_range, &c);
      for (uint32_t a = 0; a < sets; ++a) {
        const int32_t jv = ObjectsIO_gltf_add_buffer_view(doc, offsets[2 * a], 8 * n, 34962);
        const int32_t wv = ObjectsIO_gltf_add_buffer_view(doc, offsets[2 * a + 1], 16 * n, 34962);
        (a ? rig->joints1 : rig->joints0)[s] = ObjectsIO_gltf_add_accessor(doc, jv, 5123, n, "VEC4");
        (a ? rig->weights1 : rig->weights0)[s] = ObjectsIO_gltf_add_accessor(doc, wv, 5126, n, "VEC4");
      }
    }
    for (size_t t = 0; t < mesh.morph_positions.size(); ++t) {
      GltfMorphTarget target{Add_deltas(doc, mesh.morph_positions[t], n, true), -1};
      if (doc->failed) return;
      // A NORMAL target needs a NORMAL attribute to displace.
      if (t < mesh.morph_normals.size() && !mesh.morph_normals[t].empty() && !mesh.normal_x.empty()) {
        target.normal = Add_deltas(doc, mesh.morph_normals[t], n, false);
        if (doc->failed) return;
      }
      rig->targets[s].push_back(target);
    }
  }
  // There is one accessor per skinned node, not per skin, as the binding keeps a separate list of
  // matrices for each node.
  for (size_t q = 0; q < N && !doc->failed; ++q) {
    if (b.node_skin[q] < 0) continue;
    const std::vector<float>& m = b.skin_matrices[q];
    const int32_t view = ObjectsIO_gltf_append_block(doc, m.data(), 4 * m.size(), 0);
    if (view < 0) return;
    rig->inverse_binds[q] = ObjectsIO_gltf_add_accessor(doc, view, 5126, m.size() / 16, "MAT4");
  }
}

// The fragment starts with a comma, so it must follow another key inside the attributes object.
void ObjectsIO_gltf_rig_attributes(const GltfRig& rig, uint32_t s, std::string* t) {
  if (!Ready(rig)) return;
  if (rig.joints0[s] >= 0) {
    *t += ",\"JOINTS_0\":" + U(static_cast<uint64_t>(rig.joints0[s])) +
          ",\"WEIGHTS_0\":" + U(static_cast<uint64_t>(rig.weights0[s]));
  }
  if (rig.joints1[s] >= 0) {
    *t += ",\"JOINTS_1\":" + U(static_cast<uint64_t>(rig.joints1[s])) +
          ",\"WEIGHTS_1\":" + U(static_cast<uint64_t>(rig.weights1[s]));
  }
}

void ObjectsIO_gltf_rig_targets(const GltfRig& rig, uint32_t s, std::string* t) {
  if (!Ready(rig) || rig.targets[s].empty()) return;
  *t += ",\"targets\":[";
  for (size_t i = 0; i < rig.targets[s].size(); ++i) {
    const GltfMorphTarget& m = rig.targets[s][i];
    *t += (i ? ",{\"POSITION\":" : "{\"POSITION\":") + U(static_cast<uint64_t>(m.position));
    if (m.normal >= 0) *t += ",\"NORMAL\":" + U(static_cast<uint64_t>(m.normal));
    *t += '}';
  }
  *t += ']';
}

// Writes one default weight per morph target, as the two lists must have equal length. The values
// and names come from the first node that uses this primitive and has a valid motion binding;
// without one, the weights are zero and no names are written.
void ObjectsIO_gltf_rig_mesh_weights(const GltfRig& rig, const ObjectsIOScene* scene,
                                     const std::vector<int64_t>& node_primitive, int64_t primitive, uint32_t s,
                                     std::string* t) {
  if (!Ready(rig) || rig.targets[s].empty()) return;
  const ObjectsIOMotion* motion = scene->motion;
  const MeshMotionBinding* binding = nullptr;
  int32_t set = -1;
  for (size_t q = 0; q < scene->nodes.size(); ++q) {
    const int32_t b = scene->nodes[q].motion_binding;
    if (node_primitive[q] != primitive || b < 0 || static_cast<uint64_t>(b) >= motion->shape_set_count) continue;
    binding = &motion->shape_sets[b];
    set = rig.binding->node_blend_set[q];
    break;
  }
  const size_t T = rig.targets[s].size();
  *t += ",\"weights\":[";
  for (size_t j = 0; j < T; ++j) {
    float v = 0.0f;
    if (set >= 0 && static_cast<uint32_t>(set) < motion->weight_group_count && motion->default_weights &&
        motion->group_offsets) {
      // A group's weights end where the next group's begin. With offsets {0, 3, 5} and set 1,
      // targets 0 and 1 read entries 3 and 4, while target 2 would reach 5 and keeps the zero.
      const uint64_t at = motion->group_offsets[set] + j;
      if (at < motion->group_offsets[set + 1]) v = motion->default_weights[at];
    }
    *t += (j ? "," : "") + F(v);
  }
  *t += ']';
  if (binding && binding->morph_count > 0) {
    *t += ",\"extras\":{\"targetNames\":[";
    for (size_t j = 0; j < T; ++j) {
      if (j) *t += ',';
      // Missing names fall back to the target's number, such as "target_2", so the name list stays
      // as long as the weight list.
      const char* name = binding->morph_names && j < binding->morph_count ? binding->morph_names[j] : nullptr;
      ObjectsIO_gltf_json_string(t, name ? std::string(name) : "target_" + U(j));
    }
    *t += "]}";
  }
}

// A node that follows a joint is written as that joint's child. Listing it as a scene root as well
// would give it two places in the tree.
bool ObjectsIO_gltf_rig_is_root(const GltfRig& rig, uint64_t node) {
  if (!Ready(rig)) return true;
  const std::vector<int32_t>& follow = rig.binding->node_joint;
  return node >= follow.size() || follow[node] < 0;
}

// Rig nodes come directly after the joints, one per parentless joint in joint order. With
// joint_base 10 and parents {-1, 0, -1, 2}, the roots are nodes 14 and 15. The flag is shared with
// the caller so that commas stay right across both lists.
void ObjectsIO_gltf_rig_scene_roots(const GltfRig& rig, std::string* t, bool* first) {
  if (!Ready(rig)) return;
  const SkeletonBinding& b = *rig.binding;
  uint64_t r = 0;
  for (uint32_t j = 0; j < b.joint_count; ++j) {
    if (b.parents[j] >= 0) continue;
    if (!*first) *t += ',';
    *first = false;
    *t += U(rig.joint_base + b.joint_count + r++);
  }
}

void ObjectsIO_gltf_rig_node(const GltfRig& rig, const ObjectsIOScene* scene, uint64_t k, std::string* t) {
  const ObjectsIOSceneNode& node = scene->nodes[k];
  if (Ready(rig) && rig.binding->node_joint[k] >= 0) {
    ObjectsIO_gltf_write_matrix(t, &rig.binding->node_matrices[16 * k]);
  } else if (!node.transform_baked) {
    ObjectsIO_gltf_write_matrix(t, node.transform);
  }
  if (!Ready(rig) || rig.inverse_binds[k] < 0) return;
  uint64_t earlier = 0;
  // A skin's number is the count of skinned nodes before it, matching the order in which the skins
  // are written. With inverse_binds {-1, 7, -1, 8}, node 3 gets skin 1.
  for (uint64_t q = 0; q < k; ++q) earlier += rig.inverse_binds[q] >= 0 ? 1 : 0;
  *t += ",\"skin\":" + U(earlier);
}

// Writes the joints first and then the rig nodes, which is the numbering the scene roots, skins
// and animations count on. Each entry starts with a comma, so the node list must already hold one.
void ObjectsIO_gltf_rig_joint_nodes(const GltfRig& rig, const ObjectsIOScene* scene, std::string* t) {
  if (!Ready(rig)) return;
  const SkeletonBinding& b = *rig.binding;
  const ObjectsIOMotion* motion = scene->motion;
  const uint32_t J = b.joint_count;
  std::vector<std::vector<uint64_t>> children(J);
  for (uint32_t c = 0; c < J; ++c) {
    if (b.parents[c] >= 0 && static_cast<uint32_t>(b.parents[c]) < J) children[b.parents[c]].push_back(rig.joint_base + c);
  }
  for (size_t q = 0; q < b.node_joint.size(); ++q) {
    // Scene nodes come first in the document, so their index is used without the joint base.
    if (b.node_joint[q] >= 0) children[b.node_joint[q]].push_back(q);
  }
  auto name_of = [&](uint32_t j) -> const char* { return motion->names ? motion->names[j] : nullptr; };
  for (uint32_t j = 0; j < J; ++j) {
    // The pose is written as separate translation, rotation and scale, because glTF doesn't allow
    // an animated node to carry a matrix.
    const JointPose& p = motion->rest_poses[j];
    *t += ",{\"name\":";
    const char* name = name_of(j);
    ObjectsIO_gltf_json_string(t, name ? std::string(name) : "joint_" + U(j));
    *t += ",\"translation\":[" + F(p.translation[0]) + "," + F(p.translation[1]) + "," + F(p.translation[2]) +
          "],\"rotation\":[" + F(p.rotation[0]) + "," + F(p.rotation[1]) + "," + F(p.rotation[2]) + "," +
          F(p.rotation[3]) + "],\"scale\":[" + F(p.scale[0]) + "," + F(p.scale[1]) + "," + F(p.scale[2]) + "]";
    // The first child opens the list, so a leaf joint gets no "children" key; glTF forbids an
    // empty array there.
    for (size_t i = 0; i < children[j].size(); ++i) *t += (i ? "," : ",\"children\":[") + U(children[j][i]);
    if (!children[j].empty()) *t += ']';
    *t += '}';
  }
  static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (uint32_t j = 0; j < J; ++j) {
    if (b.parents[j] >= 0) continue;
    *t += ",{\"name\":";
    const char* name = name_of(j);
    ObjectsIO_gltf_json_string(t, std::string(name ? name : "root") + "_rig");
    const float* placement = &b.placements[16 * j];
    // A glTF node without a matrix already stands for the identity. The comparison is by bytes, so
    // a negative zero merely causes the matrix to be written out.
    if (std::memcmp(placement, kIdentity, sizeof(kIdentity)) != 0) ObjectsIO_gltf_write_matrix(t, placement);
    *t += ",\"children\":[" + U(rig.joint_base + j) + "]}";
  }
}

void ObjectsIO_gltf_rig_skins(const GltfRig& rig, const ObjectsIOScene* scene, std::string* t) {
  if (!Ready(rig)) return;
  bool any = false;
  for (size_t q = 0; q < rig.inverse_binds.size(); ++q) {
    if (rig.inverse_binds[q] < 0) continue;
    *t += any ? "," : ",\"skins\":[";
    any = true;
    *t += "{\"inverseBindMatrices\":" + U(static_cast<uint64_t>(rig.inverse_binds[q])) + ",\"joints\":[";
    const MotionSkin& skin = scene->motion->skins[rig.binding->node_skin[q]];
    // The order must be kept: the vertex joint indices and the inverse bind matrices both refer to
    // places in this list.
    for (uint32_t i = 0; i < skin.joint_count; ++i) {
      *t += (i ? "," : "") + U(rig.joint_base + static_cast<uint64_t>(static_cast<int64_t>(skin.joints[i])));
    }
    *t += "]}";
  }
  if (any) *t += ']';
}

void ObjectsIO_gltf_rig_animations(GltfDocument* doc, const GltfRig& rig, const ObjectsIOScene* scene,
                                   std::string* t) {
  if (!Ready(rig) || doc->failed) return;
  const ObjectsIOMotion* motion = scene->motion;
  const SkeletonBinding& b = *rig.binding;
  struct Input {
    std::vector<float> times;
    int32_t accessor;
  };
  // Kept across clips, so tracks with the same key times share one accessor throughout the
  // document.
  std::vector<Input> inputs;
  std::string entries;
  bool any = false;
  std::vector<float> times, values;
  for (uint64_t c = 0; c < motion->clip_count; ++c) {
    const AnimClip& clip = motion->clips[c];
    std::string samplers, channels;
    // Starts empty for each clip, since different clips may drive the same node and path.
    std::vector<std::pair<uint64_t, const char*>> targeted;  // (node, path) of this clip
    uint64_t sampler = 0;
    for (uint32_t i = 0; i < clip.track_count; ++i) {
      const AnimTrack& track = clip.tracks[i];
      if (track.key_count == 0) continue;
      std::vector<uint64_t> nodes;
      const char* path = nullptr;
      if (track.kind == 3) {
        path = "weights";
        // One weight track can drive several nodes, namely those whose blend set is the track's
        // target.
        for (size_t q = 0; q < b.node_blend_set.size(); ++q) {
          if (b.node_blend_set[q] >= 0 && static_cast<uint32_t>(b.node_blend_set[q]) == track.target) nodes.push_back(q);
        }
      } else if (track.kind <= 2 && track.target < b.joint_count) {
        static const char* kPaths[3] = {"translation", "rotation", "scale"};
        path = kPaths[track.kind];
        nodes.push_back(rig.joint_base + track.target);
      }
      // A second channel on one node and path would be ambiguous.
      std::vector<uint64_t> fresh;
      for (uint64_t node : nodes) {
        bool seen = false;
        for (const auto& [n, p] : targeted) seen = seen || (n == node && std::strcmp(p, path) == 0);
        if (!seen) fresh.push_back(node);
      }
      // Also catches tracks of an unknown kind or with a joint out of range, whose node list is
      // empty. Leaving before any data is appended keeps unused blocks out of the buffer.
      if (fresh.empty()) continue;
      ObjectsIO_densify_rotation_keys(&track, kDensifyDegrees, &times, &values);
      if (times.empty()) continue;
      int32_t input = -1;
      for (const Input& in : inputs) {
        if (in.times.size() == times.size() && std::memcmp(in.times.data(), times.data(), 4 * times.size()) == 0) {
          input = in.accessor;
          break;
        }
      }
      if (input < 0) {
        const int32_t view = ObjectsIO_gltf_append_block(doc, times.data(), 4 * times.size(), 0);
        if (view < 0) return;
        // The first and last times serve as minimum and maximum, which relies on the keys being in
        // ascending order.
        input = ObjectsIO_gltf_add_accessor_bounds(doc, view, 5126, times.size(), "SCALAR", &times.front(),
                                                   &times.back(), 1);
        inputs.push_back({times, input});
      }
      const int32_t view = ObjectsIO_gltf_append_block(doc, values.data(), 4 * values.size(), 0);
      if (view < 0) return;
      // A cubic spline key holds an in-tangent, a value and an out-tangent. Five such keys with
      // two weights make 5 * 3 * 2 = 30 scalars, while five cubic translation keys make 15
      // vectors.
      const uint64_t per = track.interpolation == 2 ? 3 : 1;
      int32_t output;
      if (track.kind == 3) {
        output = ObjectsIO_gltf_add_accessor(doc, view, 5126, times.size() * per * track.components, "SCALAR");
      } else {
        output = ObjectsIO_gltf_add_accessor(doc, view, 5126, times.size() * per,
                                             track.components == 4 ? "VEC4" : "VEC3");
      }
      if (sampler) samplers += ',';
      samplers += "{\"input\":" + U(static_cast<uint64_t>(input)) + ",\"output\":" + U(static_cast<uint64_t>(output));
      // Any mode other than 0 and 2 is written as linear.
      samplers += track.interpolation == 0   ? ",\"interpolation\":\"STEP\"}"
                  : track.interpolation == 2 ? ",\"interpolation\":\"CUBICSPLINE\"}"
                                             : ",\"interpolation\":\"LINEAR\"}";
      for (uint64_t node : fresh) {
        if (!channels.empty()) channels += ',';
        channels += "{\"sampler\":" + U(sampler) + ",\"target\":{\"node\":" + U(node) + ",\"path\":\"" + path + "\"}}";
        targeted.emplace_back(node, path);
      }
      // Counts written samplers only, so skipped tracks leave no gap in the numbers the channels
      // use.
      ++sampler;
    }
    // glTF requires at least one channel per animation, so a clip without any is dropped.
    if (channels.empty()) continue;
    if (any) entries += ',';
    any = true;
    entries += "{\"name\":";
    ObjectsIO_gltf_json_string(&entries, clip.name ? std::string(clip.name) : "clip_" + U(c));
    entries += ",\"channels\":[" + channels + "],\"samplers\":[" + samplers + "]}";
  }
  // The caller's text is touched only here, so an early return on a failed block leaves it as it
  // was.
  if (any) *t += ",\"animations\":[" + entries + "]";
}

}  // namespace brim
