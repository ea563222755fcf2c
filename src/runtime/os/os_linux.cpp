// Linux implementation of the OS layer.
#include "runtime/os/os.h"
#include "runtime/os/os_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <x86intrin.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <locale.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace brim {

namespace {

// Gives the engine its memory, waiting, locking, threads, clocks and files through direct Linux
// and POSIX calls. Memory is reserved in aligned blocks that must go back with the size they were
// asked for. The mutex sleeps and wakes through the futex wrapper, and the condition variables and
// one-time runs in os_sync.cpp build on the same wait and wake calls. File reads, writes and maps
// first ask the file-fault hook for permission and then report what they moved. Most failures come
// back as a false, null or invalid result with the reason in errno, so clean-up steps put errno
// back where they could disturb it.
size_t RoundUp(size_t v, size_t a) { return (v + a - 1) & ~(a - 1); }

// The private flag limits matching to this process, so waits and wakes must both carry it to find
// each other.
long Futex(const std::atomic<uint32_t>* addr, int op, uint32_t val, const timespec* ts) {
  return syscall(SYS_futex, reinterpret_cast<const uint32_t*>(addr), op | FUTEX_PRIVATE_FLAG, val, ts,
                 nullptr, 0);
}

}  // namespace

// ---------------------------------------------------------------- memory

void* Os_vm_reserve(size_t size) {
  if (size == 0 || size > (size_t{1} << 62)) return nullptr;
  // The cap above keeps this rounding and the extra unit added below from wrapping around.
  size = RoundUp(size, kOsReserveAlign);
  // Over-reserve by one alignment unit and trim both ends so the result is
  // 64 KiB-aligned; mmap alone only promises 4 KiB.
  const size_t span = size + kOsReserveAlign;
  // The pages are readable and writable from the start and get memory on first touch, which is why
  // Os_vm_commit has nothing to do here.
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t base = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = RoundUp(base, kOsReserveAlign);
  // For a request of 100000 bytes, size becomes 131072 and span 196608. If mmap returns an address
  // 4 KiB past a 64 KiB boundary, head is 61440 and tail 4096, and both are unmapped.
  const size_t head = aligned - base;
  const size_t tail = span - head - size;
  if (head) munmap(raw, head);
  if (tail) munmap(reinterpret_cast<void*>(aligned + size), tail);
  return reinterpret_cast<void*>(aligned);
}

// Fails only for a null address with a nonzero size, so a failed reservation passed straight on is
// still noticed.
bool Os_vm_commit(void* addr, size_t size) { return addr != nullptr || size == 0; }

void Os_vm_decommit(void* addr, size_t size) {
  if (!addr || size == 0) return;
  // The range stays mapped; its old contents are dropped and the next touch finds zeroed pages.
  madvise(addr, size, MADV_DONTNEED);
}

void Os_vm_prefer_large_pages(void* addr, size_t size) {
  if (!addr || size == 0) return;
  madvise(addr, size, MADV_HUGEPAGE);
}

// Advises only the whole 2 MiB pages inside the block, so neighbouring data is left alone. A block
// of 4 MiB starting at 3 MiB gives begin 4 MiB and end 6 MiB, one large page; one of 2 MiB at the
// same start gives begin equal to end and no advice.
void Os_vm_prefer_large_pages_inside(const void* data, size_t bytes, size_t min_bytes) {
  constexpr uintptr_t kLarge = uintptr_t{2} << 20;
  if (!data || bytes < min_bytes) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kLarge - 1);
  if (end > begin) Os_vm_prefer_large_pages(reinterpret_cast<void*>(begin), end - begin);
}

void Os_vm_release(void* addr, size_t size) {
  if (!addr || size == 0) return;
  // Rounds as Os_vm_reserve did, so the caller passes the size it first asked for: 100000 unmaps
  // the full 131072 bytes.
  munmap(addr, RoundUp(size, kOsReserveAlign));
}

void* Os_aligned_alloc(size_t alignment, size_t size) {
  void* p = nullptr;
  // posix_memalign refuses alignments below a pointer's size, so small ones are raised. A size of
  // 0 becomes 1, so that null means failure only.
  if (posix_memalign(&p, alignment < sizeof(void*) ? sizeof(void*) : alignment, size ? size : 1) != 0) return nullptr;
  return p;
}

void Os_aligned_free(void* p) { std::free(p); }

// ----------------------------------------------------- wait on address

void Os_wait_on_address(const std::atomic<uint32_t>* addr, uint32_t expected) {
  // The result is dropped because the wait may end early: the value had already changed, a signal
  // came, or the wake was spurious. Callers must look at their condition again, as OsMutex_lock
  // does in its loop.
  Futex(addr, FUTEX_WAIT, expected, nullptr);
}

void Os_wait_on_address_for(const std::atomic<uint32_t>* addr, uint32_t expected, uint32_t timeout_ms) {
  // FUTEX_WAIT takes a relative time: 1500 ms becomes 1 s and 500000000 ns. The caller isn't told
  // whether it was woken or timed out.
  timespec ts{static_cast<time_t>(timeout_ms / 1000), static_cast<long>(timeout_ms % 1000) * 1000000L};
  Futex(addr, FUTEX_WAIT, expected, &ts);
}

void Os_wake_one(const std::atomic<uint32_t>* addr) { Futex(addr, FUTEX_WAKE, 1, nullptr); }

void Os_wake_all(const std::atomic<uint32_t>* addr) { Futex(addr, FUTEX_WAKE, INT_MAX, nullptr); }

// ---------------------------------------------------------------- locks

void OsMutex_lock(OsMutex* m) {
  // State 0 is free, 1 is held with no known sleeper, 2 is held with a possible sleeper. The
  // uncontended path goes from 0 to 1 without a system call.
  uint32_t c = 0;
  if (m->state.compare_exchange_strong(c, 1, std::memory_order_acquire)) return;
  // A short spin catches locks held for a few instructions.
  for (int i = 0; i < 64; ++i) {
    Os_cpu_pause();
    c = 0;
    // The plain load comes first so that waiting threads don't keep pulling the cache line away
    // from the holder with failed exchanges.
    if (m->state.load(std::memory_order_relaxed) == 0 &&
        m->state.compare_exchange_strong(c, 1, std::memory_order_acquire))
      return;
  }
  // Classic three-state futex mutex: 2 means somebody may be sleeping.
  if (c != 2) c = m->state.exchange(2, std::memory_order_acquire);
  // An exchange that returns 0 has taken the lock, leaving it marked 2 because this thread can't
  // know whether others still sleep. That costs at most a needless wake at unlock; storing 1
  // instead could leave a sleeper waiting for good.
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
  // Only state 2 pays for a system call. One thread is enough to wake, since it takes the lock as
  // 2 and so passes the wake on at its own unlock.
  if (m->state.exchange(0, std::memory_order_release) == 2) Os_wake_one(&m->state);
}

// ---------------------------------------------------------------- threads

namespace {
// Carries the function and its argument to the new thread. It lives on the heap because
// Start_thread may return before the thread reads it.
struct ThreadStart {
  void (*fn)(void*);
  void* arg;
};

void* ThreadTrampoline(void* p) {
  // Copied and freed before fn runs, so the block isn't lost if fn ends the thread without
  // returning.
  ThreadStart s = *static_cast<ThreadStart*>(p);
  std::free(p);
  Os_thread_exception_state_ready();
  s.fn(s.arg);
  return nullptr;
}

// A new thread running fn(arg); false when the system refuses.
bool Start_thread(void (*fn)(void*), void* arg, pthread_t* t, uint64_t stack_bytes = 0) {
  auto* s = static_cast<ThreadStart*>(std::malloc(sizeof(ThreadStart)));
  if (!s) return false;
  s->fn = fn;
  s->arg = arg;
  pthread_attr_t attr;
  pthread_attr_t* with = nullptr;
  // With 0, or when the attributes can't be set up, the thread gets the system's default stack
  // size.
  if (stack_bytes > 0 && pthread_attr_init(&attr) == 0) {
    with = &attr;
    pthread_attr_setstacksize(&attr, static_cast<size_t>(stack_bytes));
  }
  const int rc = pthread_create(t, with, ThreadTrampoline, s);
  if (with) pthread_attr_destroy(with);
  if (rc != 0) {
    // No thread exists to free the block, so it is still ours; after a successful create it
    // belongs to ThreadTrampoline.
    std::free(s);
    return false;
  }
  return true;
}
}  // namespace

bool Os_thread_start(void (*fn)(void*), void* arg, uint64_t stack_bytes) {
  pthread_t t;
  if (!Start_thread(fn, arg, &t, stack_bytes)) return false;
  // Nobody holds a handle to this thread, so detaching lets the system reclaim it when it ends.
  pthread_detach(t);
  return true;
}

bool Os_process_terminating() { return false; }

bool Os_thread_start_joinable(OsThread* t, void (*fn)(void*), void* arg) {
  // A handle of 0 means nothing to join, so Os_thread_join after a failed start returns at once.
  t->handle = 0;
  pthread_t id;
  if (!Start_thread(fn, arg, &id)) return false;
  static_assert(sizeof(pthread_t) <= sizeof(uintptr_t));
  t->handle = static_cast<uintptr_t>(id);
  return true;
}

void Os_thread_join(OsThread* t) {
  if (t->handle == 0) return;
  pthread_join(static_cast<pthread_t>(t->handle), nullptr);
  // Clearing the handle makes a second join do nothing; joining the same pthread twice is
  // undefined.
  t->handle = 0;
}

// The callback runs at the exit of a thread whose value for the key is not null, and receives that
// value.
OsTlsKey Os_tls_create(void (*on_thread_end)(void*)) {
  pthread_key_t key;
  if (pthread_key_create(&key, on_thread_end) != 0) return kOsTlsInvalid;
  return static_cast<OsTlsKey>(key);
}

bool Os_tls_set(OsTlsKey key, void* value) {
  if (key == kOsTlsInvalid) return false;
  return pthread_setspecific(static_cast<pthread_key_t>(key), value) == 0;
}

uint64_t Os_physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
}

// The smaller of physical memory and the address-space limit: 16 GiB of memory under a 4 GiB limit
// gives 4 GiB. If the physical size is unknown (0) the limit stands alone, and with neither the
// result is 0.
uint64_t Os_memory_ceiling_bytes() {
  uint64_t ceiling = Os_physical_memory_bytes();
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const uint64_t space = static_cast<uint64_t>(limit.rlim_cur);
    if (ceiling == 0 || space < ceiling) ceiling = space;
  }
  return ceiling;
}

uint32_t Os_active_processor_count() {
  // The affinity mask comes first, so a process pinned to 4 of 16 processors gets 4. The online
  // count is the fallback, and the result is at least 1.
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

uint64_t Os_cycle_counter() { return __rdtsc(); }

// Counts nanoseconds, which is what Os_perf_frequency promises; the two must change together.
uint64_t Os_perf_counter() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t Os_perf_frequency() { return 1000000000ull; }

uint64_t Os_tick_ms() {
  timespec ts;
  // The coarse clock is cheaper to read but only advances with the kernel's tick, so short spans
  // can measure as 0.
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000ull + static_cast<uint64_t>(ts.tv_nsec) / 1000000ull;
}

void Os_wall_time(int64_t* seconds, int64_t* nanoseconds) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  *seconds = ts.tv_sec;
  *nanoseconds = ts.tv_nsec;
}

// Returns the thread's CPU time in nanoseconds, not processor cycles, so it can't be compared with
// Os_cycle_counter.
uint64_t Os_thread_cycles() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// ---------------------------------------------------------------- process

const char* Os_getenv(const char* name) { return std::getenv(name); }

// ---------------------------------------------------------------- files

void Os_errno_text(int error, char* buf, size_t size) {
  // This is the GNU strerror_r, which may return a fixed string and leave buf untouched; the text
  // is then copied in, cut to size if needed.
  const char* text = strerror_r(error, buf, size);
  if (text != buf) std::snprintf(buf, size, "%s", text);
}

size_t Os_path_to_system(const char* path, OsPathChar* out, size_t capacity) {
  // The system takes bytes, so strict UTF-8 and legacy code-page text both
  // pass through as they are.
  if (!path) return 0;
  // The count includes the terminating NUL, so "abc" gives 4. Nothing is written when out is null
  // or too small; callers compare the result with their capacity.
  const size_t n = std::strlen(path) + 1;
  if (out && n <= capacity) std::memcpy(out, path, n);
  return n;
}

OsFile Os_file_open_read(const char* path) {
  // Non-blocking so that a FIFO without a writer cannot hang the open.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return kOsFileInvalid;
  struct stat st;
  int err = 0;
  if (fstat(fd, &st) != 0)
    err = errno;
  else if (!S_ISREG(st.st_mode))
    err = S_ISDIR(st.st_mode) ? EISDIR : kOsErrorNotRegularFile;
  if (err) {
    close(fd);
    // close may overwrite errno, so the reason is put back after it.
    errno = err;
    return kOsFileInvalid;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

OsFile Os_file_create_new(const char* path) {
  // O_EXCL makes an existing name fail with EEXIST, so no other file's contents can be
  // overwritten.
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  return fd < 0 ? kOsFileInvalid : fd;
}

// An invalid result has two meanings: with is_device false the caller should treat the path as an
// ordinary file, with true a device or pipe is there but couldn't be opened.
OsFile Os_file_open_device_write(const char* path, bool* is_device) {
  *is_device = false;
  struct stat st;
  if (stat(path, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return kOsFileInvalid;
  *is_device = true;
  // Non-blocking so that a FIFO without a reader fails the open at once;
  // writes then block as they would on any stream.
  const int fd = open(path, O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return kOsFileInvalid;
  struct stat now;
  if (fstat(fd, &now) != 0 || S_ISREG(now.st_mode) || S_ISDIR(now.st_mode)) {
    // Replaced by a file between the two looks: the ordinary path takes it.
    close(fd);
    *is_device = false;
    return kOsFileInvalid;
  }
  const int flags = fcntl(fd, F_GETFL);
  // The flag was wanted for the open alone; left on, a write to a full pipe would fail with EAGAIN
  // instead of waiting.
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// Opens without creating or truncating, so the probe leaves an existing file's contents as they
// were.
bool Os_file_probe_write(const char* path) {
  // Non-blocking, so that a FIFO put there after the caller looked cannot
  // hold the probe.
  const int fd = open(path, O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  return errno == ENOENT;
}

bool Os_file_size(OsFile f, uint64_t* size) {
  struct stat st;
  if (fstat(static_cast<int>(f), &st) != 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

int64_t Os_file_read(OsFile f, void* buf, size_t n) {
  // The hook may shrink n. With a budget of 10, a request for 16 reads at most 10; once those are
  // spent the next call returns -1 with the hook's error.
  if (!Os_fault_allows(OsFileFault::kRead, &n)) return -1;
  ssize_t got;
  // An interrupted call has moved nothing, so repeating it loses no data.
  do got = read(static_cast<int>(f), buf, n);
  while (got < 0 && errno == EINTR);
  if (got > 0) Os_fault_spend(OsFileFault::kRead, static_cast<uint64_t>(got));
  return got;
}

// May write fewer bytes than asked, by the hook or by the system, so the caller must go on from
// the returned count.
int64_t Os_file_write(OsFile f, const void* buf, size_t n) {
  if (!Os_fault_allows(OsFileFault::kWrite, &n)) return -1;
  ssize_t put;
  do put = write(static_cast<int>(f), buf, n);
  while (put < 0 && errno == EINTR);
  if (put > 0) Os_fault_spend(OsFileFault::kWrite, static_cast<uint64_t>(put));
  return put;
}

bool Os_file_close(OsFile f) { return f != kOsFileInvalid && close(static_cast<int>(f)) == 0; }

namespace {
void* MapShared(OsFile f, uint64_t size, int protect) {
  // The hook counts maps rather than bytes here: each successful one costs a single unit, whatever
  // its size.
  size_t one = 1;
  if (!Os_fault_allows(OsFileFault::kMap, &one)) return nullptr;
  if (size == 0 || size > SIZE_MAX) {
    errno = EINVAL;
    return nullptr;
  }
  void* p = mmap(nullptr, static_cast<size_t>(size), protect, MAP_SHARED, static_cast<int>(f), 0);
  if (p == MAP_FAILED) return nullptr;
  Os_fault_spend(OsFileFault::kMap, 1);
  return p;
}
}  // namespace

const void* Os_file_map_readonly(OsFile f, uint64_t size) {
  void* p = MapShared(f, size, PROT_READ);
  if (p) madvise(p, static_cast<size_t>(size), MADV_SEQUENTIAL);
  return p;
}

void Os_file_unmap(const void* view, uint64_t size) {
  if (view && size) munmap(const_cast<void*>(view), static_cast<size_t>(size));
}

OsFile Os_file_create_new_readwrite(const char* path) {
  // Opened for reading too, because a shared writable mapping needs both rights on the descriptor.
  const int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  return fd < 0 ? kOsFileInvalid : fd;
}

OsReserveResult Os_file_reserve(OsFile f, uint64_t size) {
  if (size == 0) return OsReserveResult::kReserved;
  if (size > static_cast<uint64_t>(INT64_MAX)) {
    errno = EFBIG;
    return OsReserveResult::kFailed;
  }
  int error;
  // Allocating the blocks now turns a full disk into an error here instead of a SIGBUS at a later
  // store into the map. posix_fallocate returns its error and leaves errno alone, hence the copy
  // below.
  do error = posix_fallocate(static_cast<int>(f), 0, static_cast<off_t>(size));
  while (error == EINTR);
  if (error == 0) return OsReserveResult::kReserved;
  errno = error;
  // kUnsupported tells the caller that the file system can't preallocate, as opposed to a real
  // failure such as a full disk.
  return error == EOPNOTSUPP || error == EINVAL ? OsReserveResult::kUnsupported : OsReserveResult::kFailed;
}

void* Os_file_map_readwrite(OsFile f, uint64_t size) { return MapShared(f, size, PROT_READ | PROT_WRITE); }

bool Os_file_unmap_writable(void* view, uint64_t size) {
  if (!view || !size) return true;
  return munmap(view, static_cast<size_t>(size)) == 0;
}

FILE* Os_stdio_open(const char* path, const char* mode) {
  // Opened by hand, non-blocking, so that a FIFO without a peer cannot hang
  // the open; only then does the stream take over the descriptor.
  if (!mode || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) {
    errno = EINVAL;
    return nullptr;
  }
  // The mode is translated to open flags by hand: "w+x" gives read-write, create, truncate and
  // exclusive, and fdopen then sees "w+".
  const bool plus = std::strchr(mode, '+') != nullptr;
  int flags = O_CLOEXEC | O_NONBLOCK;
  if (mode[0] == 'r') flags |= plus ? O_RDWR : O_RDONLY;
  if (mode[0] == 'w') flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
  if (mode[0] == 'a') flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
  if (std::strchr(mode, 'x')) flags |= O_EXCL;
  const int fd = open(path, flags, 0666);
  if (fd < 0) return nullptr;
  struct stat st;
  int err = 0;
  if (fstat(fd, &st) != 0)
    err = errno;
  else if (S_ISDIR(st.st_mode))
    err = EISDIR;
  else if (!S_ISREG(st.st_mode))
    err = kOsErrorNotRegularFile;
  // Regular files only reach this point, and the stream gets a descriptor in ordinary blocking
  // mode.
  if (!err && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) err = errno;
  char fmode[8];
  size_t n = 0;
  // The x has done its work in open, so it is left out of the mode for fdopen; the bound keeps
  // room for the NUL.
  for (const char* c = mode; *c && n < sizeof fmode - 1; ++c)
    if (*c != 'x') fmode[n++] = *c;
  fmode[n] = '\0';
  FILE* f = err ? nullptr : fdopen(fd, fmode);
  // Until fdopen succeeds the descriptor is ours to close; afterwards fclose on the stream closes
  // it.
  if (!f) {
    if (!err) err = errno;
    close(fd);
    errno = err;
    return nullptr;
  }
  return f;
}

bool Os_stdio_seek(FILE* f, int64_t offset, int whence) { return fseeko(f, static_cast<off_t>(offset), whence) == 0; }

int64_t Os_stdio_tell(FILE* f) { return static_cast<int64_t>(ftello(f)); }

bool Os_stdio_close(FILE* f) { return std::fclose(f) == 0; }

bool Os_path_status(const char* path, OsPathStatus* out) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  out->size = static_cast<uint64_t>(st.st_size);
  out->is_file = S_ISREG(st.st_mode);
  out->is_directory = S_ISDIR(st.st_mode);
  return true;
}

// Uses lstat to look at the link itself; Os_path_status follows it and reports on the target.
bool Os_path_is_link(const char* path) {
  struct stat st;
  return path && lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

// Time in 100 ns units since 1970: 1 s and 500 ns gives 10000005.
bool Os_path_write_time(const char* path, int64_t* out) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return false;
  *out = static_cast<int64_t>(st.st_mtim.tv_sec) * 10000000 + static_cast<int64_t>(st.st_mtim.tv_nsec) / 100;
  return true;
}

OsMkdirResult Os_mkdir(const char* path) {
  if (mkdir(path, 0777) == 0) return OsMkdirResult::kCreated;
  // kExists says only that the name is taken; it may belong to something other than a directory.
  return errno == EEXIST ? OsMkdirResult::kExists : OsMkdirResult::kFailed;
}

bool Os_remove_file(const char* path) { return unlink(path) == 0; }

// False means the directory couldn't be opened. A callback that returns false ends the listing
// early, yet the result is still true. The name belongs to the directory stream, so fn must copy
// it to keep it.
bool Os_list_directory(const char* dir, bool (*fn)(void* ctx, const char* name), void* ctx) {
  DIR* d = opendir(dir);
  if (!d) return false;
  while (const dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (!fn(ctx, e->d_name)) break;
  }
  closedir(d);
  return true;
}

uint32_t Os_process_id() { return static_cast<uint32_t>(getpid()); }

bool Os_process_alive(uint32_t id) {
  // To kill, 0 and negative numbers mean process groups, so ids that would turn into those are
  // reported as alive without asking.
  if (id == 0 || id > static_cast<uint32_t>(INT32_MAX)) return true;
  // Signal 0 only checks for existence. Any error but ESRCH, such as EPERM for another user's
  // process, counts as alive.
  return kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

bool Os_rename_noreplace(const char* from, const char* to) {
  // The kernel checks the target and renames in one step, so no other process can slip a file in
  // between.
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the flag: a hard link is just as unwilling to
  // replace its target.
  if (link(from, to) != 0) return false;
  if (unlink(from) != 0) {
    const int err = errno;
    // Removes the new name again, so that a failed move leaves the file under its old name only.
    unlink(to);
    errno = err;
    return false;
  }
  return true;
}

bool Os_rename_replace(const char* from, const char* to) { return rename(from, to) == 0; }

bool Os_path_copy_mode(const char* like, const char* path) {
  struct stat st;
  if (stat(like, &st) != 0) return false;
  // The mask keeps the permission, set-id and sticky bits and drops the file type. Unlike
  // creation, chmod ignores the umask.
  return chmod(path, st.st_mode & 07777) == 0;
}

bool Os_current_directory(char* out, size_t size) { return out && size && getcwd(out, size) != nullptr; }

bool Os_path_real(const char* path, char* out, size_t size) {
  char* real = realpath(path, nullptr);
  if (!real) return false;
  const size_t n = std::strlen(real);
  // Strictly less, because the NUL needs a byte too: a path of 10 characters needs a size of 11.
  // When it doesn't fit, out is left untouched.
  const bool fits = n < size;
  if (fits) std::memcpy(out, real, n + 1);
  std::free(real);
  if (!fits) errno = ENAMETOOLONG;
  return fits;
}

// One "C" locale for the process; a plain pointer, so nothing runs at exit.
static locale_t os_c_locale() {
  // Made once on first use, even with several threads arriving together, and kept for the life of
  // the process.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

// The fixed locale keeps "1.5" reading as 1.5 even if the process switches to a locale with a
// decimal comma.
float Os_strtof_c(const char* s, char** end) { return strtof_l(s, end, os_c_locale()); }

long long Os_strtoll_c(const char* s, char** end, int base) { return strtoll_l(s, end, base, os_c_locale()); }

}  // namespace brim
