// The weld's per-thread scratch: one buffer per numbered slot, grown on
// demand and kept between welds up to a ceiling.
#include "geometry/weld/weld_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim::weld {

namespace {

constexpr uint64_t kKeepAtMost = uint64_t{256} << 20;

struct WeldScratch {
  void* data[kSlotCount] = {};
  uint64_t capacity[kSlotCount] = {};
  ~WeldScratch() {
    for (void* p : data) Heap_free(p);
  }
};

WeldScratch* Thread_scratch() { return OsThreadObject<WeldScratch>::get(); }

}  // namespace

void* Scratch(Slot slot, uint64_t bytes) {
  WeldScratch* s = Thread_scratch();
  if (bytes == 0) bytes = 1;
  if (s->data[slot] && s->capacity[slot] >= bytes) return s->data[slot];
  Heap_free(s->data[slot]);
  s->data[slot] = Heap_alloc(bytes);
  s->capacity[slot] = s->data[slot] ? bytes : 0;
  return s->data[slot];
}

void Scratch_trim() {
  WeldScratch* s = Thread_scratch();
  uint64_t total = 0;
  for (uint64_t c : s->capacity) total += c;
  if (total <= kKeepAtMost) return;
  for (uint32_t i = 0; i < kSlotCount; ++i) {
    Heap_free(s->data[i]);
    s->data[i] = nullptr;
    s->capacity[i] = 0;
  }
}

}  // namespace brim::weld
