// Windows implementation of the OS layer.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <x86intrin.h>

#include <locale.h>

#include <cerrno>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/os/os.h"
#include "runtime/os/os_internal.h"

namespace brim {

namespace {

// The SRW lock calls take the record's own word.
static_assert(sizeof(OsMutex) == sizeof(SRWLOCK));
SRWLOCK* Srw(OsMutex* m) { return reinterpret_cast<SRWLOCK*>(&m->srw); }

// Wide working buffers hold this many characters, the longest path the
// system takes.
constexpr size_t kWideChars = 32768;

// errno for the calling thread's last Windows error, so that callers test
// one set of numbers on every system.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_NO_MORE_FILES:
      return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_WRITE_PROTECT:
    case ERROR_USER_MAPPED_FILE:
      return EACCES;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_COMMITMENT_LIMIT:
      return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return ENAMETOOLONG;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_PIPE_BUSY:
      return EBUSY;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
      return EIO;
    default:
      return EINVAL;
  }
}

// Leaves the last Windows error in errno; returns `result` for chaining.
template <class T>
T Fail(T result) {
  errno = ErrnoOf(GetLastError());
  return result;
}

// A UTF-8 path as a NUL-terminated wide path in a heap buffer of the C
// runtime (the engine heap sits above this layer). A path that reaches the
// classic length limit becomes absolute with the long-path prefix, which
// lifts the limit (the system then folds nothing, so the expansion does it).
class WidePath {
 public:
  explicit WidePath(const char* path) {
    if (!path) {
      errno = EINVAL;
      return;
    }
    const size_t need = Os_path_to_system(path, nullptr, 0);
    if (need == 0) {
      errno = EINVAL;
      return;
    }
    buf_ = static_cast<wchar_t*>(std::malloc(need * sizeof(wchar_t)));
    if (!buf_) {
      errno = ENOMEM;
      return;
    }
    Os_path_to_system(path, buf_, need);
    p_ = buf_;
    if (need - 1 >= MAX_PATH - 12 && std::wcsncmp(buf_, L"\\\\?\\", 4) != 0 &&
        std::wcsncmp(buf_, L"\\\\.\\", 4) != 0)
      Lengthen();
  }
  ~WidePath() {
    std::free(long_);
    std::free(buf_);
  }
  WidePath(const WidePath&) = delete;
  WidePath& operator=(const WidePath&) = delete;

  // Null when the path could not be converted (errno says why).
  const wchar_t* get() const { return p_; }

 private:
  void Lengthen() {
    const DWORD full = GetFullPathNameW(buf_, 0, nullptr, nullptr);
    if (full == 0) return;
    long_ = static_cast<wchar_t*>(std::malloc((full + 8) * sizeof(wchar_t)));
    if (!long_) return;
    wchar_t* text = long_ + 8;
    const DWORD n = GetFullPathNameW(buf_, full, text, nullptr);
    if (n == 0 || n >= full) return;
    if (text[0] == L'\\' && text[1] == L'\\') {  // \\server\share -> \\?\UNC\server\share
      text -= 6;
      std::memcpy(text, L"\\\\?\\UNC", 7 * sizeof(wchar_t));
      text[7] = L'\\';
    } else {
      text -= 4;
      std::memcpy(text, L"\\\\?\\", 4 * sizeof(wchar_t));
    }
    p_ = text;
  }
  wchar_t* buf_ = nullptr;
  wchar_t* long_ = nullptr;
  const wchar_t* p_ = nullptr;
};

// Wide text to UTF-8 into out; false when it does not fit.
bool ToUtf8(const wchar_t* text, char* out, size_t size) {
  if (!out || size == 0) return false;
  const int cap = size > INT_MAX ? INT_MAX : static_cast<int>(size);
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, cap, nullptr, nullptr);
  if (n <= 0) {
    out[0] = '\0';
    errno = GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ERANGE : EINVAL;
    return false;
  }
  return true;
}

// Drops the "\\?\" or "\\?\UNC\" prefix of a final path name.
const wchar_t* StripLongPrefix(wchar_t* p) {
  if (std::wcsncmp(p, L"\\\\?\\UNC\\", 8) == 0) {
    p[6] = L'\\';
    return p + 6;
  }
  if (std::wcsncmp(p, L"\\\\?\\", 4) == 0) return p + 4;
  return p;
}

DWORD Attributes(const wchar_t* path) { return GetFileAttributesW(path); }

bool IsDirectoryPath(const wchar_t* path) {
  const DWORD a = Attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

HANDLE AsHandle(OsFile f) { return reinterpret_cast<HANDLE>(f); }

}  // namespace

// ---------------------------------------------------------------- memory

void* Os_vm_reserve(size_t size) {
  if (size == 0 || size > (size_t{1} << 62)) return nullptr;
  // Reservations start on the system's 64 KiB allocation granularity.
  return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_READWRITE);
}

bool Os_vm_commit(void* addr, size_t size) {
  if (size == 0) return true;
  return addr && VirtualAlloc(addr, size, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void Os_vm_decommit(void* addr, size_t size) {
  if (!addr || size == 0) return;
  VirtualFree(addr, size, MEM_DECOMMIT);
}

void Os_vm_prefer_large_pages(void*, size_t) {}
void Os_vm_prefer_large_pages_inside(const void*, size_t, size_t) {}

void Os_vm_release(void* addr, size_t size) {
  if (!addr || size == 0) return;
  VirtualFree(addr, 0, MEM_RELEASE);
}

void* Os_aligned_alloc(size_t alignment, size_t size) {
  return _aligned_malloc(size ? size : 1, alignment < sizeof(void*) ? sizeof(void*) : alignment);
}

void Os_aligned_free(void* p) { _aligned_free(p); }

// ----------------------------------------------------- wait on address

void Os_wait_on_address(const std::atomic<uint32_t>* addr, uint32_t expected) {
  WaitOnAddress(const_cast<std::atomic<uint32_t>*>(addr), &expected, sizeof expected, INFINITE);
}

void Os_wait_on_address_for(const std::atomic<uint32_t>* addr, uint32_t expected, uint32_t timeout_ms) {
  WaitOnAddress(const_cast<std::atomic<uint32_t>*>(addr), &expected, sizeof expected, timeout_ms);
}

void Os_wake_one(const std::atomic<uint32_t>* addr) {
  WakeByAddressSingle(const_cast<std::atomic<uint32_t>*>(addr));
}

void Os_wake_all(const std::atomic<uint32_t>* addr) { WakeByAddressAll(const_cast<std::atomic<uint32_t>*>(addr)); }

// ---------------------------------------------------------------- locks

void OsMutex_lock(OsMutex* m) { AcquireSRWLockExclusive(Srw(m)); }

bool OsMutex_try_lock(OsMutex* m) { return TryAcquireSRWLockExclusive(Srw(m)) != 0; }

void OsMutex_unlock(OsMutex* m) { ReleaseSRWLockExclusive(Srw(m)); }

// ---------------------------------------------------------------- threads

namespace {
struct ThreadStart {
  void (*fn)(void*);
  void* arg;
};

DWORD WINAPI ThreadTrampoline(void* p) {
  ThreadStart s = *static_cast<ThreadStart*>(p);
  std::free(p);
  Os_thread_exception_state_ready();
  s.fn(s.arg);
  return 0;
}

// A new thread running fn(arg); null when the system refuses.
HANDLE Start_thread(void (*fn)(void*), void* arg, uint64_t stack_bytes = 0) {
  auto* s = static_cast<ThreadStart*>(std::malloc(sizeof(ThreadStart)));
  if (!s) return nullptr;
  s->fn = fn;
  s->arg = arg;
  // The size reserves address space; pages are committed as the stack grows.
  HANDLE t = CreateThread(nullptr, static_cast<SIZE_T>(stack_bytes), ThreadTrampoline, s,
                          stack_bytes ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
  if (!t) std::free(s);
  return t;
}
}  // namespace

bool Os_thread_start(void (*fn)(void*), void* arg, uint64_t stack_bytes) {
  HANDLE t = Start_thread(fn, arg, stack_bytes);
  if (!t) return false;
  CloseHandle(t);
  return true;
}

bool Os_process_terminating() {
  // ntdll answers TRUE once ExitProcess has stopped the other threads.
  using ShutdownQuery = BOOLEAN(NTAPI*)();
  static const ShutdownQuery query = reinterpret_cast<ShutdownQuery>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlDllShutdownInProgress")));
  return query && query();
}

bool Os_thread_start_joinable(OsThread* t, void (*fn)(void*), void* arg) {
  HANDLE h = Start_thread(fn, arg);
  t->handle = reinterpret_cast<uintptr_t>(h);
  return h != nullptr;
}

void Os_thread_join(OsThread* t) {
  if (t->handle == 0) return;
  HANDLE h = reinterpret_cast<HANDLE>(t->handle);
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
  t->handle = 0;
}

OsTlsKey Os_tls_create(void (*on_thread_end)(void*)) {
  // The callback may run in any thread's exit long after the caller is done
  // with this module, so the module stays loaded for the life of the
  // process.
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&Os_tls_create), &self);
  // x64 has one calling convention, so the callback fits the system's type.
  const DWORD key = FlsAlloc(reinterpret_cast<PFLS_CALLBACK_FUNCTION>(on_thread_end));
  return key == FLS_OUT_OF_INDEXES ? kOsTlsInvalid : static_cast<OsTlsKey>(key);
}

bool Os_tls_set(OsTlsKey key, void* value) {
  if (key == kOsTlsInvalid) return false;
  return FlsSetValue(key, value) != 0;
}

OsFastSlot Os_fast_slot_create() {
  const DWORD slot = TlsAlloc();
  return slot == TLS_OUT_OF_INDEXES ? kOsFastSlotNone : static_cast<OsFastSlot>(slot);
}

void Os_fast_slot_set(OsFastSlot slot, void* value) {
  if (slot != kOsFastSlotNone) TlsSetValue(slot, value);
}

void* Os_fast_slot_get_far(OsFastSlot slot) { return slot == kOsFastSlotNone ? nullptr : TlsGetValue(slot); }

uint64_t Os_physical_memory_bytes() {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof(status);
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return static_cast<uint64_t>(status.ullTotalPhys);
}

uint64_t Os_memory_ceiling_bytes() {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof(status);
  if (!GlobalMemoryStatusEx(&status)) return 0;
  const uint64_t physical = status.ullTotalPhys, space = status.ullTotalVirtual;
  return space != 0 && space < physical ? space : physical;
}

uint32_t Os_active_processor_count() {
  // A restricted affinity counts its own processors. An unrestricted one
  // counts every group's: the mask only covers the process's first group
  // (and reads 0 once the process spans several).
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0 && process != system)
    return static_cast<uint32_t>(__builtin_popcountll(static_cast<unsigned long long>(process)));
  const DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  if (n > 0) return n;
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1u;
}

void Os_yield() { SwitchToThread(); }

// ---------------------------------------------------------------- clocks

uint64_t Os_cycle_counter() { return __rdtsc(); }

uint64_t Os_perf_counter() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<uint64_t>(t.QuadPart);
}

uint64_t Os_perf_frequency() {
  static const uint64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<uint64_t>(f.QuadPart);
  }();
  return frequency;
}

uint64_t Os_tick_ms() { return GetTickCount64(); }

void Os_wall_time(int64_t* seconds, int64_t* nanoseconds) {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  // 100 ns ticks since 1601-01-01.
  const uint64_t ticks = (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
  const uint64_t unix_ticks = ticks - 116444736000000000ull;
  *seconds = static_cast<int64_t>(unix_ticks / 10000000ull);
  *nanoseconds = static_cast<int64_t>(unix_ticks % 10000000ull) * 100;
}

uint64_t Os_thread_cycles() {
  ULONG64 cycles = 0;
  if (QueryThreadCycleTime(GetCurrentThread(), &cycles) && cycles) return static_cast<uint64_t>(cycles);
  // A layer that counts no cycles at all (Wine reports 0) still keeps the
  // thread's CPU time: nanoseconds then, as on Linux.
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  const uint64_t k = (uint64_t{kernel.dwHighDateTime} << 32) | kernel.dwLowDateTime;
  const uint64_t u = (uint64_t{user.dwHighDateTime} << 32) | user.dwLowDateTime;
  return (k + u) * 100;
}

// ---------------------------------------------------------------- process

namespace {

// Values handed out by Os_getenv. Each distinct (name, value) is kept for the
// life of the process, so a pointer stays valid as getenv's does; switches
// are few and rarely change, so the list stays short.
struct EnvEntry {
  EnvEntry* next;
  char* name;
  char* value;
};
EnvEntry* g_env_entries = nullptr;
OsMutex g_env_lock;

}  // namespace

const char* Os_getenv(const char* name) {
  if (!name) return nullptr;
  wchar_t wname[256];
  if (!MultiByteToWideChar(CP_UTF8, 0, name, -1, wname, 256)) return nullptr;
  // The process environment block, not the C runtime's copy, so values set
  // by any means are seen; converted to UTF-8 like every other text here.
  wchar_t small[512];
  wchar_t* wide = small;
  // An empty value also reads 0 characters; only the error tells them apart.
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(wname, wide, 512);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return nullptr;
  if (n >= 512) {
    wide = static_cast<wchar_t*>(std::malloc(n * sizeof(wchar_t)));
    if (!wide) return nullptr;
    const DWORD again = GetEnvironmentVariableW(wname, wide, n);
    if (again == 0 || again >= n) {
      std::free(wide);
      return nullptr;
    }
  } else if (n == 0) {
    wide[0] = L'\0';
  }
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  char* value = bytes > 0 ? static_cast<char*>(std::malloc(static_cast<size_t>(bytes))) : nullptr;
  if (value) WideCharToMultiByte(CP_UTF8, 0, wide, -1, value, bytes, nullptr, nullptr);
  if (wide != small) std::free(wide);
  if (!value) return nullptr;

  OsLockGuard guard(&g_env_lock);
  for (EnvEntry* e = g_env_entries; e; e = e->next) {
    if (std::strcmp(e->name, name) == 0 && std::strcmp(e->value, value) == 0) {
      std::free(value);
      return e->value;
    }
  }
  auto* e = static_cast<EnvEntry*>(std::malloc(sizeof(EnvEntry)));
  char* kept_name = e ? static_cast<char*>(std::malloc(std::strlen(name) + 1)) : nullptr;
  if (!kept_name) {
    std::free(e);
    std::free(value);
    return nullptr;
  }
  std::memcpy(kept_name, name, std::strlen(name) + 1);
  *e = {g_env_entries, kept_name, value};
  g_env_entries = e;
  return value;
}

// ---------------------------------------------------------------- files

void Os_errno_text(int error, char* buf, size_t size) {
  // The C runtime keeps strerror's text per thread.
  std::snprintf(buf, size, "%s", std::strerror(error));
}

size_t Os_path_to_system(const char* path, OsPathChar* out, size_t capacity) {
  if (!path) return 0;
  const size_t bytes = std::strlen(path) + 1;
  if (bytes > INT_MAX) return 0;
  UINT page = CP_UTF8;
  int need = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, path, static_cast<int>(bytes), nullptr, 0);
  if (need <= 0) {
    // Not UTF-8: text in the legacy code page of the system.
    page = CP_ACP;
    need = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, path, static_cast<int>(bytes), nullptr, 0);
    if (need <= 0) return 0;
  }
  if (out && static_cast<size_t>(need) <= capacity)
    MultiByteToWideChar(page, 0, path, static_cast<int>(bytes), out, need);
  return static_cast<size_t>(need);
}

OsFile Os_file_open_read(const char* path) {
  WidePath w(path);
  if (!w.get()) return kOsFileInvalid;
  HANDLE h = CreateFileW(w.get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    errno = error == ERROR_ACCESS_DENIED && IsDirectoryPath(w.get()) ? EISDIR : ErrnoOf(error);
    return kOsFileInvalid;
  }
  // Pipes and devices open without waiting; only disk files may stay open.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    errno = kOsErrorNotRegularFile;
    return kOsFileInvalid;
  }
  return reinterpret_cast<OsFile>(h);
}

OsFile Os_file_create_new(const char* path) {
  WidePath w(path);
  if (!w.get()) return kOsFileInvalid;
  HANDLE h = CreateFileW(w.get(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(kOsFileInvalid);
  return reinterpret_cast<OsFile>(h);
}

OsFile Os_file_open_device_write(const char* path, bool* is_device) {
  *is_device = false;
  WidePath w(path);
  if (!w.get()) return kOsFileInvalid;
  // Opening for writing neither creates nor truncates; only what is not a
  // disk file (a device such as NUL, a pipe) is kept open.
  HANDLE h = CreateFileW(w.get(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return kOsFileInvalid;
  if (GetFileType(h) == FILE_TYPE_DISK) {
    CloseHandle(h);
    return kOsFileInvalid;
  }
  *is_device = true;
  return reinterpret_cast<OsFile>(h);
}

bool Os_file_probe_write(const char* path) {
  WidePath w(path);
  if (!w.get()) {
    errno = EINVAL;
    return false;
  }
  HANDLE h = CreateFileW(w.get(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return true;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND) return true;
  return Fail(false);
}

bool Os_file_size(OsFile f, uint64_t* size) {
  LARGE_INTEGER s;
  if (!GetFileSizeEx(AsHandle(f), &s)) return Fail(false);
  *size = static_cast<uint64_t>(s.QuadPart);
  return true;
}

int64_t Os_file_read(OsFile f, void* buf, size_t n) {
  if (!Os_fault_allows(OsFileFault::kRead, &n)) return -1;
  const DWORD want = n > 0xffffffffu ? 0xffffffffu : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!ReadFile(AsHandle(f), buf, want, &got, nullptr)) return Fail(int64_t{-1});
  Os_fault_spend(OsFileFault::kRead, got);
  return got;
}

int64_t Os_file_write(OsFile f, const void* buf, size_t n) {
  if (!Os_fault_allows(OsFileFault::kWrite, &n)) return -1;
  const DWORD want = n > 0xffffffffu ? 0xffffffffu : static_cast<DWORD>(n);
  DWORD put = 0;
  if (!WriteFile(AsHandle(f), buf, want, &put, nullptr)) return Fail(int64_t{-1});
  Os_fault_spend(OsFileFault::kWrite, put);
  return put;
}

bool Os_file_close(OsFile f) {
  if (f == kOsFileInvalid) return false;
  return CloseHandle(AsHandle(f)) ? true : Fail(false);
}

namespace {
// A view of the first `size` bytes through a section of the whole file.
void* MapView(OsFile f, uint64_t size, DWORD protect, DWORD access, uint64_t section_size) {
  size_t one = 1;
  if (!Os_fault_allows(OsFileFault::kMap, &one)) return nullptr;
  if (size == 0 || size > SIZE_MAX) {
    errno = EINVAL;
    return nullptr;
  }
  HANDLE mapping = CreateFileMappingW(AsHandle(f), nullptr, protect, static_cast<DWORD>(section_size >> 32),
                                      static_cast<DWORD>(section_size & 0xffffffffu), nullptr);
  if (!mapping) return Fail(nullptr);
  void* view = MapViewOfFile(mapping, access, 0, 0, static_cast<SIZE_T>(size));
  const DWORD error = GetLastError();
  // The view holds the section and the file until it is unmapped.
  CloseHandle(mapping);
  if (!view) {
    errno = ErrnoOf(error);
    return nullptr;
  }
  Os_fault_spend(OsFileFault::kMap, 1);
  return view;
}
}  // namespace

const void* Os_file_map_readonly(OsFile f, uint64_t size) { return MapView(f, size, PAGE_READONLY, FILE_MAP_READ, 0); }

void Os_file_unmap(const void* view, uint64_t size) {
  if (view && size) UnmapViewOfFile(view);
}

OsFile Os_file_create_new_readwrite(const char* path) {
  WidePath w(path);
  if (!w.get()) return kOsFileInvalid;
  HANDLE h = CreateFileW(w.get(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(kOsFileInvalid);
  return reinterpret_cast<OsFile>(h);
}

OsReserveResult Os_file_reserve(OsFile f, uint64_t size) {
  if (size == 0) return OsReserveResult::kReserved;
  if (size > static_cast<uint64_t>(INT64_MAX)) {
    errno = EFBIG;
    return OsReserveResult::kFailed;
  }
  // Setting the end of file allocates the clusters, so a full disk fails
  // here rather than at a store into the view.
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(AsHandle(f), at, nullptr, FILE_BEGIN) || !SetEndOfFile(AsHandle(f)))
    return Fail(OsReserveResult::kFailed);
  at.QuadPart = 0;
  if (!SetFilePointerEx(AsHandle(f), at, nullptr, FILE_BEGIN)) return Fail(OsReserveResult::kFailed);
  return OsReserveResult::kReserved;
}

void* Os_file_map_readwrite(OsFile f, uint64_t size) {
  return MapView(f, size, PAGE_READWRITE, FILE_MAP_WRITE, size);
}

bool Os_file_unmap_writable(void* view, uint64_t size) {
  if (!view || !size) return true;
  return UnmapViewOfFile(view) != 0;
}

FILE* Os_stdio_open(const char* path, const char* mode) {
  // Opened by hand, like on Linux: the C runtime knows no exclusive
  // creation, and a pipe or device must be turned away before the stream
  // exists. Others may read, write and rename the file meanwhile.
  if (!mode || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) {
    errno = EINVAL;
    return nullptr;
  }
  WidePath w(path);
  if (!w.get()) return nullptr;
  if (IsDirectoryPath(w.get())) {
    errno = EISDIR;
    return nullptr;
  }
  const bool plus = std::strchr(mode, '+') != nullptr;
  const bool exclusive = std::strchr(mode, 'x') != nullptr;
  DWORD access = 0, disposition = 0;
  int flags = std::strchr(mode, 'b') ? _O_BINARY : _O_TEXT;
  if (mode[0] == 'r') {
    access = plus ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    disposition = OPEN_EXISTING;
    flags |= plus ? _O_RDWR : _O_RDONLY;
  } else if (mode[0] == 'w') {
    access = plus ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
    disposition = exclusive ? CREATE_NEW : CREATE_ALWAYS;
    flags |= plus ? _O_RDWR : _O_WRONLY;
  } else {
    access = plus ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
    disposition = exclusive ? CREATE_NEW : OPEN_ALWAYS;
    flags |= (plus ? _O_RDWR : _O_WRONLY) | _O_APPEND;
  }
  HANDLE h = CreateFileW(w.get(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(static_cast<FILE*>(nullptr));
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    errno = kOsErrorNotRegularFile;
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
  if (fd < 0) {
    const int err = errno;
    CloseHandle(h);
    errno = err;
    return nullptr;
  }
  char fmode[8];
  size_t n = 0;
  for (const char* c = mode; *c && n < sizeof fmode - 1; ++c)
    if (*c != 'x') fmode[n++] = *c;
  fmode[n] = '\0';
  FILE* f = _fdopen(fd, fmode);
  if (!f) {
    const int err = errno;
    _close(fd);
    errno = err;
  }
  return f;
}

bool Os_stdio_seek(FILE* f, int64_t offset, int whence) { return _fseeki64(f, offset, whence) == 0; }

int64_t Os_stdio_tell(FILE* f) { return _ftelli64(f); }

bool Os_stdio_close(FILE* f) { return std::fclose(f) == 0; }

bool Os_path_status(const char* path, OsPathStatus* out) {
  WidePath w(path);
  if (!w.get()) return false;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(w.get(), GetFileExInfoStandard, &data)) return Fail(false);
  DWORD attributes = data.dwFileAttributes;
  uint64_t size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A link: report on what it names.
    HANDLE h = CreateFileW(w.get(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fail(false);
    BY_HANDLE_FILE_INFORMATION info;
    const BOOL ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) return Fail(false);
    attributes = info.dwFileAttributes;
    size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  }
  out->is_directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  out->is_file = !out->is_directory && !(attributes & FILE_ATTRIBUTE_DEVICE);
  out->size = out->is_directory ? 0 : size;
  return true;
}

bool Os_path_is_link(const char* path) {
  WidePath w(path);
  if (!path || !w.get()) return false;
  const DWORD attributes = GetFileAttributesW(w.get());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool Os_path_write_time(const char* path, int64_t* out) {
  WidePath w(path);
  if (!path || !w.get()) return false;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(w.get(), GetFileExInfoStandard, &data)) return Fail(false);
  *out = static_cast<int64_t>((uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                              data.ftLastWriteTime.dwLowDateTime);
  return true;
}

OsMkdirResult Os_mkdir(const char* path) {
  WidePath w(path);
  if (!w.get()) return OsMkdirResult::kFailed;
  if (CreateDirectoryW(w.get(), nullptr)) return OsMkdirResult::kCreated;
  const DWORD error = GetLastError();
  errno = ErrnoOf(error);
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? OsMkdirResult::kExists : OsMkdirResult::kFailed;
}

bool Os_remove_file(const char* path) {
  WidePath w(path);
  if (!w.get()) return false;
  if (DeleteFileW(w.get())) return true;
  const DWORD error = GetLastError();
  errno = error == ERROR_ACCESS_DENIED && IsDirectoryPath(w.get()) ? EISDIR : ErrnoOf(error);
  return false;
}

bool Os_list_directory(const char* dir, bool (*fn)(void* ctx, const char* name), void* ctx) {
  const size_t n = std::strlen(dir);
  char* pattern = static_cast<char*>(std::malloc(n + 3));
  if (!pattern) {
    errno = ENOMEM;
    return false;
  }
  std::memcpy(pattern, dir, n);
  size_t m = n;
  if (m > 0 && dir[m - 1] != '/' && dir[m - 1] != '\\' && dir[m - 1] != ':') pattern[m++] = '\\';
  pattern[m++] = '*';
  pattern[m] = '\0';
  WidePath w(pattern);
  std::free(pattern);
  if (!w.get()) return false;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(w.get(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? true : Fail(false);
  char name[MAX_PATH * 4];
  do {
    if (std::wcscmp(data.cFileName, L".") == 0 || std::wcscmp(data.cFileName, L"..") == 0) continue;
    if (!ToUtf8(data.cFileName, name, sizeof name)) continue;
    if (!fn(ctx, name)) break;
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return true;
}

uint32_t Os_process_id() { return static_cast<uint32_t>(GetCurrentProcessId()); }

bool Os_process_alive(uint32_t id) {
  if (id == 0) return true;
  HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (!p) return GetLastError() != ERROR_INVALID_PARAMETER;  // no such process
  DWORD code = 0;
  const bool alive = !GetExitCodeProcess(p, &code) || code == STILL_ACTIVE;
  CloseHandle(p);
  return alive;
}

bool Os_rename_noreplace(const char* from, const char* to) {
  WidePath wf(from), wt(to);
  if (!wf.get() || !wt.get()) return false;
  // Without MOVEFILE_REPLACE_EXISTING an existing target fails the call.
  return MoveFileExW(wf.get(), wt.get(), 0) ? true : Fail(false);
}

namespace {

// Renames over a target that is open elsewhere (with delete sharing), in one
// step, as Linux does; classic Windows refuses that. Needs POSIX rename
// semantics (Windows 10 1709 and later); false where the system has none.
bool RenameOverOpenTarget(const wchar_t* from, const wchar_t* to) {
  // The new name travels as an NT path.
  const DWORD full = GetFullPathNameW(to, 0, nullptr, nullptr);
  if (full == 0) return false;
  const size_t bytes = sizeof(FILE_RENAME_INFO) + (full + 8) * sizeof(wchar_t);
  auto* info = static_cast<FILE_RENAME_INFO*>(std::calloc(1, bytes));
  if (!info) return false;
  wchar_t* name = info->FileName;
  std::memcpy(name, L"\\??\\", 4 * sizeof(wchar_t));
  DWORD n = GetFullPathNameW(to, full, name + 4, nullptr);
  const bool long_form = n >= 4 && std::wcsncmp(name + 4, L"\\\\?\\", 4) == 0;
  if (long_form) {
    std::memmove(name, name + 4, (n + 1) * sizeof(wchar_t));
    name[1] = L'?';
    n -= 4;
  } else if (n >= 2 && name[4] == L'\\' && name[5] == L'\\') {
    std::memmove(name + 8, name + 6, (n - 1) * sizeof(wchar_t));  // \\server\share -> \??\UNC\server\share
    std::memcpy(name + 4, L"UNC\\", 4 * sizeof(wchar_t));
    n += 2;
  }
  bool ok = false;
  HANDLE h = CreateFileW(from, DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    constexpr DWORD kReplaceIfExists = 0x1, kPosixSemantics = 0x2;
    constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    info->Flags = kReplaceIfExists | kPosixSemantics;
    info->FileNameLength = static_cast<DWORD>((n + 4) * sizeof(wchar_t));
    ok = SetFileInformationByHandle(h, kFileRenameInfoEx, info, static_cast<DWORD>(bytes)) != 0;
    CloseHandle(h);
  }
  std::free(info);
  return ok;
}

}  // namespace

bool Os_rename_replace(const char* from, const char* to) {
  WidePath wf(from), wt(to);
  if (!wf.get() || !wt.get()) return false;
  if (MoveFileExW(wf.get(), wt.get(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_ACCESS_DENIED && IsDirectoryPath(wt.get())) {
    errno = EISDIR;
    return false;
  }
  if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
    errno = ErrnoOf(error);
    return false;
  }
  // The target is open elsewhere. Without POSIX semantics, move it aside
  // (an open file may be renamed), move the new file in, and delete the old
  // one, which goes once its last reader closes it.
  if (RenameOverOpenTarget(wf.get(), wt.get())) return true;
  static std::atomic<uint32_t> serial{0};
  char aside[64];
  std::snprintf(aside, sizeof aside, ".~old-%lu-%u", GetCurrentProcessId(), serial.fetch_add(1));
  const size_t n = std::strlen(to);
  char* aside_path = static_cast<char*>(std::malloc(n + sizeof aside));
  if (!aside_path) {
    errno = ENOMEM;
    return false;
  }
  std::memcpy(aside_path, to, n);
  std::memcpy(aside_path + n, aside, std::strlen(aside) + 1);
  WidePath wa(aside_path);
  std::free(aside_path);
  if (!wa.get() || !MoveFileExW(wt.get(), wa.get(), 0)) {
    errno = ErrnoOf(error);
    return false;
  }
  if (!MoveFileExW(wf.get(), wt.get(), MOVEFILE_WRITE_THROUGH)) {
    const int err = ErrnoOf(GetLastError());
    MoveFileExW(wa.get(), wt.get(), 0);
    errno = err;
    return false;
  }
  DeleteFileW(wa.get());
  return true;
}

bool Os_path_copy_mode(const char* like, const char* path) {
  // Windows has no permission bits; the attributes that mark a file travel
  // instead. Read-only stays behind: it would refuse the replacement.
  WidePath wl(like), wp(path);
  if (!wl.get() || !wp.get()) return false;
  const DWORD a = Attributes(wl.get());
  if (a == INVALID_FILE_ATTRIBUTES) return Fail(false);
  const DWORD kept = a & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  return SetFileAttributesW(wp.get(), kept ? kept : FILE_ATTRIBUTE_NORMAL) ? true : Fail(false);
}

bool Os_current_directory(char* out, size_t size) {
  if (!out || size == 0) return false;
  auto* wide = static_cast<wchar_t*>(std::malloc(kWideChars * sizeof(wchar_t)));
  if (!wide) {
    errno = ENOMEM;
    return false;
  }
  const DWORD n = GetCurrentDirectoryW(kWideChars, wide);
  const bool ok = n > 0 && n < kWideChars ? ToUtf8(wide, out, size) : Fail(false);
  std::free(wide);
  return ok;
}

bool Os_path_real(const char* path, char* out, size_t size) {
  WidePath w(path);
  if (!w.get()) return false;
  HANDLE h = CreateFileW(w.get(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(false);
  auto* wide = static_cast<wchar_t*>(std::malloc(kWideChars * sizeof(wchar_t)));
  if (!wide) {
    CloseHandle(h);
    errno = ENOMEM;
    return false;
  }
  const DWORD n = GetFinalPathNameByHandleW(h, wide, kWideChars, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  const bool ok = n > 0 && n < kWideChars ? ToUtf8(StripLongPrefix(wide), out, size) : Fail(false);
  if (!ok && errno == ERANGE) errno = ENAMETOOLONG;
  std::free(wide);
  CloseHandle(h);
  return ok;
}

bool Os_path_full(const char* path, char* out, size_t size) {
  WidePath w(path);
  if (!w.get()) return false;
  auto* wide = static_cast<wchar_t*>(std::malloc(kWideChars * sizeof(wchar_t)));
  if (!wide) {
    errno = ENOMEM;
    return false;
  }
  const DWORD n = GetFullPathNameW(w.get(), kWideChars, wide, nullptr);
  const bool ok = n > 0 && n < kWideChars ? ToUtf8(StripLongPrefix(wide), out, size) : Fail(false);
  std::free(wide);
  return ok;
}

// One "C" locale for the process; a plain pointer, so nothing runs at exit.
static _locale_t os_c_locale() {
  static const _locale_t c = _create_locale(LC_ALL, "C");
  return c;
}

// The CRT's _strtod_l reads neither hex floats nor inf and nan, so the
// number goes through from_chars (locale-free) after strtof's blanks and
// sign; overflow gives infinity and underflow 0, as strtof does.
float Os_strtof_c(const char* s, char** end) {
  const char* p = s;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const char* last = p + std::strlen(p);
  const bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
  const char* digits = hex ? p + 2 : p;
  const auto format = hex ? std::chars_format::hex : std::chars_format::general;
  float v = 0.0f;
  std::from_chars_result r{digits, std::errc::invalid_argument};
  if (*digits != '+' && *digits != '-') r = std::from_chars(digits, last, v, format);
  if (r.ec == std::errc::invalid_argument && hex) {
    v = 0.0f;  // "0x" without hex digits reads as the 0
    r = {p + 1, std::errc()};
  }
  if (r.ec == std::errc::invalid_argument) {
    if (end) *end = const_cast<char*>(s);
    return 0.0f;
  }
  if (r.ec == std::errc::result_out_of_range) {
    double d = 0.0;
    const auto wide = std::from_chars(digits, last, d, format);
    v = (wide.ec == std::errc() && std::fabs(d) < 1.0) ? 0.0f : HUGE_VALF;
    errno = ERANGE;
  }
  if (end) *end = const_cast<char*>(r.ptr);
  return negative ? -v : v;
}

long long Os_strtoll_c(const char* s, char** end, int base) { return _strtoi64_l(s, end, base, os_c_locale()); }

}  // namespace brim
