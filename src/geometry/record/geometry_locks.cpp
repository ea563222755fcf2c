// Spin-lock tables for building a Geometry's caches: 64 recursive slots for
// the cache block and 64 plain ones for the topology, a record's slot
// picked by hashing its address.
#include "geometry/record/geometry.h"
#include "runtime/hash/hash.h"
#include "runtime/os/os.h"

namespace brim {

namespace {

constexpr uint32_t kLockSlots = 64;
constexpr uint32_t kPauseAttempts = 64;

GeometryCacheLockSlot geometry_cache_locks[kLockSlots];
EdgeTopologyLockSlot edge_topology_locks[kLockSlots];

// A thread's token is the address of this variable: non-zero and distinct
// for every live thread.
thread_local char t_lock_token;

inline uint64_t Thread_token() { return reinterpret_cast<uint64_t>(&t_lock_token); }

// One pause per failed attempt for the first 64, then a yield per attempt, so
// a holder that was preempted gets the processor back.
inline void Spin_backoff(uint32_t* failed) {
  if (*failed < kPauseAttempts) {
    Os_cpu_pause();
  } else {
    Os_yield();
  }
  ++*failed;
}

}  // namespace

uint32_t GeometryLock_slot_index(const void* object) {
  const uint64_t p = reinterpret_cast<uint64_t>(object);
  return static_cast<uint32_t>(((p ^ (p >> 17)) * kHashK2) >> 58);
}

GeometryCacheLockSlot* GeometryCacheLock_acquire(const void* object) {
  GeometryCacheLockSlot* slot = &geometry_cache_locks[GeometryLock_slot_index(object)];
  const uint64_t token = Thread_token();
  if (slot->owner.load(std::memory_order_relaxed) == token) {
    slot->depth.fetch_add(1, std::memory_order_relaxed);
    return slot;
  }
  uint32_t failed = 0;
  for (;;) {
    uint64_t expected = 0;
    if (slot->owner.load(std::memory_order_relaxed) == 0 &&
        slot->owner.compare_exchange_strong(expected, token, std::memory_order_acquire, std::memory_order_relaxed)) {
      break;
    }
    Spin_backoff(&failed);
  }
  slot->depth.store(1, std::memory_order_relaxed);
  return slot;
}

GeometryCacheLockSlot* Geometry_lock_caches(const Geometry* g) {
  return g ? GeometryCacheLock_acquire(g) : nullptr;
}

void Geometry_unlock_caches(GeometryCacheLockSlot* slot) {
  if (!slot) return;
  const int32_t depth = slot->depth.fetch_sub(1, std::memory_order_relaxed) - 1;
  if (depth <= 0) {
    slot->depth.store(0, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    slot->owner.store(0, std::memory_order_release);
  }
}

EdgeTopologyLockSlot* EdgeTopologyLock_acquire(const void* object) {
  EdgeTopologyLockSlot* slot = &edge_topology_locks[GeometryLock_slot_index(object)];
  uint32_t failed = 0;
  for (;;) {
    uint32_t expected = 0;
    if (slot->word.load(std::memory_order_relaxed) == 0 &&
        slot->word.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
      return slot;
    }
    Spin_backoff(&failed);
  }
}

void EdgeTopologyLock_release(EdgeTopologyLockSlot* slot) {
  if (!slot) return;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  slot->word.store(0, std::memory_order_release);
}

}  // namespace brim
