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
// crosses file systems. The first eight digits are the writer's process id,
// so a later write can tell the leftovers of a writer that died (killed, or
// stopped at a file-size limit) from the files of writers still at work.
// False when the name does not fit.
bool TempName(const char* path, char* out) {
  const uint64_t serial = g_temp_serial.fetch_add(1, std::memory_order_relaxed);
  const uint64_t salt = (Os_perf_counter() ^ (serial * kHashK2)) & 0xffffffffull;
  const uint64_t tag = (uint64_t{Os_process_id()} << 32) | salt;
  const int n = std::snprintf(out, kBrimPathBytes, "%s.~%016llx", path, static_cast<unsigned long long>(tag));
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

// A new temporary of `path`, made with `create`; its name in temp.
OsFile CreateTemporary(const char* path, char* temp, OsFile (*create)(const char*)) {
  OsFile f = kOsFileInvalid;
  for (int i = 0; i < kTempAttempts && f == kOsFileInvalid; ++i) {
    if (!TempName(path, temp)) return kOsFileInvalid;
    f = create(temp);
    if (f == kOsFileInvalid && Os_last_error() != EEXIST) return kOsFileInvalid;
  }
  return f;
}

bool NativeWrite(const char* path, const char* data, size_t length) {
  char temp[kBrimPathBytes];
  OsFile f = CreateTemporary(path, temp, Os_file_create_new);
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

// A device or FIFO is written where it is: a temporary beside it would
// take its name and replace it with a plain file. Every write and the close
// are checked, since such targets report a full or broken device there.
bool DeviceWrite(OsFile f, const char* data, size_t length) {
  size_t put = 0;
  while (put < length) {
    const size_t left = length - put;
    const int64_t n = Os_file_write(f, data + put, left < kBrimFileChunk ? left : kBrimFileChunk);
    if (n <= 0) {
      const int error = n == 0 ? EIO : Os_last_error();
      Os_file_close(f);
      FileIO_fail_system("BrimFileIO_write_file write failed", error);
      return false;
    }
    put += static_cast<size_t>(n);
  }
  if (!Os_file_close(f)) {
    FileIO_fail_system("BrimFileIO_write_file close failed", Os_last_error());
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

struct Leftovers {
  const char* base;  // the target's file name
  size_t base_len;
  const char* dir;   // its folder, "" for the current one
  size_t dir_len;
};

bool Is_hex(const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const char c = s[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Removes one temporary of the target whose writer no longer runs.
bool Remove_if_orphan(void* ctx, const char* name) {
  const Leftovers& l = *static_cast<const Leftovers*>(ctx);
  if (std::strncmp(name, l.base, l.base_len) != 0) return true;
  const char* tail = name + l.base_len;
  if (tail[0] != '.' || tail[1] != '~' || std::strlen(tail + 2) != 16 || !Is_hex(tail + 2, 16)) return true;
  uint32_t writer = 0;
  for (int i = 0; i < 8; ++i) {
    const char c = tail[2 + i];
    writer = writer * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  if (writer == Os_process_id() || Os_process_alive(writer)) return true;
  char full[kBrimPathBytes];
  const int n = std::snprintf(full, sizeof full, "%.*s%s", static_cast<int>(l.dir_len), l.dir, name);
  if (n > 0 && static_cast<size_t>(n) < sizeof full) Os_remove_file(full);
  return true;
}

// After a successful write: the temporaries of this target left by writers
// that died mid-way. Best effort; a folder that cannot be listed is left.
void Remove_orphan_temporaries(const char* path) {
  const char* slash = nullptr;
  for (const char* c = path; *c; ++c)
    if (FileIO_is_system_separator(*c)) slash = c;
  Leftovers l;
  l.base = slash ? slash + 1 : path;
  l.base_len = std::strlen(l.base);
  l.dir = path;
  l.dir_len = slash ? static_cast<size_t>(slash - path) + 1 : 0;
  char dir[kBrimPathBytes];
  if (l.dir_len == 0) {
    dir[0] = '.';
    dir[1] = '\0';
  } else {
    std::snprintf(dir, sizeof dir, "%.*s", static_cast<int>(l.dir_len), path);
  }
  Os_list_directory(dir, Remove_if_orphan, &l);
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
  bool is_device = false;
  const OsFile device = Os_file_open_device_write(path, &is_device);
  if (is_device) {
    if (device == kOsFileInvalid) {
      FileIO_fail_system("BrimFileIO_write_file open failed", Os_last_error());
      return 0;
    }
    if (!DeviceWrite(device, bytes, length)) return 0;
    FileIO_clear_error();
    return 1;
  }
  if (!NativeWrite(path, bytes, length) && !StdioWrite(path, bytes, length)) return 0;
  Remove_orphan_temporaries(path);
  FileIO_clear_error();
  return 1;
}

intptr_t BrimFileIO_create_temporary(const char* path, char* target_out, char* temp_out) {
  if (!path || !path[0] || !target_out || !temp_out) {
    errno = EINVAL;
    return kOsFileInvalid;
  }
  if (!Os_path_real(path, target_out, kBrimPathBytes)) {
    if (std::strlen(path) >= kBrimPathBytes) {
      errno = ENAMETOOLONG;
      return kOsFileInvalid;
    }
    std::strcpy(target_out, path);
  }
  return CreateTemporary(target_out, temp_out, Os_file_create_new_readwrite);
}

int BrimFileIO_publish_temporary(const char* temp, const char* target) {
  if (!temp || !target || !Publish(temp, target)) return 0;
  Remove_orphan_temporaries(target);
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
