// Choosing the block routine from the processor's features, once per process.
#include <cpuid.h>

#include <atomic>

#include "runtime/hash/hash.h"
#include "runtime/hash/hash_internal.h"

namespace brim {

namespace {

using HashBlockFn = uint64_t (*)(const void*, uint64_t, uint64_t);

// Set by the first Hash_block call that needs a block routine. Racing
// threads all detect the same processor and store the same pointer, so a
// plain atomic is enough.
std::atomic<HashBlockFn> g_routine{nullptr};

HashBlockFn RoutineFn(HashRoutine r) {
  switch (r) {
    case kHashRoutineVaes: return Hash_block_vaes;
    case kHashRoutineAesni: return Hash_block_aesni;
    default: return Hash_block_crc32;
  }
}

HashBlockFn RoutineGet() {
  HashBlockFn fn = g_routine.load(std::memory_order_acquire);
  if (fn) return fn;
  fn = RoutineFn(Hash_detect_routine());
  g_routine.store(fn, std::memory_order_release);
  return fn;
}

}  // namespace

HashRoutine Hash_detect_routine() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 9))) return kHashRoutineVaes;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 25))) return kHashRoutineAesni;
  return kHashRoutineCrc32;
}

uint64_t Hash_block(const void* data, uint64_t n, uint64_t seed) {
  if (n < 64) return Hash_block_crc32(data, n, seed);
  return RoutineGet()(data, n, seed);
}

void Hash_force_routine(HashRoutine routine) {
  const HashRoutine r = routine == kHashRoutineAuto ? Hash_detect_routine() : routine;
  g_routine.store(RoutineFn(r), std::memory_order_release);
}

HashRoutine Hash_current_routine() {
  const HashBlockFn fn = RoutineGet();
  if (fn == Hash_block_vaes) return kHashRoutineVaes;
  if (fn == Hash_block_aesni) return kHashRoutineAesni;
  return kHashRoutineCrc32;
}

}  // namespace brim
