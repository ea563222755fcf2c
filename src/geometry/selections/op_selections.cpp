// OpSelectionList operations: entries in and out, copies, result counts,
// and the per-thread current list.
#include <cstring>

#include "geometry/selections/op_selections.h"
#include "geometry/shells/geometry_shells.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Per-thread current list; borrowed, its owner is whoever installed it.
constinit thread_local OpSelectionList* t_current = nullptr;

// Stores text cut at a character boundary into a zeroed field of `size`
// bytes (room for size - 1 bytes and the terminator).
void Store_text(char* field, uint64_t size, const char* text) {
  const uint64_t n = OpSelections_cut_utf8(text, size - 1);
  std::memcpy(field, text, n);
  field[n] = '\0';
}

void Free_entry(OpSelection* e) {
  PodArray_free(AsPod(&e->indices));
  PodArray_free(AsPod(&e->values));
  VectorArray_free(&e->positions);
}

// Room for n entries; the buffer doubles from 4.
int Reserve(OpSelectionList* list, uint64_t n) { return Heap_reserve_doubling(&list->items, &list->capacity, n, 4); }

int Copy_entry(const OpSelection* src, OpSelection* dst) {
  std::memset(static_cast<void*>(dst), 0, sizeof(OpSelection));
  std::memcpy(dst->key, src->key, sizeof(dst->key));
  std::memcpy(dst->label, src->label, sizeof(dst->label));
  dst->domain = src->domain;
  if (PodArray_copy(AsPod(&src->indices), AsPod(&dst->indices)) &&
      PodArray_copy(AsPod(&src->values), AsPod(&dst->values)) && VectorArray_copy(&src->positions, &dst->positions))
    return 1;
  Free_entry(dst);
  return 0;
}

}  // namespace

uint64_t OpSelections_cut_utf8(const char* text, uint64_t max_bytes) {
  if (!text) return 0;
  uint64_t n = 0;
  while (n <= max_bytes && text[n] != '\0') ++n;
  if (n <= max_bytes) return n;
  // Longer than allowed: step back off continuation bytes so the cut falls
  // before the character they belong to.
  uint64_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

int OpSelections_add(OpSelectionList* list, const char* key, const char* label, int32_t domain, IntArray* indices) {
  if (!list || !key) return 0;
  if (!Reserve(list, list->count + 1)) return 0;
  OpSelection* e = &list->items[list->count];
  std::memset(static_cast<void*>(e), 0, sizeof(OpSelection));
  Store_text(e->key, sizeof(e->key), key);
  Store_text(e->label, sizeof(e->label), label ? label : key);
  e->domain = domain;
  if (indices) {
    e->indices = *indices;
    PodArray_init(AsPod(indices));
  }
  ++list->count;
  return 1;
}

void OpSelections_clear(OpSelectionList* list) {
  if (!list) return;
  for (uint64_t i = 0; i < list->count; ++i) Free_entry(&list->items[i]);
  list->count = 0;
  list->face_count = list->edge_count = list->point_count = list->shell_count = 0;
}

void OpSelections_free(OpSelectionList* list) {
  if (!list) return;
  OpSelections_clear(list);
  Heap_free(list->items);
  std::memset(static_cast<void*>(list), 0, sizeof(OpSelectionList));
}

int OpSelections_copy(OpSelectionList* dst, const OpSelectionList* src) {
  if (!dst) return 0;
  if (src == dst) return 1;
  OpSelections_clear(dst);
  if (!src) return 1;
  if (!Reserve(dst, src->count)) return 0;
  dst->face_count = src->face_count;
  dst->edge_count = src->edge_count;
  dst->point_count = src->point_count;
  dst->shell_count = src->shell_count;
  for (uint64_t i = 0; i < src->count; ++i) {
    if (!Copy_entry(&src->items[i], &dst->items[i])) {
      OpSelections_clear(dst);
      return 0;
    }
    ++dst->count;
  }
  return 1;
}

OpSelectionList* OpSelections_current(OpSelectionList* list) { return list ? list : t_current; }

void OpSelections_set_current(OpSelectionList* list) {
  OpSelections_clear(list);
  t_current = list;
}

void OpSelections_reset_current() { t_current = nullptr; }

void OpSelections_set_counts(OpSelectionList* list, Geometry* g) {
  if (!list) return;
  list->face_count = list->edge_count = list->point_count = list->shell_count = 0;
  if (!g) return;
  list->face_count = static_cast<uint32_t>(Geometry_face_count(g));
  const EdgeTopology* t = Geometry_edge_topology(g);
  list->edge_count = t ? t->edge_count : 0;
  list->point_count = static_cast<uint32_t>(Geometry_point_count(g));
  bool shells = false;
  for (uint64_t i = 0; i < list->count && !shells; ++i) shells = list->items[i].domain == kOpSelectionShells;
  if (!shells) return;
  // The cached shells when they can be had, else shells computed afresh.
  IndexLists lists = Geometry_shell_faces(g);
  list->shell_count = static_cast<uint32_t>(lists.count);
  IndexLists_free(&lists);
}

}  // namespace brim
