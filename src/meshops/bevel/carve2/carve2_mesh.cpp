// The working mesh, the key map and the edge table of the second carved
// bevel, with the growth rule every carve2 array follows.
#include <cstring>

#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_cleanup.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Doubling stops before a capacity would pass this value. From 64 the doublings reach 0x20000000,
// and the next one, 0x40000000, is already over the limit, so a larger need is then met exactly.
constexpr uint64_t kGrowDoublingLimit = 0x3fffffffu;
// Carve2Mesh_add_face and Carve2Mesh_reserve both start from this value and then double. Keep them
// on the same rule, or the face capacity would depend on whether room was reserved first.
constexpr uint32_t kFaceCapacityStart = 256;

template <typename T>
T* Alloc(uint64_t n) {
  return static_cast<T*>(Heap_alloc_array(n, sizeof(T)));
}

}  // namespace

// Doubles from the present capacity, or from 64 when there is none, until the need fits: 0 with a
// need of 100 gives 128, and 100 with a need of 250 gives 400.
uint64_t Carve2_grown_capacity(uint32_t capacity, uint64_t need) {
  if (capacity >= need) return capacity;
  uint64_t cap = capacity ? capacity : 64;
  while (cap < need) {
    // Here the result is exactly the need with no slack, so an array this large is reallocated
    // again as soon as it outgrows it.
    if (cap * 2 > kGrowDoublingLimit) return need;
    cap *= 2;
  }
  return cap;
}

// Array and capacity are written only after the reallocation has succeeded, so on 0 the caller's
// pointer and capacity are as before. Callers pass a local void* copy of their typed pointer and
// store it back only on 1.
int32_t Carve2_grow(void** array, uint32_t* capacity, uint64_t need, size_t element_size) {
  if (*capacity >= need) return 1;
  // Capacities are kept in 32 bits, so a larger need could not be recorded.
  if (need > 0xFFFFFFFFull) return 0;
  const uint64_t cap = Carve2_grown_capacity(*capacity, need);
  void* grown = Heap_realloc(*array, static_cast<size_t>(cap) * element_size);
  if (!grown) return 0;
  *array = grown;
  *capacity = static_cast<uint32_t>(cap);
  return 1;
}

// ---------------------------------------------------------------- mesh

void Carve2Mesh_free(Carve2Mesh* m) {
  Heap_free(m->positions);
  Heap_free(m->face_offsets);
  Heap_free(m->corner_vertices);
  Heap_free(m->corner_sources);
  Heap_free(m->face_sheets);
  Heap_free(m->face_states);
  // Null pointers and zero counts make this an empty mesh again, which Carve2Mesh_add_vertex and
  // Carve2Mesh_add_face can fill from the start.
  std::memset(m, 0, sizeof(*m));
}

// Copies the capacities along with the contents, so the copy has the same spare room as its
// source. The destination is overwritten without being freed, so it must own nothing on entry. On
// 0 it is left zeroed.
int32_t Carve2Mesh_copy(Carve2Mesh* d, const Carve2Mesh* s) {
  std::memset(d, 0, sizeof(*d));
  // An empty source still gets arrays of at least one element, so a null pointer below can only
  // mean that memory ran out.
  const uint64_t vcap = s->vertex_capacity ? s->vertex_capacity : 1;
  const uint64_t fcap = s->face_capacity;
  const uint64_t ccap = s->corner_vertex_capacity ? s->corner_vertex_capacity : 1;
  const uint64_t scap = s->corner_source_capacity ? s->corner_source_capacity : 1;
  const uint64_t fmax = fcap ? fcap : 1;
  d->positions = Alloc<double>(vcap * 3);
  // One entry more than there are faces: face f owns the corners from face_offsets[f] up to, but
  // not including, face_offsets[f + 1].
  d->face_offsets = Alloc<uint32_t>(fcap + 1);
  d->corner_vertices = Alloc<uint32_t>(ccap);
  d->corner_sources = Alloc<int32_t>(scap);
  d->face_sheets = Alloc<uint32_t>(fmax);
  d->face_states = Alloc<uint8_t>(fmax);
  if (!d->positions || !d->face_offsets || !d->corner_vertices || !d->corner_sources || !d->face_sheets ||
      !d->face_states) {
    Carve2Mesh_free(d);
    return 0;
  }
  if (s->vertex_count) std::memcpy(d->positions, s->positions, sizeof(double) * 3 * s->vertex_count);
  if (s->face_offsets) {
    std::memcpy(d->face_offsets, s->face_offsets, sizeof(uint32_t) * (s->face_count + 1));
  } else {
    // The copy's offsets are never null, and Carve2Mesh_add_face writes the leading 0 only when it
    // finds them null. Without this line the first face added to a copy of an empty mesh would
    // start at an undefined corner.
    d->face_offsets[0] = 0;
  }
  if (s->corner_count) {
    std::memcpy(d->corner_vertices, s->corner_vertices, sizeof(uint32_t) * s->corner_count);
    std::memcpy(d->corner_sources, s->corner_sources, sizeof(int32_t) * s->corner_count);
  }
  if (s->face_count) {
    std::memcpy(d->face_sheets, s->face_sheets, sizeof(uint32_t) * s->face_count);
    std::memcpy(d->face_states, s->face_states, s->face_count);
  }
  d->vertex_count = s->vertex_count;
  d->vertex_capacity = static_cast<uint32_t>(vcap);
  d->face_count = s->face_count;
  // Kept at 0 for a source without face room, although one element was allocated, so the first
  // added face still takes the growth step to 256.
  d->face_capacity = s->face_capacity;
  d->corner_count = s->corner_count;
  d->corner_vertex_capacity = static_cast<uint32_t>(ccap);
  d->corner_source_capacity = static_cast<uint32_t>(scap);
  return 1;
}

uint32_t Carve2Mesh_add_vertex(Carve2Mesh* m, double x, double y, double z) {
  // Keeps the vertex count below kCarve2None, so a vertex index can never be mistaken for the
  // failure value.
  if (m->vertex_count == kCarve2None - 1) return kCarve2None;
  uint32_t cap3 = m->vertex_capacity;  // capacity counted in vertices
  if (cap3 < m->vertex_count + 1ull) {
    // Grown in vertices: the rule's element is one x, y, z triple.
    void* p = m->positions;
    if (!Carve2_grow(&p, &cap3, m->vertex_count + 1ull, sizeof(double) * 3)) return kCarve2None;
    m->positions = static_cast<double*>(p);
    m->vertex_capacity = cap3;
  }
  double* q = m->positions + 3ull * m->vertex_count;
  q[0] = x;
  q[1] = y;
  q[2] = z;
  return m->vertex_count++;
}

// Appends one face and returns its index, or kCarve2None with the face and corner counts
// unchanged. Each corner takes its entry of `sources`, or `source` when that is null. Both input
// lists are read after the corner arrays may have moved, so they must not point into this mesh's
// own arrays.
uint32_t Carve2Mesh_add_face(Carve2Mesh* m, const uint32_t* vertices, uint32_t n, int32_t source,
                             const int32_t* sources, uint32_t sheet, uint8_t state) {
  // Grows while one face slot is still free: at capacity 256 the step to 512 comes when 255 faces
  // are present. Carve2Mesh_reserve uses the same test for its last face, so the two must change
  // together.
  if (m->face_count + 2ull > m->face_capacity) {
    const uint64_t cap = m->face_capacity ? 2ull * m->face_capacity : kFaceCapacityStart;
    if (cap >= kCarve2None) return kCarve2None;
    const bool first = m->face_offsets == nullptr;
    uint32_t* offsets = static_cast<uint32_t*>(Heap_realloc(m->face_offsets, sizeof(uint32_t) * (cap + 1)));
    if (!offsets) return kCarve2None;
    // Each pointer is stored as soon as its reallocation succeeds, because the old block may be
    // gone. The capacity is raised last, so a failure part way leaves a recorded capacity that all
    // three arrays still cover.
    m->face_offsets = offsets;
    if (first) offsets[0] = 0;
    uint32_t* sheets = static_cast<uint32_t*>(Heap_realloc(m->face_sheets, sizeof(uint32_t) * cap));
    if (!sheets) return kCarve2None;
    m->face_sheets = sheets;
    uint8_t* states = static_cast<uint8_t*>(Heap_realloc(m->face_states, cap));
    if (!states) return kCarve2None;
    m->face_states = states;
    m->face_capacity = static_cast<uint32_t>(cap);
  }
  const uint64_t need = static_cast<uint64_t>(m->corner_count) + n;
  void* cv = m->corner_vertices;
  // Vertices and sources carry separate capacities because the first can grow and the second then
  // fail. Each capacity stays true to its own array.
  if (!Carve2_grow(&cv, &m->corner_vertex_capacity, need, sizeof(uint32_t))) return kCarve2None;
  m->corner_vertices = static_cast<uint32_t*>(cv);
  void* cs = m->corner_sources;
  if (!Carve2_grow(&cs, &m->corner_source_capacity, need, sizeof(int32_t))) return kCarve2None;
  m->corner_sources = static_cast<int32_t*>(cs);
  for (uint32_t i = 0; i < n; ++i) {
    m->corner_vertices[m->corner_count + i] = vertices[i];
    m->corner_sources[m->corner_count + i] = sources ? sources[i] : source;
  }
  const uint32_t f = m->face_count;
  m->face_sheets[f] = sheet;
  m->face_states[f] = state;
  m->corner_count += n;
  // Closes the face and at the same time gives the next face its start, so only the end has to be
  // written here.
  m->face_offsets[f + 1] = m->corner_count;
  m->face_count = f + 1;
  return f;
}

// Makes room so that adding this many faces, with this many corners in total, needs no further
// allocation. Carve2Mesh_remap_vertices relies on it to delete a face only when its replacements
// are sure to fit. With 250 faces and 10 more asked for, 261 exceeds 256 and the capacity becomes
// 512.
int32_t Carve2Mesh_reserve(Carve2Mesh* m, uint32_t faces, uint64_t corners) {
  // Faces grow as Carve2Mesh_add_face grows them: twice, or 256 from zero.
  uint64_t cap = m->face_capacity;
  while (m->face_count + static_cast<uint64_t>(faces) + 1 > cap) cap = cap ? 2 * cap : kFaceCapacityStart;
  if (cap >= kCarve2None) return 0;
  if (cap > m->face_capacity) {
    const bool first = m->face_offsets == nullptr;
    uint32_t* offsets = static_cast<uint32_t*>(Heap_realloc(m->face_offsets, sizeof(uint32_t) * (cap + 1)));
    if (!offsets) return 0;
    m->face_offsets = offsets;
    // Carve2Mesh_add_face will find the offsets non-null after this, so the leading 0 must be
    // written here.
    if (first) offsets[0] = 0;
    uint32_t* sheets = static_cast<uint32_t*>(Heap_realloc(m->face_sheets, sizeof(uint32_t) * cap));
    if (!sheets) return 0;
    m->face_sheets = sheets;
    uint8_t* states = static_cast<uint8_t*>(Heap_realloc(m->face_states, cap));
    if (!states) return 0;
    m->face_states = states;
    m->face_capacity = static_cast<uint32_t>(cap);
  }
  // Summed in 64 bits; Carve2_grow then refuses a total that does not fit in 32.
  const uint64_t need = m->corner_count + corners;
  void* cv = m->corner_vertices;
  if (!Carve2_grow(&cv, &m->corner_vertex_capacity, need, sizeof(uint32_t))) return 0;
  m->corner_vertices = static_cast<uint32_t*>(cv);
  void* cs = m->corner_sources;
  if (!Carve2_grow(&cs, &m->corner_source_capacity, need, sizeof(int32_t))) return 0;
  m->corner_sources = static_cast<int32_t*>(cs);
  return 1;
}

// ---------------------------------------------------------------- key map

uint64_t Carve2KeyMap_capacity_for(uint64_t n) {
  // Checked first so that doubling a huge n cannot wrap around to a small capacity.
  if (n > kCarve2KeyMapMaxSlots) return 0;
  // The result is a power of two at least twice the key count: n = 0 gives 16, and n = 64 wants
  // 144 and gets 256.
  const uint64_t want = 2 * n + 16;
  uint64_t cap = 16;
  while (cap < want) cap *= 2;
  return cap > kCarve2KeyMapMaxSlots ? 0 : cap;
}

// Passing the slot count as if it were a key count makes the table four times as large: 16 slots
// want 48 and become 64. It returns 0 once that would exceed the slot limit.
uint64_t Carve2KeyMap_grown_capacity(uint64_t capacity) { return Carve2KeyMap_capacity_for(capacity); }

namespace {

// The capacity must be a power of two, since the mask of cap - 1 wraps the probes. The map is
// written only when both arrays were made.
int32_t MapAllocate(Carve2KeyMap* map, uint64_t cap) {
  uint64_t* keys = Alloc<uint64_t>(cap);
  uint32_t* values = Alloc<uint32_t>(cap);
  if (!keys || !values) {
    Heap_free(keys);
    Heap_free(values);
    return 0;
  }
  // All bits set is the empty key. The values need no filling, as they are read only beside a key
  // that is present.
  std::memset(keys, 0xFF, sizeof(uint64_t) * cap);
  map->keys = keys;
  map->values = values;
  map->mask = static_cast<uint32_t>(cap - 1);
  map->count = 0;
  return 1;
}

}  // namespace

// Sized so that n keys go in without a rehash. An earlier table is not freed, and on 0 the map is
// left zeroed, which lookups treat as empty.
int32_t Carve2KeyMap_init(Carve2KeyMap* map, uint64_t n) {
  std::memset(map, 0, sizeof(*map));
  const uint64_t cap = Carve2KeyMap_capacity_for(n);
  if (!cap) return 0;
  return MapAllocate(map, cap);
}

void Carve2KeyMap_free(Carve2KeyMap* map) {
  Heap_free(map->keys);
  Heap_free(map->values);
  std::memset(map, 0, sizeof(*map));
}

namespace {

// Slots depend on the table size, so every key is placed afresh. Keys are already distinct, so the
// probe looks only for an empty slot. On 0 the old table is still whole.
int32_t MapRehash(Carve2KeyMap* map, uint64_t cap) {
  const uint64_t capacity = static_cast<uint64_t>(map->mask) + 1;
  Carve2KeyMap grown{};
  if (!MapAllocate(&grown, cap)) return 0;
  for (uint64_t s = 0; s < capacity; ++s) {
    const uint64_t k = map->keys[s];
    if (k == kCarve2EmptyKey) continue;
    uint32_t slot = Carve2KeyMap_slot(&grown, k);
    while (grown.keys[slot] != kCarve2EmptyKey) slot = (slot + 1) & grown.mask;
    grown.keys[slot] = k;
    grown.values[slot] = map->values[s];
    ++grown.count;
  }
  Heap_free(map->keys);
  Heap_free(map->values);
  *map = grown;
  return 1;
}

}  // namespace

// Works out the final capacity before touching the table, so that many expected keys cost one
// rehash at most. 200 more keys in an empty map of 256 slots need 402, so it goes straight to
// 1024.
int32_t Carve2KeyMap_reserve(Carve2KeyMap* map, uint64_t more) {
  if (!map->keys && !Carve2KeyMap_init(map, 64)) return 0;
  uint64_t cap = static_cast<uint64_t>(map->mask) + 1;
  const uint64_t start = cap;
  while (2 * (map->count + more) + 2 > cap) {
    cap = Carve2KeyMap_grown_capacity(cap);
    if (!cap) return 0;
  }
  return cap == start ? 1 : MapRehash(map, cap);
}

// An absent key gives kCarve2None, so a stored value equal to it could not be told from absence.
uint32_t Carve2KeyMap_find(const Carve2KeyMap* map, uint64_t key) {
  if (!map->keys || key == kCarve2EmptyKey) return kCarve2None;
  uint32_t slot = Carve2KeyMap_slot(map, key);
  // Ends because inserts keep at least half the slots empty. Keys are never removed one by one, so
  // the first empty slot proves that the key is absent.
  while (true) {
    const uint64_t k = map->keys[slot];
    if (k == key) return map->values[slot];
    if (k == kCarve2EmptyKey) return kCarve2None;
    slot = (slot + 1) & map->mask;
  }
}

// Replaces the value of a key already present. The empty key cannot be stored, and is passed over
// with success.
int32_t Carve2KeyMap_insert(Carve2KeyMap* map, uint64_t key, uint32_t value) {
  if (key == kCarve2EmptyKey) return 1;
  if (!map->keys) {
    if (!Carve2KeyMap_init(map, 0)) return 0;
  }
  const uint64_t capacity = static_cast<uint64_t>(map->mask) + 1;
  // Keeps the table at most half full: 16 slots take 8 keys and the ninth brings 64 slots. The
  // test comes before the search, so replacing a value can also trigger growth.
  if (2ull * map->count + 2 > capacity) {
    const uint64_t cap = Carve2KeyMap_grown_capacity(capacity);
    if (!cap || !MapRehash(map, cap)) return 0;
  }
  uint32_t slot = Carve2KeyMap_slot(map, key);
  while (map->keys[slot] != kCarve2EmptyKey && map->keys[slot] != key) slot = (slot + 1) & map->mask;
  if (map->keys[slot] == kCarve2EmptyKey) {
    map->keys[slot] = key;
    ++map->count;
  }
  map->values[slot] = value;
  return 1;
}

// Returns the value already stored, unchanged, or kCarve2None after adding the key. `failed` is
// only ever set, never cleared, so the caller must start it at false and check it before taking
// kCarve2None to mean a new key.
uint32_t Carve2KeyMap_find_or_insert(Carve2KeyMap* map, uint64_t key, uint32_t value, bool* failed) {
  if (map->keys && key != kCarve2EmptyKey) {
    uint32_t slot = Carve2KeyMap_slot(map, key);
    while (true) {
      const uint64_t k = map->keys[slot];
      if (k == key) return map->values[slot];
      if (k == kCarve2EmptyKey) break;
      slot = (slot + 1) & map->mask;
    }
    // Absent: the empty slot found is where the key goes unless the table grows.
    if (2ull * map->count + 2 <= static_cast<uint64_t>(map->mask) + 1) {
      map->keys[slot] = key;
      map->values[slot] = value;
      ++map->count;
      return kCarve2None;
    }
  }
  // Reached without a table, with the empty key, or when the table must grow. Growth moves the
  // keys, so the slot found above no longer holds and the insert probes again.
  if (!Carve2KeyMap_insert(map, key, value)) *failed = true;
  return kCarve2None;
}

// Stores the new value and returns the one it replaced. kCarve2None means either a new key or a
// failure, which `failed` tells apart.
uint32_t Carve2KeyMap_exchange(Carve2KeyMap* map, uint64_t key, uint32_t value, bool* failed) {
  if (key == kCarve2EmptyKey) return kCarve2None;
  if (!map->keys && !Carve2KeyMap_init(map, 0)) {
    *failed = true;
    return kCarve2None;
  }
  const uint64_t capacity = static_cast<uint64_t>(map->mask) + 1;
  if (2ull * map->count + 2 > capacity) {
    const uint64_t cap = Carve2KeyMap_grown_capacity(capacity);
    if (!cap || !MapRehash(map, cap)) {
      *failed = true;
      return kCarve2None;
    }
  }
  // Probed only after any rehash, as that changes both the mask and the slots.
  uint32_t slot = Carve2KeyMap_slot(map, key);
  while (true) {
    const uint64_t k = map->keys[slot];
    if (k == key) {
      const uint32_t old = map->values[slot];
      map->values[slot] = value;
      return old;
    }
    if (k == kCarve2EmptyKey) break;
    slot = (slot + 1) & map->mask;
  }
  map->keys[slot] = key;
  map->values[slot] = value;
  ++map->count;
  return kCarve2None;
}

// ---------------------------------------------------------------- edge table

void Carve2EdgeTable_free(Carve2EdgeTable* t) {
  // Also the clean-up after a failed build, which leaves what it had allocated in the table.
  Carve2KeyMap_free(&t->map);
  Heap_free(t->edge_vertices);
  Heap_free(t->edge_faces);
  Heap_free(t->edge_face_counts);
  Heap_free(t->corner_edges);
  Heap_free(t->vertex_face_offsets);
  Heap_free(t->vertex_faces);
  std::memset(t, 0, sizeof(*t));
}

namespace {

// The faces around each vertex, from the per-vertex corner counts already
// in vertex_face_offsets (entry v + 1 for vertex v).
int32_t VertexFaces(Carve2EdgeTable* t, const Carve2Mesh* m) {
  // Turns counts into start positions: counts of 2, 0 and 3 give offsets 0, 2, 2, 5, 5, and the
  // faces of vertex v lie from entry v up to entry v + 1. The loop writes entry vertex_count + 1,
  // hence the two extra entries allocated by the callers.
  uint64_t total = 0;
  for (uint64_t v = 0; v <= m->vertex_count; ++v) {
    total += t->vertex_face_offsets[v + 1];
    t->vertex_face_offsets[v + 1] = static_cast<uint32_t>(total);
  }
  t->vertex_faces = Alloc<uint32_t>(total ? total : 1);
  if (!t->vertex_faces) return 0;
  // Fill with running cursors kept in the next entry, then shift back.
  uint32_t* cursor = Alloc<uint32_t>(m->vertex_count + 1ull);
  if (!cursor) return 0;
  // The cursors advance in this separate copy, so vertex_face_offsets keeps the start positions.
  std::memcpy(cursor, t->vertex_face_offsets, sizeof(uint32_t) * (m->vertex_count + 1ull));
  for (uint32_t f = 0; f < m->face_count; ++f) {
    // Must skip the same faces as the counting did, or the cursors would run into the next
    // vertex's range. Faces are listed in ascending order, and one that visits a vertex twice is
    // listed twice.
    if (!Carve2_face_live(m->face_states[f])) continue;
    for (uint32_t c = m->face_offsets[f]; c < m->face_offsets[f + 1]; ++c) t->vertex_faces[cursor[m->corner_vertices[c]]++] = f;
  }
  Heap_free(cursor);
  return 1;
}

}  // namespace

// Numbers edges in the order the corners of live faces first meet them, the order
// Carve2EdgeTable_renumber restores. The table must own nothing on entry, and after a 0 the caller
// still has to free it.
int32_t Carve2EdgeTable_build(Carve2EdgeTable* t, const Carve2Mesh* m) {
  std::memset(t, 0, sizeof(*t));
  const uint64_t nc = m->corner_count ? m->corner_count : 1;
  // Each corner opens at most one edge, so the corner count bounds all edge arrays and the map
  // does not rehash during the build.
  if (!Carve2KeyMap_init(&t->map, m->corner_count)) return 0;
  t->edge_vertices = Alloc<uint32_t>(2 * nc);
  t->edge_faces = Alloc<int32_t>(2 * nc);
  t->edge_face_counts = static_cast<uint32_t*>(Heap_calloc_array(nc, sizeof(uint32_t)));
  t->corner_edges = Alloc<uint32_t>(nc);
  t->vertex_face_offsets = static_cast<uint32_t*>(Heap_calloc_array(m->vertex_count + 2ull, sizeof(uint32_t)));
  if (!t->edge_vertices || !t->edge_faces || !t->edge_face_counts || !t->corner_edges || !t->vertex_face_offsets)
    return 0;
  for (uint32_t f = 0; f < m->face_count; ++f) {
    const uint32_t begin = m->face_offsets[f], end = m->face_offsets[f + 1];
    if (!Carve2_face_live(m->face_states[f])) {
      // Corners of faces that are not live have no edge, so readers of corner_edges must test for
      // kCarve2None first.
      for (uint32_t c = begin; c < end; ++c) t->corner_edges[c] = kCarve2None;
      continue;
    }
    // The map is far larger than the caches: ask for the slots of the next
    // faces' corners ahead of their lookups.
    constexpr uint32_t kAhead = 64;
    if (begin + kAhead + 1 < m->corner_count) {
      const uint32_t* v = m->corner_vertices + begin + kAhead;
      // The pairs ignore face ends, so at a face's last corner the key joins two faces and may
      // match no edge. That costs only a useless prefetch, while the bound keeps v[1] inside the
      // corner array.
      for (uint32_t c = begin; c < end && c + kAhead + 1 < m->corner_count; ++c, ++v)
        Carve2KeyMap_prefetch(&t->map, Carve2_edge_key(v[0], v[1]));
    }
    for (uint32_t c = begin; c < end; ++c) {
      const uint32_t a = m->corner_vertices[c];
      const uint32_t b = m->corner_vertices[c + 1 < end ? c + 1 : begin];
      const uint64_t key = Carve2_edge_key(a, b);
      bool failed = false;
      // The next free number is offered as the value, so a new key already holds the number that
      // the edge takes just below.
      uint32_t e = Carve2KeyMap_find_or_insert(&t->map, key, t->edge_count, &failed);
      if (failed) return 0;
      if (e == kCarve2None) {
        e = t->edge_count++;
        t->edge_vertices[2 * e] = a < b ? a : b;
        t->edge_vertices[2 * e + 1] = a < b ? b : a;
        t->edge_faces[2 * e] = -1;
        t->edge_faces[2 * e + 1] = -1;
      }
      t->corner_edges[c] = e;
      // Only the first two uses are recorded, while the count keeps rising. A count above 2
      // therefore marks an edge whose further faces are not listed.
      if (t->edge_face_counts[e] < 2) t->edge_faces[2 * e + t->edge_face_counts[e]] = static_cast<int32_t>(f);
      ++t->edge_face_counts[e];
      // Counts the corner for its start vertex, one entry ahead, as VertexFaces expects.
      ++t->vertex_face_offsets[a + 1];
    }
  }
  return VertexFaces(t, m);
}

// Fills only the faces around each vertex. The edge count stays 0 and the key map empty, so edge
// lookups on such a table find nothing.
int32_t Carve2EdgeTable_build_vertex_faces(Carve2EdgeTable* t, const Carve2Mesh* m) {
  std::memset(t, 0, sizeof(*t));
  t->vertex_face_offsets = static_cast<uint32_t*>(Heap_calloc_array(m->vertex_count + 2ull, sizeof(uint32_t)));
  if (!t->vertex_face_offsets) return 0;
  for (uint32_t f = 0; f < m->face_count; ++f) {
    if (!Carve2_face_live(m->face_states[f])) continue;
    for (uint32_t c = m->face_offsets[f]; c < m->face_offsets[f + 1]; ++c) ++t->vertex_face_offsets[m->corner_vertices[c] + 1];
  }
  return VertexFaces(t, m);
}

// Walks the live corners as a build would and gives each edge the next number on first meeting.
// Corner edges 2, 0, 2, 1 become 0, 1, 0, 2. Every edge must still belong to a live face, or it
// would be left without a new number. The faces around vertices hold no edge numbers and stay as
// they are.
int32_t Carve2EdgeTable_renumber(Carve2EdgeTable* t, const Carve2Mesh* m) {
  const uint64_t n = t->edge_count ? t->edge_count : 1;
  HeapScope scope;
  auto* order = scope.alloc_array<uint32_t>(n);
  auto* vertices = scope.alloc_array<uint32_t>(2 * n);
  auto* faces = scope.alloc_array<int32_t>(2 * n);
  auto* counts = scope.alloc_array<uint32_t>(n);
  // Nothing in the table has been written yet; past this point the renumbering cannot fail.
  if (!order || !vertices || !faces || !counts) return 0;
  std::memset(order, 0xFF, sizeof(uint32_t) * n);
  uint32_t next = 0;
  for (uint32_t f = 0; f < m->face_count; ++f) {
    if (!Carve2_face_live(m->face_states[f])) continue;
    for (uint32_t c = m->face_offsets[f]; c < m->face_offsets[f + 1]; ++c) {
      const uint32_t e = t->corner_edges[c];
      if (order[e] == kCarve2None) order[e] = next++;
      t->corner_edges[c] = order[e];
    }
  }
  // Goes through scratch arrays, because moving entries in place could overwrite an edge not yet
  // moved.
  for (uint32_t e = 0; e < t->edge_count; ++e) {
    const uint32_t k = order[e];
    vertices[2 * k] = t->edge_vertices[2 * e];
    vertices[2 * k + 1] = t->edge_vertices[2 * e + 1];
    faces[2 * k] = t->edge_faces[2 * e];
    faces[2 * k + 1] = t->edge_faces[2 * e + 1];
    counts[k] = t->edge_face_counts[e];
  }
  std::memcpy(t->edge_vertices, vertices, sizeof(uint32_t) * 2 * t->edge_count);
  std::memcpy(t->edge_faces, faces, sizeof(int32_t) * 2 * t->edge_count);
  std::memcpy(t->edge_face_counts, counts, sizeof(uint32_t) * t->edge_count);
  const uint64_t slots = static_cast<uint64_t>(t->map.mask) + 1;
  // A key's slot depends on the key alone, so the entries stay where they are and only their
  // values are translated.
  for (uint64_t i = 0; i < slots; ++i)
    if (t->map.keys[i] != kCarve2EmptyKey) t->map.values[i] = order[t->map.values[i]];
  return 1;
}

// Finds the face that runs along the edge in the direction from `from` to `to`, which tells the
// two sides of an edge apart when its faces are turned consistently. Only the two recorded faces
// are searched, and the first match wins.
uint32_t Carve2EdgeTable_face_with(const Carve2EdgeTable* t, const Carve2Mesh* m, uint32_t edge, uint32_t from,
                                   uint32_t to) {
  // Also catches kCarve2None, so an edge number from a failed lookup can be passed in directly.
  if (edge >= t->edge_count) return kCarve2None;
  const uint32_t n = t->edge_face_counts[edge] < 2 ? t->edge_face_counts[edge] : 2;
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t f = t->edge_faces[2 * edge + i];
    if (f < 0) continue;
    const uint32_t begin = m->face_offsets[f], end = m->face_offsets[f + 1];
    for (uint32_t c = begin; c < end; ++c) {
      if (m->corner_vertices[c] == from && m->corner_vertices[c + 1 < end ? c + 1 : begin] == to)
        return static_cast<uint32_t>(f);
    }
  }
  return kCarve2None;
}

// ---------------------------------------------------------------- state

void Carve2State_free(Carve2State* s) {
  Carve2Mesh_free(&s->mesh);
  Carve2EdgeTable_free(&s->edges);
  Carve2KeyMap_free(&s->selected_map);
  Carve2KeyMap_free(&s->split_map);
  Carve2KeyMap_free(&s->crease_map);
  Carve2KeyMap_free(&s->cut_edge_map);
  Carve2KeyMap_free(&s->failed_edge_map);
  Carve2KeyMap_free(&s->node_map);
  // Owned arrays are freed through this list, so a new one added to the state must be entered
  // here; the memset below would otherwise drop its only pointer.
  void* arrays[] = {s->selected_lo,        s->selected_hi,
                    s->selected_weight,    s->selected_offset,
                    s->selected_chain,     s->selected_arc_lo,
                    s->selected_arc_hi,    s->selected_bisector,
                    s->vertex_offset,      s->vertex_degree,
                    s->vertex_node,        s->chains,
                    s->chain_edges,        s->chain_failed,
                    s->cut_record_faces,   s->cut_record_links,
                    s->edge_sheet_border,  s->nodes,
                    s->vertex_source_edge, s->vertex_source_level,
                    s->hard_edges,         s->undisplaced_positions,
                    s->cut_vertex_marks,   s->vertex_first_node,
                    s->node_next};
  for (void* p : arrays) Heap_free(p);
  // Also clears the options pointer, which is not freed here.
  std::memset(s, 0, sizeof(*s));
}

}  // namespace brim
