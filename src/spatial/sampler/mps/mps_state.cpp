// The state's life cycle, its growable buffers and the per-thread
// workspaces.
#include <cstring>
#include <new>

#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "spatial/sampler/mps/mps_internal.h"

namespace brim {

// Keeps one state alive across runs and supplies the buffers and per-thread workspaces it works
// on. A state starts as zeroed memory, and that is what the rest relies on: null pointers with
// zero capacities mean nothing is allocated yet. Releasing the buffers returns the state to that
// form, while freeing it also gives up the state itself.
MpsState* Mps_create() { return static_cast<MpsState*>(Heap_calloc(1, sizeof(MpsState))); }

void Mps_workspace_release(MpsWorkspace* ws) {
  Heap_free(ws->triangles);
  Heap_free(ws->candidates);
  Heap_free(ws->accepted);
  for (uint64_t i = 0; i < ws->chunk_count; ++i) Heap_free(ws->chunks[i].records);
  Heap_free(ws->chunks);
  Heap_free(ws->scratch);
}

void Mps_release_buffers(MpsState* s) {
  if (!s) return;
  Heap_free(s->pair_offsets);
  Heap_free(s->keys);
  Heap_free(s->keys_second);
  Heap_free(s->pair_triangles);
  Heap_free(s->pair_triangles_second);
  Heap_free(s->blocks);
  Heap_free(s->hash_keys);
  Heap_free(s->hash_values);
  Heap_free(s->neighbors);
  Heap_free(s->phase_order);
  if (s->workspaces) {
    for (MpsWorkspace& ws : *s->workspaces) Mps_workspace_release(&ws);
    // The slots were built by placement new in heap memory, so the destructor is called by hand
    // before the free. The workspaces' own buffers must go first, while the slots can still be
    // walked.
    s->workspaces->~ParallelSlots();
    Heap_free(s->workspaces);
  }
  Heap_free(s->sample_offsets);
  Heap_free(s->hilbert);
  std::memset(s, 0, sizeof(*s));
}

void Mps_free(MpsState* s) {
  if (!s) return;
  Mps_release_buffers(s);
  Heap_free(s);
}

const MpsStats* Mps_stats(const MpsState* s) { return s ? &s->stats : nullptr; }

int Mps_grow(void** buffer, uint64_t* capacity, uint64_t n, size_t size) {
  if (*buffer && n <= *capacity) return 1;
  // The capacity grows by half from 64 (a test pins the sequence); the
  // allocation and its overflow checks are the heap's doubling helper, asked
  // for exactly that capacity.
  uint64_t cap = *buffer && *capacity ? *capacity : 64;
  // For n = 200 a new buffer steps through 64, 96, 144 and 216. A sum that wraps around comes out
  // smaller than cap and ends in failure.
  while (cap < n) {
    const uint64_t next = cap + cap / 2;
    if (next <= cap) return 0;
    cap = next;
  }
  return Heap_reserve_doubling(buffer, capacity, cap, size, cap);
}

double Mps_now_ms() {
  static const double frequency = static_cast<double>(Os_perf_frequency());
  return static_cast<double>(Os_perf_counter()) * 1000.0 / frequency;
}

int Mps_prepare_workspaces(MpsState* s, uint32_t thread_count) {
  if (!s->workspaces) {
    void* room = Heap_alloc(sizeof(ParallelSlots<MpsWorkspace>));
    if (!room) return 0;
    s->workspaces = new (room) ParallelSlots<MpsWorkspace>();
  }
  if (!s->workspaces->grow(thread_count)) return 0;
  // Covers every slot, even those past thread_count, because Mps_run sums the counters of all
  // workspaces. Chunks keep their memory but restart empty, so sample lists from the previous run
  // no longer hold.
  for (uint32_t i = 0; i < s->workspaces->count(); ++i) {
    MpsWorkspace* ws = &s->workspaces->at(i);
    for (uint64_t c = 0; c < ws->chunk_count; ++c) ws->chunks[c].fill = 0;
    ws->chunk_current = 0;
    ws->side = s->side;
    std::memset(ws->strata, 0, sizeof(ws->strata));
    std::memset(ws->darts, 0, sizeof(ws->darts));
    std::memset(ws->accepted_total, 0, sizeof(ws->accepted_total));
    std::memset(ws->cycles, 0, sizeof(ws->cycles));
  }
  return 1;
}

int32_t Mps_find_block(const MpsState* s, uint64_t key) {
  if (!s->hash_size) return -1;
  const uint64_t mask = s->hash_size - 1;
  // Linear probing: the mask wraps the index, which needs a power-of-two hash_size, and an absent
  // key is only recognised at an empty entry, so the table must never be full.
  for (uint64_t i = Hash_fold(key, kHashK2) & mask;; i = (i + 1) & mask) {
    if (s->hash_keys[i] == key) return static_cast<int32_t>(s->hash_values[i]);
    if (s->hash_keys[i] == kMpsEmptyKey) return -1;
  }
}

}  // namespace brim
