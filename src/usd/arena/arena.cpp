/*
 * Serves requests by advancing a cursor through the newest block, starting another when the
 * aligned request does not fit. Blocks are chained through headers at their own start, which the
 * free sweep follows. The unused tail of an earlier block is not revisited.
 */
#include "runtime/heap/heap.h"
#include "usd/arena/arena.h"

namespace brim {

namespace {

constexpr uint64_t kHeader = 16;
constexpr uint64_t kSmallTotal = 0x100000;
constexpr uint64_t kLargeTotal = 0x4000000;
constexpr uint64_t kSmallBlock = 0x10000;
constexpr uint64_t kMediumBlock = 0x100000;
constexpr uint64_t kLargeBlock = 0x800000;
constexpr uint64_t kMinSlack = 80;

struct BlockHeader {
  void* next;
  uint64_t size;
};
static_assert(sizeof(BlockHeader) == kHeader);

inline uint8_t* align_up(uint8_t* p, uint64_t alignment) {
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + (alignment - 1)) & ~uintptr_t(alignment - 1));
}

}  // namespace

void* BrimUsdArena_alloc(BrimUsdArena* arena, uint64_t size, uint64_t alignment) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  uint8_t* p = arena->cursor ? align_up(arena->cursor, alignment) : nullptr;
  // Aligning can carry p past end, so that test must come before the subtraction, whose negative
  // result would become a huge unsigned size.
  if (!p || p > arena->end || size > uint64_t(arena->end - p)) {
    if (size > UINT64_MAX / 2 || alignment > UINT64_MAX / 4) return nullptr;
    uint64_t block = arena->total < kSmallTotal ? kSmallBlock : arena->total > kLargeTotal ? kLargeBlock : kMediumBlock;
    // The slack covers the header, and alignment the padding: 70000 bytes at alignment 16 take a
    // 70096-byte block instead of 65536.
    if (block < size + alignment + kMinSlack) block = size + alignment + kMinSlack;
    auto* header = static_cast<BlockHeader*>(Heap_alloc(block));
    if (!header) return nullptr;
    header->next = arena->head;
    header->size = block;
    arena->head = header;
    arena->end = reinterpret_cast<uint8_t*>(header) + block;
    p = align_up(reinterpret_cast<uint8_t*>(header) + kHeader, alignment);
  }
  arena->total += size;
  arena->cursor = p + size;
  return p;
}

void BrimUsdArena_free(BrimUsdArena* arena) {
  for (void* block = arena->head; block;) {
    // The link lives inside the block, so it is read before the free.
    void* next = static_cast<BlockHeader*>(block)->next;
    Heap_free(block);
    block = next;
  }
  *arena = BrimUsdArena{};
}

uint64_t BrimUsdArena_head_block_size(const BrimUsdArena* arena) {
  return arena->head ? static_cast<const BlockHeader*>(arena->head)->size : 0;
}

}  // namespace brim
