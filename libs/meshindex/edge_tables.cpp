// Unique edges and border edges and vertices, counted in one hash-table
// pass over the corner walk.
#include <stdexcept>
#include <tsl/robin_map.h>
#include <tsl/robin_set.h>

#include "corner_walk.h"
#include "meshindex.h"

namespace meshindex {
namespace {

// Slot = twice the sum of the two vertex indices, plus the smaller index's
// low bit. The edges of neighbouring faces land in neighbouring slots, so a
// walk over a mesh in any sensible face order stays in cache; and the edges
// of one vertex, a fan's hub included, spread over as many slots as it has
// neighbours (keying on the smaller index alone would pile a hub's edges
// into one probe chain).
struct EdgeSlotHash {
  size_t operator()(uint64_t key) const {
    const uint32_t lo = static_cast<uint32_t>(key);
    const uint32_t hi = static_cast<uint32_t>(key >> 32);
    return ((static_cast<size_t>(lo) + hi) << 1) | (lo & 1u);
  }
};

constexpr float kMaxLoad = 0.8f;

template <class V>
using EdgeMap = tsl::robin_map<uint64_t, V, EdgeSlotHash>;
using EdgeSet = tsl::robin_set<uint64_t, EdgeSlotHash>;

// A manifold mesh has about one edge per two corners.
template <class Table>
void prepare(Table& table, uint64_t corner_count) {
  table.max_load_factor(kMaxLoad);
  table.reserve(corner_count / 2 + 16);
}

// The tables report running out of room in the words the caller expects.
template <class Fn>
auto counted(Fn&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::length_error&) {
    throw std::overflow_error("robin_hood::map overflow");
  }
}

struct BorderRecord {
  int32_t from, to, face;
  uint32_t uses;
};

}  // namespace

void IndexMesh<float>::cache_edge_data() {
  if (!edges) edges = new IMEdgeData();
  PodVector<int>& pairs = edges->edge_pairs;
  pairs.clear();
  const PodVector<int>& sizes = face_sizes.get();
  const PodVector<int>& cs = corners.get();
  counted([&] {
    EdgeSet seen;
    prepare(seen, cs.size());
    pairs.reserve(cs.size());
    walk_face_edges(sizes.data(), sizes.size(), cs.data(), [&](int a, int b, int) {
      if (seen.insert(edge_key(a, b)).second) {
        pairs.push_back(a < b ? a : b);
        pairs.push_back(a < b ? b : a);
      }
    });
    return 0;
  });
}

template <>
PodVector<edge_extra_data> border_edges<float>(const IndexMesh<float>& mesh) {
  const PodVector<int>& sizes = mesh.face_sizes.get();
  const PodVector<int>& cs = mesh.corners.get();
  PodVector<BorderRecord> records;
  counted([&] {
    EdgeMap<uint32_t> index;  // edge key -> its record
    prepare(index, cs.size());
    walk_face_edges(sizes.data(), sizes.size(), cs.data(), [&](int a, int b, int f) {
      auto [it, fresh] = index.try_emplace(edge_key(a, b), static_cast<uint32_t>(records.size()));
      if (fresh)
        records.push_back({a, b, f, 1});
      else
        ++records[it->second].uses;
    });
    return 0;
  });
  PodVector<edge_extra_data> out;
  for (const BorderRecord& r : records)
    if (r.uses < 2) out.push_back({r.from, r.to, r.face});
  return out;
}

template <>
void border_verts<float>(const IndexMesh<float>& mesh, PodVector<char>& mask) {
  mask.clear();
  const PodVector<int>& sizes = mesh.face_sizes.get();
  const PodVector<int>& cs = mesh.corners.get();
  EdgeMap<uint32_t> uses;
  counted([&] {
    prepare(uses, cs.size());
    walk_face_edges(sizes.data(), sizes.size(), cs.data(),
                    [&](int a, int b, int) { ++uses[edge_key(a, b)]; });
    return 0;
  });
  mask.resize(mesh.positions.size(), 0);
  for (const auto& [key, count] : uses) {
    if (count >= 2) continue;
    mask[static_cast<uint32_t>(key)] = 1;
    mask[static_cast<uint32_t>(key >> 32)] = 1;
  }
}

}  // namespace meshindex
