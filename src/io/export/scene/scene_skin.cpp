// Skin weights, morph targets and extra UV sets carried from named point
// attributes onto the converted vertices, and the influence limit.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "io/export/scene/scene_internal.h"
#include "runtime/attributes/attributes.h"
#include "runtime/math/math.h"

namespace brim {

namespace {

// Carries point attributes to the converted vertices through vertex_point, so vertices split from
// one point get the same weights, deltas and UVs. ObjectsIO_point_attribute lets through only
// arrays of the wanted type with one entry per point, which is why the copy loops index them
// without further checks; the entries of vertex_point must be below the point count. The influence
// limit runs after the skin copy, since it rewrites the stored joints and weights.
constexpr uint32_t kPointDomain = 1;
constexpr uint32_t kMaxInfluences = 8;
// Joint indices are stored in 16 bits.
constexpr float kJointLimit = 65536.0f;

uint16_t Joint_of(float joint, float weight) {
  // A non-positive weight, and a joint float that has no 16-bit integer
  // (NaN, negative, too large), both give joint 0.
  if (!(weight > 0.0f)) return 0;
  // Tested before the cast, because converting a float outside the target's range is undefined. A
  // fraction is cut off: 2.7 gives joint 2.
  if (!(joint >= 0.0f && joint < kJointLimit)) return 0;
  return static_cast<uint16_t>(joint);
}

}  // namespace

// Returns 1 for corner data, 0 for point data and -1 for neither. Corners win a tie: with 4 points
// and 4 corners, a length of 4 gives 1.
int ObjectsIO_channel_domain(uint64_t length, uint64_t points, uint64_t corners) {
  if (length == corners) return 1;
  if (length == points) return 0;
  return -1;
}

// The result points into the geometry's attribute data and is not a copy. Any n other than 2, 3 or
// 4 gives null.
const float* ObjectsIO_point_attribute(const Geometry* geometry, const char* name, uint32_t n) {
  const AttributeEntry* e = AttributeTable_find(&geometry->attributes, name, kPointDomain);
  if (!e || e->count != Geometry_point_count(geometry)) return nullptr;
  const uint32_t type = n == 2 ? kAttributeFloat2 : n == 3 ? kAttributeFloat3 : n == 4 ? kAttributeFloat4 : 0;
  if (type == 0 || e->type != type) return nullptr;
  return static_cast<const float*>(e->data);
}

void ObjectsIO_scene_mesh_add_skin_and_morphs(const Geometry* geometry, const float* root,
                                              const ObjectsIOWriteOptions* options,
                                              const std::vector<uint32_t>& vertex_point, ObjectsIOSceneMesh* mesh) {
  const uint64_t V = vertex_point.size();
  const uint64_t P = Geometry_point_count(geometry);
  const float* j0 = ObjectsIO_point_attribute(geometry, "skin_joints_0", 4);
  const float* w0 = ObjectsIO_point_attribute(geometry, "skin_weights_0", 4);
  if (j0 && w0) {
    const float* j1 = ObjectsIO_point_attribute(geometry, "skin_joints_1", 4);
    const float* w1 = ObjectsIO_point_attribute(geometry, "skin_weights_1", 4);
    uint32_t influences = 4;
    if (j1 && w1 && P > 0) {
      // The second set doubles the storage only if some point has a positive weight in it; the
      // scan stops at the first one found.
      for (uint64_t i = 0; i < 4 * P && influences == 4; ++i) {
        if (w1[i] > 0.0f) influences = 8;
      }
    }
    mesh->influences = influences;
    mesh->joints.assign(influences * V, 0);
    mesh->weights.assign(influences * V, 0.0f);
    for (uint64_t v = 0; v < V; ++v) {
      const uint64_t p = vertex_point[v];
      for (uint32_t j = 0; j < influences; ++j) {
        const float* wp = j < 4 ? w0 : w1;
        const float* jp = j < 4 ? j0 : j1;
        // Slots 0 to 3 read the first set and 4 to 7 the second. With 8 influences, slot 5 of
        // vertex 2 reads component 1 of the second set and is stored at 8 * 2 + 5 = 21.
        const float w = wp[4 * p + (j & 3)];
        mesh->weights[influences * v + j] = w;
        mesh->joints[influences * v + j] = Joint_of(jp[4 * p + (j & 3)], w);
      }
    }
  }
  float normal_matrix[9];
  if (root) Mat3_normal_matrix(root, normal_matrix);
  // Targets are numbered from 0 and the first missing position array ends the list, so a target
  // after a gap is not read. A target without normals still pushes an empty array, which keeps
  // both morph lists in step.
  for (uint32_t n = 0;; ++n) {
    char name[40];
    std::snprintf(name, sizeof(name), "morph_position_%u", n);
    const float* dp = ObjectsIO_point_attribute(geometry, name, 3);
    if (!dp) break;
    std::snprintf(name, sizeof(name), "morph_normal_%u", n);
    const float* dn = ObjectsIO_point_attribute(geometry, name, 3);
    std::vector<float> positions(3 * V), normals(dn ? 3 * V : 0);
    for (uint64_t v = 0; v < V; ++v) {
      const uint64_t p = vertex_point[v];
      float d[3] = {dp[3 * p], dp[3 * p + 1], dp[3 * p + 2]};
      if (root) {
        // Only the 3x3 part applies: a delta is the difference of two points, so a translation
        // cancels out.
        const float r[3] = {root[0] * d[0] + root[4] * d[1] + root[8] * d[2],
                            root[1] * d[0] + root[5] * d[1] + root[9] * d[2],
                            root[2] * d[0] + root[6] * d[1] + root[10] * d[2]};
        d[0] = r[0], d[1] = r[1], d[2] = r[2];
      }
      positions[3 * v] = d[0], positions[3 * v + 1] = d[1], positions[3 * v + 2] = d[2];
      if (dn) {
        float e[3] = {dn[3 * p], dn[3 * p + 1], dn[3 * p + 2]};
        if (root) {
          const float* k = normal_matrix;
          // The result is not made unit, because this is a change of a normal and its length
          // matters.
          const float r[3] = {k[0] * e[0] + k[1] * e[1] + k[2] * e[2], k[3] * e[0] + k[4] * e[1] + k[5] * e[2],
                              k[6] * e[0] + k[7] * e[1] + k[8] * e[2]};
          e[0] = r[0], e[1] = r[1], e[2] = r[2];
        }
        normals[3 * v] = e[0], normals[3 * v + 1] = e[1], normals[3 * v + 2] = e[2];
      }
    }
    mesh->morph_positions.push_back(std::move(positions));
    mesh->morph_normals.push_back(std::move(normals));
  }
  if (options && options->max_influences > 0) {
    ObjectsIO_scene_mesh_limit_influences(mesh, std::min(options->max_influences, kMaxInfluences));
  }
}

void ObjectsIO_scene_mesh_limit_influences(ObjectsIOSceneMesh* mesh, uint32_t n) {
  const uint32_t have = mesh->influences;
  if (n == 0 || n >= have) return;
  const uint64_t V = have ? mesh->weights.size() / have : 0;
  std::vector<uint16_t> joints(n * V, 0);
  std::vector<float> weights(n * V, 0.0f);
  struct Pair {
    float weight;
    uint16_t joint;
  };
  // NaN ranks below every number so the order stays strict.
  auto rank = [](float w) { return std::isnan(w) ? -INFINITY : w; };
  for (uint64_t v = 0; v < V; ++v) {
    Pair pairs[kMaxInfluences];
    for (uint32_t j = 0; j < have; ++j) pairs[j] = {mesh->weights[have * v + j], mesh->joints[have * v + j]};
    std::partial_sort(pairs, pairs + n, pairs + have,
                      [&](const Pair& a, const Pair& b) { return rank(a.weight) > rank(b.weight); });
    float sum = 0.0f;
    // The order of the arguments matters: std::max returns its first one when the comparison
    // fails, so a NaN weight counts as 0.
    for (uint32_t j = 0; j < n; ++j) sum += std::max(0.0f, pairs[j].weight);
    if (sum > 0.0f) {
      for (uint32_t j = 0; j < n; ++j) {
        const float w = std::max(0.0f, pairs[j].weight) / sum;
        weights[n * v + j] = w;
        joints[n * v + j] = w > 0.0f ? pairs[j].joint : 0;
      }
    } else {
      // Without a positive weight there is nothing to divide by, so the vertex is bound fully to
      // joint 0, the value the new array was filled with.
      weights[n * v] = 1.0f;
    }
  }
  // Replaced only after the loop, which still reads the old arrays with the old stride.
  mesh->influences = n;
  mesh->joints = std::move(joints);
  mesh->weights = std::move(weights);
}

void ObjectsIO_scene_mesh_add_uv_sets(const std::vector<const float*>& sets, bool flip_v,
                                      const std::vector<uint32_t>& vertex_point, ObjectsIOSceneMesh* mesh) {
  const uint64_t V = vertex_point.size();
  for (const float* set : sets) {
    std::vector<float> uv(2 * V);
    for (uint64_t v = 0; v < V; ++v) {
      const uint64_t p = vertex_point[v];
      uv[2 * v] = set[2 * p];
      // Flipping turns 0.25 into 0.75.
      uv[2 * v + 1] = flip_v ? 1.0f - set[2 * p + 1] : set[2 * p + 1];
    }
    mesh->uv_sets.push_back(std::move(uv));
  }
}

}  // namespace brim
