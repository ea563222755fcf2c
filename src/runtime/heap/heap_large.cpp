// Large blocks: requests above 16 KiB, each the sole tenant of a span.
#include "runtime/heap/heap.h"

#if !BRIM_HEAP_SYSTEM

#include <cstring>

#include "runtime/heap/heap_internal.h"

namespace brim {

// Works out sizes only and touches no memory. Commit is what gets backed at once; units or reserve
// may be larger, leaving address room for Heap_large_resize to grow in place.
bool Heap_large_plan(size_t size, bool grow, HeapLargePlan* plan) {
  // Subtracting on the constant side keeps size + header from wrapping, and the 2^62 bound lets 2
  // * total fit below.
  if (size > kHeapMaxTotal - kHeapHeaderBytes) return false;
  const size_t total = size + kHeapHeaderBytes;
  size_t commit;
  if (total > kHeapHugeTotal) {
    commit = Heap_round_up(total, kHeapCommitGranule);
  } else {
    // Round to an eighth of the size's power of two so that blocks of
    // similar sizes share cached spans.
    const unsigned b = size > 1 ? Heap_bit_high(size - 1) : 0;
    const size_t step = b >= 3 ? size_t{1} << (b - 3) : 1;
    // For size 100000, b is 16 and step 8192, giving 106496; the header and page rounding make it
    // 110592.
    commit = Heap_round_up(Heap_round_up(size, step) + kHeapHeaderBytes, kHeapCommitGranule);
    // Rounding can pass 2 MiB though total does not; the cap still covers total and keeps needed
    // within 32 units.
    if (commit > kHeapHugeTotal) commit = kHeapHugeTotal;
  }
  const size_t wish = grow ? 2 * total : (total >= (size_t{256} << 10) ? total + total / 8 : total);
  plan->total = total;
  plan->commit = commit;
  if (total > kHeapHugeTotal) {
    size_t reserve = Heap_round_up(wish, kHeapUnit);
    if (grow && reserve < (size_t{16} << 20)) reserve = size_t{16} << 20;
    plan->units = 0;
    plan->reserve = reserve;
  } else {
    size_t units = (wish + kHeapUnit - 1) / kHeapUnit;
    if (units > kHeapRegionMaxUnits) units = kHeapRegionMaxUnits;
    const size_t needed = (commit + kHeapUnit - 1) / kHeapUnit;
    // Rounding can cross a unit boundary: size 130900 wishes for 2 units but commits 135168 bytes,
    // which need 3.
    plan->units = units > needed ? units : needed;
    plan->reserve = 0;
  }
  return true;
}

void* Heap_alloc_large(ThreadHeap* heap, size_t size, bool grow, bool zero) {
  HeapLargePlan plan;
  if (!Heap_large_plan(size, grow, &plan)) return nullptr;
  HeapPage* span = Heap_span_acquire(heap, plan.units, plan.total, plan.commit, plan.reserve);
  if (!span) return nullptr;
  span->free_list = nullptr;
  span->owner_key = 1;
  span->deferred.store(0, std::memory_order_relaxed);
  span->next = span->prev = nullptr;
  span->tag = kHeapTagLarge;
  span->used = 0;
  span->block_size = 0;
  span->carved = 0;
  span->capacity = 0;
  span->class_index = kHeapLargeClass;
  span->page_state = kPageNone;
  span->data_offset = kHeapHeaderBytes;
  span->requested = size;
  span->owner_heap = heap;
  // Read before the next line overwrites it: the zeroing below needs the previous use's limit,
  // while the new tenant may dirty everything committed.
  const uint64_t old_dirty = span->dirty_limit;
  span->dirty_limit = span->committed;
  Heap_live_add(heap, span);
  char* block = reinterpret_cast<char*>(span) + kHeapHeaderBytes;
  // Beyond the old dirty limit the span is fresh from the system and zero.
  if (zero && old_dirty > kHeapHeaderBytes) {
    const uint64_t dirty = old_dirty - kHeapHeaderBytes;
    std::memset(block, 0, dirty < size ? dirty : size);
  }
  return block;
}

// Drops the requested size, the amount Heap_live_add counted and resizes have kept current, from
// the owning heap's accounts, whichever thread frees.
void Heap_free_large(HeapPage* span) { Heap_span_cache(span->owner_heap, span, span->requested); }

// Never moves the block: null leaves it valid at its old size, and Resize then falls back to
// copying.
void* Heap_large_resize(HeapPage* span, size_t size) {
  if (size > kHeapMaxTotal - kHeapHeaderBytes || size + kHeapHeaderBytes > span->reserved) return nullptr;
  const uint64_t want = Heap_round_up(size + kHeapHeaderBytes, kHeapCommitGranule);
  char* base = reinterpret_cast<char*>(span);
  if (want > span->committed) {
    if (!Os_vm_commit(base + span->committed, want - span->committed)) return nullptr;
    // Shrinking decommits only when more than a unit is spare, so small size swings cause no
    // system calls.
    span->committed = want;
  } else if (span->committed > want + kHeapUnit) {
    Os_vm_decommit(base + want, span->committed - want);
    span->committed = want;
  }
  span->dirty_limit = span->committed;
  ThreadHeap* heap = span->owner_heap;
  // The span may belong to another thread's heap, so its accounts change under that heap's lock.
  OsMutex_lock(&heap->span_lock);
  const uint64_t old = span->requested;
  if (size >= old)
    Heap_used_grow(heap, size - old);
  else
    heap->used_bytes = heap->used_bytes > old - size ? heap->used_bytes - (old - size) : 0;
  span->requested = size;
  OsMutex_unlock(&heap->span_lock);
  return base + kHeapHeaderBytes;
}

}  // namespace brim

#endif  // !BRIM_HEAP_SYSTEM
