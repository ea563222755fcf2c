// Corner pairing: positions welded by exact float equality, then every
// corner's edge keyed by its two welded positions. Low-valence meshes find
// keys through short per-position chains; a position with many edges
// switches the whole pass to an open-addressing table.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"
#include "uv/mesh/uv_mesh.h"

namespace brim {

namespace {

constexpr uint32_t kChainLimit = 64;
std::atomic<int> g_force_table{0};

uint64_t Pow2_at_least(uint64_t n) {
  uint64_t s = 16;
  while (s < n) s <<= 1;
  return s;
}

uint32_t Float_key(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b == 0x80000000u ? 0u : b;
}

// One key's first corner and how many corners share it (saturating at 3).
struct EdgeRecord {
  uint64_t key;
  uint32_t rep;
  uint32_t count;
  uint32_t next;  // chain strategy: next record with the same lower position
};

template <class T>
struct Block {
  T* p = nullptr;
  explicit Block(uint64_t n) : p(static_cast<T*>(Heap_alloc_array(n, sizeof(T)))) {}
  ~Block() { Heap_free(p); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
};

}  // namespace

void UvMesh_force_edge_table(int on) { g_force_table.store(on ? 1 : 0); }

int UvMesh_pair_corners(UvMesh* m) {
  const Geometry* g = m->geometry;
  const uint64_t points = g->positions.x.count;
  if (points > 0xFFFFFFFFull) return 0;
  const uint32_t corners = m->corner_count;
  const uint64_t pos_size = Pow2_at_least(2 * points);
  // Strictly above the corner count, so a probe always finds a free slot.
  const uint64_t edge_size = Pow2_at_least(std::max<uint64_t>(2 * points, uint64_t{corners} + 1));
  const int32_t* cp = g->corner_points.data;
  const float* px = g->positions.x.data;
  const float* py = g->positions.y.data;
  const float* pz = g->positions.z.data;

  Block<uint32_t> weld(points);           // welded id of each point, kUvNone until met
  Block<uint32_t> pos_head(pos_size);     // bucket heads of welded ids
  Block<uint32_t> pos_next(points);       // bucket chain per welded id
  Block<uint32_t> rep_point(points);      // first point of each welded id
  Block<uint32_t> first_corner(points);   // lowest corner of each welded id
  Block<uint32_t> corner_weld(corners);
  m->position_corner = static_cast<uint32_t*>(Heap_alloc_array(corners, sizeof(uint32_t)));
  if (!weld.p || !pos_head.p || !pos_next.p || !rep_point.p || !first_corner.p || !corner_weld.p ||
      !m->position_corner) {
    return 0;
  }
  std::memset(weld.p, 0xFF, sizeof(uint32_t) * points);
  std::memset(pos_head.p, 0xFF, sizeof(uint32_t) * pos_size);
  const uint64_t pos_mask = pos_size - 1;
  uint32_t welded = 0;
  for (uint32_t c = 0; c < corners; ++c) {
    const uint32_t p = static_cast<uint32_t>(cp[c]);
    if (weld.p[p] == kUvNone) {
      const uint32_t bx = Float_key(px[p]), by = Float_key(py[p]), bz = Float_key(pz[p]);
      const uint64_t h = SplitMix64_mix(SplitMix64_mix((uint64_t{bx} << 32) | by) ^ bz) & pos_mask;
      uint32_t id = pos_head.p[h];
      while (id != kUvNone) {
        const uint32_t q = rep_point.p[id];
        if (px[q] == px[p] && py[q] == py[p] && pz[q] == pz[p]) break;
        id = pos_next.p[id];
      }
      if (id == kUvNone) {
        id = welded++;
        rep_point.p[id] = p;
        first_corner.p[id] = c;
        pos_next.p[id] = pos_head.p[h];
        pos_head.p[h] = id;
      }
      weld.p[p] = id;
    }
    // Keys name a welded position by its first point.
    corner_weld.p[c] = rep_point.p[weld.p[p]];
    m->position_corner[c] = first_corner.p[weld.p[p]];
  }

  // Valence of each welded position as the lower end of corner edges.
  bool chains = g_force_table.load() == 0;
  Block<uint32_t> lower(points);
  if (!lower.p) return 0;
  if (chains) {
    std::memset(lower.p, 0, sizeof(uint32_t) * points);
    for (uint32_t c = 0; c < corners && chains; ++c) {
      const uint32_t a = corner_weld.p[c], b = corner_weld.p[m->next_corner[c]];
      if (++lower.p[a < b ? a : b] > kChainLimit) chains = false;
    }
  }
  Block<EdgeRecord> records(corners);
  const uint64_t slot_count = chains ? points : edge_size;
  Block<uint32_t> slots(slot_count);
  if (!records.p || !slots.p) return 0;
  std::memset(slots.p, 0xFF, sizeof(uint32_t) * slot_count);
  const uint64_t edge_mask = edge_size - 1;
  uint32_t record_count = 0;
  for (uint32_t c = 0; c < corners; ++c) {
    const uint32_t a = corner_weld.p[c], b = corner_weld.p[m->next_corner[c]];
    const uint32_t lo = a < b ? a : b, hi = a < b ? b : a;
    const uint64_t key = (uint64_t{lo} << 32) | hi;
    uint32_t* slot;
    if (chains) {
      slot = &slots.p[lo];
      while (*slot != kUvNone && records.p[*slot].key != key) slot = &records.p[*slot].next;
    } else {
      uint64_t s = SplitMix64_mix(key) & edge_mask;
      while (slots.p[s] != kUvNone && records.p[slots.p[s]].key != key) s = (s + 1) & edge_mask;
      slot = &slots.p[s];
    }
    if (*slot == kUvNone) {
      *slot = record_count;
      records.p[record_count++] = EdgeRecord{key, c, 1, kUvNone};
      continue;
    }
    EdgeRecord& r = records.p[*slot];
    if (r.count == 1) {
      r.count = 2;
      const uint32_t rc = r.rep;
      const uint32_t ra = corner_weld.p[rc], rb = corner_weld.p[m->next_corner[rc]];
      if (a != b && ra == b && rb == a && m->corner_face[rc] != m->corner_face[c]) {
        m->twin[rc] = c;
        m->twin[c] = rc;
      }
    } else if (r.count == 2) {
      r.count = 3;
      const uint32_t t = m->twin[r.rep];
      if (t != kUvNone) m->twin[t] = kUvNone;
      m->twin[r.rep] = kUvNone;
    }
  }
  return 1;
}

}  // namespace brim
