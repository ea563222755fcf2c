// Whole-file writes. The bytes go to a new file beside the target, which
// then takes the target's name in one step: a write that fails half-way
// (disk full, I/O error) leaves the old file exactly as it was.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/fileio/fileio_internal.h"
#include "runtime/hash/hash.h"
#include "runtime/os/os.h"

namespace brim {

namespace {

constexpr int kTempAttempts = 16;
std::atomic<uint64_t> g_temp_serial{0};

// "<path>.~<16 hex digits>": beside the target, so the final rename never
// crosses file systems. False when the name does not fit.
bool TempName(const char* path, char* out) {
  const uint64_t serial = g_temp_serial.fetch_add(1, std::memory_order_relaxed);
  // The golden-ratio step spreads consecutive serials over all 64 bits.
  const uint64_t salt = Os_perf_counter() ^ (serial * kHashK2);
  const int n = std::snprintf(out, kBrimPathBytes, "%s.~%016llx", path, static_cast<unsigned long long>(salt));
  if (n < 0 || static_cast<size_t>(n) >= kBrimPathBytes) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

// Gives the finished temporary file the target's name (and, when the target
// exists, its permission bits).
bool Publish(const char* temp, const char* path) {
  Os_path_copy_mode(path, temp);
  return Os_rename_replace(temp, path);
}

bool NativeWrite(const char* path, const char* data, size_t length) {
  char temp[kBrimPathBytes];
  OsFile f = kOsFileInvalid;
  for (int i = 0; i < kTempAttempts && f == kOsFileInvalid; ++i) {
    if (!TempName(path, temp)) return false;
    f = Os_file_create_new(temp);
    if (f == kOsFileInvalid && Os_last_error() != EEXIST) return false;
  }
  if (f == kOsFileInvalid) return false;
  size_t put = 0;
  while (put < length) {
    const size_t left = length - put;
    const int64_t n = Os_file_write(f, data + put, left < kBrimFileChunk ? left : kBrimFileChunk);
    if (n <= 0) break;
    put += static_cast<size_t>(n);
  }
  const bool closed = Os_file_close(f);
  if (put < length || !closed || !Publish(temp, path)) {
    Os_remove_file(temp);
    return false;
  }
  return true;
}

// The stdio write; sets the text on failure.
bool StdioWrite(const char* path, const char* data, size_t length) {
  char temp[kBrimPathBytes];
  FILE* f = nullptr;
  for (int i = 0; i < kTempAttempts && !f; ++i) {
    if (!TempName(path, temp)) break;
    f = Os_stdio_open(temp, "wbx");
    if (!f && Os_last_error() != EEXIST) break;
  }
  if (!f) {
    FileIO_fail_system("BrimFileIO_write_file fopen failed", Os_last_error());
    return false;
  }
  size_t put = 0;
  while (put < length) {
    const size_t left = length - put;
    errno = 0;
    const size_t n = Os_stdio_write(f, data + put, left < kBrimFileChunk ? left : kBrimFileChunk);
    if (n == 0) {
      FileIO_fail_system("BrimFileIO_write_file fwrite failed", Os_last_error());
      Os_stdio_close(f);
      Os_remove_file(temp);
      return false;
    }
    put += n;
  }
  if (!Os_stdio_close(f)) {
    FileIO_fail_system("BrimFileIO_write_file fclose failed", Os_last_error());
    Os_remove_file(temp);
    return false;
  }
  if (!Publish(temp, path)) {
    FileIO_fail_system("BrimFileIO_write_file rename failed", Os_last_error());
    Os_remove_file(temp);
    return false;
  }
  return true;
}

}  // namespace

int BrimFileIO_write_file(const char* path, const void* data, size_t length) {
  if (!path || !path[0] || (!data && length > 0)) {
    FileIO_fail("BrimFileIO_write_file: invalid argument");
    return 0;
  }
  // Through a symbolic link the file it names is replaced, not the link.
  char real[kBrimPathBytes];
  if (Os_path_real(path, real, sizeof real)) path = real;
  const char* bytes = static_cast<const char*>(data);
  if (!NativeWrite(path, bytes, length) && !StdioWrite(path, bytes, length)) return 0;
  FileIO_clear_error();
  return 1;
}

int BrimFileIO_write_text(const char* path, const char* text) {
  if (!text) {
    FileIO_fail("BrimFileIO_write_text: invalid argument");
    return 0;
  }
  return BrimFileIO_write_file(path, text, std::strlen(text));
}

}  // namespace brim
