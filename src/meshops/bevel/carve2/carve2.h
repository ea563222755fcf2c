// The second carved bevel: a staged pipeline over a private double-precision
// copy of the mesh. The import welds the caller's points (exact float
// equality), the clean-up makes the copy a consistently wound manifold
// surface, the carving stages edit it in place, and only the final commit
// writes the caller's Geometry.
//
// Faces are never removed from the working mesh, only marked deleted; a
// face's corners are contiguous and in winding order. Half-edges are
// implicit: corner k runs from its vertex to the next corner's vertex.
//
// Ownership: Carve2State owns every array it holds (engine heap) and
// Carve2State_free releases them all once. A refused allocation makes the
// call answer 0 (an index-returning call: kCarve2None), and the records can
// still be freed. A run is single-threaded; the only process-wide state is the cached
// environment switches (debug, drop-soft and ins).
//
// This header holds what every stage shares: the records, the keys, the
// growth rule, the mesh, map and edge-table operations and the union-find
// root. Each stage's declarations live in its own carve2_<stage>.h beside it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "geometry/record/geometry.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/bevel.h"
#include "runtime/arrays/arrays.h"
#include "runtime/heap/heap.h"

namespace brim {

inline constexpr uint32_t kCarve2None = 0xFFFFFFFFu;
inline constexpr uint64_t kCarve2EmptyKey = ~0ull;

// Face states.
inline constexpr uint8_t kCarve2Kept = 0;
inline constexpr uint8_t kCarve2Deleted = 1;
inline constexpr uint8_t kCarve2Eaten = 2;
inline constexpr uint8_t kCarve2Generated = 3;
inline constexpr uint8_t kCarve2GeneratedHeld = 4;

// Live for the edge table: kept, generated and generated_held.
inline bool Carve2_face_live(uint8_t state) { return state != kCarve2Deleted && state != kCarve2Eaten; }

// ---------------------------------------------------------------- records

struct Carve2Mesh {
  double* positions;  // 3 per vertex
  uint32_t vertex_count;
  uint32_t vertex_capacity;
  uint32_t* face_offsets;  // face_capacity + 1
  uint32_t* corner_vertices;
  int32_t* corner_sources;  // input face each corner was made from
  uint32_t* face_sheets;
  uint8_t* face_states;
  uint32_t face_count;
  uint32_t face_capacity;
  uint32_t corner_count;
  uint32_t corner_vertex_capacity;
  uint32_t corner_source_capacity;
};

// Open addressing, linear probing, slot fmix64(key) & mask; no removal.
struct Carve2KeyMap {
  uint64_t* keys;  // kCarve2EmptyKey marks an empty slot
  uint32_t* values;
  uint32_t mask;   // capacity - 1
  uint32_t count;
};

// The largest table a map may have: the mask stays a u32 and the probes end.
inline constexpr uint64_t kCarve2KeyMapMaxSlots = 1ull << 31;

struct Carve2EdgeTable {
  Carve2KeyMap map;  // undirected edge key -> edge index
  uint32_t edge_count;
  uint32_t* edge_vertices;  // 2 per edge: smaller, larger
  int32_t* edge_faces;      // 2 per edge: first two faces met, -1 where none
  uint32_t* edge_face_counts;
  uint32_t* corner_edges;   // kCarve2None for corners of deleted and eaten faces
  uint32_t* vertex_face_offsets;  // vertex_count + 2
  uint32_t* vertex_faces;
};

struct Carve2Chain {
  uint32_t start_vertex;
  uint32_t end_vertex;
  uint32_t first_slot;
  uint32_t edge_count;
  double length;
  uint8_t closed;
};

struct Carve2Node {
  uint32_t vertex;
  uint32_t sheet;
  double best;
  double second;
  int32_t best_edge;
  int32_t second_edge;
};

struct Carve2State {
  const BevelOptions* options;
  Carve2Mesh mesh;
  Carve2EdgeTable edges;
  uint32_t welded_vertex_count;
  uint32_t precut_vertex_count;
  Carve2KeyMap selected_map;
  Carve2KeyMap split_map;
  Carve2KeyMap crease_map;
  uint32_t selected_count;
  uint32_t selected_capacity;
  uint32_t* selected_lo;
  uint32_t* selected_hi;
  float* selected_weight;
  double* selected_offset;
  uint32_t* selected_chain;
  double* selected_arc_lo;
  double* selected_arc_hi;
  double* selected_bisector;  // 3 per selected edge
  double* vertex_offset;
  int32_t* vertex_degree;
  uint8_t* vertex_node;
  Carve2Chain* chains;
  uint32_t chain_count;
  uint32_t chain_capacity;
  uint32_t* chain_edges;
  uint32_t chain_edge_count;
  uint32_t chain_edge_capacity;
  uint8_t* chain_failed;
  int32_t strip_counter;
  Carve2KeyMap cut_edge_map;
  uint32_t* cut_record_faces;
  int32_t* cut_record_links;
  uint32_t cut_record_count;
  uint32_t cut_record_capacity;
  uint32_t cut_link_capacity;
  uint32_t cut_indexed_faces;
  Carve2KeyMap failed_edge_map;
  uint8_t* edge_sheet_border;
  uint32_t sheet_count;
  Carve2KeyMap node_map;
  Carve2Node* nodes;
  uint32_t node_count;
  uint32_t node_capacity;
  // Per vertex below the count, its first node (kCarve2None when it has
  // none, kept so by every node made), read before node_map when it names
  // the sheet asked for.
  uint32_t* vertex_first_node;
  uint32_t vertex_first_node_count;
  // Per node, the next node of the same vertex (kCarve2None at the end):
  // with vertex_first_node, every node of a listed vertex. Present only
  // while vertex_first_node is.
  uint32_t* node_next;
  uint32_t node_next_capacity;
  int32_t* vertex_source_edge;
  double* vertex_source_level;
  uint32_t vertex_source_count;
  uint32_t segments;
  float profile_exponent;
  double profile_u[kBevelMaxSegments + 1];
  double profile_v[kBevelMaxSegments + 1];
  float profile_levels[kBevelMaxSegments + 1];
  uint32_t profile_nonuniform;
  double min_offset;
  double max_offset;
  double diagonal;
  double cos_crease;
  double cos_half_crease;
  double* hard_edges;  // 6 per hard edge: both end points
  uint32_t hard_edge_count;
  uint32_t hard_edge_capacity;
  uint32_t vertex_offset_count;
  double* undisplaced_positions;  // 3 per vertex
  uint32_t undisplaced_count;
  uint32_t displaced;
  int32_t recut;
  uint8_t* cut_vertex_marks;
  uint32_t cut_vertex_mark_count;
};

// ---------------------------------------------------------------- keys

inline uint64_t Carve2_edge_key(uint32_t a, uint32_t b) {
  return a < b ? (static_cast<uint64_t>(a) << 32) | b : (static_cast<uint64_t>(b) << 32) | a;
}
inline uint64_t Carve2_half_edge_key(uint32_t a, uint32_t b) { return (static_cast<uint64_t>(a) << 32) | b; }

// ---------------------------------------------------------------- growth, mesh, map, edge table

// Grows *array to hold `need` elements: from max(64, capacity) doubling,
// or exactly the need once doubling would pass 0x3fffffff. 0 with array and
// capacity unchanged when memory runs out or the need leaves 32 bits.
int32_t Carve2_grow(void** array, uint32_t* capacity, uint64_t need, size_t element_size);
// The capacity that rule gives (the old one when it covers the need).
uint64_t Carve2_grown_capacity(uint32_t capacity, uint64_t need);

// Deep copy into a zeroed record; 0 (destination zeroed) on memory.
int32_t Carve2Mesh_copy(Carve2Mesh* destination, const Carve2Mesh* source);
void Carve2Mesh_free(Carve2Mesh* mesh);
// Appends a face; corner i takes sources[i] when given, else `source`.
// The new face index, or kCarve2None on memory (the mesh unchanged).
uint32_t Carve2Mesh_add_face(Carve2Mesh* mesh, const uint32_t* vertices, uint32_t n, int32_t source,
                             const int32_t* sources, uint32_t sheet, uint8_t state);
// Appends a vertex; kCarve2None on memory.
uint32_t Carve2Mesh_add_vertex(Carve2Mesh* mesh, double x, double y, double z);
// Room for `faces` more faces and `corners` more corners, so that the next
// adds of that size cannot fail. 0 on memory (the mesh unchanged).
int32_t Carve2Mesh_reserve(Carve2Mesh* mesh, uint32_t faces, uint64_t corners);
inline uint32_t Carve2Mesh_face_size(const Carve2Mesh* m, uint32_t f) { return m->face_offsets[f + 1] - m->face_offsets[f]; }

// The slot capacity a map made for n keys has (16 doubled while below
// 2n + 16), or 0 beyond kCarve2KeyMapMaxSlots.
uint64_t Carve2KeyMap_capacity_for(uint64_t n);
// The capacity a full map of `capacity` slots grows to, or 0 beyond the limit.
uint64_t Carve2KeyMap_grown_capacity(uint64_t capacity);
// 0 when the table would pass kCarve2KeyMapMaxSlots (nothing allocated) or
// memory runs out.
int32_t Carve2KeyMap_init(Carve2KeyMap* map, uint64_t n);
void Carve2KeyMap_free(Carve2KeyMap* map);
// Grows the table now so that `more` new keys insert without growing
// (a map without storage is made for 64 keys first). 0 on memory.
int32_t Carve2KeyMap_reserve(Carve2KeyMap* map, uint64_t more);
uint32_t Carve2KeyMap_find(const Carve2KeyMap* map, uint64_t key);
// Inserts or overwrites; 0 only when growing failed (old table intact).
int32_t Carve2KeyMap_insert(Carve2KeyMap* map, uint64_t key, uint32_t value);
// One probe for both: the value of a present key, else inserts `value`
// and returns kCarve2None; *failed is set when growing failed.
uint32_t Carve2KeyMap_find_or_insert(Carve2KeyMap* map, uint64_t key, uint32_t value, bool* failed);
// Insert or overwrite, as Carve2KeyMap_insert, returning in the same probe
// the value the key had (kCarve2None when new); *failed is set when
// growing failed.
uint32_t Carve2KeyMap_exchange(Carve2KeyMap* map, uint64_t key, uint32_t value, bool* failed);
// Asks the cache for the slot a later lookup of `key` will read first.
inline void Carve2KeyMap_prefetch(const Carve2KeyMap* map, uint64_t key) {
  const uint64_t slot = EdgeTopology_fmix64(key) & map->mask;
  Heap_prefetch(map->keys + slot);
  Heap_prefetch(map->values + slot);
}
inline uint32_t Carve2KeyMap_slot(const Carve2KeyMap* map, uint64_t key) {
  return static_cast<uint32_t>(EdgeTopology_fmix64(key) & map->mask);
}
// Fetches ahead the slots of face f's corner edges, each key made by
// key(a, b) for the corner's vertex a and the next corner's b; nothing past
// the last face.
template <class Key>
inline void Carve2KeyMap_prefetch_face(const Carve2KeyMap* map, const uint32_t* face_offsets,
                                       const uint32_t* corner_vertices, uint32_t face_count, uint32_t f, Key key) {
  if (f >= face_count) return;
  const uint32_t begin = face_offsets[f], end = face_offsets[f + 1];
  for (uint32_t c = begin; c < end; ++c)
    Carve2KeyMap_prefetch(map, key(corner_vertices[c], corner_vertices[c + 1 < end ? c + 1 : begin]));
}

int32_t Carve2EdgeTable_build(Carve2EdgeTable* table, const Carve2Mesh* mesh);
// Only the faces around each vertex (vertex_face_offsets, vertex_faces), as
// Carve2EdgeTable_build makes them; the edge map and arrays stay empty.
int32_t Carve2EdgeTable_build_vertex_faces(Carve2EdgeTable* table, const Carve2Mesh* mesh);
void Carve2EdgeTable_free(Carve2EdgeTable* table);
// The face among the edge's first two recorded faces holding from -> to, or kCarve2None.
uint32_t Carve2EdgeTable_face_with(const Carve2EdgeTable* table, const Carve2Mesh* mesh, uint32_t edge,
                                   uint32_t from, uint32_t to);

void Carve2State_free(Carve2State* state);

// The root of x in a union-find forest, halving the path on the way.
inline uint32_t Carve2_find(uint32_t* parent, uint32_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

}  // namespace brim
