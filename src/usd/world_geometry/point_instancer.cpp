// Point instancers, expanded eagerly: each prototype walked once into a
// collector, then its entries re-emitted per visible instance.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "runtime/math/math.h"
#include "usd/world_geometry/world_geometry.h"

namespace brim {

namespace {

// Expands one point instancer. Targets, indices, transforms and hidden ids are read and copied
// first, then each prototype is walked under an identity matrix into its own collector, and
// finally the collected entries are copied out once per visible instance. The walk can meet
// another instancer and re-enter this code; the context's stack of expanding instancers stops
// cycles. A nested expansion writes to the outer collector, whose entries the outer level then
// transforms again.
constexpr double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A per-instance float attribute with the wanted components, else null.
struct InstanceArray {
  // Holds converted or copied values; values points here or at borrowed memory, and count is in
  // elements, not floats.
  std::vector<float> scratch;
  const float* values = nullptr;
  uint64_t count = 0;
};

// 0: does not resolve or has no value; 1: read and usable; 2: resolved but unusable.
int read_instance_array(const BrimUsdWorldContext* context, int32_t prim, uint32_t name, uint32_t components,
                        InstanceArray* out) {
  BrimUsdValue value;
  if (name == 0 || !BrimUsdWorld_has_value(context, prim, name, &value)) return 0;
  uint32_t got = 0;
  if (!BrimUsdWorld_read_float_array(&value, &out->scratch, &out->values, &out->count, &got) || got != components) {
    out->values = nullptr;
    out->count = 0;
    return 2;
  }
  return 1;
}

bool read_doubles(const BrimUsdWorldContext* context, int32_t prim, uint32_t name, std::vector<double>* out) {
  BrimUsdValue value;
  if (name == 0 || !BrimUsdWorld_has_value(context, prim, name, &value) || value.count == 0) return false;
  out->assign(size_t(value.count), 0.0);
  return BrimUsdValue_to_doubles(&value, out->data(), value.count) == value.count;
}

// Drops the fraction, so 7.9 gives 7. NaN and values outside the int64_t range, whose conversion
// would be undefined, all become INT64_MIN.
int64_t truncate_id(double v) {
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return INT64_MIN;
  return int64_t(v);
}

// Null for a missing or too short array, which Mat4d_from_trs takes as that part's identity.
const float* element(const InstanceArray& a, uint64_t j, uint32_t components) {
  return a.values && j < a.count ? a.values + j * components : nullptr;
}

void moved(const double entry[16], const double w[16], double out[16]) { Mat4d_multiply(out, entry, w); }

}  // namespace

void BrimUsdWorld_read_point_instancer(BrimUsdWorldContext* context, int32_t prim, const double world[16],
                                       const BrimUsdWalkState* state) {
  const BrimUsdWorldTokens& tk = context->tokens;
  // Prototypes that lead back to an instancer being expanded would expand it
  // without end: inside its own expansion it emits nothing.
  auto& expanding = context->expanding_instancers;
  if (std::find(expanding.begin(), expanding.end(), prim) != expanding.end()) return;

  const BrimUsdTarget* found = nullptr;
  const uint64_t target_count =
      tk.prototypes ? BrimUsdStage_relationship_targets(context->stage, prim, tk.prototypes, &found) : 0;
  if (target_count == 0) return;
  std::vector<int32_t> targets(static_cast<size_t>(target_count));
  // The targets are copied out as prim indices, so the walks below do not depend on the stage's
  // array.
  for (uint64_t t = 0; t < target_count; ++t) targets[size_t(t)] = found[t].prim;

  BrimUsdValue value;
  std::vector<int32_t> index_scratch;
  const int32_t* proto_indices = nullptr;
  uint64_t n = 0;
  if (tk.protoIndices == 0 || !BrimUsdWorld_has_value(context, prim, tk.protoIndices, &value) ||
      !BrimUsdWorld_read_int_array(&value, &index_scratch, &proto_indices, &n) || n == 0)
    return;
  // Copied: the walks below may read more arrays on this thread.
  const std::vector<int32_t> indices(proto_indices, proto_indices + n);

  InstanceArray positions, orientations, scales;
  read_instance_array(context, prim, tk.positions, 3, &positions);
  // The second attribute is tried only when the first has no value. One that is present but
  // unusable returns 2, and the instances then have identity orientation.
  if (read_instance_array(context, prim, tk.orientations, 4, &orientations) == 0)
    read_instance_array(context, prim, tk.orientationsf, 4, &orientations);
  read_instance_array(context, prim, tk.scales, 3, &scales);
  // Keep our own copies of borrowed or ring-held values for the same reason.
  for (InstanceArray* a : {&positions, &orientations, &scales}) {
    if (a->values && a->values != a->scratch.data()) {
      const uint32_t c = a == &orientations ? 4 : 3;
      a->scratch.assign(a->values, a->values + a->count * c);
      a->values = a->scratch.data();
    }
  }

  std::vector<uint8_t> hidden;
  std::vector<double> invisible;
  if (read_doubles(context, prim, tk.invisibleIds, &invisible)) {
    // hidden stays empty when no invisible ids can be read, which the emit loop takes as nothing
    // hidden.
    hidden.assign(size_t(n), 0);
    std::vector<double> ids;
    // Ids count only when there is exactly one per instance; otherwise the invisible values are
    // taken as instance indices.
    if (read_doubles(context, prim, tk.ids, &ids) && ids.size() == n) {
      std::unordered_map<int64_t, uint64_t> index_of;
      // emplace keeps the first index of a repeated id.
      for (uint64_t j = 0; j < n; ++j) index_of.emplace(truncate_id(ids[size_t(j)]), j);
      for (double v : invisible) {
        auto it = index_of.find(truncate_id(v));
        if (it != index_of.end()) hidden[size_t(it->second)] = 1;
      }
    } else {
      // The range test also rejects NaN and comes before the cast: with n = 3, a value of 2.7
      // hides instance 2, while 3 and -1 are ignored.
      for (double v : invisible)
        if (v >= 0 && v < double(n)) hidden[size_t(v)] = 1;
    }
  }

  // Must enclose every walk below, and nothing may return before the matching pop, or this prim
  // would stay blocked for later expansions.
  expanding.push_back(prim);
  // Sized once and not resized, since each walk's state holds a pointer to its element.
  std::vector<BrimUsdPrototypeCollector> collectors(targets.size());
  std::vector<uint8_t> walked(targets.size(), 0);
  for (size_t t = 0; t < targets.size(); ++t) {
    // An unresolved target keeps its slot with walked 0, so the other prototype indices still line
    // up.
    if (targets[t] == -1) continue;
    BrimUsdWalkState proto = *state;
    // Without new nodes, collected entries carry the instancer's walk node.
    proto.record_walk_nodes = 0;
    proto.instancing_mode = kBrimUsdInstancingPointInstancer;
    proto.collector = &collectors[t];
    proto.include_undefined = 1;
    // The identity parent makes collected matrices relative to the prototype, including its root's
    // own transform.
    BrimUsdWorld_walk_prim(context, targets[t], kIdentity, &proto);
    walked[t] = 1;
  }
  expanding.pop_back();

  BrimUsdPrototypeCollector* out = state->collector;
  auto& meshes = out ? out->meshes : context->mesh_instance_entries;
  auto& lights = out ? out->lights : context->light_entries;
  auto& curves = out ? out->curves : context->curves_entries;
  bool emitted_mesh = false;
  for (uint64_t j = 0; j < n; ++j) {
    if (!hidden.empty() && hidden[size_t(j)]) continue;
    const int32_t k = indices[size_t(j)];
    // Negative or too large indices and unwalked prototypes emit nothing.
    if (k < 0 || uint64_t(k) >= targets.size() || !walked[size_t(k)]) continue;
    double m[16], w[16];
    Mat4d_from_trs(element(scales, j, 3), element(orientations, j, 4), element(positions, j, 3), m);
    // The full order is entry, instance, instancer: with shifts of 1, 10 and 100 along x the
    // result lies at 111.
    Mat4d_multiply(w, m, world);
    const BrimUsdPrototypeCollector& c = collectors[size_t(k)];
    for (const BrimUsdMeshInstanceEntry& e : c.meshes) {
      BrimUsdMeshInstanceEntry copy = e;
      moved(e.world, w, copy.world);
      meshes.push_back(copy);
      emitted_mesh = true;
    }
    for (const BrimUsdLightEntry& e : c.lights) {
      BrimUsdLightEntry copy = e;
      moved(e.world, w, copy.world);
      lights.push_back(copy);
    }
    for (const BrimUsdCurvesEntry& e : c.curves) {
      BrimUsdCurvesEntry copy = e;
      moved(e.world, w, copy.world);
      curves.push_back(copy);
    }
  }
  // Only an emitted mesh keeps the instancer's node; a negative node means there is none.
  if (emitted_mesh && state->walk_node >= 0) BrimUsdWorld_keep_walk_node(context, state->walk_node);
}

}  // namespace brim
