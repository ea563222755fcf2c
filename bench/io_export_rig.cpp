// Rig export of a 1M-vertex grid skinned to 64 joints (4 influences), with
// 2 morph targets and a clip of 64 rotation tracks of 100 keys, to
// /dev/shm: GLB and FBX ours serial against assimp 5.2's Exporter ("glb2",
// "fbx"; one thread each), and our GLB, FBX and usdc on the pool against
// our serial runs (the bytes compared once, outside the timings). Ratios go
// to the closing note.
#include <benchmark/benchmark.h>

#include <assimp/Exporter.hpp>
#include <assimp/anim.h>
#include <assimp/mesh.h>
#include <assimp/scene.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "assimp_scene.h"
#include "io/export/fbx_objects/fbx_objects.h"
#include "io/export/gltf/gltf.h"
#include "io/export/scene/scene.h"
#include "io/export/usd_export/usd_export.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

constexpr uint32_t kSide = 1000;  // 1M vertices
constexpr uint32_t kJoints = 64, kKeys = 100;

struct RigScene {
  ObjectsIOScene scene;
  ObjectsIOMotion motion{};
  std::vector<int32_t> parents;
  std::vector<char*> names;
  std::vector<std::string> name_texts;
  std::vector<JointPose> poses;
  std::vector<int32_t> skin_joints;
  std::vector<Xform3x4> binds;
  MotionSkin skin{};
  MeshMotionBinding binding{};
  std::vector<uint32_t> group_offsets{0, 2};
  std::vector<float> defaults{0, 0};
  std::vector<std::vector<float>> times, values;
  std::vector<AnimTrack> tracks;
  AnimClip clip{};
};

RigScene* Rig() {
  static RigScene* r = [] {
    auto* s = new RigScene;
    ObjectsIO_scene_init(&s->scene);
    s->scene.meshes.emplace_back();
    ObjectsIOSceneMesh& m = s->scene.meshes.back();
    ObjectsIO_scene_mesh_init(&m);
    m.name = "grid";
    const uint64_t P = uint64_t(kSide) * kSide;
    ObjectsIO_scene_mesh_resize(&m, P, true, false, false);
    m.influences = 4;
    m.joints.resize(4 * P);
    m.weights.resize(4 * P);
    m.morph_positions.assign(2, std::vector<float>(3 * P, 0.0f));
    for (uint64_t j = 0, k = 0; j < kSide; ++j) {
      for (uint64_t i = 0; i < kSide; ++i, ++k) {
        m.position_x[k] = float(i), m.position_y[k] = float(j), m.position_z[k] = 0;
        m.normal_x[k] = 0, m.normal_y[k] = 0, m.normal_z[k] = 1;
        const uint16_t band = uint16_t(j * kJoints / kSide);
        for (uint32_t a = 0; a < 4; ++a) m.joints[4 * k + a] = uint16_t((band + a) % kJoints);
        m.weights[4 * k] = 0.4f, m.weights[4 * k + 1] = 0.3f, m.weights[4 * k + 2] = 0.2f, m.weights[4 * k + 3] = 0.1f;
        m.morph_positions[0][3 * k + 2] = 0.01f * float(i % 7);
        m.morph_positions[1][3 * k] = 0.02f * float(j % 5);
      }
    }
    m.face_offsets.assign(1, 0);
    for (uint32_t j = 0; j + 1 < kSide; ++j) {
      for (uint32_t i = 0; i + 1 < kSide; ++i) {
        const uint32_t a = j * kSide + i, b = a + 1, c = a + kSide + 1, d = a + kSide;
        for (uint32_t v : {a, b, c, a, c, d}) m.indices.push_back(v);
        m.face_offsets.push_back(uint32_t(m.indices.size() - 3));
        m.face_offsets.push_back(uint32_t(m.indices.size()));
      }
    }
    ObjectsIO_scene_mesh_update_bounds(&m);
    ObjectsIOSceneNode node{};
    node.name = "grid";
    node.mesh = 0;
    node.material = -1;
    node.motion_binding = 0;
    for (int i = 0; i < 16; ++i) node.transform[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    node.transform_baked = 1;
    s->scene.nodes.push_back(node);
    // A chain of 64 joints up the grid.
    for (uint32_t j = 0; j < kJoints; ++j) {
      s->parents.push_back(int32_t(j) - 1);
      s->name_texts.push_back("joint" + std::to_string(j));
      JointPose p{};
      p.translation[1] = j ? float(kSide) / kJoints : 0;
      p.rotation[3] = 1;
      p.scale[0] = p.scale[1] = p.scale[2] = 1;
      s->poses.push_back(p);
      s->skin_joints.push_back(int32_t(j));
      Xform3x4 x{};
      x.m[0][0] = x.m[1][1] = x.m[2][2] = 1;
      x.m[1][3] = -float(j) * kSide / kJoints;
      s->binds.push_back(x);
    }
    for (std::string& t : s->name_texts) s->names.push_back(t.data());
    s->names.push_back(nullptr);
    for (uint32_t j = 0; j < kJoints; ++j) {
      std::vector<float> t(kKeys), v(4 * kKeys);
      for (uint32_t k = 0; k < kKeys; ++k) {
        t[k] = float(k) / 24.0f;
        const float h = 0.004f * float(k) * float(j % 5 + 1);
        v[4 * k + 2] = std::sin(h), v[4 * k + 3] = std::cos(h);
      }
      s->times.push_back(t);
      s->values.push_back(v);
    }
    for (uint32_t j = 0; j < kJoints; ++j) {
      AnimTrack tr{};
      tr.target = j, tr.kind = 1, tr.interpolation = 1, tr.components = 4, tr.key_count = kKeys;
      tr.times = s->times[j].data(), tr.values = s->values[j].data();
      s->tracks.push_back(tr);
    }
    static char clip_name[] = "wave";
    s->clip.name = clip_name;
    s->clip.end = float(kKeys - 1) / 24.0f;
    s->clip.tracks = s->tracks.data();
    s->clip.track_count = kJoints;
    s->skin.joint_count = kJoints;
    s->skin.joints = s->skin_joints.data();
    s->skin.inverse_binds = s->binds.data();
    s->binding.skin = 0, s->binding.follow_joint = -1, s->binding.weight_group = 0, s->binding.valid = 1;
    ObjectsIOMotion& mo = s->motion;
    mo.joint_count = kJoints;
    mo.parents = s->parents.data();
    mo.names = s->names.data();
    mo.rest_poses = s->poses.data();
    mo.weight_group_count = 1;
    mo.group_offsets = s->group_offsets.data();
    mo.default_weights = s->defaults.data();
    mo.clips = &s->clip;
    mo.clip_count = 1;
    mo.skins = &s->skin;
    mo.skin_count = 1;
    mo.shape_sets = &s->binding;
    mo.shape_set_count = 1;
    s->scene.motion = &mo;
    return s;
  }();
  return r;
}

// The same rig as assimp holds it: bones with their weights, two anim
// meshes, the joint chain as nodes, one animation of 64 rotation channels.
std::unique_ptr<aiScene> Assimp_rig() {
  RigScene* r = Rig();
  const ObjectsIOSceneMesh& m = r->scene.meshes[0];
  std::unique_ptr<aiScene> scene = bench::AssimpScene_of([&] {
    ObjectsIOSceneMesh tri;
    ObjectsIO_scene_mesh_init(&tri);
    tri.position_x = m.position_x, tri.position_y = m.position_y, tri.position_z = m.position_z;
    tri.normal_x = m.normal_x, tri.normal_y = m.normal_y, tri.normal_z = m.normal_z;
    tri.uv_u.assign(m.position_x.size(), 0.0f), tri.uv_v.assign(m.position_x.size(), 0.0f);
    tri.indices = m.indices, tri.face_offsets = m.face_offsets;
    return tri;
  }());
  aiMesh* mesh = scene->mMeshes[0];
  const uint64_t P = m.position_x.size();
  std::vector<std::vector<aiVertexWeight>> per_bone(kJoints);
  for (uint64_t v = 0; v < P; ++v)
    for (uint32_t a = 0; a < 4; ++a) per_bone[m.joints[4 * v + a]].push_back(aiVertexWeight(unsigned(v), m.weights[4 * v + a]));
  mesh->mNumBones = kJoints;
  mesh->mBones = new aiBone*[kJoints];
  for (uint32_t j = 0; j < kJoints; ++j) {
    aiBone* b = new aiBone();
    b->mName = aiString(r->name_texts[j]);
    b->mNumWeights = unsigned(per_bone[j].size());
    b->mWeights = new aiVertexWeight[b->mNumWeights];
    std::memcpy(b->mWeights, per_bone[j].data(), per_bone[j].size() * sizeof(aiVertexWeight));
    b->mOffsetMatrix = aiMatrix4x4();
    b->mOffsetMatrix.b4 = -float(j) * kSide / kJoints;
    mesh->mBones[j] = b;
  }
  mesh->mNumAnimMeshes = 2;
  mesh->mAnimMeshes = new aiAnimMesh*[2];
  for (uint32_t t = 0; t < 2; ++t) {
    aiAnimMesh* am = new aiAnimMesh();
    am->mName = aiString("shape" + std::to_string(t));
    am->mNumVertices = unsigned(P);
    am->mVertices = new aiVector3D[P];
    for (uint64_t v = 0; v < P; ++v)
      am->mVertices[v] = mesh->mVertices[v] + aiVector3D(m.morph_positions[t][3 * v], m.morph_positions[t][3 * v + 1],
                                                         m.morph_positions[t][3 * v + 2]);
    mesh->mAnimMeshes[t] = am;
  }
  // Root -> grid node and the joint chain.
  aiNode* root = scene->mRootNode;
  root->mName = aiString("root");
  root->mNumMeshes = 0;
  delete[] root->mMeshes;
  root->mMeshes = nullptr;
  aiNode* grid = new aiNode("grid");
  grid->mNumMeshes = 1;
  grid->mMeshes = new unsigned[1]{0};
  aiNode* chain = new aiNode(r->name_texts[0]);
  root->addChildren(1, &grid);
  root->addChildren(1, &chain);
  for (uint32_t j = 1; j < kJoints; ++j) {
    aiNode* n = new aiNode(r->name_texts[j]);
    n->mTransformation.b4 = float(kSide) / kJoints;
    chain->addChildren(1, &n);
    chain = n;
  }
  scene->mNumAnimations = 1;
  scene->mAnimations = new aiAnimation*[1];
  aiAnimation* anim = new aiAnimation();
  anim->mName = aiString("wave");
  anim->mTicksPerSecond = 24;
  anim->mDuration = kKeys - 1;
  anim->mNumChannels = kJoints;
  anim->mChannels = new aiNodeAnim*[kJoints];
  for (uint32_t j = 0; j < kJoints; ++j) {
    aiNodeAnim* c = new aiNodeAnim();
    c->mNodeName = aiString(r->name_texts[j]);
    c->mNumRotationKeys = kKeys;
    c->mRotationKeys = new aiQuatKey[kKeys];
    for (uint32_t k = 0; k < kKeys; ++k) {
      const float* q = &r->values[j][4 * k];
      c->mRotationKeys[k] = aiQuatKey(double(k), aiQuaternion(q[3], q[0], q[1], q[2]));
    }
    c->mNumPositionKeys = 1;
    c->mPositionKeys = new aiVectorKey[1]{aiVectorKey(0.0, aiVector3D(0, j ? float(kSide) / kJoints : 0, 0))};
    c->mNumScalingKeys = 1;
    c->mScalingKeys = new aiVectorKey[1]{aiVectorKey(0.0, aiVector3D(1, 1, 1))};
    anim->mChannels[j] = c;
  }
  scene->mAnimations[0] = anim;
  return scene;
}

const char* Path(int format) {
  return format == 0 ? "/dev/shm/brim_bench_rig.glb" : format == 1 ? "/dev/shm/brim_bench_rig.fbx" : "/dev/shm/brim_bench_rig.usdc";
}

int Write(int format, const char* path) {
  const ObjectsIOScene* s = &Rig()->scene;
  if (format == 0) return ObjectsIO_write_gltf(s, path, 1, 0);
  if (format == 1) return ObjectsIO_write_fbx(s, path, nullptr);
  return ObjectsIO_write_usd(s, path, 6, nullptr);
}

std::string Bytes(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// range(0): 0 GLB, 1 FBX, 2 usdc; range(1): 1 serial, 15 the pool.
void BM_rig_ours(benchmark::State& state) {
  const int format = int(state.range(0));
  const bool serial = state.range(1) == 1;
  if (!serial) {
    // Same bytes as the serial run, checked once outside the timing.
    const std::string a = std::string(Path(format)) + ".serial";
    const int32_t old = Parallel_set_serial(1);
    const int ok = Write(format, a.c_str());
    Parallel_set_serial(old);
    if (!ok || !Write(format, Path(format)) || Bytes(a.c_str()) != Bytes(Path(format)))
      state.SkipWithError("pool and serial bytes differ");
    std::remove(a.c_str());
  }
  const int32_t old = Parallel_set_serial(serial ? 1 : 0);
  for (auto _ : state) {
    if (!Write(format, Path(format))) state.SkipWithError("write failed");
  }
  Parallel_set_serial(old);
}
BENCHMARK(BM_rig_ours)
    ->Args({0, 1})->Args({0, 15})->Args({1, 1})->Args({1, 15})->Args({2, 1})->Args({2, 15})
    ->ArgNames({"format", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_rig_assimp(benchmark::State& state) {
  const std::unique_ptr<aiScene> scene = Assimp_rig();
  const char* id = state.range(0) == 0 ? "glb2" : "fbx";
  Assimp::Exporter exporter;
  for (auto _ : state) {
    if (exporter.Export(scene.get(), id, Path(int(state.range(0)))) != AI_SUCCESS)
      state.SkipWithError(exporter.GetErrorString());
  }
}
BENCHMARK(BM_rig_assimp)->Arg(0)->Arg(1)->ArgName("format")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
