// The heap's records and internal functions, for the heap's own files and
// its tests; other modules include heap.h.
//
// Memory is handed out in units of kHeapUnit bytes, each page or span
// beginning on a unit boundary with a HeapPage header, so clearing the low
// bits of any block address finds its header. Small requests are served
// from single-unit pages that belong to one ThreadHeap; anything larger
// gets a span of whole units. Spans up to kHeapHugeTotal bytes come out of
// regions shared by all heaps, bigger ones get a reservation each. Every
// heap keeps its free spans in bins.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "runtime/heap/heap.h"

namespace brim {

// ---------------------------------------------------------------- test hook (heap_fail.cpp)

// Threads with an armed failure ahead; the allocation entries of both heap
// variants look here first and count only while it is non-zero.
extern std::atomic<uint32_t> g_heap_fail_armed;
// Counts one allocation of this thread; true for the one that must fail.
bool Heap_fail_take();
inline bool Heap_fail_armed() { return __builtin_expect(g_heap_fail_armed.load(std::memory_order_relaxed) != 0, 0); }
inline bool Heap_fail_now() { return Heap_fail_armed() && Heap_fail_take(); }
// Counts a null answer of an allocation entry for this thread's watch.
void Heap_note_refusal();

}  // namespace brim

#if !BRIM_HEAP_SYSTEM

#include "runtime/os/os.h"

namespace brim {

// ---------------------------------------------------------------- constants

constexpr size_t kHeapUnit = 65536;
constexpr size_t kHeapHeaderBytes = 128;
constexpr size_t kHeapSmallLimit = 16384;
constexpr unsigned kHeapClassCount = 36;
constexpr unsigned kHeapLargeClass = 36;  // class index stamped on large blocks
constexpr size_t kHeapCarveBytes = 8192;  // bytes carved per refill (at least 4 blocks)
constexpr uint64_t kHeapTrimPeriodMs = 100;
constexpr unsigned kHeapTableSize = 1024;
constexpr unsigned kHeapOwnerSpins = 64;
constexpr uint32_t kHeapBatchMost = 62;  // addresses a batch block holds besides itself

constexpr uint32_t kHeapTagSmall = 0x534D4C53;
constexpr uint32_t kHeapTagLarge = 0x534D4C47;
constexpr uint32_t kHeapTagFree = 0x534D4C46;

// Page state of a small page.
constexpr uint8_t kPageNone = 0;
constexpr uint8_t kPageCurrent = 1;
constexpr uint8_t kPagePartial = 2;
constexpr uint8_t kPageFull = 3;

// Span-list state.
constexpr uint8_t kSpanNone = 0;
constexpr uint8_t kSpanRetained = 1;
constexpr uint8_t kSpanDecommitted = 2;
constexpr uint8_t kSpanLive = 3;

// Blocks other threads free come back to their page in batches. A batch is
// one of the freed blocks holding the addresses of up to a few dozen others
// of the same page (HeapBatch), so a foreign free writes into one block per
// batch instead of into every block it frees. The deferred-free word of a
// page holds a chain of batches as the first batch's offset from the page
// (low 32 bits) and the number of blocks in the whole chain (high 32 bits),
// so the owner takes the chain and its count in one exchange and lowers the
// page's used count at once. Offsets are multiples of 16, which leaves the
// low 2 bits for a tag: 1 says the page is parked in its heap's full list
// (and then the chain is empty). A word below 4 holds no blocks.
constexpr uint64_t kDeferredFullTag = 1;
constexpr uint64_t kDeferredTagMask = 3;
constexpr unsigned kDeferredCountShift = 32;
constexpr uint64_t kDeferredOffsetMask = 0xFFFFFFF0u;

constexpr size_t kHeapRegionBytes = size_t{64} << 20;
constexpr uint32_t kHeapRegionUnits = 1024;
constexpr size_t kHeapCommitGranule = 4096;
constexpr size_t kHeapHugeTotal = size_t{2} << 20;  // totals above this get a system span
constexpr uint32_t kHeapRegionMaxUnits = 32;
constexpr unsigned kHeapBinCount = 164;
constexpr unsigned kHeapRegionBinLast = 55;
constexpr unsigned kHeapSystemBinFirst = 56;
constexpr unsigned kHeapBinScan = 8;
constexpr unsigned kHeapHugeBinScan = 16;
constexpr uint64_t kHeapRetentionFloor = uint64_t{256} << 20;
constexpr uint64_t kHeapPeakLifetimeMs = 2000;
constexpr uint32_t kHeapDecommittedKept = 8;
constexpr uint64_t kHeapMaxTotal = (uint64_t{1} << 62) - 1;  // largest size + header

// ---------------------------------------------------------------- records

struct ThreadHeap;
struct HeapRegion;

// The header of every page and span (128 bytes). The first cache line holds
// what the owner writes on its fast paths; the second what frees from other
// threads read and write (owner key, tag, class, deferred word, owner heap)
// beside span fields that stay still while the page serves blocks. So a
// foreign free never touches the line the owner's allocations write, and
// the owner's allocations never touch the line foreign frees write.
struct alignas(64) HeapPage {
  // Line 0: the owner's.
  void* free_list;  // small page: first free block
  HeapPage* next;   // partial list, full list or span bin
  HeapPage* prev;
  uint16_t used;
  uint16_t block_size;  // 0 for a large block
  uint16_t carved;
  uint16_t capacity;
  uint8_t page_state;
  uint8_t system;  // 1: reserved from the system; 0: carved from a region
  uint8_t span_state;
  uint32_t data_offset;
  HeapPage* span_next;  // retained, decommitted or live list
  HeapPage* span_prev;
  void* origin;  // HeapRegion, or the base of the span's own reservation
  // Line 1: shared with foreign frees.
  uint64_t owner_key;              // owning ThreadHeap of a small page; 1 otherwise
  std::atomic<uint64_t> deferred;  // batches freed by other threads: head offset, count, tag
  uint32_t tag;
  uint16_t span_bin;
  uint8_t class_index;
  ThreadHeap* owner_heap;  // whose accounts hold the span
  uint64_t committed;
  uint64_t reserved;
  uint64_t requested;    // large blocks: the size asked for
  uint64_t dirty_limit;  // bytes from the span start that may be non-zero
};
static_assert(sizeof(HeapPage) == kHeapHeaderBytes);
static_assert(offsetof(HeapPage, owner_key) == 64);

// Bookkeeping of a region, kept in its first unit.
struct HeapRegion {
  char* base;
  void* reservation;
  uint64_t size;
  HeapRegion* next;
  uint32_t free_units;
  uint32_t hint;  // no unit below it is free
  uint64_t bitmap[kHeapRegionUnits / 64];  // bit set = unit in use; unit 0 always
};

// A freed block carrying a batch of freed blocks of its page: the link to
// the next batch, how many addresses follow, then the addresses. A 16-byte
// block carries none but itself.
struct HeapBatch {
  HeapBatch* next;
  uint64_t count;
  void* blocks[];
};

// The batch this thread is filling for one page of another heap.
struct HeapOutbox {
  HeapPage* page;  // null: the slot is free
  HeapBatch* batch;
  uint32_t room;  // addresses the batch block can still take
};

struct ThreadHeap {
  HeapPage* current[kHeapClassCount];  // never null: the shared empty page stands in
  HeapPage* partial[kHeapClassCount];
  HeapPage* full;
  uint64_t last_trim_ms;
  // Batches of foreign frees being filled, one per size class.
  uint64_t outbox_bits;  // bit k set = outbox[k] holds a batch
  HeapOutbox outbox[kHeapClassCount];
  // Written by other threads; kept off the owner's lines.
  alignas(64) std::atomic<void*> remote_free;
  std::atomic<uint32_t> owner;

  // Span part, guarded by span_lock (retained_bytes is also read as a hint
  // by other heaps without the lock).
  alignas(64) OsMutex span_lock;
  uint64_t bin_bits[3];
  HeapPage* bins[kHeapBinCount];
  HeapPage* retained_head;  // newest
  HeapPage* retained_tail;  // oldest
  HeapPage* decommitted_head;
  HeapPage* live_head;
  uint32_t decommitted_count;
  std::atomic<uint64_t> retained_bytes;
  uint64_t used_bytes;
  uint64_t peak_used;
  uint64_t peak_time_ms;

  ThreadHeap* next;  // process-wide heap list (heap lock)
  ThreadHeap* prev;
  ThreadHeap* parked_next;
};
constexpr size_t kHeapRecordReserve = 65536;
constexpr size_t kHeapRecordCommit = 4096;
static_assert(sizeof(ThreadHeap) <= kHeapRecordCommit);

// Process-wide state of the heap.
struct HeapGlobals {
  std::atomic<uint32_t> initialised;
  std::atomic<uint32_t> generation;
  OsTlsKey tls_key;
  OsMutex lock;  // heap list, heap table appends, one-time initialisation
  ThreadHeap* list_head;
  std::atomic<uint32_t> table_count;
  std::atomic<ThreadHeap*> table[kHeapTableSize];
  std::atomic<ThreadHeap*> parked;  // heaps whose threads have ended
};

struct HeapThreadSlot {
  ThreadHeap* heap;
  uint32_t generation;
};

extern constinit HeapGlobals g_heap;
// A page whose free list is always empty: the current page of a class that has none.
extern constinit HeapPage g_heap_empty_page;
// The calling thread's heap and the generation it was attached under: read
// on every fast path, so one load each. Linux: an initial-exec thread_local
// (%fs-relative). Windows: two slots of the system's thread-local storage
// (%gs-relative), made by the one-time set-up; before it they read null.
#if defined(_WIN32)
struct HeapFastSlots {
  std::atomic<OsFastSlot> heap{kOsFastSlotNone};
  std::atomic<OsFastSlot> generation{kOsFastSlotNone};
};
extern constinit HeapFastSlots g_heap_fast_slots;
inline ThreadHeap* Heap_slot_heap() {
  return static_cast<ThreadHeap*>(Os_fast_slot_get(g_heap_fast_slots.heap.load(std::memory_order_relaxed)));
}
inline uint32_t Heap_slot_generation() {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(
      Os_fast_slot_get(g_heap_fast_slots.generation.load(std::memory_order_relaxed))));
}
inline void Heap_slot_set(ThreadHeap* heap, uint32_t generation) {
  Os_fast_slot_set(g_heap_fast_slots.heap.load(std::memory_order_relaxed), heap);
  Os_fast_slot_set(g_heap_fast_slots.generation.load(std::memory_order_relaxed),
                   reinterpret_cast<void*>(uintptr_t{generation}));
}
#else
extern constinit thread_local HeapThreadSlot t_heap_slot __attribute__((tls_model("initial-exec")));
inline ThreadHeap* Heap_slot_heap() { return t_heap_slot.heap; }
inline uint32_t Heap_slot_generation() { return t_heap_slot.generation; }
inline void Heap_slot_set(ThreadHeap* heap, uint32_t generation) { t_heap_slot = {heap, generation}; }
#endif

extern const uint16_t kHeapClassSize[kHeapClassCount];

// ---------------------------------------------------------------- helpers

inline unsigned Heap_bit_high(uint64_t v) { return 63u - static_cast<unsigned>(__builtin_clzll(v)); }

inline size_t Heap_round_up(size_t v, size_t a) { return (v + a - 1) & ~(a - 1); }

inline HeapPage* Heap_page_of(const void* p) {
  return reinterpret_cast<HeapPage*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t{kHeapUnit - 1});
}

// Size class of a small request: 16-byte steps to 128, then four per power of two.
inline unsigned Heap_class_index(size_t n) {
  if (n <= 128) return n ? static_cast<unsigned>((n - 1) >> 4) : 0u;
  const size_t m = n - 1;
  const unsigned b = Heap_bit_high(m);
  return 4 * (b - 5) + static_cast<unsigned>((m >> (b - 2)) & 3);
}

// Reading and making deferred-free words.
inline uint32_t Heap_deferred_count(uint64_t word) { return static_cast<uint32_t>(word >> kDeferredCountShift); }
inline void* Heap_deferred_head(HeapPage* page, uint64_t word) {
  const uint64_t offset = word & kDeferredOffsetMask;
  return offset ? reinterpret_cast<char*>(page) + offset : nullptr;
}
inline uint64_t Heap_deferred_word(const HeapPage* page, const void* head, uint64_t count, uint64_t tag) {
  const uint64_t offset = static_cast<uint64_t>(static_cast<const char*>(head) - reinterpret_cast<const char*>(page));
  return (count << kDeferredCountShift) | offset | tag;
}

inline uint16_t Heap_page_capacity(unsigned block_size) {
  return static_cast<uint16_t>((kHeapUnit - kHeapHeaderBytes) / block_size);
}

// ---------------------------------------------------------------- threads (heap_attach.cpp, heap_trim.cpp)

// Reserves and registers a new heap whose owner word is already taken (1).
ThreadHeap* Heap_create();
// Spins until the heap's owner word goes from 0 to 1 under this thread.
void Heap_acquire_owner(ThreadHeap* heap);
// Thread-end callback: full trim, then the heap waits on the parked stack.
void Heap_thread_exit(ThreadHeap* heap);
// Collects remote frees and deferred chains and releases empty pages; `full`
// also releases empty current pages.
void Heap_trim(ThreadHeap* heap, bool full);

// ---------------------------------------------------------------- classes (heap_refill.cpp)

// Refills the class's current page (or finds another) and returns a block.
void* Heap_refill_class(ThreadHeap* heap, unsigned class_index);
// Frees a block whose header names another heap, or from a thread with none.
void Heap_free_remote(ThreadHeap* heap, void* block);
// Moves a page out of the full list, or releases it when empty in the partial list.
void Heap_settle_page(ThreadHeap* heap, HeapPage* page);
// Returns the number of blocks taken from the page's deferred chain.
uint32_t Heap_collect_deferred(HeapPage* page);
void Heap_collect_remote(ThreadHeap* heap);
// Hands a batch of blocks of one small page to the page's owner: onto its
// deferred word, or onto the owner's remote-free stack when the page is
// parked full.
void Heap_publish_batch(HeapPage* page, HeapBatch* batch);

// ---------------------------------------------------------------- outbox (heap_outbox.cpp)

// Adds a block of another heap's page to the calling thread's batch for it.
void Heap_outbox_put(ThreadHeap* heap, HeapPage* page, void* block);
// Hands every batch being filled to its page's owner.
void Heap_outbox_flush(ThreadHeap* heap);
[[noreturn]] void Heap_bad_pointer(const void* p);

inline void Heap_free_local(ThreadHeap* heap, HeapPage* page, void* block) {
  *static_cast<void**>(block) = page->free_list;
  page->free_list = block;
  --page->used;
  const uint8_t state = page->page_state;
  if (state == kPageFull || (state == kPagePartial && page->used == 0)) Heap_settle_page(heap, page);
}

// ---------------------------------------------------------------- large blocks (heap_large.cpp)

// What a large block asks of the span layer.
struct HeapLargePlan {
  size_t total;      // size + header
  size_t commit;     // bytes to commit
  size_t units;      // region units; 0 for a system span
  size_t reserve;    // system span reservation
};
bool Heap_large_plan(size_t size, bool grow, HeapLargePlan* plan);
void* Heap_alloc_large(ThreadHeap* heap, size_t size, bool grow, bool zero);
// Heap_alloc without counting for the failure hook, for an entry that has
// counted its request already.
void* Heap_alloc_uncounted(size_t size);
void Heap_free_large(HeapPage* span);
void* Heap_large_resize(HeapPage* span, size_t size);

// ---------------------------------------------------------------- spans (heap_span.cpp)

HeapPage* Heap_span_acquire(ThreadHeap* heap, size_t units, size_t total, size_t commit, size_t reserve);
void Heap_span_release(ThreadHeap* heap, HeapPage* page);
// Pushes a freed span (an empty page or a live large block) into the heap's
// cache, lowering used bytes by `used_drop`, and returns over-limit spans to
// their regions or the system once the lock is released.
void Heap_span_cache(ThreadHeap* heap, HeapPage* span, uint64_t used_drop);
// Puts a new large block on the heap's live list and counts its size as used.
void Heap_live_add(ThreadHeap* heap, HeapPage* span);
uint64_t Heap_retention_limit(ThreadHeap* heap);
// Raises used bytes and notes the peak; caller holds the span lock.
void Heap_used_grow(ThreadHeap* heap, uint64_t bytes);
unsigned Heap_region_bin(uint64_t committed);
unsigned Heap_system_bin(uint64_t reserved);

// ---------------------------------------------------------------- regions (heap_region.cpp)

void* Heap_region_alloc(size_t units, HeapRegion** region);
void Heap_region_free(HeapRegion* region, void* address, size_t units, size_t decommit_bytes);
// Diagnostics: regions alive and whether an empty one is kept.
void Heap_region_census(uint32_t* regions, uint32_t* spare);

}  // namespace brim

#endif  // !BRIM_HEAP_SYSTEM
