// Groups of a USD import: the world's transform nodes collapsed so that
// only nodes gathering two or more members (mesh entries, lights, curve
// records, groups) remain; a node with one member hands it up and names it.
#include <cstring>

#include "io/usd_import/usd_import.h"
#include "runtime/heap/heap.h"
#include "runtime/math/math.h"

namespace brim {

namespace {

// A node's lone member is held as one number: mesh m as m, light m as -m - 2 (light 0 is -2, light
// 3 is -5), group r as 2^40 + r, curve m as 2^50 + m. The ranges must not overlap.
constexpr int64_t kCurveCode = int64_t{1} << 50;
constexpr int64_t kGroupCode = int64_t{1} << 40;

bool IsGrouping(uint32_t kind) { return kind == 0 || kind == 2 || kind == 3; }

}  // namespace

// Counts members from the leaves up, numbers the groups from the roots down, then looks up each
// member's group. Both walks rely on parents standing before their children.
void ObjectsIO_usd_groups(const BrimUsdWorld* world, UsdMeshEntryList* meshes, const std::vector<int32_t>& light_nodes,
                          UsdCurveList* curves, UsdGroupResult* out) {
  const uint64_t N = BrimUsdWorld_node_count(world);
  const BrimUsdWorldNode* nodes = BrimUsdWorld_nodes(world);
  if (N == 0 || !nodes) return;
  // Nearest ancestor of a grouping kind, -1 when there is none.
  std::vector<int32_t> anc(N, -1);
  for (uint64_t i = 0; i < N; ++i) {
    int32_t p = nodes[i].parent;
    // Parents come first, so the walk ends; the bound guards a bad record.
    for (uint64_t steps = 0; p >= 0 && uint64_t(p) < N && steps <= N; ++steps) {
      if (IsGrouping(nodes[p].prim_kind)) break;
      p = nodes[p].parent;
    }
    anc[i] = p >= 0 && uint64_t(p) < N ? p : -1;
  }
  // A member on a node that can't be a group belongs to that node's nearest grouping ancestor.
  auto owner_of = [&](int32_t node) -> int32_t {
    if (node < 0 || uint64_t(node) >= N) return -1;
    const uint32_t kind = nodes[node].prim_kind;
    return kind == 1 || kind > 3 ? anc[size_t(node)] : node;
  };
  // Members attached directly, members handed up from below, and the code of the last one counted.
  // The code is used only when the total is 1.
  std::vector<int64_t> direct(N, 0), children(N, 0), single(N, 0);
  std::vector<int32_t> mesh_owner(meshes->entries.size()), light_owner(light_nodes.size()),
      curve_owner(curves->records.size());
  auto count_member = [&](int32_t owner, int64_t code) {
    if (owner < 0) return;
    direct[size_t(owner)] += 1;
    single[size_t(owner)] = code;
  };
  for (size_t m = 0; m < mesh_owner.size(); ++m) count_member(mesh_owner[m] = owner_of(meshes->nodes[m]), int64_t(m));
  for (size_t m = 0; m < light_owner.size(); ++m) count_member(light_owner[m] = owner_of(light_nodes[m]), -int64_t(m) - 2);
  for (size_t m = 0; m < curve_owner.size(); ++m)
    count_member(curve_owner[m] = owner_of(curves->nodes[m]), kCurveCode + int64_t(m));

  std::vector<uint8_t> is_group(N, 0), mesh_named(mesh_owner.size(), 0), curve_named(curve_owner.size(), 0);
  // Runs backwards so that a node's counts are complete before it is judged.
  for (uint64_t r = N; r-- > 0;) {
    if (!IsGrouping(nodes[r].prim_kind)) continue;
    const int64_t t = children[r] + direct[r];
    const int32_t up = anc[r];
    if (t >= 2) {
      is_group[r] = 1;
      if (up >= 0) {
        // However many members it holds, a group counts as one member of its ancestor.
        children[size_t(up)] += 1;
        single[size_t(up)] = kGroupCode + int64_t(r);
      }
    } else if (t == 1 && up >= 0) {
      // The only member moves up. With a mesh under B under A, B names the mesh and A gets it as
      // its own member; a topmost node doesn't rename.
      const int64_t s = single[r];
      const char* name = nodes[r].name ? nodes[r].name : "";
      // Tested from the highest range down. Lone lights and groups match neither branch and keep
      // their names.
      if (s >= kCurveCode) {
        const size_t c = size_t(s - kCurveCode);
        // The node nearest the member names it; nodes further up find the flag set.
        if (c < curve_named.size() && !curve_named[c]) {
          curves->names[c] = name;
          curve_named[c] = 1;
        }
      } else if (s >= 0 && s < kGroupCode) {
        const size_t m = size_t(s);
        if (m < mesh_named.size() && !mesh_named[m]) {
          Heap_free(meshes->entries[m].name);
          meshes->entries[m].name = ObjectsIO_cstring_dup(name);
          mesh_named[m] = 1;
        }
      }
      children[size_t(up)] += 1;
      single[size_t(up)] = s;
    }
  }

  // One-based group numbers, 0 for none. Going upwards, the parent's number is already set when a
  // child needs it.
  std::vector<int32_t> group_of(N, 0);
  for (uint64_t i = 0; i < N; ++i) {
    if (!is_group[i]) continue;
    ObjectsIOAssetGroup g{};
    g.name = ObjectsIO_cstring_dup(nodes[i].name);
    int32_t p = anc[i];
    while (p >= 0 && !is_group[size_t(p)]) p = anc[size_t(p)];
    g.parent = p >= 0 ? group_of[size_t(p)] : 0;
    std::memcpy(g.world_matrix, nodes[i].world_transform, sizeof g.world_matrix);
    if (p >= 0) {
      Mat4 inverse, world_m, local;
      // Relative to the parent group, not the direct parent node, so transforms of collapsed nodes
      // in between are included. With the parent group moved 10 along x and this node at 12, the
      // local shift is 2.
      Mat4_inverse(nodes[p].world_transform, inverse.m);
      std::memcpy(world_m.m, nodes[i].world_transform, sizeof world_m.m);
      Mat4_mul(inverse, world_m, &local);
      std::memcpy(g.local_matrix, local.m, sizeof g.local_matrix);
    } else {
      std::memcpy(g.local_matrix, nodes[i].world_transform, sizeof g.local_matrix);
    }
    g.kind = nodes[i].prim_kind == 2 ? 1 : nodes[i].prim_kind == 3 ? 2 : 0;
    out->groups.push_back(g);
    group_of[i] = int32_t(out->groups.size());
  }
  // The group lists stay empty here, but names changed above remain changed.
  if (out->groups.empty()) return;
  // Climbs past collapsed nodes to the first real group; 0 when there is none.
  auto group_at = [&](int32_t owner) -> int32_t {
    while (owner >= 0 && !is_group[size_t(owner)]) owner = anc[size_t(owner)];
    return owner >= 0 ? group_of[size_t(owner)] : 0;
  };
  out->mesh_groups.resize(mesh_owner.size());
  for (size_t m = 0; m < mesh_owner.size(); ++m) out->mesh_groups[m] = group_at(mesh_owner[m]);
  out->light_groups.resize(light_owner.size());
  for (size_t m = 0; m < light_owner.size(); ++m) out->light_groups[m] = group_at(light_owner[m]);
  for (size_t m = 0; m < curve_owner.size(); ++m) curves->records[m].group = group_at(curve_owner[m]);
}

}  // namespace brim
