// Small services every stage of the solid kernel shares: precision from
// the bounds, the empty solid, unused-vertex marking and fresh mesh ids.
#include <cmath>
#include <limits>
#include <utility>

#include "foundation/geometry/boolean/solid/solid.h"

namespace brim_boolean {

// Keeps a solid's precision, storage and triangle provenance consistent, and renumbers its mesh
// ids from one process-wide atomic counter. Renumbering reserves a block of ids, rebuilds the run
// table under them, then translates each triangle's id through a temporary open-addressing hash
// map. That map must be completely filled before lookups start, since the lookups may run in
// parallel. Larger inputs take parallel loops that give the same result as the serial ones.
std::atomic<MeshId> next_mesh_id{1};

const char* mesh_ids_exhausted::what() const noexcept { return "mesh ids exhausted"; }

// Epsilon grows with the largest absolute bound, with the given value as its floor: a largest
// bound of 500 scales to 5e-10, which wins over a given 1e-12. Bounds must be current before the
// call.
void Solid::Impl::set_epsilon(double given) {
  double m = 0.0;
  for (int c = 0; c < 3; ++c) {
    m = std::max(m, std::fabs(bounds.min[c]));
    m = std::max(m, std::fabs(bounds.max[c]));
  }
  const double scaled = 1e-12 * m;
  const double e = scaled > given ? scaled : given;
  // An infinite bound or a NaN argument ends here as -1, the mark for no usable precision.
  epsilon = std::isfinite(e) ? e : -1.0;
  // Tolerance is only ever raised, so it does not drop below a valid epsilon.
  if (epsilon > tolerance) tolerance = epsilon;
}

void Solid::Impl::make_empty(int32_t code) {
  bounds = AxisBox{};
  positions = Vec<linalg::double3>();
  vertex_normals = Vec<linalg::double3>();
  face_normals = Vec<linalg::double3>();
  tangents = Vec<std::array<double, 4>>();
  // Another owner keeps its storage: only this owner's reference goes.
  halfedges.start_vertex = SharedVec<int>();
  halfedges.opposite = SharedVec<int>();
  halfedges.prop_vertex = SharedVec<int>();
  provenance.source_id = -1;
  provenance.runs = std::map<MeshId, RunInfo>();
  provenance.tri_sources = Vec<TriSource>();
  // The tree goes together with the arrays, as its boxes would otherwise describe geometry that no
  // longer exists.
  tree = BoxTree{};
  status = code;
}

// Flags each vertex that some halfedge starts from, then overwrites the rest with NaN. Indices do
// not shift, so halfedges stay valid, and the bounds pass skips the NaN entries.
void Solid::Impl::mark_unused_vertices() {
  const uint64_t v = positions.size();
  Vec<int> used(0);
  used.resize(v, 0);
  const int* start = halfedges.start_vertex.data();
  const uint64_t h = halfedges.size();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (v <= 100000) {
    for (uint64_t i = 0; i < h; ++i)
      if (start[i] >= 0) used[static_cast<uint64_t>(start[i])] = 1;
    for (uint64_t i = 0; i < v; ++i)
      if (!used[i]) positions[i] = {nan, nan, nan};
    return;
  }
  // Racing stores all write 1, so plain stores are enough.
  int* u = used.data();
  brim_parallel::for_range(brim_parallel::IndexRange{0, h, 1}, [&](brim_parallel::IndexRange r) {
    for (uint64_t i = r.begin; i < r.end; ++i)
      if (start[i] >= 0) std::atomic_ref<int>(u[start[i]]).store(1, std::memory_order_relaxed);
  });
  // Starts only after the marking pass is done; a vertex tested earlier could be erased while
  // still in use.
  brim_parallel::for_range(brim_parallel::IndexRange{0, v, 1}, [&](brim_parallel::IndexRange r) {
    for (uint64_t i = r.begin; i < r.end; ++i)
      if (!u[i]) positions[i] = {nan, nan, nan};
  });
}

MeshId Solid::Impl::reserve_ids(uint32_t n) {
  MeshId first = next_mesh_id.load();
  for (;;) {
    // The last id handed out must stay below the limit, which is the id
    // map's empty key; a 64-bit sum also catches the wrap.
    if (uint64_t{first} + n > kMeshIdLimit) throw mesh_ids_exhausted();
    // A failed exchange reloads first with the current counter, so the limit is tested again
    // before the retry. With the counter at 5 and n of 3, the caller owns 5, 6 and 7 and the
    // counter becomes 8.
    if (next_mesh_id.compare_exchange_weak(first, first + n)) return first;
  }
}

void Solid::Impl::reassign_mesh_ids() {
  const uint64_t k = provenance.runs.size();
  IdHashMap ids(k);
  // Reserve before detaching, so a refused reservation leaves the solid whole.
  MeshId fresh = reserve_ids(static_cast<uint32_t>(k));
  std::map<MeshId, RunInfo> old = std::exchange(provenance.runs, std::map<MeshId, RunInfo>());
  // The map iterates in ascending order, so runs keep their relative order: ids 4 and 9 with fresh
  // at 20 become 20 and 21, and a triangle that named 9 then names 21.
  for (auto& [key, run] : old) {
    ids.insert(key, fresh);
    provenance.runs.emplace(fresh, run);
    ++fresh;
  }
  TriSource* src = provenance.tri_sources.data();
  const uint64_t t = provenance.tri_sources.size();
  // Three halfedges per triangle, so up to 100000 triangles are handled serially.
  if (halfedges.size() < 300003) {
    for (uint64_t i = 0; i < t; ++i) src[i].mesh_id = ids.find(src[i].mesh_id);
    return;
  }
  brim_parallel::for_range(brim_parallel::IndexRange{0, t, 1}, [&](brim_parallel::IndexRange r) {
    for (uint64_t i = r.begin; i < r.end; ++i) src[i].mesh_id = ids.find(src[i].mesh_id);
  });
}

// ------------------------------------------------------------ id map

namespace {
// Id 0xFFFFFFFF sign-extends to exactly this value, so it can never serve as a key.
constexpr uint64_t kEmptyKey = ~uint64_t{0};
// Keys are stored as the sign extension of their 32 bits.
uint64_t StoredKey(MeshId key) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(key))); }
}  // namespace

// Slot counts are powers of two at least twice the entries, as probing wraps with a mask: 5
// entries get 16 slots.
IdHashMap::IdHashMap(uint64_t entries) {
  uint64_t slots = 0;
  if (entries) {
    slots = 1;
    while (slots < 2 * entries) slots *= 2;
  }
  keys_.resize(slots, kEmptyKey);
  values_.resize(slots, 0u);
}

// Needs a non-empty table, which insert and find check first.
uint64_t IdHashMap::slot_of(MeshId key) const {
  uint64_t x = StoredKey(key);
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  x ^= x >> 31;
  return static_cast<uint32_t>(x & (keys_.size() - 1));
}

// Claims a slot by exchanging the empty key for the new one, and steps on when another key holds
// it. False means no slots, a table past half full, or a key already present, whose first value is
// kept.
bool IdHashMap::insert(MeshId key, MeshId value) {
  const uint64_t slots = keys_.size();
  if (!slots) return false;
  const uint64_t stored = StoredKey(key);
  uint64_t slot = slot_of(key);
  while (slots >= 2 * count_.load()) {
    uint64_t expected = kEmptyKey;
    std::atomic_ref<uint64_t> cell(keys_[slot]);
    if (cell.compare_exchange_strong(expected, stored)) {
      count_.fetch_add(1);
      // Written after the key becomes visible, so a find must not overlap the inserts.
      values_[slot] = value;
      return true;
    }
    if (expected == stored) return false;
    slot = (slot + static_cast<uint64_t>(step_)) & (slots - 1);
  }
  return false;
}

// Follows the same probe steps as insert. An absent key stops at an empty slot, whose value is
// still the initial 0.
MeshId IdHashMap::find(MeshId key) const {
  const uint64_t slots = keys_.size();
  if (!slots) return 0;
  const uint64_t stored = StoredKey(key);
  uint64_t slot = slot_of(key);
  while (keys_[slot] != stored && keys_[slot] != kEmptyKey) slot = (slot + static_cast<uint64_t>(step_)) & (slots - 1);
  return values_[slot];
}

}  // namespace brim_boolean
