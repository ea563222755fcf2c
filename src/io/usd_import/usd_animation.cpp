// Keyframes of a USD stage: SkelAnimation joint channels and blend-shape
// weights, and the transform channels of animated nodes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "io/usd_import/usd_import.h"
#include "runtime/math/math.h"
#include "usd/stage_api/stage_api.h"

namespace brim {

namespace {

// Returns an empty list for an attribute that cannot be read or is blocked, and otherwise the
// floats the conversion actually wrote. Callers compare the size with what they need and skip
// short samples.
std::vector<float> FloatsAt(brimusd::Stage* stage, int32_t prim, uint32_t token, double time) {
  BrimUsdValue v;
  if (!BrimUsdStage_read_attribute(stage, prim, token, time, 0, &v) || (v.flags & kBrimUsdValueFlagBlocked)) return {};
  const uint32_t c = std::max(1u, BrimUsdValueType_components(v.value_type));
  std::vector<float> out(uint64_t(c) * v.count);
  out.resize(BrimUsdValue_to_floats(&v, out.data(), out.size()));
  return out;
}

// An attribute without time samples is read once at time 0, so a constant channel still yields one
// key.
std::vector<double> TimesOrZero(brimusd::Stage* stage, int32_t prim, uint32_t token) {
  std::vector<double> times = UsdMotion_time_samples(stage, prim, token);
  if (times.empty()) times.push_back(0.0);
  return times;
}

}  // namespace

// Appends joint tracks first, then one weight track per blend-shape group. Channel data is laid
// out by the animation's own joint and shape order, so both halves first match names to the
// skeleton's or the mesh's order. The return between them skips weights when the animation names
// no shapes.
void UsdMotion_read_animation(brimusd::Stage* stage, int32_t animation, const UsdSkeletonInfo* skeleton, double scale,
                              double tcps, const std::vector<UsdWeightGroupEntry>& groups,
                              std::vector<UsdTrackBuffer>* out) {
  const std::vector<uint32_t> joints =
      UsdMotion_read_tokens(stage, animation, BrimUsdStage_find_token(stage, "joints"), 0.0);
  // Maps each animation joint to its skeleton position, first match winning. With skeleton joints
  // A, B, C and animation joints C, X, A the map is 2, -1, 0.
  std::vector<int32_t> mapped(joints.size(), -1);
  for (size_t i = 0; i < joints.size(); ++i)
    for (size_t j = 0; j < skeleton->joints.size(); ++j)
      if (skeleton->joints[j] == joints[i]) {
        mapped[i] = int32_t(j);
        break;
      }

  // The kind numbers match those in UsdMotion_node_tracks: 0 translation, 1 rotation, 2 scale.
  // Blend weights below use 3.
  const struct {
    const char* name;
    int32_t kind;
    uint16_t components;
  } channels[] = {{"translations", 0, 3}, {"rotations", 1, 4}, {"scales", 2, 3}};
  for (const auto& channel : channels) {
    const uint32_t token = BrimUsdStage_find_token(stage, channel.name);
    if (!token) continue;
    std::vector<UsdTrackBuffer> buffers(joints.size());
    for (size_t i = 0; i < joints.size(); ++i) {
      // Skeleton positions are shifted into the shared joint numbering: position 2 in a skeleton
      // whose first joint is 10 targets 12. Unmatched joints get -1 and are dropped when the
      // buffers are handed over.
      buffers[i].target = mapped[i] < 0 ? -1 : mapped[i] + skeleton->first_joint;
      buffers[i].kind = channel.kind;
      buffers[i].components = channel.components;
    }
    const uint64_t c = channel.components;
    for (double time : TimesOrZero(stage, animation, token)) {
      const std::vector<float> values = FloatsAt(stage, animation, token, time);
      // A sample too short for the full joint list is skipped for all joints, which keeps every
      // buffer at exactly c values per key.
      if (values.size() < c * joints.size() || joints.empty()) continue;
      for (size_t i = 0; i < joints.size(); ++i) {
        if (buffers[i].target < 0) continue;
        // Time codes become seconds: code 48 at 24 codes per second is 2.0.
        buffers[i].times.push_back(float(time / tcps));
        for (uint64_t k = 0; k < c; ++k) {
          const float v = values[i * c + k];
          // Lengths alone carry the scene's unit scale; rotations and scale factors are passed
          // through.
          buffers[i].values.push_back(channel.kind == 0 ? float(v * scale) : v);
        }
      }
    }
    for (UsdTrackBuffer& b : buffers)
      if (b.target >= 0) out->push_back(std::move(b));
  }

  const std::vector<uint32_t> shapes =
      UsdMotion_read_tokens(stage, animation, BrimUsdStage_find_token(stage, "blendShapes"), 0.0);
  const uint32_t weights_token = BrimUsdStage_find_token(stage, "blendShapeWeights");
  if (shapes.empty() || !weights_token) return;
  const std::vector<double> times = TimesOrZero(stage, animation, weights_token);
  std::vector<std::vector<float>> samples;
  // Samples are read once here and shared by the groups, since the groups differ only in which
  // weights they pick.
  for (double time : times) samples.push_back(FloatsAt(stage, animation, weights_token, time));
  for (const UsdWeightGroupEntry& group : groups) {
    const std::vector<uint32_t>& names = group.binding->blend_shape_names;
    // Places each mesh shape in the animation's list. For animation shapes smile, blink and mesh
    // shapes blink, frown the positions are 1, -1, so a sample of 0.2, 0.7 gives the mesh 0.7, 0.
    std::vector<int32_t> position(names.size(), -1);
    for (size_t k = 0; k < names.size(); ++k)
      for (size_t a = 0; a < shapes.size(); ++a)
        if (shapes[a] == names[k]) {
          position[k] = int32_t(a);
          break;
        }
    UsdTrackBuffer buffer;
    buffer.target = group.group;
    buffer.kind = 3;
    buffer.components = uint16_t(names.size());
    for (size_t t = 0; t < times.size(); ++t) {
      // The size test covers every position used below, because positions are smaller than the
      // number of shapes.
      if (samples[t].size() < shapes.size()) continue;
      buffer.times.push_back(float(times[t] / tcps));
      for (size_t k = 0; k < names.size(); ++k) buffer.values.push_back(position[k] < 0 ? 0.0f : samples[t][position[k]]);
    }
    // The component count is the number of shapes bound to the mesh, so a binding without shapes
    // yields no track.
    if (buffer.components != 0) out->push_back(std::move(buffer));
  }
}

// Merges the sample times of the prim's own transform ops into one ascending list without
// duplicates. Ancestors are not consulted, so their motion adds no keys here.
std::vector<double> UsdMotion_xform_times(brimusd::Stage* stage, int32_t prim) {
  std::vector<double> times;
  const uint32_t n = BrimUsdStage_property_count(stage, prim);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t name = BrimUsdStage_property_name(stage, prim, i);
    // The colon is part of the 8 compared characters, which keeps xformOpOrder out: it is not a
    // transform op.
    if (std::strncmp(BrimUsdStage_token_text(stage, name), "xformOp:", 8) != 0) continue;
    const std::vector<double> own = UsdMotion_time_samples(stage, prim, name);
    times.insert(times.end(), own.begin(), own.end());
  }
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  return times;
}

// Bakes the node's motion into three tracks with shared key times. Each key takes the world
// transform, removes the parent's, and splits the rest into translation, rotation and scale. A
// prim without transform samples still appends three tracks, with no keys in them.
void UsdMotion_node_tracks(brimusd::Stage* stage, int32_t prim, int32_t parent_prim, int32_t joint,
                           UsdMatrixFrame frame, double tcps, std::vector<UsdTrackBuffer>* out) {
  UsdTrackBuffer t, r, s;
  t.target = r.target = s.target = joint;
  t.kind = 0, r.kind = 1, s.kind = 2;
  t.components = 3, r.components = 4, s.components = 3;
  for (double time : UsdMotion_xform_times(stage, prim)) {
    UsdMat4d world;
    BrimUsdStage_world_transform(stage, prim, time, 0, world.m);
    UsdMat4d local = UsdMotion_convert_matrix(frame, world);
    if (parent_prim >= 0) {
      UsdMat4d parent;
      BrimUsdStage_world_transform(stage, parent_prim, time, 0, parent.m);
      // The parent goes through the same frame conversion as the node; otherwise its inverse would
      // not cancel its share of the node's transform.
      parent = UsdMotion_convert_matrix(frame, parent);
      UsdMat4d inverse;
      // The parent is evaluated at the same time as the node, so an animated parent cancels too.
      // If its matrix cannot be inverted, the node keeps its converted world transform.
      if (Mat4d_inverse_pivoted(parent.m, inverse.m)) Mat4d_multiply(local.m, local.m, inverse.m);
    }
    float f[16];
    // Narrowed to float only after the parent is removed, so large world positions cancel in
    // double precision.
    for (int i = 0; i < 16; ++i) f[i] = float(local.m[i]);
    Xform3x4 x;
    Mat4_to_xform(f, &x);
    float tr[3], q[4], sc[3];
    Xform_decompose(&x, tr, q, sc);
    const float key = float(time / tcps);
    t.times.push_back(key);
    r.times.push_back(key);
    s.times.push_back(key);
    t.values.insert(t.values.end(), tr, tr + 3);
    r.values.insert(r.values.end(), q, q + 4);
    s.values.insert(s.values.end(), sc, sc + 3);
  }
  out->push_back(std::move(t));
  out->push_back(std::move(r));
  out->push_back(std::move(s));
}

}  // namespace brim
