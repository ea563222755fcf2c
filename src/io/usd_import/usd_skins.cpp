// Skins and blend shapes on mesh entries: per-point influences and morph
// offsets as attributes, and the MotionSkin with its inverse binds.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "io/usd_import/usd_import.h"
#include "runtime/attributes/attributes.h"
#include "runtime/math/math.h"
#include "usd/stage_api/stage_api.h"

namespace brim {

namespace {

// Turns a skin binding and its blend shape targets into point attributes on a mesh entry.
// UsdMotion_add_skin writes the heaviest influences of the source points into two sets of four
// slots, lets Skin_normalize_weights tidy them, and appends a MotionSkin that lists just the
// joints in use with their inverse binds. UsdMotion_add_blend_shapes reads each target's arrays
// from the stage and scatters them into numbered morph attributes. Both reach entry points through
// EntryPoint, and both need the entry's positions in place first, since their count sizes the
// attributes.
constexpr uint32_t kPointDomain = 1;
constexpr uint32_t kSlotsPerSet = 4;

struct Influence {
  float weight;
  float joint;
};

// Heaviest first; equal weights keep their order.
void SortByWeight(Influence* pairs, uint32_t n) {
  std::stable_sort(pairs, pairs + n, [](const Influence& a, const Influence& b) { return a.weight > b.weight; });
}

// Without a remap table the source index passes through unchanged. Nothing is range checked here:
// callers keep source below source_points and skip a result that is negative or not below the
// entry's point count.
int64_t EntryPoint(const UsdMotionMeshRef* ref, uint64_t source) {
  return ref && ref->point_remap ? ref->point_remap[source] : int64_t(source);
}

// Returns the values as one flat array, so ten three-component values give 30 floats. An unknown
// name, a failed read and a blocked value all give an empty array.
std::vector<float> ReadFloats(brimusd::Stage* stage, int32_t prim, const char* name, double t0) {
  const uint32_t token = BrimUsdStage_find_token(stage, name);
  BrimUsdValue v;
  if (!token || !BrimUsdStage_read_attribute(stage, prim, token, t0, 0, &v) || (v.flags & kBrimUsdValueFlagBlocked))
    return {};
  const uint32_t c = std::max(1u, BrimUsdValueType_components(v.value_type));
  std::vector<float> out(uint64_t(c) * v.count);
  out.resize(BrimUsdValue_to_floats(&v, out.data(), out.size()));
  return out;
}

std::vector<int32_t> ReadInts(brimusd::Stage* stage, int32_t prim, const char* name, double t0) {
  const uint32_t token = BrimUsdStage_find_token(stage, name);
  BrimUsdValue v;
  if (!token || !BrimUsdStage_read_attribute(stage, prim, token, t0, 0, &v) || (v.flags & kBrimUsdValueFlagBlocked))
    return {};
  const uint32_t c = std::max(1u, BrimUsdValueType_components(v.value_type));
  std::vector<int32_t> out(uint64_t(c) * v.count);
  out.resize(BrimUsdValue_to_ints(&v, out.data(), out.size()));
  return out;
}

}  // namespace

// Reworks each point's slots in place: drops weights that are not positive, merges repeated
// joints, keeps the heaviest up to the cap and scales those to sum to 1. Joint 3 at 0.5, joint 7
// at 0.5 and joint 3 again at 1.0 become joint 3 at 0.75 and joint 7 at 0.25. Returns the sets in
// use: 0 when no point has an influence, 2 once a point keeps more than four.
uint32_t Skin_normalize_weights(uint64_t points, float* joints0, float* weights0, float* joints1, float* weights1,
                                uint32_t max_influences) {
  const bool second = joints1 && weights1;
  const uint32_t cap = std::min(max_influences, kSkinMaxInfluences);
  uint32_t sets = 0;
  for (uint64_t p = 0; p < points; ++p) {
    float* joints[2] = {joints0 + p * kSlotsPerSet, second ? joints1 + p * kSlotsPerSet : nullptr};
    float* weights[2] = {weights0 + p * kSlotsPerSet, second ? weights1 + p * kSlotsPerSet : nullptr};
    Influence pairs[kSkinMaxInfluences];
    uint32_t n = 0;
    for (int s = 0; s < (second ? 2 : 1); ++s)
      for (uint32_t k = 0; k < kSlotsPerSet; ++k)
        if (weights[s][k] > 0.0f) pairs[n++] = {weights[s][k], joints[s][k]};
    for (uint32_t l = 0; l < n; ++l) {
      for (uint32_t m = l + 1; m < n;) {
        if (pairs[m].joint == pairs[l].joint) {
          pairs[l].weight += pairs[m].weight;
          // The last pair fills the gap and m stays where it is, because the pair just moved in
          // has not been compared with l yet.
          pairs[m] = pairs[--n];
        } else {
          ++m;
        }
      }
    }
    SortByWeight(pairs, n);
    const uint32_t k = std::min(cap, n);
    float sum = 0.0f;
    for (uint32_t i = 0; i < k; ++i) sum += pairs[i].weight;
    // The sum is zero only when no influence was kept; the loop below then clears all of the
    // point's slots.
    const float f = sum > 0.0f ? 1.0f / sum : 0.0f;
    for (uint32_t i = 0; i < (second ? 2 * kSlotsPerSet : kSlotsPerSet); ++i) {
      const int s = int(i / kSlotsPerSet);
      joints[s][i % kSlotsPerSet] = i < k ? pairs[i].joint : 0.0f;
      weights[s][i % kSlotsPerSet] = i < k ? pairs[i].weight * f : 0.0f;
    }
    if (k > kSlotsPerSet) {
      sets = 2;
    } else if (k > 0 && sets == 0) {
      sets = 1;
    }
  }
  return sets;
}

// Returns the new skin's index in skins, or -1 when the entry has no points, the index array is
// too short, no influence is usable, or an attribute or allocation fails.
int32_t UsdMotion_add_skin(const UsdSkinBindingInfo* binding, const UsdSkeletonInfo* skeleton, double scale,
                           const UsdMotionMeshRef* ref, ObjectsIOAssetMesh* entry, std::vector<MotionSkin>* skins,
                           uint64_t source_points) {
  const uint64_t P = VectorArray_length(&entry->geometry.positions);
  if (P == 0) return -1;
  const uint64_t e = uint64_t(binding->element_size < 1 ? 1 : binding->element_size);
  const uint64_t total = binding->joint_indices.size();
  // A varying binding needs element_size indices for each source point: 100 points at 4 each need
  // 400. A constant binding is exempt, as its points all share the first element.
  if (!binding->constant && total < source_points * e) return -1;

  std::vector<int32_t> skin_of(skeleton->joints.size(), -1);
  std::vector<int32_t> skin_joints;
  std::vector<float> j0(P * 4, 0.0f), w0(P * 4, 0.0f), j1(P * 4, 0.0f), w1(P * 4, 0.0f);
  std::vector<std::pair<float, int32_t>> candidates;
  for (uint64_t h = 0; h < source_points; ++h) {
    const int64_t m = EntryPoint(ref, h);
    if (m < 0 || uint64_t(m) >= P) continue;
    const uint64_t first = binding->constant ? 0 : h * e;
    const uint64_t last = std::min(first + e, total);
    candidates.clear();
    for (uint64_t i = first; i < last; ++i) {
      const int32_t j = binding->joint_indices[i];
      // The weight array may be shorter than the index array; a missing weight counts as 0 and so
      // drops the influence.
      const float w = i < binding->weights.size() ? binding->weights[i] : 0.0f;
      if (j >= 0 && size_t(j) < skeleton->joints.size() && w > 0.0f) candidates.push_back({w, j});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    if (candidates.size() > kSkinMaxInfluences) candidates.resize(kSkinMaxInfluences);
    // Slots this point does not fill keep what an earlier source point on
    // the same entry point wrote.
    for (size_t i = 0; i < candidates.size(); ++i) {
      const int32_t j = candidates[i].second;
      // Joints are renumbered in order of first use, so a skin using joints 12, 3 and 12 again
      // lists 12 and 3 and the slots hold 0, 1 and 0.
      if (skin_of[j] < 0) {
        skin_of[j] = int32_t(skin_joints.size());
        skin_joints.push_back(j);
      }
      float* joints = i < 4 ? j0.data() : j1.data();
      float* weights = i < 4 ? w0.data() : w1.data();
      joints[uint64_t(m) * 4 + i % 4] = float(skin_of[j]);
      weights[uint64_t(m) * 4 + i % 4] = candidates[i].first;
    }
  }
  if (skin_joints.empty()) return -1;

  const uint32_t sets = Skin_normalize_weights(P, j0.data(), w0.data(), j1.data(), w1.data(), kSkinMaxInfluences);
  const char* names[4] = {"skin_joints_0", "skin_weights_0", "skin_joints_1", "skin_weights_1"};
  const std::vector<float>* data[4] = {&j0, &w0, &j1, &w1};
  // The second pair of attributes is added only when some point kept more than four influences.
  for (int a = 0; a < (sets == 2 ? 4 : 2); ++a) {
    AttributeEntry* attr = AttributeTable_add(&entry->geometry.attributes, names[a], kAttributeFloat4, kPointDomain, P, 4);
    if (!attr) return -1;
    std::memcpy(attr->data, data[a]->data(), P * 4 * sizeof(float));
  }

  MotionSkin skin{};
  skin.joint_count = uint32_t(skin_joints.size());
  skin.joints = static_cast<int32_t*>(std::calloc(skin_joints.size(), sizeof(int32_t)));
  skin.inverse_binds = static_cast<Xform3x4*>(std::calloc(skin_joints.size(), sizeof(Xform3x4)));
  if (!skin.joints || !skin.inverse_binds) {
    std::free(skin.joints);
    std::free(skin.inverse_binds);
    return -1;
  }
  for (size_t k = 0; k < skin_joints.size(); ++k) {
    const int32_t j = skin_joints[k];
    skin.joints[k] = j + skeleton->first_joint;
    UsdMat4d inverse;
    // A bind matrix that cannot be inverted falls back to identity, so the joint keeps its place
    // in the list and the slot numbers stay valid.
    if (!Mat4d_inverse_pivoted(skeleton->bind[j].m, inverse.m)) inverse = UsdMat4d_identity();
    UsdMat4d product;
    Mat4d_multiply(product.m, binding->geom_bind.m, inverse.m);
    // Elements 12 to 14 are the translation, the only part that carries length: at scale 0.01 an
    // offset of 250 becomes 2.5, while rotation stays as it is.
    for (int i = 12; i < 15; ++i) product.m[i] *= scale;
    float f[16];
    for (int i = 0; i < 16; ++i) f[i] = float(product.m[i]);
    Mat4_to_xform(f, &skin.inverse_binds[k]);
  }
  // The copy in the list takes over both arrays; they must not be freed here after this point.
  skins->push_back(skin);
  return int32_t(skins->size() - 1);
}

// Returns the number of shapes added. A target without offsets still gets its attribute and
// number, so morph numbers follow the order of blend_shape_targets.
uint32_t UsdMotion_add_blend_shapes(brimusd::Stage* stage, const UsdSkinBindingInfo* binding, double scale, double t0,
                                    const UsdMotionMeshRef* ref, ObjectsIOAssetMesh* entry, uint64_t source_points) {
  const uint64_t P = VectorArray_length(&entry->geometry.positions);
  uint32_t r = 0;
  for (int32_t target : binding->blend_shape_targets) {
    const std::vector<float> offsets = ReadFloats(stage, target, "offsets", t0);
    const std::vector<float> normals = ReadFloats(stage, target, "normalOffsets", t0);
    const std::vector<int32_t> indices = ReadInts(stage, target, "pointIndices", t0);
    char name[64];
    std::snprintf(name, sizeof name, "morph_position_%u", r);
    // Keep the data blocks, not the entries: a later add may move the
    // table's entry array.
    AttributeEntry* added = AttributeTable_add(&entry->geometry.attributes, name, kAttributeFloat3, kPointDomain, P, 3);
    auto* position = added ? static_cast<float*>(added->data) : nullptr;
    float* normal = nullptr;
    if (!normals.empty()) {
      std::snprintf(name, sizeof name, "morph_normal_%u", r);
      added = AttributeTable_add(&entry->geometry.attributes, name, kAttributeFloat3, kPointDomain, P, 3);
      normal = added ? static_cast<float*>(added->data) : nullptr;
    }
    if (!position) return r;
    for (uint64_t j = 0; j < offsets.size() / 3; ++j) {
      int64_t u = int64_t(j);
      // With pointIndices the shape is sparse: offset j moves point indices[j]. An offset with no
      // index, or a negative one, is skipped; without the array offset j moves point j.
      if (!indices.empty()) u = j < indices.size() && indices[j] >= 0 ? indices[j] : -1;
      if (u < 0 || uint64_t(u) >= source_points) continue;
      const int64_t m = EntryPoint(ref, uint64_t(u));
      if (m < 0 || uint64_t(m) >= P) continue;
      // Offsets are lengths and take the scale; the normal offsets below do not. When several
      // source points share an entry point, the last one written wins.
      for (int c = 0; c < 3; ++c) position[m * 3 + c] = float(scale * offsets[j * 3 + c]);
      if (normal && normals.size() >= (j + 1) * 3)
        for (int c = 0; c < 3; ++c) normal[m * 3 + c] = normals[j * 3 + c];
    }
    ++r;
  }
  return r;
}

}  // namespace brim
