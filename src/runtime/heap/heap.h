// The engine heap: a per-thread small-object allocator with 64 KiB pages,
// 36 size classes up to 16 KiB, and large blocks in cached spans.
//
// Everything the engine keeps internally (array storage, mesh buffers,
// scratch) comes from here. Handles returned across the exported interface
// do not: they come from the C runtime and go back through their release
// functions. Never mix the two: memory from this heap goes back through
// Heap_free only.
//
// Built with BRIM_HEAP_SYSTEM=1 (the sanitizer configuration), the same
// functions forward to the C runtime so that memory checkers see every block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brim {

struct ThreadHeap;

// A block of at least `size` bytes, 16-byte aligned, contents undefined.
// Size 0 gives a distinct 16-byte block. Null when memory is exhausted.
void* Heap_alloc(size_t size);

// A zero-filled block of count * size bytes; null on overflow or exhaustion.
void* Heap_calloc(size_t count, size_t size);

// Returns a block from any thread. Null is ignored; a pointer that is not
// from this heap stops the process.
void Heap_free(void* p);

// Null pointer allocates; size 0 frees and returns null; otherwise grows or
// shrinks keeping min(old usable size, size) bytes. On failure returns null
// and the old block stays valid.
void* Heap_realloc(void* p, size_t size);

// Called by a pool worker right before it sleeps / right after it wakes:
// collects frees other threads made, trims now and then, and gives up /
// takes back the heap's owner word.
void Heap_idle();
void Heap_resume();

// The calling thread's heap, attaching (adopting a parked one or creating
// one) on first use; null when no heap can be made.
ThreadHeap* Heap_thread_heap();

}  // namespace brim
