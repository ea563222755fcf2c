// The calling thread's slot, from the pool's own numbering.
#include "runtime/thread_slots/thread_slots.h"

namespace brim {

uint32_t Parallel_thread_slot() {
  const int32_t worker = Parallel_worker_index();
  return worker >= 0 ? static_cast<uint32_t>(worker) : Parallel_thread_count() - 1;
}

}  // namespace brim
