// The engine's only door to the operating system.
//
// Everything the runtime needs from the OS (virtual memory, threads, locks,
// waiting on an address, thread-end callbacks, clocks, the processor count,
// environment switches) goes through these functions. os_linux.cpp and
// os_windows.cpp implement them; os_sync.cpp and os_file_fault.cpp hold what
// both share.
//
// Locks are a futex word on Linux and a slim reader/writer lock on Windows;
// condition variables and one-time initialisation are built on
// wait-on-address over plain 32-bit atomics. Every record is plain data that
// can sit anywhere (zero-filled memory included) and needs no destructor.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#endif

namespace brim {

// ---------------------------------------------------------------- memory

// Alignment of every reservation: 64 KiB.
constexpr size_t kOsReserveAlign = 65536;

// Reserves `size` bytes of address space aligned to 64 KiB (size is rounded
// up to 64 KiB). Null on failure. Only committed pages may be touched: on
// Windows the rest of a reservation faults; on Linux it is backed lazily.
void* Os_vm_reserve(size_t size);

// Makes the pages of [addr, addr+size) usable; false when the system cannot
// back them. Fresh pages read as zeros; pages committed already keep their
// bytes.
bool Os_vm_commit(void* addr, size_t size);

// Returns the physical pages of [addr, addr+size) to the system (page-aligned
// bounds). The range stays reserved; it must be committed again before use
// and then reads as zeros.
void Os_vm_decommit(void* addr, size_t size);

// Asks the system to back [addr, addr+size) with large pages where it can
// (transparent huge pages on Linux; nothing on Windows, where large pages
// need a privilege). A hint: the bytes are the same either way.
void Os_vm_prefer_large_pages(void* addr, size_t size);
// The same hint for the whole 2 MiB pages inside a block the heap placed
// anywhere; a block smaller than min_bytes is left alone.
void Os_vm_prefer_large_pages_inside(const void* data, size_t bytes, size_t min_bytes);

// Releases a whole reservation made by Os_vm_reserve: the address it returned
// and the size it was asked for.
void Os_vm_release(void* addr, size_t size);

// Aligned allocation from the C runtime (not the engine heap).
void* Os_aligned_alloc(size_t alignment, size_t size);
void Os_aligned_free(void* p);

// ----------------------------------------------------- wait on address

// Blocks while *addr == expected (spurious returns allowed).
void Os_wait_on_address(const std::atomic<uint32_t>* addr, uint32_t expected);
// Same, giving up after `timeout_ms` milliseconds.
void Os_wait_on_address_for(const std::atomic<uint32_t>* addr, uint32_t expected, uint32_t timeout_ms);
void Os_wake_one(const std::atomic<uint32_t>* addr);
void Os_wake_all(const std::atomic<uint32_t>* addr);

// ---------------------------------------------------------------- locks

// A mutex; zero-initialised memory is an unlocked one. On Linux one 32-bit
// word (0 free, 1 held, 2 held with waiters), on Windows an SRW lock taken
// exclusively.
struct OsMutex {
#if defined(_WIN32)
  void* srw{nullptr};
#else
  std::atomic<uint32_t> state{0};
#endif
};
void OsMutex_lock(OsMutex* m);
bool OsMutex_try_lock(OsMutex* m);
void OsMutex_unlock(OsMutex* m);

// Scoped holder for OsMutex.
class OsLockGuard {
 public:
  explicit OsLockGuard(OsMutex* m) : m_(m) { OsMutex_lock(m_); }
  ~OsLockGuard() { OsMutex_unlock(m_); }
  OsLockGuard(const OsLockGuard&) = delete;
  OsLockGuard& operator=(const OsLockGuard&) = delete;

 private:
  OsMutex* m_;
};

// A condition variable as a sequence word: waiters sleep on the value they
// read under the mutex, notifiers bump it. Zero memory is a valid record.
struct OsCondVar {
  std::atomic<uint32_t> seq{0};
};
// Releases `m`, sleeps until notified (or spuriously), re-acquires `m`.
void OsCondVar_wait(OsCondVar* cv, OsMutex* m);
void OsCondVar_notify_one(OsCondVar* cv);
void OsCondVar_notify_all(OsCondVar* cv);

// One-time initialisation: runs `fn(arg)` exactly once across all threads;
// every caller returns only after it has completed.
struct OsOnce {
  std::atomic<uint32_t> state{0};  // 0 not run, 1 running, 2 done
};
void OsOnce_run(OsOnce* once, void (*fn)(void*), void* arg);

// ---------------------------------------------------------------- threads

// Makes the C++ runtime's per-thread exception record exist on the calling
// thread. When that runtime was loaded into a running program (a library
// opened by a script), the record is allocated by the thread's first throw;
// a first throw of an allocation failure then finds no memory for it and
// the process ends. Touched once where a thread starts engine work, while
// memory is still there.
void Os_thread_exception_state_ready();

// Starts a detached thread running fn(arg), with a stack of stack_bytes
// (0: the system's default size).
bool Os_thread_start(void (*fn)(void*), void* arg, uint64_t stack_bytes = 0);

// Whether the process is being terminated with its other threads already
// stopped (a library's static teardown at process exit on Windows); false
// elsewhere, including a library unloaded from a running process.
bool Os_process_terminating();

// A thread its starter waits for. Zero memory is "no thread".
struct OsThread {
  uintptr_t handle{0};
};
// Starts fn(arg) on a new thread with the default stack; false (and `t`
// left as no thread) when the system refuses.
bool Os_thread_start_joinable(OsThread* t, void (*fn)(void*), void* arg);
// Waits until the thread started into `t` has returned and frees it; `t` is
// no thread afterwards. A record holding no thread returns at once.
void Os_thread_join(OsThread* t);

// Background releases: fn(arg) on a detached thread, counted process-wide
// until it returns. False (nothing started, nothing counted) when the
// thread cannot be started; the caller then releases inline. Process exit
// and library unload wait for the count to reach zero; tests drain it with
// Os_wait_background_releases.
bool Os_background_release_start(void (*fn)(void*), void* arg);
// Releases started and not yet returned.
uint32_t Os_background_releases();
// Blocks until no background release is running.
void Os_wait_background_releases();

// A thread-local slot whose destructor runs at thread end when the slot
// holds a non-null value (the thread-end callback of the heap).
using OsTlsKey = uint32_t;
constexpr OsTlsKey kOsTlsInvalid = 0xffffffffu;
OsTlsKey Os_tls_create(void (*on_thread_end)(void*));
bool Os_tls_set(OsTlsKey key, void* value);

// A per-thread object of T, value-initialised on first use and destroyed by
// the thread-end callback above. Use it instead of a thread_local object
// with a destructor: the Windows toolchain emulates thread_local and frees
// such an object before its destructor runs. Tag tells apart two slots of
// one type.
#if defined(_WIN32)
// A pointer-sized slot of the system's own thread-local storage, read with
// one load from the thread's block. For the few values every fast path reads:
// this toolchain emulates thread_local through a function call. Every thread
// reads null until it sets its own value; kOsFastSlotNone reads null too.
using OsFastSlot = uint32_t;
constexpr OsFastSlot kOsFastSlotNone = 0xffffffffu;
OsFastSlot Os_fast_slot_create();
void Os_fast_slot_set(OsFastSlot slot, void* value);
__attribute__((cold)) void* Os_fast_slot_get_far(OsFastSlot slot);
inline void* Os_fast_slot_get(OsFastSlot slot) {
  // The first 64 slots sit in the thread block itself, at gs:0x1480.
  if (__builtin_expect(slot < 64, 1)) {
    void* v;
    asm volatile("movq %%gs:(%1), %0" : "=r"(v) : "r"(uintptr_t{0x1480} + uintptr_t{slot} * 8));
    return v;
  }
  return Os_fast_slot_get_far(slot);
}
#endif

[[noreturn]] void Os_fatal(const char* msg);
template <class T, class Tag = T>
class OsThreadObject {
 public:
  static T* get() {
    T* p = slot_;
    return p ? p : make();
  }

 private:
  static void destroy(void* p) {
    static_cast<T*>(p)->~T();
    Os_aligned_free(p);
  }
  static void create_key(void*) { key_ = Os_tls_create(destroy); }
  static T* make() {
    OsOnce_run(&once_, create_key, nullptr);
    void* memory = Os_aligned_alloc(alignof(T), sizeof(T));
    if (!memory) Os_fatal("out of memory for a thread's scratch record");
    T* p = new (memory) T();
    Os_tls_set(key_, p);
    slot_ = p;
    return p;
  }
  static inline constinit thread_local T* slot_ = nullptr;
  static inline constinit OsOnce once_{};
  static inline OsTlsKey key_ = kOsTlsInvalid;
};

// Processors this process may run on (affinity mask), at least 1.
uint32_t Os_active_processor_count();
// Bytes of physical memory in the machine; 0 when the system does not say.
uint64_t Os_physical_memory_bytes();
// Bytes this process can hope to hold at once: physical memory, lowered to
// the process's address-space limit where one is set; 0 when unknown.
uint64_t Os_memory_ceiling_bytes();

// Processor pause inside spin loops.
inline void Os_cpu_pause() {
#if defined(__x86_64__) || defined(_M_X64)
  _mm_pause();
#endif
}
// Gives the rest of the time slice to another thread.
void Os_yield();

// ---------------------------------------------------------------- clocks

// Monotonic high-resolution counter and its ticks per second.
uint64_t Os_perf_counter();
uint64_t Os_perf_frequency();
// The processor's cycle counter: cheap, monotonic per core, not comparable
// between machines. For profile counters only.
uint64_t Os_cycle_counter();
// Monotonic milliseconds (the coarse tick count).
uint64_t Os_tick_ms();
// Wall clock: seconds and nanoseconds since the Unix epoch, UTC.
void Os_wall_time(int64_t* seconds, int64_t* nanoseconds);
// Work done so far by the calling thread: its cycle count on Windows. Linux
// keeps no per-thread cycle counter, so there it is the thread's CPU time in
// nanoseconds, and so it is on a Windows layer that reports no cycles.
// Only differences of two readings mean anything.
uint64_t Os_thread_cycles();

// ---------------------------------------------------------------- process

// Environment switches. Every switch of the engine is read through these;
// each call reads the environment afresh, so a switch read once per process
// caches the answer itself.
// The variable's text, or null when unset.
const char* Os_getenv(const char* name);
// 1 when the variable is set, whatever its value (also empty).
int Os_env_is_set(const char* name);
// The variable as a decimal integer; `fallback` when unset, empty, not a
// whole number or out of the int64 range.
int64_t Os_env_int(const char* name, int64_t fallback);
// 1 when the variable is set to exactly `value` (case-sensitive).
int Os_env_equals(const char* name, const char* value);
// 1 when the variable is set, not empty and does not start with '0'.
int Os_env_flag(const char* name);
// atof and atoi of the variable's text without the host's locale: the
// longest leading number after blanks (decimal, exponent, inf, nan, hex),
// 0 when unset or when no digits lead. The integer saturates at the int32
// range where atoi would be undefined.
double Os_env_atof(const char* name);
int32_t Os_env_atoi(const char* name);
// strtof and strtoll read in the "C" locale whatever the host's numeric
// locale says, so a decimal point is always '.'; same contract otherwise
// (end points past the number, or at s when none leads).
float Os_strtof_c(const char* s, char** end);
long long Os_strtoll_c(const char* s, char** end, int base);
// The folder per-user caches go under: the first set and non-empty of
// LOCALAPPDATA, TEMP, XDG_CACHE_HOME, $HOME/.cache and TMPDIR, else /tmp.
// Never relative to the working directory unless a variable says so.
// Writes at most capacity - 1 bytes and a NUL; returns the full length.
size_t Os_user_cache_base(char* out, size_t capacity);
// Prints `msg` to standard error and stops the process at once.
[[noreturn]] void Os_fatal(const char* msg);

// ---------------------------------------------------------------- files
//
// Paths are UTF-8 text. Linux takes them as bytes; Windows gets them as
// UTF-16, converted as strict UTF-8 or, failing that, from the ANSI code
// page; paths past the classic 260-character limit are made absolute with
// the "\\?\" prefix. A failing call leaves an errno value for
// Os_last_error() (Windows errors are mapped onto them), so callers test one
// set of numbers on every system.

using OsFile = intptr_t;
constexpr OsFile kOsFileInvalid = -1;

// The error number of a path that names something other than a regular
// file or a directory (a FIFO, a device, a socket).
inline constexpr int kOsErrorNotRegularFile = -2;

// The calling thread's last system error number (0 when there is none), and
// the runtime's message for a number ("errno unavailable" for 0), written
// into buf.
int Os_last_error();
const char* Os_error_text(int error, char* buf, size_t size);

// The system's own path characters: bytes on Linux, UTF-16 on Windows.
#if defined(_WIN32)
using OsPathChar = wchar_t;
#else
using OsPathChar = char;
#endif
// Converts a UTF-8 path into `capacity` system characters, NUL included,
// with the fallback described above. Returns the count the whole path needs
// (NUL included; written only when it fits), or 0 when the text converts in
// neither way.
size_t Os_path_to_system(const char* path, OsPathChar* out, size_t capacity);

// Opens an existing file for reading with the sequential-scan hint. Only
// regular files open: a directory fails with its own error number.
OsFile Os_file_open_read(const char* path);
// Creates a new file for writing; fails when the name exists already.
OsFile Os_file_create_new(const char* path);
// Opens an existing target that is neither a regular file nor a directory
// (a device, FIFO or socket; symbolic links followed) for writing in place,
// without waiting for a reader and without truncating. *is_device tells
// whether the path names such a target; for anything else (a regular file,
// a directory, nothing) it is false and kOsFileInvalid is returned.
OsFile Os_file_open_device_write(const char* path, bool* is_device);
// Whether the caller may replace what `path` names as a direct write would:
// true when nothing is there or an existing file opens for writing (it is
// opened without truncating and closed again); false with the error number
// otherwise (read-only, another owner's, a directory).
bool Os_file_probe_write(const char* path);
bool Os_file_size(OsFile f, uint64_t* size);
// Moves up to n bytes; the count moved, or -1. Interrupted calls are retried.
int64_t Os_file_read(OsFile f, void* buf, size_t n);
int64_t Os_file_write(OsFile f, const void* buf, size_t n);
bool Os_file_close(OsFile f);
// A read-only view of the first `size` bytes (size > 0) with the
// sequential-scan hint; writing through it faults. The view keeps the file
// alive on its own, so the file may be closed right after. Null on failure.
const void* Os_file_map_readonly(OsFile f, uint64_t size);
void Os_file_unmap(const void* view, uint64_t size);
// Creates a new file for reading and writing (so it can be mapped
// writable); fails when the name exists already.
OsFile Os_file_create_new_readwrite(const char* path);
// Gives the file `size` bytes of storage the system has set aside, so that
// filling it later cannot run out of space. kUnsupported: the file system
// cannot set space aside (the file may still be written the ordinary way).
enum class OsReserveResult { kReserved, kUnsupported, kFailed };
OsReserveResult Os_file_reserve(OsFile f, uint64_t size);
// A writable view of the first `size` bytes (size > 0, the file at least
// that long) whose stores reach the file. The view keeps the file alive on
// its own. Null on failure.
void* Os_file_map_readwrite(OsFile f, uint64_t size);
// Unmaps a writable view; false when the system reports a failure.
bool Os_file_unmap_writable(void* view, uint64_t size);

// Stdio streams over the same paths. Only regular files open, and no open
// waits: a directory fails with its own error number, a FIFO, device or
// socket with kOsErrorNotRegularFile.
FILE* Os_stdio_open(const char* path, const char* mode);
size_t Os_stdio_read(FILE* f, void* buf, size_t n);
size_t Os_stdio_write(FILE* f, const void* buf, size_t n);
bool Os_stdio_seek(FILE* f, int64_t offset, int whence);
int64_t Os_stdio_tell(FILE* f);
bool Os_stdio_close(FILE* f);

// The path's status (symbolic links followed); false when the system cannot
// report on it.
struct OsPathStatus {
  uint64_t size;
  bool is_file;
  bool is_directory;
};
bool Os_path_status(const char* path, OsPathStatus* out);
// True when the path itself is a symbolic link (or, on Windows, any reparse
// point); false when it is not or cannot be looked up.
bool Os_path_is_link(const char* path);
// Last write time of the path in 100-ns units (Linux: st_mtim since 1970;
// Windows: the file time since 1601); false when it cannot be read.
bool Os_path_write_time(const char* path, int64_t* out);

enum class OsMkdirResult { kCreated, kExists, kFailed };
OsMkdirResult Os_mkdir(const char* path);
bool Os_remove_file(const char* path);
// Renames; fails when `to` exists already.
bool Os_rename_noreplace(const char* from, const char* to);
// Renames, replacing `to` in one step when it exists.
bool Os_rename_replace(const char* from, const char* to);
// Gives `path` the permission bits of `like`; false when either is missing.
bool Os_path_copy_mode(const char* like, const char* path);
// Calls fn(ctx, name) for every entry of the directory but "." and ".."
// until fn returns false; false when the directory cannot be read.
bool Os_list_directory(const char* dir, bool (*fn)(void* ctx, const char* name), void* ctx);
// The calling process's id, and whether a process with that id still runs
// (an id that cannot be checked counts as running).
uint32_t Os_process_id();
bool Os_process_alive(uint32_t id);
// The current directory, NUL-terminated; false when it does not fit.
bool Os_current_directory(char* out, size_t size);
// The path with every symbolic link, '.' and '..' resolved; false when it
// does not exist or does not fit.
bool Os_path_real(const char* path, char* out, size_t size);
#if defined(_WIN32)
// The system's full-path expansion against the current directory (and the
// current directory of the path's drive), existing or not; false when it
// fails or does not fit.
bool Os_path_full(const char* path, char* out, size_t size);
#endif

// Test hook, per thread: after `budget` more bytes read or written (kRead,
// kWrite) or `budget` more maps (kMap) through the calls above, the calling
// thread's further calls of that kind fail with `error`; a read or write
// that crosses the budget moves only the bytes left. kNone disarms it.
enum class OsFileFault { kNone, kRead, kWrite, kMap };
void Os_file_fault_inject(OsFileFault kind, uint64_t budget, int error);

}  // namespace brim
