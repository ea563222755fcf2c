// What the weld's files share: the per-thread scratch slots, the block
// loop, and the union-find over one shared parent array.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "geometry/weld/weld.h"
#include "runtime/parallel/parallel.h"

namespace brim::weld {

// Every large array of a weld has a slot of its own, so a thread's buffers
// are reused from one weld to the next.
enum Slot : uint32_t {
  kSlotMask,
  kSlotSelected,
  kSlotRemap,
  kSlotKeys,
  kSlotKeysTmp,
  kSlotIndex,
  kSlotIndexTmp,
  kSlotXyz,
  kSlotParent,
  kSlotHistogram,
  kSlotBlockCounts,
  kSlotCellKeys,
  kSlotCellStarts,
  kSlotSums,
  kSlotMembers,
  kSlotCrossBlock,
  kSlotOldToNew,
  kSlotReps,
  kSlotCornerFrom,
  kSlotFaceFrom,
  kSlotCount  // 20
};

// The slot's buffer with room for `bytes` (0 counts as 1), keeping its
// contents when it is large enough already; null when the heap refuses.
void* Scratch(Slot slot, uint64_t bytes);
template <class T>
T* Scratch_array(Slot slot, uint64_t count) {
  return static_cast<T*>(Scratch(slot, count * sizeof(T)));
}
// Frees all of the thread's slots when they hold more than 256 MiB together.
void Scratch_trim();

// Passes over points, faces, corners or cells go in blocks of 16,384; the
// block split depends only on the count, so per-block results (and float
// sums taken block by block) are the same at any worker count.
constexpr uint64_t kBlock = 16384;
constexpr uint64_t kSerialBelow = 32768;

inline uint64_t Block_count(uint64_t n) { return (n + kBlock - 1) / kBlock; }

// body(block, lo, hi) for every block; on the pool unless the range is
// short (below `serial_below` elements) or a single block.
template <class Body>
void For_blocks(uint64_t n, Body&& body, uint64_t serial_below = kSerialBelow) {
  const uint64_t blocks = Block_count(n);
  auto run = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t b = lo; b < hi; ++b) body(b, b * kBlock, n - b * kBlock < kBlock ? n : b * kBlock + kBlock);
  };
  if (blocks <= 1 || n < serial_below) {
    run(0, 0, blocks);
    return;
  }
  Parallel_for(0, blocks, 1, run);
}

// Union-find over `parent`, shared by concurrent blocks: a root is linked
// with a compare-and-swap, finds halve paths with plain (relaxed) stores,
// which only ever point an entry at one of its ancestors.
inline uint32_t Load(const uint32_t* p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }

inline uint32_t Find(uint32_t* parent, uint32_t i) {
  for (;;) {
    const uint32_t p = Load(parent + i);
    if (p == i) return i;
    const uint32_t gp = Load(parent + p);
    if (gp != p) __atomic_store_n(parent + i, gp, __ATOMIC_RELAXED);
    i = gp;
  }
}

// Joins the sets of entries a and b; of the two roots, the one whose point
// (point_of, or the entry itself when null) is larger goes under the other,
// so a cluster's root is always its smallest point. True when they were
// apart.
inline bool Union(uint32_t* parent, const uint32_t* point_of, uint32_t a, uint32_t b) {
  for (;;) {
    const uint32_t ra = Find(parent, a);
    const uint32_t rb = Find(parent, b);
    if (ra == rb) return false;
    const uint32_t pa = point_of ? point_of[ra] : ra;
    const uint32_t pb = point_of ? point_of[rb] : rb;
    uint32_t child = pa < pb ? rb : ra;
    const uint32_t root = pa < pb ? ra : rb;
    uint32_t expected = child;
    if (__atomic_compare_exchange_n(parent + child, &expected, root, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
      return true;
    }
    a = ra;
    b = rb;
  }
}

// The weld's closeness test, single precision throughout.
inline bool Within(const float* a, const float* b, float d2) {
  const float dx = a[0] - b[0];
  const float dy = a[1] - b[1];
  const float dz = a[2] - b[2];
  return dx * dx + dy * dy + dz * dz <= d2;
}

inline bool Finite3(float x, float y, float z) {
  // Finite exactly when x - x is 0 (NaN and infinities give NaN).
  return (x - x) == 0.0f && (y - y) == 0.0f && (z - z) == 0.0f;
}

// Entries e in [0, m) with coordinates xyz (3 per entry) and resolved
// parents: every member's offset from its root is summed into the root,
// block by block (members of other blocks afterwards, in order), and each
// root with members gets the mean. Fills *means over these arrays. 0 when
// scratch fails.
[[nodiscard]] int Average(const float* xyz, const uint32_t* parent, const uint32_t* point_of, uint64_t m,
                          WeldMeans* means);

}  // namespace brim::weld
