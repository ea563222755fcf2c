// The per-thread collector of distinct point indices and the test for a
// list that needs no collecting.
#include <cstring>

#include "meshops/point_xform/point_xform.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {

namespace {

// Kept per thread between calls, so repeated small selections on a big
// mesh neither allocate nor clear a point-sized table.
struct Collector {
  // Entries hold 0 or a generation from an earlier call, and the current generation is never 0, so
  // a fresh entry reads as unseen.
  uint32_t* stamps = nullptr;  // sparse mode: per point, the generation that saw it
  uint64_t stamp_count = 0;
  uint32_t generation = 0;
  uint64_t* bits = nullptr;  // dense mode: one bit per point
  uint64_t bit_words = 0;
  uint32_t* list = nullptr;
  // Entries allocated in list, not entries in use; the caller of MeshOps_unique_add holds the
  // length.
  uint64_t capacity = 0;
  bool dense = false;
  ~Collector() {
    Heap_free(stamps);
    Heap_free(bits);
    Heap_free(list);
  }
};

Collector* This_thread() { return OsThreadObject<Collector>::get(); }

}  // namespace

// Must run on the same thread and with the same point_count as the adds that follow. A return of 0
// means an allocation failed and nothing may be added.
int MeshOps_unique_begin(uint64_t point_count, uint64_t expected) {
  Collector* c = This_thread();
  // Clearing the bits costs point_count / 8 bytes, which pays off only for a large selection. With
  // 1000 points, 125 expected indices take the dense mode and 124 the sparse one.
  c->dense = expected >= (point_count + 7) / 8;
  if (!c->dense) {
    if (c->stamp_count < point_count) {
      uint32_t* grown = static_cast<uint32_t*>(Heap_realloc(c->stamps, point_count * sizeof(uint32_t)));
      if (!grown) return 0;
      // Only the new tail is zeroed; the older stamps stay valid because the generation moves on
      // below.
      std::memset(grown + c->stamp_count, 0, (point_count - c->stamp_count) * sizeof(uint32_t));
      c->stamps = grown;
      c->stamp_count = point_count;
    }
    // Raising the generation forgets the earlier selection without touching the table. When the
    // counter wraps to 0, old stamps could match again, so the table is cleared and counting
    // restarts at 1.
    if (++c->generation == 0) {
      std::memset(c->stamps, 0, c->stamp_count * sizeof(uint32_t));
      c->generation = 1;
    }
  } else {
    const uint64_t words = (point_count + 63) / 64;
    if (c->bit_words < words) {
      uint64_t* grown = static_cast<uint64_t*>(Heap_realloc(c->bits, words * sizeof(uint64_t)));
      if (!grown) return 0;
      c->bits = grown;
      c->bit_words = words;
    }
    if (words) std::memset(c->bits, 0, words * sizeof(uint64_t));
  }
  const uint64_t want = expected < point_count ? expected : point_count;
  return Heap_reserve_doubling(&c->list, &c->capacity, want ? want : 1);
}

// Returns 1 for an out-of-range or repeated index too, leaving the length alone; 0 means only that
// the list could not grow.
int MeshOps_unique_add(uint32_t index, uint64_t point_count, uint64_t* length) {
  if (index >= point_count) return 1;
  Collector* c = This_thread();
  if (c->dense) {
    uint64_t& word = c->bits[index >> 6];
    const uint64_t bit = uint64_t{1} << (index & 63);
    if (word & bit) return 1;
    word |= bit;
  } else {
    if (c->stamps[index] == c->generation) return 1;
    c->stamps[index] = c->generation;
  }
  if (*length >= c->capacity) {
    uint64_t want = c->capacity ? 2 * c->capacity : 64;
    // Distinct indices cannot outnumber the points, so doubling stops there: capacity 100 on a
    // 150-point mesh grows to 150, not 200.
    if (want > point_count) want = point_count;
    if (want < *length + 1) want = *length + 1;
    uint32_t* grown = static_cast<uint32_t*>(Heap_realloc(c->list, want * sizeof(uint32_t)));
    if (!grown) return 0;
    c->list = grown;
    c->capacity = want;
  }
  c->list[(*length)++] = index;
  return 1;
}

// Belongs to the calling thread, and a later begin or add on that thread may move it.
const uint32_t* MeshOps_unique_list() { return This_thread()->list; }

// A 0 does not prove a bad list, only that it needs the collector: an unsorted list of more than
// 64 entries is refused unchecked for repeats.
int MeshOps_indices_valid(const uint32_t* list, uint64_t count, uint64_t point_count) {
  if (!list || count == 0) return 0;
  bool ascending = true;
  for (uint64_t i = 0; i < count; ++i) {
    if (list[i] >= point_count) return 0;
    // Strictly rising neighbours rule out repeats, so {3, 7, 9} passes after one scan, while {7,
    // 3, 9} goes on to the pairwise test.
    if (i > 0 && list[i] <= list[i - 1]) ascending = false;
  }
  if (ascending) return 1;
  if (count > 64) return 0;
  for (uint64_t i = 1; i < count; ++i) {
    for (uint64_t j = 0; j < i; ++j) {
      if (list[i] == list[j]) return 0;
    }
  }
  return 1;
}

}  // namespace brim
