// Each heap's cache of free spans: the bins, the lists of retained and of
// decommitted spans, taking spans from other heaps, and evicting what the
// retention limit no longer allows.
//
// Evicted spans are given back to the system only once the span lock is
// dropped. A system span being decommitted is kept out of the bins until
// that has finished, so nobody can pick it up while its pages go away.
#include "runtime/heap/heap.h"

#if !BRIM_HEAP_SYSTEM

#include <cstring>

#include "runtime/heap/heap_internal.h"

namespace brim {

namespace {

// ------------------------------------------------------------ bins and lists

void BinPush(ThreadHeap* heap, HeapPage* span, unsigned bin) {
  span->span_bin = static_cast<uint16_t>(bin);
  span->prev = nullptr;
  span->next = heap->bins[bin];
  if (span->next) span->next->prev = span;
  heap->bins[bin] = span;
  // A set bit means the bin is not empty. NextBin relies on this, so BinRemove clears the bit when
  // the last span leaves.
  heap->bin_bits[bin >> 6] |= uint64_t{1} << (bin & 63);
}

void BinRemove(ThreadHeap* heap, HeapPage* span) {
  // The bin is the one stored at push time. Recomputing it would go wrong once the committed size
  // of the span had changed.
  const unsigned bin = span->span_bin;
  if (span->prev)
    span->prev->next = span->next;
  else
    heap->bins[bin] = span->next;
  if (span->next) span->next->prev = span->prev;
  span->next = span->prev = nullptr;
  if (!heap->bins[bin]) heap->bin_bits[bin >> 6] &= ~(uint64_t{1} << (bin & 63));
}

// First non-empty bin in [from, to], or kHeapBinCount.
unsigned NextBin(const ThreadHeap* heap, unsigned from, unsigned to) {
  while (from <= to) {
    // Shifting drops the bins below `from`, so the count of trailing zeros is a distance from it:
    // from 70 with only bin 75 set, word 1 is shifted by 6 and gives 70 + 5.
    const uint64_t bits = heap->bin_bits[from >> 6] >> (from & 63);
    if (bits) {
      const unsigned bin = from + static_cast<unsigned>(__builtin_ctzll(bits));
      return bin <= to ? bin : kHeapBinCount;
    }
    // Nothing left in this word, so go to the first bin of the next one: 70 becomes 128.
    from = (from | 63) + 1;
  }
  return kHeapBinCount;
}

// These lists link through span_next and span_prev, while bins use next and prev, so a cached span
// can sit in a bin and in one such list at once.
void SpanListPush(HeapPage** head, HeapPage* span) {
  span->span_prev = nullptr;
  span->span_next = *head;
  if (*head) (*head)->span_prev = span;
  *head = span;
}

void SpanListUnlink(HeapPage** head, HeapPage* span) {
  if (span->span_prev)
    span->span_prev->span_next = span->span_next;
  else
    *head = span->span_next;
  if (span->span_next) span->span_next->span_prev = span->span_prev;
  span->span_next = span->span_prev = nullptr;
}

// The newest span goes to the head, which leaves the oldest at the tail for Evict. The byte total
// is changed only under the span lock, so a plain load and store is enough; it is atomic because
// Borrow reads it without the lock.
void RetainedPush(ThreadHeap* heap, HeapPage* span) {
  SpanListPush(&heap->retained_head, span);
  if (!heap->retained_tail) heap->retained_tail = span;
  span->span_state = kSpanRetained;
  heap->retained_bytes.store(heap->retained_bytes.load(std::memory_order_relaxed) + span->committed,
                             std::memory_order_relaxed);
}

void RetainedUnlink(ThreadHeap* heap, HeapPage* span) {
  // The tail has to move before the unlink, which clears span_prev.
  if (heap->retained_tail == span) heap->retained_tail = span->span_prev;
  SpanListUnlink(&heap->retained_head, span);
  // Subtracts what the push added, so a span's committed size must not change while it is on the
  // retained list.
  const uint64_t bytes = heap->retained_bytes.load(std::memory_order_relaxed);
  heap->retained_bytes.store(bytes > span->committed ? bytes - span->committed : 0, std::memory_order_relaxed);
}

void DecommittedPush(ThreadHeap* heap, HeapPage* span) {
  SpanListPush(&heap->decommitted_head, span);
  span->span_state = kSpanDecommitted;
  ++heap->decommitted_count;
}

void DecommittedUnlink(ThreadHeap* heap, HeapPage* span) {
  SpanListUnlink(&heap->decommitted_head, span);
  --heap->decommitted_count;
}

// Takes a span found by a search out of its bin and list.
void TakeSpan(ThreadHeap* heap, HeapPage* span) {
  BinRemove(heap, span);
  if (span->span_state == kSpanRetained)
    RetainedUnlink(heap, span);
  else if (span->span_state == kSpanDecommitted)
    DecommittedUnlink(heap, span);
  span->span_state = kSpanNone;
}

// ------------------------------------------------------------ searches

// Examines up to `limit` spans of a bin: the first that holds `total` and has
// `commit` committed wins at once; otherwise the smallest that holds `total`
// (more committed breaks ties).
HeapPage* ScanBin(const ThreadHeap* heap, unsigned bin, unsigned limit, size_t total, size_t commit) {
  HeapPage* best = nullptr;
  unsigned seen = 0;
  for (HeapPage* span = heap->bins[bin]; span && seen < limit; span = span->next, ++seen) {
    // A bin covers a range of sizes, and region bins are keyed by committed bytes, so the reserved
    // size has to be checked for each span.
    if (span->reserved < total) continue;
    if (span->committed >= commit) return span;
    if (!best || span->reserved < best->reserved ||
        (span->reserved == best->reserved && span->committed > best->committed))
      best = span;
  }
  return best;
}

// Bins are keyed by committed bytes and there are eight to a doubling, so looking up to eight bins
// above the first reaches spans with about twice the wanted commit. Spans with more than that are
// left for larger requests.
HeapPage* SearchRegionBins(const ThreadHeap* heap, size_t units, size_t total, size_t commit) {
  const unsigned first = Heap_region_bin(commit);
  unsigned last = first + 8 < kHeapRegionBinLast ? first + 8 : kHeapRegionBinLast;
  if (units == 1 && commit == kHeapUnit) last = first;  // a small page
  for (unsigned bin = NextBin(heap, first, last); bin < kHeapBinCount; bin = NextBin(heap, bin + 1, last)) {
    if (HeapPage* span = ScanBin(heap, bin, kHeapBinScan, total, commit)) return span;
    if (bin == last) break;
  }
  return nullptr;
}

HeapPage* SearchSystemBins(const ThreadHeap* heap, size_t total, size_t commit) {
  const unsigned first = Heap_system_bin(total);
  // The bin of `total` can also hold spans smaller than `total`, hence the size check in the scan.
  // Spans in any higher bin are larger, so the next non-empty one is certain to have a fit, and no
  // further bin is tried.
  if (HeapPage* span = ScanBin(heap, first, kHeapHugeBinScan, total, commit)) return span;
  if (first + 1 >= kHeapBinCount) return nullptr;
  const unsigned next = NextBin(heap, first + 1, kHeapBinCount - 1);
  if (next >= kHeapBinCount) return nullptr;
  return ScanBin(heap, next, kHeapBinScan, total, commit);
}

// Caller holds the heap's span lock.
HeapPage* SearchAndTake(ThreadHeap* heap, size_t units, size_t total, size_t commit) {
  // Zero units stands for a system span, here and in Heap_span_acquire.
  HeapPage* span = units ? SearchRegionBins(heap, units, total, commit) : SearchSystemBins(heap, total, commit);
  if (span) TakeSpan(heap, span);
  return span;
}

// Other heaps' caches, once round, never waiting for a busy one.
HeapPage* Borrow(ThreadHeap* heap, size_t units, size_t total, size_t commit) {
  const uint32_t n = g_heap.table_count.load(std::memory_order_acquire);
  if (n == 0) return nullptr;
  // The starting slot depends on the heap's address, so that different heaps tend not to search
  // the table in the same order.
  const uint32_t start = static_cast<uint32_t>((reinterpret_cast<uintptr_t>(heap) / 4096) % n);
  for (uint32_t i = 0; i < n; ++i) {
    ThreadHeap* other = g_heap.table[(start + i) % n].load(std::memory_order_acquire);
    if (!other || other == heap) continue;
    // An unlocked hint: a stale value costs a fruitless search or a skipped heap, nothing more.
    // Decommitted spans do not count towards it.
    if (other->retained_bytes.load(std::memory_order_relaxed) < commit) continue;
    if (!OsMutex_try_lock(&other->span_lock)) continue;
    HeapPage* span = SearchAndTake(other, units, total, commit);
    OsMutex_unlock(&other->span_lock);
    if (span) return span;
  }
  return nullptr;
}

// ------------------------------------------------------------ giving back

void GiveBack(HeapPage* span) {
  // The span's header lies inside the memory being given back, so the span must not be touched
  // after this call.
  if (span->system)
    Os_vm_release(span->origin, span->reserved);
  else
    Heap_region_free(static_cast<HeapRegion*>(span->origin), span, span->reserved / kHeapUnit, span->committed);
}

// Spans evicted under the lock, handled once it is released.
struct Evicted {
  HeapPage* give_back = nullptr;  // linked through span_next
  HeapPage* decommit = nullptr;
};

// Reuses the list links, so the span must already be off the retained or decommitted list.
void QueuePush(HeapPage** queue, HeapPage* span) {
  span->span_next = *queue;
  span->span_prev = nullptr;
  *queue = span;
}

// Caller holds the lock. Decommitted system spans beyond the kept count
// leave, oldest first.
void TrimDecommitted(ThreadHeap* heap, Evicted* out) {
  while (heap->decommitted_count > kHeapDecommittedKept) {
    // Pushes go to the head and no tail is kept, so the oldest span is found by walking to the
    // end.
    HeapPage* oldest = heap->decommitted_head;
    while (oldest->span_next) oldest = oldest->span_next;
    BinRemove(heap, oldest);
    DecommittedUnlink(heap, oldest);
    oldest->span_state = kSpanNone;
    QueuePush(&out->give_back, oldest);
  }
}

// Caller holds the lock.
void Evict(ThreadHeap* heap, Evicted* out) {
  // Goes from the oldest span until the retained bytes fit the limit; a span just inserted can be
  // evicted too if it is the last one left. Region spans are queued to go back whole, system spans
  // to keep their reservation but lose most of their commit.
  const uint64_t limit = Heap_retention_limit(heap);
  while (heap->retained_tail && heap->retained_bytes.load(std::memory_order_relaxed) > limit) {
    HeapPage* span = heap->retained_tail;
    RetainedUnlink(heap, span);
    BinRemove(heap, span);
    span->span_state = kSpanNone;
    QueuePush(span->system ? &out->decommit : &out->give_back, span);
  }
}

// Without the lock: system calls for evicted spans. Decommitted system spans
// then return to the bins under the lock.
void CarryOut(ThreadHeap* heap, Evicted* evicted) {
  // A second round may be needed: putting the decommitted spans back can exceed the kept count,
  // and TrimDecommitted then fills give_back again. That round has nothing to decommit, so the
  // loop ends there.
  while (evicted->decommit || evicted->give_back) {
    for (HeapPage* span = evicted->give_back; span;) {
      HeapPage* next = span->span_next;
      GiveBack(span);
      span = next;
    }
    evicted->give_back = nullptr;
    HeapPage* decommit = evicted->decommit;
    if (!decommit) break;
    evicted->decommit = nullptr;
    for (HeapPage* span = decommit; span; span = span->span_next) {
      // The first granule stays committed because it holds the span's header, which the bins and
      // lists still use.
      if (span->committed > kHeapCommitGranule)
        Os_vm_decommit(reinterpret_cast<char*>(span) + kHeapCommitGranule, span->committed - kHeapCommitGranule);
      span->committed = kHeapCommitGranule;
      if (span->dirty_limit > kHeapCommitGranule) span->dirty_limit = kHeapCommitGranule;
    }
    OsMutex_lock(&heap->span_lock);
    for (HeapPage* span = decommit; span;) {
      // Read first, since DecommittedPush overwrites span_next.
      HeapPage* next = span->span_next;
      BinPush(heap, span, Heap_system_bin(span->reserved));
      DecommittedPush(heap, span);
      span = next;
    }
    TrimDecommitted(heap, evicted);
    OsMutex_unlock(&heap->span_lock);
  }
}

// Caller holds the lock.
void Insert(ThreadHeap* heap, HeapPage* span) {
  span->tag = kHeapTagFree;
  // No heap lives at address 1, so the owner test in Heap_free_remote cannot match a cached span.
  span->owner_key = 1;
  span->page_state = kPageNone;
  span->owner_heap = heap;
  span->requested = 0;
  // The previous user may have written anywhere in the committed part, so all of it counts as
  // dirty; a new span starts with only its header dirty.
  span->dirty_limit = span->committed;
  if (span->system) {
    BinPush(heap, span, Heap_system_bin(span->reserved));
    // With no more than the first granule committed there is nothing worth evicting, so the span
    // skips the retained list and its byte total.
    if (span->committed <= kHeapCommitGranule) {
      DecommittedPush(heap, span);
      return;
    }
  } else {
    BinPush(heap, span, Heap_region_bin(span->committed));
  }
  RetainedPush(heap, span);
}

// A span from the bins gets its commit brought to what the request needs.
HeapPage* AdjustCommit(HeapPage* span, size_t commit) {
  // The span is in no bin or list by now, so its commit can change without the lock.
  const uint64_t want = commit < span->reserved ? commit : span->reserved;
  if (want > span->committed) {
    if (!Os_vm_commit(reinterpret_cast<char*>(span) + span->committed, want - span->committed)) {
      // Already out of the cache, the span would be lost if it were not given back here.
      GiveBack(span);
      return nullptr;
    }
    span->committed = want;
    return span;
  }
  const uint64_t extra = span->committed - want;
  // A region span wanting 1 MiB keeps 1.25 MiB, as the extra is not above a quarter, but is cut
  // back from 1.5 MiB. For any span, 40 MiB committed for a wanted 10 MiB is cut as well: 30 MiB
  // extra exceeds both 16 MiB and twice the want.
  const bool region_waste = !span->system && extra > want / 4 && extra >= (uint64_t{256} << 10);
  const bool huge_waste = extra > (uint64_t{16} << 20) && extra > 2 * want;
  if (region_waste || huge_waste) {
    Os_vm_decommit(reinterpret_cast<char*>(span) + want, extra);
    span->committed = want;
    if (span->dirty_limit > want) span->dirty_limit = want;
  }
  return span;
}

HeapPage* FreshRegionSpan(size_t units, size_t commit) {
  HeapRegion* region = nullptr;
  void* address = Heap_region_alloc(units, &region);
  if (!address) return nullptr;
  if (!Os_vm_commit(address, commit)) {
    // Nothing was committed, so there are zero bytes to decommit; only the units are returned.
    Heap_region_free(region, address, units, 0);
    return nullptr;
  }
  auto* span = static_cast<HeapPage*>(address);
  // The header lives in the span itself and can be cleared only after the commit.
  std::memset(static_cast<void*>(span), 0, sizeof(HeapPage));
  span->origin = region;
  span->reserved = units * kHeapUnit;
  span->committed = commit;
  span->dirty_limit = kHeapHeaderBytes;
  return span;
}

HeapPage* FreshSystemSpan(size_t commit, size_t reserve) {
  // The reservation is never below the commit and is rounded to whole units: a commit of 3 MiB
  // plus one byte with no larger reserve takes 3 MiB + 64 KiB.
  const size_t reserved = Heap_round_up(reserve > commit ? reserve : commit, kHeapUnit);
  void* base = Os_vm_reserve(reserved);
  if (!base) return nullptr;
  const size_t committed = Heap_round_up(commit, kHeapCommitGranule);
  if (!Os_vm_commit(base, committed)) {
    Os_vm_release(base, reserved);
    return nullptr;
  }
  auto* span = static_cast<HeapPage*>(base);
  std::memset(static_cast<void*>(span), 0, sizeof(HeapPage));
  span->system = 1;
  span->dirty_limit = kHeapHeaderBytes;
  span->reserved = reserved;
  span->committed = committed;
  span->origin = base;
  return span;
}

}  // namespace

// ------------------------------------------------------------ bins

unsigned Heap_region_bin(uint64_t committed) {
  if (committed <= 16384) return 0;
  if (committed > kHeapHugeTotal) return kHeapRegionBinLast;
  // Subtracting one puts an exact power of two at the top of its range: 65536 gives m = 65535, b =
  // 15 and bin 8 * 1 + 7 = 15, while 65537 goes to bin 16.
  const uint64_t m = committed - 1;
  const unsigned b = Heap_bit_high(m);
  return 8 * (b - 14) + static_cast<unsigned>((m >> (b - 3)) & 7);
}

// Four bins to a doubling, rounded down: 3 MiB has b = 21 and the next two bits 10, so bin 4 * 14
// + 2 = 58. Sizes under 2 MiB share the first system bin.
unsigned Heap_system_bin(uint64_t reserved) {
  const unsigned b = reserved ? Heap_bit_high(reserved) : 0;
  if (b < 21) return kHeapSystemBinFirst;
  if (b >= 48) return kHeapBinCount - 1;
  return 4 * (b - 7) + static_cast<unsigned>((reserved >> (b - 2)) & 3);
}

// ------------------------------------------------------------ accounting

uint64_t Heap_retention_limit(ThreadHeap* heap) {
  const uint64_t now = Os_tick_ms();
  if (now == 0 || now - heap->peak_time_ms > kHeapPeakLifetimeMs) {
    heap->peak_used = heap->used_bytes;
    heap->peak_time_ms = now;
  }
  const uint64_t limit = heap->peak_used + heap->peak_used / 8;
  return limit <= kHeapRetentionFloor ? kHeapRetentionFloor : limit;
}

void Heap_used_grow(ThreadHeap* heap, uint64_t bytes) {
  heap->used_bytes += bytes;
  const uint64_t used = heap->used_bytes;
  if (used > heap->peak_used) {
    heap->peak_used = used;
    heap->peak_time_ms = Os_tick_ms();
  } else if (used >= heap->peak_used - heap->peak_used / 4) {
    heap->peak_time_ms = Os_tick_ms();
  }
}

// ------------------------------------------------------------ acquire and release

HeapPage* Heap_span_acquire(ThreadHeap* heap, size_t units, size_t total, size_t commit, size_t reserve) {
  OsMutex_lock(&heap->span_lock);
  HeapPage* span = SearchAndTake(heap, units, total, commit);
  OsMutex_unlock(&heap->span_lock);
  if (!span) span = Borrow(heap, units, total, commit);
  if (span) return AdjustCommit(span, commit);
  return units ? FreshRegionSpan(units, commit) : FreshSystemSpan(commit, reserve);
}

void Heap_span_cache(ThreadHeap* heap, HeapPage* span, uint64_t used_drop) {
  Evicted evicted;
  OsMutex_lock(&heap->span_lock);
  heap->used_bytes = heap->used_bytes > used_drop ? heap->used_bytes - used_drop : 0;
  // Must come before Insert, which reuses the same links and overwrites the state.
  if (span->span_state == kSpanLive) SpanListUnlink(&heap->live_head, span);
  Insert(heap, span);
  Evict(heap, &evicted);
  OsMutex_unlock(&heap->span_lock);
  CarryOut(heap, &evicted);
}

// `requested` must be set before the call, since it is what the heap's use grows by.
void Heap_live_add(ThreadHeap* heap, HeapPage* span) {
  OsMutex_lock(&heap->span_lock);
  SpanListPush(&heap->live_head, span);
  span->span_state = kSpanLive;
  Heap_used_grow(heap, span->requested);
  OsMutex_unlock(&heap->span_lock);
}

// The page must already be off its class list or current slot, because the bins reuse next and
// prev. The drop of one unit matches what NewPage added.
void Heap_span_release(ThreadHeap* heap, HeapPage* page) {
  page->free_list = nullptr;
  page->deferred.store(0, std::memory_order_relaxed);
  page->used = 0;
  Heap_span_cache(heap, page, kHeapUnit);
}

}  // namespace brim

#endif  // !BRIM_HEAP_SYSTEM
