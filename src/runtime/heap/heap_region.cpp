// Regions: shared 64 MiB reservations carved into spans of whole 64 KiB
// units, first fit over a unit bitmap. One empty region is kept as a spare;
// a second one that empties goes back to the system.
#include "runtime/heap/heap.h"

#if !BRIM_HEAP_SYSTEM

#include "runtime/heap/heap_internal.h"

namespace brim {

namespace {

struct RegionList {
  OsMutex lock;
  HeapRegion* head;
  HeapRegion* tail;
  uint32_t spare;  // 0 or 1 (briefly more while regions are being created)
};
constinit RegionList g_regions{};

bool UnitUsed(const HeapRegion* r, uint32_t i) { return (r->bitmap[i >> 6] >> (i & 63)) & 1; }

void MarkUnits(HeapRegion* r, uint32_t start, uint32_t n, bool used) {
  for (uint32_t i = start; i < start + n; ++i) {
    const uint64_t bit = uint64_t{1} << (i & 63);
    if (used)
      r->bitmap[i >> 6] |= bit;
    else
      r->bitmap[i >> 6] &= ~bit;
  }
}

// First run of n clear bits at or after the hint, or kHeapRegionUnits.
uint32_t FindRun(const HeapRegion* r, uint32_t n) {
  uint32_t i = r->hint;
  while (i + n <= kHeapRegionUnits) {
    if ((i & 63) == 0 && r->bitmap[i >> 6] == ~uint64_t{0}) {
      i += 64;
      continue;
    }
    if (UnitUsed(r, i)) {
      ++i;
      continue;
    }
    uint32_t j = i + 1;
    while (j < i + n && !UnitUsed(r, j)) ++j;
    if (j == i + n) return i;
    i = j + 1;
  }
  return kHeapRegionUnits;
}

HeapRegion* NewRegion() {
  void* memory = Os_vm_reserve(kHeapRegionBytes);
  if (!memory) return nullptr;
  if (!Os_vm_commit(memory, kHeapCommitGranule)) {
    Os_vm_release(memory, kHeapRegionBytes);
    return nullptr;
  }
  auto* r = static_cast<HeapRegion*>(memory);
  r->base = static_cast<char*>(memory);
  r->reservation = memory;
  r->size = kHeapRegionBytes;
  r->next = nullptr;
  r->free_units = kHeapRegionUnits - 1;
  r->hint = 1;
  for (uint64_t& word : r->bitmap) word = 0;
  r->bitmap[0] = 1;
  return r;
}

}  // namespace

void* Heap_region_alloc(size_t units, HeapRegion** region) {
  if (units == 0 || units >= kHeapRegionUnits) return nullptr;
  const uint32_t n = static_cast<uint32_t>(units);
  for (;;) {
    OsMutex_lock(&g_regions.lock);
    for (HeapRegion* r = g_regions.head; r; r = r->next) {
      if (r->free_units < n) continue;
      const uint32_t start = FindRun(r, n);
      if (start == kHeapRegionUnits) continue;
      MarkUnits(r, start, n, true);
      if (r->free_units == kHeapRegionUnits - 1 && g_regions.spare > 0) --g_regions.spare;
      r->free_units -= n;
      if (start == r->hint) r->hint = start + n;
      OsMutex_unlock(&g_regions.lock);
      *region = r;
      return r->base + static_cast<size_t>(start) * kHeapUnit;
    }
    OsMutex_unlock(&g_regions.lock);

    // Reserve outside the lock, then search again: another thread may have
    // made room meanwhile, and the new region is there either way.
    HeapRegion* fresh = NewRegion();
    if (!fresh) return nullptr;
    OsMutex_lock(&g_regions.lock);
    if (g_regions.tail)
      g_regions.tail->next = fresh;
    else
      g_regions.head = fresh;
    g_regions.tail = fresh;
    ++g_regions.spare;
    OsMutex_unlock(&g_regions.lock);
  }
}

void Heap_region_free(HeapRegion* region, void* address, size_t units, size_t decommit_bytes) {
  if (decommit_bytes) Os_vm_decommit(address, decommit_bytes);
  const uint32_t start = static_cast<uint32_t>((static_cast<char*>(address) - region->base) / kHeapUnit);
  const uint32_t n = static_cast<uint32_t>(units);
  bool release = false;
  OsMutex_lock(&g_regions.lock);
  MarkUnits(region, start, n, false);
  region->free_units += n;
  if (region->hint > start) region->hint = start;
  if (region->free_units == kHeapRegionUnits - 1) {
    if (g_regions.spare > 0) {
      HeapRegion* prev = nullptr;
      for (HeapRegion* r = g_regions.head; r != region; r = r->next) prev = r;
      if (prev)
        prev->next = region->next;
      else
        g_regions.head = region->next;
      if (g_regions.tail == region) g_regions.tail = prev;
      release = true;
    } else {
      g_regions.spare = 1;
    }
  }
  OsMutex_unlock(&g_regions.lock);
  // Unlinked: no other thread can reach the region any more.
  if (release) Os_vm_release(region->reservation, region->size);
}

void Heap_region_census(uint32_t* regions, uint32_t* spare) {
  OsLockGuard guard(&g_regions.lock);
  uint32_t count = 0;
  for (HeapRegion* r = g_regions.head; r; r = r->next) ++count;
  *regions = count;
  *spare = g_regions.spare;
}

}  // namespace brim

#endif  // !BRIM_HEAP_SYSTEM
