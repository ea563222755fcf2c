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

// Must equal the bases that Write_geometry and Write_mesh_model number from: the connections and
// pose nodes made here name those objects by base plus mesh or node index.
constexpr int64_t kGeometryBase = 1000000000;
constexpr int64_t kModelBase = 2000000000;
// Key flags for a whole curve: tracks whose interpolation is 0 get the step value, the others and
// the held rest values get the interpolated one.
constexpr int32_t kFlagsInterpolated = 24836;
constexpr int32_t kFlagsStep = 2;
// Upper bound on the keys examined for one frame rate, so that a long animation does not make the
// search slow.
constexpr uint32_t kTimeModeChecks = 20000;
constexpr float kFbxDensifyDegrees = 5.0f;

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Walks up until a joint has a negative parent. With parents {-1, 0, 1}, joint 2 leads to 1 and
// then to 0. The parent chain must be free of cycles, or the loop would not end.
uint32_t Root_of(const std::vector<int32_t>& parents, uint32_t j) {
  while (parents[j] >= 0) j = static_cast<uint32_t>(parents[j]);
  return j;
}

// An exact comparison on purpose: a matrix that is off by a rounding error is still written out as
// a transform.
bool Is_identity(const float m[16]) {
  for (int i = 0; i < 16; ++i) {
    if (m[i] != kIdentity[i]) return false;
  }
  return true;
}

// Gives one kind, 0 translation, 1 rotation in degrees or 2 scale, from a matrix if there is one
// and else from the pose, so one of the two must be non-null. `scale` applies to a pose's
// translation alone: (1, 2, 3) at 0.01 becomes (0.01, 0.02, 0.03).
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

// Both tables are indexed by track kind 0, 1 and 2. Kind 3, a weight track, must not reach them.
const char* kShortNames[3] = {"T", "R", "S"};
const char* kProperties[3] = {"Lcl Translation", "Lcl Rotation", "Lcl Scaling"};

// A fixed size that does not depend on the number of workers; chunk borders, and with them the
// arrays, stay the same on every machine.
constexpr uint64_t kChunkVertices = 65536;

// The vertices' weights into their clusters in vertex order: chunks of
// vertices count their entries per cluster, prefix sums place each chunk,
// and the chunks fill their own ranges, so any worker count gives the
// same arrays. Slots that name one cluster within a vertex add up.
void Fill_clusters(const ObjectsIOSceneMesh& mesh, const MotionSkin& ms, const std::vector<int32_t>& cluster_of_slot,
                   uint64_t V, std::vector<FbxCluster>* clusters) {
  const uint32_t I = mesh.influences;
  // Limited by the shortest of the expected slots, the joints and the weights, so short arrays are
  // never read past their end. The vertex count is rounded up to keep a last, partly filled
  // vertex: 38 slots at 4 per vertex make 10 vertices.
  const uint64_t slots = std::min<uint64_t>(V * I, std::min(mesh.joints.size(), mesh.weights.size()));
  const uint64_t vertices = I ? (slots + I - 1) / I : 0;
  const size_t K = clusters->size();
  const uint64_t chunks = (vertices + kChunkVertices - 1) / kChunkVertices;
  if (K == 0 || chunks == 0) return;
  // The cluster of one slot, or -1 to skip it. The negated test drops zero, negative and NaN
  // weights alike; a slot can also map to -1 when the skin names a joint that does not exist.
  auto cluster_of = [&](uint64_t e) -> int32_t {
    const float w = mesh.weights[e];
    const uint16_t s = mesh.joints[e];
    if (!(w > 0.0f) || s >= ms.joint_count) return -1;
    return cluster_of_slot[s];
  };
  // One row per chunk and one column per cluster. A chunk touches its own row only, so the workers
  // need no lock.
  std::vector<uint64_t> counts(chunks * K, 0);
  Parallel_for(0, chunks, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    // The last vertex counted for each cluster. A vertex with slots A, A, B counts once for A and
    // once for B, because its two A weights will share one entry.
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
    // Turns counts into start positions, one cluster at a time. Chunks with 5, 0 and 3 entries
    // start at 0, 5 and 5, and the cluster is sized to 8.
    uint64_t total = 0;
    for (uint64_t c = 0; c < chunks; ++c) {
      const uint64_t n = counts[c * K + k];
      counts[c * K + k] = total;
      total += n;
    }
    (*clusters)[k].indexes.resize(total);
    (*clusters)[k].weights.resize(total);
  }
  // This pass must skip and merge slots by the same rules as the counting pass, or chunks would
  // write into each other's ranges or past the end.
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
          // The vertex's entry is the one just written, one before the next free place. Weights
          // 0.3 and 0.2 for the same cluster end as a single entry of 0.5.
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
  // Only whole triples that belong to a vertex are read, so a short delta array leaves the
  // remaining vertices unmoved.
  const uint64_t n = std::min<uint64_t>(V, d.size() / 3);
  const uint64_t chunks = (n + kChunkVertices - 1) / kChunkVertices;
  auto moved = [&](uint64_t v) { return d[3 * v] != 0.0f || d[3 * v + 1] != 0.0f || d[3 * v + 2] != 0.0f; };
  // One longer than the number of chunks: chunk c stores its count at c + 1, so the running sum
  // leaves each chunk's start at c and the total at the end. Counts 4 and 2 go from {0, 4, 2} to
  // {0, 4, 6}.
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

// What every step of the plan reads: the scene, its binding and motion, and
// the counter that hands out ids in plan order (the order fixes the file).
struct PlanInput {
  // References, not copies: the scene, binding, motion and counter must outlive the plan step that
  // uses them. The counter is shared, so each id drawn in one step shifts the ids of the steps
  // after it.
  const ObjectsIOScene& scene;
  const SkeletonBinding& b;
  const ObjectsIOMotion& motion;
  uint32_t J;
  size_t N;
  int64_t* counter;
};

// Roots placed alike share one armature; a group's uniform scale moves out
// of its matrix and into its joints.
struct ArmatureGroups {
  std::vector<std::vector<float>> matrices;
  std::vector<float> scales;
  std::vector<int32_t> of_root;  // per joint: its group when a root, else -1
};

// The joints' bind matrices: the rest pose until a skin binds the joint.
struct BindMatrices {
  std::vector<float> matrices;
  std::vector<uint8_t> bound;
};

using ShapesOfSet = std::vector<std::vector<size_t>>;

// Nodes, joints and the armature share one namespace, so they are made
// unique together. Returns the armature's name.
std::string Plan_names(const PlanInput& in, const std::vector<std::string>& node_names, FbxRigPlan* plan) {
  plan->built = true;
  plan->node_parent_ids.assign(in.N, 0);
  // The order nodes, joints, armature is what the slices below rely on. The node part of the
  // result is not taken over, because node models are written under the names passed in.
  std::vector<std::string> names(node_names);
  for (uint32_t j = 0; j < in.J; ++j) {
    const char* n = in.motion.names ? in.motion.names[j] : nullptr;
    names.push_back(n ? n : "joint");
  }
  names.push_back("Armature");
  names = ObjectsIO_unique_names(names, "joint");
  plan->joint_names.assign(names.begin() + static_cast<int64_t>(in.N),
                           names.begin() + static_cast<int64_t>(in.N + in.J));
  return names.back();
}

// Finds the group of each root by a linear search against the first placement of every group;
// placements A, B, A give two groups and of_root 0, 1, 0. Scales are taken out only after the
// grouping, so that roots are compared by their full placement.
ArmatureGroups Plan_armature_groups(const PlanInput& in) {
  ArmatureGroups groups;
  groups.of_root.assign(in.J, -1);
  for (uint32_t j = 0; j < in.J; ++j) {
    if (in.b.parents[j] >= 0) continue;
    const float* m = &in.b.placements[16 * j];
    size_t g = 0;
    while (g < groups.matrices.size() && !Mat4_nearly_equal(groups.matrices[g].data(), m)) ++g;
    if (g == groups.matrices.size()) groups.matrices.emplace_back(m, m + 16);
    groups.of_root[j] = static_cast<int32_t>(g);
  }
  groups.scales.assign(groups.matrices.size(), 1.0f);
  for (size_t g = 0; g < groups.matrices.size(); ++g) {
    const float s = Mat4_uniform_scale(groups.matrices[g].data());
    // A scale that is not positive, or is within 1e-6 of 1, stays in the matrix. At 0.01 the
    // linear part is multiplied by 100 and the joints below take 0.01 into their translations, so
    // they end up in the same places.
    if (s > 0 && std::fabs(s - 1.0f) > 1e-6f) {
      groups.scales[g] = s;
      Mat4_scale_linear(groups.matrices[g].data(), 1.0f / s, groups.matrices[g].data());
    }
  }
  return groups;
}

// Each joint takes its root's group scale into its rest translation.
void Plan_joint_locals(const PlanInput& in, const ArmatureGroups& groups, FbxRigPlan* plan) {
  // These scales are read by the node matrices, the bind matrices, the clusters and the takes, so
  // this step comes before them all. Just the translation is scaled: a rest offset of (0, 50, 0)
  // under a 0.01 group becomes (0, 0.5, 0), while rotation and scale stay. The pose is a copy; the
  // motion is not changed.
  plan->joint_scales.assign(in.J, 1.0f);
  plan->joint_local.assign(16 * static_cast<size_t>(in.J), 0.0f);
  for (uint32_t j = 0; j < in.J; ++j) {
    const float s = groups.scales[groups.of_root[Root_of(in.b.parents, j)]];
    plan->joint_scales[j] = s;
    JointPose p = in.motion.rest_poses[j];
    for (float& t : p.translation) t *= s;
    ObjectsIO_pose_matrix(p, &plan->joint_local[16 * j]);
  }
}

// A node that follows a joint sits under it, scaled as the joint is.
void Plan_node_matrices(const PlanInput& in, FbxRigPlan* plan) {
  plan->node_matrices.clear();
  // Every node gets an entry so that index 16 * k works for all of them; those that follow no
  // joint keep the identity.
  for (size_t k = 0; k < in.N; ++k) plan->node_matrices.insert(plan->node_matrices.end(), kIdentity, kIdentity + 16);
  for (size_t k = 0; k < in.N; ++k) {
    const int32_t f = in.b.node_joint[k];
    if (f >= 0) Mat4_scale_affine(&in.b.node_matrices[16 * k], plan->joint_scales[f], &plan->node_matrices[16 * k]);
  }
}

// One top armature; with two groups or more, one child armature per group.
// Returns each group's armature id.
std::vector<int64_t> Plan_armatures(const PlanInput& in, const ArmatureGroups& groups, const std::string& armature_name,
                                    FbxRigPlan* plan) {
  FbxArmature top{};
  top.id = FbxIds_next(in.counter);
  top.parent = 0;
  top.name = armature_name;
  // With one group the top armature itself carries the group's matrix. With several it stays at
  // the identity, and the children hold the placements relative to it.
  std::memcpy(top.matrix, groups.matrices.size() == 1 ? groups.matrices[0].data() : kIdentity, sizeof(top.matrix));
  plan->armatures.push_back(top);
  // Starts with the top armature for every group, which is already the answer for a single group;
  // the loop below replaces it when children are made.
  std::vector<int64_t> group_ids(groups.matrices.size(), top.id);
  if (groups.matrices.size() >= 2) {
    for (size_t g = 0; g < groups.matrices.size(); ++g) {
      FbxArmature a{};
      a.id = FbxIds_next(in.counter);
      a.parent = top.id;
      a.name = armature_name + "_" + std::to_string(g);
      std::memcpy(a.matrix, groups.matrices[g].data(), sizeof(a.matrix));
      plan->armatures.push_back(a);
      group_ids[g] = a.id;
    }
  }
  return group_ids;
}

// Joint model and attribute ids, each joint's parent, and the parent of
// every node that follows a joint.
void Plan_joint_ids(const PlanInput& in, const ArmatureGroups& groups, const std::vector<int64_t>& group_ids,
                    FbxRigPlan* plan) {
  plan->joint_model_ids.resize(in.J);
  plan->joint_attribute_ids.resize(in.J);
  plan->joint_parent_ids.resize(in.J);
  for (uint32_t j = 0; j < in.J; ++j) {
    // Ids alternate: if the counter is at 500, joint 0 gets model 500 and attribute 501, and joint
    // 1 gets 502 and 503.
    plan->joint_model_ids[j] = FbxIds_next(in.counter);
    plan->joint_attribute_ids[j] = FbxIds_next(in.counter);
  }
  // A second loop, because a parent may stand after its child in the list and its id must exist
  // before it can be looked up.
  for (uint32_t j = 0; j < in.J; ++j) {
    plan->joint_parent_ids[j] =
        in.b.parents[j] >= 0 ? plan->joint_model_ids[in.b.parents[j]] : group_ids[groups.of_root[j]];
  }
  for (size_t k = 0; k < in.N; ++k) {
    if (in.b.node_joint[k] >= 0) plan->node_parent_ids[k] = plan->joint_model_ids[in.b.node_joint[k]];
  }
}

// A shaped mesh without a skin still needs one to carry its blend shapes:
// it binds rigidly to the joint it follows, else to the first root no clip
// moves. Returns that joint per node, -1 where none is needed.
std::vector<int32_t> Plan_rigid_joints(const PlanInput& in, FbxRigPlan* plan) {
  // Marks the joints that a transform track of any clip targets. Kind 3 is left out because its
  // target is a weight group and not a joint.
  std::vector<uint8_t> animated(in.J, 0);
  for (uint64_t c = 0; c < in.motion.clip_count; ++c) {
    for (uint32_t i = 0; i < in.motion.clips[c].track_count; ++i) {
      const AnimTrack& t = in.motion.clips[c].tracks[i];
      if (t.kind != 3 && t.target < in.J) animated[t.target] = 1;
    }
  }
  // Stays -1 when every root is animated; a shaped mesh that follows no joint then gets no skin.
  int32_t default_rigid = -1;
  for (uint32_t j = 0; j < in.J && default_rigid < 0; ++j) {
    if (in.b.parents[j] < 0 && !animated[j]) default_rigid = static_cast<int32_t>(j);
  }
  std::vector<int32_t> rigid(in.N, -1);
  for (size_t k = 0; k < in.N; ++k) {
    if (in.b.node_blend_set[k] < 0 || in.b.node_skin[k] >= 0) continue;
    if (in.b.node_joint[k] >= 0) {
      rigid[k] = in.b.node_joint[k];
      // The skin will already move the mesh with this joint, so leaving the node under it would
      // apply the motion twice. This undoes what Plan_joint_ids set and therefore has to run after
      // it.
      plan->node_parent_ids[k] = 0;
    } else {
      rigid[k] = default_rigid;
    }
  }
  return rigid;
}

BindMatrices Plan_default_bind(const PlanInput& in, const FbxRigPlan& plan) {
  BindMatrices bind;
  bind.matrices.resize(16 * static_cast<size_t>(in.J));
  for (uint32_t j = 0; j < in.J; ++j) {
    // The rest matrices still hold the group's scale, which the written joints carry in their
    // translations instead, so it is divided out of the linear part. Under a 0.01 group the axes
    // are multiplied by 100.
    Mat4_scale_linear(&in.b.rest_world[16 * j], 1.0f / plan.joint_scales[j], &bind.matrices[16 * j]);
  }
  bind.bound.assign(in.J, 0);
  return bind;
}

// A rigid skin: one cluster holding every vertex at full weight, bound at
// the joint's current bind matrix.
void Skin_rigid_cluster(const PlanInput& in, uint32_t g, const float* M, uint64_t V, BindMatrices* bind, FbxSkin* skin,
                        FbxRigPlan* plan) {
  FbxCluster c{};
  c.id = FbxIds_next(in.counter);
  c.joint = g;
  c.indexes.resize(V);
  for (uint64_t v = 0; v < V; ++v) c.indexes[v] = static_cast<int32_t>(v);
  c.weights.assign(V, 1.0);
  std::memcpy(c.transform_link, &bind->matrices[16 * g], sizeof(c.transform_link));
  float inv[16];
  Mat4_inverse(&bind->matrices[16 * g], inv);
  // Chosen so that the joint's bind matrix times this transform gives back the node's matrix: at
  // the bind pose the vertices stay where the node puts them.
  ObjectsIO_mat4_mul(inv, M, c.transform);
  // From now on the joint's bind matrix is fixed. A later weighted skin may not change it, since
  // this cluster has already copied it.
  bind->bound[g] = 1;
  skin->clusters.push_back(std::move(c));
  // Twelve bytes per vertex, four for the index and eight for the weight, plus an allowance for
  // the records around them.
  plan->byte_estimate += 12 * V + 512;
}

// A weighted skin: one cluster per distinct joint of the skin, in slot
// order; the first skin to bind a joint sets its bind matrix.
void Skin_weighted_clusters(const PlanInput& in, size_t k, const ObjectsIOSceneMesh& mesh, const float* M, uint64_t V,
                            BindMatrices* bind, FbxSkin* skin, FbxRigPlan* plan) {
  const MotionSkin& ms = in.motion.skins[in.b.node_skin[k]];
  // Two maps with different keys: slots are what the mesh's vertices name, joints are what
  // clusters stand for. Skin joints {4, 7, 4} make two clusters and the slot map {0, 1, 0}, so
  // weights from both slots of joint 4 meet in one cluster.
  std::vector<int32_t> cluster_of_slot(ms.joint_count, -1);
  std::vector<int32_t> cluster_of_joint(in.J, -1);
  for (uint32_t i = 0; i < ms.joint_count; ++i) {
    const int32_t g = ms.joints[i];
    // An invalid joint leaves its slot at -1, and Fill_clusters then skips the weights that name
    // it.
    if (g < 0 || static_cast<uint32_t>(g) >= in.J) continue;
    if (cluster_of_joint[g] < 0) {
      FbxCluster c{};
      c.id = FbxIds_next(in.counter);
      c.joint = static_cast<uint32_t>(g);
      // The transform comes from the skin, and the link is solved from it so that link times
      // transform is the node's matrix, the same rule as for a rigid cluster.
      Mat4_scale_affine(&in.b.skin_matrices[k][16 * i], plan->joint_scales[g], c.transform);
      float inv[16];
      Mat4_inverse(c.transform, inv);
      ObjectsIO_mat4_mul(M, inv, c.transform_link);
      // A later skin with another bind matrix for this joint still keeps its own link in its
      // cluster; only the pose holds the first one.
      if (!bind->bound[g]) {
        std::memcpy(&bind->matrices[16 * g], c.transform_link, sizeof(c.transform_link));
        bind->bound[g] = 1;
      }
      cluster_of_joint[g] = static_cast<int32_t>(skin->clusters.size());
      skin->clusters.push_back(std::move(c));
    }
    cluster_of_slot[i] = cluster_of_joint[g];
  }
  Fill_clusters(mesh, ms, cluster_of_slot, V, &skin->clusters);
  for (const FbxCluster& c : skin->clusters) plan->byte_estimate += 12 * c.indexes.size() + 512;
}

// One skin per mesh, from its first node that is skinned or rigid; the node
// enters the bind pose.
void Plan_skins(const PlanInput& in, const std::vector<int32_t>& rigid, BindMatrices* bind, FbxRigPlan* plan) {
  // A skin is attached to the geometry, so a mesh shown by several nodes can have just one; the
  // first suitable node decides its matrix and its name.
  std::vector<uint8_t> mesh_skinned(in.scene.meshes.size(), 0);
  for (size_t k = 0; k < in.N; ++k) {
    const ObjectsIOSceneNode& node = in.scene.nodes[k];
    if ((in.b.node_skin[k] < 0 && rigid[k] < 0) || mesh_skinned[node.mesh]) continue;
    mesh_skinned[node.mesh] = 1;
    const ObjectsIOSceneMesh& mesh = in.scene.meshes[node.mesh];
    // A baked node has its transform already in the vertices, so applying it again in the clusters
    // would move them twice.
    const float* M = node.transform_baked ? kIdentity : node.transform;
    const uint64_t V = mesh.position_x.size();
    FbxSkin skin{};
    skin.id = FbxIds_next(in.counter);
    skin.node = static_cast<uint32_t>(k);
    if (in.b.node_skin[k] < 0) {
      Skin_rigid_cluster(in, static_cast<uint32_t>(rigid[k]), M, V, bind, &skin, plan);
    } else {
      Skin_weighted_clusters(in, k, mesh, M, V, bind, &skin, plan);
    }
    plan->cluster_count += skin.clusters.size();
    FbxPoseNode pn{};
    pn.model = kModelBase + static_cast<int64_t>(k);
    std::memcpy(pn.matrix, M, sizeof(pn.matrix));
    plan->pose_nodes.push_back(pn);
    plan->skins.push_back(std::move(skin));
  }
}

// With any skin, the bind pose holds, after the skinned nodes, the
// armatures in world space and every joint at its bind matrix.
void Plan_bind_pose(const PlanInput& in, const BindMatrices& bind, FbxRigPlan* plan) {
  // Leaves pose_id at 0, which is how the writer and the object counts know that there is no pose.
  if (plan->skins.empty()) return;
  plan->pose_id = FbxIds_next(in.counter);
  std::vector<FbxPoseNode> front;
  for (size_t a = 0; a < plan->armatures.size(); ++a) {
    FbxPoseNode pn{};
    pn.model = plan->armatures[a].id;
    // The first armature sits at the root, so its matrix is already in world space. The others are
    // its children and have to be multiplied by it.
    if (a == 0) {
      std::memcpy(pn.matrix, plan->armatures[0].matrix, sizeof(pn.matrix));
    } else {
      ObjectsIO_mat4_mul(plan->armatures[0].matrix, plan->armatures[a].matrix, pn.matrix);
    }
    front.push_back(pn);
  }
  for (uint32_t j = 0; j < in.J; ++j) {
    FbxPoseNode pn{};
    pn.model = plan->joint_model_ids[j];
    std::memcpy(pn.matrix, &bind.matrices[16 * j], sizeof(pn.matrix));
    front.push_back(pn);
  }
  plan->pose_nodes.insert(plan->pose_nodes.end(), front.begin(), front.end());
}

// The morph targets' names, unique within their mesh.
std::vector<std::string> Blend_target_names(const MeshMotionBinding& mb, size_t T) {
  std::vector<std::string> target_names;
  for (size_t t = 0; t < T; ++t) {
    // A target without a name gets one from its position, such as "shape_2" for the third.
    const char* n = mb.morph_names && t < mb.morph_count ? mb.morph_names[t] : nullptr;
    target_names.push_back(n ? n : "shape_" + std::to_string(t));
  }
  return ObjectsIO_unique_names(target_names, "shape");
}

// One blend shape per shaped mesh, one channel per morph target. Returns
// the blend shapes each weight group drives.
ShapesOfSet Plan_blend_shapes(const PlanInput& in, FbxRigPlan* plan) {
  std::vector<uint8_t> mesh_shaped(in.scene.meshes.size(), 0);
  ShapesOfSet shapes_of_set(in.motion.weight_group_count);
  for (size_t k = 0; k < in.N; ++k) {
    const ObjectsIOSceneNode& node = in.scene.nodes[k];
    // Like a skin, a blend shape belongs to the geometry, so further nodes showing the same mesh
    // add none.
    if (in.b.node_blend_set[k] < 0 || mesh_shaped[node.mesh]) continue;
    mesh_shaped[node.mesh] = 1;
    const ObjectsIOSceneMesh& mesh = in.scene.meshes[node.mesh];
    const MeshMotionBinding& mb = in.motion.shape_sets[node.motion_binding];
    const size_t T = mesh.morph_positions.size();
    const std::vector<std::string> target_names = Blend_target_names(mb, T);
    FbxBlendShape shape{};
    shape.id = FbxIds_next(in.counter);
    shape.node = static_cast<uint32_t>(k);
    const uint64_t V = mesh.position_x.size();
    for (size_t t = 0; t < T; ++t) {
      FbxBlendShapeChannel ch{};
      // Each channel takes two ids, one for its deformer and one for the shape geometry that holds
      // its deltas.
      ch.id = FbxIds_next(in.counter);
      ch.shape_id = FbxIds_next(in.counter);
      ch.name = target_names[t];
      Fill_channel(mesh.morph_positions[t], V, &ch);
      // A channel that moves nothing still holds one zero delta.
      if (ch.indexes.empty()) {
        ch.indexes.push_back(0);
        ch.deltas.insert(ch.deltas.end(), {0.0, 0.0, 0.0});
      }
      // Four bytes for the index and 24 for three doubles make 28 per moved vertex.
      plan->byte_estimate += 28 * ch.indexes.size() + 512;
      shape.channels.push_back(std::move(ch));
    }
    plan->channel_count += T;
    // Taken before the push below, so the size is the index the new blend shape is about to get.
    shapes_of_set[in.b.node_blend_set[k]].push_back(plan->blend_shapes.size());
    plan->blend_shapes.push_back(std::move(shape));
  }
  return shapes_of_set;
}

// Names every clip, even one that ends up without a take, so that clip c can look up its name at
// c. A null or empty name becomes "Take_" and the clip's number.
std::vector<std::string> Plan_take_names(const PlanInput& in) {
  std::vector<std::string> take_names;
  for (uint64_t c = 0; c < in.motion.clip_count; ++c) {
    const char* n = in.motion.clips[c].name;
    take_names.push_back(n && *n ? std::string(n) : "Take_" + std::to_string(c));
  }
  return ObjectsIO_unique_names(take_names, "Take");
}

// A track's sample times, as seconds and as ticks, and its key flags.
struct TrackKeys {
  // Refers to the buffer that Plan_takes reuses for all tracks, so it is valid for the current
  // track only. The ticks are owned here and copied into each curve.
  const std::vector<float>& times;
  std::vector<int64_t> ticks;
  int32_t flags;
};

// A weight track drives one DeformPercent curve per channel it reaches, in
// every blend shape of its weight group.
void Take_weight_nodes(const PlanInput& in, const AnimTrack& track, const TrackKeys& keys,
                       const ShapesOfSet& shapes_of_set, const FbxRigPlan& plan, FbxTake* take) {
  std::vector<float> sample(track.components);
  const uint32_t set = track.target;
  for (size_t bs : shapes_of_set[set]) {
    const FbxBlendShape& shape = plan.blend_shapes[bs];
    // Stops at the shorter of the mesh's channels and the track's components: extra weights drive
    // nothing, and channels without a weight get no curve.
    for (size_t ch = 0; ch < shape.channels.size() && ch < track.components; ++ch) {
      FbxCurveNode node{};
      node.id = FbxIds_next(in.counter);
      node.target = shape.channels[ch].id;
      node.short_name = "DeformPercent";
      node.property = "DeformPercent";
      node.curve_count = 1;
      node.curve_ids[0] = FbxIds_next(in.counter);
      FbxCurve& curve = node.curves[0];
      curve.flags = keys.flags;
      const uint64_t at = static_cast<uint64_t>(in.motion.group_offsets[set]) + ch;
      // Weights are stored as fractions and the file wants percent, so 0.25 becomes 25. The index
      // must stay inside this group's range, otherwise the default would be read from the next
      // group.
      curve.default_value = in.motion.default_weights && at < in.motion.group_offsets[set + 1]
                                ? 100.0 * in.motion.default_weights[at]
                                : 0.0;
      curve.times = keys.ticks;
      curve.values.resize(keys.times.size());
      for (size_t s = 0; s < keys.times.size(); ++s) {
        AnimTrack_sample(&track, keys.times[s], sample.data());
        curve.values[s] = 100.0f * sample[ch];
      }
      take->nodes.push_back(std::move(node));
    }
  }
}

// A transform track drives its joint's T, R or S node of three curves;
// rotations turn to Euler degrees, each triple nearest the one before.
void Take_transform_node(const PlanInput& in, const AnimTrack& track, const TrackKeys& keys, const FbxRigPlan& plan,
                         FbxTake* take) {
  // Samples one track at all its times and spreads each sample over three curves. `scale` applies
  // to translations only, matching the scaled rest translation in Plan_joint_locals; without it
  // the joint would jump when the take starts.
  std::vector<float> sample(track.components);
  const uint32_t g = track.target;
  const float scale = plan.joint_scales[g];
  FbxCurveNode node{};
  node.id = FbxIds_next(in.counter);
  node.target = plan.joint_model_ids[g];
  node.short_name = kShortNames[track.kind];
  node.property = kProperties[track.kind];
  node.curve_count = 3;
  for (int a = 0; a < 3; ++a) node.curve_ids[a] = FbxIds_next(in.counter);
  float defaults[3];
  Static_values(track.kind, nullptr, &in.motion.rest_poses[g], scale, defaults);
  for (int a = 0; a < 3; ++a) {
    node.curves[a].flags = keys.flags;
    node.curves[a].default_value = defaults[a];
    node.curves[a].times = keys.ticks;
    node.curves[a].values.resize(keys.times.size());
  }
  float previous[3] = {0, 0, 0};
  for (size_t s = 0; s < keys.times.size(); ++s) {
    AnimTrack_sample(&track, keys.times[s], sample.data());
    float v[3] = {0, 0, 0};
    // Four components are a quaternion. It is normalized first, since an interpolated one need not
    // have unit length.
    if (track.kind == 1 && track.components == 4) {
      Quat_normalize(sample.data());
      // The first key has nothing to stay close to. Later ones follow the key before, so a turn
      // from 179 to -179 degrees is written as 179 to 181 and does not spin the long way round.
      Quat_to_euler_degrees(sample.data(), s ? previous : nullptr, v);
      std::memcpy(previous, v, sizeof(v));
    } else {
      // Tracks with fewer than three components leave the rest at zero.
      for (int a = 0; a < 3 && a < track.components; ++a) v[a] = sample[a] * (track.kind == 0 ? scale : 1.0f);
    }
    for (int a = 0; a < 3; ++a) node.curves[a].values[s] = v[a];
  }
  take->nodes.push_back(std::move(node));
}

// The clip's tracks as curve nodes, the first track of each joint kind
// winning; *end grows to the last key that fits in ticks, and keyed marks
// the joint kinds taken. Returns false when sampling runs out of memory.
bool Take_keyed_nodes(const PlanInput& in, const AnimClip& clip, const ShapesOfSet& shapes_of_set,
                      const FbxRigPlan& plan, std::vector<float>* times, std::vector<uint8_t>* keyed, float* end,
                      FbxTake* take) {
  for (uint32_t i = 0; i < clip.track_count; ++i) {
    const AnimTrack& track = clip.tracks[i];
    // Skipped before the last key is read, since there would be none.
    if (track.key_count == 0) continue;
    const float last = track.times[track.key_count - 1];
    int64_t ticks = 0;
    // Comes before the filter below, so a track that drives nothing can still lengthen the take.
    // The negated comparison also lets a key replace an end that is NaN.
    if (Fbx_ticks(last, &ticks) && !(last <= *end)) *end = last;
    const bool weights = track.kind == 3 && track.target < in.motion.weight_group_count;
    const bool transform = track.kind <= 2 && track.target < in.J;
    if (!weights && !transform) continue;
    if (transform && (*keyed)[3 * track.target + track.kind]) continue;
    // False here means more than kFbxMostTrackSamples samples. A failed allocation arrives as an
    // exception instead, caught in ObjectsIO_fbx_plan_rig.
    if (!AnimTrack_sample_times(&track, kFbxMostTrackSamples, times)) return false;
    TrackKeys keys{*times, std::vector<int64_t>(times->size()),
                   track.interpolation != 0 ? kFlagsInterpolated : kFlagsStep};
    // The result needs no test: AnimTrack_sample_times has already dropped the times that do not
    // fit in ticks.
    for (size_t s = 0; s < times->size(); ++s) Fbx_ticks((*times)[s], &keys.ticks[s]);
    if (weights) {
      Take_weight_nodes(in, track, keys, shapes_of_set, plan, take);
      continue;
    }
    (*keyed)[3 * track.target + track.kind] = 1;
    Take_transform_node(in, track, keys, plan, take);
  }
  return true;
}

// The take's stack and layer ids and its span: from the clip's start to
// the later of the start and the end the keys reached.
void Take_span(const AnimClip& clip, float end, int64_t* counter, FbxTake* take) {
  take->stack = FbxIds_next(counter);
  take->layer = FbxIds_next(counter);
  // A start that is NaN, infinite or too large for ticks becomes 0.
  if (!Fbx_ticks(clip.start, &take->start)) take->start = 0;
  // Keeps the span from running backwards: a start of 2 and an end of 1 give a take that starts
  // and stops at 2. A stop that does not fit in ticks also falls back to the start.
  const float stop = std::isfinite(clip.start) && clip.start > end ? clip.start : end;
  if (!Fbx_ticks(stop, &take->stop)) take->stop = take->start;
}

// One kind's rest value held over the take: keyed at its start, and at its
// stop when the take has length.
FbxCurveNode Static_node(int64_t target, int kind, const float* matrix, const JointPose* pose, float scale,
                         const FbxTake& take, int64_t* counter) {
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
    // A take without length gets a single key, as two keys at one time would say nothing more.
    if (take.start < take.stop) {
      curve.times.push_back(take.stop);
      curve.values.push_back(v[a]);
    }
  }
  return node;
}

// Every armature, and every joint kind no track keys, holds still in the
// take. A joint goes one kind at a time so that its keyed kinds stay out.
void Take_static_nodes(const PlanInput& in, const std::vector<uint8_t>& keyed, const FbxRigPlan& plan, FbxTake* take) {
  for (const FbxArmature& a : plan.armatures) {
    for (int kind = 0; kind < 3; ++kind)
      take->nodes.push_back(Static_node(a.id, kind, a.matrix, nullptr, 1.0f, *take, in.counter));
  }
  for (uint32_t j = 0; j < in.J; ++j) {
    for (int kind = 0; kind < 3; ++kind) {
      // Three flags per joint in kind order: if rotation of joint 2 is keyed, entry 7 is set, and
      // entries 6 and 8 still get held nodes here.
      if (keyed[3 * j + kind]) continue;
      take->nodes.push_back(Static_node(plan.joint_model_ids[j], kind, nullptr, &in.motion.rest_poses[j],
                                        plan.joint_scales[j], *take, in.counter));
    }
  }
}

// The take's counts and size go into the plan's totals, its span into the
// document's span.
void Plan_add_take(FbxTake&& take, FbxRigPlan* plan) {
  for (const FbxCurveNode& n : take.nodes) {
    plan->curve_count += n.curve_count;
    // A key costs eight bytes of time and four of value. Three curves of 100 keys add 3 * (1200 +
    // 256) = 4368 bytes.
    for (uint32_t a = 0; a < n.curve_count; ++a) plan->byte_estimate += 12 * n.curves[a].times.size() + 256;
  }
  plan->curve_node_count += take.nodes.size();
  // The first take sets the span outright; taking the minimum with the initial values could pull
  // in a time that no take covers.
  if (!plan->has_time_span) {
    plan->span_start = take.start, plan->span_stop = take.stop;
    plan->has_time_span = true;
  } else {
    plan->span_start = std::min(plan->span_start, take.start);
    plan->span_stop = std::max(plan->span_stop, take.stop);
  }
  // Moved last, because the counts and the span above are still read from it.
  plan->takes.push_back(std::move(take));
}

// One take per clip that keys anything. Returns false when sampling runs
// out of memory.
bool Plan_takes(const PlanInput& in, const std::vector<std::string>& take_names, const ShapesOfSet& shapes_of_set,
                FbxRigPlan* plan) {
  // One buffer for the sample times of all clips and tracks, refilled by each sampling.
  std::vector<float> times;
  for (uint64_t c = 0; c < in.motion.clip_count; ++c) {
    const AnimClip& clip = in.motion.clips[c];
    FbxTake take{};
    take.name = take_names[c];
    std::vector<uint8_t> keyed(3 * static_cast<size_t>(in.J), 0);
    float end = clip.end;
    if (!Take_keyed_nodes(in, clip, shapes_of_set, *plan, &times, &keyed, &end, &take)) return false;
    // Tested before Take_span and the held nodes, so a clip that keys nothing uses no ids and
    // leaves no take of still joints.
    if (take.nodes.empty()) continue;
    Take_span(clip, end, in.counter, &take);
    Take_static_nodes(in, keyed, *plan, &take);
    Plan_add_take(std::move(take), plan);
  }
  return true;
}

// The first frame rate on whose frames the key times fall (the first
// kTimeModeChecks of them are looked at); 30 when none fits.
void Plan_time_mode(const PlanInput& in, FbxRigPlan* plan) {
  if (plan->takes.empty()) return;
  // The two tables run in parallel, and their order is the order of preference. Keys at 0 and 0.5
  // seconds fall on frames 0 and 12 at 24, so 24 wins although 30 and others fit as well.
  static const double kFps[7] = {24, 30, 60, 25, 50, 48, 120};
  static const int32_t kModes[7] = {11, 6, 3, 10, 4, 5, 1};
  plan->time_mode = 6;
  for (int f = 0; f < 7; ++f) {
    bool fits = true;
    uint32_t checked = 0;
    for (uint64_t c = 0; c < in.motion.clip_count && fits && checked < kTimeModeChecks; ++c) {
      const AnimClip& clip = in.motion.clips[c];
      for (uint32_t i = 0; i < clip.track_count && fits && checked < kTimeModeChecks; ++i) {
        const AnimTrack& t = clip.tracks[i];
        for (uint32_t k = 0; k < t.key_count && checked < kTimeModeChecks; ++k, ++checked) {
          const double x = static_cast<double>(t.times[k]) * kFps[f];
          // Allows 0.002 of a frame for times stored as floats, and a NaN fails it. A key at one
          // thirtieth of a second is frame 0.8 at 24, so that rate is dropped, and frame 1 at 30.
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

// The rig plan, step by step in id order: names, armature groups, joint
// locals, node matrices, armatures, joint ids, rigid joints, bind matrices,
// skins, bind pose, blend shapes, takes, time mode.
int Plan(const ObjectsIOScene* scene, const SkeletonBinding* binding, const std::vector<std::string>& node_names,
         int64_t* counter, FbxRigPlan* plan) {
  // The scene must have a motion, as it is dereferenced here. The order below matters twice: later
  // steps read what earlier ones stored in the plan, and the ids come out in the order the steps
  // draw them.
  const PlanInput in{*scene, *binding, *scene->motion, binding->joint_count, scene->nodes.size(), counter};
  const std::string armature_name = Plan_names(in, node_names, plan);
  const ArmatureGroups groups = Plan_armature_groups(in);
  Plan_joint_locals(in, groups, plan);
  Plan_node_matrices(in, plan);
  const std::vector<int64_t> group_ids = Plan_armatures(in, groups, armature_name, plan);
  Plan_joint_ids(in, groups, group_ids, plan);
  const std::vector<int32_t> rigid = Plan_rigid_joints(in, plan);
  // Not const, unlike its neighbours: Plan_skins replaces the matrices of the joints it binds, and
  // Plan_bind_pose then writes the result.
  BindMatrices bind = Plan_default_bind(in, *plan);
  Plan_skins(in, rigid, &bind, plan);
  Plan_bind_pose(in, bind, plan);
  const ShapesOfSet shapes_of_set = Plan_blend_shapes(in, plan);
  const std::vector<std::string> take_names = Plan_take_names(in);
  // -1 stands for too many samples, apart from the 0 that ObjectsIO_fbx_plan_rig returns when
  // memory runs out.
  if (!Plan_takes(in, take_names, shapes_of_set, plan)) return -1;
  Plan_time_mode(in, plan);
  return 1;
}

void Write_matrix_record(FbxWriter* w, const char* name, const float m[16]) {
  double d[16];
  // Matrices are kept as floats but written as arrays of 16 doubles.
  for (int i = 0; i < 16; ++i) d[i] = m[i];
  FbxWriter_begin_record(w, name);
  FbxWriter_add_array64(w, 'd', d, 16);
  FbxWriter_end_record(w);
}

bool Animated(const FbxRigPlan& plan) { return !plan.takes.empty(); }

}  // namespace

int64_t FbxIds_next(int64_t* counter) { return (*counter)++; }

// Rounds to the nearest tick and returns false, leaving *out as it was, for a value outside 64
// bits. The test is negated so that a NaN, which fails every comparison, is refused as well.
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
  // Interpolation 2 follows a curve between its keys, which the file's keys would not reproduce,
  // so it is sampled about 60 times a second. The other kinds keep their keys, with more added for
  // rotations where needed.
  if (track->interpolation == 2 && track->key_count >= 2) {
    // A first pass only counts, in double so that it cannot wrap, and gives up before memory is
    // reserved. It starts at 1 for the last key, which no segment adds.
    double total = 1;
    for (uint32_t k = 0; k + 1 < track->key_count; ++k) {
      const double a = track->times[k], b = track->times[k + 1];
      if (!std::isfinite(a) || !std::isfinite(b)) {
        total += 1;
        continue;
      }
      // Keys at 0 and 0.5 make 30 steps. The 0.001 absorbs rounding: two keys one sixtieth apart
      // may measure slightly more than one step and would otherwise get two. Equal or backward
      // times still count as one.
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
      // Each segment writes its start and stops short of its end, which the next segment or the
      // push after the loop adds, so no key appears twice.
      for (uint64_t i = 0; i < n; ++i) raw.push_back(a + static_cast<float>(i) * (b - a) / static_cast<float>(n));
    }
    raw.push_back(track->times[track->key_count - 1]);
  } else {
    std::vector<float> values;
    // Euler angles are interpolated axis by axis, which strays from the path between two distant
    // quaternions; closer keys keep the two near each other.
    ObjectsIO_densify_rotation_keys(track, kFbxDensifyDegrees, &raw, &values);
  }
  int64_t ticks = 0;
  for (float t : raw) {
    // After this filter every remaining time has a tick value, which Take_keyed_nodes relies on.
    // Non-finite times from the branch above are dropped here too.
    if (Fbx_ticks(t, &ticks)) out->push_back(t);
  }
  return out->size() <= most;
}

// Goes through a matrix so that joints use the same decomposition as matrix transforms. Without
// `previous` that result is returned as it is.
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
  // The same rotation has a second set of angles, with the outer two turned by 180 and the middle
  // one mirrored. Trying both avoids a sudden flip when the middle angle passes 90 degrees.
  float cand[2][3] = {{e[0], e[1], e[2]}, {e[0] + 180.0f, 180.0f - e[1], e[2] + 180.0f}};
  float error[2] = {0, 0};
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 3; ++i) {
      // Adds whole turns to come closest to the key before: with 350 before and a candidate of -5,
      // round(355 / 360) is 1 and the angle becomes 355.
      const double k = std::round((static_cast<double>(previous[i]) - cand[c][i]) / 360.0);
      cand[c][i] = static_cast<float>(cand[c][i] + 360.0 * k);
      error[c] += std::fabs(cand[c][i] - previous[i]);
    }
  }
  // The smaller summed difference wins, and a tie keeps the first set.
  std::memcpy(out, error[1] < error[0] ? cand[1] : cand[0], 3 * sizeof(float));
}

// Returns 1 for a finished plan, -1 for too many samples and 0 when a container could not grow.
// After anything but 1 the plan may be half filled and must not be written.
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

// Shape geometries hold offsets from the mesh and not positions, three doubles for each index.
// Plan_blend_shapes sees to it that neither array is empty.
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

// Writes the plan's armatures, joints, deformers and bind pose. Nothing here says what belongs to
// what: those links are made by id in FbxRigPlan_connect_joints and FbxRigPlan_connect_deformers.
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
    // A joint needs this second object to be taken for a bone; it carries no size or other data,
    // just the skeleton type.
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
      // A cluster that no vertex uses leaves out both arrays but is still written with its
      // matrices, so the joint stays part of the skin.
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
      // The channel reaches its full shape at 100, the same percent scale the weight curves use.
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
    // Has to equal the number of PoseNode records that follow, so both come from the same list.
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

// Writes each take as a stack, one layer and its curve nodes, every node followed by its curves.
// Ids were handed out in the plan, so nothing is numbered here.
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
      // One curve means a blend shape weight and three mean a transform;
      // FbxRigPlan_connect_deformers makes the same distinction when it names the curve's
      // property, and the two must agree.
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
        // A single flag and a single data block serve all keys of the curve; KeyAttrRefCount below
        // says how many keys share them, which is the full key count.
        FbxWriter_add_array32(w, 'i', &c.flags, 1);
        FbxWriter_end_record(w);
        uint32_t bits = 0x0D050D05u;
        float data[4] = {0, 0, 0, 0};
        // The array holds floats but this place carries a bit pattern, so the bytes are copied; an
        // ordinary conversion would store the number's value and change the bits.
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

// Ties each armature and joint to its parent and each joint's attribute to its model. The top
// armature's parent is 0, the scene root.
void FbxRigPlan_connect_joints(FbxWriter* w, const FbxRigPlan& plan) {
  for (const FbxArmature& a : plan.armatures) FbxWriter_connect_oo(w, a.id, a.parent);
  for (size_t j = 0; j < plan.joint_model_ids.size(); ++j) {
    FbxWriter_connect_oo(w, plan.joint_model_ids[j], plan.joint_parent_ids[j]);
    FbxWriter_connect_oo(w, plan.joint_attribute_ids[j], plan.joint_model_ids[j]);
  }
}

// Uses the mesh of the node a skin or blend shape was planned from, since deformers hang on the
// geometry and not on the model.
void FbxRigPlan_connect_deformers(FbxWriter* w, const FbxRigPlan& plan, const ObjectsIOScene* scene) {
  static const char* kAxes[3] = {"d|X", "d|Y", "d|Z"};
  for (const FbxSkin& skin : plan.skins) {
    FbxWriter_connect_oo(w, skin.id, kGeometryBase + scene->nodes[skin.node].mesh);
    for (const FbxCluster& c : skin.clusters) {
      FbxWriter_connect_oo(w, c.id, skin.id);
      // The direction is easy to get wrong: the joint's model is the child here and the cluster
      // its parent.
      FbxWriter_connect_oo(w, plan.joint_model_ids[c.joint], c.id);
    }
  }
  for (const FbxBlendShape& shape : plan.blend_shapes) {
    FbxWriter_connect_oo(w, shape.id, kGeometryBase + scene->nodes[shape.node].mesh);
    for (const FbxBlendShapeChannel& ch : shape.channels) {
      FbxWriter_connect_oo(w, ch.id, shape.id);
      // Completes the chain from the shape geometry to its channel, the blend shape and the mesh.
      FbxWriter_connect_oo(w, ch.shape_id, ch.id);
    }
  }
  for (const FbxTake& take : plan.takes) {
    FbxWriter_connect_oo(w, take.layer, take.stack);
    for (const FbxCurveNode& n : take.nodes) {
      FbxWriter_connect_oo(w, n.id, take.layer);
      // A curve node has two parents: the layer, which places it in a take, and the property it
      // drives, such as "Lcl Rotation" of a joint or "DeformPercent" of a channel.
      FbxWriter_connect_op(w, n.id, n.target, n.property);
      for (uint32_t a = 0; a < n.curve_count; ++a)
        FbxWriter_connect_op(w, n.curve_ids[a], n.id, n.curve_count == 1 ? "d|DeformPercent" : kAxes[a]);
    }
  }
}

// Lists the takes once more by name and span, outside the objects; the name and times must match
// the stack written for the same take. Without takes the record is left out, and the first take is
// named as the current one.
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
