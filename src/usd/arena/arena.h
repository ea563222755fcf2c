// The bump arena of the USD layer formats: token texts and layer values are
// packed into blocks that grow with what the arena has handed out, and freed
// in one sweep.
#pragma once

#include <cstdint>

namespace brim {

// A bump allocator over a list of blocks, each with a 16-byte header (next
// block, block size). Not locked: one thread uses an arena at a time.
struct BrimUsdArena {
  void* head = nullptr;
  uint8_t* cursor = nullptr;
  uint8_t* end = nullptr;
  uint64_t total = 0;
};

// size bytes aligned to alignment (a power of two) from the arena; null when
// a new block cannot be had, leaving the arena as it was. Blocks are 64 KiB
// while the arena has handed out under 1 MiB, 8 MiB past 64 MiB, else 1 MiB,
// and never below size + alignment + 80.
void* BrimUsdArena_alloc(BrimUsdArena* arena, uint64_t size, uint64_t alignment);
// Frees every block; the arena is empty after.
void BrimUsdArena_free(BrimUsdArena* arena);
// The size of the block at the list head (the newest), 0 without blocks.
uint64_t BrimUsdArena_head_block_size(const BrimUsdArena* arena);

}  // namespace brim
