// Serial edge build: one open-addressing table over all face edges.
#include <cstring>

#include "geometry/topology/edge_topology_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Numbers the distinct edges of all faces through one hash table, then derives the edge arrays
// from it. EdgeTopology_build_serial sizes the scratch buffers, Hash_faces sends each corner's
// edge through Find_or_add, and the counts gathered there become offsets and then write cursors.
// The face corner offsets must be filled in beforehand, since they place each face's corners.
struct SerialTable {
  uint64_t* keys;
  uint32_t* values;
  uint8_t* occupied;
  uint64_t mask;
  uint32_t* face_counts;  // per edge
  uint32_t edge_count;
};

// The edge of key (a, b), numbered by first appearance; *added tells
// whether this call numbered it.
inline uint32_t Find_or_add(SerialTable* table, uint32_t a, uint32_t b, uint32_t* added) {
  const uint64_t key = EdgeTopology_key(a, b);
  uint64_t slot = EdgeTopology_fmix64(key) & table->mask;
  *added = 0;
  // Linear probing ends at the key or at a free slot; masking works as the wrap because the table
  // size is a power of two.
  while (table->occupied[slot]) {
    if (table->keys[slot] == key) return table->values[slot];
    slot = (slot + 1) & table->mask;
  }
  const uint32_t e = table->edge_count++;
  table->occupied[slot] = 1;
  table->keys[slot] = key;
  table->values[slot] = e;
  // A count is cleared when its edge is first numbered, so the reused edge_counts buffer needs no
  // clearing up front.
  table->face_counts[e] = 0;
  *added = 1;
  return e;
}

template <bool kTriangles>
void Hash_faces(const TopologySource& m, const uint32_t* fco, uint32_t* corner_edges, SerialTable* table,
                uint32_t mark) {
  for (uint64_t f = 0; f < m.face_count; ++f) {
    const uint32_t n = kTriangles ? 3 : fco[f + 1] - fco[f];
    // Such a face has no edges and its corner_edges entries stay unwritten; the fill loop below
    // must skip the same faces.
    if (n < 2) continue;
    const uint32_t* p = m.corner_points + m.face_offsets[f];
    uint32_t* ce = corner_edges + fco[f];
    for (uint32_t j = 0; j < n; ++j) {
      const uint32_t next = j + 1 == n ? 0 : j + 1;
      uint32_t added;
      const uint32_t e = Find_or_add(table, p[j], p[next], &added);
      table->face_counts[e]++;
      ce[j] = e | (added ? mark : 0);
    }
  }
}

}  // namespace

int EdgeTopology_build_serial(const TopologySource& m, EdgeTopology* t, TopologyScratch* s, bool all_triangles,
                              bool mark_first) {
  const uint32_t* fco = U32(t->face_corner_offsets);
  const uint64_t corners = fco[m.face_count];

  // At least twice the corner sum, so probing always finds an empty slot.
  uint64_t size = 16;
  // For example, 24 corners need 48 slots, so size doubles from 16 to 64.
  while (size < 2 * corners) {
    if (size > (uint64_t{1} << 62)) return 0;
    size <<= 1;
  }
  if (!TopologyScratch_reserve(&s->keys, &s->keys_capacity, size) ||
      !TopologyScratch_reserve(&s->values, &s->values_capacity, size) ||
      !TopologyScratch_reserve(&s->occupied, &s->occupied_capacity, size) ||
      !TopologyScratch_reserve(&s->edge_counts, &s->edge_counts_capacity, corners)) {
    return 0;
  }
  // Only the flags are cleared: keys and values are read solely where occupied is set.
  std::memset(s->occupied, 0, size);

  SerialTable table{s->keys, s->values, s->occupied, size - 1, s->edge_counts, 0};
  uint32_t* corner_edges = U32(t->corner_edges);
  const uint32_t mark = mark_first ? kFirstCorner : 0;
  if (all_triangles) {
    Hash_faces<true>(m, fco, corner_edges, &table, mark);
  } else {
    Hash_faces<false>(m, fco, corner_edges, &table, mark);
  }
  const uint32_t edges = table.edge_count;

  if (!PodArray_resize(AsPod(&t->edges), 2 * uint64_t{edges}) ||
      !PodArray_resize(AsPod(&t->edge_face_offsets), uint64_t{edges} + 1)) {
    return 0;
  }
  uint32_t* pairs = U32(t->edges);
  // Slot order is arbitrary, but writing by edge number puts the pairs in order of first
  // appearance.
  for (uint64_t slot = 0; slot < size; ++slot) {
    if (!s->occupied[slot]) continue;
    const uint32_t e = s->values[slot];
    pairs[2 * uint64_t{e}] = static_cast<uint32_t>(s->keys[slot] >> 32);
    pairs[2 * uint64_t{e} + 1] = static_cast<uint32_t>(s->keys[slot]);
  }

  // Offsets from the counts; the counts then serve as each edge's cursor.
  uint32_t* efo = U32(t->edge_face_offsets);
  uint32_t* cursor = s->edge_counts;
  uint32_t total = 0;
  // Counts 2, 1, 2 give offsets 0, 2, 3, 5 and cursors 0, 2, 3.
  for (uint32_t e = 0; e < edges; ++e) {
    efo[e] = total;
    const uint32_t c = cursor[e];
    cursor[e] = total;
    total += c;
  }
  efo[edges] = total;
  if (!PodArray_resize(AsPod(&t->edge_faces), total)) return 0;
  uint32_t* ef = U32(t->edge_faces);
  for (uint64_t f = 0; f < m.face_count; ++f) {
    const uint32_t lo = fco[f];
    const uint32_t hi = fco[f + 1];
    if (hi - lo < 2) continue;
    // Removing the mark recovers the plain edge number. Faces are visited in ascending order, so
    // each edge lists its faces that way too.
    for (uint32_t c = lo; c < hi; ++c) ef[cursor[corner_edges[c] & ~mark]++] = static_cast<uint32_t>(f);
  }
  t->edge_count = edges;
  return 1;
}

}  // namespace brim
