// Skeletons and skin bindings of a USD stage, and the attribute readers and
// matrix conversion the motion import shares.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "io/usd_import/usd_import.h"
#include "runtime/math/math.h"
#include "usd/crate_values/crate_values.h"
#include "usd/stage_api/stage_api.h"

namespace brim {

namespace {

bool ReadValue(brimusd::Stage* stage, int32_t prim, uint32_t token, double time, BrimUsdValue* v) {
  if (token == 0) return false;
  if (!BrimUsdStage_read_attribute(stage, prim, token, time, 0, v)) return false;
  return (v->flags & kBrimUsdValueFlagBlocked) == 0;
}

uint32_t Components(uint32_t value_type) {
  const uint32_t c = BrimUsdValueType_components(value_type);
  return c ? c : 1;
}

uint32_t Token(const brimusd::Stage* stage, const char* name) { return BrimUsdStage_find_token(stage, name); }

}  // namespace

UsdMat4d UsdMat4d_identity() {
  UsdMat4d m{};
  m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0;
  return m;
}

std::vector<uint32_t> UsdMotion_read_tokens(brimusd::Stage* stage, int32_t prim, uint32_t token, double time) {
  BrimUsdValue v;
  if (!ReadValue(stage, prim, token, time, &v) || v.value_type != kBrimUsdTypeToken || !v.data) return {};
  std::vector<uint32_t> out(v.count);
  if (v.count) std::memcpy(out.data(), v.data, v.count * sizeof(uint32_t));
  return out;
}

std::vector<double> UsdMotion_read_doubles(brimusd::Stage* stage, int32_t prim, uint32_t token, double time) {
  BrimUsdValue v;
  if (!ReadValue(stage, prim, token, time, &v)) return {};
  std::vector<double> out(uint64_t(Components(v.value_type)) * v.count);
  out.resize(BrimUsdValue_to_doubles(&v, out.data(), out.size()));
  return out;
}

std::vector<int32_t> UsdMotion_targets(brimusd::Stage* stage, int32_t prim, uint32_t token) {
  if (token == 0) return {};
  const BrimUsdTarget* targets = nullptr;
  const uint64_t n = BrimUsdStage_relationship_targets(stage, prim, token, &targets);
  std::vector<int32_t> out;
  for (uint64_t i = 0; i < n && targets; ++i) out.push_back(targets[i].prim);
  return out;
}

std::vector<double> UsdMotion_time_samples(brimusd::Stage* stage, int32_t prim, uint32_t token) {
  if (token == 0) return {};
  const double* times = nullptr;
  const uint32_t n = BrimUsdStage_time_samples(stage, prim, token, &times);
  if (!times) return {};
  return std::vector<double>(times, times + n);
}

UsdMat4d UsdMotion_convert_matrix(UsdMatrixFrame frame, const UsdMat4d& m) {
  UsdMat4d out = m;
  for (int i = 12; i < 15; ++i) out.m[i] *= frame.scale;
  if (frame.z_up) {
    static const double kZUpToYUp[16] = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    Mat4d_multiply(out.m, out.m, kZUpToYUp);
  }
  return out;
}

bool UsdMotion_read_skeleton(brimusd::Stage* stage, int32_t prim, double t0, UsdSkeletonInfo* out) {
  out->prim = prim;
  out->joints = UsdMotion_read_tokens(stage, prim, Token(stage, "joints"), t0);
  const size_t n = out->joints.size();
  if (n == 0) return false;

  // A joint's parent is the joint named by its path minus the last element,
  // provided that joint came earlier.
  out->parents.assign(n, -1);
  std::unordered_map<std::string, int32_t> by_path;
  for (size_t i = 0; i < n; ++i) {
    const std::string path = BrimUsdStage_token_text(stage, out->joints[i]);
    by_path.emplace(path, int32_t(i));
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) continue;
    const auto found = by_path.find(path.substr(0, slash));
    if (found != by_path.end() && found->second < int32_t(i)) out->parents[i] = found->second;
  }

  const std::vector<double> bind = UsdMotion_read_doubles(stage, prim, Token(stage, "bindTransforms"), t0);
  const std::vector<double> rest = UsdMotion_read_doubles(stage, prim, Token(stage, "restTransforms"), t0);
  out->bind.assign(n, UsdMat4d_identity());
  out->rest.assign(n, UsdMat4d_identity());
  const bool bind_complete = bind.size() >= 16 * n, rest_complete = rest.size() >= 16 * n;
  if (bind_complete)
    for (size_t i = 0; i < n; ++i) std::memcpy(out->bind[i].m, &bind[16 * i], sizeof(UsdMat4d));
  if (rest_complete)
    for (size_t i = 0; i < n; ++i) std::memcpy(out->rest[i].m, &rest[16 * i], sizeof(UsdMat4d));
  if (!rest_complete && bind_complete) {
    for (size_t i = 0; i < n; ++i) {
      const int32_t p = out->parents[i];
      UsdMat4d inverse;
      if (p >= 0 && Mat4d_inverse_pivoted(out->bind[p].m, inverse.m)) {
        Mat4d_multiply(out->rest[i].m, out->bind[i].m, inverse.m);
      } else {
        out->rest[i] = out->bind[i];
      }
    }
  }

  BrimUsdStage_world_transform(stage, prim, t0, 0, out->world.m);

  const uint32_t source = Token(stage, "skel:animationSource");
  if (source != 0) {
    for (int32_t p = prim; p >= 0; p = BrimUsdStage_prim_parent(stage, p)) {
      const std::vector<int32_t> targets = UsdMotion_targets(stage, p, source);
      if (!targets.empty()) {
        out->animation_source = targets[0];
        break;
      }
    }
  }
  return true;
}

int32_t UsdMotion_find_skeleton(brimusd::Stage* stage, int32_t prim, const std::vector<UsdSkeletonInfo>& skeletons) {
  const uint32_t skeleton_token = Token(stage, "skel:skeleton");
  const uint32_t skel_root = Token(stage, "SkelRoot");
  for (int32_t p = prim; p >= 0; p = BrimUsdStage_prim_parent(stage, p)) {
    const std::vector<int32_t> targets = UsdMotion_targets(stage, p, skeleton_token);
    if (!targets.empty()) {
      for (size_t s = 0; s < skeletons.size(); ++s)
        if (skeletons[s].prim == targets[0]) return int32_t(s);
      return -1;
    }
    if (skel_root != 0 && BrimUsdStage_prim_type(stage, p) == skel_root) {
      for (size_t s = 0; s < skeletons.size(); ++s)
        for (int32_t a = skeletons[s].prim; a >= 0; a = BrimUsdStage_prim_parent(stage, a))
          if (a == p) return int32_t(s);
      return -1;
    }
  }
  return -1;
}

bool UsdMotion_read_binding(brimusd::Stage* stage, int32_t mesh_prim, double t0,
                            const std::vector<UsdSkeletonInfo>& skeletons, UsdSkinBindingInfo* out) {
  out->skeleton = UsdMotion_find_skeleton(stage, mesh_prim, skeletons);
  if (out->skeleton < 0) return false;
  const UsdSkeletonInfo& skeleton = skeletons[out->skeleton];

  const uint32_t indices_token = Token(stage, "primvars:skel:jointIndices");
  const uint32_t weights_token = Token(stage, "primvars:skel:jointWeights");
  if (indices_token && weights_token) {
    BrimUsdPrimvar indices, weights;
    if (BrimUsdStage_read_primvar(stage, mesh_prim, indices_token, t0, 0, &indices) &&
        BrimUsdStage_read_primvar(stage, mesh_prim, weights_token, t0, 0, &weights) &&
        indices.value.count == weights.value.count && indices.value.count != 0) {
      out->joint_indices.resize(indices.value.count * Components(indices.value.value_type));
      out->joint_indices.resize(BrimUsdValue_to_ints(&indices.value, out->joint_indices.data(), out->joint_indices.size()));
      out->weights.resize(weights.value.count * Components(weights.value.value_type));
      out->weights.resize(BrimUsdValue_to_floats(&weights.value, out->weights.data(), out->weights.size()));
      out->element_size = indices.element_size < 1 ? 1 : indices.element_size;
      const uint32_t constant = Token(stage, "constant"), uniform = Token(stage, "uniform");
      out->constant = indices.interpolation == 0 || (constant && indices.interpolation == constant) ||
                      (uniform && indices.interpolation == uniform);
    }
  }

  const std::vector<uint32_t> mesh_joints = UsdMotion_read_tokens(stage, mesh_prim, Token(stage, "skel:joints"), t0);
  if (!mesh_joints.empty()) {
    std::vector<int32_t> map(mesh_joints.size(), -1);
    for (size_t k = 0; k < mesh_joints.size(); ++k)
      for (size_t j = 0; j < skeleton.joints.size(); ++j)
        if (skeleton.joints[j] == mesh_joints[k]) {
          map[k] = int32_t(j);
          break;
        }
    for (int32_t& k : out->joint_indices) k = k < 0 || size_t(k) >= map.size() ? -1 : map[k];
  }
  out->has_weights = !out->joint_indices.empty() && out->joint_indices.size() == out->weights.size();

  std::vector<double> geom = UsdMotion_read_doubles(stage, mesh_prim, Token(stage, "primvars:skel:geomBindTransform"), t0);
  if (geom.size() != 16) geom = UsdMotion_read_doubles(stage, mesh_prim, Token(stage, "skel:geomBindTransform"), t0);
  if (geom.size() == 16) std::memcpy(out->geom_bind.m, geom.data(), sizeof(UsdMat4d));

  out->blend_shape_names = UsdMotion_read_tokens(stage, mesh_prim, Token(stage, "skel:blendShapes"), t0);
  out->blend_shape_targets = UsdMotion_targets(stage, mesh_prim, Token(stage, "skel:blendShapeTargets"));
  const size_t shapes = std::min(out->blend_shape_names.size(), out->blend_shape_targets.size());
  out->blend_shape_names.resize(shapes);
  out->blend_shape_targets.resize(shapes);
  return out->has_weights || shapes > 0;
}

}  // namespace brim
