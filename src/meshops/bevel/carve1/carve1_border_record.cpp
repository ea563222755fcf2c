// The border stage's shared record: its two point-pair tables, the output
// faces the zip appends to, and the snapping's insertion requests.
#include <cstring>

#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_border.h"
#include "runtime/heap/heap.h"

namespace brim {

// The reset leaves null keys, so CarveBorder_table_find on a freed table reports a miss instead of
// reading freed memory.
void CarveBorderTable_free(CarveBorderTable* table) {
  Heap_free(table->keys);
  Heap_free(table->values);
  *table = CarveBorderTable{};
}

// The record owns each array listed here. An array added to CarveBorder has to join this list too,
// because the reset below drops the last pointer to it.
void CarveBorder_free(CarveBorder* b) {
  CarveBorderTable_free(&b->c_edge);
  CarveBorderTable_free(&b->half_edge);
  void* arrays[] = {b->point_flags,  b->stop_segment,     b->stop_kind,        b->stop_site,      b->stop_used,
                    b->stop_region,  b->piece_border,     b->border_pieces,    b->border_region,  b->region_pieces,
                    b->region_offsets, b->region_kind,    b->region_zip,       b->region_face,    b->region_first_loop,
                    b->loop_offsets, b->loop_half_edges,  b->added_points,     b->insertions,     b->region_snap,
                    b->out_corners,  b->out_face_sizes,   b->out_face_sources};
  for (void* p : arrays) Heap_free(p);
  *b = CarveBorder{};
}

int32_t CarveBorder_table_init(CarveBorderTable* table, uint32_t n) {
  *table = CarveBorderTable{};
  // u32 arithmetic, as the tables are sized for u32 counts.
  const uint32_t need = 2 * n + 16;
  // The capacity stays a power of two so that the mask can wrap a probe. It is more than twice n,
  // so n entries leave over half the slots empty and probes stay short. For n = 100, need is 216,
  // the capacity 256 and the mask 255.
  uint32_t capacity = 16;
  while (capacity < need) capacity *= 2;
  uint64_t* keys = static_cast<uint64_t*>(Heap_alloc_array(capacity, sizeof(uint64_t)));
  uint64_t* values = static_cast<uint64_t*>(Heap_alloc_array(capacity, sizeof(uint64_t)));
  if (!keys || !values) {
    Heap_free(keys);
    Heap_free(values);
    return 0;
  }
  // All bytes 0xFF give the key that the probe loops read as an empty slot. The values stay unset,
  // since a value is read only after its key has matched.
  std::memset(keys, 0xFF, sizeof(uint64_t) * capacity);
  table->keys = keys;
  table->values = values;
  table->mask = capacity - 1;
  return 1;
}

// Linear probing without growth: the table must have been sized by CarveBorder_table_init for
// every key it will get, or the loop finds no empty slot. A key already present returns 0 and
// keeps its old value.
int32_t CarveBorder_table_insert(CarveBorderTable* table, uint64_t key, uint64_t value) {
  uint32_t i = CarveBorder_table_slot(table, key);
  while (table->keys[i] != kCarveBorderEmptyKey) {
    if (table->keys[i] == key) return 0;
    i = (i + 1) & table->mask;
  }
  table->keys[i] = key;
  table->values[i] = value;
  return 1;
}

// Follows the same probe path as the insert, so the first empty slot proves the key absent. On a
// miss *value is left as it was.
int32_t CarveBorder_table_find(const CarveBorderTable* table, uint64_t key, uint64_t* value) {
  if (!table->keys) return 0;
  uint32_t i = CarveBorder_table_slot(table, key);
  // The value sits in its own array: fetch it alongside the key.
  if (value) __builtin_prefetch(table->values + i);
  while (table->keys[i] != kCarveBorderEmptyKey) {
    if (table->keys[i] == key) {
      if (value) *value = table->values[i];
      return 1;
    }
    i = (i + 1) & table->mask;
  }
  return 0;
}

// Returns 0 only when a buffer cannot grow. A face that falls below three corners is skipped and
// still returns 1, so callers can't tell from the result whether a face was added.
int32_t CarveBorder_emit_corners(CarveBorder* b, const CarveCorner* corners, uint32_t k, uint32_t source_face) {
  if (k < 3) return 1;
  // Room for every corner first: repeats are dropped while copying, so a
  // face of any size goes straight into the growable output.
  if (!Bevel_grow_buffer(reinterpret_cast<void**>(&b->out_corners), &b->out_corner_capacity,
                         uint64_t{b->out_corner_count} + k, sizeof(CarveCorner))) {
    return 0;
  }
  // Corners are written past the current count, which moves only at the end, so a face rejected
  // below leaves nothing behind.
  CarveCorner* out = b->out_corners + b->out_corner_count;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < k; ++i) {
    // The first corner is compared with the last, as the face is a ring. Points A B C A keep B C
    // A, and A A B C C keep A B C.
    const uint32_t prev = i ? i - 1 : k - 1;
    if (corners[i].point == corners[prev].point) continue;
    out[kept++] = corners[i];
  }
  if (kept < 3) return 1;
  // Both per-face arrays share one capacity field, so each grows through its own copy and the
  // smaller result is stored as the one that holds for both.
  uint32_t sizes_capacity = b->out_face_capacity;
  uint32_t sources_capacity = b->out_face_capacity;
  const uint64_t faces = uint64_t{b->out_face_count} + 1;
  if (!Bevel_grow_buffer(reinterpret_cast<void**>(&b->out_face_sizes), &sizes_capacity, faces, sizeof(uint32_t)) ||
      !Bevel_grow_buffer(reinterpret_cast<void**>(&b->out_face_sources), &sources_capacity, faces,
                         sizeof(uint32_t))) {
    return 0;
  }
  b->out_face_capacity = sizes_capacity < sources_capacity ? sizes_capacity : sources_capacity;
  b->out_face_sizes[b->out_face_count] = kept;
  b->out_face_sources[b->out_face_count] = source_face;
  ++b->out_face_count;
  b->out_corner_count += kept;
  return 1;
}

// Appends one variable-length record: a, b, kind, count, then the points. Three points take 7
// words, and a reader must step by count + 4 to reach the next record. An empty list or a pair of
// equal points adds nothing and counts as success.
int32_t Carve_request_insertion(CarveState* carve, uint32_t a, uint32_t b, uint32_t kind, const uint32_t* points,
                                uint32_t count) {
  if (count == 0 || a == b) return 1;
  // The sum is taken in 64 bits so that it cannot wrap before the buffer is checked against it.
  const uint64_t need = uint64_t{carve->insert_request_words} + count + 4;
  if (!Bevel_grow_buffer(reinterpret_cast<void**>(&carve->insert_requests), &carve->insert_request_capacity, need,
                         sizeof(uint32_t))) {
    return 0;
  }
  uint32_t* w = carve->insert_requests + carve->insert_request_words;
  w[0] = a;
  w[1] = b;
  w[2] = kind;
  w[3] = count;
  std::memcpy(w + 4, points, sizeof(uint32_t) * count);
  carve->insert_request_words += count + 4;
  ++carve->insert_request_count;
  return 1;
}

}  // namespace brim
