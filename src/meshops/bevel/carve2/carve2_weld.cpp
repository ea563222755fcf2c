// Weld of the strips path's new points: vertices made by the cut, the
// strips or the fills that lie within 0.001 x min_offset of a neighbour
// along an edge are merged into the smaller id. All or nothing: a face
// pinched through a repeated vertex or a half-edge met twice puts the copy
// of the mesh taken before the edit back.
#include <cmath>

#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_weld.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Owns every buffer the weld allocates, so each early return in Carve2_weld_new_points releases
// whatever has been filled so far; members not yet allocated stay at their empty defaults.
struct WeldScratch {
  uint32_t* parent = nullptr;
  uint32_t* vertices = nullptr;
  int32_t* sources = nullptr;
  Carve2Mesh copy{};
  Carve2KeyMap seen{};
  ~WeldScratch() {
    Heap_free(parent);
    Heap_free(vertices);
    Heap_free(sources);
    Carve2Mesh_free(&copy);
    Carve2KeyMap_free(&seen);
  }
};

bool Live(uint8_t state) { return state == kCarve2Kept || state == kCarve2Generated; }

// 1 on success, 0 when the weld must be undone.
int32_t Rebuild(Carve2State* s, WeldScratch* x) {
  Carve2Mesh* m = &s->mesh;
  const uint32_t faces = m->face_count;
  for (uint32_t f = 0; f < faces; ++f)
    if (m->face_states[f] == kCarve2Generated) m->face_states[f] = kCarve2GeneratedHeld;
  // The bound was taken before the loop, so faces that Carve2Mesh_add_face appends here are not
  // visited again.
  for (uint32_t f = 0; f < faces; ++f) {
    const uint8_t state = m->face_states[f];
    if (state != kCarve2Kept && state != kCarve2GeneratedHeld) continue;
    const uint8_t back = state == kCarve2Kept ? kCarve2Kept : kCarve2Generated;
    m->face_states[f] = back;
    const uint32_t b = m->face_offsets[f], e = m->face_offsets[f + 1];
    bool moved = false;
    // One lookup is enough because the caller has already pointed every entry of parent straight
    // at its root.
    for (uint32_t c = b; c < e && !moved; ++c) moved = x->parent[m->corner_vertices[c]] != m->corner_vertices[c];
    if (!moved) continue;
    uint32_t n = 0;
    // Merged neighbours collapse to one corner, which keeps the source of the first in its run.
    // With 9 merged into 5, corners 4 9 5 7 become 4 5 7, while 5 7 8 9 become 5 7 8 5 and lose
    // the last corner to the wrap-around trim below.
    for (uint32_t c = b; c < e; ++c) {
      const uint32_t v = x->parent[m->corner_vertices[c]];
      if (n && x->vertices[n - 1] == v) continue;
      x->vertices[n] = v;
      x->sources[n] = m->corner_sources[c];
      ++n;
    }
    while (n > 1 && x->vertices[n - 1] == x->vertices[0]) --n;
    m->face_states[f] = kCarve2Deleted;
    // Adjacent repeats are gone by now, so a match means the outline touches itself, as in 1 2 1
    // 3.
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t j = i + 1; j < n; ++j)
        if (x->vertices[i] == x->vertices[j]) return 0;
    // A face left with one or two corners stays deleted and gets no replacement.
    if (n < 3) continue;
    if (Carve2Mesh_add_face(m, x->vertices, n, 0, x->sources, kCarve2None, back) == kCarve2None) return 0;
  }
  for (uint32_t f = 0; f < m->face_count; ++f)
    if (m->face_states[f] == kCarve2GeneratedHeld) m->face_states[f] = kCarve2Generated;
  // Every live face is checked, not only the rebuilt ones, so a half-edge repeated among untouched
  // faces also fails the weld.
  if (!Carve2KeyMap_init(&x->seen, m->corner_count ? m->corner_count : 1)) return 0;
  for (uint32_t f = 0; f < m->face_count; ++f) {
    if (!Live(m->face_states[f])) continue;
    const uint32_t b = m->face_offsets[f], e = m->face_offsets[f + 1];
    for (uint32_t c = b; c < e; ++c) {
      bool failed = false;
      const uint64_t key = Carve2_half_edge_key(m->corner_vertices[c], m->corner_vertices[c + 1 == e ? b : c + 1]);
      if (Carve2KeyMap_find_or_insert(&x->seen, key, f, &failed) != kCarve2None || failed) return 0;
    }
  }
  return 1;
}

}  // namespace

// Positions are never changed: the surviving vertex stays where it was.
uint32_t Carve2_weld_new_points(Carve2State* s, uint32_t first_new) {
  Carve2Mesh* m = &s->mesh;
  WeldScratch x;
  x.parent = static_cast<uint32_t*>(Heap_alloc_array(m->vertex_count ? m->vertex_count : 1, sizeof(uint32_t)));
  if (!x.parent) return 0;
  for (uint32_t v = 0; v < m->vertex_count; ++v) x.parent[v] = v;
  const double reach = 0.001 * s->min_offset;
  uint32_t unions = 0, widest = 0;
  for (uint32_t f = 0; f < m->face_count; ++f) {
    if (!Live(m->face_states[f])) continue;
    const uint32_t b = m->face_offsets[f], e = m->face_offsets[f + 1];
    if (e - b > widest) widest = e - b;
    for (uint32_t c = b; c < e; ++c) {
      const uint32_t a = m->corner_vertices[c], q = m->corner_vertices[c + 1 == e ? b : c + 1];
      // Two old vertices are never joined directly, but they can still merge through a new one:
      // short edges 3-10 and 10-4, with only 10 new, put all three on 3.
      if (a < first_new && q < first_new) continue;
      const double* pa = m->positions + 3ull * a;
      const double* pq = m->positions + 3ull * q;
      const double length = std::sqrt((pa[0] - pq[0]) * (pa[0] - pq[0]) + (pa[1] - pq[1]) * (pa[1] - pq[1]) +
                                      (pa[2] - pq[2]) * (pa[2] - pq[2]));
      if (length > reach) continue;  // NaN falls through and welds
      const uint32_t ra = Carve2_find(x.parent, a), rq = Carve2_find(x.parent, q);
      if (ra == rq) continue;
      // Linking the larger root under the smaller makes the lowest id of a cluster its root.
      if (ra < rq)
        x.parent[rq] = ra;
      else
        x.parent[ra] = rq;
      ++unions;
    }
  }
  if (!unions) return 0;
  for (uint32_t v = 0; v < m->vertex_count; ++v) x.parent[v] = Carve2_find(x.parent, v);
  // Merging only shortens a face, so the widest live face bounds both buffers.
  x.vertices = static_cast<uint32_t*>(Heap_alloc_array(widest ? widest : 1, sizeof(uint32_t)));
  x.sources = static_cast<int32_t*>(Heap_alloc_array(widest ? widest : 1, sizeof(int32_t)));
  // The copy must be taken before Rebuild starts editing; a failure here leaves the mesh
  // untouched.
  if (!x.vertices || !x.sources || !Carve2Mesh_copy(&x.copy, m)) return 0;
  if (Rebuild(s, &x)) return unions;
  Carve2Mesh_free(m);
  *m = x.copy;
  // The mesh now owns the copy's arrays; without this reset the destructor of x would free them.
  x.copy = Carve2Mesh{};
  return 0;
}

}  // namespace brim
