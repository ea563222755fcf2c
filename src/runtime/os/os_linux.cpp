// Linux implementation of the OS layer.
#include "runtime/os/os.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace brim {

namespace {

size_t RoundUp(size_t v, size_t a) { return (v + a - 1) & ~(a - 1); }

long Futex(const std::atomic<uint32_t>* addr, int op, uint32_t val, const timespec* ts) {
  return syscall(SYS_futex, reinterpret_cast<const uint32_t*>(addr), op | FUTEX_PRIVATE_FLAG, val, ts,
                 nullptr, 0);
}

}  // namespace

// ---------------------------------------------------------------- memory

void* Os_vm_reserve(size_t size) {
  if (size == 0 || size > (size_t{1} << 62)) return nullptr;
  size = RoundUp(size, kOsReserveAlign);
  // Over-reserve by one alignment unit and trim both ends so the result is
  // 64 KiB-aligned; mmap alone only promises 4 KiB.
  const size_t span = size + kOsReserveAlign;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t base = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = RoundUp(base, kOsReserveAlign);
  const size_t head = aligned - base;
  const size_t tail = span - head - size;
  if (head) munmap(raw, head);
  if (tail) munmap(reinterpret_cast<void*>(aligned + size), tail);
  return reinterpret_cast<void*>(aligned);
}

bool Os_vm_commit(void* addr, size_t size) { return addr != nullptr || size == 0; }

void Os_vm_decommit(void* addr, size_t size) {
  if (!addr || size == 0) return;
  madvise(addr, size, MADV_DONTNEED);
}

void Os_vm_release(void* addr, size_t size) {
  if (!addr || size == 0) return;
  munmap(addr, RoundUp(size, kOsReserveAlign));
}

void* Os_aligned_alloc(size_t alignment, size_t size) {
  void* p = nullptr;
  if (posix_memalign(&p, alignment < sizeof(void*) ? sizeof(void*) : alignment, size ? size : 1) != 0) return nullptr;
  return p;
}

void Os_aligned_free(void* p) { std::free(p); }

// ----------------------------------------------------- wait on address

void Os_wait_on_address(const std::atomic<uint32_t>* addr, uint32_t expected) {
  Futex(addr, FUTEX_WAIT, expected, nullptr);
}

void Os_wait_on_address_for(const std::atomic<uint32_t>* addr, uint32_t expected, uint32_t timeout_ms) {
  timespec ts{static_cast<time_t>(timeout_ms / 1000), static_cast<long>(timeout_ms % 1000) * 1000000L};
  Futex(addr, FUTEX_WAIT, expected, &ts);
}

void Os_wake_one(const std::atomic<uint32_t>* addr) { Futex(addr, FUTEX_WAKE, 1, nullptr); }

void Os_wake_all(const std::atomic<uint32_t>* addr) { Futex(addr, FUTEX_WAKE, INT_MAX, nullptr); }

// ---------------------------------------------------------------- locks

void OsMutex_lock(OsMutex* m) {
  uint32_t c = 0;
  if (m->state.compare_exchange_strong(c, 1, std::memory_order_acquire)) return;
  // A short spin catches locks held for a few instructions.
  for (int i = 0; i < 64; ++i) {
    Os_cpu_pause();
    c = 0;
    if (m->state.load(std::memory_order_relaxed) == 0 &&
        m->state.compare_exchange_strong(c, 1, std::memory_order_acquire))
      return;
  }
  // Classic three-state futex mutex: 2 means somebody may be sleeping.
  if (c != 2) c = m->state.exchange(2, std::memory_order_acquire);
  while (c != 0) {
    Os_wait_on_address(&m->state, 2);
    c = m->state.exchange(2, std::memory_order_acquire);
  }
}

bool OsMutex_try_lock(OsMutex* m) {
  uint32_t c = 0;
  return m->state.compare_exchange_strong(c, 1, std::memory_order_acquire);
}

void OsMutex_unlock(OsMutex* m) {
  if (m->state.exchange(0, std::memory_order_release) == 2) Os_wake_one(&m->state);
}

void OsCondVar_wait(OsCondVar* cv, OsMutex* m) {
  const uint32_t seq = cv->seq.load(std::memory_order_relaxed);
  OsMutex_unlock(m);
  Os_wait_on_address(&cv->seq, seq);
  OsMutex_lock(m);
}

void OsCondVar_notify_one(OsCondVar* cv) {
  cv->seq.fetch_add(1, std::memory_order_release);
  Os_wake_one(&cv->seq);
}

void OsCondVar_notify_all(OsCondVar* cv) {
  cv->seq.fetch_add(1, std::memory_order_release);
  Os_wake_all(&cv->seq);
}

void OsOnce_run(OsOnce* once, void (*fn)(void*), void* arg) {
  if (once->state.load(std::memory_order_acquire) == 2) return;
  uint32_t expected = 0;
  if (once->state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    fn(arg);
    once->state.store(2, std::memory_order_release);
    Os_wake_all(&once->state);
    return;
  }
  while ((expected = once->state.load(std::memory_order_acquire)) != 2) Os_wait_on_address(&once->state, expected);
}

// ---------------------------------------------------------------- threads

namespace {
struct ThreadStart {
  void (*fn)(void*);
  void* arg;
};

void* ThreadTrampoline(void* p) {
  ThreadStart s = *static_cast<ThreadStart*>(p);
  std::free(p);
  s.fn(s.arg);
  return nullptr;
}
}  // namespace

bool Os_thread_start(void (*fn)(void*), void* arg) {
  auto* s = static_cast<ThreadStart*>(std::malloc(sizeof(ThreadStart)));
  if (!s) return false;
  s->fn = fn;
  s->arg = arg;
  pthread_t t;
  if (pthread_create(&t, nullptr, ThreadTrampoline, s) != 0) {
    std::free(s);
    return false;
  }
  pthread_detach(t);
  return true;
}

OsTlsKey Os_tls_create(void (*on_thread_end)(void*)) {
  pthread_key_t key;
  if (pthread_key_create(&key, on_thread_end) != 0) return kOsTlsInvalid;
  return static_cast<OsTlsKey>(key);
}

bool Os_tls_set(OsTlsKey key, void* value) {
  if (key == kOsTlsInvalid) return false;
  return pthread_setspecific(static_cast<pthread_key_t>(key), value) == 0;
}

uint32_t Os_active_processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<uint32_t>(n);
  }
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<uint32_t>(n) : 1u;
}

void Os_yield() { sched_yield(); }

// ---------------------------------------------------------------- clocks

uint64_t Os_perf_counter() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t Os_perf_frequency() { return 1000000000ull; }

uint64_t Os_tick_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000ull + static_cast<uint64_t>(ts.tv_nsec) / 1000000ull;
}

void Os_wall_time(int64_t* seconds, int64_t* nanoseconds) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  *seconds = ts.tv_sec;
  *nanoseconds = ts.tv_nsec;
}

// ---------------------------------------------------------------- process

const char* Os_getenv(const char* name) { return std::getenv(name); }

void Os_fatal(const char* msg) {
  std::fputs(msg, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace brim
